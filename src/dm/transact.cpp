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
// whose turn the caller holds, entered with the global lock held. The driver's commit runs
// without the global lock: a commit may wait in the driver (SQLite waits for other
// connections' readers; a serialised driver for its other connections' calls), and the other
// connections' calls, those readers' among them, must go on meanwhile. The turn keeps the
// connection (and so the list walk of an environment's commit), and no other call works on
// it or on its records meanwhile.
SQLRETURN end_on_driver(zolandm_dbc* dbc, SQLUSMALLINT type) REQUIRES(_zolandm_global_lock) {
  if (_zolandm_dbc_has_pending_stmt(dbc)) return _zolandm_fail(dbc, ZOLANDM_E_S1010);
  bool odbc3 = false;
  void* f = _zolandm_choose_2_or_3(dbc, ZOLANDM_FN_SQLTransact, ZOLANDM_FN_SQLEndTran, &odbc3);
  if (f == nullptr) return _zolandm_fail(dbc, ZOLANDM_E_IM001);
  // Statement calls go on meanwhile (they hold their statements, not the connection's turn).
  const uint64_t begun = _zolandm_calls_begun;
  SQLRETURN rc = _zolandm_unlocked([&] {
    if (odbc3)
      return _zolandm_call<EndTranFn>(dbc->driver, &dbc->last_rc, f, SQLSMALLINT(SQL_HANDLE_DBC),
                                      SQLHANDLE(dbc->drv_dbc), SQLSMALLINT(type));
    return _zolandm_call<TransactFn>(dbc->driver, &dbc->last_rc, f, SQLHENV(nullptr), dbc->drv_dbc, type);
  });
  if (!zolandm_succeeded(rc)) return rc;
  // The connection stays in state 3 (the only one this is called in).
  int commit = dbc->commit_behavior;
  int rollback = dbc->rollback_behavior;
  if (_zolandm_app_version(dbc) == 3) commit = rollback = type == SQL_COMMIT ? commit : rollback;
  // A statement a call is working on is left to that call, which sets its state by its own
  // outcome (and without the global lock); so is one that a call began on after the driver's
  // commit did, whose cursor the commit did not end (the call may have opened it after).
  for (zolandm_stmt* s = dbc->stmts; s != nullptr; s = s->next) {
    if (s->busy == 0 && s->began <= begun) rewind_statement(s, commit, rollback);
  }
  return rc;
}

}  // namespace

SQLRETURN _zolandm_conn_transact(zolandm_dbc* dbc, SQLUSMALLINT type) {
  if (dbc->state == ZOLANDM_DBC_ALLOCATED || dbc->state == ZOLANDM_DBC_BROWSING)
    return _zolandm_fail(dbc, ZOLANDM_E_08003);
  if (dbc->state == ZOLANDM_DBC_CONNECTED) return ZOLANDM_OK;
  return end_on_driver(dbc, type);
}

SQLRETURN SQLTransact_Internal(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT type) {
  if (hdbc != nullptr && static_cast<zolandm_hdr*>(hdbc)->handle_type == ZOLANDM_DBC) {
    auto* dbc = static_cast<zolandm_dbc*>(hdbc);
    // A commit has no busy step: it waits for the call working on the connection (a
    // disconnect among them) and finds the connection as that call left it, and it neither
    // clears nor writes that call's records. Freed meanwhile: the handle is no longer one.
    if (_zolandm_dbc_take(dbc, ZOLANDM_HOLDER_COMMIT) == ZOLANDM_TURN_GONE) return ZOLANDM_INVALID;
    _zolandm_diag_clear(dbc);
    SQLRETURN rc = type != SQL_COMMIT && type != SQL_ROLLBACK ? _zolandm_fail(dbc, ZOLANDM_E_S1012)
                                                              : _zolandm_conn_transact(dbc, type);
    _zolandm_dbc_give_back(dbc);
    return zolandm_succeeded(rc) ? rc : ZOLANDM_ERROR;
  }
  if (hdbc != nullptr || !_zolandm_valid_handle(henv, ZOLANDM_ENV)) return ZOLANDM_INVALID;
  auto* env = static_cast<zolandm_env*>(henv);
  _zolandm_diag_clear(env);
  if (type != SQL_COMMIT && type != SQL_ROLLBACK) return _zolandm_fail(env, ZOLANDM_E_S1012);
  bool failed = false;
  bool info = false;
  zolandm_dbc* dbc = env->dbcs;
  while (dbc != nullptr) {
    // Each connection in turn, once the call working on it is over. One freed meanwhile has
    // left the environment: the walk goes on from it, which stays until this call has gone.
    if (_zolandm_dbc_take(dbc, ZOLANDM_HOLDER_COMMIT) == ZOLANDM_TURN_GONE) {
      dbc = dbc->next;
      continue;
    }
    if (dbc->state == ZOLANDM_DBC_ALLOCATED || dbc->state == ZOLANDM_DBC_BROWSING) {
      _zolandm_diag_add(dbc, ZOLANDM_E_08003);
      failed = true;
    } else if (dbc->state == ZOLANDM_DBC_IN_USE) {
      SQLRETURN rc = end_on_driver(dbc, type);
      if (rc == ZOLANDM_OK_INFO)
        info = true;
      else if (rc != ZOLANDM_OK)
        failed = true;
    }
    zolandm_dbc* next = dbc->next;
    _zolandm_dbc_give_back(dbc);
    dbc = next;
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
