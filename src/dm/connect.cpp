// SQLConnect and SQLBrowseConnect, the per-data-source trace settings and the hand-over of
// the options the application set before connecting. SQLDriverConnect is in
// driver_connect.cpp.

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>

#include "dm/connect_util.h"
#include "dm/dm_internal.h"
#include "odbcconfig/config.h"
#include "odbcconfig/conversions.h"
#include "odbcconfig/installer.h"
#include "odbcinst.h"
#include "sqlext.h"
#include "sqlucode.h"
#include "dm/trace_hook.h"

namespace {

using ConnectFn = SQLRETURN (*)(SQLHDBC, void*, SQLSMALLINT, void*, SQLSMALLINT, void*, SQLSMALLINT);
using BrowseFn = SQLRETURN (*)(SQLHDBC, void*, SQLSMALLINT, void*, SQLSMALLINT, SQLSMALLINT*);
using GetInfoFn = SQLRETURN (*)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);

// Serves SQLConnect and SQLBrowseConnect in their plain, A and W forms. Each public entry is
// traced, validates the handle and calls an internal function with the caller's width.
// SQLConnect_Internal checks lengths, loads the config files once, applies the data source's trace
// settings and tries the connection pool. It then reads the data source's Driver, attaches the
// driver and calls the driver's connect in the driver's width with the global lock released.
// SQLBrowseConnect_Internal attaches the driver named in the connection string on its first call
// and keeps the connection browsing while the driver asks for more data. After either connect
// succeeds, _zolandm_conn_options_replay hands the driver the options stored before connecting and
// reads its cursor commit and rollback behaviour.
bool bad_length(SQLSMALLINT len) { return len < 0 && len != SQL_NTS; }

// One string argument in the driver's width: either the caller's own or a converted copy
// (NUL-terminated, length SQL_NTS).
struct driver_arg {
  void* ptr = nullptr;
  SQLSMALLINT len = 0;
  void* owned = nullptr;
  // Freeing the copy here releases it on every early return in the connect functions.
  ~driver_arg() { std::free(owned); }
};

// The text is passed through untouched, length included, when the widths match or it is null.
// Otherwise a converted copy is made from len characters, or up to the NUL for SQL_NTS. For
// example, a narrow "DSN1" of length 4 for a wide driver becomes an owned wide copy with length
// SQL_NTS. Returns false only when the conversion fails.
bool to_driver_width(driver_arg& arg, const void* text, SQLSMALLINT len, char width, char driver_width) {
  if (width == driver_width || text == nullptr) {
    arg.ptr = const_cast<void*>(text);
    arg.len = len;
    return true;
  }
  if (driver_width == 'W') {
    arg.owned = _zolandm_mbs_to_wcs_dup(static_cast<const char*>(text), len);
  } else {
    arg.owned = _zolandm_wcs_to_mbs_dup(static_cast<const SQLWCHAR*>(text), len);
  }
  if (arg.owned == nullptr) return false;
  arg.ptr = arg.owned;
  arg.len = SQL_NTS;
  return true;
}

// A driver without SQLGetInfo adds IM001 and returns 1, which the replay counts as success with
// info rather than failure. The 2-byte buffer matches the SQLSMALLINT out.
SQLRETURN get_cursor_behavior(zolandm_dbc* dbc, SQLUSMALLINT info, SQLSMALLINT* out) {
  void* f =
      _zolandm_driver_entry_width(dbc, ZOLANDM_FN_SQLGetInfo, ZOLANDM_FN_SQLGetInfoW, ZOLANDM_FN_SQLGetInfoA);
  if (f == nullptr) {
    _zolandm_diag_add(dbc, ZOLANDM_E_IM001);
    return 1;
  }
  return _zolandm_call<GetInfoFn>(dbc->driver, &dbc->last_rc, f, dbc->drv_dbc, info, SQLPOINTER(out),
                                  SQLSMALLINT(2), static_cast<SQLSMALLINT*>(nullptr));
}

}  // namespace

