#!/usr/bin/env bash
# Configures and builds the tree in ./build (or $BUILD_DIR), in parallel.
# Extra arguments go to CMake's configure step (for example -DQV_SANITIZE=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
jobs="${JOBS:-$(nproc)}"
cmake -S . -B "$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$build_dir" --parallel "$jobs"
