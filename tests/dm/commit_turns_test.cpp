// Commits beside other calls on the same connection, on the fake driver with calls held in it.
// A commit (a connection's own, or an environment's reaching the connection) waits for the call
// that works on the connection, touches none of that call's records meanwhile, and then finds
// the connection as the call left it; calls that wait are served in the order they came, so a
// disconnect is not kept waiting by commits that keep coming; a connection freed while commits
// wait for it sends them away.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "dm/threads_test_util.h"

namespace {

using namespace threadtest;
using stmttest::S;

SQLRETURN dbms_name(SQLHDBC dbc) {
  SQLCHAR name[64];
  return SQLGetInfo(dbc, SQL_DBMS_NAME, name, sizeof name, nullptr);
}

// The call working on the connection while the commit comes, and how the connection is left.
struct Other {
  const char* name;
  const char* held;   // the driver function it waits in
  int disconnect_rc;  // FAKEDRV_DISCONNECT_RC
  std::function<SQLRETURN(SQLHDBC)> call;
  SQLRETURN rc;
  bool leaves_open;
};
struct Commit {
  const char* name;
  std::function<SQLRETURN(SQLHENV, SQLHDBC)> call;
};
void PrintTo(const std::tuple<Other, Commit>& p, std::ostream* os) {
  *os << std::get<0>(p).name << "/" << std::get<1>(p).name;
}

const Other kOthers[] = {
    {"GetInfo", "GetInfo", 0, dbms_name, SQL_SUCCESS, true},
    {"Disconnect", "Disconnect", 0, [](SQLHDBC c) { return SQLDisconnect(c); }, SQL_SUCCESS, false},
    {"RefusedDisconnect", "Disconnect", -1, [](SQLHDBC c) { return SQLDisconnect(c); }, SQL_ERROR, true},
};
const Commit kCommits[] = {
    {"SQLEndTran_DBC", [](SQLHENV, SQLHDBC c) { return SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT); }},
    {"SQLTransact_DBC", [](SQLHENV, SQLHDBC c) { return SQLTransact(nullptr, c, SQL_COMMIT); }},
    {"SQLEndTran_ENV", [](SQLHENV e, SQLHDBC) { return SQLEndTran(SQL_HANDLE_ENV, e, SQL_COMMIT); }},
};

class CommitBesideACall : public FakeThreads,
                          public ::testing::WithParamInterface<std::tuple<Other, Commit>> {};