// An empty TraceFile value falls back to the fixed default path. Tracing starts when the data
// source's Trace value reads as on, and is never stopped here. Always returns 0.
int _zolandm_dsn_trace_setup(const char* dsn) {
  char buf[1024];
  _zolandm_profile_read(dsn, "TraceFile", buf, sizeof buf);
  _zolandm_trace_set_filename(buf[0] != '\0' ? buf : "/tmp/odbc.log");
  _zolandm_profile_read(dsn, "Trace", buf, sizeof buf);
  if (_zolandm_is_on(buf)) _zolandm_trace_start();
  return 0;
}

// An option is sent only when its field differs from 0, or from 1 for autocommit and transaction
// isolation. Results are OR'ed, so 0 and 1 give 1, while any -1 sets bits beyond the lowest one;
// that adds IM006 and pins combined at -1. OR-ing the cursor lookups into -1 keeps it -1, so the
// result is always 0, 1 or -1.
int _zolandm_conn_options_replay(zolandm_dbc* dbc, char width) {
  // Run by the connect entries with the global lock held.
  zolandm_driver_wait_unlocked wait_unlocked;  // kept: the connection by its busy mark, the driver by it
  int combined = 0;
  if (dbc->access_mode != 0)
    combined |= _zolandm_conn_option_to_driver(dbc, SQL_ACCESS_MODE, dbc->access_mode, width);
  if (dbc->autocommit != 1)
    combined |= _zolandm_conn_option_to_driver(dbc, SQL_AUTOCOMMIT, dbc->autocommit, width);
  if (dbc->qualifier != nullptr) {
    // The qualifier goes back in the width it was stored with, not in the width of this connect.
    combined |= _zolandm_conn_option_to_driver(
        dbc, SQL_CURRENT_QUALIFIER, reinterpret_cast<SQLULEN>(dbc->qualifier), dbc->qualifier_width);
  }
  if (dbc->packet_size != 0)
    combined |= _zolandm_conn_option_to_driver(dbc, SQL_PACKET_SIZE, dbc->packet_size, width);
  if (dbc->quiet_mode != 0)
    combined |= _zolandm_conn_option_to_driver(dbc, SQL_QUIET_MODE, dbc->quiet_mode, width);
  if (dbc->txn_isolation != 1) {
    combined |= _zolandm_conn_option_to_driver(dbc, SQL_TXN_ISOLATION, dbc->txn_isolation, width);
  }
  if ((combined & ~1) != 0) {
    _zolandm_diag_add(dbc, ZOLANDM_E_IM006);
    combined = -1;
  }
  combined |= get_cursor_behavior(dbc, SQL_CURSOR_COMMIT_BEHAVIOR, &dbc->commit_behavior);
  combined |= get_cursor_behavior(dbc, SQL_CURSOR_ROLLBACK_BEHAVIOR, &dbc->rollback_behavior);
  return combined == 0 || combined == 1 ? combined : -1;
}

