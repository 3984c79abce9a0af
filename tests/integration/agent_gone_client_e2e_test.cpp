// End to end: the records of a client that went away are ended however long
// a call keeps them busy. Client Z holds an idle server hold throughout.
// Client X (manual commit) inserts a row and leaves it uncommitted; a commit
// on X's connection then waits on a lock held outside the agent, made either
// by Y (another TCP stream of X's host, on X's handle) or by X itself, and X
// resets its TCP stream meanwhile. Once that commit has returned and the
// outside lock is gone, X's records are ended while Z's hold stays: the
// agent's descriptors and X's driver connection are back to their count
// before X, the uncommitted row is gone and an outside writer succeeds. On
// SQLite (a reader outside the agent holds the file) and on PostgreSQL (an
// uncommitted duplicate of X's row checked at commit).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "agent_client.h"
#include "bounded_call.h"
#include "model/drv_param_codes.h"

using namespace agent_test;

namespace {

struct Case {
  const char* name;
  bool pg;
  // The waiting commit is Y's, on X's handle; otherwise X's own.
  bool byY;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The clean-up logs this when a record's session stays busy past its wait,
// and this when such a record is ended after all.
constexpr const char* kLeft = "closed: 1 records";
constexpr const char* kEndedLater = "closed: ended its connection";

class GoneClient : public AgentTest, public ::testing::WithParamInterface<Case> {
 protected:
  // PostgreSQL: the outside party, a session of its own, and an onlooker in
  // autocommit (a transaction would keep one snapshot of the server's activity).
  std::unique_ptr<AgentClient> o, look;
  handle_t hO = 0, hLook = 0;
  FILE* reader = nullptr;  // SQLite: the outside reader
  std::string table, appName;

  void SetUp() override {
    if (GetParam().pg && !getenv("SQLGATE_PG_PORT")) GTEST_SKIP() << "SQLGATE_PG_PORT not set";
    if (!GetParam().pg && access("/usr/bin/sqlite3", X_OK) != 0) GTEST_SKIP() << "no sqlite3 program";
    ToleratePluginLeaks();  // several connections to one SQLite file
    table = "gone_" + std::to_string(getpid());
    appName = "sqlgate_" + table;
    Start();
    // Z (the test's own client) keeps only its server hold.
    ASSERT_EQ(cl->AgentName(hServer), "odbc");
    handle_t h = ConnectTo(*cl, hServer, Plain());
    ASSERT_NE(h, 0u);
    cl->Exec(h, "DROP TABLE IF EXISTS " + table);
    const std::string key =
        GetParam().pg ? "k INTEGER, CONSTRAINT " + table + "_k UNIQUE (k) DEFERRABLE INITIALLY DEFERRED"
                      : "k INTEGER PRIMARY KEY";
    ASSERT_EQ(cl->Exec(h, "CREATE TABLE " + table + " (" + key + ")"), ER_SUCCESS) << cl->Errors(h);
    ASSERT_EQ(cl->Simple(dbsvc_endconnect, h), ER_SUCCESS);
    if (GetParam().pg) {
      o = std::make_unique<AgentClient>(proc->port());
      hO = OpenSession(*o, Plain());
      ASSERT_NE(hO, 0u);
      ASSERT_EQ(o->SetInt(hO, DRVP_CONN_AUTOCOMMIT, 0), ER_SUCCESS);
      look = std::make_unique<AgentClient>(proc->port());
      hLook = OpenSession(*look, Plain());
      ASSERT_NE(hLook, 0u);
    }
  }
  void TearDown() override {
    if (reader) pclose(reader);
    o.reset();
    look.reset();
    AgentTest::TearDown();
  }

  std::string Plain() const { return GetParam().pg ? test_support::pg_conn_str() : ConnStr(); }
  // X's data source: SQLite's busy wait outlasts the clean-up's wait for a
  // busy session when Y's commit is the one waiting; PostgreSQL names X's
  // backend so that it can be counted.
  std::string XConnStr() const {
    if (GetParam().pg) return Plain() + ";pqopt={application_name=" + appName + "}";
    return ConnStr() + (GetParam().byY ? ";Timeout=12000" : ";Timeout=3000");
  }

