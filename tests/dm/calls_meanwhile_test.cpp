// Calls made while another call is under way, on the fake driver, which counts the calls
// inside it at once and holds a call inside (its "hold:<Name>" control) until the test lets it
// go. On a data source whose driver calls are serialised (ThreadManager) one call is inside at a
// time, but for the cancel of a statement whose own call runs: every other cancel waits for its
// turn, and two cancels of one statement are never inside at once; the calls that wait for the
// driver are served in the order they came. A call that lets the global lock go writes nothing
// of a call made meanwhile: a diagnostic read of a connection name keeps the records of a call
// made on the connection during its wait, a cancel the state and return code of a call made
// on its statement, and a commit leaves a statement executed during its driver call as the
// execute left it.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "dm/threads_test_util.h"

namespace {

using namespace threadtest;
using stmttest::S;

SQLRETURN update(SQLHSTMT st) { return SQLExecDirect(st, S("UPDATE t SET a = 1"), SQL_NTS); }

// Cancels of one statement while a call holds its serialised driver: the call of another
// statement of the same connection, of another connection's statement, or the statement's own.
struct CancelCase {
  const char* name;
  enum { kSameConnection, kOtherConnection, kItself } holder;
  int cancels;  // made at once, each on a thread of its own
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class CancelBesideACall : public FakeThreads, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelBesideACall, EntersOnlyBesideTheCallItEnds) {
  const CancelCase& c = GetParam();
  make_env();
  SQLHDBC conn = connect("serial");
  SQLHDBC other = c.holder == CancelCase::kOtherConnection ? connect("serial") : conn;
  ASSERT_EQ(static_cast<zolandm_dbc*>(conn)->driver, static_cast<zolandm_dbc*>(other)->driver);
  ASSERT_EQ(static_cast<zolandm_dbc*>(conn)->driver->thread_safe, 0);
  SQLHSTMT cancelled = statement(conn);
  SQLHSTMT holding = c.holder == CancelCase::kItself ? cancelled : statement(other);
  // An open cursor: what a cancel of an idle statement closes.
  ASSERT_EQ(SQLExecDirect(cancelled, S("SELECT a"), SQL_NTS), SQL_SUCCESS);
  reset_fake();
  // Long enough inside that two cancels let in together meet there.
  fake->set("sleep:Cancel", 20);

  auto held_call = held("ExecDirect", [holding] { return update(holding); });
  std::vector<CallThread> cancels;
  for (int i = 0; i < c.cancels; ++i)
    cancels.push_back(started_on_thread([cancelled] { return SQLCancel(cancelled); }));
  if (c.holder == CancelCase::kItself) {
    // The cancel of the running statement goes in at once, beside the call it is to end.
    EXPECT_EQ(ready(cancels[0].done), SQL_SUCCESS);
    EXPECT_EQ(inside("ExecDirect"), 1) << "the cancel waited for the call it is to end";
  } else {
    // Each cancel waits for its turn (or has returned); one let in beside the call counts.
    EXPECT_TRUE(eventually([&] {
      if (fake->violations(drv_env(conn)) > 0) return true;
      for (const CallThread& t : cancels)
        if (!t.returned_or_blocked()) return false;
      return true;
    }));
  }
  let_go("ExecDirect");
  EXPECT_EQ(ready(held_call), SQL_SUCCESS);
  for (const CallThread& t : cancels) EXPECT_EQ(ready(t.done), SQL_SUCCESS);
  expect_one_call_inside(conn);
  if (c.holder != CancelCase::kItself) {
    // The idle statement's cursor is closed: it executes again.
    EXPECT_EQ(SQLExecDirect(cancelled, S("SELECT a"), SQL_NTS), SQL_SUCCESS);
  }
}

const CancelCase kCancelCases[] = {
    {"IdleStatement_CallOfTheSameConnection", CancelCase::kSameConnection, 1},
    {"IdleStatement_CallOfAnotherConnection", CancelCase::kOtherConnection, 1},
    {"IdleStatement_TwoCancels", CancelCase::kSameConnection, 2},
    {"RunningStatement", CancelCase::kItself, 1},
};
INSTANTIATE_TEST_SUITE_P(Calls, CancelBesideACall, ::testing::ValuesIn(kCancelCases),
                         [](const ::testing::TestParamInfo<CancelCase>& info) {
                           return std::string(info.param.name);
                         });

// A cancel of an idle statement, held in the driver (of a data source whose calls are not
// serialised) while the statement's own calls run and return: it leaves their state and
// return code as they left them.
TEST_F(FakeThreads, CancelLeavesTheCallsMadeOnItsStatementMeanwhile) {
  make_env();
  SQLHDBC c = connect();
  SQLHSTMT st = statement(c);
  ASSERT_EQ(SQLExecDirect(st, S("SELECT a"), SQL_NTS), SQL_SUCCESS);
  reset_fake();

  auto cancel = held("Cancel", [st] { return SQLCancel(st); });
  // The statement's own calls: an execute, and fetches past its three rows.
  CallThread own = started_on_thread([st] {
    SQLRETURN rc = SQLExecDirect(st, S("SELECT a"), SQL_NTS);
    while (rc == SQL_SUCCESS) rc = SQLFetch(st);
    return rc;
  });
  ASSERT_TRUE(eventually([&] { return own.returned_or_blocked(); }));
  let_go("Cancel");
  EXPECT_EQ(ready(cancel), SQL_SUCCESS);
  EXPECT_EQ(ready(own.done), SQL_NO_DATA);

  SQLSMALLINT rc = -9;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, st, 0, SQL_DIAG_RETURNCODE, &rc, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(rc, SQL_NO_DATA);
  // Still fetched to its end, as the driver has it (not closed, as a cancel would leave it).
  EXPECT_EQ(SQLFetch(st), SQL_NO_DATA);
}

// A cancel of a statement whose own call closes its cursor, held in the driver: the close ends
// what a cancel would, so the cancel answers success without entering the driver (where a driver
// that frees the cursor on a cancel would free it twice); on data sources with and without
// serialised calls, for both ways of closing.
TEST_F(FakeThreads, CancelOfAStatementClosingItsCursorStaysOutOfTheDriver) {
  make_env();
  for (const char* dsn : {"fake", "serial"}) {
    for (bool free_stmt : {true, false}) {
      SCOPED_TRACE(std::string(dsn) + (free_stmt ? " SQLFreeStmt" : " SQLCloseCursor"));
      SQLHSTMT st = statement(connect(dsn));
      ASSERT_EQ(SQLExecDirect(st, S("SELECT a"), SQL_NTS), SQL_SUCCESS);
      reset_fake();
      const char* held_in = free_stmt ? "FreeStmt" : "CloseCursor";
      auto close = held(
          held_in, [st, free_stmt] { return free_stmt ? SQLFreeStmt(st, SQL_CLOSE) : SQLCloseCursor(st); });
      EXPECT_EQ(ready(started([st] { return SQLCancel(st); })), SQL_SUCCESS);
      EXPECT_EQ(driver_calls("Cancel"), 0u);
      let_go(held_in);
      EXPECT_EQ(ready(close), SQL_SUCCESS);
      fake->set((std::string("hold:") + held_in).c_str(), 0);
      // The statement is closed, as the close left it.
      EXPECT_EQ(SQLFetch(st), SQL_ERROR);
    }
  }
}

// A commit whose driver call is held while another thread executes a statement of the same
// connection (a data source whose calls are not serialised): the statement stays as the execute
// left it, its cursor open, as the driver keeps it.
TEST_F(FakeThreads, CommitLeavesAStatementExecutedDuringItsDriverCall) {
  make_env();
  SQLHDBC c = connect();
  SQLHSTMT st = statement(c);
  reset_fake();

  auto commit = held("EndTran", [c] { return SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT); });
  CallThread execute = started_on_thread([st] { return SQLExecDirect(st, S("SELECT a"), SQL_NTS); });
  ASSERT_TRUE(eventually([&] { return execute.returned_or_blocked(); }));
  let_go("EndTran");
  EXPECT_EQ(ready(commit), SQL_SUCCESS);
  EXPECT_EQ(ready(execute.done), SQL_SUCCESS);

