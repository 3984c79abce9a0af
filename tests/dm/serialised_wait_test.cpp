// A call that waits for a serialised driver (ThreadManager) leaves the rest of the manager
// free. Connection A's data source serialises its driver calls; A's long statement (SQLite's
// busy wait on a write lock that the test holds from outside the manager) holds A's driver
// mutex, and another thread's call that needs the same driver waits for it. Meanwhile a
// statement on connection B, of another environment and another data source, must complete:
// the waiting call must not hold the manager's global lock while it waits.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "dm/dm_internal.h"
#include "fixtures/odbc_env/dm_test_env.h"
#include "fixtures/support/odbc_config.h"

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

using namespace dmtest;
using namespace std::chrono_literals;

using test_support::kSqliteDriver;

bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

SQLPOINTER pooling(bool on) { return reinterpret_cast<SQLPOINTER>(on ? SQL_CP_ONE_PER_DRIVER : SQL_CP_OFF); }

// Polls cond until it holds; the deadline only bounds a hang.
bool eventually(const std::function<bool()>& cond, std::chrono::seconds bound = 60s) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class SerialisedWait;

// One kind of call that needs A's driver: made ready before A's statement starts (prepare),
// made by another thread while A's statement runs (call), undone afterwards (cleanup).
struct Case {
  const char* name;
  std::function<void(SerialisedWait&)> prepare;
  std::function<SQLRETURN(SerialisedWait&)> call;
  SQLRETURN expected;  // the call's own result once A's statement has ended
  std::function<void(SerialisedWait&)> cleanup;
  bool pooled = false;  // A's environment pools connections
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SerialisedWait : public ::testing::TestWithParam<Case> {
 public:
  // A's environment (ODBC 3) and connection on the serialised data source, and the
  // statement that runs long; B's environment and connection on another data source.
  SQLHENV envA = nullptr;
  SQLHDBC A = nullptr;
  SQLHSTMT longStmt = nullptr;
  SQLHENV envB = nullptr;
  SQLHDBC B = nullptr;
  // What the cases make.
  SQLHANDLE made = nullptr;
  SQLHDBC second = nullptr;

  void connect(SQLHDBC h, const char* dsn) {
    ASSERT_TRUE(ok(SQLConnect(h, U(dsn), SQL_NTS, nullptr, 0, nullptr, 0))) << dsn;
  }
  SQLHDBC new_connection() {
    SQLHDBC h = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, envA, &h), SQL_SUCCESS);
    return h;
  }

 protected:
  void SetUp() override {
    if (access(kSqliteDriver, R_OK) != 0) GTEST_SKIP() << "SQLite ODBC driver not installed";
    slowDb = ini.path("slow.db");
    ini.odbcinst_ini(std::string("[SQLite3]\nDriver = ") + kSqliteDriver + "\nCPTimeout = 60\n");
    ini.odbc_ini(std::string("[slow]\nDriver = SQLite3\nDatabase = ") + slowDb +
                 "\nThreadManager = On\nTimeout = 600000\n\n[quick]\nDriver = " + kSqliteDriver +
                 "\nDatabase = " + ini.path("quick.db") + "\n");
    ASSERT_EQ(sqlite3_open(slowDb.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "CREATE TABLE t (k INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);

    // Pooling is process-wide: on only while A's environment is made, which keeps it.
    if (GetParam().pooled) {
      ASSERT_EQ(SQLSetEnvAttr(nullptr, SQL_ATTR_CONNECTION_POOLING, pooling(true), 0), 0);
    }
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &envA), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(nullptr, SQL_ATTR_CONNECTION_POOLING, pooling(false), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(envA, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    A = new_connection();
    connect(A, "slow");
    ASSERT_EQ(static_cast<zolandm_dbc*>(A)->driver->thread_safe, 0) << "A's driver calls are not serialised";
    ASSERT_EQ(SQLAllocStmt(A, &longStmt), SQL_SUCCESS);

    ASSERT_EQ(SQLAllocEnv(&envB), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocConnect(envB, &B), SQL_SUCCESS);
    connect(B, "quick");
  }

  void TearDown() override {
    if (holder != nullptr) {
      sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(holder);
    }
    if (longStmt != nullptr) SQLFreeStmt(longStmt, SQL_DROP);
    for (auto [env, dbc] : {std::pair{envA, A}, std::pair{envB, B}}) {
      if (dbc != nullptr) {
        SQLDisconnect(dbc);
        SQLFreeConnect(dbc);
      }
      if (env != nullptr) SQLFreeEnv(env);
    }
  }

  TempOdbcEnv ini;
  std::string slowDb;
  sqlite3* holder = nullptr;
};

// B's statement: SELECT 1 from allocation to release.
SQLRETURN select_one(SQLHDBC dbc) {
  SQLHSTMT st = nullptr;
  SQLRETURN rc = SQLAllocStmt(dbc, &st);
  if (!ok(rc)) return rc;
  rc = SQLExecDirect(st, U("SELECT 1"), SQL_NTS);
  if (ok(rc)) rc = SQLFetch(st);
  SQLRETURN freed = SQLFreeStmt(st, SQL_DROP);
  return ok(rc) ? freed : rc;
}

TEST_P(SerialisedWait, OtherConnectionsGoOnMeanwhile) {
  const Case& c = GetParam();
  if (c.prepare) c.prepare(*this);
  ASSERT_FALSE(HasFatalFailure());

  // The write lock, taken from outside the manager: A's insert waits in SQLite's busy handler,
  // in the driver, holding A's driver mutex, until the test lets the lock go.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE; INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::atomic<bool> aDone{false};
  auto a = std::async(std::launch::async, [&] {
    SQLRETURN rc = SQLExecDirect(longStmt, U("INSERT INTO t VALUES (2)"), SQL_NTS);
    aDone = true;
    return rc;
  });
  zolandm_driver* driver = static_cast<zolandm_dbc*>(A)->driver;
  ASSERT_TRUE(eventually([&] { return _zolandm_driver_busy(driver); }))
      << "A's statement never reached the driver";

  // The call that needs A's driver, made once A's statement holds it: it waits, counted among
  // the driver's waiters until A's statement ends; a thread merely asleep somewhere on its way
  // does not show it.
  std::atomic<bool> waiterDone{false};
  auto waiter = std::async(std::launch::async, [&] {
    SQLRETURN rc = c.call(*this);
    waiterDone = true;
    return rc;
  });
  ASSERT_TRUE(eventually([&] { return _zolandm_driver_waiting(driver) > 0; })) << c.name << " never waited";

  // B's statement completes while A's statement and the waiting call have not returned.
  std::atomic<bool> aDoneWhenB{true}, waiterDoneWhenB{true};
  auto b = std::async(std::launch::async, [&] {
    SQLRETURN rc = select_one(B);
    aDoneWhenB = aDone.load();
    waiterDoneWhenB = waiterDone.load();
    return rc;
  });
  // Bounds a hang: B waits for as long as A's statement runs when the call stalls everything.
  const bool bFinished = b.wait_for(20s) == std::future_status::ready;
  EXPECT_TRUE(bFinished) << "B's statement waited for " << c.name << " on A";

  ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(a.wait_for(120s), std::future_status::ready);
  ASSERT_EQ(waiter.wait_for(120s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(120s), std::future_status::ready);
  EXPECT_EQ(a.get(), SQL_SUCCESS);
  EXPECT_EQ(waiter.get(), c.expected) << c.name;
  EXPECT_EQ(b.get(), SQL_SUCCESS);
  if (bFinished) {
    EXPECT_FALSE(aDoneWhenB) << "A's statement had returned before B's";
    EXPECT_FALSE(waiterDoneWhenB) << c.name << " had returned before B's statement";
  }
  if (c.cleanup) c.cleanup(*this);
}

void free_made_statement(SerialisedWait& t) {
  if (t.made != nullptr) {
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, t.made), SQL_SUCCESS);
  }
}

void make_statement(SerialisedWait& t) {
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, t.A, &t.made), SQL_SUCCESS);
}

