// End to end: the agent ends as a database server ends, and what it ends stays
// ended. Once SIGTERM is acted on no call starts (each is answered "Operation
// aborted"), the calls under way are cancelled, every session is rolled back
// and ended, and the agent exits 0: clients that go on transferring money and
// retry whatever fails get no commit answered after that and lose none that
// was answered. A handle of a record the agent ended names nothing later, not
// another client's new record. A SQLite statement cancelled in a lock wait
// leaves no descriptor, handle or transaction behind. On SQLite and on
// PostgreSQL where both apply.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent_client.h"
#include "bounded_call.h"
#include "model/drv_param_codes.h"

using namespace agent_test;

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Whole workloads and the agent's end, however slow the build.
constexpr int kWorkMs = 60000;

// The agent is ending: waits for it (a frozen one is killed), expecting 0.
void ExpectExitsZero(std::unique_ptr<AgentProcess>& proc, const std::string& stderrFile,
                     const std::string& when) {
  int code = proc->wait(kWorkMs);
  if (code == -1) {
    ADD_FAILURE() << "the agent did not end " << when;
    KillAgent(proc.get());
    proc->wait();
  } else {
    EXPECT_EQ(code, 0) << when << "\n" << test_support::read_file(stderrFile);
  }
  proc.reset();
}

struct Db {
  const char* name;
  bool pg;
};
void PrintTo(const Db& db, std::ostream* os) { *os << db.name; }

class Termination : public AgentTest, public ::testing::WithParamInterface<Db> {
 protected:
  void SetUp() override {
    if (GetParam().pg && !getenv("SQLGATE_PG_PORT")) GTEST_SKIP() << "SQLGATE_PG_PORT not set";
    ToleratePluginLeaks();  // many connections to one SQLite file
    StartAgent();
  }
  void StartAgent() {
    Start();
    ASSERT_EQ(cl->AgentName(hServer), "odbc");
    hConn = Connect(*cl, hServer);
    ASSERT_NE(hConn, 0u);
  }
  std::string DbConnStr() const { return LockTestConnStr(GetParam().pg, ConnStr()); }
  handle_t Connect(AgentClient& c, handle_t srv) { return ConnectTo(c, srv, DbConnStr()); }
  handle_t Open(AgentClient& c) { return OpenSession(c, DbConnStr()); }
  int AgentDescriptors() { return OpenDescriptors(proc->agentPid()); }
  size_t Count(const std::string& text) {
    std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
    return n;
  }
};