TEST_P(CommitBesideACall, WaitsAndFindsTheConnectionAsTheCallLeftIt) {
  const auto& [other, commit] = GetParam();
  dmtest::ScopedEnv rc("FAKEDRV_DISCONNECT_RC", std::to_string(other.disconnect_rc).c_str());
  make_env();
  SQLHDBC c = connect();
  statement(c);  // a transaction to end: state 3
  reset_fake();

  auto running = held(other.held, [&] { return other.call(c); });
  // What the running call has recorded on its connection so far (a worker's own push).
  _zolandm_diag_add(c, ZOLANDM_E_01004);
  auto committing = started([&] { return commit.call(env, c); });
  ASSERT_TRUE(eventually([&] { return waiting(c) == 1; })) << "the commit did not wait for the call";
  // Meanwhile the commit has neither cleared nor added to the running call's records, nor
  // reached the driver.
  EXPECT_EQ(_zolandm_diag_count(c), 1);
  EXPECT_EQ(driver_calls("EndTran"), 0u);

  let_go(other.held);
  EXPECT_EQ(ready(running), other.rc);
  if (other.leaves_open) {
    EXPECT_EQ(ready(committing), SQL_SUCCESS);
    EXPECT_EQ(driver_calls("EndTran"), 1u);
  } else {
    // The connection was closed first: not open, whichever way the commit came (an
    // environment's adds its record to the connection's).
    EXPECT_EQ(ready(committing), SQL_ERROR);
    EXPECT_EQ(all_states(SQL_HANDLE_DBC, c).back(), "08003");
    EXPECT_EQ(driver_calls("EndTran"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, CommitBesideACall,
                         ::testing::Combine(::testing::ValuesIn(kOthers), ::testing::ValuesIn(kCommits)),
                         [](const ::testing::TestParamInfo<std::tuple<Other, Commit>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// A connection call that comes while a commit works on the connection waits for it, as it
// would for the commit's global lock; it is not refused as busy.
TEST_F(FakeThreads, ConnectionCallWaitsForACommit) {
  make_env();
  SQLHDBC c = connect();
  statement(c);
  reset_fake();
  auto committing = held("EndTran", [&] { return SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT); });
  auto info = started([&] { return dbms_name(c); });
  ASSERT_TRUE(eventually([&] { return waiting(c) == 1; }));
  let_go("EndTran");
  EXPECT_EQ(ready(committing), SQL_SUCCESS);
  EXPECT_EQ(ready(info), SQL_SUCCESS);
}

// Two threads commit the environment without a pause, each driver commit taking a while,
// while a connection call holds the connection; the thread of that call disconnects as soon
// as it returns. The disconnect waits only for the commits that came before it, and ends
// while the commits go on; those after it find the connection closed.
TEST_F(FakeThreads, DisconnectIsNotKeptWaitingByCommitsThatKeepComing) {
  make_env();
  SQLHDBC c = connect();
  statement(c);
  reset_fake();
  fake->set("sleep:EndTran", 20);

  auto disconnected = held("GetInfo", [&] {
    SQLRETURN rc = dbms_name(c);
    return ok(rc) ? SQLDisconnect(c) : rc;
  });
  std::atomic<bool> stop{false};
  std::atomic<int> failed_after{0};
  auto loop = [&] {
    while (!stop) {
      SQLRETURN rc = SQLEndTran(SQL_HANDLE_ENV, env, SQL_COMMIT);
      if (rc == SQL_ERROR) failed_after++;
    }
    return SQLRETURN(SQL_SUCCESS);
  };
  auto one = started(loop);
  auto two = started(loop);
  ASSERT_TRUE(eventually([&] { return waiting(c) == 2; })) << "the commits never waited for the call";

  let_go("GetInfo");
  // Bounded only against a hang: the commits go on until the disconnect has returned.
  EXPECT_EQ(ready(disconnected), SQL_SUCCESS);
  EXPECT_TRUE(eventually([&] { return failed_after >= 2; })) << "no commit found the connection closed";
  stop = true;
  ready(one);
  ready(two);
  EXPECT_EQ(under_lock([&]() REQUIRES(_zolandm_global_lock) { return static_cast<zolandm_dbc*>(c)->state; }),
            ZOLANDM_DBC_ALLOCATED);
}

// Commits that wait for a connection when it is freed leave it: the connection's own commit
// finds no handle, an environment's goes on with its next connection. Each call is lined up
// behind a commit held in the driver: a disconnect, the free, the two commits and a
// connection call.
TEST_F(FakeThreads, FreeingAConnectionSendsWaitingCommitsAway) {
  make_env();
  SQLHDBC d = connect();
  SQLHDBC c = connect();  // made last: first in the environment's list
  statement(c);
  statement(d);
  reset_fake();

  auto first = held("EndTran", [&] { return SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT); });
  auto disconnect = started([&] { return SQLDisconnect(c); });
  ASSERT_TRUE(eventually([&] { return waiting(c) == 1; }));
  auto freed = started([&] { return SQLFreeHandle(SQL_HANDLE_DBC, c); });
  ASSERT_TRUE(eventually([&] { return waiting(c) == 2; }));
  auto own = started([&] { return SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT); });
  ASSERT_TRUE(eventually([&] { return waiting(c) == 3; }));
  auto whole = started([&] { return SQLEndTran(SQL_HANDLE_ENV, env, SQL_COMMIT); });
  ASSERT_TRUE(eventually([&] { return waiting(c) == 4; }));
  // A connection call lined up behind the free finds no handle either.
  auto info = started([&] { return dbms_name(c); });
  ASSERT_TRUE(eventually([&] { return waiting(c) == 5; }));
  forget(c);

  let_go("EndTran");
  EXPECT_EQ(ready(first), SQL_SUCCESS);
  EXPECT_EQ(ready(disconnect), SQL_SUCCESS);
  EXPECT_EQ(ready(freed), SQL_SUCCESS);
  EXPECT_EQ(ready(own), SQL_INVALID_HANDLE);
  EXPECT_EQ(ready(info), SQL_INVALID_HANDLE);
  // d committed: its driver commit is the second.
  EXPECT_EQ(ready(whole), SQL_SUCCESS);
  EXPECT_EQ(driver_calls("EndTran"), 2u);
  EXPECT_EQ(under_lock([&]() REQUIRES(_zolandm_global_lock) { return static_cast<zolandm_env*>(env)->dbcs; }),
            static_cast<zolandm_dbc*>(d));
}

}  // namespace
