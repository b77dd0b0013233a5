#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the main job on built-in defaults.
# No program of the system exists yet: for now this sets up and builds the libraries
# and their benchmarks, and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh "$@"
echo "run: the common library and its benchmarks are built in ${BUILD_DIR:-build}; no program of the system exists yet."
