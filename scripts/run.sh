#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the main job on built-in defaults: the agent
# peer starts qvhypervvss as the agent would, takes its greeting, asks for a browse, sends a
# backup order and waits for the plug-in to end; the exchange and the exit status are printed.
# The default host's C: is a folder in the build directory; the plug-in's var folder too.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh "$@"
build="$(realpath "${BUILD_DIR:-build}")"
run="$build/run"
mkdir -p "$run/C" "$run/var"
export QV_DRIVE_C="$run/C"
# The scenario with the built program; plain TCP, since a fresh machine has no certificates for
# the default TLS of the plug-in's server connections.
sed "s|^program qvhypervvss.*|program $build/hyperv_image/qvhypervvss --encrypt=tcp --vardir=$run/var|" \
    peers/agent/scenarios/main_job.scn > "$run/main_job.scn"
echo "run: C: is $run/C; the plug-in's log is in $run/var"
set +e
"$build/peers/agent/qv_agent_peer" --scenario "$run/main_job.scn"
status=$?
set -e
echo "run: main job exit status $status"
exit $status
