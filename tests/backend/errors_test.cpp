// Error table, diagnostic queues, the error-information operation and the type
// mapping shared by the backend.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "backend/backend.h"

namespace {

// Each test starts with one open server handle; TearDown keeps ending it until numServers reaches
// zero, because repeated ODBC_Server calls share one record that needs one end per open.
struct BackendServerHold : ::testing::Test {
  handle_t hServer = 0;
  void SetUp() override { ASSERT_EQ(ODBC_Server(nullptr, &hServer), ER_SUCCESS); }
  void TearDown() override {
    while (numServers > 0) ODBC_EndServer(hServer);
  }
  // Tests fill the server record's pending error queue directly instead of going through a failing
  // call.
  ErrorQ* queue() { return &ODBC_ServerRec(hServer)->pendingError; }
};

TEST(BackendErrorTable, RowsMatchTheirCodes) {
  for (int i = 0; i < __LAST_ERROR__; i++) EXPECT_EQ(int(errorxlat[i].code), i) << "row " << i;
  EXPECT_EQ(std::string(errorxlat[ER_NEED_UPGRADE_BROKER].desc), "Agent needs a newer broker");
  // Only the first five characters of the sqlstate field are compared.
  EXPECT_EQ(std::string(errorxlat[ER_SYNTAXIS].sqlstate, 5), "37000");
}

TEST(BackendErrorTable, StateLookup) {
  struct {
    const char* state;
    errcode_t code;
  } cases[] = {
      {"23000", ER_INTEGRITY_VIOL}, {"42S02", ER_TABLE_NOT_FOUND},
      {"S1000", ER_GENERAL_ERROR},  {"01004", ER_DATA_TRUNCATED},
      {"42000", ER_ACCESS},         {"IM501", ER_SUCCESS},  // row 184 not searched
      {"ZZZZZ", ER_SUCCESS},        {"", ER_SUCCESS},
      {"\0\0\0\0\0", ER_SUCCESS},
  };
  // Any state that matches no searched row answers ER_SUCCESS rather than an error code.
  for (auto& c : cases) EXPECT_EQ(ErrorFromSQLState(c.state), c.code) << c.state;
}

TEST_F(BackendServerHold, AgentMessageAndAppendMode) {
  // SetVYRErrorMsg builds the message from the table row: its description becomes the text, its
  // SQLSTATE is copied and the native error is 0.
  SetVYRErrorMsg(queue(), ER_NEED_UPGRADE_BROKER);
  ASSERT_NE(queue()->pFirstMsg, nullptr);
  EXPECT_STREQ(queue()->pFirstMsg->msgBuf, "Agent needs a newer broker");
  EXPECT_STREQ(queue()->pFirstMsg->szSQLSTATE, "IM927");
  EXPECT_EQ(queue()->pFirstMsg->nativeError, 0);
  // Without bNoFlush the next message replaces the queue; with it, it is appended.
  SetVYRErrorMsg(queue(), ER_GENERAL_ERROR);
  // The count stays 1 because the general error replaced the agent message.
  EXPECT_EQ(CountErrorMsgQ(queue()), 1);
  queue()->bNoFlush = 1;
  SetVYRErrorMsg(queue(), ER_NO_MEMORY);
  EXPECT_EQ(CountErrorMsgQ(queue()), 2);
  EXPECT_STREQ(queue()->pFirstMsg->szSQLSTATE, "S1000");
}

// Thirteen messages queued: the first call hands out messages 0 to 9, the second 10 to 12, the
// third none.
TEST_F(BackendServerHold, ErrInfoHandsOutAtMostTenPerCall) {
  // bNoFlush is set so that all thirteen messages stay queued together.
  queue()->bNoFlush = 1;
  for (int i = 0; i < 13; i++)
    QErrorMsg(queue(), DBErrMsgCreate(("message " + std::to_string(i)).c_str(), 100 + i, "42S02"));
  // ErrInfo_Done must release each filled ErrInfo before it is filled again.
  ErrInfo info{};
  ASSERT_EQ(ODBC_ErrInfo(hServer, &info), ER_SUCCESS);
  ASSERT_EQ(info.messageCount, 10u);
  // nativeError is taken from the first message handed out by this call.
  EXPECT_EQ(info.nativeError, 100);
  // Each text is wrapped as "[ODBC Server]", the message, then "[SQLSTATE:" and the state in
  // brackets.
  EXPECT_STREQ(info.messages[0], "[ODBC Server]message 0[SQLSTATE:42S02]");
  EXPECT_STREQ(info.messages[9], "[ODBC Server]message 9[SQLSTATE:42S02]");
  ErrInfo_Done(&info);
  ASSERT_EQ(ODBC_ErrInfo(hServer, &info), ER_SUCCESS);
  ASSERT_EQ(info.messageCount, 3u);
  // 110 is 100 + 10, the native error of message 10, the first of the second batch.
  EXPECT_EQ(info.nativeError, 110);
  EXPECT_STREQ(info.messages[2], "[ODBC Server]message 12[SQLSTATE:42S02]");
  ErrInfo_Done(&info);
  ASSERT_EQ(ODBC_ErrInfo(hServer, &info), ER_SUCCESS);
  // A drained queue still answers ER_SUCCESS, with a count of 0.
  EXPECT_EQ(info.messageCount, 0u);
}

TEST_F(BackendServerHold, EmptyTextTravelsAsNull) {
  QErrorMsg(queue(), DBErrMsgCreate("", 7, "S1000"));
  ErrInfo info{};
  ASSERT_EQ(ODBC_ErrInfo(hServer, &info), ER_SUCCESS);
  ASSERT_EQ(info.messageCount, 1u);
  // An empty text comes out as a null pointer, not as a prefixed string.
  EXPECT_EQ(info.messages[0], nullptr);
  ErrInfo_Done(&info);
}

TEST_F(BackendServerHold, UnknownHandleIsInvalid) {
  ErrInfo info{};
  // Neither an arbitrary value nor one off from a live handle is accepted; the handle must name an
  // existing server exactly.
  EXPECT_EQ(ODBC_ErrInfo(0x12340000, &info), ER_INVALID_ARGUMENT);
  EXPECT_EQ(ODBC_ErrInfo(hServer + 1, &info), ER_INVALID_ARGUMENT);
}

TEST(BackendErrorQueue, LongTextIsCutAtACharacterBoundary) {
  std::string text(2046, 'a');
  text += "\xC3\xA9\xC3\xA9";  // the cut falls inside the first é
  ErrorMsg* m = DBErrMsgCreate(text.c_str(), 0, "S1000");
  ASSERT_NE(m, nullptr);
  // 2046 'a' bytes plus two 2-byte characters make 2050 bytes; the stored text ends at 2046,
  // before the split character, instead of keeping half of it.
  EXPECT_EQ(strlen(m->msgBuf), 2046u);
  ErrorQ q{};
  QErrorMsg(&q, m);
  // Flushing frees every queued message and leaves the queue empty.
  FlushErrorMsgQ(&q);
  EXPECT_EQ(q.pFirstMsg, nullptr);
}

// Each row gives an SQL type and precision with the expected cell type, fetch size and display
// size; for example VARCHAR 20 fetches 21, NUMERIC 10 is 12 in both sizes, long types add 5 (100
// gives 105), VBIN32 adds 4 and doubles the display (16 gives 20 and 32), and an unknown type
// falls back to VCHR with fetch 0.
TEST(BackendTypeMapping, CellTypesOfSqlTypes) {
  struct {
    int sql;
    precision_t p;
    ctype_t t;
    precision_t fetch, disp;
  } cases[] = {
      {SQL_VARCHAR, 20, CTYPE_VCHR, 21, 20},
      {SQL_CHAR, 5, CTYPE_VCHR, 6, 5},
      {SQL_NUMERIC, 10, CTYPE_VCHR, 12, 12},
      {SQL_BIGINT, 19, CTYPE_VCHR, 21, 21},
      {SQL_INTEGER, 10, CTYPE_SGN32, 4, 11},
      {SQL_SMALLINT, 5, CTYPE_SGN16, 2, 6},
      {SQL_DOUBLE, 15, CTYPE_FLT64, 8, 15},
      {SQL_REAL, 7, CTYPE_FLT32, 4, 13},
      {SQL_TYPE_DATE, 10, CTYPE_DATE, 6, 10},
      {SQL_TIMESTAMP, 19, CTYPE_TIMESTAMP, 16, 19},
      {SQL_WLONGVARCHAR, 100, CTYPE_WVCHR32, 105, 100},
      {SQL_WVARCHAR, 8, CTYPE_WVCHR, 9, 8},
      {SQL_BIT, 1, CTYPE_SGN8, 1, 3},
      {SQL_TINYINT, 3, CTYPE_SGN8, 1, 4},
      {SQL_VARBINARY, 16, CTYPE_VBIN32, 20, 32},
      {SQL_LONGVARCHAR, 60000, CTYPE_VCHR32, 60005, 60000},
      {1234, 9, CTYPE_VCHR, 0, 9},
      {SQL_VARCHAR, 0xFFFFFFFFu, CTYPE_VCHR, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {SQL_GUID, 36, CTYPE_VCHR, 37, 36},
      {SQL_DECIMAL, 8, CTYPE_VCHR, 10, 10},
      {SQL_FLOAT, 15, CTYPE_FLT64, 8, 15},
      {SQL_DATE, 10, CTYPE_DATE, 6, 10},
      {SQL_TIME, 8, CTYPE_TIME, 6, 8},
      {SQL_TYPE_TIME, 8, CTYPE_TIME, 6, 8},
      {SQL_TYPE_TIMESTAMP, 23, CTYPE_TIMESTAMP, 16, 23},
      {SQL_WCHAR, 4, CTYPE_WVCHR, 5, 4},
      {SQL_BINARY, 4, CTYPE_VBIN32, 8, 8},
      {SQL_LONGVARBINARY, 100, CTYPE_VBIN32, 104, 200},
  };
  for (auto& c : cases) {
    // Both outputs start at 1 so that a size the call leaves unwritten shows up as a mismatch.
    precision_t f = 1, d = 1;
    EXPECT_EQ(GetVYRCTypeFromSQLType(c.sql, c.p, &f, &d), c.t) << c.sql;
    EXPECT_EQ(f, c.fetch) << c.sql;
    EXPECT_EQ(d, c.disp) << c.sql;
  }
  // Null size pointers are allowed; only the cell type is returned.
  EXPECT_EQ(GetVYRCTypeFromSQLType(SQL_INTEGER, 10, nullptr, nullptr), CTYPE_SGN32);
}

TEST(BackendTypeMapping, LongTypes) {
  // Among the types tried, only the three long types count as long.
  for (int t : {SQL_LONGVARCHAR, SQL_LONGVARBINARY, SQL_WLONGVARCHAR}) EXPECT_TRUE(DB_IsLongType(t)) << t;
  for (int t : {SQL_VARCHAR, SQL_INTEGER, SQL_VARBINARY, 0}) EXPECT_FALSE(DB_IsLongType(t)) << t;
}

}  // namespace
