#!/usr/bin/env bash
# Instructions per connect of odbcconfig_connect_bench under callgrind, one thread: a connect to
# lite alone, one right after a connect to nosuch (that one not counted), and a connect to nosuch
# alone, at each size of odbc.ini; the whole process, the SQLite driver included. Then, unless
# told otherwise, the wall-time run with medians of 5.
#   bash bench/odbcconfig/count_instructions.sh [build folder] [--no-wall]
set -euo pipefail
build=${1:-build}
bench=$build/bench/odbcconfig_connect_bench
[ -x "$bench" ] || { echo "no $bench: build it first" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
connects=10  # kCountedConnects in connect_bench.cpp

source "$(dirname "$0")/../dm/callgrind_labels.sh"
callgrind_labels "$out" "$bench"

echo "instructions per connect (callgrind, $connects connects each):"
for size in $(printf '%s\n' "${!ir[@]}" | sed -n 's|^known-alone/extra:||p' | sort -n); do
  awk -v s="$size" -v a="${ir[known-alone/extra:$size]}" -v b="${ir[known-after-missing/extra:$size]}" \
    -v m="${ir[missing-alone/extra:$size]}" -v n="$connects" 'BEGIN {
    printf "  extra:%-4s known alone %11.0f  known after missing %11.0f (%+.0f)  missing alone %10.0f\n",
      s, a / n, b / n, (b - a) / n, m / n }'
done

[ "${2:-}" = --no-wall ] && exit 0
echo
echo "wall time (medians of 5):"
"$bench" --benchmark_repetitions=5 --benchmark_display_aggregates_only=true \
  --benchmark_enable_random_interleaving=true --benchmark_min_time=2 2>/dev/null | grep -E '^Benchmark|_median'