SQLRETURN SQLConnect_Internal(zolandm_dbc* dbc, const void* dsn, SQLSMALLINT dsn_len, const void* uid,
                              SQLSMALLINT uid_len, const void* pwd, SQLSMALLINT pwd_len, char width) {
  odbcconfig::LookupSequence lookups;  // the keys of one connect: each file checked once
  // A negative length other than SQL_NTS, or a data source name longer than 32, fails with S1090.
  // The null or empty name check and the state check come after it.
  if (bad_length(dsn_len) || bad_length(uid_len) || bad_length(pwd_len) || dsn_len > 32) {
    return _zolandm_fail(dbc, ZOLANDM_E_S1090);
  }
  if (dsn == nullptr || dsn_len == 0) return _zolandm_fail(dbc, ZOLANDM_E_IM002);
  if (dbc->state != ZOLANDM_DBC_ALLOCATED) return _zolandm_fail(dbc, ZOLANDM_E_08002);

  // The name as the ini files know it: UTF-8 for a wide call, NUL-terminated either way.
  std::string name;
  if (width == 'W') {
    char* utf8 = _zolandm_ucs4_to_utf8_dup(static_cast<const SQLWCHAR*>(dsn), dsn_len);
    if (utf8 == nullptr) return _zolandm_fail(dbc, ZOLANDM_E_S1001);
    name = utf8;
    std::free(utf8);
  } else if (dsn_len == SQL_NTS) {
    name = static_cast<const char*>(dsn);
  } else {
    // A counted narrow name stops at the first NUL inside its length.
    name.assign(static_cast<const char*>(dsn), strnlen(static_cast<const char*>(dsn), dsn_len));
  }
  // Every file the connect reads, read once: the keys below, and the driver's own during its
  // connect, come from one version of each, and none counts as unset for a failed read.
  if (int read_errno = lookups.Load()) return _zolandm_fail_unreadable(dbc, read_errno);
  // Trace settings are applied before the pool and the driver are touched, so the rest of the
  // connect can be traced.
  _zolandm_trace_global_settle();
  _zolandm_dsn_trace_setup(name.c_str());

  bool pooled = dbc->env->pooling != 0;
  if (pooled) {
    // User and password as NUL-terminated narrow texts for matching (UTF-8 for a wide call).
    std::string user_text, password_text;
    // A null user or password stays null rather than empty, so the pool match can tell an absent
    // value from an empty one.
    for (auto [text, len, out] :
         {std::tuple{uid, uid_len, &user_text}, std::tuple{pwd, pwd_len, &password_text}}) {
      if (text == nullptr) continue;
      if (width == 'W') {
        char* utf8 = _zolandm_ucs4_to_utf8_dup(static_cast<const SQLWCHAR*>(text), len);
        if (utf8 == nullptr) return _zolandm_fail(dbc, ZOLANDM_E_S1001);
        *out = utf8;
        std::free(utf8);
      } else if (len == SQL_NTS) {
        *out = static_cast<const char*>(text);
      } else {
        out->assign(static_cast<const char*>(text), strnlen(static_cast<const char*>(text), len));
      }
    }
    const char* user = uid != nullptr ? user_text.c_str() : nullptr;
    const char* password = pwd != nullptr ? password_text.c_str() : nullptr;
    // A result of 0 or 1 reuses a pooled connection, returned as SQL_SUCCESS or
    // SQL_SUCCESS_WITH_INFO. Any other result goes on to a fresh connect.
    int found = _zolandm_pool_find_conn(dbc, name.c_str(), user, password, nullptr);
    if (found == 0 || found == 1) {
      dbc->state = ZOLANDM_DBC_CONNECTED;
      return static_cast<SQLRETURN>(found);
    }
    if (dbc->pool_entry == nullptr) {
      // Kept for matching when the connection goes back to the pool.
      if (!_zolandm_replace_owned(&dbc->conn_dsn, name.c_str()) ||
          !_zolandm_replace_owned(&dbc->conn_uid, user) ||
          !_zolandm_replace_owned(&dbc->conn_pwd, password)) {
        return _zolandm_fail(dbc, ZOLANDM_E_S1001);
      }
    } else if (dbc->pool_entry->cp_retry_until != 0) {
      return _zolandm_connect_failure_exit(dbc, true, _zolandm_fail(dbc, ZOLANDM_E_08004));
    }
  }
  // Every later failure goes through the pool-aware exit, which needs the global lock held.
  auto failed = [&](SQLRETURN rc)
                    REQUIRES(_zolandm_global_lock) { return _zolandm_connect_failure_exit(dbc, pooled, rc); };

  char thread_manager[256];
  char unload_safe[256];
  char driver[1024];
  _zolandm_profile_read(name.c_str(), "ThreadManager", thread_manager, sizeof thread_manager);
  _zolandm_profile_read(name.c_str(), "UnloadSafe", unload_safe, sizeof unload_safe);
  _zolandm_profile_read(name.c_str(), "Driver", driver, sizeof driver);
  // A data source without a Driver value fails with IM002.
  if (driver[0] == '\0') return failed(_zolandm_fail(dbc, ZOLANDM_E_IM002));

  // A result of 0 or 1 means the driver is attached, and 1 later turns the connect's result into
  // success with info.
  int attached = _zolandm_driver_attach(name.c_str(), driver, dbc, _zolandm_thread_safe(thread_manager),
                                        _zolandm_is_on_or_1(unload_safe), width);
  if (attached != 0 && attached != 1) {
    // Answered at once, without a retry wait; a dead record reserved for this connect is closed
    // rather than left marked lent with nobody to come back to it.
    if (pooled && dbc->pool_entry != nullptr) _zolandm_pool_give_up(dbc);
    return ZOLANDM_ERROR;
  }

  char driver_width = dbc->driver->unicode ? 'W' : 'A';
  driver_arg a_dsn, a_uid, a_pwd;
  if (!to_driver_width(a_dsn, dsn, dsn_len, width, driver_width) ||
      !to_driver_width(a_uid, uid, uid_len, width, driver_width) ||
      !to_driver_width(a_pwd, pwd, pwd_len, width, driver_width)) {
    return failed(_zolandm_fail(dbc, ZOLANDM_E_S1001));
  }
  void* f =
      _zolandm_driver_entry_width(dbc, ZOLANDM_FN_SQLConnect, ZOLANDM_FN_SQLConnectW, ZOLANDM_FN_SQLConnectA);
  if (f == nullptr) {
    // The driver just attached is released before the failure returns.
    _zolandm_driver_release(dbc, 3);
    return failed(_zolandm_fail(dbc, ZOLANDM_E_IM001));
  }
  // The lock is released only around the driver's own connect and is taken back before any state
  // or failure handling.
  _zolandm_global_release();
  SQLRETURN rc = _zolandm_call<ConnectFn>(dbc->driver, &dbc->last_rc, f, dbc->drv_dbc, a_dsn.ptr, a_dsn.len,
                                          a_uid.ptr, a_uid.len, a_pwd.ptr, a_pwd.len);
  _zolandm_global_acquire();
  if (!zolandm_succeeded(rc)) return failed(rc);

  dbc->state = ZOLANDM_DBC_CONNECTED;
  // The connection stays connected even when the replay reports -1; the caller then sees success
  // with info.
  if (_zolandm_conn_options_replay(dbc, width) != 0 || attached == 1) rc = ZOLANDM_OK_INFO;
  return rc;
}

