// End to end: the real sqlgate under hostile or careless clients. One client
// never holds up the others, clients from one host cannot use another host's
// handles, a dropped TCP stream leaves nothing behind, a client names no
// library or file of the host, and the agent keeps serving when it runs out of
// descriptors or when its log path is a trap.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "agent_client.h"
#include "fixtures/support/raw_conn.h"
#include "rpc/xdr.h"
#include "rpc/xdr_call.h"
#include "model/handle_table.h"

using namespace agent_test;

namespace {

using Clock = std::chrono::steady_clock;
using test_support::Bytes;
using test_support::RawConn;

long MsSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

Bytes Be32(uint32_t v) {
  Bytes b(4);
  for (int i = 0; i < 4; i++) b[size_t(i)] = static_cast<unsigned char>(v >> (24 - 8 * i));
  return b;
}

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// One call of the agent's program as a whole record: header and arguments.
template <class A>
Bytes CallRecord(uint32_t xid, unsigned proc, int (*xargs)(XDR*, A*), A* args) {
  std::vector<char> buf(1 << 16);
  XDR x;
  VYRRPC_xdrmem_create(&x, buf.data(), static_cast<unsigned>(buf.size()), XDR_ENCODE);
  rpc_msg call{};
  call.rm_xid = xid;
  call.rm_direction = CALL;
  call.rm_call.cb_rpcvers = 2;
  call.rm_call.cb_prog = DBSVPROG;
  call.rm_call.cb_vers = DBSVVERS;
  call.rm_call.cb_proc = proc;
  EXPECT_TRUE(VYRRPC_xdr_callmsg(&x, &call));
  EXPECT_TRUE(xargs(&x, args));
  unsigned len = VYRRPC_xdr_getpos(&x);
  Bytes rec = Be32(0x80000000u | len);
  rec.insert(rec.end(), buf.begin(), buf.begin() + len);
  return rec;
}

uint32_t Unit(const Bytes& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// CPU time the process used so far, in milliseconds.
long CpuMs(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(all.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; i++) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

std::string Maps(int pid) { return test_support::read_file("/proc/" + std::to_string(pid) + "/maps"); }

// The installer libraries mapped in the process: "memfd" for the manager's own (loaded from
// memory), else each one's mapping.
std::string InstallerLibraries(int pid) {
  std::istringstream in(Maps(pid));
  bool ours = false;
  std::string others;
  for (std::string line; std::getline(in, line);) {
    if (line.find("libodbcinst.so") == std::string::npos) continue;
    if (line.find("/memfd:libodbcinst.so.2") != std::string::npos)
      ours = true;
    else
      others += line + "\n";
  }
  return others.empty() && ours ? "memfd" : others;
}

class AgentRobust : public AgentTest {
 protected:
  // Tests that connect many times have the agent's leak check off (see
  // ToleratePluginLeaks).
  void Start(std::vector<std::string> args = {}, bool manyConnects = false) {
    if (manyConnects) ToleratePluginLeaks();
    StartConnected(args);
  }

  // A client's connection string: an allowed one connects (and is ended
  // again), a refused one answers "invalid connection string" with `why` in
  // its texts.
  void ExpectConnect(const std::string& connStr, bool allowed, const char* why,
                     const std::string& svOptions = "") {
    handle_t h = 0;
    std::string fail;
    errcode_t e = cl->Connect(hServer, nullptr, connStr.c_str(), &h, &fail, svOptions);
    if (allowed) {
      EXPECT_EQ(e, ER_SUCCESS) << fail;
      if (e == ER_SUCCESS) {
        EXPECT_EQ(cl->Simple(dbsvc_endconnect, h), ER_SUCCESS);
      }
    } else {
      EXPECT_EQ(e, ER_INVALID_CONNSTR) << fail;
      EXPECT_NE(fail.find(why), std::string::npos) << fail;
    }
  }

  // A server hold and a connection of its own on a client (with the agent parameter asked).
  handle_t Open(AgentClient& c, handle_t* hSrv = nullptr) {
    handle_t s = c.Server();
    c.AgentName(s);
    if (hSrv) *hSrv = s;
    handle_t h = 0;
    std::string fail;
    EXPECT_EQ(c.Connect(s, nullptr, ConnStr().c_str(), &h, &fail), ER_SUCCESS) << fail;
    return h;
  }

  // The longest a round of prepare, execute, fetch and end took, over rounds
  // for at least ms milliseconds.
  long WorstRoundMs(AgentClient& c, handle_t conn, int ms) {
    long worst = 0;
    auto start = Clock::now();
    while (MsSince(start) < ms) {
      auto t = Clock::now();
      EXPECT_EQ(c.Query(conn, "SELECT 6 * 7"), (Rows{{"42"}}));
      worst = std::max(worst, MsSince(t));
    }
    return worst;
  }
};

// --- one client never stalls the others ---

TEST_F(AgentRobust, NoClientHoldsUpTheOthers) {
  Start();
  // A 16 MB result for the client that will not read it.
  ASSERT_EQ(cl->Exec(hConn, "CREATE TABLE big (i INTEGER, s VARCHAR(9000))"), ER_SUCCESS);
  ASSERT_EQ(cl->Exec(hConn,
                     "INSERT INTO big WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                     "WHERE x < 2000) SELECT x, printf('%.*c', 8000, 'x') FROM c"),
            ER_SUCCESS);
  AgentClient good(proc->port());
  handle_t goodConn = Open(good);
  long baseline = WorstRoundMs(good, goodConn, 1000);

  call_getdrvparameter param{hServer, 0x11010000};
  Bytes call = CallRecord(1, 1, VYRXDR_call_getdrvparameter, &param);
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<AgentClient>> staleTls;
  struct Case {
    const char* name;
    std::function<void(std::vector<std::unique_ptr<RawConn>>&, std::vector<std::thread>&)> start;
  };
  Case cases[] = {
      {"half a record, then silence",
       [&](auto& conns, auto&) {
         conns.push_back(std::make_unique<RawConn>(proc->port()));
         conns.back()->Send(Bytes(call.begin(), call.begin() + long(call.size() / 2)));
       }},
      {"a record dripping a byte every 200 ms",
       [&](auto& conns, auto& threads) {
         conns.push_back(std::make_unique<RawConn>(proc->port()));
         RawConn* c = conns.back().get();
         threads.emplace_back([c, &call, &stop] {
           for (size_t i = 0; i + 1 < call.size() && !stop; i++) {
             c->Send(Bytes{call[i]});
             for (int k = 0; k < 20 && !stop; k++) usleep(10000);
           }
         });
       }},
      {"a 16 MB reply never read",
       [&](auto& conns, auto&) {
         conns.push_back(std::make_unique<RawConn>(proc->port()));
         RawConn* c = conns.back().get();
         handle_t cur = cl->Cursor(hConn);
         ASSERT_EQ(cl->Prepare(cur, "SELECT i, s FROM big"), ER_SUCCESS);
         ASSERT_EQ(cl->Execute(cur), ER_SUCCESS);
         call_fetch f{cur, 2000};
         c->Send(CallRecord(2, 20, VYRXDR_call_fetch, &f));
       }},
      {"a TLS handshake that never comes",
       [&](auto& conns, auto&) {
         auto tls = std::make_unique<AgentClient>(proc->port());
         handle_t s = tls->Server();
         static bool keyMade = false;
         if (!keyMade) {
           ASSERT_EQ(tls->SetText(s, 0x11030001, std::string(TLS_DIR) + "/server.pem"), ER_SUCCESS);
         }
         keyMade = true;
         call_setdrvparameter a{};
         a.handle = s;
         a.opcode = 0x10030002;
         errcode_t r = ER_GENERAL_ERROR;
         ASSERT_EQ(dbsvc_setdrvparameter(tls->c, &a, &r), RPC_SUCCESS);
         ASSERT_EQ(r, ER_SUCCESS);  // the agent now waits for this client's handshake
         staleTls.push_back(std::move(tls));
         (void)conns;
       }},
      {"a record mark claiming 1 GB, streamed",
       [&](auto& conns, auto& threads) {
         conns.push_back(std::make_unique<RawConn>(proc->port()));
         RawConn* c = conns.back().get();
         c->Send(Be32(0x80000000u | (1u << 30)));
         threads.emplace_back([c, &stop] {
           Bytes chunk(1 << 16, 'q');
           while (!stop && c->Send(chunk)) {
           }
         });
       }},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.name);
    stop = false;
    std::vector<std::unique_ptr<RawConn>> conns;
    std::vector<std::thread> threads;
    k.start(conns, threads);
    usleep(100000);
    long worst = WorstRoundMs(good, goodConn, 2500);
    stop = true;
    for (auto& t : threads) t.join();
    std::printf("[ figure ] %s: worst round of another client %ld ms (alone %ld ms)\n", k.name, worst,
                baseline);
    RecordProperty(k.name, std::to_string(worst));
    // Held up, a round would wait for the stuck client's deadline (35 s and
    // more); how fast a round is belongs to the benchmarks.
    EXPECT_LT(worst, 20000) << "alone: " << baseline << " ms";
    if (std::string(k.name).find("1 GB") != std::string::npos) {
      EXPECT_TRUE(conns.back()->ClosedWithin(60000));
    }
  }
  EXPECT_EQ(cl->Query(hConn, "SELECT count(*) FROM big"), (Rows{{"2000"}}));
  staleTls.clear();
}

// --- handles belong to the host that made them ---

TEST_F(AgentRobust, HandlesAnswerOnlyToTheirHost) {
  Start();
  handle_t cur = cl->Cursor(hConn);
  ASSERT_EQ(cl->Prepare(cur, "SELECT 1 UNION ALL SELECT 2"), ER_SUCCESS);
  ASSERT_EQ(cl->Execute(cur), ER_SUCCESS);

  AgentClient other(proc->port(), false, "127.0.0.2");
  ASSERT_NE(other.c, nullptr);
  AgentClient otherUdp(proc->port(), true, "127.0.0.2");
  ASSERT_NE(otherUdp.c, nullptr);
  Rows rows;
  errcode_t e = ER_SUCCESS;
  other.Fetch(cur, 10, &rows, &e);
  EXPECT_EQ(e, ER_INVALID_ARGUMENT) << "fetch from another host's cursor";
  EXPECT_TRUE(rows.empty());
  other.Cursor(hConn, &e);
  EXPECT_EQ(e, ER_INVALID_ARGUMENT) << "cursor on another host's connection";
  EXPECT_EQ(other.Simple(dbsvc_endconnect, hConn), ER_INVALID_ARGUMENT);
  EXPECT_EQ(other.Simple(dbsvc_endserver, hServer), ER_INVALID_ARGUMENT);
  EXPECT_EQ(otherUdp.Simple(dbsvc_endcursor, cur), ER_INVALID_ARGUMENT);
  errinfores info{};
  ASSERT_EQ(dbsvc_errinfo(other.c, &hConn, &info), RPC_SUCCESS);
  EXPECT_EQ(info.error, ER_INVALID_ARGUMENT);
  dbsvc_errinfo_free(&info);
  // Guessing handles finds nothing of another host's.
  for (handle_t h = 0; h < 64; h++) {
    EXPECT_EQ(other.Simple(dbsvc_endcursor, 0xCCCC0000u | h), ER_INVALID_ARGUMENT);
    EXPECT_EQ(other.Simple(dbsvc_endconnect, 0xBBBB0000u | h), ER_INVALID_ARGUMENT);
  }

  // The other host's own server hold shares the one server handle and ends only itself.
  handle_t otherServer = 0;
  handle_t otherConn = Open(other, &otherServer);
  EXPECT_EQ(otherServer, hServer);
  EXPECT_EQ(other.Query(otherConn, "SELECT 'mine'"), (Rows{{"mine"}}));
  EXPECT_EQ(cl->Simple(dbsvc_endconnect, otherConn), ER_INVALID_ARGUMENT);
  EXPECT_EQ(other.Simple(dbsvc_endserver, otherServer), ER_SUCCESS);
  EXPECT_EQ(other.Simple(dbsvc_endserver, otherServer), ER_INVALID_ARGUMENT);

  // The same host over any transport keeps working as before.
  AgentClient sameUdp(proc->port(), true);
  AgentClient sameTcp(proc->port());
  EXPECT_EQ(cl->Fetch(cur, 1, &rows), 1);
  EXPECT_EQ(sameTcp.Fetch(cur, 1, &rows), 1);
  EXPECT_EQ(rows, (Rows{{"1"}, {"2"}}));
  EXPECT_EQ(sameUdp.Simple(dbsvc_endcursor, cur), ER_SUCCESS);
  EXPECT_EQ(sameTcp.Query(hConn, "SELECT 3"), (Rows{{"3"}}));
}

// --- a dropped TCP stream leaves nothing behind ---

TEST_F(AgentRobust, DroppedTcpStreamsEndWhatTheyOpened) {
  Start({}, true);
  int pid = proc->agentPid();
  ASSERT_GT(pid, 0);
  // A server hold and a connection made over UDP belong to no TCP stream.
  AgentClient udp(proc->port(), true);
  handle_t udpConn = Open(udp);
  int fdsBefore = OpenDescriptors(pid);
  auto start = Clock::now();
  for (int i = 0; i < 300; i++) {
    AgentClient c(proc->port());
    handle_t conn = Open(c);
    ASSERT_NE(conn, 0u) << i;
    handle_t cur = c.Cursor(conn);
    ASSERT_EQ(c.Prepare(cur, "SELECT 1"), ER_SUCCESS);
  }
  std::printf("[ figure ] 300 clients connected and dropped in %ld ms\n", MsSince(start));
  // Nothing of theirs is left: no database connection, no descriptor. The
  // agent ends them after the clients went: awaited (for at most a minute).
  auto ended = [this] {
    std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find("closed: ended 1 cursors, 1 connections, 1 server holds");
         at != std::string::npos;
         at = log.find("closed: ended 1 cursors, 1 connections, 1 server holds", at + 1))
      n++;
    return n;
  };
  start = Clock::now();
  while ((OpenDescriptors(pid) > fdsBefore || ended() < 300) && MsSince(start) < 60000) usleep(50000);
  EXPECT_LE(OpenDescriptors(pid), fdsBefore);
  EXPECT_EQ(ended(), 300u);
  // The sessions of the live clients are untouched.
  EXPECT_EQ(udp.Query(udpConn, "SELECT 'udp'"), (Rows{{"udp"}}));
  EXPECT_EQ(cl->Query(hConn, "SELECT 'tcp'"), (Rows{{"tcp"}}));
}

// Work a dropped client left uncommitted is rolled back, as its own end would.
TEST_F(AgentRobust, DroppedTcpStreamRollsBack) {
  Start({"+noautocommit"});
  std::string connStr = ConnStr() + ";Timeout=2000";  // a lock left behind fails fast
  handle_t conn = 0;
  std::string fail;
  ASSERT_EQ(cl->Connect(hServer, nullptr, connStr.c_str(), &conn, &fail), ER_SUCCESS) << fail;
  ASSERT_EQ(cl->Exec(conn, "CREATE TABLE t (i INTEGER)"), ER_SUCCESS);
  ASSERT_EQ(cl->Simple(dbsvc_commit, conn), ER_SUCCESS);
  {
    AgentClient gone(proc->port());
    handle_t s = gone.Server();
    handle_t g = 0;
    ASSERT_EQ(gone.Connect(s, nullptr, connStr.c_str(), &g, &fail), ER_SUCCESS) << fail;
    ASSERT_EQ(gone.Exec(g, "INSERT INTO t VALUES (1)"), ER_SUCCESS);
  }
  // The agent has ended what the client left once it logs so.
  auto start = Clock::now();
  while (Log().find("closed: ended") == std::string::npos && MsSince(start) < 60000) usleep(20000);
  ASSERT_NE(Log().find("closed: ended"), std::string::npos) << Log();
  EXPECT_EQ(cl->Query(conn, "SELECT count(*) FROM t"), (Rows{{"0"}}));
  EXPECT_EQ(cl->Exec(conn, "INSERT INTO t VALUES (2)"), ER_SUCCESS) << cl->Errors(conn);
  EXPECT_EQ(cl->Simple(dbsvc_commit, conn), ER_SUCCESS) << cl->Errors(conn);
  EXPECT_EQ(cl->Query(conn, "SELECT i FROM t"), (Rows{{"2"}}));
}

// --- a client names no library of the host ---

TEST_F(AgentRobust, ClientsNameOnlyRegisteredDrivers) {
  Start({}, true);
  // A library registered only by the data source that names its path.
  std::string linked = dir.file("linked.so");
  ASSERT_EQ(symlink(kSqliteDriver, linked.c_str()), 0);
  test_support::write_file(dir.file("odbc.ini"), "[testdb]\nDriver=SQLite3\nDatabase=" + dir.file("test.db") +
                                                     "\n\n[bypath]\nDriver=" + linked +
                                                     "\nDatabase=" + dir.file("test.db") + "\n");
  std::string db = ";Database=" + dir.file("test.db");
  std::string fake = FAKEDRV_LIB;
  struct {
    std::string connStr;
    bool allowed;
  } cases[] = {
      {"DRIVER=SQLite3" + db, true},
      {"DRIVER={SQLite3}" + db, true},
      {std::string("DRIVER=") + kSqliteDriver + db, true},
      {"DSN=testdb", true},
      {"DRIVER=" + linked + db, true},
      {"DRIVER=" + linked + "/" + db, false},
      {"DRIVER=" + fake + db, false},
      {"driver=" + fake + db, false},
      {"\"DRIVER\"=" + fake + db, false},
      {" DRIVER =" + fake + db, false},
      {"DRIVER=SQLite3;DRIVER=" + fake + db, false},
      {"DSN=testdb;DRIVER=" + fake, false},
      {"DRIVER=libc.so.6" + db, false},
      {"DRIVER=./libfakedrv_odbc3.so" + db, false},
      {"DRIVER={No Such Driver}" + db, false},
      {"DRIVER=" + std::string(kSqliteDriver) + "x" + db, false},
      {"SAVEFILE=" + dir.file("saved") + ";DRIVER=SQLite3" + db, false},
  };
  int pid = proc->agentPid();
  for (bool unicode : {false, true}) {
    std::string wide = unicode ? std::string("W\x7F\x01\x01", 4) : "";
    for (auto& c : cases) {
      SCOPED_TRACE(c.connStr + (unicode ? " (Unicode)" : ""));
      ExpectConnect(c.connStr, c.allowed, "[SQLSTATE:01S00]", wide);
    }
  }
  EXPECT_EQ(Maps(pid).find("fakedrv"), std::string::npos) << "a client's library was loaded";
  EXPECT_FALSE(access(dir.file("saved").c_str(), F_OK) == 0 ||
               access(dir.file("saved.dsn").c_str(), F_OK) == 0);
}

// --- a client's file data source is a name in the directory, nothing else ---

TEST_F(AgentRobust, ClientsNameFileDataSourcesOnlyByName) {
  Start();
  test_support::write_file(dir.file("ok.dsn"),
                           "[ODBC]\nDRIVER=SQLite3\nDatabase=" + dir.file("test.db") + "\n");
  mkdir(dir.file("outside").c_str(), 0700);
  std::string secret = dir.file("outside/secret.dsn");
  test_support::write_file(secret, "[ODBC]\nDRIVER=SQLite3\nDatabase=" + dir.file("test.db") + "\n");
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, secret.c_str(), IN_OPEN | IN_ACCESS), 0);
  struct {
    std::string name;
    bool allowed;
  } cases[] = {
      {"ok", true},
      {"ok.dsn", true},
      {secret, false},
      {"outside/secret", false},
      {"../" + dir.path().substr(dir.path().rfind('/') + 1) + "/outside/secret", false},
      {"..", false},
      {"/etc/passwd", false},
      {"", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectConnect("FILEDSN=" + c.name, c.allowed, "FILEDSN must name a file data source");
  }
  char events[4096];
  EXPECT_LT(read(watch, events, sizeof events), 0) << "the agent opened a file outside the directory";
  close(watch);
}

