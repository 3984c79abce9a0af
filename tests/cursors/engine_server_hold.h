// The engine in front of the real backend (through the pass-through
// interposer): a server hold of our own configuration, connections by
// connection string, and helpers that run SQL through the engine's table.
#pragma once

#include "cursors/discovery.h"
#include "cursors/engine_fixture.h"
#include "fixtures/engine/interposer.h"
#include "fixtures/support/odbc_config.h"
#include "fixtures/support/support.h"
#include "model/drv_param_codes.h"

namespace engine_test {

// The test server of scripts/pg.sh, by its environment.
inline std::string PgConnStr() {
  // Only the port has no fallback here; OnPostgres skips its test before connecting when
  // SQLGATE_PG_PORT is unset, while user and database default to "postgres" and "sqlgate".
  const char* port = getenv("SQLGATE_PG_PORT");
  const char* user = getenv("SQLGATE_PG_USER");
  const char* db = getenv("SQLGATE_PG_DB");
  return std::string("DRIVER=") + test_support::kPgDriver + ";Servername=127.0.0.1;Port=" + port +
         ";Database=" + (db ? db : "sqlgate") + ";Username=" + (user ? user : "postgres") + ";Password=";
}

// A fixture where each test gets its own temporary ODBC configuration, an Interposer wrapping the
// driver, the engine over that interposer, and one server handle opened in SetUp that the helpers
// below connect through.
class EngineServerHold : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  Interposer ip;
  // Built from ip.drv, so ip must stay declared before engine: members are initialised in
  // declaration order.
  EngineOver engine{ip.drv};
  handle_t hServer = 0;

  void SetUp() override {
    test_support::set_odbc_config_in(dir.path());
    // Registers the SQLite3 and PostgreSQL sections in the temporary odbcinst.ini, naming the
    // libraries the tests connect to.
    test_support::write_file(dir.file("odbcinst.ini"),
                             std::string("[SQLite3]\nDriver=") + test_support::kSqliteDriver +
                                 "\n\n[PostgreSQL]\nDriver=" + test_support::kPgDriver + "\n");
    ASSERT_EQ(engine.ops().server(nullptr, &hServer), ER_SUCCESS);
    char buf[16];
    // The agent-name query must succeed on the new server handle before any test runs.
    ASSERT_EQ(engine.ops().getDrvParameter(hServer, DRVP_SRV_AGENT_NAME, buf, sizeof buf, nullptr),
              ER_SUCCESS);
  }
  void TearDown() override {
    while (numServers > 0) engine.ops().endServer(hServer);
  }

