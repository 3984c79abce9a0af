// Scrolling through the agent: scrollable cursors against a forward-only read.
//
// Tables scroll<N> (k INTEGER PRIMARY KEY, s VARCHAR(20), d DOUBLE) of N =
// 100,000 and 5,000 rows, in a SQLite file database (connection with
// StepAPI=1) and, when SQLGATE_PG_PORT names a server, in PostgreSQL through
// psqlodbca.so; the bench makes them when they are missing. Every case runs
// "SELECT k, s, d FROM scroll<N> ORDER BY k" through a fresh agent (sqlgate
// started through the launcher, the wire client over loopback), rowsets of 100:
//   forward   forward-only, fetch calls of 100 rows to the end (the baseline)
//   keyset    keyset-driven, extendedfetch2 ABSOLUTE 1, 101, ... to the end
//   ks-random keyset-driven, 1,000 ABSOLUTE rowsets at random rows (fixed seed)
//   dynamic   dynamic, NEXT to the end, then PRIOR back to the start
//   static    static, ABSOLUTE 1, 101, ... to the end
// Reported per case: rows/s over the whole case (prepare, execute and every
// fetch: a static or keyset-driven cursor does much of its work in the
// execute), its ratio to the forward-only read, p50/p95 of the fetch calls'
// latency, statements per rowset, and the agent's peak resident memory
// (VmHWM) on N = 100,000 against the same case on N = 5,000.
// Statements are counted in this process: the same case runs once through the
// cursor engine over the real backend with the interposer of the engine's
// tests, which counts the backend's executes (each sends one statement to the
// data source); "per rowset" divides those of the fetch calls by the rowsets
// that came back, the execute's own are shown apart.
// Wall time is noisy on a shared machine: each case runs SQLGATE_BENCH_REPS
// times (3), interleaved, and the fastest run counts; ratios come from one run
// of the program. The agent's own CPU time (user and system, from /proc) over
// the case is shown beside it with its ratio, as the steadier figure where the
// driver runs in the agent (SQLite); PostgreSQL's server time is not in it.
//
// Targets: static <= 1.5x the forward-only read, keyset-driven in order <= 3x;
// the agent's peak on 100,000 rows at most 20 MB above its peak on 5,000.
// The PostgreSQL driver holds a whole result in memory unless told to stream
// it (SQLGATE_BENCH_PG_OPTIONS below): its growth shows in the forward-only
// row as well.
//
// Run: source scripts/pg.sh start; build/bench/cursors_scroll_bench [sqlite|postgresql] [case ...]
// 2>/dev/null
//      (arguments: only those databases and cases, the forward-only read always;
//      SQLGATE_BENCH_DIR: where the SQLite database is kept, /tmp/sqlgate-scroll-bench;
//      SQLGATE_BENCH_PG_OPTIONS: keys added to the PostgreSQL connection string,
//      such as ";UseDeclareFetch=1;Fetch=100" to stream results as StepAPI=1 does)
#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "agent/spawned_agent.h"
#include "bench_smoke.h"
#include "cursors/cursors.h"
#include "fixtures/engine/interposer.h"
#include "fixtures/support/odbc_config.h"
#include "fixtures/support/support.h"
#include "model/dataset_util.h"
#include "sqlext.h"

namespace {

// The rowset size of the cases; the growth table's long tables use 10.
sgn32 g_rowset = 100;
// Bounds every call to the agent, in seconds.
int g_callTimeout = 600;
const long kBigRows = bench_smoke::Pick(100000L, 2000L), kSmallRows = bench_smoke::Pick(5000L, 500L);
const int kRandomRowsets = bench_smoke::Pick(1000, 20);

enum CaseId { kForward, kKeyset, kKeysetRandom, kDynamic, kStatic, kCases };
constexpr const char* kCaseNames[kCases] = {"forward", "keyset", "ks-random", "dynamic", "static"};
constexpr sgn32 kCursorTypes[kCases] = {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_KEYSET_DRIVEN,
                                        SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC, SQL_CURSOR_STATIC};

// What a case does with its connection: through the agent or in this process.
struct Link {
  virtual ~Link() = default;
  // A cursor of the type with rowsets of g_rowset (and that keyset size when above 0), sql
  // prepared and executed; 0 on failure.
  virtual handle_t Open(sgn32 type, const std::string& sql, sgn32 keyset = 0) = 0;
  virtual errcode_t Scroll(handle_t h, sgn32 irow, sgn32 fetchType, int* rows) = 0;
  virtual errcode_t Fetch(handle_t h, int* rows) = 0;
  virtual void Close(handle_t h) = 0;
  // Statements sent to the data source so far, where they can be counted.
  virtual long Statements() { return 0; }
  // CPU time of the agent so far, where there is one.
  virtual double AgentCpuMs() { return 0; }
};

struct WireLink : Link {
  agent_bench::Agent agent;
  WireClient* c = nullptr;
  handle_t hServer = 0, hConn = 0;
  bool ok = false;

