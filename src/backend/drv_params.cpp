// Driver parameters: the get and set operations behind RPC procedures 1 and 2,
// the agent's fixed answers about its cursors, the negotiation of cursor type
// and concurrency, and the table of parameter conversions.
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend/backend.h"
#include "model/drv_param_codes.h"
#include "sqlucode.h"
#include "util/unicode.h"

namespace {

// Sentinel ending every table below; as a cursor-type or concurrency value it means "none" and
// makes IsSupported answer ER_DRV_NOT_CAPABLE.
constexpr int END = -999;

// Fallback chains read left to right: the entry after a value is the one tried when the value is
// not offered. For cursor types, 2 falls back to 1, then 3, then 1 again; 3 falls back to 1; 1
// falls back to 3, then 1; a value absent from the chain, such as 0, has no fallback.
const int rCursTypPrecedence[] = {2, 1, 3, 1, END};
const int rConcurPrecedence[] = {2, 3, 4, 3, END};
// Given for any option other than concurrency and cursor type; it comes with no map, so
// IsSupported accepts those options unchecked.
const int rSimCursPrecedence[] = {2, 1, 0, END};
// Pairs of {bit of the offered mask, option value}; MapBitMskOptnVal looks up either column.
const int rCursTypeBM_OV[][2] = {{1, 0}, {2, 1}, {4, 2}, {16, 3}, {END, END}};
const int rConcurBM_OV[][2] = {{1, 1}, {2, 2}, {4, 3}, {8, 4}, {END, END}};

// The conversion table ODBC_GetOpTable hands out for table type 1; its eight entries are handed
// over as they stand, and numElem there must stay equal to its length.
ParameterConversion ODBCParameterConversions[8] = {
    {ctype_t(1), 32767, 0x2a31ec}, {ctype_t(5), 0, 0x2821ec},      {ctype_t(4), 0, 0x2821ec},
    {ctype_t(7), 0, 0x2821ec},     {ctype_t(8), 0, 0x2821ec},      {ctype_t(9), 0, 0x282200},
    {ctype_t(11), 0, 0x282800},    {ctype_t(-2), 65533, 0x2a3000},
};

// The statement option items are the ODBC option numbers.
static_assert(DrvParamItem(DRVP_STMT_QUERY_TIMEOUT) == SQL_QUERY_TIMEOUT &&
              DrvParamItem(DRVP_STMT_MAX_ROWS) == SQL_MAX_ROWS &&
              DrvParamItem(DRVP_STMT_NOSCAN) == SQL_NOSCAN &&
              DrvParamItem(DRVP_STMT_MAX_LENGTH) == SQL_MAX_LENGTH &&
              DrvParamItem(DRVP_STMT_ASYNC_ENABLE) == SQL_ASYNC_ENABLE &&
              DrvParamItem(DRVP_STMT_CURSOR_TYPE) == SQL_CURSOR_TYPE &&
              DrvParamItem(DRVP_STMT_CONCURRENCY) == SQL_CONCURRENCY &&
              DrvParamItem(DRVP_STMT_KEYSET_SIZE) == SQL_KEYSET_SIZE &&
              DrvParamItem(DRVP_STMT_ROWSET_SIZE) == SQL_ROWSET_SIZE &&
              DrvParamItem(DRVP_STMT_SIMULATE_CURSOR) == SQL_SIMULATE_CURSOR &&
              DrvParamItem(DRVP_STMT_RETRIEVE_DATA) == SQL_RETRIEVE_DATA &&
              DrvParamItem(DRVP_STMT_USE_BOOKMARKS) == SQL_USE_BOOKMARKS &&
              DrvParamItem(DRVP_STMT_GET_BOOKMARK) == SQL_GET_BOOKMARK &&
              DrvParamItem(DRVP_STMT_ROW_NUMBER) == SQL_ROW_NUMBER &&
              DrvParamItem(DRVP_CONN_TXN_ISOLATION) == SQL_TXN_ISOLATION &&
              DrvParamItem(DRVP_CONN_SET_QUALIFIER) == SQL_CURRENT_QUALIFIER);

// Always reports 4 in *pLen, even when buf is null or smaller than 4 bytes, so the caller learns
// the size it needs; the value is written only when it fits.
errcode_t PutInt(void* buf, uns16 size, uns16* pLen, sgn32 v) {
  if (buf && size >= 4) memcpy(buf, &v, 4);
  if (pLen) *pLen = 4;
  return ER_SUCCESS;
}

// With no buffer or a zero size nothing is copied and *pLen is left untouched, yet the call still
// succeeds.
errcode_t PutText(void* buf, uns16 size, uns16* pLen, const char* text) {
  if (!buf || size == 0) return ER_SUCCESS;
  StrCopyOut(text, static_cast<uns8*>(buf), size, pLen);
  return ER_SUCCESS;
}

// The agent's own answers to information requests about its cursors; -1 when
// the item is asked of the driver.
long FixedInfo(const _Connect* c, unsigned item) {
  // Items the cursor engine answers for the driver get fixed values here; only SQL_SCROLL_OPTIONS
  // depends on the connection. c may be null, which only GetScrollOptions reads and it handles.
  switch (item) {
    case SQL_FETCH_DIRECTION:
      return 191;
    case SQL_SCROLL_CONCURRENCY:
      return 11;
    case SQL_SCROLL_OPTIONS:
      return GetScrollOptions(c);
    case SQL_LOCK_TYPES:
      return 1;
    case SQL_POS_OPERATIONS:
      return 31;
    case SQL_BOOKMARK_PERSISTENCE:
      return 74;
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
      return 7749;
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES2:
      return 24827;
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
      return 7745;
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2:
      return 20611;
    case SQL_KEYSET_CURSOR_ATTRIBUTES1:
      return 7759;
    case SQL_KEYSET_CURSOR_ATTRIBUTES2:
      return 20715;
    case SQL_STATIC_CURSOR_ATTRIBUTES1:
      return 1615;
    case SQL_STATIC_CURSOR_ATTRIBUTES2:
      return 20619;
    case SQL_AGGREGATE_FUNCTIONS:
      return 64;
    case SQL_CURSOR_SENSITIVITY:
      return 0;
    default:
      return -1;
  }
}

// Info items whose SQLGetInfo answer is a 2-byte SQLUSMALLINT; GetConnParam reads only the low two
// bytes of those.
bool IsShortInfo(unsigned item) {
  static const unsigned shorts[] = {SQL_ACTIVE_CONNECTIONS,
                                    SQL_ODBC_API_CONFORMANCE,
                                    SQL_ODBC_SAG_CLI_CONFORMANCE,
                                    SQL_ODBC_SQL_CONFORMANCE,
                                    SQL_CONCAT_NULL_BEHAVIOR,
                                    SQL_CURSOR_COMMIT_BEHAVIOR,
                                    SQL_CURSOR_ROLLBACK_BEHAVIOR,
                                    SQL_IDENTIFIER_CASE,
                                    SQL_MAX_COLUMN_NAME_LEN,
                                    SQL_MAX_CURSOR_NAME_LEN,
                                    SQL_MAX_OWNER_NAME_LEN,
                                    SQL_MAX_PROCEDURE_NAME_LEN,
                                    SQL_MAX_QUALIFIER_NAME_LEN,
                                    SQL_MAX_TABLE_NAME_LEN,
                                    SQL_TXN_CAPABLE,
                                    SQL_CORRELATION_NAME,
                                    SQL_NON_NULLABLE_COLUMNS,
                                    SQL_FILE_USAGE,
                                    SQL_NULL_COLLATION,
                                    SQL_GROUP_BY,
                                    SQL_QUOTED_IDENTIFIER_CASE,
                                    SQL_MAX_COLUMNS_IN_GROUP_BY,
                                    SQL_MAX_COLUMNS_IN_INDEX,
                                    SQL_MAX_COLUMNS_IN_ORDER_BY,
                                    SQL_MAX_COLUMNS_IN_SELECT,
                                    SQL_MAX_COLUMNS_IN_TABLE,
                                    SQL_MAX_TABLES_IN_SELECT,
                                    SQL_MAX_USER_NAME_LEN,
                                    SQL_QUALIFIER_LOCATION};
  for (unsigned s : shorts)
    if (s == item) return true;
  return false;
}

// Answers a connection-scope parameter by its class: agent items from the record or constants,
// option items through SQLGetConnectOption, info items from FixedInfo, the session overrides or
// SQLGetInfo. A class or item not handled gives ER_DRV_NO_SUPPORT.
errcode_t GetConnParam(_Connect* c, uns32 code, void* buf, uns16 size, uns16* pLen) {
  unsigned kind = DrvParamKind(code), cls = DrvParamClass(code), item = DrvParamItem(code);
  if (cls == DRVP_CLASS_AGENT) {
    switch (code) {
      case DRVP_CONN_QUALIFIER: {
        if (c->unicode) {
          wchar_t w[1024] = {0};
          // The wide buffer holds 1024 characters; the last is forced to NUL afterwards so a
          // driver that fills it still leaves a terminated string for the conversion to UTF-8.
          errcode_t e = CheckConnErrors(c, "SQLGetConnectOptionW",
                                        SQLGetConnectOptionW(c->hDbc, SQL_CURRENT_QUALIFIER, w));
          if (e != ER_SUCCESS) return e;
          w[1023] = 0;
          if (buf && size) StrCopyOut_WtoU8(w, static_cast<char*>(buf), size, pLen);
          return ER_SUCCESS;
        }
        char q[4096] = {0};
        errcode_t e =
            CheckConnErrors(c, "SQLGetConnectOption", SQLGetConnectOption(c->hDbc, SQL_CURRENT_QUALIFIER, q));
        if (e != ER_SUCCESS) return e;
        q[sizeof q - 1] = 0;
        return PutText(buf, size, pLen, q);
      }
      case DRVP_CONN_NEED_BIND:
      case DRVP_CONN_FEATURE_03:
      case DRVP_CONN_PARAM_OP:
      case DRVP_CONN_FEATURE_05:
      case DRVP_CONN_FEATURE_06:
      case DRVP_CONN_LOCK_BY_UPDATE:
      case DRVP_CONN_FEATURE_0A:
      case DRVP_CONN_FEATURE_0E:
        // These agent features are always reported as present.
        return PutInt(buf, size, pLen, 1);
      case DRVP_CONN_XFETCH2:
        // Asking this item, or DRVP_CONN_CAPABILITIES, marks the client as able to use the second
        // extended fetch; SetStmtParam then allows cursor type 2 and keyset sizes other than 0.
        c->bClntXFetch2 = 1;
        return PutInt(buf, size, pLen, 1);
      case DRVP_CONN_ROW_VERSIONS:
        // Only f_useRVC 1 counts as row versions on; 2 (DISABLED in PrintSensitivity) and 0 both
        // answer 0.
        return PutInt(buf, size, pLen, c->SessFlags.f_useRVC == 1 ? 1 : 0);
      case DRVP_CONN_CAPABILITIES:
        c->bClntXFetch2 = 1;
        return PutInt(buf, size, pLen, c->SessFlags.f_noautocommit ? 5887 : 6143);
      case DRVP_CONN_UNICODE:
        return PutInt(buf, size, pLen, c->unicode ? 1 : 0);
      default:
        return ER_DRV_NO_SUPPORT;
    }
  }
  if (cls == DRVP_CLASS_OPTION) {
    SQLUSMALLINT opt;
    switch (code) {
      case DRVP_CONN_AUTOCOMMIT:
        opt = SQL_AUTOCOMMIT;
        break;
      case DRVP_CONN_ACCESS_MODE:
        opt = SQL_ACCESS_MODE;
        break;
      case DRVP_CONN_TXN_ISOLATION:
        opt = SQL_TXN_ISOLATION;
        break;
      default:
        return ER_DRV_NO_SUPPORT;
    }
    SQLULEN v = 0;  // 8-byte zeroed temporary, narrowed below
    errcode_t e = CheckConnErrors(c, "SQLGetConnectOption", SQLGetConnectOption(c->hDbc, opt, &v));
    if (e != ER_SUCCESS) return e;
    // The option's value is cut to its low 32 bits before it is sent.
    return PutInt(buf, size, pLen, sgn32(uns32(v)));
  }
  if (cls == DRVP_CLASS_INFO) {
    long fixed = FixedInfo(c, item);
    if (fixed >= 0) {
      // A fixed item asked as text answers an empty string; only its integer form carries the
      // value.
      if (kind == DRVP_KIND_TEXT) return PutText(buf, size, pLen, "");
      if (kind == DRVP_KIND_INT) return PutInt(buf, size, pLen, sgn32(fixed));
      return ER_DRV_NO_SUPPORT;
    }
    if (kind == DRVP_KIND_TEXT) {
      // The session's configured DBMS name, when set, replaces the driver's answer.
      if (item == SQL_DBMS_NAME && c->SessFlags.f_SqlDbmsName)
        return PutText(buf, size, pLen, c->SessFlags.f_SqlDbmsName);
      SQLSMALLINT len = 0;
      if (c->unicode) {
        wchar_t w[1025] = {0};
        errcode_t e = CheckConnErrors(c, "SQLGetInfoW", SQLGetInfoW(c->hDbc, item, w, 4096, &len));
        if (e != ER_SUCCESS) return e;
        w[1024] = 0;
        if (buf && size) StrCopyOut_WtoU8(w, static_cast<char*>(buf), size, pLen);
        return ER_SUCCESS;
      }
      char t[1025] = {0};
      errcode_t e = CheckConnErrors(c, "SQLGetInfo", SQLGetInfo(c->hDbc, item, t, 1024, &len));
      if (e != ER_SUCCESS) return e;
      t[1024] = 0;
      return PutText(buf, size, pLen, t);
    }
    if (kind == DRVP_KIND_INT) {
      // With multiple active statements emulated, the agent reports 0, which under ODBC means no
      // fixed limit.
      if (item == SQL_ACTIVE_STATEMENTS && c->bMultipleActiveStmtsEmul) return PutInt(buf, size, pLen, 0);
      if (item == SQL_PARAM_ARRAY_ROW_COUNTS) return PutInt(buf, size, pLen, 1);
      unsigned char raw[8] = {0};  // zeroed, wider than any integer answer
      SQLSMALLINT len = 0;
      // The driver writes into a zeroed 8-byte buffer, so a 2-byte answer leaves the upper bytes
      // zero; short items are still read as 16 bits and zero-extended, for example 128 for a
      // column-name length.
      errcode_t e = CheckConnErrors(c, "SQLGetInfo", SQLGetInfo(c->hDbc, item, raw, 4, &len));
      if (e != ER_SUCCESS) return e;
      sgn32 v;
      if (item == SQL_ACTIVE_STATEMENTS || IsShortInfo(item)) {
        uns16 s;
        memcpy(&s, raw, 2);
        v = s;
      } else {
        memcpy(&v, raw, 4);
      }
      return PutInt(buf, size, pLen, v);
    }
    return ER_DRV_NO_SUPPORT;
  }
  return ER_DRV_NO_SUPPORT;
}

// Statement parameters come mostly from the cursor's TSCCL state and fields without a driver call;
// only the row count, query timeout and noscan ask the driver.
errcode_t GetStmtParam(_Cursor* pc, uns32 code, void* buf, uns16 size, uns16* pLen) {
  TSCCL& s = pc->st_sccl;
  switch (code) {
    case DRVP_STMT_ROW_COUNT: {
      // -1 stays when the driver sets nothing; with bRowCountSum set, the count of every parameter
      // row run one after another is sent instead of the driver's last one.
      SQLLEN n = -1;
      if (pc->bRowCountSum) {
        // Parameter rows run one after another: their counts were summed.
        n = pc->rowCountSum;
      } else {
        errcode_t e = CheckStmtErrors(pc, "SQLRowCount", SQLRowCount(pc->hStmt, &n));
        if (e != ER_SUCCESS) return e;
      }
      if (DrvParamKind(code) == DRVP_KIND_TEXT) return PutText(buf, size, pLen, "");
      return PutInt(buf, size, pLen, sgn32(n));
    }
    case DRVP_STMT_QUERY_TIMEOUT:
    case DRVP_STMT_NOSCAN: {
      SQLULEN v = 0;
      errcode_t e = CheckStmtErrors(
          pc, "SQLGetStmtOption",
          SQLGetStmtOption(pc->hStmt, code == DRVP_STMT_QUERY_TIMEOUT ? SQL_QUERY_TIMEOUT : SQL_NOSCAN, &v));
      if (e != ER_SUCCESS) return e;
      if (DrvParamKind(code) == DRVP_KIND_TEXT) return PutText(buf, size, pLen, "");
      return PutInt(buf, size, pLen, sgn32(uns32(v)));
    }
    case DRVP_STMT_MAX_ROWS:
      return PutInt(buf, size, pLen, sgn32(pc->maxrows));
    case DRVP_STMT_MAX_LENGTH:
      return PutInt(buf, size, pLen, sgn32(pc->maxDataLen));
    case DRVP_STMT_ASYNC_ENABLE:
      // Asynchronous execution is never on: the set side refuses it.
      return PutInt(buf, size, pLen, 0);
    case DRVP_STMT_CURSOR_TYPE:
      return PutInt(buf, size, pLen, s.CursType);
    case DRVP_STMT_CONCURRENCY:
      return PutInt(buf, size, pLen, s.ConcType);
    case DRVP_STMT_KEYSET_SIZE:
      return PutInt(buf, size, pLen, s.KSSize);
    case DRVP_STMT_ROWSET_SIZE:
      return PutInt(buf, size, pLen, s.RSSize);
    case DRVP_STMT_SIMULATE_CURSOR:
      return PutInt(buf, size, pLen, s.SimulatCurs);
    case DRVP_STMT_RETRIEVE_DATA:
      return PutInt(buf, size, pLen, s.bRetrieveData);
    case DRVP_STMT_USE_BOOKMARKS:
      return PutInt(buf, size, pLen, s.bUseBookMarks);
    case DRVP_STMT_GET_BOOKMARK:
      return ER_DRV_NOT_CAPABLE;
    case DRVP_STMT_ROW_NUMBER:
      return PutInt(buf, size, pLen, 0);
    case DRVP_STMT_CONC_VALUE_EXTENT:
      return PutInt(buf, size, pLen, s.fOptConcValExtent);
    case DRVP_STMT_PARSE_FORWARD_ONLY:
      return PutInt(buf, size, pLen, s.bParsFwdOnlyReq);
    case DRVP_STMT_SELECT_APPEND_KEYS:
      return PutInt(buf, size, pLen, s.bSelectAppendKeys);
    default:
      return ER_DRV_NO_SUPPORT;
  }
}

// Only the qualifier takes text; every other code must be an integer item whose 4 bytes are copied
// out of value, so value need not be aligned.
errcode_t SetConnParam(_Connect* c, uns32 code, void* value) {
  switch (code) {
    case DRVP_CONN_SET_QUALIFIER: {
      const char* text = static_cast<const char*>(value);
      if (!text) return ER_INVALID_ARGUMENT;
      // ODBC 2 passes a string option as a pointer in the integer argument; the text must stay
      // valid for the call.
      return CheckConnErrors(c, "SQLSetConnectOption",
                             SQLSetConnectOption(c->hDbc, SQL_CURRENT_QUALIFIER, (SQLULEN)(uintptr_t)text));
    }
    default:
      break;
  }
  if (DrvParamKind(code) != DRVP_KIND_INT) return ER_DRV_NOT_CAPABLE;
  if (!value) return ER_INVALID_ARGUMENT;
  sgn32 v;
  memcpy(&v, value, 4);
  switch (code) {
    case DRVP_CONN_DEFER_LONG_DATA:
      // Kept only on the record: these flags change how this backend binds long columns and
      // answers SQL_ACTIVE_STATEMENTS, and the driver is not told.
      c->bDeferLongData = v;
      return ER_SUCCESS;
    case DRVP_CONN_MULTI_STMT_EMUL:
      c->bMultipleActiveStmtsEmul = v;
      return ER_SUCCESS;
    case DRVP_CONN_AUTOCOMMIT:
      // Any non-zero value is sent as 1.
      return CheckConnErrors(c, "SQLSetConnectOption",
                             SQLSetConnectOption(c->hDbc, SQL_AUTOCOMMIT, v ? 1 : 0));
    case DRVP_CONN_ACCESS_MODE:
      return CheckConnErrors(c, "SQLSetConnectOption",
                             SQLSetConnectOption(c->hDbc, SQL_ACCESS_MODE, v ? 1 : 0));
    case DRVP_CONN_TXN_ISOLATION:
      return CheckConnErrors(c, "SQLSetConnectOption",
                             SQLSetConnectOption(c->hDbc, SQL_TXN_ISOLATION, (SQLULEN)uns32(v)));
    default:
      return ER_DRV_NOT_CAPABLE;
  }
}

// Only integer items are set; state kept in TSCCL is read back by GetStmtParam and by the cursor
// engine.
errcode_t SetStmtParam(_Cursor* pc, uns32 code, void* value) {
  if (DrvParamKind(code) != DRVP_KIND_INT) return ER_DRV_NOT_CAPABLE;
  if (!value) return ER_INVALID_ARGUMENT;
  sgn32 v;
  memcpy(&v, value, 4);
  TSCCL& s = pc->st_sccl;
  _Connect* c = pc->pConnect;
  switch (code) {
    case DRVP_STMT_QUERY_TIMEOUT:
      return CheckStmtErrors(pc, "SQLSetStmtOption",
                             SQLSetStmtOption(pc->hStmt, SQL_QUERY_TIMEOUT, (SQLULEN)uns32(v)));
    case DRVP_STMT_MAX_ROWS: {
      // A non-zero agent cap wins over 0 (no limit) and over anything larger: with cap 1000, 0 and
      // 5000 both store 1000 and answer ER_OPT_VAL_CHANGED, while 200 is stored as asked.
      uns32 cap = c->SessFlags.f_maxrows;
      uns32 want = uns32(v);
      if (cap && (want == 0 || want > cap)) {
        pc->maxrows = cap;
        return ER_OPT_VAL_CHANGED;
      }
      pc->maxrows = want;
      return ER_SUCCESS;
    }
    case DRVP_STMT_NOSCAN:
      return CheckStmtErrors(pc, "SQLSetStmtOption",
                             SQLSetStmtOption(pc->hStmt, SQL_NOSCAN, (SQLULEN)uns32(v)));
    case DRVP_STMT_MAX_LENGTH: {
      pc->maxDataLen = uns32(v);
      // On a Unicode connection the driver's limit is in bytes of up to four per character, so
      // 1000 characters asks the driver for 4000; 64-bit arithmetic keeps a large value from
      // wrapping.
      uint64_t drv = uint64_t(uns32(v)) * (c->unicode ? 4 : 1);
      SQLRETURN r = SQLSetStmtOption(pc->hStmt, SQL_MAX_LENGTH, (SQLULEN)drv);
      if (r == SQL_SUCCESS) return ER_SUCCESS;
      // The driver took another value: it is read back (0 when that fails) and turned back into
      // characters, so 4096 bytes becomes 1024, clamped to 32 bits.
      if (r == SQL_SUCCESS_WITH_INFO) {
        SQLULEN back = 0;
        SQLRETURN g = SQLGetStmtOption(pc->hStmt, SQL_MAX_LENGTH, &back);
        if (g != SQL_SUCCESS && g != SQL_SUCCESS_WITH_INFO) back = 0;
        if (c->unicode) back /= 4;
        pc->maxDataLen = back > 0xFFFFFFFFull ? 0xFFFFFFFFu : precision_t(back);
        return ER_OPT_VAL_CHANGED;
      }
      return CheckStmtErrors(pc, "SQLSetStmtOption", r);
    }
    case DRVP_STMT_ASYNC_ENABLE:
      return v ? ER_OPT_VAL_CHANGED : ER_SUCCESS;
    case DRVP_STMT_CURSOR_TYPE: {
      sgn32 t = v;
      // IsSupported may replace t with a fallback the driver offers; any other error leaves the
      // cursor type as it was.
      errcode_t e = IsSupported(&s, SQL_CURSOR_TYPE, &t);
      if (e != ER_SUCCESS && e != ER_OPT_VAL_CHANGED) return e;
      // A client that never announced the second extended fetch cannot get cursor type 2; it gets
      // 1 and is told the value changed.
      if (t == 2 && !c->bClntXFetch2) {
        t = 1;
        e = ER_OPT_VAL_CHANGED;
      }
      s.CursType = t;
      s.f_state |= SCCL_CURSTYPE_SET;
      return e;
    }
    case DRVP_STMT_CONCURRENCY: {
      sgn32 t = v;
      errcode_t e = IsSupported(&s, SQL_CONCURRENCY, &t);
      if (e != ER_SUCCESS && e != ER_OPT_VAL_CHANGED) return e;
      s.ConcType = t;
      return e;
    }
    case DRVP_STMT_KEYSET_SIZE:
      // Keyset sizes above 5000 are cut to 5000; without the second extended fetch only 0 is
      // accepted and stored as the whole keyset, while any other value answers ER_OPT_VAL_CHANGED
      // and stores nothing.
      if (c->bClntXFetch2) {
        errcode_t e = ER_SUCCESS;
        sgn32 k = v;
        if (k > 5000) {
          k = 5000;
          e = ER_OPT_VAL_CHANGED;
        }
        s.KSSize = k;
        s.f_state |= SCCL_KSSIZE_SET;
        return e;
      }
      if (v != 0) return ER_OPT_VAL_CHANGED;
      s.KSSize = SCCL_KEYSET_WHOLE;
      s.f_state |= SCCL_KSSIZE_SET;
      return ER_SUCCESS;
    case DRVP_STMT_ROWSET_SIZE: {
      errcode_t e = ER_SUCCESS;
      sgn32 r = v;
      // Capped at 100 unless the agent option lifts the cap: 250 becomes 100 with
      // ER_OPT_VAL_CHANGED.
      if (r > 100 && !c->SessFlags.f_norowsetsizelimit) {
        r = 100;
        e = ER_OPT_VAL_CHANGED;
      }
      s.RSSize = r;
      s.f_state |= SCCL_RSSIZE_SET;
      s.f_stateAux2 &= ~(SCCL_AUX2_KEY_REREAD | SCCL_AUX2_OPT_VALUES);
      return e;
    }
    case DRVP_STMT_SIMULATE_CURSOR:
      s.SimulatCurs = v;
      return ER_SUCCESS;
    case DRVP_STMT_RETRIEVE_DATA:
      s.bRetrieveData = v;
      return ER_SUCCESS;
    case DRVP_STMT_USE_BOOKMARKS:
      s.bUseBookMarks = v;
      return ER_SUCCESS;
    case DRVP_STMT_DESCRIBE_PARAMS:
      // Parameter descriptions are refined once per analysis; 0, or a second request, does
      // nothing.
      if (v && !pc->bParamsAnalysed) return FillParamDesc(pc);
      return ER_SUCCESS;
    case DRVP_STMT_CONC_VALUE_EXTENT:
      // Only the two extents are accepted; any other value is refused without touching the state.
      if (v != SCCL_OCV_TABLE_COLS && v != SCCL_OCV_SELECT_COLS) return ER_INVALID_ARGUMENT;
      s.fOptConcValExtent = v;
      return ER_SUCCESS;
    case DRVP_STMT_PARSE_FORWARD_ONLY:
      s.bParsFwdOnlyReq = v;
      return ER_SUCCESS;
    case DRVP_STMT_SELECT_APPEND_KEYS:
      s.bSelectAppendKeys = v;
      return ER_SUCCESS;
    default:
      return ER_DRV_NOT_CAPABLE;
  }
}

// A refusal on the server handle: its text on the server's queue, which
// every client shares.
errcode_t RefuseOnServer(handle_t h, errcode_t code) {
  // The server record's queue is guarded by the server lock; when the handle no longer names a
  // record, the code is still returned with nothing queued.
  vyr::MutexLock lock(ODBC_ServerLock());
  if (_Server* s = ODBC_ServerRec(h)) SetVYRErrorMsg(&s->pendingError, code);
  return code;
}

}  // namespace

