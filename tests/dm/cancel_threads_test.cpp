// SQLCancel from another thread while a function runs on the statement, on a data source whose
// driver calls are serialised (ThreadManager): the running call holds the driver's mutex while
// it waits, and the cancel must reach the driver all the same.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "dm/stmt_test_util.h"

// The SQLite driver's own libraries leak on connect; a full unwind finds the driver's frames,
// which the leak suppressions name.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

using namespace stmttest;

class CancelThreads : public StmtTest {
 protected:
  void open_serialised(const std::string& variant) {
    fake = std::make_unique<FakeStmt>(variant);
    ini.odbc_ini("[fake]\nDriver = " + dmtest::fake_driver(variant) + "\nThreadManager = 1\n");
    open_env(2);
    SQLRETURN rc = SQLConnect(dbc, S("fake"), SQL_NTS, S("u"), SQL_NTS, S("p"), SQL_NTS);
    ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << rc;
    ASSERT_EQ(static_cast<zolandm_dbc*>(dbc)->driver->thread_safe, 0);
    fake->reset();
    ASSERT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  }
};

// The fake's execute waits until a cancel reaches the driver (or ten seconds pass, which it
// logs). The cancel is answered while the execute still holds the driver mutex, and the
// execute ends because of it.
TEST_F(CancelThreads, CancelReachesACallHoldingTheDriverMutex) {
  open_serialised("odbc2");
  ASSERT_EQ(SQLPrepare(stmt, S("SELECT a"), SQL_NTS), SQL_SUCCESS);
  fake->set("block", 1);
  fake->set("cancel_opens_gate", 1);
  auto execute = std::async(std::launch::async, [&] { return SQLExecute(stmt); });
  for (int i = 0; i < 5000 && fake->calls("Execute").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(fake->calls("Execute").empty()) << "the execute never reached the driver";

  auto cancel = std::async(std::launch::async, [&] { return SQLCancel(stmt); });
  // Bounds only a hang: the fake's execute gives up by itself after ten seconds.
  ASSERT_EQ(cancel.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(cancel.get(), SQL_SUCCESS);
  ASSERT_EQ(execute.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(execute.get(), SQL_SUCCESS);
  EXPECT_EQ(fake->calls("gate timed out"), std::vector<std::string>{})
      << "the cancel reached the driver only after the execute had given up";
  EXPECT_EQ(fake->calls("Cancel").size(), 1u);
  // The running call set the state by its own outcome.
  EXPECT_EQ(rec()->state, 4);
}

// Without a running call the cancel still closes the statement, serialised as before.
TEST_F(CancelThreads, CancelWithoutARunningCallClosesTheStatement) {
  open_serialised("odbc2");
  ASSERT_EQ(SQLPrepare(stmt, S("SELECT a"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
  EXPECT_EQ(rec()->state, 1);
  EXPECT_EQ(fake->calls("Cancel").size(), 1u);
}

// Two threads cancel one SQLite statement with an open cursor at the same moment, round after
// round: the driver's cancel frees the statement's results, so two of them inside the driver at
// once free them twice. Both answer success, the first closes the cursor, and the statement
// runs again; on a serialised data source and on one whose calls are not serialised.
class CancelThreadsSqlite : public StmtTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CancelThreadsSqlite, TwoCancelsOfOneStatementNeverMeetInTheDriver) {
  if (access(kSqliteDriver, R_OK) != 0) GTEST_SKIP() << "SQLite ODBC driver not installed";
  ini.odbc_ini(std::string("[lite]\nDriver = ") + kSqliteDriver + "\nDatabase = " + ini.path("t.db") +
               "\nThreadManager = " + (GetParam() ? "On" : "Off") + "\n");
  open_env(2);
  ASSERT_EQ(SQLConnect(dbc, S("lite"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS);
  ASSERT_EQ(static_cast<zolandm_dbc*>(dbc)->driver->thread_safe, GetParam() ? 0 : 1);
  ASSERT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  constexpr int kRounds = 300;
  std::atomic<int> ready{0};
  std::atomic<int> round{-1};
  std::atomic<int> failures{0};
  auto canceller = [&] {
    for (int r = 0; r < kRounds; ++r) {
      while (round.load() < r) std::this_thread::yield();
      // Each round counts four: both threads there, then both cancels returned.
      ready.fetch_add(1);
      while (ready.load() < 4 * r + 2) std::this_thread::yield();
      if (SQLCancel(stmt) != SQL_SUCCESS) failures.fetch_add(1);
      ready.fetch_add(1);
    }
  };
  std::thread a(canceller), b(canceller);
  for (int r = 0; r < kRounds; ++r) {
    exec("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 20) SELECT x FROM c");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    round.store(r);
    while (ready.load() < 4 * (r + 1)) std::this_thread::yield();
    // The cursor is closed: the manager refuses a fetch.
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR) << "round " << r;
  }
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, CancelThreadsSqlite, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Serialised" : "ThreadSafe");
                         });

}  // namespace
