// SQLNativeSql: the driver's translation of an SQL text, on a connected handle. The global
// lock is released for the whole worker; the connection's busy flag keeps other calls off.

#include <cstdlib>

#include "dm/connect_util.h"
#include "dm/dm_internal.h"
#include "sql.h"
#include "odbcconfig/conversions.h"
#include "dm/trace_hook.h"

namespace {

using NativeSqlFn = SQLRETURN (*)(SQLHDBC, void*, SQLINTEGER, void*, SQLINTEGER, SQLINTEGER*);

// Works in the caller's units: width is 'A' for byte strings or 'W' for SQLWCHAR strings. If
// entry.begin refuses the handle as a connection, its code is returned and the worker never runs.
SQLRETURN native_sql_entry(SQLHDBC hdbc, const void* text, SQLINTEGER text_len, void* out, SQLINTEGER out_max,
                           SQLINTEGER* out_len, char width) {
  zolandm_entry entry;
  if (!entry.begin(hdbc, ZOLANDM_DBC)) return entry.rc();
  return _zolandm_unlocked([&] {
    return SQLNativeSql_Internal(static_cast<zolandm_dbc*>(hdbc), text, text_len, out, out_max, out_len,
                                 width);
  });
}

}  // namespace

// Checks run in a fixed order, and the first to fail sets the diagnostic: null text gives S1009, a
// negative length other than SQL_NTS gives S1090, an unconnected or browsing handle gives 08003,
// and a negative out_max gives S1090. Conversion happens only when the application's width differs
// from the driver's.
SQLRETURN SQLNativeSql_Internal(zolandm_dbc* dbc, const void* text, SQLINTEGER text_len, void* out,
                                SQLINTEGER out_max, SQLINTEGER* out_len, char width) {
  if (text == nullptr) return _zolandm_fail(dbc, ZOLANDM_E_S1009);
  if (text_len < 0 && text_len != SQL_NTS) return _zolandm_fail(dbc, ZOLANDM_E_S1090);
  if (dbc->state == ZOLANDM_DBC_ALLOCATED || dbc->state == ZOLANDM_DBC_BROWSING || dbc->driver == nullptr)
    return _zolandm_fail(dbc, ZOLANDM_E_08003);
  if (out_max < 0) return _zolandm_fail(dbc, ZOLANDM_E_S1090);

  char driver_width = dbc->driver->unicode ? 'W' : 'A';
  const void* drv_text = text;
  SQLINTEGER drv_len = text_len;
  void* converted = nullptr;
  void* drv_out = out;
  void* tmp = nullptr;
  // When the widths match, the caller's text and buffer go to the driver unchanged.
  if (width != driver_width) {
    if (out != nullptr) {
      // The extra unit leaves room for a terminator. For a wide driver with a two-byte SQLWCHAR,
      // out_max 10 gives 22 bytes.
      size_t bytes = driver_width == 'W' ? (static_cast<size_t>(out_max) + 1) * sizeof(SQLWCHAR)
                                         : static_cast<size_t>(out_max) + 1;
      tmp = _zolandm_calloc(1, bytes);
      if (tmp == nullptr) return _zolandm_fail(dbc, ZOLANDM_E_HY001);
      drv_out = tmp;
    }
    if (driver_width == 'W') {
      // text_len may be SQL_NTS here, and the helper receives it as given.
      converted = _zolandm_mbs_to_wcs_dup(static_cast<const char*>(text), text_len);
    } else {
      converted = _zolandm_wcs_to_mbs_dup(static_cast<const SQLWCHAR*>(text), text_len);
    }
    // std::free of a null tmp does nothing, so this path is also right when no output buffer was
    // given.
    if (converted == nullptr) {
      std::free(tmp);
      return _zolandm_fail(dbc, ZOLANDM_E_HY001);
    }
    drv_text = converted;
    // The copy's unit count differs from text_len, so the driver reads the converted text up to
    // its terminator instead.
    drv_len = SQL_NTS;
  }
  // Looks up the generic, wide or ANSI entry point according to the driver's width.
  void* f = _zolandm_driver_entry_width(dbc, ZOLANDM_FN_SQLNativeSql, ZOLANDM_FN_SQLNativeSqlW,
                                        ZOLANDM_FN_SQLNativeSqlA);
  SQLRETURN rc;
  if (f == nullptr) {
    rc = _zolandm_fail(dbc, ZOLANDM_E_IM001);
  } else {
    rc = _zolandm_call<NativeSqlFn>(dbc->driver, &dbc->last_rc, f, dbc->drv_dbc, const_cast<void*>(drv_text),
                                    drv_len, drv_out, out_max, out_len);
    // Output is converted back only on success, and only when a temporary buffer exists, meaning
    // the caller gave out and the widths differ.
    if (tmp != nullptr && zolandm_succeeded(rc)) _zolandm_convert_out(tmp, driver_width, out, width, out_max);
  }
  // Both buffers are released on every path past the lookup, including the IM001 one.
  std::free(tmp);
  std::free(converted);
  return rc;
}

static SQLRETURN entry_SQLNativeSql(SQLHDBC hdbc, SQLCHAR* text, SQLINTEGER text_len, SQLCHAR* out,
                                    SQLINTEGER out_max, SQLINTEGER* out_len) {
  // The unsuffixed name is handled as the ANSI form.
  return native_sql_entry(hdbc, text, text_len, out, out_max, out_len, 'A');
}
extern "C" SQLRETURN SQL_API SQLNativeSql(SQLHDBC hdbc, SQLCHAR* text, SQLINTEGER text_len, SQLCHAR* out,
                                          SQLINTEGER out_max, SQLINTEGER* out_len) {
  return _zolandm_traced(entry_SQLNativeSql, trace_SQLNativeSql, hdbc, text, text_len, out, out_max, out_len);
}

static SQLRETURN entry_SQLNativeSqlA(SQLHDBC hdbc, SQLCHAR* text, SQLINTEGER text_len, SQLCHAR* out,
                                     SQLINTEGER out_max, SQLINTEGER* out_len) {
  return native_sql_entry(hdbc, text, text_len, out, out_max, out_len, 'A');
}
extern "C" SQLRETURN SQL_API SQLNativeSqlA(SQLHDBC hdbc, SQLCHAR* text, SQLINTEGER text_len, SQLCHAR* out,
                                           SQLINTEGER out_max, SQLINTEGER* out_len) {
  // Shares the trace function of SQLNativeSql; only the wide form has its own.
  return _zolandm_traced(entry_SQLNativeSqlA, trace_SQLNativeSql, hdbc, text, text_len, out, out_max,
                         out_len);
}

static SQLRETURN entry_SQLNativeSqlW(SQLHDBC hdbc, SQLWCHAR* text, SQLINTEGER text_len, SQLWCHAR* out,
                                     SQLINTEGER out_max, SQLINTEGER* out_len) {
  return native_sql_entry(hdbc, text, text_len, out, out_max, out_len, 'W');
}
extern "C" SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC hdbc, SQLWCHAR* text, SQLINTEGER text_len, SQLWCHAR* out,
                                           SQLINTEGER out_max, SQLINTEGER* out_len) {
  return _zolandm_traced(entry_SQLNativeSqlW, trace_SQLNativeSqlW, hdbc, text, text_len, out, out_max,
                         out_len);
}