  std::string Sqlite3(const std::string& sql, int* code) {
    std::string out = dir.file("sqlite3.out");
    const std::string cmd = "/usr/bin/sqlite3 " + dir.file("test.db") + " '" + sql + "' >" + out + " 2>&1";
    *code = system(cmd.c_str());
    return test_support::read_file(out);
  }

  // The lock outside the agent that X's commit waits on.
  void HoldOutsideLock() {
    if (GetParam().pg) {
      ASSERT_EQ(o->Exec(hO, "INSERT INTO " + table + " VALUES (1)"), ER_SUCCESS) << o->Errors(hO);
      return;
    }
    const std::string held = dir.file("reader-holds");
    reader = popen(("/usr/bin/sqlite3 " + dir.file("test.db") + " >/dev/null 2>&1").c_str(), "w");
    ASSERT_NE(reader, nullptr);
    std::fprintf(reader, "BEGIN;\nSELECT count(*) FROM %s;\n.shell touch %s\n", table.c_str(), held.c_str());
    std::fflush(reader);
    ASSERT_TRUE(Eventually([&] { return access(held.c_str(), F_OK) == 0; }))
        << "the outside reader did not start";
  }
  // PostgreSQL: the outside duplicate is committed, so X's commit fails.
  void DropOutsideLock() {
    if (GetParam().pg) {
      EXPECT_EQ(o->Simple(dbsvc_commit, hO), ER_SUCCESS) << o->Errors(hO);
      return;
    }
    std::fprintf(reader, "COMMIT;\n.quit\n");
    EXPECT_EQ(pclose(reader), 0);
    reader = nullptr;
  }
  // The commit is held up: PostgreSQL shows X's backend waiting on a lock;
  // SQLite shows nothing, so the call must still be waiting a moment later.
  bool ShowsWaiting(BoundedCall<errcode_t>& commit) {
    if (!GetParam().pg) return !commit.Answered(500);
    const std::string waiting =
        "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
        "application_name = '" +
        appName + "'";
    return Eventually([&] { return commit.Answered(0) || Ask(waiting) == Rows{{"1"}}; }) &&
           !commit.Answered(0);
  }
  Rows Ask(const std::string& sql) {
    return AskBounded(proc.get(), *look, hLook, sql, "the onlooker's query");
  }

  int AgentDescriptors() { return OpenDescriptors(proc->agentPid()); }
  // X's driver connections: PostgreSQL backends by their name, SQLite's open files of the database.
  int DriverConnections() {
    if (GetParam().pg) {
      Rows r = Ask("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + appName + "'");
      return r.size() == 1 ? std::stoi(r[0][0]) : -1;
    }
    int n = 0;
    std::string path = "/proc/" + std::to_string(proc->agentPid()) + "/fd";
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        char target[4096];
        ssize_t len = readlink((path + "/" + e->d_name).c_str(), target, sizeof target - 1);
        n += len > 0 && std::string(target, size_t(len)).find("test.db") != std::string::npos;
      }
      closedir(d);
    }
    return n;
  }

