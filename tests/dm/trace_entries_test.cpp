// Every entry point of the driver manager writes an entry and an exit record under its own
// name while tracing is on (plain and A forms under the plain name), and nothing while it is
// off; the environment entries write theirs after the work.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/odbc_env/dm_test_env.h"
#include "dmtrace/trace.h"
#include "dmtrace/trace_capture.h"
#include "sql.h"
#include "sqlext.h"
#include "sqlucode.h"

namespace {

// Calls an entry point with every argument zero: null handles and pointers.
template <typename... A>
SQLRETURN call_null(SQLRETURN (*f)(A...)) {
  // Each parameter type is value-initialised, so integers become 0 and pointers and handles become
  // null. The pack expansion gives one zero per parameter whatever the entry point's arity, e.g.
  // SQLFreeHandle(0, nullptr).
  return f(A{}...);
}

// One row of the table. The exported name appears only in failure messages. traced_as is the name
// its ENTER and EXIT records must carry, and call runs the entry point with all-zero arguments.
struct Entry {
  const char* entry;
  const char* traced_as;
  std::function<SQLRETURN()> call;
};

// Stringises fn for the row's name and wraps call_null(&fn) in a captureless lambda, so every row
// has the same type. ROW(SQLConnectA, "SQLConnect") gives a row named "SQLConnectA" that must be
// traced as "SQLConnect".
#define ROW(fn, traced_as)                        \
  Entry {                                         \
#fn, traced_as, [] { return call_null(&fn); } \
  }

// Built once, on first use, as a function-local static, and shared by every test. A forms are
// traced under the plain name, W forms under their own. SQLAllocHandleStd is traced as
// SQLAllocHandle, and SQLBindParam and SQLSetParam as SQLBindParameter.
const std::vector<Entry>& entries() {
  static const std::vector<Entry> all = {
      ROW(SQLAllocHandle, "SQLAllocHandle"),
      ROW(SQLAllocHandleStd, "SQLAllocHandle"),
      ROW(SQLAllocStmt, "SQLAllocStmt"),
      ROW(SQLBindCol, "SQLBindCol"),
      ROW(SQLBindParam, "SQLBindParameter"),
      ROW(SQLBindParameter, "SQLBindParameter"),
      ROW(SQLBrowseConnect, "SQLBrowseConnect"),
      ROW(SQLBrowseConnectA, "SQLBrowseConnect"),
      ROW(SQLBrowseConnectW, "SQLBrowseConnectW"),
      ROW(SQLBulkOperations, "SQLBulkOperations"),
      ROW(SQLCancel, "SQLCancel"),
      ROW(SQLCloseCursor, "SQLCloseCursor"),
      ROW(SQLColAttribute, "SQLColAttribute"),
      ROW(SQLColAttributeA, "SQLColAttribute"),
      ROW(SQLColAttributeW, "SQLColAttributeW"),
      ROW(SQLColAttributes, "SQLColAttributes"),
      ROW(SQLColAttributesA, "SQLColAttributes"),
      ROW(SQLColAttributesW, "SQLColAttributesW"),
      ROW(SQLColumnPrivileges, "SQLColumnPrivileges"),
      ROW(SQLColumnPrivilegesA, "SQLColumnPrivileges"),
      ROW(SQLColumnPrivilegesW, "SQLColumnPrivilegesW"),
      ROW(SQLColumns, "SQLColumns"),
      ROW(SQLColumnsA, "SQLColumns"),
      ROW(SQLColumnsW, "SQLColumnsW"),
      ROW(SQLConnect, "SQLConnect"),
      ROW(SQLConnectA, "SQLConnect"),
      ROW(SQLConnectW, "SQLConnectW"),
      ROW(SQLCopyDesc, "SQLCopyDesc"),
      ROW(SQLDataSources, "SQLDataSources"),
      ROW(SQLDataSourcesA, "SQLDataSources"),
      ROW(SQLDataSourcesW, "SQLDataSourcesW"),
      ROW(SQLDescribeCol, "SQLDescribeCol"),
      ROW(SQLDescribeColA, "SQLDescribeCol"),
      ROW(SQLDescribeColW, "SQLDescribeColW"),
      ROW(SQLDescribeParam, "SQLDescribeParam"),
      ROW(SQLDisconnect, "SQLDisconnect"),
      ROW(SQLDriverConnect, "SQLDriverConnect"),
      ROW(SQLDriverConnectA, "SQLDriverConnect"),
      ROW(SQLDriverConnectW, "SQLDriverConnectW"),
      ROW(SQLDrivers, "SQLDrivers"),
      ROW(SQLDriversA, "SQLDrivers"),
      ROW(SQLDriversW, "SQLDriversW"),
      ROW(SQLEndTran, "SQLEndTran"),
      ROW(SQLError, "SQLError"),
      ROW(SQLErrorA, "SQLError"),
      ROW(SQLErrorW, "SQLErrorW"),
      ROW(SQLExecDirect, "SQLExecDirect"),
      ROW(SQLExecDirectA, "SQLExecDirect"),
      ROW(SQLExecDirectW, "SQLExecDirectW"),
      ROW(SQLExecute, "SQLExecute"),
      ROW(SQLExtendedFetch, "SQLExtendedFetch"),
      ROW(SQLFetch, "SQLFetch"),
      ROW(SQLFetchScroll, "SQLFetchScroll"),
      ROW(SQLForeignKeys, "SQLForeignKeys"),
      ROW(SQLForeignKeysA, "SQLForeignKeys"),
      ROW(SQLForeignKeysW, "SQLForeignKeysW"),
      ROW(SQLFreeConnect, "SQLFreeConnect"),
      ROW(SQLFreeEnv, "SQLFreeEnv"),
      ROW(SQLFreeStmt, "SQLFreeStmt"),
      ROW(SQLGetConnectAttr, "SQLGetConnectAttr"),
      ROW(SQLGetConnectAttrA, "SQLGetConnectAttr"),
      ROW(SQLGetConnectAttrW, "SQLGetConnectAttrW"),
      ROW(SQLGetConnectOption, "SQLGetConnectOption"),
      ROW(SQLGetConnectOptionA, "SQLGetConnectOption"),
      ROW(SQLGetConnectOptionW, "SQLGetConnectOptionW"),
      ROW(SQLGetCursorName, "SQLGetCursorName"),
      ROW(SQLGetCursorNameA, "SQLGetCursorName"),
      ROW(SQLGetCursorNameW, "SQLGetCursorNameW"),
      ROW(SQLGetData, "SQLGetData"),
      ROW(SQLGetDescField, "SQLGetDescField"),
      ROW(SQLGetDescFieldA, "SQLGetDescField"),
      ROW(SQLGetDescFieldW, "SQLGetDescFieldW"),
      ROW(SQLGetDescRec, "SQLGetDescRec"),
      ROW(SQLGetDescRecA, "SQLGetDescRec"),
      ROW(SQLGetDescRecW, "SQLGetDescRecW"),
      ROW(SQLGetDiagField, "SQLGetDiagField"),
      ROW(SQLGetDiagFieldA, "SQLGetDiagField"),
      ROW(SQLGetDiagFieldW, "SQLGetDiagFieldW"),
      ROW(SQLGetDiagRec, "SQLGetDiagRec"),
      ROW(SQLGetDiagRecA, "SQLGetDiagRec"),
      ROW(SQLGetDiagRecW, "SQLGetDiagRecW"),
      ROW(SQLGetEnvAttr, "SQLGetEnvAttr"),
      ROW(SQLGetFunctions, "SQLGetFunctions"),
      ROW(SQLGetInfo, "SQLGetInfo"),
      ROW(SQLGetInfoA, "SQLGetInfo"),
      ROW(SQLGetInfoW, "SQLGetInfoW"),
      ROW(SQLGetStmtAttr, "SQLGetStmtAttr"),
      ROW(SQLGetStmtAttrA, "SQLGetStmtAttr"),
      ROW(SQLGetStmtAttrW, "SQLGetStmtAttrW"),
      ROW(SQLGetStmtOption, "SQLGetStmtOption"),
      ROW(SQLGetStmtOptionA, "SQLGetStmtOption"),
      ROW(SQLGetTypeInfo, "SQLGetTypeInfo"),
      ROW(SQLGetTypeInfoA, "SQLGetTypeInfo"),
      ROW(SQLGetTypeInfoW, "SQLGetTypeInfoW"),
      ROW(SQLMoreResults, "SQLMoreResults"),
      ROW(SQLNativeSql, "SQLNativeSql"),
      ROW(SQLNativeSqlA, "SQLNativeSql"),
      ROW(SQLNativeSqlW, "SQLNativeSqlW"),
      ROW(SQLNumParams, "SQLNumParams"),
      ROW(SQLNumResultCols, "SQLNumResultCols"),
      ROW(SQLParamData, "SQLParamData"),
      ROW(SQLParamOptions, "SQLParamOptions"),
      ROW(SQLPrepare, "SQLPrepare"),
      ROW(SQLPrepareA, "SQLPrepare"),
      ROW(SQLPrepareW, "SQLPrepareW"),
      ROW(SQLPrimaryKeys, "SQLPrimaryKeys"),
      ROW(SQLPrimaryKeysA, "SQLPrimaryKeys"),
      ROW(SQLPrimaryKeysW, "SQLPrimaryKeysW"),
      ROW(SQLProcedureColumns, "SQLProcedureColumns"),
      ROW(SQLProcedureColumnsA, "SQLProcedureColumns"),
      ROW(SQLProcedureColumnsW, "SQLProcedureColumnsW"),
      ROW(SQLProcedures, "SQLProcedures"),
      ROW(SQLProceduresA, "SQLProcedures"),
      ROW(SQLProceduresW, "SQLProceduresW"),
      ROW(SQLPutData, "SQLPutData"),
      ROW(SQLRowCount, "SQLRowCount"),
      ROW(SQLSetConnectAttr, "SQLSetConnectAttr"),
      ROW(SQLSetConnectAttrA, "SQLSetConnectAttr"),
      ROW(SQLSetConnectAttrW, "SQLSetConnectAttrW"),
      ROW(SQLSetConnectOption, "SQLSetConnectOption"),
      ROW(SQLSetConnectOptionA, "SQLSetConnectOption"),
      ROW(SQLSetConnectOptionW, "SQLSetConnectOptionW"),
      ROW(SQLSetCursorName, "SQLSetCursorName"),
      ROW(SQLSetCursorNameA, "SQLSetCursorName"),
      ROW(SQLSetCursorNameW, "SQLSetCursorNameW"),
      ROW(SQLSetDescField, "SQLSetDescField"),
      ROW(SQLSetDescFieldA, "SQLSetDescField"),
      ROW(SQLSetDescFieldW, "SQLSetDescFieldW"),
      ROW(SQLSetDescRec, "SQLSetDescRec"),
      ROW(SQLSetEnvAttr, "SQLSetEnvAttr"),
      ROW(SQLSetParam, "SQLBindParameter"),
      ROW(SQLSetPos, "SQLSetPos"),
      ROW(SQLSetScrollOptions, "SQLSetScrollOptions"),
      ROW(SQLSetStmtAttr, "SQLSetStmtAttr"),
      ROW(SQLSetStmtAttrA, "SQLSetStmtAttr"),
      ROW(SQLSetStmtAttrW, "SQLSetStmtAttrW"),
      ROW(SQLSetStmtOption, "SQLSetStmtOption"),
      ROW(SQLSetStmtOptionA, "SQLSetStmtOption"),
      ROW(SQLSpecialColumns, "SQLSpecialColumns"),
      ROW(SQLSpecialColumnsA, "SQLSpecialColumns"),
      ROW(SQLSpecialColumnsW, "SQLSpecialColumnsW"),
      ROW(SQLStatistics, "SQLStatistics"),
      ROW(SQLStatisticsA, "SQLStatistics"),
      ROW(SQLStatisticsW, "SQLStatisticsW"),
      ROW(SQLTablePrivileges, "SQLTablePrivileges"),
      ROW(SQLTablePrivilegesA, "SQLTablePrivileges"),
      ROW(SQLTablePrivilegesW, "SQLTablePrivilegesW"),
      ROW(SQLTables, "SQLTables"),
      ROW(SQLTablesA, "SQLTables"),
      ROW(SQLTablesW, "SQLTablesW"),
      ROW(SQLTransact, "SQLTransact"),
  };
  return all;
}

// A trace file in a temporary directory, started and stopped around each test.
class TracedEntries : public ::testing::Test {
 protected:
  // TZ is fixed before the trace starts, so any time the trace formats does not depend on the
  // machine's zone.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    path_ = dir_.path("trace.log");
    {
      // The global lock is held only while the file name is set and tracing starts, and is
      // released before any test calls an entry point.
      trace_test::GlobalLockHeld held;
      _zolandm_trace_set_filename(path_.c_str());
      _zolandm_trace_start();
    }
    // Without a started trace, the tests that expect no records would pass however the entry
    // points behaved.
    ASSERT_NE(_zolandm_trace_enabled, 0);
  }
  void TearDown() override {
    // Stopping under the lock leaves tracing off between tests, so each test's SetUp starts on its
    // own file.
    trace_test::GlobalLockHeld held;
    _zolandm_trace_stop();
  }