// --- loader texts stay in the agent's log ---

TEST_F(AgentRobust, LoaderTextsGoOnlyToTheLog) {
  Start();
  std::string missing = dir.file("missing/libgone.so");
  test_support::write_file(dir.file("odbcinst.ini"), std::string("[SQLite3]\nDriver=") + kSqliteDriver +
                                                         "\n\n[Gone]\nDriver=" + missing + "\n");
  for (const char* connStr : {"DRIVER=Gone", "DRIVER={Gone}"}) {
    handle_t h = 0;
    std::string fail;
    EXPECT_NE(cl->Connect(hServer, nullptr, connStr, &h, &fail), ER_SUCCESS);
    EXPECT_NE(fail.find("Specified driver could not be loaded[SQLSTATE:IM003]"), std::string::npos) << fail;
    EXPECT_EQ(fail.find("libgone"), std::string::npos) << fail;
    EXPECT_EQ(fail.find("shared object"), std::string::npos) << fail;
    EXPECT_EQ(fail.find("00000"), std::string::npos) << fail;
  }
  std::string log = Log();
  EXPECT_NE(log.find("driver not loaded"), std::string::npos) << log;
  EXPECT_NE(log.find(missing), std::string::npos) << log;
}

// --- one host never holds more than half of a table ---

// A full table refuses with its text on the connection, and a freed slot is
// issued again.
TEST_F(AgentRobust, NoHostFillsTheCursorTable) {
  Start();
  // Cursor calls pipelined on one TCP stream of the same host, 1000 at a time.
  RawConn raw(proc->port());
  ASSERT_GE(raw.fd(), 0);
  handle_t conn = hConn;
  Bytes batch;
  for (int i = 0; i < 1000; i++) Append(batch, CallRecord(uint32_t(i), 8, VYRXDR_handle_t, &conn));
  unsigned made = 0;
  handle_t one = 0;  // a cursor made
  errcode_t last = ER_SUCCESS;
  for (int round = 0; round < 40 && last == ER_SUCCESS; round++) {
    ASSERT_TRUE(raw.Send(batch));
    for (int i = 0; i < 1000; i++) {
      Bytes reply;
      ASSERT_TRUE(raw.ReadRecord(&reply, 60000)) << made;
      errcode_t e = static_cast<errcode_t>(Unit(reply, 24));
      if (e == ER_SUCCESS) {
        made++;
        one = Unit(reply, 28);
      } else if (last == ER_SUCCESS) {
        last = e;
      }
    }
  }
  EXPECT_EQ(last, ER_HANDLE_OVERFLOW);
  EXPECT_EQ(made, HANDLE_MAX_PER_HOST);
  errcode_t e = ER_SUCCESS;
  cl->Cursor(hConn, &e);
  EXPECT_EQ(e, ER_HANDLE_OVERFLOW);
  EXPECT_EQ(
      cl->ErrorTexts(hConn),
      (std::vector<std::string>{"[ODBC Server]Limit on the number of handles exceeded[SQLSTATE:S1014]"}));
  ASSERT_NE(one, 0u);
  EXPECT_EQ(cl->Simple(dbsvc_endcursor, one), ER_SUCCESS);
  handle_t again = cl->Cursor(hConn, &e);
  EXPECT_EQ(e, ER_SUCCESS) << cl->Errors(hConn);
  EXPECT_NE(again, 0u);
  cl->Cursor(hConn, &e);
  EXPECT_EQ(e, ER_HANDLE_OVERFLOW);
  // Another host still gets cursors.
  AgentClient other(proc->port(), false, "127.0.0.2");
  handle_t otherConn = Open(other);
  EXPECT_EQ(other.Query(otherConn, "SELECT 'still served'"), (Rows{{"still served"}}));
}