// Clients move money between accounts in transactions and, as many programs
// do, retry a transfer whatever failed (after a rollback that may fail too).
// SIGTERM under that load: from the first call the agent refuses on, no
// commit is answered, every answered commit is kept, and no half transfer is.
TEST_P(Termination, TransfersOfRetryingClients) {
  constexpr int kAccounts = 8, kClients = 12, kStart = 1000;
  cl->Exec(hConn, "DROP TABLE IF EXISTS tm_acct");
  cl->Exec(hConn, "DROP TABLE IF EXISTS tm_ledger");
  ASSERT_EQ(cl->Exec(hConn, "CREATE TABLE tm_acct (id INTEGER PRIMARY KEY, bal INTEGER)"), ER_SUCCESS);
  ASSERT_EQ(cl->Exec(hConn,
                     "CREATE TABLE tm_ledger (id INTEGER PRIMARY KEY, src INTEGER, dst INTEGER, amt "
                     "INTEGER)"),
            ER_SUCCESS);
  for (int a = 1; a <= kAccounts; a++)
    ASSERT_EQ(cl->Exec(hConn, "INSERT INTO tm_acct VALUES (" + std::to_string(a) + ", " +
                                  std::to_string(kStart) + ")"),
              ER_SUCCESS);

  std::atomic<int> ready{0};           // clients whose session is set up
  std::atomic<int> commits{0};         // answered 0
  std::atomic<bool> signalled{false};  // SIGTERM was sent
  std::atomic<bool> refused{false};    // a call was answered "Operation aborted"
  std::atomic<int> afterSignal{0};     // commits sent after SIGTERM and answered 0
  std::atomic<int> afterRefusal{0};    // commits sent after a refusal and answered 0
  std::mutex ackMu;
  std::set<long> acknowledged;  // ledger ids whose commit was answered 0

  auto client = [&](int n) -> std::string {
    AgentClient c(proc->port());
    handle_t h = Open(c);
    if (!h) return "no session";
    if (c.SetInt(h, DRVP_CONN_AUTOCOMMIT, 0) != ER_SUCCESS) return "autocommit";
    ready++;
    std::mt19937 rnd(unsigned(n) * 7919u);
    for (long seq = 0;; seq++) {
      const long id = long(n) * 1000000 + seq;
      const int src = int(rnd() % kAccounts) + 1, dst = int(src % kAccounts) + 1, amt = int(rnd() % 50) + 1;
      // Retried until committed or the agent is gone.
      for (;;) {
        Answer a = ExecRaw(
            c.c, h,
            "UPDATE tm_acct SET bal = bal - " + std::to_string(amt) + " WHERE id = " + std::to_string(src));
        if (a.Ok())
          a = ExecRaw(
              c.c, h,
              "UPDATE tm_acct SET bal = bal + " + std::to_string(amt) + " WHERE id = " + std::to_string(dst));
        if (a.Ok())
          a = ExecRaw(c.c, h,
                      "INSERT INTO tm_ledger VALUES (" + std::to_string(id) + ", " + std::to_string(src) +
                          ", " + std::to_string(dst) + ", " + std::to_string(amt) + ")");
        const bool wasSignalled = signalled, wasRefused = refused;
        if (a.Ok()) a.st = dbsvc_commit(c.c, &h, &a.e);
        if (a.st != RPC_SUCCESS) return "";  // the agent is gone (or closed the TCP stream)
        if (a.e == ER_ABORTED && signalled) refused = true;
        if (a.Ok()) {
          commits++;
          afterSignal += wasSignalled;
          afterRefusal += wasRefused;
          std::lock_guard lock(ackMu);
          acknowledged.insert(id);
          break;
        }
        errcode_t ignored = ER_SUCCESS;
        if (dbsvc_rollback(c.c, &h, &ignored) != RPC_SUCCESS) return "";
        if (ignored == ER_ABORTED && signalled) refused = true;
      }
    }
  };
  std::vector<std::unique_ptr<BoundedCall<std::string>>> clients;
  for (int i = 0; i < kClients; i++)
    clients.push_back(std::make_unique<BoundedCall<std::string>>(proc.get(), [&, i] { return client(i); }));
  // Every client is set up before the signal, however slowly its thread started.
  ASSERT_TRUE(
      Eventually([&] { return (ready == kClients && commits >= 2 * kClients) || HasFailure(); }, kWorkMs))
      << "the clients made no progress";

  // A client that keeps asking its own session something: once the agent is
  // ending, its next call is refused.
  AgentClient probe(proc->port());
  handle_t hProbe = Open(probe);
  ASSERT_NE(hProbe, 0u);
  BoundedCall<errcode_t> probing(proc.get(), [&] {
    for (;;) {
      call_getdrvparameter a{hProbe, DRVP_CONN_AUTOCOMMIT};
      getdrvparameterres r{};
      clnt_stat st = dbsvc_getdrvparameter(probe.c, &a, &r);
      errcode_t e = r.error;
      dbsvc_getdrvparameter_free(&r);
      if (st != RPC_SUCCESS) return ER_COMM_FAILURE;
      if (e == ER_ABORTED && signalled) refused = true;
      if (e != ER_SUCCESS) return e;
    }
  });
  const int before = commits;
  signalled = true;
  auto at = Clock::now();
  proc->signal(SIGTERM);
  ExpectExitsZero(proc, dir.file("stderr"), "within a minute of SIGTERM under load");
  long ms = MsSince(at);
  for (auto& c : clients) {
    if (c->Await("a client once the agent is gone")) {
      EXPECT_EQ(c->Get(), "");
    }
  }
  std::printf(
      "[ figure ] %s: %d commits before SIGTERM, %d answered after it, %d after a refusal; exit after "
      "%ld ms\n",
      GetParam().name, before, afterSignal.load(), afterRefusal.load(), ms);
  ASSERT_TRUE(probing.Await("a client's calls once the agent is gone"));
  EXPECT_EQ(probing.Get(), ER_ABORTED) << "no call was refused while the agent was ending";
  EXPECT_EQ(afterRefusal, 0) << "commits were answered after the agent had refused a call";

  // A fresh agent sees every answered transfer whole, and nothing else.
  StartAgent();
  Rows total = cl->Query(hConn, "SELECT sum(bal), count(*) FROM tm_acct");
  EXPECT_EQ(total, (Rows{{std::to_string(kAccounts * kStart), std::to_string(kAccounts)}}));
  Rows ledger = cl->Query(hConn, "SELECT id FROM tm_ledger", 1000);
  std::set<long> kept;
  for (auto& r : ledger) kept.insert(atol(r[0].c_str()));
  int lost = 0;
  for (long id : acknowledged) lost += kept.count(id) == 0;
  EXPECT_EQ(lost, 0) << "answered commits were lost, of " << acknowledged.size();
  // Each balance is what the kept transfers make of it.
  Rows mismatched = cl->Query(hConn, "SELECT a.id FROM tm_acct a WHERE a.bal <> " + std::to_string(kStart) +
                                         " - (SELECT coalesce(sum(amt), 0) FROM tm_ledger WHERE src = a.id)"
                                         " + (SELECT coalesce(sum(amt), 0) FROM tm_ledger WHERE dst = a.id)");
  EXPECT_EQ(mismatched, Rows{}) << "half transfers were committed";
}

