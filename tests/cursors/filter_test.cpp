// The engine's filter over the scriptable fake backend: installation, the
// information answers, positions, the capability string, saved connect
// requests, the per-cursor state and the calls it passes through.
#include <sys/stat.h>

#include "cursors/snapshot.h"
#include "cursors/statement.h"
#include "cursors/engine_fixture.h"
#include "fixtures/engine/fake_backend.h"
#include "model/drv_param_codes.h"
#include "util/fault.h"

namespace engine_test {
namespace {

class FilterTest : public ::testing::Test {
 protected:
  FakeBackend fake;
  EngineOver engine{fake.drv};

  // Ends what a test left open while the engine is still in front.
  void TearDown() override { fake.EndAll(); }

  // Connects with the fixed path "dsn" and user "u"; the casts are needed only because the
  // request's fields are non-const char pointers. SavedRequests checks that these two strings are
  // kept. On failure this records a non-fatal expectation and returns 0.
  handle_t Connect() {
    ::Connect req{};
    req.dbPath = const_cast<char*>("dsn");
    req.userName = const_cast<char*>("u");
    handle_t h = 0;
    EXPECT_EQ(engine.ops().connect(fake.hServer, &req, &h), ER_SUCCESS);
    return h;
  }
  handle_t Cursor(handle_t hConn) {
    handle_t h = 0;
    EXPECT_EQ(engine.ops().cursor(hConn, &h), ER_SUCCESS);
    return h;
  }
  // Counts the global connection table slots whose version is nonzero. The loop guard also checks
  // handleArray, so a table that was never allocated counts as 0.
  static int LiveConnections() {
    int n = 0;
    for (uns16 i = 0; i < conHandles.numAllocated && conHandles.handleArray; i++)
      n += conHandles.handleArray[i].version != 0;
    return n;
  }
  // Walks the server record's pConnInfo list from its head. The list's own order is the order
  // returned, and the tests compare it to the order in which the connections were made.
  std::vector<handle_t> SavedRequests() {
    std::vector<handle_t> out;
    for (auto* n = static_cast<CONNINFO*>(ODBC_ServerRec(fake.hServer)->pConnInfo); n; n = n->pNext)
      out.push_back(n->hConn);
    return out;
  }
  // Rows of (INTEGER row number, VARCHAR "r<n>") for the fake's results.
  void IntTextRows(sgn32 n) {
    // Resetting fetched makes a new result start over from its first row, even if an earlier test
    // consumed rows.
    fake.rows = n;
    fake.fetched = 0;
    // Column 0 is a 4-byte signed integer. Column 1 is a VARCHAR whose width comes from
    // Dataset_SizeCol for 20 characters.
    fake.shape = {{CTYPE_SGN32, 4}, {CTYPE_VCHR, Dataset_SizeCol(CTYPE_VCHR, 20)}};
    // Fills batch slot `at` with the fake's row number. The text cell is bounded to 20 bytes by
    // snprintf, so row 24 becomes "r24".
    fake.fillRow = [](sgn32 row, Dataset* ds, sgn32 at) {
      memcpy(Coldata_Cell(&ds->col[0], uint64_t(at)), &row, 4);
      ds->col[0].indicators[at] = 0;
      snprintf(Coldata_Cell(&ds->col[1], uint64_t(at)), 20, "r%d", row);
      ds->col[1].indicators[at] = 0;
    };
  }
};

// The engine's table must be a separate object from the backend's, while the inner DRV still
// points at the backend's table.
TEST_F(FilterTest, InstallsOnceAndReplacesOnlyItsSlots) {
  drv_ops* first = engine.active.ops;
  EXPECT_NE(first, &fake.ops);
  EXPECT_EQ(SCs_InnerDRV()->ops, &fake.ops);
  EXPECT_EQ(first->fetch, SCs_Fetch);
  EXPECT_EQ(first->connect, SCs_Connect);
  // The statement operations are the engine's; slots it leaves keep the backend's entries.
  EXPECT_EQ(first->prepare, SCs_Prepare);
  EXPECT_EQ(first->ddTables, SCs_DDTables);
  EXPECT_EQ(first->server, fake.ops.server);
  EXPECT_EQ(first->commit, fake.ops.commit);
  // A second installation only points its DRV at the engine's table.
  drv_ops other{};
  DRV again{0, &other};
  // Installing again returns 0 and hands out the same engine table. The inner DRV is not replaced
  // by the engine's own table.
  EXPECT_EQ(SCs_InitDRV(&again), 0);
  EXPECT_EQ(again.ops, first);
  EXPECT_EQ(SCs_InnerDRV()->ops, &fake.ops);
}

TEST_F(FilterTest, GetInfoAnswersTable) {
  handle_t c = Connect();
  // Type 11 gets a 6-character text answer. Types 28 and 85 get integer answers, and types 92 and
  // 26 are left unset in the fake.
  fake.texts[DRVP_CONN_INFO_TEXT + 11] = "abcdef";
  fake.ints[DRVP_CONN_INFO_INT + 28] = 4;
  fake.ints[DRVP_CONN_INFO_INT + 85] = 1;
  struct Case {
    UWORD type;
    SWORD size;
    errcode_t rc;
    SWORD len;
    std::string text;  // for string answers: the buffer's text
    sgn32 value;       // for integer answers
  } cases[] = {
      {11, 64, ER_SUCCESS, 6, "abcdef", 0},
      {11, 7, ER_SUCCESS, 6, "abcdef", 0},
      {11, 6, ER_DATA_TRUNCATED, 6, "abcde", 0},  // the terminator always fits
      {11, 1, ER_DATA_TRUNCATED, 6, "", 0},
      {28, 4, ER_SUCCESS, 4, "", 4},
      {28, 2, ER_INVALID_ARGUMENT, 0, "", 0},
      {85, 2, ER_SUCCESS, 2, "", 1},  // NULL collation, a 16-bit answer
      {92, 4, ER_INVALID_OPTION, 0, "", 0},
      {26, 4, ER_DRV_NO_SUPPORT, 0, "", 0},  // the backend's failure comes back
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("type " + std::to_string(k.type) + " size " + std::to_string(k.size));
    // One spare byte beyond the largest size, 64, lets buf[k.size] be checked. Filling with 'X'
    // exposes any write past the given size. For example, at size 6 the answer "abcdef" becomes
    // "abcde" plus a terminator, len still reports 6, and buf[6] stays 'X'.
    char buf[65];
    memset(buf, 'X', sizeof buf);
    SWORD len = 0;
    errcode_t rc = SC_GetInfo(SCs_InnerDRV(), c, k.type, buf, k.size, &len);
    EXPECT_EQ(rc, k.rc);
    // Only success and truncation report a length and contents; every other code skips those
    // checks.
    if (rc != ER_SUCCESS && rc != ER_DATA_TRUNCATED) continue;
    EXPECT_EQ(len, k.len);
    if (k.type == 11) {
      EXPECT_EQ(std::string(buf), k.text);
      EXPECT_EQ(buf[k.size], 'X') << "nothing written past the buffer";
    } else {
      // The reported length sets how many bytes are read: 4 for type 28 and 2 for type 85. Type 28
      // with a 2-byte buffer is refused instead.
      sgn32 v = 0;
      memcpy(&v, buf, size_t(k.len));
      EXPECT_EQ(v, k.value);
    }
  }
}

// Both positions start at 7, so a refused row shows both fields untouched. With a known size of 4,
// rows 4 and -2 move only Position, while 0 and -3 also move RSPosition. Rows 5, -4 and -1 fail. A
// size of -1 accepts row 5.
TEST(RowPosition, SetTable) {
  struct Case {
    sgn32 rsltSetSize, irow;
    errcode_t rc;
    positn_t position, rsPosition;
  } cases[] = {
      {4, 5, ER_INVALID_ROW_VALUE, 7, 7},
      {-1, 5, ER_SUCCESS, 5, 7},
      {4, 4, ER_SUCCESS, 4, 7},
      {4, -2, ER_SUCCESS, -2, 7},
      {4, 0, ER_SUCCESS, 0, 0},
      {4, -3, ER_SUCCESS, -3, -3},
      {4, -4, ER_INVALID_ROW_VALUE, 7, 7},
      {4, -1, ER_INVALID_ROW_VALUE, 7, 7},
  };
  for (const Case& k : cases) {
    TSCCL s{};
    s.RsltSetSize = k.rsltSetSize;
    s.Position = s.RSPosition = 7;
    EXPECT_EQ(SC_RowPositionSet(&s, k.irow), k.rc) << k.irow;
    EXPECT_EQ(s.Position, k.position) << k.irow;
    EXPECT_EQ(s.RSPosition, k.rsPosition) << k.irow;
  }
  TSCCL s{};
  s.RsltSetSize = 9;
  s.Position = s.RSPosition = 3;
  // Reset returns the size to -1, which the table shows accepts any row, and both positions to 0.
  SC_Reset(&s);
  EXPECT_EQ(s.RsltSetSize, -1);
  EXPECT_EQ(s.Position, 0);
  EXPECT_EQ(s.RSPosition, 0);
}

TEST_F(FilterTest, CapabilityStringFromWordOrQuestions) {
  handle_t c = Connect();
  struct Case {
    std::map<uns32, sgn32> ints;
    std::string want;
  } cases[] = {
      {{{DRVP_CONN_CAPABILITIES, 6143}, {DRVP_CONN_INFO_INT + 23, 2}}, "001.005:111111200100"},
      {{{DRVP_CONN_CAPABILITIES, 5887}, {DRVP_CONN_INFO_INT + 23, 1}}, "001.005:111111100100"},
      // Commit behaviour unanswered: 0; bits 13 and 14 and the two switches.
      {{{DRVP_CONN_CAPABILITIES, (1 << 13) | (1 << 14)}, {0x22010014, 1}, {0x22010015, 7}},
       "001.005:000001011011"},
      // No word: the five switches are asked one by one.
      {{{0x22010006, 1}, {0x2201000e, 0}, {0x22010004, 1}, {0x22010008, 0}, {0x22010005, 3}},
       "001.005:101011000000"},
  };
  for (const Case& k : cases) {
    fake.ints = k.ints;
    char buf[64] = {0};
    uns16 len = 0;
    // Take empties the call log, so calls.at(0) is the first call this request makes.
    fake.Take();
    ASSERT_EQ(engine.ops().getDrvParameter(c, DRVP_CONN_CAPABILITY_STRING, buf, sizeof buf, &len),
              ER_SUCCESS);
    EXPECT_EQ(std::string(buf), k.want);
    // The engine first asks the backend to set its switch to 3.
    EXPECT_EQ(fake.calls.at(0), "setDrvParameter " + HandleText(c) + " 2201000c 3");
  }
  // Other connection codes go to the backend; dead handles answer 21.
  fake.ints = {{DRVP_CONN_UNICODE, 1}};
  sgn32 v = 0;
  // A connection code other than the capability string comes back from the backend's answer.
  EXPECT_EQ(engine.ops().getDrvParameter(c, DRVP_CONN_UNICODE, &v, 4, nullptr), ER_SUCCESS);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(engine.ops().getDrvParameter(0xBBBB0042, DRVP_CONN_CAPABILITY_STRING, &v, 4, nullptr),
            ER_INVALID_ARGUMENT);
  // A statement code on a handle that is not a live cursor is refused in the same way.
  EXPECT_EQ(engine.ops().getDrvParameter(0xCCCC0042, DRVP_STMT_ROW_COUNT, &v, 4, nullptr),
            ER_INVALID_ARGUMENT);
}

TEST_F(FilterTest, SavedRequestsFollowTheirConnections) {
  // Ending the only, the first, a middle or the last connection removes its request.
  struct Case {
    int n, end;
  } cases[] = {{1, 0}, {3, 0}, {3, 1}, {3, 2}};
  // Each case makes n connections, ends the one at index end, and then ends the rest. The list
  // must therefore be empty before the next case starts.
  for (const Case& k : cases) {
    std::vector<handle_t> conns;
    for (int i = 0; i < k.n; i++) conns.push_back(Connect());
    EXPECT_EQ(SavedRequests(), conns);
    // The first connection's saved request holds the same path and user text, and its record has a
    // key cache.
    CONNINFO* info = SCs_ConnInfoFind(ODBC_ServerRec(fake.hServer), conns[0]);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->pConnect->dbPath, "dsn");
    EXPECT_STREQ(info->pConnect->userName, "u");
    EXPECT_NE(ODBC_ConnectRec(conns[0])->keyCache, nullptr);
    ASSERT_EQ(engine.ops().endConnect(conns[size_t(k.end)]), ER_SUCCESS);
    handle_t ended = conns[size_t(k.end)];
    // Erasing the same index from the local copy expects the other requests to keep their relative
    // order.
    conns.erase(conns.begin() + k.end);
    EXPECT_EQ(SavedRequests(), conns);
    // A new connection (the ended one's slot free again) finds only its own request.
    handle_t again = Connect();
    // The new handle must differ from the ended one, and exactly one saved request may name it.
    EXPECT_NE(again, ended);
    int mine = 0;
    for (handle_t h : SavedRequests()) mine += h == again;
    EXPECT_EQ(mine, 1);
    for (handle_t h : SavedRequests()) engine.ops().endConnect(h);
    EXPECT_TRUE(SavedRequests().empty());
  }
  // Ending an unknown connection handle is refused.
  EXPECT_EQ(engine.ops().endConnect(0xBBBB0042), ER_INVALID_ARGUMENT);
}

TEST_F(FilterTest, FailedConnectLeavesNoConnection) {
  // The backend refuses: its code comes back and nothing is saved.
  fake.fail["connect"] = {ER_CONN_REJECTED_DS};
  ::Connect req{};
  // h starts nonzero so the later checks prove that a failing connect writes 0.
  handle_t h = 7;
  EXPECT_EQ(engine.ops().connect(fake.hServer, &req, &h), ER_CONN_REJECTED_DS);
  EXPECT_TRUE(SavedRequests().empty());
  // The engine's own allocations fail: the backend connection is ended too.
  for (long n : {0L, 1L, 2L}) {
    fake.Take();
    // Fault injection is armed with 0, 1 or 2 around this single connect and disarmed with -1
    // right after. Only the engine's connect runs while it is armed.
    vyr_fault_inject(n);
    errcode_t rc = engine.ops().connect(fake.hServer, &req, &h);
    vyr_fault_inject(-1);
    EXPECT_EQ(rc, ER_NO_MEMORY) << n;
    EXPECT_EQ(h, 0u);
    // Exactly one endConnect must reach the backend. The taken call log is printed when this check
    // fails.
    EXPECT_EQ(fake.Count("endConnect"), 1u) << fake.Take();
    EXPECT_TRUE(SavedRequests().empty());
    // No connection slot may remain live after the failure.
    EXPECT_EQ(LiveConnections(), 0);
  }
}

TEST_F(FilterTest, NewCursorAsksTheBackendInOrder) {
  handle_t c = Connect();
  fake.ints = {{DRVP_CONN_PARAM_OP, 1},      {DRVP_CONN_MAX_PARAMS, 99},    {DRVP_CONN_INFO_INT + 28, 2},
               {DRVP_CONN_INFO_INT + 93, 3}, {DRVP_CONN_INFO_INT + 99, 16}, {DRVP_CONN_INFO_INT + 85, 1}};
  fake.texts = {{DRVP_CONN_INFO_TEXT + 29, "\""},
                {DRVP_CONN_INFO_TEXT + 47, "alice"},
                {DRVP_CONN_INFO_TEXT + 17, "PostgreSQL"}};
  // Clears the log so the comparison below holds only the calls made by creating the cursor.
  fake.Take();
  handle_t k = Cursor(c);
  std::string C = HandleText(c);
  // Comparing the whole string pins the exact order: the backend's cursor call, then 13 parameter
  // questions on the connection. Any extra, missing or reordered call fails.
  EXPECT_EQ(fake.Take(), "cursor " + C + "; getDrvParameter " + C + " 22010004; getDrvParameter " + C +
                             " 22010002; getDrvParameter " + C + " 22010007; getDrvParameter " + C +
                             " 2201000b; getDrvParameter " + C + " 22010009; getDrvParameter " + C +
                             " 22010013; getDrvParameter " + C + " 2104001d; getDrvParameter " + C +
                             " 2204001c; getDrvParameter " + C + " 2204005d; getDrvParameter " + C +
                             " 2104002f; getDrvParameter " + C + " 21040011; getDrvParameter " + C +
                             " 22040063; getDrvParameter " + C + " 22040055");
  // The answers 2, 3 and 16 land in idIdentCase, idQIdentCase and maxOrderBy. The quote text '"'
  // becomes idQuoteChar.
  const TSCCL& s = ODBC_CursorRec(k)->st_sccl;
  EXPECT_EQ(s.RSSize, 1);
  EXPECT_EQ(s.RsltSetSize, -1);
  EXPECT_EQ(s.ConcType, 1);
  EXPECT_EQ(s.bRetrieveData, 1);
  EXPECT_EQ(s.KSPosition, -6);
  EXPECT_EQ(s.cRowsProcessed, uns32(-1));
  EXPECT_EQ(s.bHasParamOp, 1);
  EXPECT_EQ(s.bNeedBind, 0);
  EXPECT_EQ(s.cMaxParams, 99);
  EXPECT_EQ(s.idQuoteChar, '"');
  EXPECT_EQ(s.idIdentCase, 2);
  EXPECT_EQ(s.idQIdentCase, 3);
  EXPECT_STREQ(s.pszUserName, "alice");
  EXPECT_STREQ(s.pszDbmsName, "PostgreSQL");
  EXPECT_EQ(s.maxOrderBy, 16);
  EXPECT_EQ(s.fNullCollation, 1);
  // Each new cursor state gets a snapshot and points back to the record that holds it.
  EXPECT_NE(s.pSnapShot, nullptr);
  EXPECT_EQ(s.pParent, ODBC_CursorRec(k));

  // Unanswered questions keep the defaults; a blank quote character is none.
  fake.ints.clear();
  fake.texts = {{DRVP_CONN_INFO_TEXT + 29, " "}};
  // The reference binds into a second cursor's record while the first cursor stays open on the
  // same connection.
  const TSCCL& d = ODBC_CursorRec(Cursor(c))->st_sccl;
  EXPECT_EQ(d.idQuoteChar, 0);
  EXPECT_EQ(d.idIdentCase, 1);
  EXPECT_EQ(d.idQIdentCase, 4);
  EXPECT_EQ(d.cMaxParams, 255);
  EXPECT_EQ(d.pszUserName, nullptr);
}

TEST_F(FilterTest, EmulatedStatementsMakeCursorsStatic) {
  handle_t c = Connect();
  // Sets the emulation switch on the connection before the cursor is made.
  ODBC_ConnectRec(c)->bMultipleActiveStmtsEmul = 1;
  fake.Take();
  handle_t h = 0;
  // The fake's cursor copies nothing: the record gets the switch as the backend's would.
  fake.ops.cursor = [](handle_t hc, handle_t* ph) {
    _Connect* conn = ODBC_ConnectRec(hc);
    _Cursor* pc = new _Cursor{};
    pc->pConnect = conn;
    HandleRegister(&crsHandles, ph, pc);
    pc->st_sccl.bMultipleActiveStmtsEmul = conn->bMultipleActiveStmtsEmul;
    return ER_SUCCESS;
  };
  ASSERT_EQ(engine.ops().cursor(c, &h), ER_SUCCESS);
  // The engine's last call sets a statement parameter on the new cursor handle to 3.
  EXPECT_EQ(fake.calls.back(), "setDrvParameter " + HandleText(h) + " 32030006 3");
}

TEST_F(FilterTest, FailedStateSetUpLeavesNoCursor) {
  handle_t c = Connect();
  fake.Take();
  handle_t h = 5;
  // The first armed fault hits while the engine sets up the cursor state. The backend cursor that
  // was already created must then be ended once, and h must be cleared.
  vyr_fault_inject(0);
  errcode_t rc = engine.ops().cursor(c, &h);
  vyr_fault_inject(-1);
  EXPECT_EQ(rc, ER_NO_MEMORY);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(fake.Count("endCursor"), 1u);
}

TEST_F(FilterTest, ForwardOnlyFetchGoesStraightToTheBackend) {
  handle_t k = Cursor(Connect());
  IntTextRows(3);
  fake.Take();
  Dataset ds{};
  // The cursor type is left as created, so the engine forwards the same count. The result is 2 of
  // the 3 rows in one backend fetch.
  ASSERT_EQ(engine.ops().fetch(k, 2, &ds), ER_SUCCESS);
  EXPECT_EQ(ds.nRows, 2);
  EXPECT_EQ(fake.Take(), "fetch " + HandleText(k) + " 2");
  Dataset_Done(&ds);
  // A backend fetch failure comes back unchanged, and the dataset is still released afterwards.
  fake.fail["fetch"] = {ER_GENERAL_ERROR};
  EXPECT_EQ(engine.ops().fetch(k, 2, &ds), ER_GENERAL_ERROR);
  Dataset_Done(&ds);
}

TEST_F(FilterTest, StaticFetchReadsTheSnapshot) {
  // Locking concurrency keeps the backend cursor open; the others close it.
  for (sgn32 conc : {1, 2, 4}) {
    handle_t k = Cursor(Connect());
    TSCCL& s = ODBC_CursorRec(k)->st_sccl;
    s.CursType = SQL_CURSOR_STATIC;
    s.ConcType = conc;
    // With 25 rows and batches of 10, the counts are 10, 10, 5, then 0 twice. Index 4 of the third
    // batch is row 20 + 4, so its text is "r24".
    IntTextRows(25);
    fake.Take();
    std::vector<sgn32> got;
    for (int i = 0; i < 5; i++) {
      Dataset ds{};
      ASSERT_EQ(engine.ops().fetch(k, 10, &ds), ER_SUCCESS);
      got.push_back(ds.nRows);
      if (i == 2) {
        EXPECT_EQ(CellText(ds, 1, 4), "r24");
      }
      Dataset_Done(&ds);
    }
    EXPECT_EQ(got, (std::vector<sgn32>{10, 10, 5, 0, 0}));
    EXPECT_EQ(s.RsltSetSize, 25);
    EXPECT_TRUE(s.f_state & SCCL_SNAPSHOT_READ);
    // The whole result is read at the first fetch, until an empty batch.
    EXPECT_EQ(fake.Count("fetch"), 2u);
    EXPECT_EQ(fake.Count("close"), conc == SQL_CONCUR_LOCK ? 0u : 1u);
    // Close discards the snapshot; the next fetch reads a fresh result.
    ASSERT_EQ(engine.ops().close(k), ER_SUCCESS);
    EXPECT_FALSE(s.f_state & SCCL_SNAPSHOT_READ);
    EXPECT_TRUE(s.f_state & SCCL_CLOSED);
  }
}

TEST_F(FilterTest, KeptBindAndParameterCopies) {
  handle_t k = Cursor(Connect());
  TSCCL& s = ODBC_CursorRec(k)->st_sccl;
  Bindesc b[2] = {{sqltype_t(SQL_INTEGER), CTYPE_SGN32, 10, 0, 1},
                  {sqltype_t(SQL_VARCHAR), CTYPE_VCHR, 20, 0, 1}};
  // The engine keeps its own copy of the two bind descriptors. Binding zero descriptors frees that
  // copy and nulls the pointer.
  ASSERT_EQ(engine.ops().bind(k, 2, b), ER_SUCCESS);
  ASSERT_EQ(s.nParamInfo, 2);
  EXPECT_EQ(s.pParamInfo[1].sqlType, SQL_VARCHAR);
  ASSERT_EQ(engine.ops().bind(k, 0, nullptr), ER_SUCCESS);
  EXPECT_EQ(s.nParamInfo, 0);
  EXPECT_EQ(s.pParamInfo, nullptr);
  // Parameters are copied for scrollable cursors only.
  for (sgn32 type : {0, 1, 2, 3}) {
    s.CursType = type;
    // Clearing f_state makes the flag check reflect only this call's parameters.
    s.f_state = 0;
    // Builds a one-row, one-column integer dataset for the parameters call.
    Dataset* p = static_cast<Dataset*>(calloc(1, sizeof(Dataset)));
    Dataset_Init(p, 1);
    p->nCols = 1;
    p->col[0].cType = CTYPE_SGN32;
    p->col[0].width = 4;
    Dataset_AllocColumns(p, 1);
    p->nRows = 1;
    ASSERT_EQ(engine.ops().parameters(k, p), ER_SUCCESS);
    // Type 0 keeps neither a copy nor the flag; types 1 to 3 keep both.
    EXPECT_EQ(s.parameters != nullptr && (s.f_state & SCCL_HAS_PARAMS), type != 0) << type;
  }
}

TEST_F(FilterTest, RowCountOfScrollableSelects) {
  handle_t k = Cursor(Connect());
  TSCCL& s = ODBC_CursorRec(k)->st_sccl;
  // 77 is the backend's own answer, returned whenever the engine does not answer itself.
  fake.ints[DRVP_STMT_ROW_COUNT] = 77;
  struct Case {
    sgn32 type;
    expr_t req;
    uns32 processed;
    sgn32 rsltSetSize;
    sgn32 want;
  } cases[] = {
      {1, EXPR_SELECT_STATEMENT, uns32(-1), 12, 12},
      {1, EXPR_SELECT_STATEMENT, 5, 12, 5},
      {3, EXPR_SELECT_STATEMENT, uns32(-1), 30, 30},
      {0, EXPR_SELECT_STATEMENT, 5, 12, 77},
      {1, expr_t(0), 5, 12, 77},
  };
  // For types 1 and 3 with a select, a set cRowsProcessed is returned (5). When it is all ones,
  // RsltSetSize is returned instead (12 or 30). Type 0, or a request that is not a select, gets
  // the backend's 77.
  for (const Case& c : cases) {
    s.CursType = c.type;
    s.Rqst.reqType = c.req;
    s.cRowsProcessed = c.processed;
    s.RsltSetSize = c.rsltSetSize;
    sgn32 v = 0;
    uns16 len = 0;
    ASSERT_EQ(engine.ops().getDrvParameter(k, DRVP_STMT_ROW_COUNT, &v, 4, &len), ER_SUCCESS);
    EXPECT_EQ(v, c.want);
    EXPECT_EQ(len, 4);
  }
  s.Rqst.reqType = expr_t(0);
}

TEST_F(FilterTest, EndingAConnectionEndsItsCursorsFirst) {
  handle_t c = Connect();
  handle_t k1 = Cursor(c), k2 = Cursor(c);
  // A static cursor with a spilled snapshot, and an auxiliary cursor.
  TSCCL& s = ODBC_CursorRec(k1)->st_sccl;
  s.CursType = SQL_CURSOR_STATIC;
  // 6000 rows are enough for the first fetch to spill the static snapshot, as the assertion below
  // requires.
  IntTextRows(6000);
  Dataset ds{};
  ASSERT_EQ(engine.ops().fetch(k1, 10, &ds), ER_SUCCESS);
  Dataset_Done(&ds);
  ASSERT_EQ(s.pSnapShot->SSC.fState, DSC_SPILLED);
  // Opening an auxiliary cursor on the second state stores its handle in hSCCurs.
  ASSERT_EQ(scs_p_AuxCursorOpen(&ODBC_CursorRec(k2)->st_sccl), ER_SUCCESS);
  handle_t aux = ODBC_CursorRec(k2)->st_sccl.hSCCurs;
  // Ending the connection must leave two fewer temporary files open than are open here.
  const int before = OpenTempFiles();
  fake.Take();
  ASSERT_EQ(engine.ops().endConnect(c), ER_SUCCESS);
  EXPECT_EQ(OpenTempFiles(), before - 2);
  // All three cursor records, the auxiliary one included, are gone after the connection ends.
  EXPECT_EQ(ODBC_CursorRec(k1), nullptr);
  EXPECT_EQ(ODBC_CursorRec(k2), nullptr);
  EXPECT_EQ(ODBC_CursorRec(aux), nullptr);
  const std::string calls = fake.Take();
  EXPECT_NE(calls.find("endCursor " + HandleText(aux)), std::string::npos) << calls;
  // The first endCursor in the log must come before endConnect.
  EXPECT_LT(calls.find("endCursor"), calls.find("endConnect")) << calls;
}

TEST_F(FilterTest, DeadHandles) {
  const handle_t dead = 0xCCCC0042;
  Dataset ds{};
  // Each entry point refuses the unknown handle with ER_INVALID_ARGUMENT. Parameters is given a
  // null dataset, and bind is given a null descriptor array.
  EXPECT_EQ(engine.ops().endCursor(dead), ER_INVALID_ARGUMENT);
  EXPECT_EQ(engine.ops().bind(dead, 0, nullptr), ER_INVALID_ARGUMENT);
  EXPECT_EQ(engine.ops().parameters(dead, nullptr), ER_INVALID_ARGUMENT);
  EXPECT_EQ(engine.ops().fetch(dead, 1, &ds), ER_INVALID_ARGUMENT);
  EXPECT_EQ(engine.ops().close(dead), ER_INVALID_ARGUMENT);
}

TEST(AuxErrors, MovedInOrderAndPatched) {
  ErrorQ to{}, from{};
  // The target queue already holds one message, so the moved messages must be appended after it.
  QErrorMsg(&to, DBErrMsgCreate("mine", 0, "S1000"));
  QErrorMsg(&from, DBErrMsgCreate("a", 0, "42S02"));
  QErrorMsg(&from, DBErrMsgCreate("b", 0, "01S01"));
  // Moving empties the source and keeps its order: "mine", "a", "b".
  AppendAuxCursorErrors(&to, &from);
  EXPECT_EQ(from.pFirstMsg, nullptr);
  ASSERT_EQ(CountErrorMsgQ(&to), 3);
  EXPECT_STREQ(to.pFirstMsg->pNextMsg->msgBuf, "a");
  // The first patch drops the trailing 01S01 message. The second finds 42S02 at the end and leaves
  // two messages.
  PatchErrorMsgQ(&to);
  EXPECT_EQ(CountErrorMsgQ(&to), 2);
  PatchErrorMsgQ(&to);
  EXPECT_EQ(CountErrorMsgQ(&to), 2) << "only a trailing 01S01 goes";
  // Flushing releases the messages still queued.
  FlushErrorMsgQ(&to);
}

}  // namespace
}  // namespace engine_test
