// SQLDisconnect: the driver's connection is closed (or, with pooling, kept in the pool);
// the driver itself stays attached for the next connect or the release of the handle.

#include "dm/dm_internal.h"
#include "sql.h"
#include "dm/trace_hook.h"

namespace {

using DisconnectFn = SQLRETURN (*)(SQLHDBC);

// Marks the connection as being disconnected for the whole call, once the commits that pinned
// it are done; the mark is taken off with the global lock held, as every return has it.
class disconnecting_mark {
 public:
  explicit disconnecting_mark(zolandm_dbc* dbc) REQUIRES(_zolandm_global_lock) : dbc_(dbc) {
    _zolandm_dbc_wait_unpinned(dbc);
    dbc->disconnecting = true;
  }
  ~disconnecting_mark() REQUIRES(_zolandm_global_lock) { dbc_->disconnecting = false; }
  disconnecting_mark(const disconnecting_mark&) = delete;
  disconnecting_mark& operator=(const disconnecting_mark&) = delete;

 private:
  zolandm_dbc* dbc_;
};

}  // namespace

static SQLRETURN entry_SQLDisconnect(SQLHDBC hdbc) {
  zolandm_entry entry(hdbc, ZOLANDM_DBC);
  if (!entry.ok()) return entry.rc();
  auto* dbc = static_cast<zolandm_dbc*>(hdbc);
  // A commit of another call that works on this connection (an environment's) pinned it: it
  // goes first, and no new one starts on the connection until the disconnect is over.
  disconnecting_mark mark(dbc);

  if (dbc->state == ZOLANDM_DBC_ALLOCATED) return _zolandm_fail(dbc, ZOLANDM_E_08003);
  if (_zolandm_dbc_has_pending_stmt(dbc)) return _zolandm_fail(dbc, ZOLANDM_E_S1010);

  if ((dbc->state == ZOLANDM_DBC_CONNECTED || dbc->state == ZOLANDM_DBC_IN_USE) &&
      (dbc->pool_entry != nullptr || (dbc->env->pooling != 0 && dbc->cp_timeout > 0))) {
    if (_zolandm_pool_return_conn(dbc) == 0) {
      _zolandm_dbc_release_stmts(dbc);
      dbc->state = ZOLANDM_DBC_ALLOCATED;
      return ZOLANDM_OK;
    }
  }

  void* f = _zolandm_driver_entry(dbc, ZOLANDM_FN_SQLDisconnect);
  if (f == nullptr) return _zolandm_fail(dbc, ZOLANDM_E_IM001);
  entry.unlock();
  SQLRETURN rc = _zolandm_call<DisconnectFn>(dbc->driver, &dbc->last_rc, f, dbc->drv_dbc);
  entry.relock();
  if (!zolandm_succeeded(rc)) return rc;
  _zolandm_dbc_release_stmts(dbc);
  // The driver frees a connection's descriptors when it disconnects.
  _zolandm_dbc_release_descs(dbc, false);
  dbc->state = ZOLANDM_DBC_ALLOCATED;
  return ZOLANDM_OK;
}
extern "C" SQLRETURN SQL_API SQLDisconnect(SQLHDBC hdbc) {
  return _zolandm_traced(entry_SQLDisconnect, trace_SQLDisconnect, hdbc);
}
