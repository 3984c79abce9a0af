// Descriptor entries: SQLGetDescField, SQLSetDescField, SQLGetDescRec (plain, A and W),
// SQLSetDescRec and SQLCopyDesc. A descriptor's content lives in the driver; the manager
// checks the handle, picks the driver's entry and converts the string fields between the
// caller's width and the driver's.

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "dm/dm_internal.h"
#include "odbcconfig/conversions.h"
#include "sqlext.h"
#include "sqlucode.h"
#include "dm/trace_hook.h"

namespace {

using GetDescFieldFn = SQLRETURN (*)(SQLHDESC, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
using SetDescFieldFn = SQLRETURN (*)(SQLHDESC, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER);
using GetDescRecFn = SQLRETURN (*)(SQLHDESC, SQLSMALLINT, void*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*,
                                   SQLSMALLINT*, SQLLEN*, SQLSMALLINT*, SQLSMALLINT*, SQLSMALLINT*);
using SetDescRecFn = SQLRETURN (*)(SQLHDESC, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLLEN, SQLSMALLINT,
                                   SQLSMALLINT, SQLPOINTER, SQLLEN*, SQLLEN*);
using CopyDescFn = SQLRETURN (*)(SQLHDESC, SQLHDESC);

// True for the fields whose value is text; only these are converted between the caller's width and
// the driver's, and every other field goes to the driver as given.
bool string_field(SQLSMALLINT field) {
  switch (field) {
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_LABEL:
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
    case SQL_DESC_LOCAL_TYPE_NAME:
    case SQL_DESC_NAME:
      return true;
    default:
      return false;
  }
}

// True when the connection has a driver with its unicode flag set; the paths below treat such a
// driver as taking wide text, so a narrow caller's strings are converted for it.
bool unicode_driver(const zolandm_desc* d) {
  return d->dbc->driver != nullptr && d->dbc->driver->unicode != 0;
}

// The driver's entry for a descriptor call, or null with "IM001" on the descriptor. A
// descriptor without a driver handle (an implicit one of an ODBC 2 driver) is never handed
// to a driver.
void* desc_entry(zolandm_desc* d, int plain_id, int w_id, int a_id) {
  // _zolandm_driver_entry_width chooses among the plain, W and A ids for the connection's driver.
  void* f = d->drv_desc != nullptr ? _zolandm_driver_entry_width(d->dbc, plain_id, w_id, a_id) : nullptr;
  if (f == nullptr) _zolandm_diag_add(d, ZOLANDM_E_IM001);
  return f;
}

// Four times a length for a wide driver's buffer, never overflowed: no descriptor text comes
// near the cap, which keeps a huge stated length from becoming a huge buffer.
constexpr SQLINTEGER kMaxFieldBuffer = 1 << 20;
// Example: 1000 gives 4000, while 300000, above 262144, gives the cap of 1048576 instead of an
// overflowing 1200000.
SQLINTEGER times4(SQLINTEGER n) { return n > kMaxFieldBuffer / 4 ? kMaxFieldBuffer : n * 4; }

template <typename Worker>
SQLRETURN desc_entry_call(SQLHDESC h, Worker worker) {
  // Every entry below runs its worker through _zolandm_unlocked_entry with the handle kind
  // ZOLANDM_DESC; the worker receives the descriptor as a zolandm_desc.
  return _zolandm_unlocked_entry<zolandm_desc>(h, ZOLANDM_DESC, worker);
}

}  // namespace

// width is the caller's width ('A' or 'W'); text is staged in a temporary buffer of the driver's
// width and converted into value only when the widths differ and field is a text field.
SQLRETURN SQLGetDescField_Internal(zolandm_desc* d, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                                   SQLINTEGER buf_len, SQLINTEGER* str_len, char width) {
  const bool unicode = unicode_driver(d);
  void* f =
      desc_entry(d, ZOLANDM_FN_SQLGetDescField, ZOLANDM_FN_SQLGetDescFieldW, ZOLANDM_FN_SQLGetDescFieldA);
  if (f == nullptr) return ZOLANDM_ERROR;
  zolandm_driver* drv = d->dbc->driver;
  // Non-text fields and matching widths go straight to the driver with the caller's buffer and
  // lengths.
  if (!string_field(field) || unicode == (width == 'W')) {
    return _zolandm_call<GetDescFieldFn>(drv, &d->last_rc, f, d->drv_desc, rec, field, value, buf_len,
                                         str_len);
  }
  // Checked before anything is allocated; a negative length with matching widths is left to the
  // driver.
  if (buf_len < 0) return _zolandm_fail(d, ZOLANDM_E_S1090);
  // Without a buffer only the length is wanted, which the driver gives unconverted.
  SQLINTEGER drv_len = value == nullptr ? 0
                       : unicode        ? times4(buf_len)
                                        : std::min(buf_len / 4, kMaxFieldBuffer);
  void* tmp = nullptr;
  if (value != nullptr) {
    // The extra sizeof(SQLWCHAR) zero bytes from calloc keep the staged text terminated even when
    // the driver fills all drv_len bytes.
    tmp = _zolandm_calloc(1, static_cast<size_t>(drv_len) + sizeof(SQLWCHAR));
    if (tmp == nullptr) return _zolandm_fail(d, ZOLANDM_E_HY001);
  }
  // Starts at -1, so a driver that sets no length reports -1.
  SQLINTEGER drv_str_len = -1;
  SQLRETURN rc =
      _zolandm_call<GetDescFieldFn>(drv, &d->last_rc, f, d->drv_desc, rec, field, tmp, drv_len, &drv_str_len);
  if (value == nullptr || !zolandm_succeeded(rc)) {
    // Nothing converted: the length is the driver's.
    if (str_len != nullptr) *str_len = drv_str_len;
  } else {
    SQLSMALLINT n = 0;
    if (unicode) {
      // A narrow caller's byte count bounds the conversion, clamped to the SQLSMALLINT range:
      // 40000 becomes 32767.
      SQLSMALLINT cap = static_cast<SQLSMALLINT>(buf_len > SHRT_MAX ? SHRT_MAX : buf_len);
      _zolandm_wcs_to_mbs_buf(static_cast<const SQLWCHAR*>(tmp), static_cast<char*>(value), cap, &n);
    } else {
      // A wide caller's bytes are divided by 4 to get characters: 100 bytes allow 25.
      SQLINTEGER chars = buf_len / 4;
      SQLSMALLINT cap = static_cast<SQLSMALLINT>(chars > SHRT_MAX ? SHRT_MAX : chars);
      _zolandm_mbs_to_wcs_buf(static_cast<const char*>(tmp), static_cast<SQLWCHAR*>(value), cap, &n);
    }
    // The whole text's length in characters, also when the driver cut it to its buffer.
    SQLINTEGER chars = n;
    // told and room are in characters, so a wide driver's byte counts are divided by 4. Example:
    // room 100, the driver reports 800 bytes so told is 200, and the conversion gives 99; chars
    // becomes 200 and the caller learns the full length.
    SQLINTEGER told = unicode ? drv_str_len / 4 : drv_str_len;
    SQLINTEGER room = unicode ? drv_len / 4 : drv_len;
    if (told >= room && told > chars) chars = told;
    // A narrow caller gets the length in characters, a wide caller four times that.
    if (str_len != nullptr) *str_len = unicode ? chars : chars * 4;
  }
  // tmp is null when only the length was asked for; freeing null does nothing.
  std::free(tmp);
  return rc;
}

// Mirrors SQLGetDescField_Internal: a text field whose width differs from the driver's is
// converted into a temporary copy, which the driver receives instead of value.
SQLRETURN SQLSetDescField_Internal(zolandm_desc* d, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                                   SQLINTEGER buf_len, char width) {
  const bool unicode = unicode_driver(d);
  void* f =
      desc_entry(d, ZOLANDM_FN_SQLSetDescField, ZOLANDM_FN_SQLSetDescFieldW, ZOLANDM_FN_SQLSetDescFieldA);
  if (f == nullptr) return ZOLANDM_ERROR;
  zolandm_driver* drv = d->dbc->driver;
  // A null value has nothing to convert and is passed on with its length unchanged.
  if (!string_field(field) || unicode == (width == 'W') || value == nullptr) {
    return _zolandm_call<SetDescFieldFn>(drv, &d->last_rc, f, d->drv_desc, rec, field, value, buf_len);
  }
  // SQL_NTS is accepted as a length; any other negative length is rejected with S1090 before
  // conversion.
  if (buf_len < 0 && buf_len != SQL_NTS) return _zolandm_fail(d, ZOLANDM_E_S1090);
  // The length is turned into characters: a narrow caller's bytes count as characters, while a
  // wide caller's 40 bytes become 10.
  int64_t n = buf_len == SQL_NTS ? SQL_NTS : (unicode ? buf_len : buf_len / 4);
  void* copy = unicode ? static_cast<void*>(_zolandm_mbs_to_wcs_dup(static_cast<const char*>(value), n))
                       : static_cast<void*>(_zolandm_wcs_to_mbs_dup(static_cast<const SQLWCHAR*>(value), n));
  if (copy == nullptr) return _zolandm_fail(d, ZOLANDM_E_HY001);
  // The copy is handed over with SQL_NTS, so the driver takes its length from the copy's
  // terminator rather than from buf_len.
  SQLRETURN rc =
      _zolandm_call<SetDescFieldFn>(drv, &d->last_rc, f, d->drv_desc, rec, field, copy, SQLINTEGER(SQL_NTS));
  std::free(copy);
  return rc;
}

// Only name is text here; it is converted whenever the caller's width differs from the driver's,
// and the driver always writes the other outputs directly.
SQLRETURN SQLGetDescRec_Internal(zolandm_desc* d, SQLSMALLINT rec, void* name, SQLSMALLINT buf_len,
                                 SQLSMALLINT* str_len, SQLSMALLINT* type, SQLSMALLINT* subtype,
                                 SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                 SQLSMALLINT* nullable, char width) {
  const bool unicode = unicode_driver(d);
  void* f = desc_entry(d, ZOLANDM_FN_SQLGetDescRec, ZOLANDM_FN_SQLGetDescRecW, ZOLANDM_FN_SQLGetDescRecA);
  if (f == nullptr) return ZOLANDM_ERROR;
  zolandm_driver* drv = d->dbc->driver;
  if (unicode == (width == 'W')) {
    return _zolandm_call<GetDescRecFn>(drv, &d->last_rc, f, d->drv_desc, rec, name, buf_len, str_len, type,
                                       subtype, length, precision, scale, nullable);
  }
  // A negative buf_len is rejected with S1090 only when a conversion is needed; with matching
  // widths it goes to the driver.
  if (buf_len < 0) return _zolandm_fail(d, ZOLANDM_E_S1090);
  // The driver's buffer holds as many characters of its width as the caller's.
  size_t bytes = (static_cast<size_t>(buf_len) + 1) * (unicode ? sizeof(SQLWCHAR) : 1);
  void* tmp = _zolandm_calloc(1, bytes);
  if (tmp == nullptr) return _zolandm_fail(d, ZOLANDM_E_HY001);
  SQLSMALLINT drv_len = 0;
  // The driver is told buf_len characters of its own width, and its length goes to drv_len rather
  // than to the caller.
  SQLRETURN rc = _zolandm_call<GetDescRecFn>(drv, &d->last_rc, f, d->drv_desc, rec, tmp, buf_len, &drv_len,
                                             type, subtype, length, precision, scale, nullable);
  if (zolandm_succeeded(rc)) {
    // n starts at the driver's length; str_len receives whatever n holds after the conversion.
    SQLSMALLINT n = drv_len;
    if (unicode) {
      // A null name is given a capacity of 0 in either direction, so nothing is written into it.
      _zolandm_wcs_to_mbs_buf(static_cast<const SQLWCHAR*>(tmp), static_cast<char*>(name),
                              name != nullptr ? buf_len : 0, &n);
    } else {
      _zolandm_mbs_to_wcs_buf(static_cast<const char*>(tmp), static_cast<SQLWCHAR*>(name),
                              name != nullptr ? buf_len : 0, &n);
    }
    if (str_len != nullptr) *str_len = n;
  } else if (str_len != nullptr) {
    *str_len = drv_len;
  }
  std::free(tmp);
  return rc;
}

// ---- entries ----------------------------------------------------------------------------------

static SQLRETURN entry_SQLGetDescField(SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                                       SQLINTEGER buf_len, SQLINTEGER* str_len) {
  // The plain entry is the narrow one: it passes 'A' as the caller's width.
  return desc_entry_call(h, [&](zolandm_desc* d) {
    return SQLGetDescField_Internal(d, rec, field, value, buf_len, str_len, 'A');
  });
}
extern "C" SQLRETURN SQL_API SQLGetDescField(SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                                             SQLINTEGER buf_len, SQLINTEGER* str_len) {
  // _zolandm_traced runs the entry together with its trace hook; the A name below forwards here,
  // so both names share one trace hook.
  return _zolandm_traced(entry_SQLGetDescField, trace_SQLGetDescField, h, rec, field, value, buf_len,
                         str_len);
}

extern "C" SQLRETURN SQL_API SQLGetDescFieldA(SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field,
                                              SQLPOINTER value, SQLINTEGER buf_len, SQLINTEGER* str_len) {
  // Forwards to the plain function, so an A call is traced as SQLGetDescField.
  return SQLGetDescField(h, rec, field, value, buf_len, str_len);
}

static SQLRETURN entry_SQLGetDescFieldW(SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                                        SQLINTEGER buf_len, SQLINTEGER* str_len) {
  return desc_entry_call(h, [&](zolandm_desc* d) {
    return SQLGetDescField_Internal(d, rec, field, value, buf_len, str_len, 'W');
  });
}
extern "C" SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field,
                                              SQLPOINTER value, SQLINTEGER buf_len, SQLINTEGER* str_len) {
  return _zolandm_traced(entry_SQLGetDescFieldW, trace_SQLGetDescFieldW, h, rec, field, value, buf_len,
                         str_len);
}

