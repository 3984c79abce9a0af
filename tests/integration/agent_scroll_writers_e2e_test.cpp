// End to end: clients scroll keyset-driven, mixed and dynamic cursors (rowsets
// of 1, 4 and 10) through one agent while writer clients of the same agent
// update, delete and insert rows of the table, so that commits land between
// the statements the cursor engine runs for one scroll call. Each writer owns
// its own keys and logs every change with the times its call began and ended;
// every rowset a reader gets is checked against that log:
//   - never longer than the rowset size, the row count as reported;
//   - keys in order, each row a version of its key current during the fetch;
//   - a row flagged deleted is an empty row standing where a key current
//     during the fetch was gone (keyset-driven and mixed cursors only);
//   - no row present throughout the call (and, for cursors whose keys were
//     read earlier, since the cursor was opened) is missing between the rows
//     returned, before a FIRST rowset or after a LAST or short one.
// Each reader also scrolls to both ends: NEXT, PRIOR and RELATIVE loops for
// dynamic and mixed cursors, absolute rows for keyset-driven ones; every loop
// must end at its end. A fixed number of moves per reader; the writers stop
// when the readers are done. On SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "agent_client.h"
#include "bounded_call.h"

using namespace agent_test;

namespace {

constexpr uns32 CURSOR_TYPE = 0x32030006;
constexpr uns32 CONCURRENCY = 0x32030007;
constexpr uns32 KEYSET_SIZE = 0x32030008;
constexpr uns32 ROWSET_SIZE = 0x32030009;
enum : sgn32 { NEXT = 1, FIRST = 2, LAST = 3, PRIOR = 4, RELATIVE = 6 };
enum : sgn32 { KEYSET = 1, DYNAMIC = 2, STATIC = 3 };

constexpr int kKeys = 48;         // keys 1..kKeys, a quarter of them absent at first
constexpr int kWriters = 3;       // writer w owns the keys k with k % kWriters == w
constexpr int kWriterOps = 4000;  // at most, each
constexpr int kRandomMoves = 25;  // per reader, after its loops
// Whole workloads, however slow the build (ThreadSanitizer included).
constexpr int kWorkMs = 240000;

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
constexpr Time kNever = Time::max();

// One version of a key: its value, or gone, from a change whose call began
// at `from` and had ended (committed) by `to`.
struct Version {
  int value;
  bool present;
  Time from, to;
};

// Every version of every key, as the writers made them.
class History {
 public:
  History() : keys_(kKeys + 1) {
    for (int k = 1; k <= kKeys; k++) keys_[size_t(k)].push_back({0, k % 4 != 0, Time::min(), Time::min()});
  }
  // A change about to be sent; Done when its call has returned.
  size_t Begin(int k, int value, bool present) {
    std::lock_guard<std::mutex> g(m_);
    keys_[size_t(k)].push_back({value, present, Clock::now(), kNever});
    return keys_[size_t(k)].size() - 1;
  }
  void Done(int k, size_t i) {
    std::lock_guard<std::mutex> g(m_);
    keys_[size_t(k)][i].to = Clock::now();
  }
  std::vector<Version> Of(int k) {
    std::lock_guard<std::mutex> g(m_);
    return keys_[size_t(k)];
  }
  bool Present(int k) {
    std::lock_guard<std::mutex> g(m_);
    return keys_[size_t(k)].back().present;
  }