// A second connection of A's environment on the same data source: the same driver record,
// and so the same mutex.
void second_connected(SerialisedWait& t) {
  t.second = t.new_connection();
  t.connect(t.second, "slow");
}
void second_disconnected(SerialisedWait& t) {
  second_connected(t);
  ASSERT_EQ(SQLDisconnect(t.second), SQL_SUCCESS);
}
void second_allocated(SerialisedWait& t) { t.second = t.new_connection(); }
void second_gone(SerialisedWait& t) {
  EXPECT_EQ(SQLDisconnect(t.second), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, t.second), SQL_SUCCESS);
}
// With pooling: a pooled record to take back, or a statement to drop when the connection
// goes back to the pool.
void second_pooled(SerialisedWait& t) {
  second_disconnected(t);
  ASSERT_EQ(static_cast<zolandm_env*>(t.envA)->pool != nullptr, true) << "nothing was pooled";
}
void second_with_statement(SerialisedWait& t) {
  second_connected(t);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, t.second, &t.made), SQL_SUCCESS);
}
void second_freed(SerialisedWait& t) { EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, t.second), SQL_SUCCESS); }

const Case kCases[] = {
    {"SQLAllocStmt", nullptr,
     [](SerialisedWait& t) { return SQLAllocStmt(t.A, reinterpret_cast<SQLHSTMT*>(&t.made)); }, SQL_SUCCESS,
     free_made_statement},
    {"SQLAllocHandle_STMT", nullptr,
     [](SerialisedWait& t) { return SQLAllocHandle(SQL_HANDLE_STMT, t.A, &t.made); }, SQL_SUCCESS,
     free_made_statement},
    // The SQLite driver hands out no explicit descriptors; asking still needs the driver.
    {"SQLAllocHandle_DESC", nullptr,
     [](SerialisedWait& t) { return SQLAllocHandle(SQL_HANDLE_DESC, t.A, &t.made); }, SQL_ERROR, nullptr},
    {"SQLFreeStmt_DROP", make_statement, [](SerialisedWait& t) { return SQLFreeStmt(t.made, SQL_DROP); },
     SQL_SUCCESS, nullptr},
    {"SQLFreeHandle_STMT", make_statement,
     [](SerialisedWait& t) { return SQLFreeHandle(SQL_HANDLE_STMT, t.made); }, SQL_SUCCESS, nullptr},
    {"SQLConnect", second_allocated,
     [](SerialisedWait& t) { return SQLConnect(t.second, U("slow"), SQL_NTS, nullptr, 0, nullptr, 0); },
     SQL_SUCCESS, second_gone},
    {"SQLDriverConnect", second_allocated,
     [](SerialisedWait& t) {
       return SQLDriverConnect(t.second, nullptr, U("DSN=slow"), SQL_NTS, nullptr, 0, nullptr,
                               SQL_DRIVER_NOPROMPT);
     },
     SQL_SUCCESS, second_gone},
    {"SQLDisconnect", second_connected, [](SerialisedWait& t) { return SQLDisconnect(t.second); },
     SQL_SUCCESS, second_freed},
    {"SQLFreeConnect", second_disconnected, [](SerialisedWait& t) { return SQLFreeConnect(t.second); },
     SQL_SUCCESS, nullptr},
    {"SQLFreeHandle_DBC", second_disconnected,
     [](SerialisedWait& t) { return SQLFreeHandle(SQL_HANDLE_DBC, t.second); }, SQL_SUCCESS, nullptr},
    {"SQLTransact_env", nullptr, [](SerialisedWait& t) { return SQLTransact(t.envA, nullptr, SQL_COMMIT); },
     SQL_SUCCESS, nullptr},
    {"SQLTransact_dbc", nullptr, [](SerialisedWait& t) { return SQLTransact(nullptr, t.A, SQL_COMMIT); },
     SQL_SUCCESS, nullptr},
    {"SQLEndTran_ENV", nullptr,
     [](SerialisedWait& t) { return SQLEndTran(SQL_HANDLE_ENV, t.envA, SQL_COMMIT); }, SQL_SUCCESS, nullptr},
    // The driver's records are read (it has none): SQL_NO_DATA.
    {"SQLError", nullptr,
     [](SerialisedWait& t) {
       SQLCHAR state[6], text[256];
       SQLINTEGER native = 0;
       SQLSMALLINT len = 0;
       return SQLError(nullptr, t.A, nullptr, state, &native, text, sizeof text, &len);
     },
     SQL_NO_DATA, nullptr},
    {"SQLGetDiagRec", nullptr,
     [](SerialisedWait& t) {
       SQLCHAR state[6], text[256];
       SQLINTEGER native = 0;
       SQLSMALLINT len = 0;
       return SQLGetDiagRec(SQL_HANDLE_DBC, t.A, 1, state, &native, text, sizeof text, &len);
     },
     SQL_NO_DATA, nullptr},
    {"SQLGetDiagField", nullptr,
     [](SerialisedWait& t) {
       SQLINTEGER count = -1;
       return SQLGetDiagField(SQL_HANDLE_DBC, t.A, 0, SQL_DIAG_NUMBER, &count, 0, nullptr);
     },
     SQL_SUCCESS, nullptr},
    {"SQLGetInfo", nullptr,
     [](SerialisedWait& t) {
       SQLCHAR name[64];
       return SQLGetInfo(t.A, SQL_DBMS_NAME, name, sizeof name, nullptr);
     },
     SQL_SUCCESS, nullptr},
    // The SQLite driver answers with a note that it ignores the option.
    {"SQLSetConnectOption", nullptr,
     [](SerialisedWait& t) { return SQLSetConnectOption(t.A, SQL_ACCESS_MODE, SQL_MODE_READ_WRITE); },
     SQL_SUCCESS_WITH_INFO, nullptr},
    {"SQLConnect_pooled", second_pooled,
     [](SerialisedWait& t) { return SQLConnect(t.second, U("slow"), SQL_NTS, nullptr, 0, nullptr, 0); },
     SQL_SUCCESS, second_gone, true},
    {"SQLDisconnect_pooled", second_with_statement, [](SerialisedWait& t) { return SQLDisconnect(t.second); },
     SQL_SUCCESS, second_freed, true},
};

