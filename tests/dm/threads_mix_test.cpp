// A random mix of the manager's calls on several threads, on SQLite with and without serialised
// driver calls, and on the fake driver, serialised, which counts the calls inside it. Each
// thread owns a connection in manual-commit mode (to a database file of its own) with a
// statement that inserts rows, and a reader connection with a statement that runs queries; half
// the threads work in an environment that pools its connections. A thread inserts rows, commits
// its connection or its environment, makes and drops statements, disconnects and connects again,
// and checks that the records of its failing calls are its own. Meanwhile it calls on the other
// threads' handles: commits of their connections and of the other environment, their information
// and attributes, reads of their diagnostic fields (the connection and server names among them),
// and cancels of their queries, running or not; and it borrows connections of a third, pooled
// environment, which the threads free now and then while the others go on. At the end every row
// whose commit was acknowledged is in its file and none that a disconnect left uncommitted is; no
// call found a handle that is not one, none waited past a bound, every free of the third
// environment answered success or "S1010", and on the fake driver no call entered a serialised
// driver beside another.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dm/stmt_test_util.h"
#include "fixtures/odbc_env/dm_test_env.h"
#include "fixtures/support/odbc_config.h"

// The SQLite driver's own libraries leak on connect; a full unwind finds the driver's frames,
// which the leak suppressions name.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

using dmtest::U;
using test_support::kSqliteDriver;
using namespace std::chrono_literals;

constexpr int kThreads = 4;
constexpr int kOps = 400;
// Bounds a hang only: no call of the mix waits this long on a loaded machine.
constexpr auto kCallBound = 60s;

bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

std::string first_state(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = "";
  if (SQLGetDiagRec(type, h, 1, state, nullptr, nullptr, 0, nullptr) != SQL_SUCCESS) return "";
  return reinterpret_cast<char*>(state);
}

SQLINTEGER record_count(SQLSMALLINT type, SQLHANDLE h) {
  SQLINTEGER n = -1;
  if (SQLGetDiagField(type, h, 0, SQL_DIAG_NUMBER, &n, 0, nullptr) != SQL_SUCCESS) return -1;
  return n;
}

struct MixCase {
  const char* name;
  bool fake;        // the fake driver, else SQLite
  bool serialised;  // ThreadManager = On
};
void PrintTo(const MixCase& c, std::ostream* os) { *os << c.name; }

// Other threads' calls on a thread's handles: how many run now, and how many began so far.
struct Interference {
  std::atomic<int> running{0};
  std::atomic<unsigned> begun{0};
  struct Mark {
    int running;
    unsigned begun;
  };
  // Taken as a call of the owner begins (the count of those begun read first).
  Mark mark() const {
    const unsigned b = begun;
    return {running, b};
  }
  // No other call ran as the mark was taken, and none began since.
  bool alone_since(const Mark& m) const { return m.running == 0 && begun == m.begun; }
};

// One call of another thread, counted as running before it counts as begun: a mark that finds
// it not running finds it begun later.
class Foreign {
 public:
  explicit Foreign(Interference& i) : i_(i) {
    i_.running++;
    i_.begun++;
  }
  ~Foreign() { i_.running--; }
  Foreign(const Foreign&) = delete;
  Foreign& operator=(const Foreign&) = delete;

 private:
  Interference& i_;
};

// A row inserted and not yet committed: its key, the other threads' calls on its connection as
// the insert began, and whether a commit of this thread that failed may have committed it (an
// environment's fails when any of its connections does).
struct Pending {
  int key;
  Interference::Mark mark;
  bool maybe_committed = false;
};

// What a thread found.
struct Outcome {
  std::vector<int> acked;      // rows whose commit was acknowledged
  std::vector<int> abandoned;  // rows a disconnect left uncommitted, no other call on the way
  std::vector<std::string> not_own;
};

