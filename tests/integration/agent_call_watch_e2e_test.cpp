// End to end: how the agent treats calls that wait in a driver while their
// clients come and go. Client A holds row 1 in an open transaction; client
// B's update of it waits in the driver. B resetting its TCP stream has the
// wait cancelled even on a data source that serialises driver calls
// (ThreadManager), while a client that only shut its sending side gets its
// reply; a call of another host naming B's busy connection is refused at once;
// and an agent whose threads are used up still serves the calls it accepted.
// On SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "agent_client.h"
#include "bounded_call.h"
#include "model/drv_param_codes.h"

using namespace agent_test;

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

struct Case {
  const char* name;
  bool pg;
  bool serialised;  // the data source has ThreadManager = 1
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CallWatch : public AgentTest, public ::testing::WithParamInterface<Case> {
 protected:
  handle_t hA = 0;  // A's connection: autocommit off, holding row 1

  void SetUp() override {
    if (GetParam().pg && !getenv("SQLGATE_PG_PORT")) GTEST_SKIP() << "SQLGATE_PG_PORT not set";
    ToleratePluginLeaks();  // several connections to one SQLite file
    WriteConfig(dir);
    if (GetParam().serialised) {
      // Connection strings naming a driver read their keys from this section.
      std::string ini = test_support::read_file(dir.file("odbc.ini"));
      ASSERT_TRUE(test_support::write_file(dir.file("odbc.ini"), ini + "\n[default]\nThreadManager = 1\n"));
    }
    StartWithConfig();
    ASSERT_EQ(cl->AgentName(hServer), "odbc");
    hA = Connect(*cl, hServer);
    ASSERT_NE(hA, 0u);
    cl->Exec(hA, "DROP TABLE IF EXISTS cw");
    ASSERT_EQ(cl->Exec(hA, "CREATE TABLE cw (k INTEGER PRIMARY KEY, v INTEGER)"), ER_SUCCESS)
        << cl->Errors(hA);
    ASSERT_EQ(cl->Exec(hA, "INSERT INTO cw VALUES (1, 0)"), ER_SUCCESS) << cl->Errors(hA);
    ASSERT_EQ(cl->SetInt(hA, DRVP_CONN_AUTOCOMMIT, 0), ER_SUCCESS);
    ASSERT_EQ(cl->Exec(hA, "UPDATE cw SET v = 1 WHERE k = 1"), ER_SUCCESS) << cl->Errors(hA);
  }

  // As AgentTest::Start, keeping the ini files written here.
  void StartWithConfig() {
    proc = std::make_unique<AgentProcess>(
        LAUNCH_BINARY, SQLGATE_BINARY,
        std::vector<std::string>{"+loglevel", "7", "+logfile", dir.file("agent.log")}, dir.file("stderr"));
    ASSERT_GT(proc->port(), 0) << test_support::read_file(dir.file("stderr"));
    cl = std::make_unique<AgentClient>(proc->port());
    ASSERT_NE(cl->c, nullptr);
    hServer = cl->Server();
  }

  std::string DbConnStr() const { return LockTestConnStr(GetParam().pg, ConnStr()); }
  handle_t Connect(AgentClient& c, handle_t srv) { return ConnectTo(c, srv, DbConnStr()); }
  handle_t Open(AgentClient& c) { return OpenSession(c, DbConnStr()); }
  Rows Ask(AgentClient& c, handle_t conn, const std::string& sql, const std::string& what) {
    return AskBounded(proc.get(), c, conn, sql, what);
  }
  std::string Row1(AgentClient& c, handle_t conn) {
    Rows r = Ask(c, conn, "SELECT v FROM cw WHERE k = 1", "a query of row 1");
    return r.size() == 1 && r[0].size() == 1 ? r[0][0] : "?";
  }

  // B, a client of its own, with a cursor whose execute of an update of A's
  // row waits in the driver; C, a third client, watches. Members end in
  // reverse order: the execute's call before the clients it uses.
  struct Waiting {
    std::unique_ptr<AgentClient> b, c;
    handle_t hB = 0, hC = 0, cursor = 0;
    std::unique_ptr<BoundedCall<Answer>> execute;
  };
  void BWaitsOnA(Waiting& w) {
    w.b = std::make_unique<AgentClient>(proc->port());
    w.hB = Open(*w.b);
    ASSERT_NE(w.hB, 0u);
    w.cursor = w.b->Cursor(w.hB);
    ASSERT_EQ(w.b->Prepare(w.cursor, "UPDATE cw SET v = 2 WHERE k = 1"), ER_SUCCESS) << w.b->Errors(w.cursor);
    w.execute = std::make_unique<BoundedCall<Answer>>(proc.get(), [&w] {
      Answer a;
      handle_t h = w.cursor;
      a.st = dbsvc_execute(w.b->c, &h, &a.e);
      return a;
    });
    w.c = std::make_unique<AgentClient>(proc->port());
    BoundedCall<handle_t> cOpen(proc.get(), [&w, this] { return Open(*w.c); });
    ASSERT_TRUE(cOpen.Await("a third client's fresh session"));
    w.hC = cOpen.Get();
    ASSERT_NE(w.hC, 0u);
    ASSERT_TRUE(ShowsWaiting(*w.execute, *w.c, w.hC)) << "B's update did not wait for A's row lock";
  }
  // PostgreSQL shows B's backend waiting; SQLite shows nothing, so the call
  // must still be waiting a moment later.
  bool ShowsWaiting(BoundedCall<Answer>& update, AgentClient& other, handle_t otherConn) {
    if (!GetParam().pg) return !update.Answered(500);
    auto start = Clock::now();
    while (MsSince(start) < kAnswerMs) {
      if (update.Answered(0)) return false;
      if (Ask(other, otherConn, kLockWaiters, "a third client's query") == Rows{{"1"}}) return true;
      if (HasFailure()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool LogShows(const std::string& text) {
    auto start = Clock::now();
    while (Log().find(text) == std::string::npos && MsSince(start) < kAnswerMs)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Log().find(text) != std::string::npos;
  }
  // SIGTERM ends the agent, with exit code 0.
  void SigtermEnds(const char* when) {
    proc->signal(SIGTERM);
    int code = proc->wait(10000);
    if (code == -1) {
      ADD_FAILURE() << "the agent did not end within 10 s of SIGTERM " << when;
      KillAgent(proc.get());
      proc->wait();
    } else {
      EXPECT_EQ(code, 0) << test_support::read_file(dir.file("stderr"));
    }
  }

  static constexpr const char* kLockWaiters =
      "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = current_database()";
};

// B's client resets its TCP stream while B's update waits: the wait is
// cancelled, A's commit is answered and a fourth client served meanwhile, B's
// update never happens, and SIGTERM still ends the agent.
TEST_P(CallWatch, AResetCancelsTheWaitAndOthersGoOn) {
  const bool pg = GetParam().pg;
  Waiting w;
  ASSERT_NO_FATAL_FAILURE(BWaitsOnA(w));
  ResetTcpStream(w.b->c->sock);
  ASSERT_TRUE(w.execute->Await("B's own call once its TCP stream is reset"));
  EXPECT_FALSE(w.execute->Get().Ok());
  EXPECT_TRUE(LogShows("a waiting call's client is gone")) << "B's reset went unnoticed";
  const std::string ended = "closed: ended 1 cursors, 1 connections, 1 server holds";
  if (pg) {
    EXPECT_TRUE(LogShows(ended)) << "B's session was not ended while its call waited on A";
    EXPECT_EQ(Ask(*w.c, w.hC, kLockWaiters, "a third client's query"), (Rows{{"0"}}));
  }

  BoundedCall<errcode_t> aCommit(proc.get(), [&] { return cl->Simple(dbsvc_commit, hA); });
  ASSERT_TRUE(aCommit.Await("A's commit after B's reset"));
  EXPECT_EQ(aCommit.Get(), ER_SUCCESS) << cl->Errors(hA);
  if (!pg) {
    EXPECT_TRUE(LogShows(ended)) << "B's session was not ended once A let the row go";
  }

  AgentClient d(proc->port());
  BoundedCall<handle_t> dOpen(proc.get(), [&] { return Open(d); });
  ASSERT_TRUE(dOpen.Await("a fourth client's fresh session"));
  const handle_t hD = dOpen.Get();
  ASSERT_NE(hD, 0u);
  EXPECT_EQ(Row1(d, hD), "1") << "B's update ran after its client had gone";
  SigtermEnds("after B's reset");
}

// SIGTERM while B's call waits in a driver whose calls are serialised: the
// agent cancels it and ends (LockWait covers the other data sources).
TEST_P(CallWatch, SigtermEndsAWaitingAgent) {
  if (!GetParam().serialised) GTEST_SKIP() << "serialised data sources only";
  Waiting w;
  ASSERT_NO_FATAL_FAILURE(BWaitsOnA(w));
  SigtermEnds("while B waited");
  ASSERT_TRUE(w.execute->Await("B's call once the agent is gone"));
  EXPECT_FALSE(w.execute->Get().Ok()) << "B's update went through after SIGTERM";
}

// B's client shuts its sending side after its call and goes on reading: the
// call is not taken for abandoned, and B gets its reply once A commits.
TEST_P(CallWatch, AHalfClosedClientGetsItsReply) {
  Waiting w;
  ASSERT_NO_FATAL_FAILURE(BWaitsOnA(w));
  ASSERT_EQ(shutdown(w.b->c->sock, SHUT_WR), 0);
  // Time for the watcher to look, several passes: nothing else would show a
  // wrong cancel before A commits.
  EXPECT_FALSE(w.execute->Answered(1500))
      << "B's call ended while A still held the row: " << w.execute->Get();

  BoundedCall<errcode_t> aCommit(proc.get(), [&] { return cl->Simple(dbsvc_commit, hA); });
  ASSERT_TRUE(aCommit.Await("A's commit"));
  EXPECT_EQ(aCommit.Get(), ER_SUCCESS) << cl->Errors(hA);
  ASSERT_TRUE(w.execute->Await("B's update after A's commit"));
  EXPECT_TRUE(w.execute->Get().Ok()) << "a half-closed client's call was not carried out";
  EXPECT_EQ(Row1(*w.c, w.hC), "2");
}

// Calls of another host naming B's connection, whose call waits: each is
// answered "invalid argument" at once, over UDP (served by the loop) and over
// TCP alike, while B's call still waits; the owner's calls are unaffected.
TEST_P(CallWatch, AnotherHostsCallOnABusyConnectionIsRefusedAtOnce) {
  Waiting w;
  ASSERT_NO_FATAL_FAILURE(BWaitsOnA(w));
  struct Via {
    const char* what;
    bool udp;
  };
  for (const Via& via : {Via{"a datagram", true}, Via{"a TCP call", false}}) {
    SCOPED_TRACE(via.what);
    AgentClient other(proc->port(), via.udp, "127.0.0.2");
    ASSERT_NE(other.c, nullptr);
    for (auto fn : {dbsvc_commit, dbsvc_rollback}) {
      BoundedCall<errcode_t> call(proc.get(), [&] { return other.Simple(fn, w.hB); });
      ASSERT_TRUE(call.Await(std::string(via.what) + " of another host on B's connection"));
      EXPECT_EQ(call.Get(), ER_INVALID_ARGUMENT);
    }
    BoundedCall<errcode_t> cursor(proc.get(), [&] {
      errcode_t e = ER_SUCCESS;
      other.Cursor(w.hB, &e);
      return e;
    });
    ASSERT_TRUE(cursor.Await(std::string(via.what) + " making a cursor on B's connection"));
    EXPECT_EQ(cursor.Get(), ER_INVALID_ARGUMENT);
    EXPECT_FALSE(w.execute->Answered(0)) << "B's call ended: " << w.execute->Get();
  }

  BoundedCall<errcode_t> aCommit(proc.get(), [&] { return cl->Simple(dbsvc_commit, hA); });
  ASSERT_TRUE(aCommit.Await("A's commit"));
  EXPECT_EQ(aCommit.Get(), ER_SUCCESS);
  ASSERT_TRUE(w.execute->Await("B's update after A's commit"));
  EXPECT_TRUE(w.execute->Get().Ok());
  EXPECT_EQ(Row1(*w.c, w.hC), "2");
}

INSTANTIATE_TEST_SUITE_P(Drivers, CallWatch,
                         ::testing::Values(Case{"SQLite", false, false}, Case{"PostgreSQL", true, false},
                                           Case{"SQLiteThreadManager", false, true},
                                           Case{"PostgreSQLThreadManager", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The agent runs as a user of its own with a small limit on threads
// (RLIMIT_NPROC, which root would not feel), and clients connect until it has
// no thread left for one. The calls of the clients it took are all served,
// the first watched call among them.
class ThreadLimit : public AgentTest {};

TEST_F(ThreadLimit, CallsAtTheLimitAreServed) {
  if (geteuid() != 0) GTEST_SKIP() << "running the agent as a user of its own needs root";
  for (const char* tool : {"/usr/bin/setpriv", "/usr/bin/prlimit"})
    if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " (util-linux) is missing";
  ToleratePluginLeaks();  // the leak check at exit needs a thread of its own
  WriteConfig(dir);
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  for (const char* f : {"odbc.ini", "odbcinst.ini"}) ASSERT_EQ(chmod(dir.file(f).c_str(), 0644), 0);
  // A user no other process has, so that only the launcher and the agent count.
  const std::string uid = std::to_string(40000 + getpid() % 20000);
  const int limit = 8;
  proc = std::make_unique<AgentProcess>(
      "/usr/bin/setpriv", SQLGATE_BINARY,
      std::vector<std::string>{"+loglevel", "7", "+logfile", dir.file("agent.log")}, dir.file("stderr"),
      std::vector<std::string>{"--reuid=" + uid, "--regid=" + uid, "--clear-groups", "--", "/usr/bin/prlimit",
                               "--nproc=" + std::to_string(limit), "--", LAUNCH_BINARY});
  ASSERT_GT(proc->port(), 0) << test_support::read_file(dir.file("stderr"));

  std::vector<std::unique_ptr<AgentClient>> clients;
  handle_t srv = 0;
  bool refused = false;
  for (int i = 0; i < 2 * limit && !refused; i++) {
    auto c = std::make_unique<AgentClient>(proc->port());
    ASSERT_NE(c->c, nullptr);
    ::Server s{};
    handleres r{};
    BoundedCall<clnt_stat> call(proc.get(), [&] { return dbsvc_server(c->c, &s, &r); });
    ASSERT_TRUE(call.Await("a new client's first call"));
    if (call.Get() != RPC_SUCCESS) {
      refused = true;
    } else {
      if (srv == 0) srv = r.handle;
      clients.push_back(std::move(c));
    }
    dbsvc_server_free(&r);
  }
  ASSERT_TRUE(refused) << "every TCP stream got a thread: the limit did not hold";
  ASSERT_FALSE(clients.empty()) << test_support::read_file(dir.file("stderr"));

  AgentClient& first = *clients.front();
  ASSERT_EQ(first.AgentName(srv), "odbc");
  handle_t conn = 0;
  std::string fail;
  ASSERT_EQ(first.Connect(srv, nullptr, ConnStr().c_str(), &conn, &fail), ER_SUCCESS) << fail;
  BoundedCall<Rows> q(proc.get(), [&] { return first.Query(conn, "SELECT 7"); });
  ASSERT_TRUE(q.Await("a query at the thread limit"));
  EXPECT_EQ(q.Get(), (Rows{{"7"}})) << test_support::read_file(dir.file("stderr"));
  EXPECT_EQ(first.Simple(dbsvc_endconnect, conn), ER_SUCCESS);
}

}  // namespace