INSTANTIATE_TEST_SUITE_P(Calls, SerialisedWait, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// One database file behind a data source whose driver calls are serialised, a reader of the
// file outside the manager, and an ODBC 3 environment.
class SerialisedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kSqliteDriver, R_OK) != 0) GTEST_SKIP() << "SQLite ODBC driver not installed";
    db = ini.path("a.db");
    other_db = ini.path("b.db");
    // b: another file through the same driver, so one driver record (and mutex) in an environment.
    ini.odbc_ini(std::string("[a]\nDriver = ") + kSqliteDriver + "\nDatabase = " + db +
                 "\nThreadManager = On\nTimeout = 600000\n\n[b]\nDriver = " + kSqliteDriver +
                 "\nDatabase = " + other_db + "\nThreadManager = On\nTimeout = 600000\n");
    ASSERT_EQ(sqlite3_open(db.c_str(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "CREATE TABLE t (k INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
  }
  void TearDown() override {
    if (reader != nullptr) sqlite3_close(reader);
    if (env != nullptr) {
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }
  }
  // A connection of the environment to a file, with a statement allocated (state 3).
  SQLHDBC connected(SQLHSTMT* st, const char* dsn = "a") {
    SQLHDBC h = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &h), SQL_SUCCESS);
    EXPECT_TRUE(ok(SQLConnect(h, U(dsn), SQL_NTS, nullptr, 0, nullptr, 0)));
    EXPECT_EQ(static_cast<zolandm_dbc*>(h)->driver->thread_safe, 0) << "calls are not serialised";
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h, st), SQL_SUCCESS);
    return h;
  }
  // A field of a connection, read as the manager writes it.
  template <typename Field>
  static Field under_lock(SQLHDBC dbc, Field zolandm_dbc::*field) {
    _zolandm_global_acquire();
    Field v = static_cast<zolandm_dbc*>(dbc)->*field;
    _zolandm_global_release();
    return v;
  }
  static bool driver_busy(SQLHDBC dbc) {
    return _zolandm_driver_busy(static_cast<zolandm_dbc*>(dbc)->driver);
  }
  int rows() {
    int n = -1;
    sqlite3_exec(
        reader, "SELECT count(*) FROM t",
        [](void* out, int, char** v, char**) {
          *static_cast<int*>(out) = std::atoi(v[0]);
          return 0;
        },
        &n, nullptr);
    return n;
  }

  TempOdbcEnv ini;
  std::string db;
  std::string other_db;
  sqlite3* reader = nullptr;
  SQLHENV env = nullptr;
};

