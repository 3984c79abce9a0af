// SQLite's memory statistics as the agent sets them up at start-up: the real
// SQLite ODBC driver, loaded afterwards by our driver manager, runs on the
// library set up, and that library counts no memory. A program of its own:
// nothing else may have loaded SQLite in the process first.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fixtures/support/odbc_config.h"
#include "fixtures/support/support.h"
#include "server/startup.h"
#include "sql.h"
#include "sqlext.h"

namespace {

constexpr int kStatusMemoryUsed = 0;  // SQLITE_STATUS_MEMORY_USED

// Queries on a SQLite connection of our driver manager; while it is still
// connected, the highest memory figure of the SQLite library the driver is
// bound to. -1 when something failed.
int64_t QueriesThenHighestMemoryFigure(const std::string& dbFile) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  int64_t figure = -1;
  std::string cs = std::string("DRIVER=") + test_support::kSqliteDriver + ";Database=" + dbFile;
  if (SQLAllocEnv(&env) == SQL_SUCCESS && SQLAllocConnect(env, &dbc) == SQL_SUCCESS &&
      SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                     SQL_DRIVER_NOPROMPT))) {
    bool ok = true;
    for (const char* sql : {"CREATE TABLE t (k INTEGER PRIMARY KEY, s TEXT)",
                            "INSERT INTO t WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                            "WHERE x < 5000) SELECT x, printf('row %d', x) FROM c",
                            "SELECT k, s FROM t ORDER BY s DESC"}) {
      SQLHSTMT st = SQL_NULL_HSTMT;
      ok = ok && SQLAllocStmt(dbc, &st) == SQL_SUCCESS &&
           SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS));
      while (ok && SQLFetch(st) == SQL_SUCCESS) {
      }
      if (st) SQLFreeStmt(st, SQL_DROP);
    }
    // The figure of the library the driver's own symbols are bound to.
    void* driver = dlopen(test_support::kSqliteDriver, RTLD_NOW | RTLD_NOLOAD);
    using StatusFn = int (*)(int, int64_t*, int64_t*, int);
    auto status = driver ? reinterpret_cast<StatusFn>(dlsym(driver, "sqlite3_status64")) : nullptr;
    int64_t now = 0, highest = 0;
    if (ok && status && status(kStatusMemoryUsed, &now, &highest, 0) == 0) figure = highest;
    if (driver) dlclose(driver);
    SQLDisconnect(dbc);
  }
  if (dbc) SQLFreeConnect(dbc);
  if (env) SQLFreeEnv(env);
  return figure;
}

TEST(SqliteMemoryStatistics, OffForTheDriverLoadedAfterwards) {
  test_support::TempDir dir;
  test_support::set_odbc_config_in(dir.path());
  // Left on (a process of its own), the driver's memory is counted: the
  // figure read below can show it.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(QueriesThenHighestMemoryFigure(dir.file("on.db")) > 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "statistics on: no memory counted";

  sqlite_memory_statistics_off();
  EXPECT_EQ(QueriesThenHighestMemoryFigure(dir.file("off.db")), 0);
  // Once more after the manager may have unloaded the driver.
  EXPECT_EQ(QueriesThenHighestMemoryFigure(dir.file("again.db")), 0);
}

}  // namespace
