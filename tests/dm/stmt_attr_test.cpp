// Statement attributes: what the manager keeps for an ODBC 2 driver, what goes to an ODBC 3
// driver, the row-status array that always matches the rowset, the two bind types, the
// descriptor slots, and the ODBC 2 statement options an ODBC 3 driver refuses but takes as
// attributes.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dm/odbc3_test_util.h"

namespace {

using namespace odbc3test;

// Turns an integer into the pointer-sized value that SQLSetStmtAttr and SQLSetStmtOption take for
// numeric attributes.
SQLPOINTER V(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

class StmtAttr : public Odbc3Test {};

TEST_F(StmtAttr, HeldByTheManagerForAnOdbc2Driver) {
  open_fake("odbc2");
  // Numbers are written whole, not as 32 bits into a 64-bit variable.
  SQLULEN n = ~SQLULEN{0};
  // Nothing has been set yet, so these reads show the values the manager starts with: a parameter
  // set size of 1 and a metadata flag of 0.
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, &n, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(n, 1u);
  n = ~SQLULEN{0};
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_METADATA_ID, &n, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(n, 0u);

  // For an ODBC 2 driver the row array size is passed on as the rowset option, attribute 9,
  // through the driver's option function.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, V(10), 0), SQL_SUCCESS);
  EXPECT_EQ(fake->last("SetStmtOption"), "SetStmtOption attr=9 value=10");
  n = ~SQLULEN{0};
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &n, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(n, 10u);
  // Seeded with a non-null value so that a read which writes nothing would fail the check below.
  SQLPOINTER p = V(1);
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, &p, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(p, nullptr) << "the manager's own array is not the application's";
  // A row array size of zero is refused with HY024, and the rowset size already in the record
  // stays at 10.
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, V(0), 0), SQL_ERROR);
  EXPECT_EQ(stmt_states(), std::vector<std::string>{"HY024"});
  EXPECT_EQ(rec()->rowset_size, 10);

  SQLINTEGER bookmark = 17;
  SQLULEN fetched = 0;
  SQLULEN processed = 0;
  struct {
    SQLINTEGER attr;
    SQLPOINTER value;
  } pointers[] = {{SQL_ATTR_FETCH_BOOKMARK_PTR, &bookmark},
                  {SQL_ATTR_ROWS_FETCHED_PTR, &fetched},
                  {SQL_ATTR_PARAMS_PROCESSED_PTR, &processed}};
  // Cleared so that the check after the loop sees only the calls made by these sets and the
  // parameter set size below.
  fake->reset();
  for (const auto& c : pointers) {
    ASSERT_EQ(SQLSetStmtAttr(stmt, c.attr, c.value, 0), SQL_SUCCESS) << c.attr;
    ASSERT_EQ(SQLGetStmtAttr(stmt, c.attr, &p, 0, nullptr), SQL_SUCCESS) << c.attr;
    EXPECT_EQ(p, c.value) << c.attr;
  }
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, V(5), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, &n, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(n, 5u);
  EXPECT_TRUE(fake->calls("SetStmt").empty()) << "kept by the manager, not sent";
  // The ODBC 2 options go to the driver's option functions.
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ROWSET_SIZE, &n, 0, nullptr), SQL_SUCCESS);
  // A read of the ODBC 2 rowset option is not answered by the manager; it reaches the driver's
  // GetStmtOption with attribute 9.
  EXPECT_EQ(fake->last("GetStmtOption"), "GetStmtOption attr=9 len=-99999");
}