  explicit WireLink(const std::string& connStr) {
    std::string err;
    c = agent.port ? wire_client_create("127.0.0.1", uns16(agent.port), false, g_callTimeout, &err) : nullptr;
    ok = c && agent_bench::ConnectThroughAgent(c, connStr, &hServer, &hConn);
    if (!ok) fprintf(stderr, "agent: cannot connect %s\n", err.c_str());
    // A client asks for the oriented fetch first: dynamic cursors are offered to it only.
    call_getdrvparameter a{hConn, DRVP_CONN_XFETCH2};
    getdrvparameterres r{};
    if (ok) dbsvc_getdrvparameter(c, &a, &r);
    dbsvc_getdrvparameter_free(&r);
  }
  ~WireLink() override {
    // An agent still busy with a call that ran out of time would not answer the disconnect.
    if (abandon) {
      if (const int child = agent.Child(); child > 0) kill(child, SIGKILL);
    } else if (ok) {
      agent_bench::DisconnectThroughAgent(c, hServer, hConn);
    }
    wire_client_destroy(c);
  }
  bool abandon = false;
  handle_t Open(sgn32 type, const std::string& sql, sgn32 keyset = 0) override {
    handleres hc{};
    if (dbsvc_cursor(c, &hConn, &hc) != RPC_SUCCESS || hc.error) return 0;
    handle_t h = hc.handle;
    errcode_t e = ER_SUCCESS;
    wire_client_set_int(c, h, DRVP_STMT_CURSOR_TYPE, type, &e);
    if (e == ER_SUCCESS) wire_client_set_int(c, h, DRVP_STMT_ROWSET_SIZE, g_rowset, &e);
    if (e == ER_SUCCESS && keyset > 0) wire_client_set_int(c, h, DRVP_STMT_KEYSET_SIZE, keyset, &e);
    call_prepare pa{h, const_cast<char*>(sql.c_str())};
    if (e == ER_SUCCESS) dbsvc_prepare(c, &pa, &e);
    if (e == ER_SUCCESS) dbsvc_execute(c, &h, &e);
    if (e == ER_SUCCESS) return h;
    errinfores ei{};
    if (dbsvc_errinfo(c, &h, &ei) == RPC_SUCCESS)
      for (unsigned i = 0; i < ei.info.messageCount; i++)
        fprintf(stderr, "error %d: %s\n", int(e), ei.info.messages[i] ? ei.info.messages[i] : "");
    dbsvc_errinfo_free(&ei);
    Close(h);
    return 0;
  }
  errcode_t Scroll(handle_t h, sgn32 irow, sgn32 fetchType, int* rows) override {
    call_extendedfetch2 a{h, irow, fetchType};
    xfetchres r{};
    if (dbsvc_extendedfetch2(c, &a, &r) != RPC_SUCCESS) return ER_GENERAL_ERROR;
    *rows = int(r.crow);
    dbsvc_extendedfetch2_free(&r);
    return r.error;
  }
  errcode_t Fetch(handle_t h, int* rows) override {
    call_fetch a{h, uns16(g_rowset)};
    datasetres r{};
    if (dbsvc_fetch(c, &a, &r) != RPC_SUCCESS) return ER_GENERAL_ERROR;
    *rows = r.desc.nRows;
    dbsvc_fetch_free(&r);
    return r.error;
  }
  void Close(handle_t h) override {
    errcode_t e = ER_SUCCESS;
    dbsvc_endcursor(c, &h, &e);
  }
  double AgentCpuMs() override { return agent.CpuMs(); }
};

// The engine over the real backend, the backend's executes counted.
struct EngineLink : Link {
  engine_test::Interposer ip;
  DRV active{};
  handle_t hServer = 0, hConn = 0;
  bool ok = false;

