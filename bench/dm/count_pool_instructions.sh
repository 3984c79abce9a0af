#!/usr/bin/env bash
# Instruction counts of dm_pool_bench under callgrind: per pooled borrow-and-give-back cycle with
# 0, 1 and 10 statements, on SQLite and (when SQLGATE_PG_PORT names a server) PostgreSQL; then its
# wall-time run.
#   bash bench/dm/count_pool_instructions.sh [build folder]
set -euo pipefail
build=${1:-build}
bench=$build/bench/dm_pool_bench
[ -x "$bench" ] || { echo "no $bench: build with scripts/build.sh first" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

source "$(dirname "$0")/callgrind_labels.sh"
callgrind_labels "$out" "$bench"

echo "instructions per cycle (callgrind, 100 cycles each):"
for db in sqlite postgresql; do
  [ -n "${ir[Pooled/$db/k0]:-}" ] || continue
  awk -v db="$db" -v a="${ir[Pooled/$db/k0]}" -v b="${ir[Pooled/$db/k1]}" -v c="${ir[Pooled/$db/k10]}" 'BEGIN {
    printf "  %-10s k=0 %9.0f  k=1 %9.0f  k=10 %9.0f  per statement %.0f\n", db, a / 100, b / 100, c / 100, (c - b) / 900 }'
done

echo
echo "wall time:"
"$bench" --benchmark_format=console 2>/dev/null | sed -n '/^medians/,$p'