// A SQLite statement cancelled while it waits for a lock (its client hung
// up), on PostgreSQL the same: rounds of waiting clients that go away while
// another client holds the row, which it then rolls back. Nothing of theirs
// stays: no descriptor, no update, and the agent ends cleanly.
TEST_P(Termination, CancelledLockWaitsLeaveNothing) {
  constexpr int kRounds = 5, kWaiters = 4;
  const std::string kGone = "a waiting call's client is gone: its driver call is cancelled";
  cl->Exec(hConn, "DROP TABLE IF EXISTS tm_lk");
  ASSERT_EQ(cl->Exec(hConn, "CREATE TABLE tm_lk (k INTEGER PRIMARY KEY, v INTEGER)"), ER_SUCCESS);
  ASSERT_EQ(cl->Exec(hConn, "INSERT INTO tm_lk VALUES (1, 0)"), ER_SUCCESS);
  ASSERT_EQ(cl->SetInt(hConn, DRVP_CONN_AUTOCOMMIT, 0), ER_SUCCESS);
  AgentClient watcher(proc->port());  // sees PostgreSQL's lock waiters
  handle_t hWatch = Open(watcher);
  ASSERT_NE(hWatch, 0u);
  const std::string ended = "closed: ended";

  // Each client's TCP stream has a thread of its own, which ends once it has
  // closed what the client opened and its socket.
  const int threadsBefore = Threads(proc->agentPid());
  int idle = -1;  // the agent's descriptors after the first round
  for (int round = 0; round <= kRounds; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(cl->Exec(hConn, "UPDATE tm_lk SET v = 1 WHERE k = 1"), ER_SUCCESS) << cl->Errors(hConn);
    const size_t endedBefore = Count(ended);
    std::vector<std::unique_ptr<AgentClient>> b;
    std::vector<std::unique_ptr<BoundedCall<Answer>>> updates;
    for (int i = 0; i < kWaiters; i++) {
      b.push_back(std::make_unique<AgentClient>(proc->port()));
      handle_t h = Open(*b.back());
      ASSERT_NE(h, 0u);
      ASSERT_EQ(b.back()->SetInt(h, DRVP_CONN_AUTOCOMMIT, 0), ER_SUCCESS);
      WireClient* wc = b.back()->c;
      updates.push_back(std::make_unique<BoundedCall<Answer>>(
          proc.get(), [wc, h] { return ExecRaw(wc, h, "UPDATE tm_lk SET v = 2 WHERE k = 1"); }));
    }
    if (GetParam().pg) {
      const std::string waiters =
          "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = "
          "current_database()";
      ASSERT_TRUE(Eventually([&] {
        return watcher.Query(hWatch, waiters) == Rows{{std::to_string(kWaiters)}};
      })) << "the updates did not wait for the row";
    } else {
      // SQLite shows nothing of a wait: the calls must still wait a moment later.
      for (auto& u : updates) ASSERT_FALSE(u->Answered(300)) << "an update did not wait for the row";
    }
    const size_t goneBefore = Count(kGone);
    for (auto& c : b) ResetTcpStream(c->c->sock);
    // The watcher logs each cancel it sends; the row is let go only after.
    ASSERT_TRUE(Eventually([&] { return Count(kGone) >= goneBefore + kWaiters; }))
        << "the watcher did not cancel the waiting updates";
    ASSERT_EQ(cl->Simple(dbsvc_rollback, hConn), ER_SUCCESS) << cl->Errors(hConn);
    for (auto& u : updates) {
      if (u->Await("a waiting update once its client hung up and the row was let go")) {
        EXPECT_FALSE(u->Get().Ok());
      }
    }
    ASSERT_TRUE(Eventually([&] { return Count(ended) >= endedBefore + kWaiters; }))
        << "the waiting clients' sessions were not ended";
    EXPECT_EQ(watcher.Query(hWatch, "SELECT v FROM tm_lk WHERE k = 1"), (Rows{{"0"}}))
        << "an update of a client that hung up went through";
    if (round == 0) {
      // The first round's clients are gone once their streams' threads are;
      // what the agent keeps open after that is its idle set.
      ASSERT_TRUE(Eventually([&] { return Threads(proc->agentPid()) <= threadsBefore; }))
          << "the first round's streams did not end: " << Threads(proc->agentPid()) << " threads, "
          << threadsBefore << " before";
      idle = AgentDescriptors();
    }
  }
  EXPECT_TRUE(Eventually([&] { return AgentDescriptors() <= idle; }))
      << "descriptors: " << AgentDescriptors() << " after " << kRounds * kWaiters << " cancelled waits, "
      << idle << " after the first round";
  EXPECT_EQ(Count("disconnect failed again"), 0u) << Log();
  EXPECT_EQ(Count("cannot free the connection handle"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, Termination, ::testing::Values(Db{"SQLite", false}, Db{"PostgreSQL", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Handles of records the agent ended, on SQLite.
class EndedHandles : public AgentTest {
 protected:
  void SetUp() override {
    ToleratePluginLeaks();
    Start();
    ASSERT_EQ(cl->AgentName(hServer), "odbc");
    hConn = Open(*cl, ConnStr());
    ASSERT_NE(hConn, 0u);
    ASSERT_EQ(cl->Exec(hConn, "CREATE TABLE st (k INTEGER PRIMARY KEY, v INTEGER)"), ER_SUCCESS);
    ASSERT_EQ(cl->Exec(hConn, "INSERT INTO st VALUES (1, 0)"), ER_SUCCESS);
    // X's statements go to a file of their own, which nothing else locks.
    handle_t hOther = Open(*cl, OtherConnStr());
    ASSERT_EQ(cl->Exec(hOther, "CREATE TABLE xs (k INTEGER)"), ER_SUCCESS);
    ASSERT_EQ(cl->Simple(dbsvc_endconnect, hOther), ER_SUCCESS);
  }
  std::string OtherConnStr() const {
    return std::string("DRIVER=") + kSqliteDriver + ";Database=" + dir.file("other.db") + ";Timeout=60000";
  }
  handle_t Open(AgentClient& c, const std::string& connStr, handle_t* srv = nullptr) {
    handle_t s = c.Server();
    c.AgentName(s);
    if (srv) *srv = s;
    handle_t h = 0;
    std::string fail;
    EXPECT_EQ(c.Connect(s, nullptr, connStr.c_str(), &h, &fail), ER_SUCCESS) << fail;
    return h;
  }
  // What X's statement left in its file, seen by a fresh agent.
  Rows XRows() {
    if (proc) {
      proc->signal(SIGTERM);
      proc->wait();
      proc.reset();
    }
    cl.reset();
    Start();
    cl->AgentName(hServer);
    handle_t h = 0;
    EXPECT_EQ(cl->Connect(hServer, nullptr, OtherConnStr().c_str(), &h), ER_SUCCESS);
    return cl->Query(h, "SELECT k FROM xs");
  }
};

// W's TCP stream drops; the records made over it are ended while another
// TCP stream of W's host still holds their handles. X, of the same host, then
// makes a connection and a cursor: they get handles of their own, and W's old
// cursor handle names nothing.
TEST_F(EndedHandles, ADroppedTcpStreamsHandlesNameNothingLater) {
  handle_t hW = 0, hWc = 0;
  {
    AgentClient w(proc->port());
    hW = Open(w, ConnStr());
    hWc = w.Cursor(hW);
    ASSERT_EQ(w.Prepare(hWc, "UPDATE st SET v = 9 WHERE k = 1"), ER_SUCCESS);
  }
  ASSERT_TRUE([&] {
    auto start = Clock::now();
    while (Log().find("closed: ended 1 cursors, 1 connections, 1 server holds") == std::string::npos) {
      if (MsSince(start) > kAnswerMs) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }()) << "W's records were not ended";
  AgentClient w2(proc->port());  // W's host, over another TCP stream
  AgentClient x(proc->port());
  handle_t hX = Open(x, OtherConnStr());
  handle_t hXc = x.Cursor(hX);
  ASSERT_EQ(x.Prepare(hXc, "INSERT INTO xs VALUES (42)"), ER_SUCCESS);
  EXPECT_NE(hX, hW);
  EXPECT_NE(hXc, hWc);
  EXPECT_EQ(w2.Execute(hWc), ER_INVALID_ARGUMENT) << "W's old cursor handle ran another client's statement";
  EXPECT_EQ(x.Execute(hXc), ER_SUCCESS) << x.Errors(hXc);
  EXPECT_EQ(XRows(), (Rows{{"42"}}));
}

// SIGTERM while C's commit waits for a reader outside the agent, which no
// cancel ends. W's and X's calls after the signal are refused: X cannot make
// a record that W's old handles would name, and W's prepared statement never
// runs another client's work.
TEST_F(EndedHandles, NoCallAfterSigtermRunsOnAnotherClientsRecord) {
  if (access("/usr/bin/sqlite3", X_OK) != 0) GTEST_SKIP() << "no sqlite3 program for the outside reader";
  AgentClient c(proc->port()), w(proc->port()), x(proc->port());
  handle_t hC = Open(c, ConnStr() + ";Timeout=60000");
  ASSERT_EQ(c.SetInt(hC, DRVP_CONN_AUTOCOMMIT, 0), ER_SUCCESS);
  ASSERT_EQ(c.Exec(hC, "UPDATE st SET v = 5 WHERE k = 1"), ER_SUCCESS) << c.Errors(hC);
  handle_t hW = Open(w, ConnStr());
  handle_t hWc = w.Cursor(hW);
  ASSERT_EQ(w.Prepare(hWc, "UPDATE st SET v = 7 WHERE k = 1"), ER_SUCCESS);
  handle_t xServer = 0;
  ASSERT_NE(Open(x, OtherConnStr(), &xServer), 0u);

  // A reader outside the agent holds the file's shared lock until its input ends.
  const std::string held = dir.file("reader-holds");
  FILE* reader = popen(("/usr/bin/sqlite3 " + dir.file("test.db") + " >/dev/null 2>&1").c_str(), "w");
  ASSERT_NE(reader, nullptr);
  std::fprintf(reader, "BEGIN;\nSELECT count(*) FROM st;\n.shell touch %s\n", held.c_str());
  std::fflush(reader);
  ASSERT_TRUE([&] {
    auto start = Clock::now();
    while (access(held.c_str(), F_OK) != 0) {
      if (MsSince(start) > kAnswerMs) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }()) << "the outside reader did not start";
  BoundedCall<errcode_t> commit(proc.get(), [&] {
    errcode_t e = ER_SUCCESS;
    dbsvc_commit(c.c, &hC, &e);
    return e;
  });
  ASSERT_FALSE(commit.Answered(300)) << "C's commit did not wait for the reader";

  proc->signal(SIGTERM);
  // W's connection is ended or its calls refused.
  BoundedCall<errcode_t> ended(proc.get(), [&] {
    for (;;) {
      call_getdrvparameter a{hW, DRVP_CONN_AUTOCOMMIT};
      getdrvparameterres r{};
      clnt_stat st = dbsvc_getdrvparameter(w.c, &a, &r);
      errcode_t e = st == RPC_SUCCESS ? r.error : ER_COMM_FAILURE;
      dbsvc_getdrvparameter_free(&r);
      if (e != ER_SUCCESS) return e;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  ASSERT_TRUE(ended.Await("W's calls after SIGTERM"));
  std::printf("[ figure ] W's call after SIGTERM answered %d\n", int(ended.Get()));
  // X makes a connection and a cursor with a statement of its own.
  BoundedCall<Answer> xWork(proc.get(), [&] {
    Answer a;
    ::Connect rec{};
    std::string cs = OtherConnStr();
    rec.dbOptions = const_cast<char*>(cs.c_str());
    call_connect ca{xServer, &rec};
    connectres cr{};
    a.st = dbsvc_connect(x.c, &ca, &cr);
    a.e = cr.error;
    handle_t hX = cr.handle;
    dbsvc_connect_free(&cr);
    if (!a.Ok()) return a;
    handleres hr{};
    a.st = dbsvc_cursor(x.c, &hX, &hr);
    a.e = hr.error;
    handle_t hXc = hr.handle;
    dbsvc_cursor_free(&hr);
    if (!a.Ok()) return a;
    call_prepare pa{hXc, const_cast<char*>("INSERT INTO xs VALUES (42)")};
    a.st = dbsvc_prepare(x.c, &pa, &a.e);
    return a;
  });
  ASSERT_TRUE(xWork.Await("X's connect, cursor and prepare after SIGTERM"));
  Answer xa = xWork.Get();
  EXPECT_FALSE(xa.Ok()) << "X made records after SIGTERM: " << xa;
  BoundedCall<Answer> wExec(proc.get(), [&] {
    Answer a;
    a.st = dbsvc_execute(w.c, &hWc, &a.e);
    return a;
  });
  ASSERT_TRUE(wExec.Await("W's execute on its old cursor"));
  Answer wa = wExec.Get();
  EXPECT_FALSE(wa.Ok()) << "W's old cursor handle was answered 0 after SIGTERM";

  ExpectExitsZero(proc, dir.file("stderr"), "with a commit waiting that no cancel ends");
  pclose(reader);
  commit.Await("C's commit once the agent is gone");
  EXPECT_EQ(XRows(), Rows{}) << "another client's statement ran on W's old handle";
  EXPECT_EQ(cl->Query(Open(*cl, ConnStr()), "SELECT v FROM st WHERE k = 1"), (Rows{{"0"}}));
}

}  // namespace