 private:
  std::mutex m_;
  std::vector<std::vector<Version>> keys_;
};

// Version i was current at some moment of [t0, t1]: made before t1 ended,
// not replaced for sure before t0 began.
bool CurrentDuring(const std::vector<Version>& h, size_t i, Time t0, Time t1) {
  return h[i].from <= t1 && (i + 1 == h.size() || h[i + 1].to >= t0);
}
// The key had a row at every moment of [t0, t1].
bool PresentThroughout(const std::vector<Version>& h, Time t0, Time t1) {
  size_t j = 0;
  for (size_t i = 0; i < h.size(); i++)
    if (h[i].to <= t0) j = i;
  if (!h[j].present) return false;
  for (size_t i = j + 1; i < h.size(); i++)
    if (h[i].from <= t1) return false;
  return true;
}
bool GoneDuring(const std::vector<Version>& h, Time t0, Time t1) {
  for (size_t i = 0; i < h.size(); i++)
    if (!h[i].present && CurrentDuring(h, i, t0, t1)) return true;
  return false;
}

struct Answer {
  errcode_t rc = ER_GENERAL_ERROR;
  uns32 crow = 0;
  std::vector<int> keys;  // 0: an empty row
  std::vector<int> values;
  std::vector<int> status;
  Time t0, t1;
};

struct Reader {
  sgn32 type, rowset, keyset, conc;
  std::string Name() const {
    return std::string(type == DYNAMIC ? "dynamic"
                       : keyset        ? "mixed"
                                       : "keyset-driven") +
           " rowset " + std::to_string(rowset) + (conc == 4 ? " optimistic" : "");
  }
};

class ScrollWriters : public AgentTest, public ::testing::WithParamInterface<bool> {
 protected:
  History history;
  std::atomic<int> readersLeft{0};
  std::atomic<int> nextValue{1};
  std::atomic<int> excessChanges{0}, writes{0};

  void SetUp() override {
    if (GetParam() && !getenv("SQLGATE_PG_PORT")) GTEST_SKIP() << "SQLGATE_PG_PORT not set";
    ToleratePluginLeaks();  // many connections
    Start({"+norowsetlimit"});
    ASSERT_EQ(cl->AgentName(hServer), "odbc");
    hConn = Connect(*cl, hServer);
    ASSERT_NE(hConn, 0u);
    // Readers and writers of a SQLite file take turns less with a write-ahead log.
    if (!GetParam()) cl->Exec(hConn, "PRAGMA journal_mode=WAL");
    cl->Exec(hConn, "DROP TABLE IF EXISTS sw");
    ASSERT_EQ(cl->Exec(hConn, "CREATE TABLE sw (k INTEGER PRIMARY KEY, v INTEGER)"), ER_SUCCESS);
    std::string rows;
    for (int k = 1; k <= kKeys; k++)
      if (k % 4 != 0) rows += (rows.empty() ? "" : ", ") + ("(" + std::to_string(k) + ", 0)");
    ASSERT_EQ(cl->Exec(hConn, "INSERT INTO sw VALUES " + rows), ER_SUCCESS) << cl->Errors(hConn);
  }
  void TearDown() override {
    if (cl && hConn) cl->Exec(hConn, "DROP TABLE IF EXISTS sw");
    AgentTest::TearDown();
  }
  handle_t Connect(AgentClient& c, handle_t srv) {
    const std::string cs = GetParam() ? test_support::pg_conn_str() : ConnStr() + ";Timeout=60000";
    handle_t h = 0;
    std::string fail;
    EXPECT_EQ(c.Connect(srv, nullptr, cs.c_str(), &h, &fail), ER_SUCCESS) << fail;
    return h;
  }

  // Changes of the writer's own keys until the readers are done.
  std::string Write(AgentClient& c, int w) {
    handle_t srv = c.Server();
    c.AgentName(srv);
    handle_t conn = Connect(c, srv);
    if (!conn) return "no connection";
    std::mt19937 rnd(unsigned(1000 + w));
    for (int op = 0; op < kWriterOps && readersLeft.load() > 0; op++) {
      int k = w + kWriters * int(rnd() % (kKeys / kWriters));
      if (k == 0) k = kWriters;
      const bool had = history.Present(k);
      const int value = nextValue++;
      std::string sql;
      bool present = true;
      if (!had) {
        sql = "INSERT INTO sw VALUES (" + std::to_string(k) + ", " + std::to_string(value) + ")";
      } else if (rnd() % 2) {
        sql = "UPDATE sw SET v = " + std::to_string(value) + " WHERE k = " + std::to_string(k);
      } else {
        sql = "DELETE FROM sw WHERE k = " + std::to_string(k);
        present = false;
      }
      const size_t at = history.Begin(k, present ? value : -1, present);
      errcode_t e = c.Exec(conn, sql);
      history.Done(k, at);
      if (e != ER_SUCCESS) return sql + ": " + c.Errors(conn);
      writes++;
    }
    return "";
  }

