#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite in parallel, then builds
# the fuzz targets and replays every seed corpus once.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh "$@"
build_dir="${BUILD_DIR:-build}"
ctest --test-dir "$build_dir" --output-on-failure --parallel "${JOBS:-$(nproc)}" --timeout 300
bash scripts/fuzz.sh --replay
