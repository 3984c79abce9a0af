// A record that a call works on is never freed under it. Each case holds a call in the fake
// driver on a record of a connection (a statement, a descriptor) while another thread asks
// to free that record, directly or with the connection's disconnect: the free is refused with
// "S1010" at once, the running call returns into live records (AddressSanitizer watches it),
// and the same free succeeds once the call is over. Calls that arrive while a disconnect
// frees the connection's records find them held.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dm/threads_test_util.h"

namespace {

using namespace threadtest;
using stmttest::S;

// The records of one connection that the cases work on: a statement, its implicit row
// descriptor, and two explicit descriptors.
struct Records {
  SQLHDBC dbc;
  SQLHSTMT stmt;
  SQLHDESC ird;
  SQLHDESC desc;
  SQLHDESC other;
};

struct Case {
  const char* name;
  const char* held;  // the driver function the working call waits in
  std::function<SQLRETURN(const Records&)> work;
  SQLRETURN work_rc;
  // The free refused meanwhile: its handle type and handle (SQL_HANDLE_DBC: a disconnect).
  SQLSMALLINT free_type;
  std::function<SQLHANDLE(const Records&)> freed;
  bool pooled = false;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

SQLRETURN free_call(SQLSMALLINT type, SQLHANDLE h) {
  return type == SQL_HANDLE_DBC ? SQLDisconnect(h) : SQLFreeHandle(type, h);
}

class RecordInUse : public FakeThreads, public ::testing::WithParamInterface<Case> {};

TEST_P(RecordInUse, IsNotFreedUnderTheCall) {
  const Case& c = GetParam();
  make_env(c.pooled);
  Records r{connect(), nullptr, nullptr, nullptr, nullptr};
  r.stmt = statement(r.dbc);
  ASSERT_EQ(SQLGetStmtAttr(r.stmt, SQL_ATTR_IMP_ROW_DESC, &r.ird, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, r.dbc, &r.desc), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, r.dbc, &r.other), SQL_SUCCESS);
  reset_fake();

  auto work = held(c.held, [&] { return c.work(r); });
  SQLHANDLE freed = c.freed(r);
  EXPECT_EQ(free_call(c.free_type, freed), SQL_ERROR);
  EXPECT_EQ(first_state(c.free_type, freed), "S1010");

  let_go(c.held);
  EXPECT_EQ(ready(work), c.work_rc);
  EXPECT_EQ(free_call(c.free_type, freed), SQL_SUCCESS);
  if (c.free_type != SQL_HANDLE_DBC) {
    EXPECT_EQ(SQLDisconnect(r.dbc), SQL_SUCCESS);
  }
}

SQLHANDLE the_connection(const Records& r) { return r.dbc; }
SQLHANDLE the_statement(const Records& r) { return r.stmt; }
SQLHANDLE the_descriptor(const Records& r) { return r.desc; }

SQLRETURN execute(const Records& r) { return SQLExecDirect(r.stmt, S("UPDATE t SET a = 1"), SQL_NTS); }
SQLRETURN cancel(const Records& r) { return SQLCancel(r.stmt); }
SQLRETURN implicit_field(const Records& r) {
  SQLSMALLINT n = 0;
  return SQLGetDescField(r.ird, 0, SQL_DESC_COUNT, &n, 0, nullptr);
}
SQLRETURN explicit_field(const Records& r) {
  SQLSMALLINT n = 0;
  return SQLGetDescField(r.desc, 0, SQL_DESC_COUNT, &n, 0, nullptr);
}
// The descriptor is the target of a copy from another one: named, not held busy.
SQLRETURN copied_into(const Records& r) { return SQLCopyDesc(r.other, r.desc); }
// The descriptor is named as the statement's row descriptor while the driver takes it.
SQLRETURN made_the_rows(const Records& r) { return SQLSetStmtAttr(r.stmt, SQL_ATTR_APP_ROW_DESC, r.desc, 0); }

const Case kCases[] = {
    {"ExecutingStatement_Disconnect", "ExecDirect", execute, SQL_SUCCESS, SQL_HANDLE_DBC, the_connection},
    {"ExecutingStatement_PooledDisconnect", "ExecDirect", execute, SQL_SUCCESS, SQL_HANDLE_DBC,
     the_connection, true},
    {"CancelledStatement_Disconnect", "Cancel", cancel, SQL_SUCCESS, SQL_HANDLE_DBC, the_connection},
    {"CancelledStatement_Drop", "Cancel", cancel, SQL_SUCCESS, SQL_HANDLE_STMT, the_statement},
    {"ImplicitDescriptor_Disconnect", "GetDescField", implicit_field, SQL_SUCCESS, SQL_HANDLE_DBC,
     the_connection},
    {"ImplicitDescriptor_Drop", "GetDescField", implicit_field, SQL_SUCCESS, SQL_HANDLE_STMT, the_statement},
    {"ExplicitDescriptor_Disconnect", "GetDescField", explicit_field, SQL_SUCCESS, SQL_HANDLE_DBC,
     the_connection},
    {"CopyTarget_Disconnect", "CopyDesc", copied_into, SQL_SUCCESS, SQL_HANDLE_DBC, the_connection},
    {"CopyTarget_Free", "CopyDesc", copied_into, SQL_SUCCESS, SQL_HANDLE_DESC, the_descriptor},
    {"NamedRowDescriptor_Free", "SetStmtAttr", made_the_rows, SQL_SUCCESS, SQL_HANDLE_DESC, the_descriptor},
};

INSTANTIATE_TEST_SUITE_P(Calls, RecordInUse, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// A diagnostic read of a statement that waits for its serialised driver (held by another
// connection's statement) keeps the statement: its connection's disconnect and its drop are
// refused until the read is over.
TEST_F(FakeThreads, DiagnosticReadWaitingForItsDriverKeepsTheStatement) {
  make_env();
  SQLHDBC c = connect("serial");
  SQLHDBC other = connect("serial");
  ASSERT_EQ(static_cast<zolandm_dbc*>(c)->driver, static_cast<zolandm_dbc*>(other)->driver);
  SQLHSTMT st = statement(c);
  SQLHSTMT busy = statement(other);
  reset_fake();

  auto statement_call =
      held("ExecDirect", [&] { return SQLExecDirect(busy, S("UPDATE t SET a = 1"), SQL_NTS); });
  auto read = started([&] {
    SQLCHAR state[6];
    return SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, state, nullptr, nullptr, 0, nullptr);
  });
  zolandm_driver* driver = static_cast<zolandm_dbc*>(c)->driver;
  ASSERT_TRUE(eventually([&] { return _zolandm_driver_waiting(driver) == 1; }))
      << "the read never waited for the driver";
  EXPECT_GT(users(st), 0);
  EXPECT_EQ(SQLDisconnect(c), SQL_ERROR);
  EXPECT_EQ(first_state(SQL_HANDLE_DBC, c), "S1010");
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, st), SQL_ERROR);

  let_go("ExecDirect");
  EXPECT_EQ(ready(statement_call), SQL_SUCCESS);
  EXPECT_EQ(ready(read), SQL_NO_DATA);
  EXPECT_EQ(users(st), 0);
  EXPECT_EQ(SQLDisconnect(c), SQL_SUCCESS);
}