TEST_F(StmtAttr, RowStatusArrayFollowsEveryRowsetChange) {
  // Each way of changing the rowset size of an ODBC 2 driver, then fetches that have the
  // driver write one status per row: the manager's array must hold them all.
  struct Case {
    const char* name;
    std::function<SQLRETURN(SQLHSTMT)> set;
  } cases[] = {
      {"option", [](SQLHSTMT h) { return SQLSetStmtOption(h, SQL_ROWSET_SIZE, 50); }},
      {"attribute 9", [](SQLHSTMT h) { return SQLSetStmtAttr(h, SQL_ROWSET_SIZE, V(50), 0); }},
      {"attribute 27", [](SQLHSTMT h) { return SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, V(50), 0); }},
      {"scroll options",
       [](SQLHSTMT h) { return SQLSetScrollOptions(h, SQL_CONCUR_READ_ONLY, SQL_SCROLL_STATIC, 50); }},
  };
  // Each case gets its own environment, connection and statement, so one case's rowset size cannot
  // carry over to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_fake("odbc2");
    ASSERT_TRUE(ok(c.set(stmt))) << first_state(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(rec()->rowset_size, 50);
    exec("SELECT a");
    // Status 0 is a real row and status 49 is no row, so the manager's array covers all 50 slots
    // of the rowset.
    EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    EXPECT_EQ(rec()->row_status_ptr[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(rec()->row_status_ptr[49], SQL_ROW_NOROW);
    // After the cursor is closed and the query is run again, a plain SQLFetch must still find an
    // array large enough for the driver's 50 statuses.
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    exec("SELECT a");
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    // The handles are freed and cleared before the next open_fake, which makes them anew.
    TearDown();
    stmt = nullptr;
    dbc = nullptr;
    env = nullptr;
  }
}

TEST_F(StmtAttr, TheApplicationsOwnStatusArrayStays) {
  open_fake("odbc2");
  // Seeded with 9, which is not a row status, so each slot the fetch writes can be told apart from
  // one it leaves alone.
  SQLUSMALLINT mine[4] = {9, 9, 9, 9};
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, mine, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, V(4), 0), SQL_SUCCESS);
  SQLPOINTER p = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, &p, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(p, mine);
  exec("SELECT a");
  // The four-row rowset writes into the application's own array: slots 0 and 2 hold rows and slot
  // 3 holds none.
  ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  EXPECT_EQ(mine[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(mine[2], SQL_ROW_SUCCESS);
  EXPECT_EQ(mine[3], SQL_ROW_NOROW);
  // Set back to none: the emulation has nowhere for statuses and says so.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0), SQL_SUCCESS);
  // Without any status array, the emulated scroll fetch answers HYC00.
  EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_ERROR);
  EXPECT_EQ(stmt_states(), std::vector<std::string>{"HYC00"});
}

TEST_F(StmtAttr, RowAndParameterBindTypesAreApart) {
  open_fake("odbc3");
  // Row and parameter bind types have separate fields in the record, so 24 and 64 do not overwrite
  // each other.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, V(24), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, V(64), 0), SQL_SUCCESS);
  EXPECT_EQ(rec()->bind_type, 24);
  EXPECT_EQ(rec()->param_bind_type, 64);
  // A refused parameter bind type leaves the stride the driver still uses.
  fake->set("rc:SetStmtAttr", SQL_ERROR);
  // While the driver refuses every attribute, neither the new parameter bind type nor the
  // parameter set size is stored, and the row bind type stays unchanged.
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, V(128), 0), SQL_ERROR);
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, V(9), 0), SQL_ERROR);
  EXPECT_EQ(rec()->param_bind_type, 64);
  EXPECT_EQ(rec()->paramset_size, 0);
  EXPECT_EQ(rec()->bind_type, 24);
}

TEST_F(StmtAttr, Odbc3DriverGetsEveryAttribute) {
  open_fake("odbc3");
  // An ODBC 3 driver gets the attribute with its own number (0 here) through SetStmtAttr.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, V(5), 0), SQL_SUCCESS);
  EXPECT_EQ(fake->last("SetStmtAttr"), "SetStmtAttr attr=0 value=5 len=0");
  // The metadata flag, which the manager keeps to itself for an ODBC 2 driver, goes to an ODBC 3
  // driver.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_METADATA_ID, V(1), 0), SQL_SUCCESS);
  EXPECT_EQ(fake->last("SetStmtAttr"), "SetStmtAttr attr=10014 value=1 len=0");
  // A driver's own attribute reaches its attribute function.
  ASSERT_EQ(SQLSetStmtAttr(stmt, 1234, V(7), SQL_IS_UINTEGER), SQL_SUCCESS);
  // The length -5 is SQL_IS_UINTEGER, passed on exactly as the application gave it.
  EXPECT_EQ(fake->last("SetStmtAttr"), "SetStmtAttr attr=1234 value=7 len=-5");
  // A changed row array size is read back from the driver.
  fake->set("rowset_cap", 8);
  // The driver caps 100 at 8 and warns; the manager stores the 8 it reads back, not the 100 it was
  // asked for.
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, V(100), 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(rec()->rowset_size, 8);
  SQLULEN n = 0;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &n, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(n, 8u);
}