SQLRETURN SQLBrowseConnect_Internal(zolandm_dbc* dbc, const void* in, SQLSMALLINT in_len, void* out,
                                    SQLSMALLINT out_max, SQLSMALLINT* out_len, char width) {
  odbcconfig::LookupSequence lookups;
  // A negative out_max fails with S1090. Only an allocated or browsing connection may continue.
  if (bad_length(in_len) || out_max < 0) return _zolandm_fail(dbc, ZOLANDM_E_S1090);
  if (dbc->state != ZOLANDM_DBC_ALLOCATED && dbc->state != ZOLANDM_DBC_BROWSING)
    return _zolandm_fail(dbc, ZOLANDM_E_08002);

  // Only the first call parses the connection string and attaches a driver from its DSN or DRIVER
  // value. Later browsing calls reuse that driver. A result of -1 fails with IM002; any other
  // negative result fails without a new diagnostic.
  if (dbc->state == ZOLANDM_DBC_ALLOCATED) {
    if (int read_errno = lookups.Load()) return _zolandm_fail_unreadable(dbc, read_errno);
    _zolandm_trace_global_settle();
    zolandm_config* cfg = nullptr;
    if (_zolandm_cfg_new_from_connstr(&cfg, in, in_len, width == 'W') != 0 || cfg == nullptr) {
      return _zolandm_fail(dbc, ZOLANDM_E_HY001);
    }
    std::string dsn = _zolandm_connstr_value(cfg, "DSN");
    std::string driver = _zolandm_connstr_value(cfg, "DRIVER");
    _zolandm_cfg_free(cfg);
    int attached = _zolandm_attach_named_driver(dbc, dsn, driver, width);
    if (attached == -1) return _zolandm_fail(dbc, ZOLANDM_E_IM002);
    if (attached < 0) return ZOLANDM_ERROR;
  }
  if (dbc->driver == nullptr) return _zolandm_fail(dbc, ZOLANDM_E_IM001);

  char driver_width = dbc->driver->unicode ? 'W' : 'A';
  driver_arg a_in;
  if (!to_driver_width(a_in, in, in_len, width, driver_width)) return _zolandm_fail(dbc, ZOLANDM_E_HY001);
  void* drv_out = out;
  void* tmp = nullptr;
  // The scratch output holds out_max plus 1 characters in the driver's width. For example, out_max
  // 100 gives 101 bytes for a narrow driver or 101 SQLWCHARs for a wide one, while the driver is
  // still told out_max.
  if (width != driver_width && out != nullptr) {
    size_t bytes = driver_width == 'W' ? (static_cast<size_t>(out_max) + 1) * sizeof(SQLWCHAR)
                                       : static_cast<size_t>(out_max) + 1;
    tmp = _zolandm_calloc(1, bytes);
    if (tmp == nullptr) return _zolandm_fail(dbc, ZOLANDM_E_HY001);
    drv_out = tmp;
  }
  void* f = _zolandm_driver_entry_width(dbc, ZOLANDM_FN_SQLBrowseConnect, ZOLANDM_FN_SQLBrowseConnectW,
                                        ZOLANDM_FN_SQLBrowseConnectA);
  // Without the driver's browse entry, the driver is released and the connection returns to
  // allocated.
  if (f == nullptr) {
    std::free(tmp);
    _zolandm_driver_release(dbc, 3);
    dbc->state = ZOLANDM_DBC_ALLOCATED;
    return _zolandm_fail(dbc, ZOLANDM_E_IM001);
  }
  _zolandm_global_release();
  SQLRETURN rc = _zolandm_call<BrowseFn>(dbc->driver, &dbc->last_rc, f, dbc->drv_dbc, a_in.ptr, a_in.len,
                                         drv_out, out_max, out_len);
  _zolandm_global_acquire();

  // Both success and need-data carry an output string, so both are converted back into the
  // caller's buffer.
  if (tmp != nullptr && (zolandm_succeeded(rc) || rc == ZOLANDM_NEED_DATA)) {
    _zolandm_convert_out(tmp, driver_width, out, width, out_max);
  }
  std::free(tmp);

  // Success connects and replays the stored options, need-data keeps browsing, and an error resets
  // to allocated. Any other code leaves the state as it was.
  if (zolandm_succeeded(rc)) {
    dbc->state = ZOLANDM_DBC_CONNECTED;
    if (_zolandm_conn_options_replay(dbc, width) != 0) rc = ZOLANDM_OK_INFO;
  } else if (rc == ZOLANDM_NEED_DATA) {
    dbc->state = ZOLANDM_DBC_BROWSING;
  } else if (rc == ZOLANDM_ERROR) {
    dbc->state = ZOLANDM_DBC_ALLOCATED;
  }
  return rc;
}