class ThreadsMix : public ::testing::TestWithParam<MixCase> {
 protected:
  void SetUp() override {
    const MixCase& c = GetParam();
    if (!c.fake && access(kSqliteDriver, R_OK) != 0) GTEST_SKIP() << "SQLite ODBC driver not installed";
    ini.odbcinst_ini(std::string("[Drv]\nDriver = ") +
                     (c.fake ? dmtest::fake_driver("odbc3") : kSqliteDriver) + "\nCPTimeout = 60\n");
    std::string text;
    for (int i = 0; i < kThreads; ++i) {
      for (const std::string& dsn : {db(i), reader(i)}) {
        text += "[" + dsn + "]\nDriver = Drv\nDatabase = " + ini.path(dsn + ".db") +
                "\nSyncPragma = OFF\nTimeout = 5000\n" + (c.serialised ? "ThreadManager = On\n" : "") + "\n";
      }
    }
    ini.odbc_ini(text);
    // Pooling is process-wide: on while the first environment is made, which keeps it.
    for (int e = 0; e < 2; ++e) envs[e] = make_env(e == 0);
    for (int i = 0; i < kThreads; ++i) {
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_of(i), &dbcs[i]), SQL_SUCCESS);
      ASSERT_TRUE(open(i));
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_of(i), &readers[i]), SQL_SUCCESS);
      ASSERT_TRUE(ok(SQLConnect(readers[i], U(reader(i)), SQL_NTS, nullptr, 0, nullptr, 0)));
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, readers[i], &queries[i]), SQL_SUCCESS);
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, readers[i], &marked[i]), SQL_SUCCESS);
      ASSERT_EQ(SQLFreeStmt(marked[i], 99), SQL_ERROR);
      if (!c.fake) {
        ASSERT_EQ(SQLExecDirect(stmts[i], U("CREATE TABLE t (k INTEGER)"), SQL_NTS), SQL_SUCCESS);
        ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbcs[i], SQL_COMMIT), SQL_SUCCESS);
      }
    }
    if (c.fake) {
      fake = std::make_unique<stmttest::FakeStmt>("odbc3");
      // A while inside the driver: calls let in beside another meet there.
      fake->set("sleep:ExecDirect", 1);
      fake->set("sleep:Cancel", 1);
      fake->set("info:2", 0);   // SQL_DATA_SOURCE_NAME
      fake->set("info:17", 0);  // SQL_DBMS_NAME
    }
  }

  void TearDown() override {
    if (fake != nullptr) fake->reset();
    for (int i = 0; i < kThreads; ++i) {
      if (readers[i] != nullptr) {
        // A cancelled query leaves the SQLite driver believing a transaction open, and it then
        // refuses to disconnect until one has really ended: one is begun and ended here.
        SQLSetConnectAttr(readers[i], SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0);
        SQLFreeStmt(queries[i], SQL_CLOSE);
        SQLExecDirect(queries[i], U("CREATE TABLE IF NOT EXISTS x (a INTEGER)"), SQL_NTS);
        SQLEndTran(SQL_HANDLE_DBC, readers[i], SQL_COMMIT);
      }
      for (SQLHDBC h : {dbcs[i], readers[i]}) {
        if (h == nullptr) continue;
        SQLEndTran(SQL_HANDLE_DBC, h, SQL_ROLLBACK);
        EXPECT_EQ(SQLDisconnect(h), SQL_SUCCESS) << first_state(SQL_HANDLE_DBC, h);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, h), SQL_SUCCESS);
      }
    }
    for (SQLHENV e : {envs[0], envs[1], spare}) {
      if (e != nullptr) {
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, e), SQL_SUCCESS);
      }
    }
  }

  static std::string db(int i) { return "db" + std::to_string(i); }
  static std::string reader(int i) { return "r" + std::to_string(i); }
  SQLHENV env_of(int i) const { return envs[i % 2]; }

  static SQLHENV make_env(bool pooled) {
    SQLHENV e = nullptr;
    SQLSetEnvAttr(nullptr, SQL_ATTR_CONNECTION_POOLING,
                  reinterpret_cast<SQLPOINTER>(pooled ? SQL_CP_ONE_PER_DRIVER : SQL_CP_OFF), 0);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &e), SQL_SUCCESS);
    SQLSetEnvAttr(nullptr, SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(SQL_CP_OFF), 0);
    EXPECT_EQ(SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    return e;
  }

  // Connects thread i's connection in manual-commit mode and allocates its statement. Another
  // thread's call on the connection refuses each step ("S1010") while it runs: tried again.
  bool open(int i) {
    auto again = [](const std::function<SQLRETURN()>& step) {
      for (int tries = 0; tries < 10000; ++tries) {
        SQLRETURN rc = step();
        if (rc != SQL_ERROR) return ok(rc);
        std::this_thread::yield();
      }
      return false;
    };
    return again([&] { return SQLConnect(dbcs[i], U(db(i)), SQL_NTS, nullptr, 0, nullptr, 0); }) &&
           again([&] { return SQLSetConnectAttr(dbcs[i], SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0); }) &&
           again([&] { return SQLAllocHandle(SQL_HANDLE_STMT, dbcs[i], &stmts[i]); });
  }

  std::set<int> rows(int i) {
    std::set<int> out;
    sqlite3* h = nullptr;
    EXPECT_EQ(sqlite3_open(ini.path(db(i) + ".db").c_str(), &h), SQLITE_OK);
    sqlite3_exec(
        h, "SELECT k FROM t",
        [](void* o, int, char** v, char**) {
          static_cast<std::set<int>*>(o)->insert(std::atoi(v[0]));
          return 0;
        },
        &out, nullptr);
    sqlite3_close(h);
    return out;
  }

  // A connection of the spare environment, which is made when there is none; null when it
  // cannot be had. The environment lives while the connection does: its free answers "S1010".
  SQLHDBC borrow() {
    std::lock_guard<std::mutex> lock(spare_mu);
    if (spare == nullptr) spare = make_env(true);
    SQLHDBC c = nullptr;
    return SQLAllocHandle(SQL_HANDLE_DBC, spare, &c) == SQL_SUCCESS ? c : nullptr;
  }
  // Frees the spare environment, which connections of other threads may hold; no new one is
  // made meanwhile.
  void free_spare() {
    std::lock_guard<std::mutex> lock(spare_mu);
    if (spare == nullptr) return;
    SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_ENV, spare);
    if (rc == SQL_SUCCESS) {
      spare = nullptr;
      spare_freed++;
    } else if (rc != SQL_ERROR || first_state(SQL_HANDLE_ENV, spare) != "S1010") {
      spare_bad++;
    }
  }

  dmtest::TempOdbcEnv ini;
  std::unique_ptr<stmttest::FakeStmt> fake;
  SQLHENV envs[2] = {};
  SQLHDBC dbcs[kThreads] = {};
  SQLHSTMT stmts[kThreads] = {};
  SQLHDBC readers[kThreads] = {};
  SQLHSTMT queries[kThreads] = {};
  // A statement of each reader whose one record, the manager's own, nothing changes: reads of
  // its fields that name the connection go through the reader.
  SQLHSTMT marked[kThreads] = {};
  std::mutex spare_mu;
  SQLHENV spare = nullptr;
  std::atomic<int> spare_freed{0};
  std::atomic<int> spare_bad{0};
};