  bool Logged(const std::string& text) {
    return Eventually([&] { return Log().find(text) != std::string::npos; });
  }
};

TEST_P(GoneClient, RecordsEndOnceTheBusyCallReturns) {
  const Case& tc = GetParam();
  AgentClient y(proc->port());  // X's host, over another TCP stream
  ASSERT_EQ(y.AgentName(y.Server()), "odbc");
  const int descriptorsBefore = AgentDescriptors();
  const int driverBefore = DriverConnections();

  auto x = std::make_unique<AgentClient>(proc->port());
  handle_t hX = OpenSession(*x, XConnStr());
  ASSERT_NE(hX, 0u);
  ASSERT_EQ(x->SetInt(hX, DRVP_CONN_AUTOCOMMIT, 0), ER_SUCCESS);
  // First the outside lock: PostgreSQL checks X's row at commit only when
  // the duplicate was there before it.
  ASSERT_NO_FATAL_FAILURE(HoldOutsideLock());
  ASSERT_EQ(x->Exec(hX, "INSERT INTO " + table + " VALUES (1)"), ER_SUCCESS) << x->Errors(hX);
  ASSERT_GT(DriverConnections(), driverBefore);

  AgentClient& committer = tc.byY ? y : *x;
  BoundedCall<errcode_t> commit(proc.get(), [&] {
    errcode_t e = ER_SUCCESS;
    handle_t h = hX;
    return dbsvc_commit(committer.c, &h, &e) == RPC_SUCCESS ? e : ER_COMM_FAILURE;
  });
  ASSERT_TRUE(ShowsWaiting(commit)) << "the commit did not wait for the outside lock";
  ResetTcpStream(x->c->sock);

  if (tc.byY) {
    // X's clean-up gives up waiting for the session Y's commit holds...
    ASSERT_TRUE(Logged(kLeft)) << Log();
    EXPECT_EQ(Log().find(kEndedLater), std::string::npos) << "X's connection ended while Y's commit used it";
    x.reset();
    // ...and Y's commit, failing on the outside lock, ends X's records as it returns.
    if (tc.pg) DropOutsideLock();
    ASSERT_TRUE(commit.Await("Y's commit on X's connection"));
    EXPECT_NE(commit.Get(), ER_SUCCESS);
    if (!tc.pg) DropOutsideLock();
    EXPECT_TRUE(Logged(kEndedLater)) << Log();
  } else {
    ASSERT_TRUE(commit.Await("X's own commit, once X reset its TCP stream"));
    x.reset();
    if (tc.pg) DropOutsideLock();
    // X's thread ends X's records once its commit has failed on the outside lock.
    EXPECT_TRUE(Logged("closed: ended 0 cursors, 1 connections, 1 server holds")) << Log();
    if (!tc.pg) DropOutsideLock();
  }

  EXPECT_TRUE(Eventually([&] { return DriverConnections() == driverBefore; }))
      << DriverConnections() << " driver connections, " << driverBefore << " before X";
  EXPECT_TRUE(Eventually([&] { return AgentDescriptors() == descriptorsBefore; }))
      << AgentDescriptors() << " descriptors, " << descriptorsBefore << " before X";
  // X's row is gone, and nothing of X's holds the table.
  if (tc.pg) {
    EXPECT_EQ(Ask("SELECT count(*) FROM " + table), (Rows{{"1"}}));
    EXPECT_EQ(o->Exec(hO, "LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE NOWAIT"), ER_SUCCESS)
        << o->Errors(hO);
    EXPECT_EQ(o->Simple(dbsvc_rollback, hO), ER_SUCCESS);
  } else {
    int code = -1;
    std::string out = Sqlite3("INSERT INTO " + table + " VALUES (1)", &code);
    EXPECT_EQ(code, 0) << "the outside writer: " << out;
    EXPECT_EQ(Sqlite3("SELECT count(*) FROM " + table, &code), "1\n");
  }
  // Z's server hold stays: a connection on it is made and used.
  handle_t hZ = ConnectTo(*cl, hServer, Plain());
  ASSERT_NE(hZ, 0u);
  EXPECT_EQ(cl->Query(hZ, "SELECT count(*) FROM " + table), (Rows{{"1"}}));
  if (tc.pg) cl->Exec(hZ, "DROP TABLE " + table);
}

INSTANTIATE_TEST_SUITE_P(Drivers, GoneClient,
                         ::testing::Values(Case{"SQLite_YCommits", false, true},
                                           Case{"SQLite_XCommits", false, false},
                                           Case{"PostgreSQL_YCommits", true, true},
                                           Case{"PostgreSQL_XCommits", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