static SQLRETURN entry_SQLSetDescField(SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                                       SQLINTEGER buf_len) {
  return desc_entry_call(
      h, [&](zolandm_desc* d) { return SQLSetDescField_Internal(d, rec, field, value, buf_len, 'A'); });
}
extern "C" SQLRETURN SQL_API SQLSetDescField(SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                                             SQLINTEGER buf_len) {
  return _zolandm_traced(entry_SQLSetDescField, trace_SQLSetDescField, h, rec, field, value, buf_len);
}

extern "C" SQLRETURN SQL_API SQLSetDescFieldA(SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field,
                                              SQLPOINTER value, SQLINTEGER buf_len) {
  // Same forwarding as SQLGetDescFieldA.
  return SQLSetDescField(h, rec, field, value, buf_len);
}

static SQLRETURN entry_SQLSetDescFieldW(SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                                        SQLINTEGER buf_len) {
  return desc_entry_call(
      h, [&](zolandm_desc* d) { return SQLSetDescField_Internal(d, rec, field, value, buf_len, 'W'); });
}
extern "C" SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field,
                                              SQLPOINTER value, SQLINTEGER buf_len) {
  return _zolandm_traced(entry_SQLSetDescFieldW, trace_SQLSetDescFieldW, h, rec, field, value, buf_len);
}