  EXPECT_EQ(SQLFetch(st), SQL_SUCCESS) << first_state(SQL_HANDLE_STMT, st);
  EXPECT_EQ(SQLExecDirect(st, S("SELECT a"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(first_state(SQL_HANDLE_STMT, st), "24000");
}

// A read of the connection or server name of a statement's record of the manager's own, which
// waits for the serialised driver (held by another connection's call), while another thread
// calls the statement's connection: that call's record stays the connection's first, not the
// one of the call before it.
class DiagnosticReadBesideACall : public FakeThreads, public ::testing::WithParamInterface<SQLSMALLINT> {};

TEST_P(DiagnosticReadBesideACall, LeavesTheRecordsOfACallMadeMeanwhile) {
  make_env();
  SQLHDBC c = connect("serial");
  SQLHDBC other = connect("serial");
  SQLHSTMT st = statement(c);
  SQLHSTMT busy = statement(other);
  // The statement's record, and the connection's from a call before.
  ASSERT_EQ(SQLFreeStmt(st, 99), SQL_ERROR);
  SQLCHAR small[4];
  ASSERT_EQ(SQLGetInfo(c, SQL_DM_VER, small, sizeof small, nullptr), SQL_SUCCESS_WITH_INFO);
  ASSERT_EQ(first_state(SQL_HANDLE_DBC, c), "01004");
  reset_fake();
  fake->set("info:2", 0);  // SQL_DATA_SOURCE_NAME answers

  auto holding = held("ExecDirect", [busy] { return update(busy); });
  CallThread read = started_on_thread([st, field = GetParam()] {
    SQLCHAR name[64];
    SQLSMALLINT len = 0;
    return SQLGetDiagField(SQL_HANDLE_STMT, st, 1, field, name, sizeof name, &len);
  });
  ASSERT_TRUE(eventually([&] { return read.returned_or_blocked(); }));
  CallThread info = started_on_thread([c] {
    SQLCHAR name[64];
    return SQLGetInfo(c, SQL_DBMS_NAME, name, -1, nullptr);
  });
  ASSERT_TRUE(eventually([&] { return info.returned_or_blocked(); }));
  let_go("ExecDirect");
  EXPECT_EQ(ready(holding), SQL_SUCCESS);
  EXPECT_TRUE(ok(ready(read.done)));
  EXPECT_EQ(ready(info.done), SQL_ERROR);
  EXPECT_EQ(all_states(SQL_HANDLE_DBC, c), std::vector<std::string>{"S1090"});
  expect_one_call_inside(c);
}

INSTANTIATE_TEST_SUITE_P(Calls, DiagnosticReadBesideACall,
                         ::testing::Values(SQL_DIAG_CONNECTION_NAME, SQL_DIAG_SERVER_NAME),
                         [](const ::testing::TestParamInfo<SQLSMALLINT>& info) {
                           return std::string(info.param == SQL_DIAG_CONNECTION_NAME ? "ConnectionName"
                                                                                     : "ServerName");
                         });

// Calls that wait for a serialised driver are served in the order they came. Two threads run
// statements one after another on one connection, each held in the driver until the test lets
// one call go; a call on another connection of the same driver, made once one statement is
// inside and the other waits, waits only for that one.
struct TurnCase {
  const char* name;
  std::function<SQLRETURN(SQLHDBC)> call;
  SQLRETURN rc;
};
void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

class DriverTurnInOrder : public FakeThreads, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(DriverTurnInOrder, WaitsOnlyForTheCallsAheadOfIt) {
  const TurnCase& c = GetParam();
  make_env();
  constexpr int kRounds = 5;
  SQLHDBC conn = connect("serial");
  // A connection of the same driver for each round: one whose records nothing has read yet.
  SQLHDBC second[kRounds];
  for (SQLHDBC& s : second) s = connect("serial");
  SQLHSTMT st[2] = {statement(conn), statement(conn)};
  reset_fake();
  fake->set("hold:ExecDirect", 1);
  held_names.insert("ExecDirect");

  // Stopped however the test ends; the teardown lets the last statements go.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  struct Stop {
    std::shared_ptr<std::atomic<bool>> stop;
    ~Stop() { *stop = true; }
  } stopping{stop};
  CallThread loops[2];
  for (SQLHSTMT s : st) {
    loops[s == st[0] ? 0 : 1] = started_on_thread([stop, s] {
      while (!*stop) update(s);
      return SQLRETURN(SQL_SUCCESS);
    });
  }
  // A few rounds: an unfair turn may let a call in early now and then.
  for (int round = 0; round < kRounds; ++round) {
    // One statement inside, the other waiting for its turn.
    ASSERT_TRUE(eventually([&] {
      return inside("ExecDirect") == 1 && (blocked(loops[0].tid->load()) || blocked(loops[1].tid->load()));
    }));
    CallThread call = started_on_thread([&c, dbc = second[round]] { return c.call(dbc); });
    ASSERT_TRUE(eventually([&] { return call.returned_or_blocked(); }));
    const long from = fake->entries();

    // One statement at a time leaves the driver, until the call has gone in and returned.
    int let = 0;
    for (; let < 50; ++let) {
      ASSERT_TRUE(eventually([&] { return call.returned() || inside("ExecDirect") == 1; }));
      if (call.returned()) break;
      fake->set("pass:ExecDirect", 1);
      ASSERT_TRUE(eventually([&] { return fake->get("pass:ExecDirect") == 0; }));
    }
    if (let == 50) let_go("ExecDirect");
    EXPECT_EQ(ready(call.done), c.rc);
    const long ahead = fake->entries_ahead(from, call.self->load());
    EXPECT_GE(ahead, 0);
    EXPECT_LE(ahead, 2) << c.name << " waited while " << let << " statements were let go, for " << ahead
                        << " driver calls of the other threads";
    if (let == 50) break;
  }
  *stop = true;
  let_go("ExecDirect");
  for (const CallThread& t : loops) ready(t.done);
  expect_one_call_inside(conn);
}

const TurnCase kTurnCases[] = {
    {"SQLAllocHandle_STMT",
     [](SQLHDBC dbc) {
       SQLHSTMT st = nullptr;
       SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
       return ok(rc) ? SQLFreeHandle(SQL_HANDLE_STMT, st) : rc;
     },
     SQL_SUCCESS},
    {"SQLGetDiagRec",
     [](SQLHDBC dbc) {
       SQLCHAR state[6];
       return SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, nullptr, nullptr, 0, nullptr);
     },
     SQL_NO_DATA},
    {"SQLGetInfo",
     [](SQLHDBC dbc) {
       SQLCHAR name[64];
       return SQLGetInfo(dbc, SQL_DBMS_NAME, name, sizeof name, nullptr);
     },
     SQL_SUCCESS},
};
INSTANTIATE_TEST_SUITE_P(Calls, DriverTurnInOrder, ::testing::ValuesIn(kTurnCases),
                         [](const ::testing::TestParamInfo<TurnCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
