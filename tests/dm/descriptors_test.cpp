// Descriptor entries on the fake drivers: the string fields converted between the caller's
// width and the driver's, every other field passed through, SQLSetDescRec, SQLCopyDesc and
// the checks of its target, descriptors without a driver handle, and the busy flag.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dm/odbc3_test_util.h"

namespace {

using namespace odbc3test;

// Fixture for the descriptor tests. Each test calls open_fake before implicit, because implicit
// reads its descriptors from stmt.
class DescEntries : public Odbc3Test {
 protected:
  // Reads a descriptor-handle attribute of stmt. A failed read is only a non-fatal expectation and
  // leaves nullptr, so a test that needs the handle checks it itself, as the ODBC 2 test does.
  SQLHDESC implicit(SQLINTEGER attr) {
    SQLHDESC d = nullptr;
    EXPECT_EQ(SQLGetStmtAttr(stmt, attr, &d, 0, nullptr), SQL_SUCCESS);
    return d;
  }
};

TEST_F(DescEntries, NarrowCallerOfAWideDriver) {
  open_fake("wide");
  fake->set_text("descname", "a_long_descriptor_name");
  SQLHDESC ird = implicit(SQL_ATTR_IMP_ROW_DESC);
  char name[10] = "";
  SQLINTEGER len = 0;
  // The 10-byte buffer takes nine characters and the terminator, so the 22-character name comes
  // back cut to "a_long_de" with SQL_SUCCESS_WITH_INFO.
  ASSERT_EQ(SQLGetDescField(ird, 1, SQL_DESC_NAME, name, sizeof name, &len), SQL_SUCCESS_WITH_INFO);
  // The caller's 10 bytes become 10 characters of four bytes each, so the wide driver is asked
  // with max=40.
  EXPECT_EQ(fake->last("GetDescFieldW"), "GetDescFieldW rec=1 field=1011 max=40");
  EXPECT_STREQ(name, "a_long_de");
  EXPECT_EQ(len, 22) << "the whole name's characters";
  // Without a buffer the driver's own length comes back as it is.
  ASSERT_EQ(SQLGetDescField(ird, 1, SQL_DESC_NAME, nullptr, 0, &len), SQL_SUCCESS);
  // 22 characters times four bytes gives 88: with no buffer there is nothing to convert, so the
  // driver's byte count is not turned back into characters.
  EXPECT_EQ(len, 88);
  // A negative buffer length with a buffer present is refused before the driver is asked, and the
  // refusal leaves a single S1090 record.
  EXPECT_EQ(SQLGetDescField(ird, 1, SQL_DESC_NAME, name, -1, &len), SQL_ERROR);
  EXPECT_EQ(diag_states(SQL_HANDLE_DESC, ird), std::vector<std::string>{"S1090"});

  ASSERT_EQ(SQLSetDescField(ird, 2, SQL_DESC_NAME, const_cast<char*>("abc"), SQL_NTS), SQL_SUCCESS);
  // SQL_NTS is -3, so the name reaches the wide driver as a terminated string and not as a byte
  // count.
  EXPECT_EQ(fake->last("SetDescFieldW"), "SetDescFieldW rec=2 field=1011 value=abc len=-3");
  char rec_name[16] = "";
  SQLSMALLINT rec_len = 0;
  // The record name set through SQLSetDescField reads back here through SQLGetDescRec, and rec_len
  // counts the three characters, not bytes.
  ASSERT_EQ(SQLGetDescRec(ird, 2, reinterpret_cast<SQLCHAR*>(rec_name), sizeof rec_name, &rec_len, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ(rec_name, "abc");
  EXPECT_EQ(rec_len, 3);
}

TEST_F(DescEntries, WideCallerOfANarrowDriver) {
  open_fake("odbc3");
  SQLHDESC ard = implicit(SQL_ATTR_APP_ROW_DESC);
  // A byte length of 12 is three wide characters.
  std::wstring value = W("abcdef");
  // 12 bytes divided by four per wide character gives three characters, so only "abc" of "abcdef"
  // is passed on, converted and sent with SQL_NTS.
  ASSERT_EQ(SQLSetDescFieldW(ard, 1, SQL_DESC_NAME, const_cast<wchar_t*>(value.c_str()), 12), SQL_SUCCESS);
  EXPECT_EQ(fake->last("SetDescField"), "SetDescField rec=1 field=1011 value=abc len=-3");
  SQLWCHAR name[8] = {0};
  SQLINTEGER len = 0;
  ASSERT_EQ(SQLGetDescFieldW(ard, 1, SQL_DESC_NAME, name, sizeof name, &len), SQL_SUCCESS);
  // sizeof name is 32 bytes, which is 8 wide characters, so the narrow driver is given 8 bytes.
  EXPECT_EQ(fake->last("GetDescField"), "GetDescField rec=1 field=1011 max=8");
  EXPECT_EQ(N(name), "abc");
  // The driver's 3 narrow bytes come back as 3 wide characters, that is 12 bytes.
  EXPECT_EQ(len, 12);
  SQLWCHAR rec_name[8] = {0};
  SQLSMALLINT rec_len = 0;
  SQLSMALLINT type = 0;
  // With no string fields, SetDescRec hands its numeric fields to the driver unchanged: type 4 is
  // SQL_INTEGER.
  ASSERT_EQ(SQLSetDescRec(ard, 1, SQL_INTEGER, 0, 4, 10, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(fake->last("SetDescRec"), "SetDescRec rec=1 type=4 subtype=0 length=4 precision=10 scale=0");
  // The name buffer length of SQLGetDescRecW counts characters, so 8 here means 8 SQLWCHARs, and
  // rec_len is a character count.
  ASSERT_EQ(SQLGetDescRecW(ard, 1, rec_name, 8, &rec_len, &type, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(N(rec_name), "abc");
  EXPECT_EQ(rec_len, 3);
  EXPECT_EQ(type, SQL_INTEGER);
}

TEST_F(DescEntries, OtherFieldsPassInEveryWidth) {
  struct Case {
    const char* variant;
    bool wide_call;
    const char* line;
  } cases[] = {{"odbc3", false, "GetDescField rec=0 field=1001 max=2"},
               {"odbc3", true, "GetDescField rec=0 field=1001 max=2"},
               {"wide", false, "GetDescFieldW rec=0 field=1001 max=2"},
               {"wide", true, "GetDescFieldW rec=0 field=1001 max=2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    open_fake(c.variant);
    SQLHDESC ird = implicit(SQL_ATTR_IMP_ROW_DESC);
    SQLSMALLINT count = 0;
    // Both entry points share one signature, so the case picks the narrow or wide caller at run
    // time.
    auto get = c.wide_call ? SQLGetDescFieldW : SQLGetDescField;
    // Field 1001 is SQL_DESC_COUNT, an SQLSMALLINT, so the buffer length 2 reaches the driver as
    // max=2 whichever width the caller and the driver use.
    ASSERT_EQ(get(ird, 0, SQL_DESC_COUNT, &count, 2, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(fake->last("GetDescField"), c.line);
    // The fixture is torn down by hand and its handles cleared, so that the next case's open_fake
    // and the final TearDown find no handle from this case.
    TearDown();
    stmt = nullptr;
    dbc = nullptr;
    env = nullptr;
  }
}

TEST_F(DescEntries, CopyDescChecksItsTarget) {
  open_fake("odbc3");
  SQLHDESC ard = implicit(SQL_ATTR_APP_ROW_DESC);
  SQLHDESC mine = nullptr;
  // An explicit descriptor is allocated on the same connection, so it serves the same driver as
  // the ARD.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &mine), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_NAME, const_cast<char*>("copied"), SQL_NTS), SQL_SUCCESS);
  // The name is read back from the target afterwards to show that the copy carried it over.
  ASSERT_EQ(SQLCopyDesc(ard, mine), SQL_SUCCESS);
  char name[16] = "";
  ASSERT_EQ(SQLGetDescField(mine, 1, SQL_DESC_NAME, name, sizeof name, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(name, "copied");

  // Not a live descriptor.
  EXPECT_EQ(SQLCopyDesc(ard, stmt), SQL_INVALID_HANDLE);
  // Both a statement handle and a null handle are rejected as non-descriptors.
  EXPECT_EQ(SQLCopyDesc(ard, nullptr), SQL_INVALID_HANDLE);

  // A descriptor of another driver.
  SQLHDBC other = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &other), SQL_SUCCESS);
  // The odbc.ini file is rewritten to add a second data source, so that the other connection runs
  // the wide fake driver.
  ini.odbc_ini("[fake]\nDriver = " + dmtest::fake_driver("odbc3") +
               "\n[wide]\nDriver = " + dmtest::fake_driver("wide") + "\n");
  ASSERT_TRUE(ok(SQLConnect(other, S("wide"), SQL_NTS, S("u"), SQL_NTS, S("p"), SQL_NTS)));
  SQLHDESC foreign = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, other, &foreign), SQL_SUCCESS);
  // A target served by a different driver is refused with IM001 on the source. The log still holds
  // the single CopyDesc from the copy above, so this refusal never reached the driver.
  EXPECT_EQ(SQLCopyDesc(ard, foreign), SQL_ERROR);
  EXPECT_EQ(diag_states(SQL_HANDLE_DESC, ard), std::vector<std::string>{"IM001"});
  EXPECT_EQ(fake->calls("CopyDesc").size(), 1u);
  SQLDisconnect(other);
  SQLFreeHandle(SQL_HANDLE_DBC, other);
}

TEST_F(DescEntries, ImplicitDescriptorsOfAnOdbc2DriverReachNoDriver) {
  open_fake("odbc2");
  SQLHDESC ard = implicit(SQL_ATTR_APP_ROW_DESC);
  ASSERT_NE(ard, nullptr);
  // The ODBC 2 driver gives no descriptor, so the manager's descriptor has no driver handle.
  EXPECT_EQ(static_cast<zolandm_desc*>(ard)->drv_desc, nullptr);
  SQLSMALLINT count = 0;
  // Reads, record sets and copies all need the driver's descriptor, and each ends in IM001.
  EXPECT_EQ(SQLGetDescField(ard, 0, SQL_DESC_COUNT, &count, 2, nullptr), SQL_ERROR);
  EXPECT_EQ(diag_states(SQL_HANDLE_DESC, ard), std::vector<std::string>{"IM001"});
  EXPECT_EQ(SQLSetDescRec(ard, 1, SQL_INTEGER, 0, 4, 0, 0, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(diag_states(SQL_HANDLE_DESC, ard), std::vector<std::string>{"IM001"});
  EXPECT_EQ(SQLCopyDesc(ard, implicit(SQL_ATTR_APP_PARAM_DESC)), SQL_ERROR);
  EXPECT_EQ(diag_states(SQL_HANDLE_DESC, ard), std::vector<std::string>{"IM001"});
}

TEST_F(DescEntries, SecondCallOnABusyDescriptorIsRefused) {
  open_fake("odbc3");
  SQLHDESC ird = implicit(SQL_ATTR_IMP_ROW_DESC);
  SQLHDESC ard = implicit(SQL_ATTR_APP_ROW_DESC);
  // While block is set, the fake driver holds a call until gate is set, which keeps the worker's
  // call busy on ird.
  fake->set("block", 1);
  SQLRETURN first = -99;
  SQLSMALLINT count = 0;
  std::thread worker([&] { first = SQLGetDescField(ird, 0, SQL_DESC_COUNT, &count, 2, nullptr); });
  // Waits up to 60 seconds, in 1 ms steps, for the worker's call to show in the driver's log.
  for (int i = 0; i < 60000 && fake->calls("GetDescField").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The extra 20 ms let the worker settle inside the blocked driver call before the second call is
  // tried.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  SQLSMALLINT other = 0;
  // Both a read and a write on ird fail while its first call is running.
  EXPECT_EQ(SQLGetDescField(ird, 0, SQL_DESC_COUNT, &other, 2, nullptr), SQL_ERROR);
  EXPECT_EQ(SQLSetDescField(ird, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(4), 0), SQL_ERROR);
  // Another descriptor of the same statement is not held up.
  fake->set("block", 0);
  EXPECT_EQ(SQLSetDescField(ard, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(4), 0), SQL_SUCCESS);
  // Setting gate releases the worker's blocked call.
  fake->set("gate", 1);
  worker.join();
  EXPECT_EQ(first, SQL_SUCCESS);
  EXPECT_EQ(count, 3);
  // The busy flag is cleared once the worker's call returns.
  EXPECT_EQ(static_cast<zolandm_desc*>(ird)->busy, 0);
  // Each of the two refused calls left one record on ird, and both are still there after the
  // worker's call ends.
  EXPECT_EQ(_zolandm_diag_count(ird), 2);
}

}  // namespace