static SQLRETURN entry_SQLGetDescRec(SQLHDESC h, SQLSMALLINT rec, SQLCHAR* name, SQLSMALLINT buf_len,
                                     SQLSMALLINT* str_len, SQLSMALLINT* type, SQLSMALLINT* subtype,
                                     SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                     SQLSMALLINT* nullable) {
  return desc_entry_call(h, [&](zolandm_desc* d) {
    return SQLGetDescRec_Internal(d, rec, name, buf_len, str_len, type, subtype, length, precision, scale,
                                  nullable, 'A');
  });
}
extern "C" SQLRETURN SQL_API SQLGetDescRec(SQLHDESC h, SQLSMALLINT rec, SQLCHAR* name, SQLSMALLINT buf_len,
                                           SQLSMALLINT* str_len, SQLSMALLINT* type, SQLSMALLINT* subtype,
                                           SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                           SQLSMALLINT* nullable) {
  return _zolandm_traced(entry_SQLGetDescRec, trace_SQLGetDescRec, h, rec, name, buf_len, str_len, type,
                         subtype, length, precision, scale, nullable);
}

extern "C" SQLRETURN SQL_API SQLGetDescRecA(SQLHDESC h, SQLSMALLINT rec, SQLCHAR* name, SQLSMALLINT buf_len,
                                            SQLSMALLINT* str_len, SQLSMALLINT* type, SQLSMALLINT* subtype,
                                            SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                            SQLSMALLINT* nullable) {
  // Same forwarding as SQLGetDescFieldA.
  return SQLGetDescRec(h, rec, name, buf_len, str_len, type, subtype, length, precision, scale, nullable);
}