// --- out of descriptors: refusals, no spinning ---

TEST_F(AgentRobust, OutOfDescriptorsRefusesWithoutSpinning) {
  Start({}, true);
  int pid = proc->agentPid();
  ASSERT_GT(pid, 0);
  AgentClient early(proc->port());
  handle_t earlyServer = early.Server();
  rlimit old{};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &old), 0);
  rlimit rl{static_cast<rlim_t>(OpenDescriptors(pid) + 6), old.rlim_max};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &rl, nullptr), 0);
  std::vector<std::unique_ptr<RawConn>> clients;
  int refused = 0, served = 0;
  call_getdrvparameter param{hServer, 0x11010000};
  Bytes call = CallRecord(9, 1, VYRXDR_call_getdrvparameter, &param);
  for (int i = 0; i < 60; i++) {
    auto c = std::make_unique<RawConn>(proc->port());
    ASSERT_GE(c->fd(), 0);
    Bytes reply;
    c->Send(call);
    // Every client hears at once: an answer or a refusal, never silence.
    pollfd p{c->fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 60000), 1) << "client " << i << " left waiting";
    if (c->ReadRecord(&reply, 60000)) {
      served++;
      clients.push_back(std::move(c));
    } else {
      refused++;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(served, 0);
  // TCP streams waiting to be accepted do not make the agent spin.
  std::vector<std::unique_ptr<RawConn>> waiting;
  for (int i = 0; i < 20; i++) waiting.push_back(std::make_unique<RawConn>(proc->port()));
  long cpu = CpuMs(pid);
  usleep(1000000);
  EXPECT_LT(CpuMs(pid) - cpu, 300) << "ms of CPU in a second";
  std::string log = Log();
  size_t first = log.find("cannot accept TCP streams");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("cannot accept TCP streams", first + 1), std::string::npos) << "logged more than once";
  // Each waiting TCP stream is refused with the reserve descriptor, which is
  // free for a moment each time: the connect below waits until they all are.
  for (auto& w : waiting) {
    pollfd p{w->fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 60000), 1) << "a waiting TCP stream was never refused";
  }
  // A connect that cannot open the ini files says so. Written anew, so that the agent's copy,
  // trusted while the file stays as it was, cannot serve the connect without an open.
  test_support::write_file(dir.file("odbc.ini"), "[testdb]\nDriver=SQLite3\nDatabase=" + dir.file("test.db") +
                                                     "\nDescription=out of descriptors\n");
  handle_t h = 0;
  std::string fail;
  EXPECT_NE(early.Connect(earlyServer, "testdb", nullptr, &h, &fail), ER_SUCCESS);
  EXPECT_NE(fail.find("Too many open files"), std::string::npos) << fail;
  EXPECT_EQ(fail.find("Data source name not found"), std::string::npos) << fail;
  // Descriptors freed: served again.
  waiting.clear();
  clients.clear();
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &old, nullptr), 0);
  auto start = Clock::now();
  bool again = false;
  while (!again && MsSince(start) < 60000) {
    RawConn c(proc->port());
    Bytes reply;
    again = c.Send(call) && c.ReadRecord(&reply, 10000);
  }
  EXPECT_TRUE(again);
  EXPECT_EQ(early.Connect(earlyServer, "testdb", nullptr, &h, &fail), ER_SUCCESS) << fail;
}

