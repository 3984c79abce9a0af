// What the driver manager benchmarks share about their runs: the callgrind client requests
// (no-ops where valgrind's header is missing), with which a run under callgrind counts each
// workload's instructions under its own name, and a console reporter that keeps each case's
// time per iteration, so that cases run interleaved several times report their medians.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(x)
#define CALLGRIND_TOGGLE_COLLECT
#endif

namespace dmbench {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.iterations > 0)
        times_[r.run_name.function_name].push_back(r.real_accumulated_time / r.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median time per iteration of the runs of one name, in seconds; 0 when none ran.
  double median(const std::string& name) {
    std::vector<double>& t = times_[name];
    if (t.empty()) return 0;
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace dmbench
