// Helpers of the driver manager's threaded tests: waiting for a settled state with a bound
// that only catches a hang, reading the manager's records as it writes them (under its global
// lock), and a fixture whose calls the fake driver holds until the test lets them go.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dm/dm_internal.h"
#include "dm/stmt_test_util.h"

namespace threadtest {

using namespace std::chrono_literals;

// Polls cond until it holds; the bound only catches a hang.
inline bool eventually(const std::function<bool()>& cond, std::chrono::seconds bound = 60s) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Whether thread tid of this process waits in the kernel for a lock or a condition (a futex
// wait): how a test sees that a call waits for its turn, whatever way the manager makes it wait.
inline bool blocked(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long call = -1;
  return tid != 0 && (in >> call) && call == SYS_futex;
}

// A call made on a thread of its own, and that thread.
struct CallThread {
  std::shared_future<SQLRETURN> done;
  std::shared_ptr<std::atomic<pid_t>> tid = std::make_shared<std::atomic<pid_t>>(0);
  std::shared_ptr<std::atomic<pthread_t>> self = std::make_shared<std::atomic<pthread_t>>();
  bool returned() const { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // Returned, or waiting in the kernel.
  bool returned_or_blocked() const { return returned() || blocked(tid->load()); }
};

// What f reads of the manager's records, read as the manager writes them.
template <typename F>
auto under_lock(F f) {
  zolandm_global_guard lock;
  return f();
}

inline bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// An ODBC 3 environment on the fake ODBC 3 driver, with the data sources "fake" (calls not
// serialised) and "serial" (ThreadManager = On: one driver mutex for the environment's
// connections), both pooled for 60 s when the environment pools. Calls are made on threads of
// their own and held in the fake driver (its "hold:<Name>" control) until the test lets
// them go.
class FakeThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = dmtest::fake_driver("odbc3");
    ini.odbcinst_ini("[Fake3]\nDriver = " + path + "\nCPTimeout = 60\n");
    ini.odbc_ini("[fake]\nDriver = Fake3\n\n[serial]\nDriver = Fake3\nThreadManager = On\n");
    fake = std::make_unique<stmttest::FakeStmt>("odbc3");
  }

  void TearDown() override {
    // Whatever still waits in the driver goes on, so that every thread ends.
    for (const std::string& name : held_names) fake->set(("open:" + name).c_str(), 1);
    for (auto& f : pending) f.wait();
    for (SQLHDBC dbc : dbcs) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env != nullptr) {
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }
    fake->reset();
  }

  void make_env(bool pooled = false) {
    if (pooled) {
      ASSERT_EQ(SQLSetEnvAttr(nullptr, SQL_ATTR_CONNECTION_POOLING,
                              reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_DRIVER), 0),
                SQL_SUCCESS);
    }
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    // Pooling is process-wide: the environment keeps what it found.
    ASSERT_EQ(
        SQLSetEnvAttr(nullptr, SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(SQL_CP_OFF), 0),
        SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
  }