TEST_F(AgentRobust, ConnectsOutOfDescriptorsLeaveTheIniFilesAsTheyWere) {
  Start();
  int pid = proc->agentPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(cl->Exec(hConn, "CREATE TABLE marker(x)"), ER_SUCCESS);
  ASSERT_EQ(cl->Exec(hConn, "INSERT INTO marker VALUES (7)"), ER_SUCCESS);
  // The clients' TCP streams are open before descriptors run short.
  constexpr int kClients = 8;
  std::vector<std::unique_ptr<AgentClient>> clients;
  std::vector<handle_t> servers;
  for (int i = 0; i < kClients; i++) {
    clients.push_back(std::make_unique<AgentClient>(proc->port()));
    ASSERT_NE(clients.back()->c, nullptr);
    servers.push_back(clients.back()->Server());
  }
  rlimit old{};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &old), 0);
  for (int wave = 0; wave < 4; wave++) {
    SCOPED_TRACE("wave " + std::to_string(wave));
    // Written anew: the agent opens them to read the data source.
    const std::string tag = "\nDescription=wave " + std::to_string(wave) + "\n";
    test_support::write_file(dir.file("odbcinst.ini"),
                             std::string("[SQLite3]\nDriver=") + kSqliteDriver + tag);
    test_support::write_file(dir.file("odbc.ini"),
                             "[testdb]\nDriver=SQLite3\nDatabase=" + dir.file("test.db") + tag);
    const std::string odbc_ini = test_support::read_file(dir.file("odbc.ini"));
    const std::string odbcinst_ini = test_support::read_file(dir.file("odbcinst.ini"));

    rlimit low{static_cast<rlim_t>(OpenDescriptors(pid) + 1 + wave), old.rlim_max};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);
    std::atomic<int> served{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; i++) {
      threads.emplace_back([&, i] {
        handle_t h = 0;
        std::string fail;
        if (clients[i]->Connect(servers[i], "testdb", nullptr, &h, &fail) == ER_SUCCESS) {
          served++;
          clients[i]->Simple(dbsvc_endconnect, h);
        }
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &old, nullptr), 0);
    // The installer library the driver loads by name is the manager's, and no other is loaded.
    EXPECT_EQ(InstallerLibraries(pid), "memfd");
    EXPECT_EQ(test_support::read_file(dir.file("odbc.ini")), odbc_ini);
    EXPECT_EQ(test_support::read_file(dir.file("odbcinst.ini")), odbcinst_ini);
    // Descriptors free again: a connect reaches the data source's own database.
    handle_t h = 0;
    std::string fail;
    ASSERT_EQ(cl->Connect(hServer, "testdb", nullptr, &h, &fail), ER_SUCCESS)
        << fail << " (served " << served << ")";
    EXPECT_EQ(cl->Query(h, "SELECT x FROM marker"), (Rows{{"7"}}));
    EXPECT_EQ(cl->Simple(dbsvc_endconnect, h), ER_SUCCESS);
  }
}