// ---- entries ----------------------------------------------------------------------------

static SQLRETURN entry_SQLConnect(SQLHDBC hdbc, SQLCHAR* dsn, SQLSMALLINT dsn_len, SQLCHAR* uid,
                                  SQLSMALLINT uid_len, SQLCHAR* pwd, SQLSMALLINT pwd_len) {
  // Validates that the handle is a connection before calling the internal function with 'A'.
  zolandm_entry entry;
  if (!entry.begin(hdbc, ZOLANDM_DBC)) return entry.rc();
  return SQLConnect_Internal(static_cast<zolandm_dbc*>(hdbc), dsn, dsn_len, uid, uid_len, pwd, pwd_len, 'A');
}
extern "C" SQLRETURN SQL_API SQLConnect(SQLHDBC hdbc, SQLCHAR* dsn, SQLSMALLINT dsn_len, SQLCHAR* uid,
                                        SQLSMALLINT uid_len, SQLCHAR* pwd, SQLSMALLINT pwd_len) {
  return _zolandm_traced_connect(entry_SQLConnect, trace_SQLConnect, hdbc, dsn, dsn_len, uid, uid_len, pwd,
                                 pwd_len);
}

// Forwards to the plain entry, so A and plain calls share one trace hook and the narrow path.
extern "C" SQLRETURN SQL_API SQLConnectA(SQLHDBC hdbc, SQLCHAR* dsn, SQLSMALLINT dsn_len, SQLCHAR* uid,
                                         SQLSMALLINT uid_len, SQLCHAR* pwd, SQLSMALLINT pwd_len) {
  return SQLConnect(hdbc, dsn, dsn_len, uid, uid_len, pwd, pwd_len);
}