// While the driver frees a descriptor, calls that name it find it gone: a statement cannot
// take it as its row descriptor ("HY024"), a copy into it finds no handle, and a read of its
// diagnostics asks the driver nothing.
TEST_F(FakeThreads, DescriptorBeingFreedIsNamedByNoCall) {
  make_env();
  SQLHDBC c = connect();
  SQLHSTMT st = statement(c);
  SQLHDESC desc = nullptr, other = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, c, &desc), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, c, &other), SQL_SUCCESS);
  reset_fake();

  auto freeing = held("FreeDesc", [&] { return SQLFreeHandle(SQL_HANDLE_DESC, desc); });
  EXPECT_EQ(SQLSetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, desc, 0), SQL_ERROR);
  EXPECT_EQ(first_state(SQL_HANDLE_STMT, st), "HY024");
  EXPECT_EQ(SQLCopyDesc(other, desc), SQL_INVALID_HANDLE);
  SQLINTEGER count = -1;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DESC, desc, 0, SQL_DIAG_NUMBER, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(driver_calls("SetStmtAttr"), 0u);
  EXPECT_EQ(driver_calls("CopyDesc"), 0u);
  EXPECT_EQ(driver_calls("GetDiag"), 0u);

  let_go("FreeDesc");
  EXPECT_EQ(ready(freeing), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, other), SQL_SUCCESS);
}

// While the driver disconnects, the connection's statement and descriptor are held: a call on
// them is refused, a cancel has nothing to cancel and reaches no driver, a diagnostic read
// finds no driver record. When the driver refuses the disconnect, they are usable again.
struct DisconnectOutcome {
  const char* name;
  int driver_rc;  // what the driver's SQLDisconnect answers
};
void PrintTo(const DisconnectOutcome& o, std::ostream* os) { *os << o.name; }

class CallsDuringADisconnect : public FakeThreads, public ::testing::WithParamInterface<DisconnectOutcome> {};