  // The connection string goes into the record as a heap copy; Connect_Done runs after connect
  // whatever it returns, and connect's code is passed back.
  errcode_t Connect(const std::string& connStr, handle_t* ph) {
    ::Connect rec{};
    rec.dbOptions = strdup(connStr.c_str());
    errcode_t e = engine.ops().connect(hServer, &rec, ph);
    Connect_Done(&rec);
    return e;
  }
  // Empty when errInfo itself fails; otherwise one line per message, with a null message as an
  // empty line.
  std::string Errors(handle_t h) {
    std::string out;
    ErrInfo info{};
    if (engine.ops().errInfo(h, &info) != ER_SUCCESS) return out;
    for (unsigned i = 0; i < info.messageCount; i++)
      out += std::string(info.messages[i] ? info.messages[i] : "") + "\n";
    ErrInfo_Done(&info);
    return out;
  }
  // The default type is left as it is, and only another type is set. Failures are EXPECTs, so the
  // handle is returned even when cursor failed.
  handle_t NewCursor(handle_t conn, sgn32 type = SQL_CURSOR_FORWARD_ONLY) {
    handle_t h = 0;
    EXPECT_EQ(engine.ops().cursor(conn, &h), ER_SUCCESS) << Errors(conn);
    if (type != SQL_CURSOR_FORWARD_ONLY) {
      EXPECT_EQ(engine.ops().setDrvParameter(h, DRVP_STMT_CURSOR_TYPE, &type), ER_SUCCESS);
    }
    return h;
  }
  // A one-shot cursor: execute runs only after a successful prepare, the cursor is ended either
  // way, and the first failing code is returned.
  errcode_t Exec(handle_t conn, const std::string& sql) {
    handle_t h = NewCursor(conn);
    errcode_t e = engine.ops().prepare(h, const_cast<char*>(sql.c_str()));
    if (e == ER_SUCCESS) e = engine.ops().execute(h);
    engine.ops().endCursor(h);
    return e;
  }
  // Leaves the cursor open for the caller's fetches.
  errcode_t Open(handle_t h, const std::string& sql) {
    errcode_t e = engine.ops().prepare(h, const_cast<char*>(sql.c_str()));
    return e == ER_SUCCESS ? engine.ops().execute(h) : e;
  }
  // Reads batches of up to maxRows until an empty batch or an error; with 25 rows and maxRows 100,
  // the first fetch gives 25 rows and the second, empty, ends the loop.
  std::vector<std::vector<std::string>> FetchAll(handle_t h, uns16 maxRows = 100) {
    std::vector<std::vector<std::string>> rows;
    // Caps the loop at 100000 batches.
    for (int guard = 0; guard < 100000; guard++) {
      Dataset ds{};
      errcode_t e = engine.ops().fetch(h, maxRows, &ds);
      EXPECT_EQ(e, ER_SUCCESS) << Errors(h);
      if (e != ER_SUCCESS || ds.nRows == 0) {
        Dataset_Done(&ds);
        break;
      }
      for (int r = 0; r < ds.nRows; r++) {
        std::vector<std::string> row;
        for (int c = 0; c < ds.nCols; c++) row.push_back(CellText(ds, c, r));
        rows.push_back(row);
      }
      Dataset_Done(&ds);
    }
    return rows;
  }
  // A type of 0 is the ODBC forward-only value, so NewCursor sets no cursor type.
  std::vector<std::vector<std::string>> Query(handle_t conn, const std::string& sql, sgn32 type = 0,
                                              uns16 maxRows = 100) {
    handle_t h = NewCursor(conn, type);
    EXPECT_EQ(Open(h, sql), ER_SUCCESS) << Errors(h);
    auto rows = FetchAll(h, maxRows);
    engine.ops().endCursor(h);
    return rows;
  }
  std::string CapabilityString(handle_t conn) {
    // Zeroed so the text stays terminated when the engine writes less than the buffer.
    char buf[64] = {0};
    uns16 len = 0;
    EXPECT_EQ(engine.ops().getDrvParameter(conn, 0x21010010, buf, sizeof buf, &len), ER_SUCCESS);
    return buf;
  }
  // The table's owner and name as the engine resolves them, or the error code.
  std::string Resolve(handle_t hCursor, const char* owner, const char* name) {
    // Reaches the cursor's internal state directly rather than through the engine's operations.
    TSCCL* s = &ODBC_CursorRec(hCursor)->st_sccl;
    TableDesc t{strdup(""), strdup(owner), strdup(name), strdup("")};
    errcode_t rc = scs_p_GetTblAttribs(s, &t, 1);
    // On success, owner and name as GetTblAttribs left them in t; otherwise "error N".
    std::string out =
        rc == ER_SUCCESS ? std::string(t.pszOwner) + "." + t.pszName : "error " + std::to_string(rc);
    TableDescDestroy(&t);
    return out;
  }
  // Attributes first, then column descriptions; a failure in either gives a single "error N"
  // entry, and each column otherwise reads "name:SQLType".
  std::vector<std::string> Columns(handle_t hCursor, const char* owner, const char* name) {
    TSCCL* s = &ODBC_CursorRec(hCursor)->st_sccl;
    TableDesc t{strdup(""), strdup(owner), strdup(name), strdup("")};
    alist_t* list = alist_Alloc(sizeof(SCColDesc));
    std::vector<std::string> out;
    errcode_t rc = scs_p_GetTblAttribs(s, &t, 1);
    if (rc == ER_SUCCESS) rc = scs_p_GetTblColDescs(s, &t, 1, 0, list);
    if (rc != ER_SUCCESS) out.push_back("error " + std::to_string(rc));
    // The rc test keeps the list from being read after a failure.
    for (unsigned i = 0; rc == ER_SUCCESS && i < list->cUsed; i++) {
      auto* d = static_cast<SCColDesc*>(alist_At(list, i));
      out.push_back(std::string(d->col_name) + ":" + std::to_string(d->SQLType));
    }
    // Runs on every path, releasing each column description with SCColDescDestroy.
    alist_Dealloc(&list, SCColDescDestroy);
    TableDescDestroy(&t);
    return out;
  }
};

}  // namespace engine_test