  // A connection of the environment to a data source, in manual-commit mode.
  SQLHDBC connect(const char* dsn = "fake") {
    SQLHDBC dbc = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    EXPECT_TRUE(ok(SQLConnect(dbc, stmttest::S(dsn), SQL_NTS, nullptr, 0, nullptr, 0))) << dsn;
    EXPECT_TRUE(ok(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0)));
    dbcs.push_back(dbc);
    return dbc;
  }
  SQLHSTMT statement(SQLHDBC dbc) {
    SQLHSTMT st = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
    return st;
  }
  // The connection is gone: the teardown must not touch it.
  void forget(SQLHDBC dbc) { std::erase(dbcs, dbc); }

  // Starts call on a thread of its own and returns once it waits in the driver's `name`
  // (the n-th such call to wait there).
  std::shared_future<SQLRETURN> held(const std::string& name, std::function<SQLRETURN()> call, int n = 1) {
    fake->set(("hold:" + name).c_str(), 1);
    held_names.insert(name);
    std::shared_future<SQLRETURN> f = std::async(std::launch::async, std::move(call)).share();
    pending.push_back(f);
    EXPECT_TRUE(eventually([&] { return inside(name) >= n; })) << name << " never reached the driver";
    return f;
  }
  // Starts call on a thread of its own.
  std::shared_future<SQLRETURN> started(std::function<SQLRETURN()> call) {
    std::shared_future<SQLRETURN> f = std::async(std::launch::async, std::move(call)).share();
    pending.push_back(f);
    return f;
  }
  // The same, telling which thread it runs on.
  CallThread started_on_thread(std::function<SQLRETURN()> call) {
    CallThread t;
    t.done = started([call = std::move(call), tid = t.tid, self = t.self] {
      *self = pthread_self();
      *tid = static_cast<pid_t>(syscall(SYS_gettid));
      return call();
    });
    EXPECT_TRUE(eventually([&] { return t.tid->load() != 0; }));
    return t;
  }
  // The driver environment of a connection's driver record: where the fake counts its calls.
  static const void* drv_env(SQLHDBC dbc) { return static_cast<zolandm_dbc*>(dbc)->driver->drv_env; }
  // No call entered the connection's driver beside another.
  void expect_one_call_inside(SQLHDBC dbc) const {
    EXPECT_EQ(fake->violations(drv_env(dbc)), 0) << fake->violation(drv_env(dbc));
  }
  long inside(const std::string& name) const { return fake->get(("inside:" + name).c_str()); }
  void let_go(const std::string& name) { fake->set(("open:" + name).c_str(), 1); }
  // The calls of `name` that reached the driver so far (in either of the fake's logs).
  size_t driver_calls(const std::string& name) const {
    return fake->calls(name).size() + dmtest::fake_calls("odbc3", name).size();
  }
  // Clears the fake's logs and controls; SQLGetInfo(SQL_DBMS_NAME) answers.
  void reset_fake() const {
    fake->reset();
    dmtest::fake_log_clear("odbc3");
    fake->set("info:17", 0);
  }

  // The calls waiting for a connection's turn.
  static int waiting(SQLHDBC dbc) {
    return under_lock(
        [&]() REQUIRES(_zolandm_global_lock) { return static_cast<zolandm_dbc*>(dbc)->turns.waiting; });
  }
  static int users(void* handle) {
    return under_lock(
        [&]() REQUIRES(_zolandm_global_lock) { return static_cast<zolandm_hdr*>(handle)->users; });
  }

  static SQLRETURN ready(const std::shared_future<SQLRETURN>& f) {
    EXPECT_EQ(f.wait_for(60s), std::future_status::ready) << "a call never returned";
    return f.get();
  }

  dmtest::TempOdbcEnv ini;
  std::unique_ptr<stmttest::FakeStmt> fake;
  SQLHENV env = nullptr;
  std::vector<SQLHDBC> dbcs;
  std::set<std::string> held_names;
  std::vector<std::shared_future<SQLRETURN>> pending;
};

// The first SQLSTATE of a handle's records (SQLGetDiagRec, record 1); empty when there is none.
inline std::string first_state(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = "";
  if (SQLGetDiagRec(type, h, 1, state, nullptr, nullptr, 0, nullptr) != SQL_SUCCESS) return "";
  return reinterpret_cast<char*>(state);
}

// Every SQLSTATE of a handle's records, oldest first (SQLGetDiagRec).
inline std::vector<std::string> all_states(SQLSMALLINT type, SQLHANDLE h) {
  std::vector<std::string> out;
  SQLCHAR state[6] = "";
  for (SQLSMALLINT i = 1; SQLGetDiagRec(type, h, i, state, nullptr, nullptr, 0, nullptr) == SQL_SUCCESS; ++i)
    out.emplace_back(reinterpret_cast<char*>(state));
  return out;
}

}  // namespace threadtest