TEST_P(ThreadsMix, AcknowledgedRowsStayAndEveryHandleHolds) {
  const bool fake_driver = GetParam().fake;
  std::atomic<int> invalid{0};
  // Other threads' calls on a thread's connections (their commits, its environment's among them,
  // information and attributes), and other threads' cancels of its query.
  Interference touched[kThreads];
  Interference cancelled[kThreads];
  // What each thread is doing, and since when: a call that waits past the bound is a hang.
  std::atomic<int> doing[kThreads];
  std::atomic<int64_t> since[kThreads];
  std::vector<Outcome> out(kThreads);

  auto run = [&](int me) {
    std::mt19937 rng(1234 + me);
    std::vector<Pending> pending;
    int next = me * 100000;
    auto check = [&](SQLRETURN rc) {
      if (rc == SQL_INVALID_HANDLE) invalid++;
      return rc;
    };
    // A call on another thread's connections, counted there.
    auto on = [&](int other, const std::function<SQLRETURN()>& call) {
      const Foreign counted(touched[other]);
      return check(call());
    };
    // An environment's commit reaches the connections of every thread in it.
    auto commit_env = [&](int e) {
      std::vector<std::unique_ptr<Foreign>> counted;
      for (int t = e; t < kThreads; t += 2)
        if (t != me) counted.push_back(std::make_unique<Foreign>(touched[t]));
      return check(SQLEndTran(SQL_HANDLE_ENV, envs[e], SQL_COMMIT));
    };
    // The outcome of a commit of this thread's connection (or of its environment).
    auto committed = [&](SQLRETURN rc) {
      if (ok(rc)) {
        for (const Pending& p : pending) out[me].acked.push_back(p.key);
        pending.clear();
      } else {
        for (Pending& p : pending) p.maybe_committed = true;
      }
    };
    // A call of this thread that answered `expected` with one record `state` finds it so, unless
    // another thread's call on the handle ran as it began or began since (none may: `others`
    // null).
    auto own_record = [&](const char* what, SQLRETURN rc, SQLRETURN expected, SQLSMALLINT type, SQLHANDLE h,
                          const std::string& state, const Interference* others,
                          const Interference::Mark& mark) {
      const std::string first = first_state(type, h);
      const SQLINTEGER n = record_count(type, h);
      if (others != nullptr && !others->alone_since(mark)) return false;
      // The SQLite driver keeps its records of an earlier call, which the manager counts too.
      if (rc != expected || first != state || (fake_driver && n != 1)) {
        out[me].not_own.push_back(std::string(what) + ": rc " + std::to_string(rc) + ", first record " +
                                  first + ", " + std::to_string(n) + " records");
        return false;
      }
      return true;
    };
    // The reader connection's record of a call checked so, looked at again over the next
    // operations: a call on another handle that let the global lock go meanwhile (a read of a
    // connection name through the reader) must not have put older records back.
    Interference::Mark reader_mark{};
    std::string reader_state;
    int reader_checks = 0;
    const std::string query = fake_driver ? "SELECT x"
                                          : "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                                            "LIMIT 200) SELECT x FROM c";

    for (int op = 0; op < kOps; ++op) {
      int other = static_cast<int>(rng() % (kThreads - 1));
      if (other >= me) ++other;
      const int what = static_cast<int>(rng() % 20);
      doing[me] = what;
      since[me] = std::chrono::steady_clock::now().time_since_epoch() / 1ms;
      if (reader_checks > 0) {
        --reader_checks;
        if (!own_record("a later read of the reader's record", SQL_SUCCESS, SQL_SUCCESS, SQL_HANDLE_DBC,
                        readers[me], reader_state, &touched[me], reader_mark))
          reader_checks = 0;
      }
      switch (what) {
        case 0:
        case 1:
        case 2:
        case 3: {
          const std::string sql = "INSERT INTO t VALUES (" + std::to_string(next) + ")";
          const Interference::Mark mark = touched[me].mark();
          if (ok(check(SQLExecDirect(stmts[me], U(sql), SQL_NTS)))) pending.push_back({next, mark, false});
          ++next;
          break;
        }
        case 4:
          committed(check(SQLEndTran(SQL_HANDLE_DBC, dbcs[me], SQL_COMMIT)));
          break;
        case 5:
          // Success: every connection's transaction ended, this one's too.
          committed(commit_env(me % 2));
          break;
        case 6:
          on(other, [&] { return SQLEndTran(SQL_HANDLE_DBC, dbcs[other], SQL_COMMIT); });
          break;
        case 7:
          commit_env(1 - me % 2);
          break;
        case 8:
          on(other, [&] {
            SQLCHAR name[64];
            return SQLGetInfo(dbcs[other], SQL_DBMS_NAME, name, sizeof name, nullptr);
          });
          break;
        case 9: {
          // Fields of another thread's records: the names through its reader connection.
          SQLCHAR name[64];
          SQLSMALLINT len = 0;
          SQLINTEGER n = 0;
          SQLSMALLINT rc = 0;
          switch (rng() % 4) {
            case 0:
              check(SQLGetDiagField(SQL_HANDLE_STMT, marked[other], 1, SQL_DIAG_CONNECTION_NAME, name,
                                    sizeof name, &len));
              break;
            case 1:
              check(SQLGetDiagField(SQL_HANDLE_STMT, marked[other], 1, SQL_DIAG_SERVER_NAME, name,
                                    sizeof name, &len));
              break;
            case 2:
              check(SQLGetDiagField(SQL_HANDLE_DBC, dbcs[other], 0, SQL_DIAG_NUMBER, &n, 0, nullptr));
              break;
            default:
              check(
                  SQLGetDiagField(SQL_HANDLE_STMT, queries[other], 0, SQL_DIAG_RETURNCODE, &rc, 0, nullptr));
              break;
          }
          break;
        }
        case 10: {
          SQLCHAR state[6];
          SQLINTEGER native = 0;
          SQLCHAR text[256];
          SQLSMALLINT len = 0;
          check(SQLGetDiagRec(SQL_HANDLE_DBC, dbcs[other], 1, state, &native, text, sizeof text, &len));
          check(SQLError(nullptr, nullptr, stmts[me], state, &native, text, sizeof text, &len));
          break;
        }
        case 11: {
          // Another thread's query, running or not, its cursor being closed among them.
          const Foreign counted(cancelled[other]);
          check(SQLCancel(queries[other]));
          break;
        }
        case 12:
          check(SQLCancel(queries[me]));
          break;
        case 13: {
          // A query whose cursor stays open, a few rows fetched.
          check(SQLFreeStmt(queries[me], SQL_CLOSE));
          SQLRETURN rc = check(SQLExecDirect(queries[me], U(query), SQL_NTS));
          for (int rows = static_cast<int>(rng() % 6); ok(rc) && rows > 0; --rows)
            rc = check(SQLFetch(queries[me]));
          break;
        }
        case 14: {
          // A connection call's records are its own: a length refused, or a text cut (the
          // manager's own answers), in turn, so that one is not taken for the other.
          SQLHDBC h = rng() % 2 == 0 ? dbcs[me] : readers[me];
          const bool cut = rng() % 2 == 0;
          const Interference::Mark mark = touched[me].mark();
          SQLCHAR text[64];
          SQLRETURN rc = check(cut ? SQLGetInfo(h, SQL_DM_VER, text, 4, nullptr)
                                   : SQLGetInfo(h, SQL_DBMS_NAME, text, -1, nullptr));
          const char* state = cut ? "01004" : "S1090";
          const bool own = own_record(
              h == dbcs[me] ? "SQLGetInfo of the connection" : "SQLGetInfo of the reader", rc,
              cut ? SQL_SUCCESS_WITH_INFO : SQL_ERROR, SQL_HANDLE_DBC, h, state, &touched[me], mark);
          if (h == readers[me] && own) {
            reader_mark = mark;
            reader_state = state;
            reader_checks = 5;
          }
          break;
        }
        case 15: {
          // A statement call's records are its own.
          const bool query_statement = rng() % 2 == 0;
          SQLHSTMT h = query_statement ? queries[me] : stmts[me];
          const Interference* others = query_statement ? &cancelled[me] : nullptr;
          const Interference::Mark mark = others != nullptr ? others->mark() : Interference::Mark{};
          SQLRETURN rc = check(SQLFreeStmt(h, 99));
          own_record(query_statement ? "SQLFreeStmt of the query" : "SQLFreeStmt of the insert", rc,
                     SQL_ERROR, SQL_HANDLE_STMT, h, "S1092", others, mark);
          break;
        }
        case 16:
          // Already so: the call only takes its turn on the connection.
          on(other,
             [&] { return SQLSetConnectAttr(dbcs[other], SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0); });
          break;
        case 17: {
          SQLHSTMT extra = nullptr;
          if (check(SQLAllocHandle(SQL_HANDLE_STMT, dbcs[me], &extra)) == SQL_SUCCESS)
            check(SQLFreeHandle(SQL_HANDLE_STMT, extra));
          break;
        }
        case 18: {
          // A disconnect of the unpooled environment is refused by the driver with rows not
          // committed; a pooled one rolls them back. One that goes through takes nothing
          // acknowledged with it, and leaves uncommitted what no other call could commit.
          SQLRETURN rc = check(SQLDisconnect(dbcs[me]));
          if (ok(rc)) {
            for (const Pending& p : pending) {
              if (!p.maybe_committed && touched[me].alone_since(p.mark)) out[me].abandoned.push_back(p.key);
            }
            pending.clear();
            stmts[me] = nullptr;
            if (!open(me)) {
              ADD_FAILURE() << "thread " << me << " could not connect again";
              doing[me] = -1;
              return;
            }
          }
          break;
        }
        case 19:
          if (rng() % 4 == 0) {
            free_spare();
          } else if (SQLHDBC c = borrow(); c != nullptr) {
            if (ok(check(SQLConnect(c, U(reader(me)), SQL_NTS, nullptr, 0, nullptr, 0)))) {
              SQLHSTMT st = nullptr;
              if (check(SQLAllocHandle(SQL_HANDLE_STMT, c, &st)) == SQL_SUCCESS) {
                check(SQLExecDirect(st, U("SELECT 1"), SQL_NTS));
                check(SQLFreeHandle(SQL_HANDLE_STMT, st));
              }
              EXPECT_EQ(check(SQLDisconnect(c)), SQL_SUCCESS);
            }
            EXPECT_EQ(check(SQLFreeHandle(SQL_HANDLE_DBC, c)), SQL_SUCCESS);
          }
          break;
      }
    }
    doing[me] = 20;  // the last commit
    since[me] = std::chrono::steady_clock::now().time_since_epoch() / 1ms;
    committed(SQLEndTran(SQL_HANDLE_DBC, dbcs[me], SQL_COMMIT));
    doing[me] = -1;
  };
  for (int i = 0; i < kThreads; ++i) {
    doing[i] = 0;
    since[i] = std::chrono::steady_clock::now().time_since_epoch() / 1ms;
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(run, i);
  // No call waits past the bound. A hang cannot be ended from here: it is reported and the
  // process ends.
  for (bool all_done = false; !all_done;) {
    std::this_thread::sleep_for(20ms);
    all_done = true;
    const int64_t now = std::chrono::steady_clock::now().time_since_epoch() / 1ms;
    for (int i = 0; i < kThreads; ++i) {
      if (doing[i] < 0) continue;
      all_done = false;
      if (now - since[i] > kCallBound / 1ms) {
        std::fprintf(stderr, "thread %d waited %lld ms in operation %d\n", i,
                     static_cast<long long>(now - since[i]), doing[i].load());
        std::fflush(stderr);
        _exit(1);
      }
    }
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(invalid.load(), 0);
  EXPECT_EQ(spare_bad.load(), 0) << "a free of the spare environment answered neither success nor S1010";
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(out[i].not_own.size(), 0u) << "thread " << i << ": " << out[i].not_own.front();
  }
  if (fake_driver) {
    EXPECT_EQ(fake->violations(), 0) << fake->violation();
    return;
  }
  for (int i = 0; i < kThreads; ++i) {
    const std::set<int> in_file = rows(i);
    int missing = 0;
    int left = 0;
    for (int k : out[i].acked) missing += in_file.count(k) == 0 ? 1 : 0;
    for (int k : out[i].abandoned) left += in_file.count(k) != 0 ? 1 : 0;
    EXPECT_EQ(missing, 0) << "file " << i << ": " << out[i].acked.size() << " acknowledged";
    EXPECT_EQ(left, 0) << "file " << i << ": " << out[i].abandoned.size() << " left uncommitted";
    EXPECT_FALSE(out[i].acked.empty());
  }
}

const MixCase kCases[] = {
    {"ThreadSafe", false, false},
    {"Serialised", false, true},
    {"FakeSerialised", true, true},
};
INSTANTIATE_TEST_SUITE_P(Calls, ThreadsMix, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MixCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
