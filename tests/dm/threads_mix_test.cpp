// A random mix of the manager's calls on several threads, on SQLite, with and without
// serialised driver calls. Each thread owns a connection (to a database file of its own) and
// its statement: it inserts rows, commits its connection or the whole environment, makes and
// drops statements, and now and then disconnects and connects again. Meanwhile it calls on
// the other threads' connections: their information, attributes, diagnostics and commits. Every row whose
// commit was acknowledged must be in its file at the end, and no call may find a handle that is not one
// (AddressSanitizer and ThreadSanitizer watch the rest).

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/odbc_env/dm_test_env.h"
#include "fixtures/support/odbc_config.h"

// The SQLite driver's own libraries leak on connect; a full unwind finds the driver's frames,
// which the leak suppressions name.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

using dmtest::U;
using test_support::kSqliteDriver;

constexpr int kThreads = 4;
constexpr int kOps = 600;

bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

class ThreadsMix : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (access(kSqliteDriver, R_OK) != 0) GTEST_SKIP() << "SQLite ODBC driver not installed";
    std::string text;
    for (int i = 0; i < kThreads; ++i) {
      text += "[db" + std::to_string(i) + "]\nDriver = " + kSqliteDriver +
              "\nDatabase = " + ini.path("db" + std::to_string(i) + ".db") +
              "\nSyncPragma = OFF\nTimeout = 5000\n" + (GetParam() ? "ThreadManager = On\n" : "") + "\n";
    }
    ini.odbc_ini(text);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    for (int i = 0; i < kThreads; ++i) {
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbcs[i]), SQL_SUCCESS);
      ASSERT_TRUE(open(i));
      ASSERT_EQ(SQLExecDirect(stmts[i], U("CREATE TABLE t (k INTEGER)"), SQL_NTS), SQL_SUCCESS);
      ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbcs[i], SQL_COMMIT), SQL_SUCCESS);
    }
  }
  void TearDown() override {
    for (int i = 0; i < kThreads; ++i) {
      if (dbcs[i] == nullptr) continue;
      SQLEndTran(SQL_HANDLE_DBC, dbcs[i], SQL_ROLLBACK);
      SQLDisconnect(dbcs[i]);
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbcs[i]), SQL_SUCCESS);
    }
    if (env != nullptr) {
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }
  }

  // Connects thread i's connection in manual-commit mode and allocates its statement. Another
  // thread's call on the connection refuses each step ("S1010") while it runs: tried again.
  bool open(int i) {
    const std::string dsn = "db" + std::to_string(i);
    auto again = [](const std::function<SQLRETURN()>& step) {
      for (int tries = 0; tries < 10000; ++tries) {
        SQLRETURN rc = step();
        if (rc != SQL_ERROR) return ok(rc);
        std::this_thread::yield();
      }
      return false;
    };
    return again([&] { return SQLConnect(dbcs[i], U(dsn), SQL_NTS, nullptr, 0, nullptr, 0); }) &&
           again([&] { return SQLSetConnectAttr(dbcs[i], SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0); }) &&
           again([&] { return SQLAllocHandle(SQL_HANDLE_STMT, dbcs[i], &stmts[i]); });
  }

  std::set<int> rows(int i) {
    std::set<int> out;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(ini.path("db" + std::to_string(i) + ".db").c_str(), &db), SQLITE_OK);
    sqlite3_exec(
        db, "SELECT k FROM t",
        [](void* o, int, char** v, char**) {
          static_cast<std::set<int>*>(o)->insert(std::atoi(v[0]));
          return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
  }

  dmtest::TempOdbcEnv ini;
  SQLHENV env = nullptr;
  SQLHDBC dbcs[kThreads] = {};
  SQLHSTMT stmts[kThreads] = {};
};

TEST_P(ThreadsMix, AcknowledgedRowsStayAndEveryHandleHolds) {
  std::atomic<int> invalid{0};
  std::vector<std::vector<int>> acked(kThreads);
  auto run = [&](int me) {
    std::mt19937 rng(1234 + me);
    std::vector<int> pending;
    int next = me * 100000;
    auto check = [&](SQLRETURN rc) {
      if (rc == SQL_INVALID_HANDLE) invalid++;
      return rc;
    };
    for (int op = 0; op < kOps; ++op) {
      const int other = static_cast<int>(rng() % kThreads);
      switch (rng() % 12) {
        case 0:
        case 1:
        case 2: {
          const std::string sql = "INSERT INTO t VALUES (" + std::to_string(next) + ")";
          if (ok(check(SQLExecDirect(stmts[me], U(sql), SQL_NTS)))) pending.push_back(next);
          ++next;
          break;
        }
        case 3:
          if (ok(check(SQLEndTran(SQL_HANDLE_DBC, dbcs[me], SQL_COMMIT)))) {
            acked[me].insert(acked[me].end(), pending.begin(), pending.end());
            pending.clear();
          }
          break;
        case 4:
          // Success: every connection's transaction ended, this one's too.
          if (ok(check(SQLEndTran(SQL_HANDLE_ENV, env, SQL_COMMIT)))) {
            acked[me].insert(acked[me].end(), pending.begin(), pending.end());
            pending.clear();
          }
          break;
        case 5:
          check(SQLEndTran(SQL_HANDLE_DBC, dbcs[other], SQL_COMMIT));
          break;
        case 6: {
          SQLCHAR name[64];
          check(SQLGetInfo(dbcs[other], SQL_DBMS_NAME, name, sizeof name, nullptr));
          break;
        }
        case 7: {
          SQLCHAR state[6];
          SQLINTEGER native = 0;
          SQLCHAR text[256];
          SQLSMALLINT len = 0;
          check(SQLGetDiagRec(SQL_HANDLE_DBC, dbcs[other], 1, state, &native, text, sizeof text, &len));
          check(SQLError(nullptr, nullptr, stmts[me], state, &native, text, sizeof text, &len));
          break;
        }
        case 8:
          check(SQLCancel(stmts[me]));
          break;
        case 10:
          // Already so: the call only takes its turn on the connection.
          check(SQLSetConnectAttr(dbcs[other], SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0));
          break;
        case 11: {
          SQLHSTMT extra = nullptr;
          if (check(SQLAllocHandle(SQL_HANDLE_STMT, dbcs[me], &extra)) == SQL_SUCCESS)
            check(SQLFreeHandle(SQL_HANDLE_STMT, extra));
          break;
        }
        case 9: {
          // A disconnect with rows not committed is refused by the driver; one that goes
          // through takes nothing acknowledged with it.
          SQLRETURN rc = check(SQLDisconnect(dbcs[me]));
          if (ok(rc)) {
            pending.clear();
            stmts[me] = nullptr;
            if (!open(me)) {
              ADD_FAILURE() << "thread " << me << " could not connect again";
              return;
            }
          }
          break;
        }
      }
    }
    if (ok(SQLEndTran(SQL_HANDLE_DBC, dbcs[me], SQL_COMMIT))) {
      acked[me].insert(acked[me].end(), pending.begin(), pending.end());
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(run, i);
  for (auto& t : threads) t.join();

  EXPECT_EQ(invalid.load(), 0);
  for (int i = 0; i < kThreads; ++i) {
    const std::set<int> in_file = rows(i);
    int missing = 0;
    for (int k : acked[i]) missing += in_file.count(k) == 0 ? 1 : 0;
    EXPECT_EQ(missing, 0) << "file " << i << ": " << acked[i].size() << " acknowledged";
    EXPECT_FALSE(acked[i].empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, ThreadsMix, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Serialised" : "ThreadSafe");
                         });

}  // namespace