static SQLRETURN entry_SQLGetDescRecW(SQLHDESC h, SQLSMALLINT rec, SQLWCHAR* name, SQLSMALLINT buf_len,
                                      SQLSMALLINT* str_len, SQLSMALLINT* type, SQLSMALLINT* subtype,
                                      SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                      SQLSMALLINT* nullable) {
  return desc_entry_call(h, [&](zolandm_desc* d) {
    return SQLGetDescRec_Internal(d, rec, name, buf_len, str_len, type, subtype, length, precision, scale,
                                  nullable, 'W');
  });
}
extern "C" SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC h, SQLSMALLINT rec, SQLWCHAR* name, SQLSMALLINT buf_len,
                                            SQLSMALLINT* str_len, SQLSMALLINT* type, SQLSMALLINT* subtype,
                                            SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                            SQLSMALLINT* nullable) {
  return _zolandm_traced(entry_SQLGetDescRecW, trace_SQLGetDescRecW, h, rec, name, buf_len, str_len, type,
                         subtype, length, precision, scale, nullable);
}

static SQLRETURN entry_SQLSetDescRec(SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT type, SQLSMALLINT subtype,
                                     SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                                     SQLLEN* str_len, SQLLEN* indicator) {
  return desc_entry_call(h, [&](zolandm_desc* d) -> SQLRETURN {
    // SQLSetDescRec has no text argument and no A form: the plain id serves for both plain and W,
    // and data goes to the driver unconverted.
    void* f = desc_entry(d, ZOLANDM_FN_SQLSetDescRec, ZOLANDM_FN_SQLSetDescRec, 0);
    if (f == nullptr) return ZOLANDM_ERROR;
    return _zolandm_call<SetDescRecFn>(d->dbc->driver, &d->last_rc, f, d->drv_desc, rec, type, subtype,
                                       length, precision, scale, data, str_len, indicator);
  });
}
extern "C" SQLRETURN SQL_API SQLSetDescRec(SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT type, SQLSMALLINT subtype,
                                           SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale,
                                           SQLPOINTER data, SQLLEN* str_len, SQLLEN* indicator) {
  return _zolandm_traced(entry_SQLSetDescRec, trace_SQLSetDescRec, h, rec, type, subtype, length, precision,
                         scale, data, str_len, indicator);
}