// Dispatches on the scope encoded in the code; for connections and cursors the handle's queue is
// marked before the inner call and that mark goes with the inner result to RefuseUnqueued. An
// unknown scope answers ER_DRV_NO_SUPPORT without looking at the handle.
errcode_t ODBC_GetDrvParameter(handle_t h, uns32 code, void* buf, uns16 size, uns16* pLen) {
  switch (DrvParamScope(code)) {
    case DRVP_SCOPE_SERVER:
      if (!ODBC_ServerRec(h)) return ER_INVALID_ARGUMENT;
      if (code != DRVP_SRV_AGENT_NAME) return RefuseOnServer(h, ER_DRV_NO_SUPPORT);
      // Asking the agent name records in agent_version_set that a client has asked.
      agent_version_set = 1;
      return PutText(buf, size, pLen, "odbc");
    case DRVP_SCOPE_CONNECT: {
      _Connect* c = ODBC_ConnectRec(h);
      if (!c) return ER_INVALID_ARGUMENT;
      const ErrorQMark mark = MarkErrorMsgQ(&c->pendingError);
      return RefuseUnqueued(&c->pendingError, mark, GetConnParam(c, code, buf, size, pLen));
    }
    case DRVP_SCOPE_STMT: {
      _Cursor* pc = ODBC_CursorRec(h);
      if (!pc) return ER_INVALID_ARGUMENT;
      const ErrorQMark mark = MarkErrorMsgQ(&pc->pendingError);
      return RefuseUnqueued(&pc->pendingError, mark, GetStmtParam(pc, code, buf, size, pLen));
    }
    default:
      return ER_DRV_NO_SUPPORT;
  }
}

