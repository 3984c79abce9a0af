// What a pooled connection costs to borrow and give back through the driver manager: connect,
// run k statements in auto-commit mode, disconnect, in one environment that pools connections
// (SQL_CP_ONE_PER_DRIVER), on the SQLite driver and, when SQLGATE_PG_PORT names a server, on the
// PostgreSQL driver. The connection goes back to the pool after a rollback whether or not its user
// left anything open, so that the next borrower never inherits a transaction; with nothing open, a
// driver that knows its transaction state answers that rollback without asking the server.
//
// k = 0 (no statement: the connection has nothing to roll back, no driver call is made), 1, 10:
// the cost of the give-back is the same whatever the borrower did, so the cycle grows with k by
// the statements alone. Wall time: the cases run interleaved several times in one run and the
// medians are printed at the end, as microseconds per cycle and per statement. Instructions: run
// under valgrind --tool=callgrind (bash bench/dm/count_pool_instructions.sh): each case then runs
// 100 cycles once, its count dumped under its own name, and nothing is timed.
//
// Run: source scripts/pg.sh start; build/bench/dm_pool_bench

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_smoke.h"
#include "bench_runs.h"
#include "fixtures/support/odbc_config.h"
#include "sql.h"
#include "sqlext.h"

namespace {

SQLPOINTER V(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }
SQLCHAR* S(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); }
bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The folder with the ini files and the SQLite database, made once per process.
const std::string& folder() {
  static std::string dir = [] {
    const char* base = std::getenv("SQLGATE_BENCH_DIR");
    std::string d = (base != nullptr ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
                    ("sqlgate-pool-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    static std::string remove_at_exit = d;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(remove_at_exit, ec);
    });
    test_support::set_odbc_config_in(d);
    // Named by the drivers' sections, which give the pool its time-out.
    std::ofstream(d + "/odbcinst.ini")
        << "[SQLite3]\nDriver = " << test_support::kSqliteDriver
        << "\nCPTimeout = 600\n[PostgreSQL]\nDriver = " << test_support::kPgDriver << "\nCPTimeout = 600\n";
    std::ofstream(d + "/odbc.ini") << "";
    return d;
  }();
  return dir;
}

struct Target {
  const char* name;
  std::string in;  // the connection string, naming the driver by its section
};

std::vector<Target> targets() {
  std::vector<Target> t{{"sqlite", "DRIVER={SQLite3};Database=" + folder() + "/pool.db"}};
  if (std::getenv("SQLGATE_PG_PORT") != nullptr) {
    std::string pg = test_support::pg_conn_str();
    pg.replace(0, pg.find(';'), "DRIVER={PostgreSQL}");
    t.push_back({"postgresql", pg});
  }
  return t;
}

// Borrow-and-give-back cycles in one pooling environment.
struct Cycles {
  explicit Cycles(const std::string& connection_string) : in(connection_string) {
    SQLSetEnvAttr(nullptr, SQL_ATTR_CONNECTION_POOLING, V(SQL_CP_ONE_PER_DRIVER), 0);
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, V(SQL_OV_ODBC3), 0);
    SQLSetEnvAttr(nullptr, SQL_ATTR_CONNECTION_POOLING, V(SQL_CP_OFF), 0);
  }
  ~Cycles() { SQLFreeHandle(SQL_HANDLE_ENV, env); }
  Cycles(const Cycles&) = delete;
  Cycles& operator=(const Cycles&) = delete;

  // One borrower: k statements, each on a statement handle of its own, freed before the
  // disconnect as an application does.
  bool once(int k) {
    SQLHDBC dbc = nullptr;
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    bool good = ok(SQLDriverConnect(dbc, nullptr, S(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
    for (int i = 0; good && i < k; ++i) {
      SQLHSTMT st = nullptr;
      good = ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st)) && ok(SQLExecDirect(st, S("SELECT 1"), SQL_NTS));
      SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    good = ok(SQLDisconnect(dbc)) && good;
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return good;
  }

  std::string in;
  SQLHENV env = nullptr;
};

const int kStatements[] = {0, 1, 10};

std::string case_name(const Target& t, int k) {
  return std::string("Pooled/") + t.name + "/k" + std::to_string(k);
}

void cycles(benchmark::State& state, Target t, int k) {
  Cycles c(t.in);
  if (!c.once(k)) state.SkipWithError("connect failed");  // fills the pool, loads the library
  for (auto _ : state) {
    if (!c.once(k)) state.SkipWithError("a cycle failed");
  }
}

// Under callgrind: 100 cycles of each case, counted under its name.
void count_instructions() {
  for (const Target& t : targets()) {
    for (int k : kStatements) {
      Cycles c(t.in);
      c.once(k);
      std::string label = case_name(t, k);
      CALLGRIND_ZERO_STATS;
      for (int i = 0; i < 100; ++i) c.once(k);
      CALLGRIND_DUMP_STATS_AT(label.c_str());
      std::printf("%s 100 cycles\n", label.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  folder();
  if (RUNNING_ON_VALGRIND) {
    count_instructions();
    return 0;
  }
  const std::vector<Target> all = targets();
  const int rounds = bench_smoke::Pick(5, 1);
  for (int r = 0; r < rounds; ++r) {
    for (const Target& t : all) {
      for (int k : kStatements) {
        benchmark::RegisterBenchmark(case_name(t, k).c_str(), cycles, t, k)
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(bench_smoke::Pick(2000, 5));
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  dmbench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nmedians of %d interleaved runs, microseconds per borrow-and-give-back cycle:\n", rounds);
  for (const Target& t : all) {
    double base = reporter.median(case_name(t, 0));
    std::printf("  %-10s", t.name);
    for (int k : kStatements) std::printf("  k=%-2d %8.1f", k, reporter.median(case_name(t, k)) * 1e6);
    double ten = reporter.median(case_name(t, 10));
    double one = reporter.median(case_name(t, 1));
    // What one statement adds, and what the cycle costs beyond its statements.
    double per_statement = (ten - one) / 9;
    std::printf("   per statement %.1f, cycle beyond its statements %.1f (k=0: %.1f)\n", per_statement * 1e6,
                (one - per_statement) * 1e6, base * 1e6);
  }
  if (all.size() == 1) std::printf("  postgresql skipped: no SQLGATE_PG_PORT (source scripts/pg.sh start)\n");
  benchmark::Shutdown();
  return 0;
}