  // Flushes the trace stream first so buffered records reach the file, then reads the whole file
  // by path. Tests compare sizes before and after a call to isolate that call's records.
  std::string file_text() {
    std::fflush(_zolandm_trace_stream);
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The search resumes one character after each match, so overlapping matches count, e.g. "aa"
  // occurs twice in "aaa".
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  dmtest::TempOdbcEnv dir_;
  std::string path_;
};

TEST_F(TracedEntries, EveryEntryWritesBothRecordsUnderItsName) {
  for (const Entry& e : entries()) {
    // Only the text a single call added is examined, so one row's records can't satisfy another
    // row's checks.
    size_t before = file_text().size();
    SQLRETURN rc = e.call();
    std::string added = file_text().substr(before);
    // The newline after the name keeps the plain record from matching its W form: " ENTER
    // SQLColumns\n" does not occur in " ENTER SQLColumnsW\n".
    EXPECT_EQ(count(added, std::string(" ENTER ") + e.traced_as + "\n"), 1u) << e.entry << added;
    EXPECT_EQ(
        count(added, std::string(" EXIT  ") + e.traced_as + " with return code " + std::to_string(rc) + " ("),
        1u)
        << e.entry << added;
    // Exactly one ENTER in all: no other entry point wrote records of its own during this call.
    EXPECT_EQ(count(added, "ENTER"), 1u) << e.entry;
  }
}

TEST_F(TracedEntries, NothingWhileTracingIsOff) {
  {
    trace_test::GlobalLockHeld held;
    // Tracing is stopped under the global lock, as in TearDown. The stream stays readable by path
    // through file_text.
    _zolandm_trace_stop();
  }
  for (const Entry& e : entries()) e.call();
  SQLHDBC dbc = nullptr;
  // SQLAllocConnect is not in the table, so it is called here as well.
  SQLAllocConnect(nullptr, &dbc);
  EXPECT_EQ(file_text().find("ENTER"), std::string::npos);
}

TEST_F(TracedEntries, HandleSpecialCases) {
  SQLHDBC dbc = nullptr;
  // A null environment for SQLAllocConnect and handle type 0 for SQLFreeHandle both return invalid
  // handle without writing records.
  EXPECT_EQ(SQLAllocConnect(nullptr, &dbc), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeHandle(0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(file_text().find("ENTER"), std::string::npos)
      << "no records for an invalid environment or handle type";
  // With a valid handle type but a null statement handle, both records are written, carrying -2.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, nullptr), SQL_INVALID_HANDLE);
  std::string text = file_text();
  EXPECT_NE(text.find(" ENTER SQLFreeHandle\n"), std::string::npos);
  EXPECT_NE(text.find(" EXIT  SQLFreeHandle with return code -2 (SQL_INVALID_HANDLE)"), std::string::npos);
}

// A real environment and connection: the connection string's password never reaches the file,
// and the last environment's exit record comes before the trailer.
TEST_F(TracedEntries, ConnectionsAndTheLastEnvironment) {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
  SQLCHAR out[256];
  SQLSMALLINT out_len = 0;
  // The password is brace-quoted and contains a semicolon. The whole braced value must be masked
  // while the following UID pair stays readable.
  SQLDriverConnect(dbc, nullptr, dmtest::U("DSN=nosuchsource;PWD={se;cret};UID=u"), SQL_NTS, out, sizeof out,
                   &out_len, SQL_DRIVER_NOPROMPT);
  // The password here is a separate argument rather than part of a connection string, and it must
  // not appear either.
  SQLConnect(dbc, dmtest::U("nosuchsource"), SQL_NTS, dmtest::U("u"), SQL_NTS, dmtest::U("hidden"), SQL_NTS);
  SQLBrowseConnectW(dbc, dmtest::U(std::wstring(L"DSN=x;PWD =hidden")), SQL_NTS, nullptr, 0, nullptr);
  ASSERT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
  std::string text = file_text();
  // Searching for "cret", the part after the semicolon, catches a mask that stopped at the
  // semicolon inside the braces.
  EXPECT_EQ(text.find("cret"), std::string::npos);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("PWD={*******};UID=u"), std::string::npos) << text;
  EXPECT_NE(text.find(" ENTER SQLAllocEnv\n"), std::string::npos);
  EXPECT_NE(text.find(" EXIT  SQLAllocConnect with return code 0 (SQL_SUCCESS)"), std::string::npos);
  // Freeing the last environment ends tracing, so the flag drops to 0. The file is then read again
  // by path to see what the stop wrote.
  ASSERT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
  EXPECT_EQ(_zolandm_trace_enabled, 0);
  std::ifstream in(path_);
  std::stringstream s;
  s << in.rdbuf();
  text = s.str();
  size_t exit_at = text.find(" EXIT  SQLFreeEnv with return code 0 (SQL_SUCCESS)");
  ASSERT_NE(exit_at, std::string::npos) << text;
  // The trailer must follow SQLFreeEnv's exit record, so that record is written before tracing
  // stops.
  EXPECT_NE(text.find("** Trace finished on", exit_at), std::string::npos);
}

}  // namespace