errcode_t ODBC_SetDrvParameter(handle_t h, uns32 code, void* value) {
  switch (DrvParamScope(code)) {
    case DRVP_SCOPE_SERVER:
      // No server parameter can be set: a live server handle gets the refusal queued on the shared
      // server queue.
      return ODBC_ServerRec(h) ? RefuseOnServer(h, ER_DRV_NOT_CAPABLE) : ER_INVALID_ARGUMENT;
    case DRVP_SCOPE_CONNECT: {
      _Connect* c = ODBC_ConnectRec(h);
      if (!c) return ER_INVALID_ARGUMENT;
      const ErrorQMark mark = MarkErrorMsgQ(&c->pendingError);
      return RefuseUnqueued(&c->pendingError, mark, SetConnParam(c, code, value));
    }
    case DRVP_SCOPE_STMT: {
      _Cursor* pc = ODBC_CursorRec(h);
      if (!pc) return ER_INVALID_ARGUMENT;
      const ErrorQMark mark = MarkErrorMsgQ(&pc->pendingError);
      return RefuseUnqueued(&pc->pendingError, mark, SetStmtParam(pc, code, value));
    }
    default:
      return ER_DRV_NO_SUPPORT;
  }
}

errcode_t ODBC_GetOpTable(handle_t hConnect, OpTable* t) {
  _Connect* c = ODBC_ConnectRec(hConnect);
  if (!c || !t) return ER_INVALID_ARGUMENT;
  // Only table type 1 exists; t then points at the file's static table itself, not a copy.
  if (t->type != 1) return Refuse(&c->pendingError, ER_DRV_NOT_CAPABLE);
  t->numElem = 8;
  t->values = ODBCParameterConversions;
  return ER_SUCCESS;
}

