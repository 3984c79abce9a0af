// SQLDisconnect: the driver's connection is closed (or, with pooling, kept in the pool);
// the driver itself stays attached for the next connect or the release of the handle.

#include "dm/dm_internal.h"
#include "sql.h"
#include "sqlext.h"
#include "dm/trace_hook.h"

namespace {

using DisconnectFn = SQLRETURN (*)(SQLHDBC);

// A driver connection goes into the pool only with nothing of its user's work open: the next
// borrower would commit it, or lose its own work with it. It is rolled back first, in auto-commit
// mode too, where a transaction begun with SQL text ("BEGIN") is open all the same; a driver that
// knows its transaction state answers that without asking the server. False when the driver does
// not roll it back (or has no function for it), and it is closed instead. A connection with no
// statement since it connected has done nothing, and _zolandm_conn_transact leaves the driver be.
bool nothing_left_open(zolandm_dbc* dbc) REQUIRES(_zolandm_global_lock) {
  // Kept while the driver rolls back: the connection by its turn, its records held.
  if (zolandm_succeeded(_zolandm_conn_transact(dbc, SQL_ROLLBACK))) return true;
  // The disconnect answers for itself: what the rollback recorded ("IM001") goes.
  _zolandm_diag_clear(dbc);
  return false;
}

// The disconnect proper, with the connection's statements and descriptors held (see
// _zolandm_dbc_hold_records); they are released when it succeeds.
SQLRETURN disconnect_held(zolandm_dbc* dbc) REQUIRES(_zolandm_global_lock) {
  if ((dbc->state == ZOLANDM_DBC_CONNECTED || dbc->state == ZOLANDM_DBC_IN_USE) &&
      (dbc->pool_entry != nullptr || (dbc->env->pooling != 0 && dbc->cp_timeout > 0))) {
    if (nothing_left_open(dbc) && _zolandm_pool_return_conn(dbc) == 0) {
      _zolandm_dbc_release_stmts(dbc);
      dbc->state = ZOLANDM_DBC_ALLOCATED;
      return ZOLANDM_OK;
    }
  }

  void* f = _zolandm_driver_entry(dbc, ZOLANDM_FN_SQLDisconnect);
  if (f == nullptr) return _zolandm_fail(dbc, ZOLANDM_E_IM001);
  // Kept: the connection by its turn, its statements and descriptors held.
  SQLRETURN rc = _zolandm_unlocked(
      [&] { return _zolandm_call<DisconnectFn>(dbc->driver, &dbc->last_rc, f, dbc->drv_dbc); });
  if (!zolandm_succeeded(rc)) return rc;
  // A connection the pool lent a record to closed its driver connection itself.
  if (dbc->pool_entry != nullptr) _zolandm_pool_give_up(dbc);
  _zolandm_dbc_release_stmts(dbc);
  // The driver frees a connection's descriptors when it disconnects.
  _zolandm_dbc_release_descs(dbc, false);
  dbc->state = ZOLANDM_DBC_ALLOCATED;
  return ZOLANDM_OK;
}

}  // namespace

static SQLRETURN entry_SQLDisconnect(SQLHDBC hdbc) {
  zolandm_entry entry;
  // A commit working on the connection goes first; commits that come meanwhile wait for the
  // disconnect and find the connection as it leaves it.
  if (!entry.begin(hdbc, ZOLANDM_DBC)) return entry.rc();
  auto* dbc = static_cast<zolandm_dbc*>(hdbc);

  if (dbc->state == ZOLANDM_DBC_ALLOCATED) return _zolandm_fail(dbc, ZOLANDM_E_08003);
  // A statement needing data or running asynchronously; a statement or descriptor another
  // call is working on (its own, a cancel, a diagnostic read), which the disconnect would free
  // under it.
  if (_zolandm_dbc_has_pending_stmt(dbc) || _zolandm_dbc_records_in_use(dbc))
    return _zolandm_fail(dbc, ZOLANDM_E_S1010);

  // No call starts on the connection's statements and descriptors until it is done.
  _zolandm_dbc_hold_records(dbc, true);
  SQLRETURN rc = disconnect_held(dbc);
  if (rc != ZOLANDM_OK) _zolandm_dbc_hold_records(dbc, false);
  return rc;
}
extern "C" SQLRETURN SQL_API SQLDisconnect(SQLHDBC hdbc) {
  return _zolandm_traced(entry_SQLDisconnect, trace_SQLDisconnect, hdbc);
}