// The descriptor limit under which exactly `free` numbers are not open in process pid.
rlim_t LimitLeaving(int pid, int free) {
  std::vector<int> open;
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') open.push_back(atoi(e->d_name));
    closedir(d);
  }
  std::sort(open.begin(), open.end());
  int limit = 0;
  size_t next = 0;
  for (int left = free; left > 0; limit++) {
    if (next < open.size() && open[next] == limit)
      next++;
    else
      left--;
  }
  return static_cast<rlim_t>(limit);
}

// A cold agent, with two descriptors free when its first client comes, connects that client: the
// installer library it gives its drivers was loaded as it started, so the first connect needs
// only what any connect needs (the client's stream, the driver's file, the database file).
TEST_F(AgentRobust, AColdAgentWithTwoDescriptorsFreeConnectsItsFirstClient) {
  AgentTest::Start();
  int pid = proc->agentPid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(InstallerLibraries(pid), "memfd") << "not loaded at start-up";
  // Under the sanitizers the agent needs a pipe of its own too: UndefinedBehaviorSanitizer opens
  // one at its first check of each dynamic type, the connect's new records among them.
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kSanitizers = 2;
#else
  constexpr int kSanitizers = 0;
#endif
  rlimit old{};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &old), 0);
  rlimit low{LimitLeaving(pid, 2 + kSanitizers), old.rlim_max};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);
  errcode_t e = ER_GENERAL_ERROR;
  handle_t h = 0;
  std::string fail;
  {
    AgentClient first(proc->port());
    if (first.c != nullptr) {
      handle_t server = first.Server();
      e = first.Connect(server, nullptr, ConnStr().c_str(), &h, &fail);
      if (e == ER_SUCCESS) {
        EXPECT_EQ(first.Simple(dbsvc_endconnect, h), ER_SUCCESS);
      }
    }
  }
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &old, nullptr), 0);
  EXPECT_EQ(e, ER_SUCCESS) << fail << "\n" << Log();
  // Served as before with descriptors to spare.
  ASSERT_EQ(cl->AgentName(hServer), "odbc");
  ASSERT_EQ(cl->Connect(hServer, nullptr, ConnStr().c_str(), &h, &fail), ER_SUCCESS) << fail;
  EXPECT_EQ(cl->Query(h, "SELECT 6 * 7"), (Rows{{"42"}}));
  EXPECT_EQ(cl->Simple(dbsvc_endconnect, h), ER_SUCCESS);
}

