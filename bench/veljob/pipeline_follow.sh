#!/usr/bin/env bash
# Following one pipeline run in process: 200 nodes in 4 parallel branches, one branch through a
# loop of LOOP iterations over 4 nodes, node logs of LOG bytes, the nodes final one after another
# over RUN_MS of run (a scripted transport plays the service; the pauses scale with RETRY_MS).
# Prints the walk's wall and CPU time against the run's own duration, its peak threads and the
# requests a second at the service; the node logs go to /dev/null.
#   bench/veljob/pipeline_follow.sh [build-dir]   (default build/bench, configured as Release if missing)
#   RUN_MS=20000 RETRY_MS=1000 LOG=1048576 LOOP=20 bench/veljob/pipeline_follow.sh
# Honours TESSEL_BENCH_CLI_BUILD_DIR and TESSEL_BENCH_CLI_NO_BUILD. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

RUN_MS=${RUN_MS:-20000}
RETRY_MS=${RETRY_MS:-1000}
LOG=${LOG:-1048576}
LOOP=${LOOP:-20}
build=${1:-${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench}}
if [ -z "${TESSEL_BENCH_CLI_NO_BUILD:-}" ]; then
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON >/dev/null
  fi
  cmake --build "$build" --target veljob_pipeline_follow -j "${JOBS:-3}" >/dev/null
fi
driver="$PWD/$build/bench/veljob/veljob_pipeline_follow"
home=$(mktemp -d)
unset ORIEL_CONFIG ORIELCONFIG ORIEL_PROFILE ORIEL_CONTEXT ORIEL_SCOPE  # the configuration is the one in $HOME
trap 'rm -rf "$home"' EXIT

echo "pipeline run of 200 nodes in 4 branches, a loop of $LOOP iterations, logs of $LOG bytes ($(nproc) cores)"
HOME=$home "$driver" "$RUN_MS" "$RETRY_MS" "$LOG" "$LOOP" >/dev/null