  Answer Fetch(AgentClient& c, handle_t h, sgn32 irow, sgn32 ft) {
    Answer a;
    call_extendedfetch2 args{h, irow, ft};
    xfetchres r{};
    a.t0 = Clock::now();
    clnt_stat st = dbsvc_extendedfetch2(c.c, &args, &r);
    a.t1 = Clock::now();
    a.rc = st == RPC_SUCCESS ? r.error : ER_GENERAL_ERROR;
    a.crow = r.crow;
    if (r.pRowSet) {
      const Dataset* ds = r.pRowSet->pDataset;
      for (int row = 0; ds && row < ds->nRows; row++) {
        const std::string k = Cell(*ds, 0, row), v = Cell(*ds, 1, row);
        a.keys.push_back(k == "NULL" ? 0 : std::stoi(k));
        a.values.push_back(v == "NULL" ? -1 : std::stoi(v));
      }
      for (int i = 0; i < r.pRowSet->RSSize && a.keys.size() > 0; i++)
        a.status.push_back(r.pRowSet->rgfRowStatus[i]);
    }
    dbsvc_extendedfetch2_free(&r);
    return a;
  }

  // What is wrong with a rowset (empty when nothing). `since`: the moment
  // from which a row present throughout must be in the cursor's keys.
  std::string Check(const Reader& rd, const Answer& a, sgn32 ft, Time since) {
    const Time from = rd.type == DYNAMIC ? a.t0 : since;
    if (a.crow != a.keys.size())
      return "crow " + std::to_string(a.crow) + " for " + std::to_string(a.keys.size());
    if (sgn32(a.keys.size()) > rd.rowset) return std::to_string(a.keys.size()) + " rows in a rowset";
    int prev = 0;                                    // last key returned
    int flagged = 0;                                 // deleted rows since it
    auto gap = [&](int lo, int hi) -> std::string {  // keys strictly between lo and hi
      int gone = 0;
      for (int k = lo + 1; k < hi && k <= kKeys; k++) {
        auto h = history.Of(k);
        if (PresentThroughout(h, from, a.t1))
          return "key " + std::to_string(k) + " present throughout is missing";
        if (GoneDuring(h, a.t0, a.t1)) gone++;
      }
      if (flagged > gone) {
        std::string d =
            std::to_string(flagged) + " rows flagged deleted where " + std::to_string(gone) + " went";
        for (int k = lo + 1; k < hi && k <= kKeys; k++) {
          d += " [" + std::to_string(k);
          for (auto& v : history.Of(k))
            d +=
                " " + std::string(v.present ? "+" : "-") +
                std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(v.from - a.t0).count()) +
                "/" +
                std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(v.to - a.t0).count());
          d += "]";
        }
        d += " t1 " +
             std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(a.t1 - a.t0).count()) +
             " rows";
        for (size_t i = 0; i < a.keys.size(); i++)
          d += " " + std::to_string(a.keys[i]) + ":" + std::to_string(a.status[i]);
        return d;
      }
      return "";
    };
    for (size_t i = 0; i < a.keys.size(); i++) {
      const int k = a.keys[i];
      const int st = i < a.status.size() ? a.status[i] : -1;
      if (k == 0) {
        if (st != 1) return "an empty row with status " + std::to_string(st);
        if (rd.type == DYNAMIC) return "a deleted row in a dynamic rowset";
        flagged++;
        continue;
      }
      if (st != 0) return "key " + std::to_string(k) + " with status " + std::to_string(st);
      if (k <= prev) return "key " + std::to_string(k) + " after " + std::to_string(prev);
      auto h = history.Of(k);
      bool current = false;
      for (size_t j = 0; j < h.size() && !current; j++)
        current = h[j].present && h[j].value == a.values[i] && CurrentDuring(h, j, a.t0, a.t1);
      if (!current)
        return "key " + std::to_string(k) + " value " + std::to_string(a.values[i]) + " not current";
      // The first row returned has nothing to check before it, unless FIRST.
      if (prev > 0 || ft == FIRST) {
        std::string g = gap(prev, k);
        if (!g.empty()) return g;
      }
      prev = k;
      flagged = 0;
    }
    for (size_t i = a.keys.size(); i < a.status.size(); i++)
      if (a.status[i] != 3) return "status " + std::to_string(a.status[i]) + " past the rows";
    // Nothing after the last row found of a LAST or short rowset.
    if (prev > 0 && (ft == LAST || sgn32(a.keys.size()) < rd.rowset)) {
      std::string g = gap(prev, kKeys + 1);
      if (!g.empty()) return g;
    }
    return "";
  }

  std::string Read(AgentClient& c, const Reader& rd, int seed) {
    handle_t srv = c.Server();
    c.AgentName(srv);
    handle_t conn = Connect(c, srv);
    if (!conn) return "no connection";
    c.GetInt(conn, 0x22010008);  // the client has the oriented fetch
    handle_t h = c.Cursor(conn);
    if (c.SetInt(h, CURSOR_TYPE, rd.type) != ER_SUCCESS ||
        c.SetInt(h, ROWSET_SIZE, rd.rowset) != ER_SUCCESS ||
        (rd.keyset && c.SetInt(h, KEYSET_SIZE, rd.keyset) != ER_SUCCESS) ||
        (rd.conc != 1 && c.SetInt(h, CONCURRENCY, rd.conc) != ER_SUCCESS))
      return "options: " + c.Errors(h);
    const Time opened = Clock::now();
    if (c.Prepare(h, "SELECT k, v FROM sw ORDER BY k") != ER_SUCCESS || c.Execute(h) != ER_SUCCESS)
      return "open: " + c.Errors(h);
    std::string what;
    // Keyset-driven and static cursors take absolute rows.
    const bool keysetDriven = (rd.type == KEYSET && rd.keyset == 0) || rd.type == STATIC;
    // One move: its answer checked; `end` the answer that ends a loop.
    auto move = [&](sgn32 ft, sgn32 irow, const char* loop, errcode_t end, bool* more) -> bool {
      Answer a = Fetch(c, h, irow, ft);
      const std::string at = std::string(loop) + " " + std::to_string(ft) + "/" + std::to_string(irow) + ": ";
      if (a.rc == ER_EXCESS_CHANGES) {
        excessChanges++;
        if (c.Errors(h).empty()) what = at + "excess changes without a text";
        *more = true;
        return what.empty();
      }
      *more = a.rc == ER_SUCCESS;
      if (a.rc != ER_SUCCESS && a.rc != end) {
        what = at + "answer " + std::to_string(a.rc) + " " + c.Errors(h);
        return false;
      }
      if (a.rc == ER_SUCCESS) what = Check(rd, a, keysetDriven ? 0 : ft, opened);
      if (!what.empty()) what = at + what;
      return what.empty();
    };
    // A loop of moves until its end answer; more moves than rows is a loop that never ends.
    // ft0: a move before the loop (0: none).
    auto loop = [&](const char* name, errcode_t end, sgn32 ft0, sgn32 ft, std::function<sgn32(int)> irow) {
      bool more = false;
      if (ft0 && !move(ft0, 0, name, end, &more)) return false;
      for (int i = 1; i <= 2 * kKeys + 2; i++) {
        if (!move(ft, irow(i), name, end, &more)) return false;
        if (!more) return true;
      }
      what = std::string(name) + ": no end";
      return false;
    };
    const sgn32 R = rd.rowset, step = -(R / 2 + 1);
    // Past the end a mixed cursor answers no data; before the start all answer 85.
    const errcode_t pastEnd = rd.keyset ? ER_NO_DATA_FOUND : ER_SCRL_RSLTSET_END;
    bool ok;
    if (keysetDriven) {
      // The engine takes absolute rows: forward by rowsets, then back from the end.
      ok = loop("forward", ER_SCRL_RSLTSET_END, 0, NEXT, [&](int i) { return 1 + (i - 1) * R; }) &&
           loop("back", ER_SCRL_RSLTSET_START, 0, NEXT, [&](int i) { return -i * R; });
    } else {
      ok = loop("NEXT", pastEnd, 0, NEXT, [](int) { return 0; }) &&
           loop("PRIOR", ER_SCRL_RSLTSET_START, 0, PRIOR, [](int) { return 0; }) &&
           loop("RELATIVE forward", pastEnd, FIRST, RELATIVE, [&](int) { return R; }) &&
           loop("RELATIVE back", ER_SCRL_RSLTSET_START, LAST, RELATIVE, [&](int) { return step; });
    }
    std::mt19937 rnd{unsigned(seed)};
    const sgn32 fts[] = {NEXT, NEXT, PRIOR, FIRST, LAST, RELATIVE, RELATIVE};
    for (int i = 0; ok && i < kRandomMoves; i++) {
      sgn32 ft = fts[rnd() % 7];
      sgn32 irow = ft == RELATIVE ? sgn32(rnd() % (4 * R + 3)) - 2 * R - 1 : 0;
      if (keysetDriven) irow = sgn32(rnd() % (2 * kKeys + 10)) - kKeys - 5;
      Answer a = Fetch(c, h, irow, ft);
      const std::string at = "random " + std::to_string(ft) + "/" + std::to_string(irow) + ": ";
      if (a.rc == ER_EXCESS_CHANGES) {
        excessChanges++;
        if (c.Errors(h).empty()) what = at + "excess changes without a text";
      } else if (a.rc != ER_SUCCESS && a.rc != ER_SCRL_RSLTSET_START && a.rc != ER_SCRL_RSLTSET_END &&
                 a.rc != ER_NO_DATA_FOUND) {
        what = at + "answer " + std::to_string(a.rc) + " " + c.Errors(h);
      } else if (a.rc == ER_SUCCESS) {
        what = Check(rd, a, keysetDriven ? 0 : ft, opened);
        if (!what.empty()) what = at + what;
      }
      ok = what.empty();
    }
    c.Simple(dbsvc_endcursor, h);
    c.Simple(dbsvc_endconnect, conn);
    c.Simple(dbsvc_endserver, srv);
    return what;
  }

  // The readers and `writers` writer clients, all at once.
  void Run(const std::vector<Reader>& readers, int writers) {
    const int n = int(readers.size()) + writers;
    readersLeft = int(readers.size());
    std::vector<std::unique_ptr<AgentClient>> clients;
    for (int i = 0; i < n; i++) clients.push_back(std::make_unique<AgentClient>(proc->port()));
    std::latch start(n);
    std::vector<std::unique_ptr<BoundedCall<std::string>>> calls;
    for (int i = 0; i < n; i++)
      calls.push_back(std::make_unique<BoundedCall<std::string>>(proc.get(), [&, i] {
        start.arrive_and_wait();
        if (i >= int(readers.size())) return Write(*clients[size_t(i)], i - int(readers.size()));
        std::string out = Read(*clients[size_t(i)], readers[size_t(i)], 7 + i);
        readersLeft--;
        return out;
      }));
    for (int i = 0; i < n; i++) {
      const std::string who =
          i < int(readers.size()) ? readers[size_t(i)].Name() : "writer " + std::to_string(i);
      if (calls[size_t(i)]->Await(who, kWorkMs)) {
        EXPECT_EQ(calls[size_t(i)]->Get(), "") << who;
      }
    }
  }
};

