// Connection pooling on the real PostgreSQL server through psqlodbca.so: what a user leaves open
// on a pooled connection never reaches its next borrower, however the user began it. Skipped
// unless SQLGATE_PG_PORT is set.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/odbc_env/dm_test_env.h"
#include "fixtures/support/odbc_config.h"

namespace {

using namespace dmtest;

SQLPOINTER V(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }
bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

struct LeftCase {
  const char* name;
  bool manual;                 // auto-commit off for A
  std::vector<const char*> a;  // what A runs before its disconnect
  std::vector<int> rows;       // what the table holds once B is done
};
void PrintTo(const LeftCase& c, std::ostream* os) { *os << c.name; }

const LeftCase kLeftCases[] = {
    // ODBC asks for the auto-commit attribute and SQLEndTran, but SQL text is common.
    {"BeginInSqlText", false, {"BEGIN", "INSERT INTO pooled_rows VALUES (1)"}, {2}},
    {"ManualCommit", true, {"INSERT INTO pooled_rows VALUES (1)"}, {2}},
    {"NothingOpen", false, {"INSERT INTO pooled_rows VALUES (1)"}, {1, 2}},
};

// The data source "pg", pooled for 60 seconds, in an environment of its own for each test.
class PoolPostgres : public ::testing::TestWithParam<LeftCase> {
 protected:
  void SetUp() override {
    if (std::getenv("SQLGATE_PG_PORT") == nullptr) GTEST_SKIP() << "SQLGATE_PG_PORT is not set";
    if (access(test_support::kPgDriver, R_OK) != 0) GTEST_SKIP() << "PostgreSQL ODBC driver not installed";
    ini.odbcinst_ini(std::string("[PgPool]\nDriver = ") + test_support::kPgDriver + "\nCPTimeout = 60\n");
    std::string keys = pg_server_keys();
    for (size_t at = 0; (at = keys.find(';', at)) != std::string::npos;) keys[at] = '\n';
    ini.odbc_ini("[ODBC Data Sources]\npg = PgPool\n[pg]\nDriver = PgPool\n" + keys + "\n");
    ASSERT_EQ(SQLSetEnvAttr(nullptr, SQL_ATTR_CONNECTION_POOLING, V(SQL_CP_ONE_PER_DRIVER), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(nullptr, SQL_ATTR_CONNECTION_POOLING, V(SQL_CP_OFF), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, V(SQL_OV_ODBC3), 0), SQL_SUCCESS);
  }
  void TearDown() override {
    if (env != nullptr) {
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }
  }

  SQLHDBC connect(SQLHENV in) {
    SQLHDBC dbc = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, in, &dbc), SQL_SUCCESS);
    EXPECT_TRUE(ok(SQLConnect(dbc, U("pg"), SQL_NTS, nullptr, 0, nullptr, 0)));
    return dbc;
  }
  static void end(SQLHDBC dbc) {
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  }
  static SQLRETURN exec(SQLHDBC dbc, const char* sql) {
    SQLHSTMT st = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
    SQLRETURN rc = SQLExecDirect(st, U(sql), SQL_NTS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, st), SQL_SUCCESS);
    return rc;
  }
  // The integers of a query's first column.
  static std::vector<int> ints(SQLHDBC dbc, const char* sql) {
    SQLHSTMT st = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(st, U(sql), SQL_NTS), SQL_SUCCESS);
    std::vector<int> out;
    SQLINTEGER x = 0;
    while (SQLFetch(st) == SQL_SUCCESS) {
      EXPECT_EQ(SQLGetData(st, 1, SQL_C_SLONG, &x, 0, nullptr), SQL_SUCCESS);
      out.push_back(x);
    }
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, st), SQL_SUCCESS);
    return out;
  }

  TempOdbcEnv ini;
  SQLHENV env = nullptr;
};

// A leaves its work as the case says and disconnects; B, served by A's driver connection,
// inserts a row in auto-commit mode: B's acknowledged row is kept, A's uncommitted one is not.
TEST_P(PoolPostgres, TheNextBorrowerGetsNoTransactionItsLastUserLeftOpen) {
  const LeftCase& c = GetParam();
  // The table, made and read on a connection outside the pool.
  SQLHENV plain = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &plain), SQL_SUCCESS);
  ASSERT_EQ(SQLSetEnvAttr(plain, SQL_ATTR_ODBC_VERSION, V(SQL_OV_ODBC3), 0), SQL_SUCCESS);
  SQLHDBC admin = connect(plain);
  exec(admin, "DROP TABLE IF EXISTS pooled_rows");
  ASSERT_EQ(exec(admin, "CREATE TABLE pooled_rows (x INTEGER)"), SQL_SUCCESS);

  SQLHDBC a = connect(env);
  const std::vector<int> a_backend = ints(a, "SELECT pg_backend_pid()");
  if (c.manual) {
    ASSERT_EQ(SQLSetConnectAttr(a, SQL_ATTR_AUTOCOMMIT, V(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
  }
  for (const char* sql : c.a) ASSERT_TRUE(ok(exec(a, sql))) << sql;
  EXPECT_EQ(SQLDisconnect(a), SQL_SUCCESS);

  SQLHDBC b = connect(env);
  ASSERT_EQ(ints(b, "SELECT pg_backend_pid()"), a_backend) << "B is not served by A's connection";
  ASSERT_EQ(exec(b, "INSERT INTO pooled_rows VALUES (2)"), SQL_SUCCESS);
  end(b);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, a), SQL_SUCCESS);
  // The pool's connections are closed with the environment.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  env = nullptr;

  EXPECT_EQ(ints(admin, "SELECT x FROM pooled_rows ORDER BY x"), c.rows);
  EXPECT_EQ(exec(admin, "DROP TABLE pooled_rows"), SQL_SUCCESS);
  end(admin);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, plain), SQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Cases, PoolPostgres, ::testing::ValuesIn(kLeftCases),
                         [](const ::testing::TestParamInfo<LeftCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