  explicit EngineLink(const std::string& connStr) {
    SCs_UninstallDRV();
    active = ip.drv;
    SCs_InitDRV(&active);
    char buf[16];
    ok = ops().server(nullptr, &hServer) == ER_SUCCESS &&
         ops().getDrvParameter(hServer, DRVP_SRV_AGENT_NAME, buf, sizeof buf, nullptr) == ER_SUCCESS;
    ::Connect rec{};
    rec.dbOptions = strdup(connStr.c_str());
    ok = ok && ops().connect(hServer, &rec, &hConn) == ER_SUCCESS;
    Connect_Done(&rec);
    sgn32 yes = 0;
    uns16 len = 0;
    if (ok) ops().getDrvParameter(hConn, DRVP_CONN_XFETCH2, &yes, sizeof yes, &len);
    if (!ok) fprintf(stderr, "engine: cannot connect with %s\n", connStr.c_str());
  }
  ~EngineLink() override {
    if (hConn) ops().endConnect(hConn);
    while (numServers > 0) ops().endServer(hServer);
    SCs_UninstallDRV();
  }
  drv_ops& ops() { return *active.ops; }
  handle_t Open(sgn32 type, const std::string& sql, sgn32 keyset = 0) override {
    handle_t h = 0;
    sgn32 rs = g_rowset;
    errcode_t e = ops().cursor(hConn, &h);
    if (e == ER_SUCCESS && type != SQL_CURSOR_FORWARD_ONLY)
      e = ops().setDrvParameter(h, DRVP_STMT_CURSOR_TYPE, &type);
    if (e == ER_SUCCESS) e = ops().setDrvParameter(h, DRVP_STMT_ROWSET_SIZE, &rs);
    if (e == ER_SUCCESS && keyset > 0) e = ops().setDrvParameter(h, DRVP_STMT_KEYSET_SIZE, &keyset);
    if (e == ER_SUCCESS) e = ops().prepare(h, const_cast<char*>(sql.c_str()));
    if (e == ER_SUCCESS) e = ops().execute(h);
    if (e == ER_SUCCESS) return h;
    if (h) Close(h);
    return 0;
  }
  errcode_t Scroll(handle_t h, sgn32 irow, sgn32 fetchType, int* rows) override {
    PRSET rs = nullptr;
    uns32 crow = 0;
    sgn32 size = 0;
    errcode_t e = ops().xFetch2(h, &rs, irow, &crow, &size, fetchType);
    *rows = int(crow);
    RS_Destroy(&rs);
    return e;
  }
  errcode_t Fetch(handle_t h, int* rows) override {
    Dataset ds{};
    errcode_t e = ops().fetch(h, uns16(g_rowset), &ds);
    *rows = ds.nRows;
    Dataset_Done(&ds);
    return e;
  }
  void Close(handle_t h) override { ops().endCursor(h); }
  long Statements() override { return ip.counts["execute"]; }
  // Runs sql forward-only; the rows it returned, or -1 on failure.
  long Run(const std::string& sql) {
    handle_t h = Open(SQL_CURSOR_FORWARD_ONLY, sql);
    if (!h) return -1;
    long n = 0;
    for (int got = 0; Fetch(h, &got) == ER_SUCCESS && got > 0;) n += got;
    Close(h);
    return n;
  }
};

struct Result {
  bool ok = false;
  long rows = 0, rowsets = 0;
  double totalMs = 0, agentCpuMs = 0;
  std::vector<double> latencyMs;  // per fetch call
  long execStatements = 0, fetchStatements = 0;
  double peakMB = 0;
};

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// One case on a table of n rows.
Result RunCase(Link& link, CaseId id, long n) {
  Result r;
  const double cpu0 = link.AgentCpuMs();
  const auto t0 = std::chrono::steady_clock::now();
  const handle_t h =
      link.Open(kCursorTypes[id], "SELECT k, s, d FROM scroll" + std::to_string(n) + " ORDER BY k");
  if (!h) {
    fprintf(stderr, "%s: open failed\n", kCaseNames[id]);
    return r;
  }
  r.execStatements = link.Statements();
  // One fetch call, timed; false at the end or on an error.
  errcode_t last = ER_SUCCESS;
  auto call = [&](auto&& fetch) {
    int got = 0;
    const auto t = std::chrono::steady_clock::now();
    last = fetch(&got);
    r.latencyMs.push_back(MsSince(t));
    if (last != ER_SUCCESS || got <= 0) return false;
    r.rows += got;
    r.rowsets++;
    return true;
  };
  auto absolute = [&](sgn32 irow) {
    return call([&](int* got) { return link.Scroll(h, irow, SQL_FETCH_ABSOLUTE, got); });
  };
  long want = n;
  bool ended = true;  // the case stopped where it should
  switch (id) {
    case kForward:
      while (call([&](int* got) { return link.Fetch(h, got); })) {
      }
      ended = last == ER_SUCCESS;
      break;
    case kKeyset:
    case kStatic:
      for (long irow = 1; irow <= n && ended; irow += g_rowset) ended = absolute(sgn32(irow));
      break;
    case kKeysetRandom: {
      std::mt19937 rng(20261211);
      std::uniform_int_distribution<long> pick(1, n - g_rowset + 1);
      for (int i = 0; i < kRandomRowsets && ended; i++) ended = absolute(sgn32(pick(rng)));
      want = long(kRandomRowsets) * g_rowset;
      break;
    }
    case kDynamic:
      while (call([&](int* got) { return link.Scroll(h, 0, SQL_FETCH_NEXT, got); })) {
      }
      ended = last == ER_SCRL_RSLTSET_END;
      while (ended && call([&](int* got) { return link.Scroll(h, 0, SQL_FETCH_PRIOR, got); })) {
      }
      ended = ended && last == ER_SCRL_RSLTSET_START;
      want = 2 * n;
      break;
    default:
      break;
  }
  r.totalMs = MsSince(t0);
  r.agentCpuMs = link.AgentCpuMs() - cpu0;
  r.fetchStatements = link.Statements() - r.execStatements;
  link.Close(h);
  r.ok = ended && r.rows == want;
  if (!r.ok)
    fprintf(stderr, "%s on %ld rows: %ld rows, not %ld (last answer %d)\n", kCaseNames[id], n, r.rows, want,
            int(last));
  return r;
}

// A fresh agent per case: its peak memory is that case's.
Result RunThroughAgent(const std::string& connStr, CaseId id, long n) {
  WireLink link(connStr);
  if (!link.ok) return {};
  Result r = RunCase(link, id, n);
  r.peakMB = link.agent.PeakMB();
  return r;
}

struct Db {
  const char* name;
  std::string connStr;  // the cases' connection
  std::string fillConnStr;
  std::string columns;  // of the table's CREATE
  std::string fill;     // INSERT ... of rows 1 to @N
};

std::string Replace(std::string s, const std::string& what, const std::string& with) {
  for (size_t at; (at = s.find(what)) != std::string::npos;) s.replace(at, what.size(), with);
  return s;
}

// Makes scroll<n> unless it has its n rows.
bool MakeTable(const Db& db, long n) {
  EngineLink link(db.fillConnStr);
  const std::string t = "scroll" + std::to_string(n);
  if (!link.ok) return false;
  if (link.Run("SELECT k FROM " + t) == n) return true;
  link.Run("DROP TABLE " + t);
  return link.Run("CREATE TABLE " + t + " (" + db.columns + ")") == 0 &&
         link.Run(Replace(Replace(db.fill, "@T", t), "@N", std::to_string(n))) == 0 &&
         link.Run("SELECT k FROM " + t) == n;
}

std::string BenchDir() {
  const char* d = getenv("SQLGATE_BENCH_DIR");
  return d ? d : "/tmp/sqlgate-scroll-bench";
}

std::vector<std::string> g_only;  // the program's arguments

bool Wanted(const char* name, const std::vector<std::string>& among) {
  bool named = false;
  for (const std::string& a : g_only)
    if (std::find(among.begin(), among.end(), a) != among.end()) {
      named = true;
      if (strcasecmp(a.c_str(), name) == 0) return true;
    }
  return !named;
}
const std::vector<std::string> kDbArgs = {"sqlite", "postgresql"};
const std::vector<std::string> kCaseArgs(std::begin(kCaseNames), std::end(kCaseNames));

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

// Every case of one database; false when a target is missed or a case failed.
bool Bench(const Db& db, int reps) {
  if (!MakeTable(db, kBigRows) || !MakeTable(db, kSmallRows)) {
    fprintf(stderr, "%s: cannot make the tables\n", db.name);
    return false;
  }
  Result best[kCases], small[kCases], counted[kCases];
  bool run[kCases];
  for (int id = 0; id < kCases; id++) run[id] = id == kForward || Wanted(kCaseNames[id], kCaseArgs);
  for (int rep = 0; rep < reps; rep++)
    for (int id = 0; id < kCases; id++) {
      if (!run[id]) continue;
      Result r = RunThroughAgent(db.connStr, CaseId(id), kBigRows);
      const double peak = std::max(r.peakMB, best[id].peakMB);
      const double cpu = rep ? std::min(r.agentCpuMs, best[id].agentCpuMs) : r.agentCpuMs;
      if (r.ok && (!best[id].ok || r.totalMs < best[id].totalMs)) best[id] = r;
      best[id].peakMB = peak;
      best[id].agentCpuMs = cpu;
    }
  for (int id = 0; id < kCases; id++)
    if (run[id]) small[id] = RunThroughAgent(db.connStr, CaseId(id), kSmallRows);
  for (int id = 0; id < kCases; id++) {
    if (!run[id]) continue;
    EngineLink link(db.connStr);
    counted[id] = RunCase(link, CaseId(id), kBigRows);
  }

  printf("\n%s, %ld rows, rowsets of %d (fastest of %d runs)\n", db.name, kBigRows, g_rowset, reps);
  printf("%-10s %9s %6s %8s %8s %6s %7s %7s %8s %7s %7s %7s %6s  %s\n", "case", "rows/s", "x fwd", "total ms",
         "agent ms", "x fwd", "p50 ms", "p95 ms", "stmts/rs", "exec st", "peak MB", "5k MB", "+MB",
         "targets");
  const double fwdMs = best[kForward].totalMs, fwdCpu = best[kForward].agentCpuMs;
  bool ok = true;
  for (int id = 0; id < kCases; id++) {
    if (!run[id]) continue;
    const Result& r = best[id];
    const Result& c = counted[id];
    const double ratio = fwdMs > 0 ? r.totalMs / fwdMs : 0;
    const double grow = r.peakMB - small[id].peakMB;
    const double limit = id == kStatic ? 1.5 : id == kKeyset ? 3.0 : 0;
    const bool met = grow <= 20 && (limit == 0 || ratio <= limit);
    std::string targets = limit > 0 ? "x<=" + std::to_string(limit).substr(0, 3) + " " : "";
    targets += "+MB<=20: ";
    targets += !(r.ok && small[id].ok && c.ok) ? "FAILED" : met ? "ok" : "MISSED";
    ok = ok && r.ok && small[id].ok && c.ok && (met || bench_smoke::On());
    printf("%-10s %9.0f %6.2f %8.1f %8.0f %6.2f %7.3f %7.3f %8.3f %7ld %7.1f %7.1f %6.1f  %s\n",
           kCaseNames[id], r.totalMs > 0 ? double(r.rows) / r.totalMs * 1000 : 0, ratio, r.totalMs,
           r.agentCpuMs, fwdCpu > 0 ? r.agentCpuMs / fwdCpu : 0, Percentile(r.latencyMs, 0.5),
           Percentile(r.latencyMs, 0.95), c.rowsets ? double(c.fetchStatements) / double(c.rowsets) : 0,
           c.execStatements, r.peakMB, small[id].peakMB, grow, targets.c_str());
  }
  if (bench_smoke::On()) {  // the tests share the data source: a smoke run leaves no table behind
    EngineLink link(db.fillConnStr);
    for (long n : {kBigRows, kSmallRows}) link.Run("DROP TABLE scroll" + std::to_string(n));
  }
  return ok;
}

// ---------------------------------------------------------------------------------------------
// The growth table: every cursor type scrolled with NEXT to the end at three sizes, each as a
// multiple of the forward-only read of the same table and size in the same run, and how its time
// grows between the two largest sizes. Tables (made when missing):
//   scroll<N>  (k, s VARCHAR(20), d) of 10,000, 100,000 and 300,000 rows, rowsets of 100:
//              forward, keyset, mixed (keyset size 1,000), dynamic, static
//   text<N>    (k, s TEXT) of 100, 400 and 1,600 rows, values of 200 to 5,200 bytes, rowsets of 10:
//              forward, static
//   t50k<N>    the same with values of 50,000 bytes
// and the positioned reads: FIRST, LAST, PRIOR and NEXT after ABSOLUTE 100 and after ABSOLUTE
// 90,000 on the 100,000-row table, for keyset, mixed and dynamic cursors.
// Counted in this process (the engine over the real backend with the interposer, as above), per
// case and size: statements sent per rowset, rows the backend fetched per statement, and rows the
// driver read per statement: sqlite3_step calls of the SQLite driver (interposed here), or rows
// PostgreSQL's scans of the table read (its statistics).
// A case that runs longer than SQLGATE_BENCH_CAP seconds (120) is stopped and shown as capped.
//
// Run: source scripts/pg.sh start; build-rel/bench/cursors_scroll_bench growth [sqlite|postgresql]
//      [scroll|text|t50k|positioned] [forward|keyset|mixed|dynamic|static] 2>/dev/null
//      (arguments filter as above; the forward-only read of a table always runs)

// sqlite3_step calls made in this process since it started.
std::atomic<long> g_sqliteSteps{0};

struct GrowthGroup {
  const char* name;
  long sizes[3];
  long smokeSizes[3];
  sgn32 rowset;
  std::string sqliteValue, pgValue;  // the text column's value for row i
};

const GrowthGroup kGroups[] = {
    {"scroll", {10000, 100000, 300000}, {300, 600, 1200}, 100, "", ""},
    {"text",
     {100, 400, 1600},
     {20, 40, 80},
     10,
     "'row ' || i || ' ' || replace(hex(zeroblob(200 + i * 7919 % 5001)), '00', 'x')",
     "'row ' || i || ' ' || repeat('x', 200 + i * 7919 % 5001)"},
    {"t50k",
     {100, 400, 1600},
     {10, 20, 40},
     10,
     "'row ' || i || ' ' || replace(hex(zeroblob(50000)), '00', 'x')",
     "'row ' || i || ' ' || repeat('x', 50000)"},
};

struct GrowthKind {
  const char* name;
  sgn32 type, keyset;
};
const GrowthKind kKinds[] = {{"forward", SQL_CURSOR_FORWARD_ONLY, 0},
                             {"keyset", SQL_CURSOR_KEYSET_DRIVEN, 0},
                             {"mixed", SQL_CURSOR_KEYSET_DRIVEN, 1000},
                             {"dynamic", SQL_CURSOR_DYNAMIC, 0},
                             {"static", SQL_CURSOR_STATIC, 0}};
constexpr int kKindCount = int(std::size(kKinds));
bool KindInGroup(int kind, const GrowthGroup& g) {
  return g.name == std::string("scroll") || kind == 0 || kind == 4;
}

const std::vector<std::string> kGroupArgs = {"scroll", "text", "t50k", "positioned"};
std::vector<std::string> KindArgs() {
  std::vector<std::string> v;
  for (const GrowthKind& k : kKinds) v.push_back(k.name);
  return v;
}

double CapMs() {
  const char* c = getenv("SQLGATE_BENCH_CAP");
  return 1000.0 * (c ? atof(c) : 120.0);
}

std::string TableName(const GrowthGroup& g, long n) { return g.name + std::to_string(n); }

bool MakeLongTable(const Db& db, const GrowthGroup& g, long n) {
  EngineLink link(db.fillConnStr);
  const std::string t = TableName(g, n);
  if (!link.ok) return false;
  if (link.Run("SELECT k FROM " + t) == n) return true;
  link.Run("DROP TABLE " + t);
  const bool pg = db.name == std::string("PostgreSQL");
  const std::string fill = pg ? "INSERT INTO @T SELECT i, " + g.pgValue + " FROM generate_series(1, @N) i"
                              : "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < "
                                "@N) INSERT INTO @T SELECT i, " +
                                    g.sqliteValue + " FROM g";
  return link.Run("CREATE TABLE " + t + " (k INTEGER PRIMARY KEY, s TEXT)") == 0 &&
         link.Run(Replace(Replace(fill, "@T", t), "@N", std::to_string(n))) == 0 &&
         link.Run("SELECT k FROM " + t) == n;
}

std::string GrowthSql(const GrowthGroup& g, long n) {
  return (g.name == std::string("scroll") ? "SELECT k, s, d FROM " : "SELECT k, s FROM ") + TableName(g, n) +
         " ORDER BY k";
}

// One number from a one-row query; -1 when it fails.
long QueryNumber(EngineLink& link, const std::string& sql) {
  handle_t h = link.Open(SQL_CURSOR_FORWARD_ONLY, sql);
  if (!h) return -1;
  Dataset ds{};
  long v = -1;
  if (link.ops().fetch(h, 1, &ds) == ER_SUCCESS && ds.nRows == 1 && ds.nCols == 1) {
    char buf[64] = {};
    uns32 len = sizeof buf - 1;
    if (Dataset_CellGetChunk(&ds, 0, 0, buf, &len) == ER_SUCCESS) v = atol(buf);
  }
  Dataset_Done(&ds);
  link.Close(h);
  return v;
}

// Rows the driver has read for this process so far: sqlite3_step calls, or rows PostgreSQL's
// scans of the table read (the connection's statistics are flushed first).
long DriverRows(EngineLink& link, bool pg, const std::string& table) {
  if (!pg) return g_sqliteSteps.load();
  link.Run("SELECT pg_stat_force_next_flush()");
  return QueryNumber(
      link, "SELECT CAST((SELECT COALESCE(seq_tup_read, 0) FROM pg_stat_user_tables WHERE relname = '" +
                table +
                "') + (SELECT COALESCE(SUM(idx_tup_read), 0) FROM pg_stat_user_indexes WHERE relname = '" +
                table + "') AS VARCHAR(24))");
}

struct GrowthResult {
  bool ok = false, capped = false;
  long rows = 0, rowsets = 0;
  double totalMs = 0, agentCpuMs = 0;
  // Counted in this process, over the fetch calls.
  long statements = 0, prepares = 0, binds = 0, fetchedRows = 0, driverRows = 0, countedRowsets = 0;
};

// Opens the cursor and reads it to the end: fetch calls for a forward-only cursor, NEXT for the others.
GrowthResult ScrollToEnd(Link& link, const GrowthKind& kind, const std::string& sql, long n, double capMs,
                         const std::function<void()>& afterOpen = nullptr) {
  GrowthResult r;
  const double cpu0 = link.AgentCpuMs();
  const auto t0 = std::chrono::steady_clock::now();
  const handle_t h = link.Open(kind.type, sql, kind.keyset);
  if (!h) {
    r.totalMs = MsSince(t0);
    r.capped = r.totalMs > capMs;
    if (!r.capped) fprintf(stderr, "%s: open failed\n", kind.name);
    return r;
  }
  if (afterOpen) afterOpen();
  // Keyset-driven (not mixed) and static cursors take the absolute row the client asks for: NEXT
  // is the next rowset's first row.
  const bool absolute =
      kind.type == SQL_CURSOR_STATIC || (kind.type == SQL_CURSOR_KEYSET_DRIVEN && kind.keyset == 0);
  errcode_t last = ER_SUCCESS;
  for (long irow = 1; !absolute || irow <= n; irow += g_rowset) {
    int got = 0;
    last = kind.type == SQL_CURSOR_FORWARD_ONLY ? link.Fetch(h, &got)
           : absolute                           ? link.Scroll(h, sgn32(irow), SQL_FETCH_ABSOLUTE, &got)
                                                : link.Scroll(h, 0, SQL_FETCH_NEXT, &got);
    if (last != ER_SUCCESS || got <= 0) break;
    r.rows += got;
    r.rowsets++;
    if (MsSince(t0) > capMs) {
      r.capped = true;
      break;
    }
  }
  r.totalMs = MsSince(t0);
  // A call that ran out of time ends the loop as a failure would.
  r.capped = r.capped || r.totalMs > capMs;
  r.agentCpuMs = link.AgentCpuMs() - cpu0;
  // An agent still busy with the call that ran out of time answers nothing more: it is ended instead.
  if (!r.capped || !dynamic_cast<WireLink*>(&link)) link.Close(h);
  // The end: the last absolute rowset read, an empty fetch, or the end of the result.
  const bool ended = absolute || kind.type == SQL_CURSOR_FORWARD_ONLY
                         ? last == ER_SUCCESS
                         : last == ER_SCRL_RSLTSET_END || last == ER_NO_DATA_FOUND;
  r.ok = !r.capped && ended && r.rows == n;
  if (!r.ok && !r.capped)
    fprintf(stderr, "%s on %ld rows: %ld rows (last answer %d)\n", kind.name, n, r.rows, int(last));
  return r;
}

GrowthResult GrowthThroughAgent(const std::string& connStr, const GrowthKind& kind, const std::string& sql,
                                long n) {
  WireLink link(connStr);
  if (!link.ok) return {};
  GrowthResult r = ScrollToEnd(link, kind, sql, n, CapMs());
  link.abandon = r.capped;
  return r;
}

// The same case in this process, counted.
void GrowthCounted(const Db& db, const GrowthKind& kind, const std::string& sql, const std::string& table,
                   long n, GrowthResult* into) {
  const bool pg = db.name == std::string("PostgreSQL");
  EngineLink link(db.connStr);
  if (!link.ok) return;
  long st0 = 0, rows0 = 0, drv0 = 0, prep0 = 0, bind0 = 0;
  // The execute's own statements are not the fetches'.
  auto opened = [&] {
    st0 = link.Statements();
    rows0 = link.ip.rowsFetched;
    drv0 = DriverRows(link, pg, table);
    if (pg) st0 = link.Statements(), rows0 = link.ip.rowsFetched;
    prep0 = link.ip.counts["prepare"], bind0 = link.ip.counts["bind"];
  };
  GrowthResult c = ScrollToEnd(link, kind, sql, n, CapMs() / 4, opened);
  const long st = link.Statements() - st0, fetched = link.ip.rowsFetched - rows0;
  into->prepares = link.ip.counts["prepare"] - prep0;
  into->binds = link.ip.counts["bind"] - bind0;
  const long drv = DriverRows(link, pg, table) - drv0;
  into->statements = st;
  into->fetchedRows = fetched;
  into->driverRows = drv;
  into->countedRowsets = c.rowsets;
}

struct PositionedFigure {
  double ms[2] = {0, 0};
  bool ok = false;
};

// FIRST, LAST, PRIOR, NEXT after ABSOLUTE at each of two rows: the median of 3 tries of each.
bool PositionedReads(const Db& db, long n) {
  bool ok = true;
  const long at[2] = {100, bench_smoke::On() ? n - 100 : 90000};
  const sgn32 ops[4] = {SQL_FETCH_FIRST, SQL_FETCH_LAST, SQL_FETCH_PRIOR, SQL_FETCH_NEXT};
  const char* opNames[4] = {"FIRST", "LAST", "PRIOR", "NEXT"};
  printf("\n%s: positioned reads on %ld rows, rowsets of %d: ms at row %ld and at row %ld (median of 3)\n",
         db.name, n, g_rowset, at[0], at[1]);
  printf("%-8s %-6s %10s %10s %7s\n", "cursor", "read", "ms @first", "ms @last", "ratio");
  for (int kind : {1, 2, 3}) {
    if (!Wanted(kKinds[kind].name, KindArgs())) continue;
    WireLink link(db.connStr);
    const handle_t h =
        link.ok ? link.Open(kKinds[kind].type, GrowthSql(kGroups[0], n), kKinds[kind].keyset) : 0;
    for (int op = 0; op < 4; op++) {
      PositionedFigure f;
      f.ok = h != 0;
      for (int w = 0; w < 2 && f.ok; w++) {
        std::vector<double> tries;
        for (int i = 0; i < 3 && f.ok; i++) {
          int got = 0;
          // Dynamic and mixed cursors take no absolute row: the first rowset, then relative to it.
          errcode_t e = kind == 1 ? link.Scroll(h, sgn32(at[w]), SQL_FETCH_ABSOLUTE, &got)
                                  : link.Scroll(h, 0, SQL_FETCH_FIRST, &got);
          if (kind != 1 && e == ER_SUCCESS) e = link.Scroll(h, sgn32(at[w] - 1), SQL_FETCH_RELATIVE, &got);
          f.ok = e == ER_SUCCESS && got > 0;
          const auto t = std::chrono::steady_clock::now();
          if (f.ok) e = link.Scroll(h, 0, ops[op], &got);
          f.ok = f.ok && e == ER_SUCCESS && got > 0;
          if (!f.ok)
            fprintf(stderr, "%s %s at %ld: answer %d, %d rows\n", kKinds[kind].name, opNames[op], at[w],
                    int(e), got);
          tries.push_back(MsSince(t));
        }
        f.ms[w] = Percentile(tries, 0.5);
      }
      printf("%-8s %-6s %10.3f %10.3f %7.2f%s\n", kKinds[kind].name, opNames[op], f.ms[0], f.ms[1],
             f.ms[0] > 0 ? f.ms[1] / f.ms[0] : 0, f.ok ? "" : "  FAILED");
      ok = ok && f.ok;
    }
    if (h) link.Close(h);
  }
  return ok;
}

// Makes the group's tables of the three sizes unless they have their rows.
bool MakeGroupTables(const Db& db, const GrowthGroup& g, const long* sizes) {
  for (int i = 0; i < 3; i++) {
    if (g.name != std::string("scroll")) {
      if (!MakeLongTable(db, g, sizes[i])) return false;
      continue;
    }
    EngineLink link(db.fillConnStr);
    const std::string t = TableName(g, sizes[i]);
    if (!link.ok) return false;
    if (link.Run("SELECT k FROM " + t) == sizes[i]) continue;
    link.Run("DROP TABLE " + t);
    if (link.Run("CREATE TABLE " + t + " (" + db.columns + ")") != 0 ||
        link.Run(Replace(Replace(db.fill, "@T", t), "@N", std::to_string(sizes[i]))) != 0 ||
        link.Run("SELECT k FROM " + t) != sizes[i])
      return false;
  }
  return true;
}

bool Growth(const Db& db) {
  bool ok = true;
  const bool smoke = bench_smoke::On();
  for (const GrowthGroup& g : kGroups) {
    if (!Wanted(g.name, kGroupArgs)) continue;
    const long* sizes = smoke ? g.smokeSizes : g.sizes;
    g_rowset = g.rowset;
    const bool made = MakeGroupTables(db, g, sizes);
    if (!made) {
      fprintf(stderr, "%s: cannot make the %s tables\n", db.name, g.name);
      ok = false;
      continue;
    }
    GrowthResult res[kKindCount][3];
    for (int i = 0; i < 3; i++)
      for (int k = 0; k < kKindCount; k++) {
        if (!KindInGroup(k, g) || (k != 0 && !Wanted(kKinds[k].name, KindArgs()))) continue;
        const std::string sql = GrowthSql(g, sizes[i]);
        res[k][i] = GrowthThroughAgent(db.connStr, kKinds[k], sql, sizes[i]);
        if (k != 0 && k != 4) GrowthCounted(db, kKinds[k], sql, TableName(g, sizes[i]), sizes[i], &res[k][i]);
        fprintf(stderr, "%s %s %s %ld: %.0f ms%s\n", db.name, g.name, kKinds[k].name, sizes[i],
                res[k][i].totalMs, res[k][i].capped ? " (capped)" : "");
      }
    printf(
        "\n%s, %s tables, NEXT to the end, rowsets of %d: time as a multiple of the forward-only read of the "
        "same "
        "table\n",
        db.name, g.name, g.rowset);
    printf("%-8s %8s %10s %7s %9s %6s %8s %9s %8s %8s %9s %9s\n", "cursor", "rows", "total ms", "x fwd",
           "agent ms", "x fwd", "exponent", "stmts/rs", "prep/rs", "bind/rs", "rows/stmt", "drv rows/stmt");
    for (int k = 0; k < kKindCount; k++) {
      if (!KindInGroup(k, g) || (k != 0 && !Wanted(kKinds[k].name, KindArgs()))) continue;
      for (int i = 0; i < 3; i++) {
        const GrowthResult& r = res[k][i];
        const GrowthResult& f = res[0][i];
        std::string exponent = "";
        if (i == 2 && res[k][1].ok && r.ok && res[k][1].totalMs > 0) {
          char b[32];
          snprintf(b, sizeof b, "%.2f",
                   std::log(r.totalMs / res[k][1].totalMs) / std::log(double(sizes[2]) / double(sizes[1])));
          exponent = b;
        }
        const bool counted = k != 0 && k != 4;
        char st[32] = "", pr[32] = "", bd[32] = "", rw[32] = "", dr[32] = "";
        if (counted && r.countedRowsets > 0) {
          snprintf(st, sizeof st, "%.2f", double(r.statements) / double(r.countedRowsets));
          snprintf(pr, sizeof pr, "%.2f", double(r.prepares) / double(r.countedRowsets));
          snprintf(bd, sizeof bd, "%.2f", double(r.binds) / double(r.countedRowsets));
        }
        if (counted && r.statements > 0) {
          snprintf(rw, sizeof rw, "%.1f", double(r.fetchedRows) / double(r.statements));
          snprintf(dr, sizeof dr, "%.1f", double(r.driverRows) / double(r.statements));
        }
        printf("%-8s %8ld %10.1f %7.2f %9.0f %6.2f %8s %9s %8s %8s %9s %9s%s\n", kKinds[k].name, sizes[i],
               r.totalMs, f.totalMs > 0 ? r.totalMs / f.totalMs : 0, r.agentCpuMs,
               f.agentCpuMs > 0 ? r.agentCpuMs / f.agentCpuMs : 0, exponent.c_str(), st, pr, bd, rw, dr,
               r.capped ? "  CAPPED (stopped; a lower bound)"
               : r.ok   ? ""
                        : "  FAILED");
        ok = ok && (r.ok || r.capped);
      }
    }
  }
  if (Wanted("positioned", kGroupArgs)) {
    g_rowset = kGroups[0].rowset;
    const long* sizes = smoke ? kGroups[0].smokeSizes : kGroups[0].sizes;
    ok = MakeGroupTables(db, kGroups[0], sizes) && PositionedReads(db, sizes[1]) && ok;
  }
  if (smoke) {  // the tests share the data source: a smoke run leaves no table behind
    EngineLink link(db.fillConnStr);
    for (const GrowthGroup& g : kGroups)
      for (long n : g.smokeSizes) link.Run("DROP TABLE " + TableName(g, n));
  }
  return ok;
}

}  // namespace