// --- the default log file: no trap at its path stops or feeds on the agent ---

class AgentLogFile : public ::testing::Test {
 protected:
  test_support::TempDir dir;

  // Starts the agent through a script that first prepares the default log
  // path of the process it becomes (the pid stays across exec).
  std::unique_ptr<AgentProcess> StartWith(const std::string& prepare) {
    WriteConfig(dir);
    std::string script = dir.file("sqlgate");
    test_support::write_file(
        script, "#!/bin/sh\nlog=/tmp/sqlgate.$$.log\n" + prepare + "\nexec " + SQLGATE_BINARY + " \"$@\"\n");
    chmod(script.c_str(), 0755);
    auto p = std::make_unique<AgentProcess>(LAUNCH_BINARY, script, std::vector<std::string>{"+loglevel", "7"},
                                            dir.file("stderr"));
    return p;
  }
  static int AgentPid(const AgentProcess& p) {
    int pid = 0;
    for (int i = 0; i < 6000 && pid == 0; i++) {
      pid = p.agentPid();
      if (pid == 0) usleep(10000);
    }
    return pid;
  }
  static std::string LogPath(int pid) { return "/tmp/sqlgate." + std::to_string(pid) + ".log"; }
  // The agent answers a server call within a few seconds.
  static bool Serves(int port) {
    AgentClient c(port);
    return c.c && c.Server() != 0;
  }
};