static SQLRETURN entry_SQLCopyDesc(SQLHDESC source, SQLHDESC target) {
  // Runs under the source's entry, so diagnostics from a mismatch go to the source descriptor.
  return desc_entry_call(source, [&](zolandm_desc* d) -> SQLRETURN {
    zolandm_desc* t;
    {
      // The target must be a live descriptor of the same driver, kept as one of its users
      // while the driver copies into it; one being freed is no longer one.
      zolandm_global_guard lock;
      // An invalid target returns ZOLANDM_INVALID without posting anything on the source.
      if (!_zolandm_valid_handle(target, ZOLANDM_DESC)) return ZOLANDM_INVALID;
      t = static_cast<zolandm_desc*>(target);
      zolandm_driver* a = d->dbc->driver;
      zolandm_driver* b = t->dbc->driver;
      // Descriptors of drivers loaded from different libraries, or a target without a driver
      // handle, cannot be copied between, and IM001 goes on the source.
      if (a == nullptr || b == nullptr || a->lib != b->lib || t->drv_desc == nullptr) {
        _zolandm_diag_add(d, ZOLANDM_E_IM001);
        return ZOLANDM_ERROR;
      }
      // Marking the target as used keeps it alive after the lock is released below; a target that
      // cannot be marked is treated as invalid.
      if (!_zolandm_use(_zolandm_hdr_of(t))) return ZOLANDM_INVALID;
    }
    // The driver's copy runs without the global lock held.
    void* f = desc_entry(d, ZOLANDM_FN_SQLCopyDesc, ZOLANDM_FN_SQLCopyDesc, 0);
    SQLRETURN rc = f == nullptr
                       ? ZOLANDM_ERROR
                       : _zolandm_call<CopyDescFn>(d->dbc->driver, &d->last_rc, f, d->drv_desc, t->drv_desc);
    // The lock is taken again to release the target in every outcome, including a missing entry.
    zolandm_global_guard lock;
    _zolandm_unuse(_zolandm_hdr_of(t));
    return rc;
  });
}
extern "C" SQLRETURN SQL_API SQLCopyDesc(SQLHDESC source, SQLHDESC target) {
  return _zolandm_traced(entry_SQLCopyDesc, trace_SQLCopyDesc, source, target);
}