TEST_F(StmtAttr, NeedDataRefusesSettingsOnlyBeforeTheFirstValue) {
  open_fake("odbc3");
  SQLLEN dae = SQL_DATA_AT_EXEC;
  SQLINTEGER v = 0;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &v, 0, &dae),
            SQL_SUCCESS);
  // The statement is now waiting for data but no value has been asked for yet, so setting an
  // attribute is refused with HY010.
  ASSERT_EQ(SQLExecDirect(stmt, S("INSERT ?"), SQL_NTS), SQL_NEED_DATA);
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, V(1), 0), SQL_ERROR);
  EXPECT_EQ(stmt_states(), std::vector<std::string>{"HY010"});
  SQLPOINTER token = nullptr;
  // Once SQLParamData has asked for the first value, the statement is in state 8 and the same
  // setting is accepted.
  ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
  EXPECT_EQ(rec()->state, 8);
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, V(1), 0), SQL_SUCCESS);
  // The cancel ends the data-at-execution sequence before teardown.
  ASSERT_EQ(SQLCancel(stmt), SQL_SUCCESS);
}

TEST_F(StmtAttr, DescriptorSlots) {
  open_fake("odbc3");
  SQLINTEGER len = 0;
  // With no buffer given, the read still reports that the attribute's value is a pointer.
  EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, nullptr, 0, &len), SQL_SUCCESS);
  EXPECT_EQ(len, SQL_IS_POINTER);
  SQLHDESC ard = nullptr;
  SQLHDESC apd = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr), SQL_SUCCESS);
  // The implicit row descriptor belongs to this statement's record.
  EXPECT_EQ(static_cast<zolandm_desc*>(ard)->owner_stmt, rec());

  // The statement's own implicit parameter descriptor cannot be set as its row descriptor, so this
  // is refused with HY017.
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, apd, 0), SQL_ERROR);
  EXPECT_EQ(stmt_states(), std::vector<std::string>{"HY017"});
  // A statement handle passed where a descriptor handle belongs is refused with HY024, not HY017.
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, stmt, 0), SQL_ERROR);
  EXPECT_EQ(stmt_states(), std::vector<std::string>{"HY024"});

  // A descriptor of another connection is not this statement's to use.
  SQLHDBC other = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &other), SQL_SUCCESS);
  ASSERT_TRUE(ok(SQLConnect(other, S("fake"), SQL_NTS, S("u"), SQL_NTS, S("p"), SQL_NTS)));
  SQLHDESC foreign = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, other, &foreign), SQL_SUCCESS);
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, foreign, 0), SQL_ERROR);
  EXPECT_EQ(stmt_states(), std::vector<std::string>{"HY017"});

  SQLHDESC mine = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &mine), SQL_SUCCESS);
  // When the driver refuses the descriptor, parameter slot 1 keeps no explicit descriptor.
  fake->set("rc:SetStmtAttr", SQL_ERROR);
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, mine, 0), SQL_ERROR);
  EXPECT_EQ(rec()->app_desc[1], nullptr);
  fake->set("rc:SetStmtAttr", SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, mine, 0), SQL_SUCCESS);
  SQLHDESC now = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, &now, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(now, mine);
  // Setting null tells the driver (attribute 10011, value 0) and puts the implicit parameter
  // descriptor back in the slot.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(fake->last("SetStmtAttr"), "SetStmtAttr attr=10011 value=0 len=0");
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, &now, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(now, apd);
  SQLDisconnect(other);
  SQLFreeHandle(SQL_HANDLE_DBC, other);
}

