#!/usr/bin/env bash
# Runs every benchmark target briefly (each compares our code with its reference in one run).
# Usage: scripts/bench.sh [filter-regex]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
filter="${1:-.}"
for exe in $(find "$build_dir" -maxdepth 3 -type f -name '*_bench' -perm -u+x | sort); do
  echo "== $(basename "$exe")"
  "$exe" --benchmark_filter="$filter" --benchmark_min_time=0.05
done