// Returns the info type whose bitmask lists the values the driver offers for the option, with the
// fallback chain and bit map to use; 0 and a null map for any other option.
int Option2InfoType(int option, const int** ppPrecedence, const int (**ppMap)[2]) {
  if (option == SQL_CONCURRENCY) {
    *ppPrecedence = rConcurPrecedence;
    *ppMap = rConcurBM_OV;
    return SQL_SCROLL_CONCURRENCY;
  }
  if (option == SQL_CURSOR_TYPE) {
    *ppPrecedence = rCursTypPrecedence;
    *ppMap = rCursTypeBM_OV;
    return SQL_SCROLL_OPTIONS;
  }
  *ppPrecedence = rSimCursPrecedence;
  *ppMap = nullptr;
  return 0;
}

// Searches from *pPos for value and returns the entry after it, END when the value is absent or
// last. *pPos ends on the found entry's successor, so the next search finds the returned value at
// once and each call moves forward, which ends IsSupported's loop.
int GetSurrogateOptn(int value, const int* precedence, int* pPos) {
  int i = *pPos;
  while (precedence[i] != END && precedence[i] != value) i++;
  if (precedence[i] == END || precedence[i + 1] == END) {
    *pPos = i;
    return END;
  }
  *pPos = i + 1;
  return precedence[i + 1];
}