// An environment's commit of a connection that another thread's commit keeps busy, while that
// thread goes on to disconnect and free the connection, the environment's last, and with it
// the driver record: the environment's commit returns, the free completes, and nothing freed
// is touched. The other thread's commit waits in the driver for a reader of the database file.
struct EnvCommitForm {
  const char* name;
  SQLRETURN (*commit)(SQLHENV env);
};
void PrintTo(const EnvCommitForm& f, std::ostream* os) { *os << f.name; }

class EnvCommitOfAFreedConnection : public SerialisedFile,
                                    public ::testing::WithParamInterface<EnvCommitForm> {};

TEST_P(EnvCommitOfAFreedConnection, CommitsReturnAndTheFreeCompletes) {
  SQLHSTMT st = nullptr;
  SQLHDBC c1 = connected(&st);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(ok(SQLSetConnectAttr(c1, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0)));
  ASSERT_EQ(SQLExecDirect(st, U("INSERT INTO t VALUES (1)"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, st), SQL_SUCCESS);

  // The reader's shared lock: the commit waits in the driver, holding the driver's mutex.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
  struct Outcome {
    SQLRETURN commit, disconnect, free;
  };
  auto first = std::async(std::launch::async, [&] {
    Outcome o{};
    o.commit = SQLEndTran(SQL_HANDLE_DBC, c1, SQL_COMMIT);
    o.disconnect = SQLDisconnect(c1);
    o.free = SQLFreeHandle(SQL_HANDLE_DBC, c1);
    return o;
  });
  ASSERT_TRUE(eventually([&] { return driver_busy(c1); }))
      << "the connection's commit never reached the driver";

  // The environment's commit finds the connection taken by that commit and waits for it.
  auto second = std::async(std::launch::async, [&] { return GetParam().commit(env); });
  ASSERT_TRUE(eventually([&] { return under_lock(c1, &zolandm_dbc::turns).waiting == 1; }))
      << "the environment's commit never waited";

  // The reader goes: the first commit completes, and its thread disconnects and frees at once.
  ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(first.wait_for(120s), std::future_status::ready) << "the free never completed";
  ASSERT_EQ(second.wait_for(120s), std::future_status::ready) << "the environment's commit never returned";
  Outcome o = first.get();
  EXPECT_EQ(o.commit, SQL_SUCCESS);
  EXPECT_EQ(o.disconnect, SQL_SUCCESS);
  EXPECT_EQ(o.free, SQL_SUCCESS);
  EXPECT_EQ(second.get(), SQL_SUCCESS);
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(static_cast<zolandm_env*>(env)->dbcs, nullptr);
}

const EnvCommitForm kEnvCommits[] = {
    {"SQLEndTran", [](SQLHENV e) { return SQLEndTran(SQL_HANDLE_ENV, e, SQL_COMMIT); }},
    {"SQLTransact", [](SQLHENV e) { return SQLTransact(e, nullptr, SQL_COMMIT); }},
};
INSTANTIATE_TEST_SUITE_P(Calls, EnvCommitOfAFreedConnection, ::testing::ValuesIn(kEnvCommits),
                         [](const ::testing::TestParamInfo<EnvCommitForm>& info) {
                           return std::string(info.param.name);
                         });

// Commits beside a disconnect that waits in the driver (for another connection's statement,
// which holds the serialised driver): they wait for the disconnect and find the connection
// closed. The connection's own commit answers "not open"; the environment's reports it so and
// commits the other connection.
using CommitBesideADisconnect = SerialisedFile;

TEST_F(CommitBesideADisconnect, WaitsForItAndFindsTheConnectionClosed) {
  // c1 made last: the environment's commit meets it first.
  SQLHSTMT st1 = nullptr, st2 = nullptr;
  SQLHDBC c2 = connected(&st2);
  SQLHDBC c1 = connected(&st1);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(static_cast<zolandm_dbc*>(c1)->driver, static_cast<zolandm_dbc*>(c2)->driver);

  // The reader's write lock: c2's insert waits in the driver, holding the driver's mutex.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto insert = std::async(std::launch::async,
                           [&] { return SQLExecDirect(st2, U("INSERT INTO t VALUES (2)"), SQL_NTS); });
  ASSERT_TRUE(eventually([&] { return driver_busy(c1); })) << "the insert never reached the driver";
  auto disconnect = std::async(std::launch::async, [&] { return SQLDisconnect(c1); });
  ASSERT_TRUE(eventually([&] { return under_lock(c1, &zolandm_dbc::busy) == 1; }))
      << "the disconnect never began";

  // Both commits wait for the disconnect. (A failed expectation goes on, so that the reader
  // still lets every call finish.)
  auto own = std::async(std::launch::async, [&] { return SQLEndTran(SQL_HANDLE_DBC, c1, SQL_COMMIT); });
  EXPECT_TRUE(eventually([&] { return under_lock(c1, &zolandm_dbc::turns).waiting == 1; }));
  auto envCommit =
      std::async(std::launch::async, [&] { return SQLEndTran(SQL_HANDLE_ENV, env, SQL_COMMIT); });
  EXPECT_TRUE(eventually([&] { return under_lock(c1, &zolandm_dbc::turns).waiting == 2; }));

  ASSERT_EQ(sqlite3_exec(reader, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  for (auto* f : {&insert, &disconnect, &own, &envCommit})
    ASSERT_EQ(f->wait_for(120s), std::future_status::ready);
  EXPECT_EQ(insert.get(), SQL_SUCCESS);
  EXPECT_EQ(disconnect.get(), SQL_SUCCESS);
  EXPECT_EQ(own.get(), SQL_ERROR);
  EXPECT_EQ(envCommit.get(), SQL_ERROR);
  SQLCHAR state[6] = "";
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, c1, 1, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "08003");
  EXPECT_EQ(rows(), 1);

  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, c1), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, st2), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(c2), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, c2), SQL_SUCCESS);
}

