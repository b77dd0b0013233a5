#!/usr/bin/env bash
# Runs every benchmark target (each compares our code with its reference in one run), three
# repetitions each, then prints ours/reference of the medians for every pair declared in
# scripts/bench_pairs.txt.
# Usage: scripts/bench.sh [filter-regex]
#   BUILD_DIR (default build), BENCH_MIN_TIME (seconds per benchmark, default 0.05),
#   BENCH_REPETITIONS (default 3), BENCH_OUT (result folder, default $BUILD_DIR/bench-results).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
filter="${1:-.}"
out="${BENCH_OUT:-$build_dir/bench-results}"
mkdir -p "$out"
rm -f "$out"/*.json
for exe in $(find "$build_dir" -maxdepth 4 -type f -name '*_bench' -perm -u+x | sort); do
  name="$(basename "$exe")"
  echo "== $name"
  "$exe" --benchmark_filter="$filter" --benchmark_min_time="${BENCH_MIN_TIME:-0.05}" \
    --benchmark_repetitions="${BENCH_REPETITIONS:-3}" --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/$name.json" --benchmark_out_format=json
done
echo
echo "== ours / reference (medians of real time)"
python3 scripts/bench_ratios.py scripts/bench_pairs.txt "$out"