// With toBit set, looks up an option value and returns its bit; otherwise looks up a bit and
// returns its value. A key not in the map returns END from the sentinel row.
int MapBitMskOptnVal(int key, const int (*map)[2], int toBit) {
  int i = 0;
  for (; map[i][0] != END; i++) {
    if (toBit ? map[i][1] == key : map[i][0] == key) break;
  }
  return toBit ? map[i][0] : map[i][1];
}

// Checks the value against the offered bitmask and, when absent, walks the fallback chain, storing
// the first offered fallback in *pValue with ER_OPT_VAL_CHANGED. Example with the fixed answer 17
// for scroll options (bits 1 and 16): cursor type 2 (bit 4) falls to 1 (bit 2), also absent, then
// to 3 (bit 16), which is returned; type 0 has no fallback beyond its own bit.
errcode_t IsSupported(PSCCL pState, int option, sgn32* pValue) {
  const int* prec = nullptr;
  const int(*map)[2] = nullptr;
  int info = Option2InfoType(option, &prec, &map);
  int value = *pValue;
  // An option without a map is not checked; only the END sentinel is refused.
  if (!info || !prec || !map) return value == END ? ER_DRV_NOT_CAPABLE : ER_SUCCESS;
  sgn32 offered = 0;
  if (SC_GetInfo_hook) {
    // When the engine cannot answer, the value is accepted as it stands.
    if (SC_GetInfo_hook(pState, info, &offered) != ER_SUCCESS)
      return value == END ? ER_DRV_NOT_CAPABLE : ER_SUCCESS;
  } else {
    // No engine in front: the agent's own fixed answers stand in.
    _Cursor* pc = ODBC_CursorRec(pState->hCursor);
    long f = FixedInfo(pc ? pc->pConnect : nullptr, unsigned(info));
    // The fixed answers have no entry for this info type: accepted as it stands.
    if (f < 0) return ER_SUCCESS;
    offered = sgn32(f);
  }
  if (value == END) return ER_DRV_NOT_CAPABLE;
  int bit = MapBitMskOptnVal(value, map, 1);
  if (bit == END) return ER_DRV_NOT_CAPABLE;
  if (offered & bit) return ER_SUCCESS;
  int pos = 0;
  for (;;) {
    int next = GetSurrogateOptn(value, prec, &pos);
    if (next == END) return ER_DRV_NOT_CAPABLE;
    // Later entries are tried in order after the first occurrence of the value.
    int b = MapBitMskOptnVal(next, map, 1);
    if (b != END && (offered & b)) {
      *pValue = next;
      // value equals next only when the chain repeats a value; otherwise the caller is told the
      // value was changed.
      return next == value ? ER_SUCCESS : ER_OPT_VAL_CHANGED;
    }
    value = next;
  }
}

int GetScrollOptions(const _Connect* c) {
  // Without a connection the server-wide default is read, under its lock.
  int sens = 0;
  if (c) {
    sens = c->SessFlags.f_useRVC;
  } else {
    vyr::MutexLock lock(ODBC_ServerLock());
    sens = f_useRVC;
  }
  // Sensitivity 2 (DISABLED) offers a smaller set of scroll options than low or high sensitivity.
  return sens == 2 ? 17 : 31;
}

// Only the first letter counts: D or d gives 2, H or h gives 1, anything else (null included) 0,
// which PrintSensitivity names LOW.
int ParseSensitivity(const char* text) {
  if (!text) return 0;
  if (text[0] == 'D' || text[0] == 'd') return 2;
  if (text[0] == 'H' || text[0] == 'h') return 1;
  return 0;
}

// The inverse of ParseSensitivity; null for a value outside 0 to 2.
const char* PrintSensitivity(int v) {
  switch (v) {
    case 0:
      return "LOW";
    case 1:
      return "HIGH";
    case 2:
      return "DISABLED";
    default:
      return nullptr;
  }
}