TEST_F(StmtAttr, SecondCallOnABusyStatementIsRefused) {
  open_fake("odbc3");
  ASSERT_EQ(SQLPrepare(stmt, S("SELECT a"), SQL_NTS), SQL_SUCCESS);
  // The fake's Execute blocks until the gate is set, which keeps the statement busy in the worker
  // thread.
  fake->set("block", 1);
  SQLRETURN first = -99;
  std::thread worker([&] { first = SQLExecute(stmt); });
  // Waits up to about a minute for Execute to be reached, so the calls below all meet a busy
  // statement.
  for (int i = 0; i < 60000 && fake->calls("Execute").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  SQLULEN n = 0;
  // Each of these four calls is refused while the worker is still inside Execute.
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, V(1), 0), SQL_ERROR);
  EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &n, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_ERROR);
  EXPECT_EQ(SQLCloseCursor(stmt), SQL_ERROR);
  fake->set("gate", 1);
  worker.join();
  EXPECT_EQ(first, SQL_SUCCESS);
  // Each refusal adds one diagnostic record, all S1010, and the busy mark is cleared once Execute
  // returns.
  EXPECT_EQ(_zolandm_diag_count(stmt), 4);
  EXPECT_EQ(stmt_states(), (std::vector<std::string>{"S1010", "S1010", "S1010", "S1010"}));
  EXPECT_EQ(rec()->busy, 0);
}

// ---- ODBC 2 options an ODBC 3 driver takes only as attributes ---------------------------------

class RefusedOption : public Odbc3Test {};

TEST_F(RefusedOption, RetriedAsTheAttributeOfTheSameMeaning) {
  // The driver refuses ODBC 2 options with a not-capable answer, the case this test needs.
  open_fake("odbc3opt", 2);
  ASSERT_EQ(SQLSetStmtOption(stmt, SQL_BIND_TYPE, 16), SQL_SUCCESS);
  // The refused option call is followed by an attribute call with the same number and value, and
  // the refusal leaves no diagnostic for the application to see.
  EXPECT_EQ(fake->calls("SetStmtOption"), std::vector<std::string>{"SetStmtOption attr=5 value=16 refused"});
  EXPECT_EQ(fake->last("SetStmtAttr"), "SetStmtAttr attr=5 value=16 len=0");
  EXPECT_TRUE(dmtest::states(nullptr, nullptr, stmt).empty()) << "the refusal is not reported";
  EXPECT_EQ(rec()->bind_type, 16);
  SQLULEN v = 0;
  // Reading the option back is answered through the driver's GetStmtAttr.
  ASSERT_EQ(SQLGetStmtOption(stmt, SQL_BIND_TYPE, &v), SQL_SUCCESS);
  EXPECT_EQ(v, 16u);
  EXPECT_EQ(fake->last("GetStmtAttr"), "GetStmtAttr attr=5 len=0");
}

TEST_F(RefusedOption, OtherRefusalsStand) {
  open_fake("odbc3opt", 2);
  // Not a "not capable" answer: the driver's refusal is the answer.
  fake->set_text("refusal", "HY024");
  EXPECT_EQ(SQLSetStmtOption(stmt, SQL_BIND_TYPE, 16), SQL_ERROR);
  EXPECT_TRUE(fake->calls("SetStmtAttr").empty());
  EXPECT_EQ(dmtest::states(nullptr, nullptr, stmt), std::vector<std::string>{"HY024"});
  // An option without an attribute twin is not retried either.
  fake->set_text("refusal", "IM001");
  // The driver also refuses option 13 with IM001; bookmark retrieval has no matching attribute, so
  // no SetStmtAttr call follows.
  fake->set("refuse:13", 1);
  EXPECT_EQ(SQLSetStmtOption(stmt, SQL_GET_BOOKMARK, 1), SQL_ERROR);
  EXPECT_TRUE(fake->calls("SetStmtAttr").empty());
  // Refused, retried, and refused again: the second refusal is what the application reads.
  fake->set("rc:SetStmtAttr", SQL_ERROR);
  EXPECT_EQ(SQLSetStmtOption(stmt, SQL_BIND_TYPE, 16), SQL_ERROR);
  // Exactly one retry is made, and its HY000 replaces the first refusal; the row bind type stays
  // 0.
  EXPECT_EQ(fake->calls("SetStmtAttr").size(), 1u);
  EXPECT_EQ(dmtest::states(nullptr, nullptr, stmt), std::vector<std::string>{"HY000"});
  EXPECT_EQ(rec()->bind_type, 0);
}

}  // namespace
