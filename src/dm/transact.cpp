// Ending transactions on one connection or on every connection of an environment, and
// rewinding the connection's statements by the data source's cursor behaviours.

#include "dm/dm_internal.h"
#include "sqlext.h"
#include "dm/trace_hook.h"

namespace {

using TransactFn = SQLRETURN (*)(SQLHENV, SQLHDBC, SQLUSMALLINT);
using EndTranFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT);

// Where a statement stands after a transaction ends. An ODBC 2 application has its statements
// rewound by the commit and rollback behaviours taken together whatever the completion type;
// an ODBC 3 application by the behaviour of the completion it asked for only, so that a
// cursor the data source keeps across a commit stays usable.
void rewind_statement(zolandm_stmt* s, int commit, int rollback) {
  bool either_delete = commit == SQL_CB_DELETE || rollback == SQL_CB_DELETE;
  bool either_close = commit == SQL_CB_CLOSE || rollback == SQL_CB_CLOSE;
  bool either_preserve = commit == SQL_CB_PRESERVE || rollback == SQL_CB_PRESERVE;
  if (s->state == ZOLANDM_STMT_PREPARED) {
    if (either_delete) {
      s->state = ZOLANDM_STMT_ALLOCATED;
      s->prepared = 0;
    }
    return;
  }
  if (s->state < ZOLANDM_STMT_EXECUTED || s->state > ZOLANDM_STMT_EXT_FETCHED) return;
  if (s->prepared) {
    if (either_delete) {
      s->state = ZOLANDM_STMT_ALLOCATED;
      s->prepared = 0;
      s->cursor_state = ZOLANDM_CURSOR_NONE;
    } else if (either_close) {
      s->state = ZOLANDM_STMT_PREPARED;
      s->cursor_state = ZOLANDM_CURSOR_NONE;
    }
  } else if (!either_preserve) {
    s->state = ZOLANDM_STMT_ALLOCATED;
    s->prepared = 0;
    s->cursor_state = ZOLANDM_CURSOR_NONE;
  }
}

// The statement check and the driver call of a transaction end on a connection in state 3,
// entered with the global lock held; false, with nothing done, when the connection is being
// disconnected. The driver's commit runs without the global lock: a commit may wait in the
// driver (SQLite waits for other connections' readers; a serialised driver for its other
// connections' calls), and the other connections' calls, those readers' among them, must go
// on meanwhile. What keeps the connection (and so the list walk of an environment's commit)
// meanwhile is its busy mark on a connection no other call is using, else a pin.
bool end_on_driver(zolandm_dbc* dbc, SQLUSMALLINT type, SQLRETURN* result) REQUIRES(_zolandm_global_lock) {
  if (dbc->disconnecting) return false;
  SQLRETURN& rc = *result;
  if (_zolandm_dbc_has_pending_stmt(dbc)) {
    rc = _zolandm_fail(dbc, ZOLANDM_E_S1010);
    return true;
  }
  bool odbc3 = false;
  void* f = _zolandm_choose_2_or_3(dbc, ZOLANDM_FN_SQLTransact, ZOLANDM_FN_SQLEndTran, &odbc3);
  if (f == nullptr) {
    rc = _zolandm_fail(dbc, ZOLANDM_E_IM001);
    return true;
  }
  SQLSMALLINT last_rc = 0;
  auto call = [&]() -> SQLRETURN {
    if (odbc3)
      return _zolandm_call<EndTranFn>(dbc->driver, &last_rc, f, SQLSMALLINT(SQL_HANDLE_DBC),
                                      SQLHANDLE(dbc->drv_dbc), SQLSMALLINT(type));
    return _zolandm_call<TransactFn>(dbc->driver, &last_rc, f, SQLHENV(nullptr), dbc->drv_dbc, type);
  };
  if (dbc->busy == 0) {
    dbc->busy = 1;
    _zolandm_global_release();
    rc = call();
    _zolandm_global_acquire();
    dbc->busy = 0;
    dbc->last_rc = last_rc;
  } else {
    // Another call works on the connection and keeps it busy, but may end and be followed by
    // a disconnect and a free: the pin makes that disconnect wait until this commit is over.
    // The connection's last_rc stays that call's.
    _zolandm_dbc_pin(dbc);
    _zolandm_global_release();
    rc = call();
    _zolandm_global_acquire();
    _zolandm_dbc_unpin(dbc);
  }
  if (!zolandm_succeeded(rc)) return true;
  // The connection stays in state 3 (the only one this is called in).
  int commit = dbc->commit_behavior;
  int rollback = dbc->rollback_behavior;
  if (_zolandm_app_version(dbc) == 3) commit = rollback = type == SQL_COMMIT ? commit : rollback;
  // A statement a call is working on is left to that call, which sets its state by its own
  // outcome (and without the global lock).
  for (zolandm_stmt* s = dbc->stmts; s != nullptr; s = s->next) {
    if (s->busy == 0) rewind_statement(s, commit, rollback);
  }
  return true;
}

}  // namespace