TEST_P(CallsDuringADisconnect, FindTheRecordsHeld) {
  dmtest::ScopedEnv rc("FAKEDRV_DISCONNECT_RC", std::to_string(GetParam().driver_rc).c_str());
  make_env();
  SQLHDBC c = connect();
  SQLHSTMT st = statement(c);
  SQLHDESC desc = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, c, &desc), SQL_SUCCESS);
  reset_fake();

  auto disconnect = held("Disconnect", [&] { return SQLDisconnect(c); });
  EXPECT_EQ(SQLExecDirect(st, S("UPDATE t SET a = 1"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(first_state(SQL_HANDLE_STMT, st), "S1010");
  SQLSMALLINT n = 0;
  EXPECT_EQ(SQLGetDescField(desc, 0, SQL_DESC_COUNT, &n, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(SQLCancel(st), SQL_SUCCESS);
  EXPECT_EQ(driver_calls("Cancel"), 0u);
  EXPECT_EQ(driver_calls("ExecDirect"), 0u);

  let_go("Disconnect");
  if (GetParam().driver_rc == SQL_ERROR) {
    EXPECT_EQ(ready(disconnect), SQL_ERROR);
    EXPECT_EQ(SQLExecDirect(st, S("UPDATE t SET a = 1"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLGetDescField(desc, 0, SQL_DESC_COUNT, &n, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, st), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
  } else {
    EXPECT_EQ(ready(disconnect), SQL_SUCCESS);
    EXPECT_EQ(
        under_lock([&]() REQUIRES(_zolandm_global_lock) { return static_cast<zolandm_dbc*>(c)->stmts; }),
        nullptr);
  }
}

const DisconnectOutcome kOutcomes[] = {{"DriverDisconnects", SQL_SUCCESS}, {"DriverRefuses", SQL_ERROR}};
INSTANTIATE_TEST_SUITE_P(Calls, CallsDuringADisconnect, ::testing::ValuesIn(kOutcomes),
                         [](const ::testing::TestParamInfo<DisconnectOutcome>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// An environment whose free closes its pooled connections (each close lets the global lock
// go) while another thread makes a connection on it: the free is refused, and the new
// connection keeps a live environment.
TEST_F(FakeThreads, EnvironmentGainingAConnectionWhileFreedStays) {
  make_env(true);
  SQLHDBC c = connect();
  ASSERT_EQ(SQLDisconnect(c), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, c), SQL_SUCCESS);
  forget(c);
  reset_fake();

  SQLHENV e = env;
  auto freeing = held("Disconnect", [e] { return SQLFreeHandle(SQL_HANDLE_ENV, e); });
  SQLHDBC made = nullptr;
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &made), SQL_SUCCESS);
  let_go("Disconnect");
  EXPECT_EQ(ready(freeing), SQL_ERROR);
  EXPECT_EQ(first_state(SQL_HANDLE_ENV, env), "S1010");
  EXPECT_TRUE(ok(SQLConnect(made, S("fake"), SQL_NTS, nullptr, 0, nullptr, 0)));
  dbcs.push_back(made);
}

// The same free with two pooled connections, while a connection made meanwhile connects
// through the pool and is lent the record not yet closed: the free answers "S1010" once its
// close is over and closes nothing that is lent; the borrower works, and once it is gone a
// free closes what is left.
TEST_F(FakeThreads, FreeOfAnEnvironmentLeavesTheRecordItLendsMeanwhile) {
  make_env(true);
  SQLHDBC one = connect();
  SQLHDBC two = connect();
  for (SQLHDBC c : {one, two}) {
    ASSERT_EQ(SQLDisconnect(c), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, c), SQL_SUCCESS);
    forget(c);
  }
  auto records = [&] {
    return under_lock([&]() REQUIRES(_zolandm_global_lock) {
      std::vector<int> lent;
      for (zolandm_dbc* r = static_cast<zolandm_env*>(env)->pool; r != nullptr; r = r->next)
        lent.push_back(r->cp_in_use);
      return lent;
    });
  };
  ASSERT_EQ(records(), (std::vector<int>{0, 0}));
  reset_fake();

  SQLHENV e = env;
  auto freeing = held("Disconnect", [e] { return SQLFreeHandle(SQL_HANDLE_ENV, e); });
  SQLHDBC made = connect();
  EXPECT_EQ(driver_calls("Connect "), 0u) << "not served by the pool";
  EXPECT_EQ(records(), std::vector<int>{1});
  let_go("Disconnect");
  EXPECT_EQ(ready(freeing), SQL_ERROR);
  EXPECT_EQ(first_state(SQL_HANDLE_ENV, env), "S1010");
  EXPECT_EQ(driver_calls("Disconnect"), 1u);
  EXPECT_EQ(records(), std::vector<int>{1});

  SQLHSTMT st = statement(made);
  EXPECT_EQ(SQLExecDirect(st, S("UPDATE t SET a = 1"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(made), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, made), SQL_SUCCESS);
  forget(made);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  env = nullptr;
  EXPECT_EQ(driver_calls("Disconnect"), 2u);
  EXPECT_EQ(dmtest::fake_live("odbc3", 1), 0);
}

}  // namespace