// Counts the SQLite driver's steps in this process (the executable exports this name, so the
// driver's calls come here) and passes them on to the library the driver loaded.
extern "C" int sqlite3_step(void* stmt) {
  using Step = int (*)(void*);
  static Step real = [] {
    void* lib = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_NOLOAD);
    return reinterpret_cast<Step>(lib ? dlsym(lib, "sqlite3_step") : nullptr);
  }();
  g_sqliteSteps++;
  return real(stmt);
}

namespace {}  // namespace

int main(int argc, char** argv) {
  const bool growth = argc > 1 && strcmp(argv[1], "growth") == 0;
  for (int i = growth ? 2 : 1; i < argc; i++) g_only.push_back(argv[i]);
  const std::string dir = BenchDir();
  if (system(("mkdir -p " + dir).c_str()) != 0) return 2;
  // The agent inherits the configuration: it takes a DRIVER only as odbcinst.ini registers it.
  test_support::set_odbc_config_in(dir);
  test_support::write_file(dir + "/odbcinst.ini",
                           std::string("[SQLite3]\nDriver=") + test_support::kSqliteDriver +
                               "\n\n[PostgreSQL ANSI]\nDriver=" + test_support::kPgDriver + "\n");
  const char* repsEnv = getenv("SQLGATE_BENCH_REPS");
  const int reps = std::max(1, repsEnv ? atoi(repsEnv) : bench_smoke::Pick(3, 1));
  const std::string sqlite =
      std::string("DRIVER=") + test_support::kSqliteDriver + ";Database=" + dir + "/scroll.db";
  std::vector<Db> dbs = {{"SQLite", sqlite + ";StepAPI=1", sqlite,
                          "k INTEGER PRIMARY KEY, s VARCHAR(20), d DOUBLE",
                          "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < @N) "
                          "INSERT INTO @T SELECT i, 'row ' || i, i * 0.25 FROM g"}};
  const char* pgOptions = getenv("SQLGATE_BENCH_PG_OPTIONS");
  if (getenv("SQLGATE_PG_PORT"))
    dbs.push_back({"PostgreSQL", test_support::pg_conn_str() + (pgOptions ? pgOptions : ""),
                   test_support::pg_conn_str(), "k INTEGER PRIMARY KEY, s VARCHAR(20), d DOUBLE PRECISION",
                   "INSERT INTO @T SELECT i, 'row ' || i, i * 0.25 FROM generate_series(1, @N) i"});
  else
    printf("PostgreSQL skipped: no SQLGATE_PG_PORT (source scripts/pg.sh start)\n");
  bool ok = true;
  if (growth) g_callTimeout = int(CapMs() / 1000) + 10;
  for (const Db& db : dbs)
    if (Wanted(db.name, kDbArgs)) {
      // The smoke run runs both tables, small.
      if (!growth) ok = Bench(db, reps) && ok;
      if (growth || bench_smoke::On()) ok = Growth(db) && ok;
    }
  printf("\nall targets met: %s\n", ok ? "yes" : "NO");
  return ok ? 0 : 1;
}
