// Connect and disconnect through the driver manager to a data source of the
// SQLite driver named in odbc.ini, as the agent does it: an environment of
// its own per connection. Each case at two sizes of odbc.ini, the one data
// source alone and after many other sections (extra:N), since reading and
// parsing the file again costs more the bigger it is:
//
//   Known/alone          connects to the data source that is there;
//   Known/with_missing   the same while another thread connects to one that
//                        is not there ("nosuch") in a loop for the whole
//                        measurement, as a misconfigured client next to a
//                        busy one;
//   Known/after_missing  one thread: before each connect to lite, a connect
//                        to nosuch that is neither timed nor counted; what
//                        the other thread leaves the next known connect to
//                        do, without the contention;
//   Missing/alone        the other thread's loop alone.
//
// Time is wall time per connect of the measured thread. Counters, per
// connect of the measured thread: connects/s; ini_stats and ini_reads, what
// the configuration store asked of the file system (status requests, file
// reads), counted for the whole process, so that with_missing includes the
// other thread's; for with_missing, missing (the other thread's connects
// during the measurement), missing/s and missing_per_known. The SQLite
// driver reads its own keys through the manager's installer functions, which
// the counters include.
//
// Medians: --benchmark_repetitions=5 --benchmark_display_aggregates_only=true
// --benchmark_min_time=2 (--benchmark_enable_random_interleaving=true spreads
// machine noise over the cases). Instructions: run under valgrind --tool=callgrind
// (bash bench/odbcconfig/count_instructions.sh): each case then makes
// kCountedConnects connects once in one thread, and nothing is timed.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_smoke.h"
#include "dm/bench_runs.h"
#include "fixtures/support/odbc_config.h"
#include "sql.h"
#include "sqlext.h"

namespace {

constexpr int kCountedConnects = 10;  // per case under callgrind; count_instructions.sh divides by it

// The sizes of odbc.ini: data source sections besides the one connected to.
// The smoke run, one small size.
std::vector<int> extra_sections() {
  return bench_smoke::On() ? std::vector<int>{5} : std::vector<int>{0, 200};
}

// A temporary folder holding the database and, per size, a folder with
// odbc.ini and odbcinst.ini.
const std::string& base() {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sqlgate-connect-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      perror("mkdtemp");
      exit(1);
    }
    return tmpl;
  }();
  return dir;
}

std::string config_dir(int extra) { return base() + "/ini" + std::to_string(extra); }

void write_config(int extra) {
  const std::string d = config_dir(extra);
  std::filesystem::create_directories(d);
  std::ofstream ini(d + "/odbc.ini");
  ini << "[ODBC Data Sources]\n";
  char name[32];
  for (int i = 1; i <= extra; ++i) {
    std::snprintf(name, sizeof name, "source%03d", i);
    ini << name << " = SQLite3\n";
  }
  ini << "lite = SQLite3\n\n";
  // The other sections come first: a search for lite or nosuch passes them all.
  for (int i = 1; i <= extra; ++i) {
    std::snprintf(name, sizeof name, "source%03d", i);
    ini << "[" << name << "]\nDescription = Data source " << i << "\nDriver = SQLite3\nDatabase = /srv/data/"
        << name << ".db\nTimeout = 1000\n\n";
  }
  ini << "[lite]\nDriver = SQLite3\nDatabase = " << base() << "/bench.db\nTimeout = 1000\n";
  ini.close();
  std::ofstream(d + "/odbcinst.ini") << "[SQLite3]\nDescription = SQLite\nDriver = "
                                     << test_support::kSqliteDriver << "\n";
  // Files an administrator left a while ago, as on a running system.
  for (const char* f : {"/odbc.ini", "/odbcinst.ini"}) test_support::age_file(d + f);
}

// Points the six location variables at the files of a size; only while no
// other thread connects.
void use_config(int extra) {
  static std::vector<int> written;
  if (std::find(written.begin(), written.end(), extra) == written.end()) {
    write_config(extra);
    written.push_back(extra);
  }
  test_support::set_odbc_config_in(config_dir(extra));
}

void cleanup() {
  std::error_code ec;
  std::filesystem::remove_all(base(), ec);
}

// One connect and disconnect in an environment of its own. Returns the
// connect's result; for a failure, its SQLSTATE in state.
SQLRETURN connect_once(const char* dsn, char* state = nullptr) {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLAllocEnv(&env);
  SQLAllocConnect(env, &dbc);
  SQLRETURN rc =
      SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dsn)), SQL_NTS, nullptr, 0, nullptr, 0);
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    SQLDisconnect(dbc);
  } else if (state != nullptr) {
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLCHAR text[256];
    state[0] = '\0';
    SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, reinterpret_cast<SQLCHAR*>(state), &native, text, sizeof text,
                  &len);
  }
  SQLFreeConnect(dbc);
  SQLFreeEnv(env);
  return rc;
}