SQLRETURN _zolandm_conn_transact(zolandm_dbc* dbc, SQLUSMALLINT type) {
  if (dbc->state == ZOLANDM_DBC_ALLOCATED || dbc->state == ZOLANDM_DBC_BROWSING)
    return _zolandm_fail(dbc, ZOLANDM_E_08003);
  if (dbc->state == ZOLANDM_DBC_CONNECTED) return ZOLANDM_OK;
  SQLRETURN rc = ZOLANDM_OK;
  // A connection another thread disconnects meanwhile is no longer open.
  return end_on_driver(dbc, type, &rc) ? rc : _zolandm_fail(dbc, ZOLANDM_E_08003);
}

SQLRETURN SQLTransact_Internal(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT type) {
  if (hdbc != nullptr && static_cast<zolandm_hdr*>(hdbc)->handle_type == ZOLANDM_DBC) {
    auto* dbc = static_cast<zolandm_dbc*>(hdbc);
    _zolandm_diag_clear(dbc);
    if (type != SQL_COMMIT && type != SQL_ROLLBACK) return _zolandm_fail(dbc, ZOLANDM_E_S1012);
    SQLRETURN rc = _zolandm_conn_transact(dbc, type);
    return zolandm_succeeded(rc) ? rc : ZOLANDM_ERROR;
  }
  if (hdbc != nullptr || !_zolandm_valid_handle(henv, ZOLANDM_ENV)) return ZOLANDM_INVALID;
  auto* env = static_cast<zolandm_env*>(henv);
  _zolandm_diag_clear(env);
  if (type != SQL_COMMIT && type != SQL_ROLLBACK) return _zolandm_fail(env, ZOLANDM_E_S1012);
  bool failed = false;
  bool info = false;
  for (zolandm_dbc* dbc = env->dbcs; dbc != nullptr; dbc = dbc->next) {
    if (dbc->state == ZOLANDM_DBC_ALLOCATED || dbc->state == ZOLANDM_DBC_BROWSING) {
      _zolandm_diag_add(dbc, ZOLANDM_E_08003);
      failed = true;
    } else if (dbc->state == ZOLANDM_DBC_IN_USE) {
      // A connection being disconnected is passed over: its transaction ends with it.
      SQLRETURN rc = ZOLANDM_OK;
      if (!end_on_driver(dbc, type, &rc)) continue;
      if (rc == ZOLANDM_OK_INFO)
        info = true;
      else if (rc != ZOLANDM_OK)
        failed = true;
    }
  }
  return failed ? ZOLANDM_ERROR : info ? ZOLANDM_OK_INFO : ZOLANDM_OK;
}

static SQLRETURN entry_SQLTransact(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT type) {
  zolandm_global_guard lock;
  return SQLTransact_Internal(henv, hdbc, type);
}
extern "C" SQLRETURN SQL_API SQLTransact(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT type) {
  return _zolandm_traced(entry_SQLTransact, trace_SQLTransact, henv, hdbc, type);
}