static SQLRETURN entry_SQLConnectW(SQLHDBC hdbc, SQLWCHAR* dsn, SQLSMALLINT dsn_len, SQLWCHAR* uid,
                                   SQLSMALLINT uid_len, SQLWCHAR* pwd, SQLSMALLINT pwd_len) {
  // Validates the handle, then passes 'W' so the internal function converts to the driver's width.
  zolandm_entry entry;
  if (!entry.begin(hdbc, ZOLANDM_DBC)) return entry.rc();
  return SQLConnect_Internal(static_cast<zolandm_dbc*>(hdbc), dsn, dsn_len, uid, uid_len, pwd, pwd_len, 'W');
}
extern "C" SQLRETURN SQL_API SQLConnectW(SQLHDBC hdbc, SQLWCHAR* dsn, SQLSMALLINT dsn_len, SQLWCHAR* uid,
                                         SQLSMALLINT uid_len, SQLWCHAR* pwd, SQLSMALLINT pwd_len) {
  return _zolandm_traced_connect(entry_SQLConnectW, trace_SQLConnectW, hdbc, dsn, dsn_len, uid, uid_len, pwd,
                                 pwd_len);
}

static SQLRETURN entry_SQLBrowseConnect(SQLHDBC hdbc, SQLCHAR* in, SQLSMALLINT in_len, SQLCHAR* out,
                                        SQLSMALLINT out_max, SQLSMALLINT* out_len) {
  zolandm_entry entry;
  if (!entry.begin(hdbc, ZOLANDM_DBC)) return entry.rc();
  return SQLBrowseConnect_Internal(static_cast<zolandm_dbc*>(hdbc), in, in_len, out, out_max, out_len, 'A');
}
extern "C" SQLRETURN SQL_API SQLBrowseConnect(SQLHDBC hdbc, SQLCHAR* in, SQLSMALLINT in_len, SQLCHAR* out,
                                              SQLSMALLINT out_max, SQLSMALLINT* out_len) {
  return _zolandm_traced_connect(entry_SQLBrowseConnect, trace_SQLBrowseConnect, hdbc, in, in_len, out,
                                 out_max, out_len);
}

// Forwards to the plain entry, as SQLConnectA does.
extern "C" SQLRETURN SQL_API SQLBrowseConnectA(SQLHDBC hdbc, SQLCHAR* in, SQLSMALLINT in_len, SQLCHAR* out,
                                               SQLSMALLINT out_max, SQLSMALLINT* out_len) {
  return SQLBrowseConnect(hdbc, in, in_len, out, out_max, out_len);
}

static SQLRETURN entry_SQLBrowseConnectW(SQLHDBC hdbc, SQLWCHAR* in, SQLSMALLINT in_len, SQLWCHAR* out,
                                         SQLSMALLINT out_max, SQLSMALLINT* out_len) {
  // Validates the handle, then passes 'W' for the wide browse path.
  zolandm_entry entry;
  if (!entry.begin(hdbc, ZOLANDM_DBC)) return entry.rc();
  return SQLBrowseConnect_Internal(static_cast<zolandm_dbc*>(hdbc), in, in_len, out, out_max, out_len, 'W');
}
extern "C" SQLRETURN SQL_API SQLBrowseConnectW(SQLHDBC hdbc, SQLWCHAR* in, SQLSMALLINT in_len, SQLWCHAR* out,
                                               SQLSMALLINT out_max, SQLSMALLINT* out_len) {
  return _zolandm_traced_connect(entry_SQLBrowseConnectW, trace_SQLBrowseConnectW, hdbc, in, in_len, out,
                                 out_max, out_len);
}