TEST_F(AgentLogFile, TrapsAtTheDefaultPathAreLeftAlone) {
  struct {
    const char* name;
    std::string prepare;
    bool asRootOnly;
  } cases[] = {
      {"a FIFO", "mkfifo \"$log\"", false},
      {"a world-writable file", "printf 'foreign\\n' > \"$log\"; chmod 666 \"$log\"", false},
      {"another user's file", "printf 'foreign\\n' > \"$log\"; chmod 644 \"$log\"; chown 65534 \"$log\"",
       true},
      {"a link to our own file", "printf 'foreign\\n' > \"$log.target\"; ln -s \"$log.target\" \"$log\"",
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asRootOnly && geteuid() != 0) continue;
    auto p = StartWith(c.prepare);
    ASSERT_GT(p->port(), 0);
    int pid = AgentPid(*p);
    EXPECT_TRUE(Serves(p->port()));
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(), 0);
    std::string path = LogPath(pid);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    if (S_ISREG(st.st_mode)) {
      EXPECT_EQ(test_support::read_file(path), "foreign\n");
    }
    std::string target = path + ".target";
    if (access(target.c_str(), F_OK) == 0) {
      EXPECT_EQ(test_support::read_file(target), "foreign\n");
    }
    std::string err = test_support::read_file(dir.file("stderr"));
    EXPECT_NE(err.find("not used: logging to standard error"), std::string::npos) << err;
    EXPECT_NE(err.find("server starting"), std::string::npos) << err;
    unlink(path.c_str());
    unlink(target.c_str());
  }
  // The agent's own private file is used.
  auto p = StartWith("printf 'earlier\\n' > \"$log\"; chmod 600 \"$log\"");
  ASSERT_GT(p->port(), 0);
  int pid = AgentPid(*p);
  EXPECT_TRUE(Serves(p->port()));
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait(), 0);
  std::string own = test_support::read_file(LogPath(pid));
  EXPECT_EQ(own.rfind("earlier\n", 0), 0u);
  EXPECT_NE(own.find("server starting"), std::string::npos) << own;
  unlink(LogPath(pid).c_str());
}

}  // namespace