// A connection with an uncommitted row is disconnected while the driver is held by another
// connection's long statement, and the environment is committed meanwhile. The disconnect is
// refused for the open transaction; the environment's commit, which waited for it, commits
// the row and answers success only once every connection's transaction has ended. The
// application's rollback after the refused disconnect then finds nothing left to undo.
TEST_F(CommitBesideADisconnect, RefusedForAnOpenTransactionLeavesTheRowToTheCommit) {
  SQLHSTMT stL = nullptr, stC = nullptr;
  SQLHDBC l = connected(&stL, "b");
  SQLHDBC c = connected(&stC);  // made last: first in the environment's list
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(static_cast<zolandm_dbc*>(c)->driver, static_cast<zolandm_dbc*>(l)->driver);
  ASSERT_EQ(SQLExecDirect(stL, U("CREATE TABLE u (k INTEGER)"), SQL_NTS), SQL_SUCCESS);
  ASSERT_TRUE(ok(SQLSetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0)));
  ASSERT_EQ(SQLExecDirect(stC, U("INSERT INTO t VALUES (1)"), SQL_NTS), SQL_SUCCESS);

  // l's long statement: an insert into its own file, which a writer outside the manager
  // holds; it waits in the driver, holding the driver's mutex.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(other_db.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto longStatement = std::async(std::launch::async,
                                  [&] { return SQLExecDirect(stL, U("INSERT INTO u VALUES (1)"), SQL_NTS); });
  ASSERT_TRUE(eventually([&] { return driver_busy(l); })) << "l's statement never reached the driver";
  auto disconnect = std::async(std::launch::async, [&] { return SQLDisconnect(c); });
  EXPECT_TRUE(eventually([&] { return under_lock(c, &zolandm_dbc::busy) == 1; }));
  auto envCommit =
      std::async(std::launch::async, [&] { return SQLEndTran(SQL_HANDLE_ENV, env, SQL_COMMIT); });
  EXPECT_TRUE(eventually([&] { return under_lock(c, &zolandm_dbc::turns).waiting == 1; }));

  ASSERT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(writer);
  for (auto* f : {&longStatement, &disconnect, &envCommit})
    ASSERT_EQ(f->wait_for(120s), std::future_status::ready);
  EXPECT_EQ(longStatement.get(), SQL_SUCCESS);
  EXPECT_EQ(disconnect.get(), SQL_ERROR);
  EXPECT_EQ(envCommit.get(), SQL_SUCCESS);
  EXPECT_EQ(rows(), 1);
  // What the application does after the refused disconnect.
  EXPECT_TRUE(ok(SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK)));
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stC), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stL), SQL_SUCCESS);
  for (SQLHDBC h : {c, l}) {
    SQLDisconnect(h);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, h), SQL_SUCCESS);
  }
}

}  // namespace