TEST_P(ScrollWriters, RowsetsStayCurrentWholeAndInPlace) {
  std::vector<Reader> readers;
  for (sgn32 r : {1, 4, 10}) {
    readers.push_back({KEYSET, r, 0, 1});
    readers.push_back({KEYSET, r, 2 * r + 1, 1});
    readers.push_back({DYNAMIC, r, 0, 1});
  }
  readers.push_back({DYNAMIC, 4, 0, 4});  // reads the old values as well
  Run(readers, kWriters);
  EXPECT_GT(writes.load(), 0);
  std::printf("[ figure ] %s: %d changes committed, %d fetches answered excess changes\n",
              GetParam() ? "PostgreSQL" : "SQLite", writes.load(), excessChanges.load());
}

// Without writers every loop of every cursor type, static ones too, reaches
// both ends with every row in its place.
TEST_P(ScrollWriters, LoopsReachBothEndsOfEveryCursorType) {
  std::vector<Reader> readers;
  for (sgn32 r : {1, 4, 10}) {
    readers.push_back({KEYSET, r, 0, 1});
    readers.push_back({KEYSET, r, 2 * r + 1, 1});
    readers.push_back({DYNAMIC, r, 0, 1});
    readers.push_back({STATIC, r, 0, 1});
  }
  Run(readers, 0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ScrollWriters, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "PostgreSQL" : "SQLite"); });

}  // namespace