bool known_connect() {
  SQLRETURN rc = connect_once("lite");
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// A connect to the data source that is not there, which must fail as one
// that is not there.
bool missing_connect() {
  char state[6] = "";
  return connect_once("nosuch", state) == SQL_ERROR && std::strcmp(state, "IM002") == 0;
}

// The other thread: connects to nosuch until told to stop.
class MissingLoop {
 public:
  MissingLoop() : thread_([this] { run(); }) {
    // Running before the measurement starts.
    while (done_.load() == 0 && !failed_.load()) sched_yield();
  }
  ~MissingLoop() {
    stop_.store(true);
    thread_.join();
  }
  uint64_t done() const { return done_.load(); }
  bool failed() const { return failed_.load(); }

 private:
  void run() {
    while (!stop_.load()) {
      if (!missing_connect()) {
        failed_.store(true);
        return;
      }
      done_.fetch_add(1);
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::atomic<uint64_t> done_{0};
  std::thread thread_;
};

bool driver_missing(benchmark::State& state) {
  if (access(test_support::kSqliteDriver, R_OK) == 0) return false;
  state.SkipWithError("SQLite ODBC driver not installed");
  return true;
}

enum class Case { known_alone, known_with_missing, known_after_missing, missing_alone };

void connects(benchmark::State& state, Case c, int extra) {
  if (driver_missing(state)) return;
  use_config(extra);
  // The first connects load the driver and read the files (not worth it in
  // the smoke run, which times nothing).
  if (!missing_connect() || (!bench_smoke::On() && !known_connect())) {
    state.SkipWithError("first connects failed");
    return;
  }
  std::unique_ptr<MissingLoop> other;
  if (c == Case::known_with_missing) other = std::make_unique<MissingLoop>();
  bool (*measured)() = c == Case::missing_alone ? missing_connect : known_connect;

  bool ok = true;
  uint64_t other_before = other ? other->done() : 0;
  test_support::IniIo io{};
  auto add_io = [&io](const test_support::IniIo& from, const test_support::IniIo& to) {
    io.stats += to.stats - from.stats;
    io.reads += to.reads - from.reads;
  };
  auto paused = std::chrono::steady_clock::duration::zero();
  test_support::IniIo before = test_support::ini_io();
  auto start = std::chrono::steady_clock::now();
  if (c == Case::known_after_missing) {
    for (auto _ : state) {
      // The connect to nosuch is neither timed nor counted.
      state.PauseTiming();
      auto pause = std::chrono::steady_clock::now();
      if (!missing_connect()) ok = false;
      test_support::IniIo from = test_support::ini_io();
      paused += std::chrono::steady_clock::now() - pause;
      state.ResumeTiming();
      if (!known_connect()) ok = false;
      add_io(from, test_support::ini_io());
    }
  } else {
    for (auto _ : state) {
      if (!measured()) ok = false;
    }
  }
  auto end = std::chrono::steady_clock::now();
  if (c != Case::known_after_missing) add_io(before, test_support::ini_io());
  uint64_t other_done = other ? other->done() - other_before : 0;
  bool other_failed = other && other->failed();
  other.reset();

  if (!ok) state.SkipWithError("a measured connect failed");
  if (other_failed) state.SkipWithError("a connect to nosuch did not fail with IM002");
  double n = static_cast<double>(state.iterations());
  double seconds = std::chrono::duration<double>(end - start - paused).count();
  if (n == 0 || seconds <= 0) return;
  state.counters["connects/s"] = n / seconds;
  state.counters["ini_stats"] = static_cast<double>(io.stats) / n;
  state.counters["ini_reads"] = static_cast<double>(io.reads) / n;
  if (c == Case::known_with_missing) {
    state.counters["missing"] = static_cast<double>(other_done);
    state.counters["missing/s"] = static_cast<double>(other_done) / seconds;
    state.counters["missing_per_known"] = static_cast<double>(other_done) / n;
  }
}

// Under callgrind: each case's connects once, in one thread, counted under
// its own name. known-after-missing makes a connect to nosuch before each
// counted connect to lite, outside the count: what a known connect costs
// when the other thread connected in between.
void count_instructions() {
  for (int extra : extra_sections()) {
    use_config(extra);
    if (!missing_connect() || !known_connect()) {
      std::fprintf(stderr, "first connects failed\n");
      exit(1);
    }
    const std::string size = "/extra:" + std::to_string(extra);
    std::string label = "known-alone" + size;
    CALLGRIND_ZERO_STATS;
    for (int i = 0; i < kCountedConnects; ++i) known_connect();
    CALLGRIND_DUMP_STATS_AT(label.c_str());

    label = "known-after-missing" + size;
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;  // off
    for (int i = 0; i < kCountedConnects; ++i) {
      missing_connect();
      CALLGRIND_TOGGLE_COLLECT;  // on
      known_connect();
      CALLGRIND_TOGGLE_COLLECT;  // off
    }
    CALLGRIND_TOGGLE_COLLECT;  // on
    CALLGRIND_DUMP_STATS_AT(label.c_str());

    label = "missing-alone" + size;
    CALLGRIND_ZERO_STATS;
    for (int i = 0; i < kCountedConnects; ++i) missing_connect();
    CALLGRIND_DUMP_STATS_AT(label.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (RUNNING_ON_VALGRIND) {
    count_instructions();
    cleanup();
    return 0;
  }
  struct Named {
    const char* name;
    Case c;
  } cases[] = {{"Known/alone", Case::known_alone},
               {"Known/with_missing", Case::known_with_missing},
               {"Known/after_missing", Case::known_after_missing},
               {"Missing/alone", Case::missing_alone}};
  for (int extra : extra_sections()) {
    for (const Named& n : cases) {
      std::string name = std::string(n.name) + "/extra:" + std::to_string(extra);
      benchmark::RegisterBenchmark(name.c_str(), connects, n.c, extra)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  cleanup();
  return 0;
}
