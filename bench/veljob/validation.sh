#!/usr/bin/env bash
# Whole-process `tessel veljob validate-flow` over FLOWS flows of one project that share SHARED
# connections, parameter sets and subflows (each flow names one of each, the connection from
# three nodes): wall time, peak memory and the requests sent by kind, so that each shared
# reference is seen to be checked once for the run. One python3 server on 127.0.0.1.
#   bench/veljob/validation.sh                  builds Release in build/bench-cli, then measures
#   FLOWS=500 SHARED=20 RUNS=3 bench/veljob/validation.sh
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/test bench/veljob/validation.sh
# Wall time is the best of RUNS, peak memory the highest. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

FLOWS=${FLOWS:-500}
SHARED=${SHARED:-20}
RUNS=${RUNS:-3}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time python3

bench_cli_tessel

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
bench_start_server bench/veljob/validation.py "$FLOWS" "$SHARED"

bench_isolated_home
cd "$HOME"
bench_file_profile
veljob="TESSEL_ENABLE_VELJOB=1 $tessel veljob"

echo "validate-flow over $FLOWS flows sharing $SHARED references of each kind, best of $RUNS runs ($(nproc) cores)"
printf "%-22s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
rm -f "$work/requests"
bench_best_row "validate-flow" "$veljob validate-flow -P p-1 --profile by-file"
grep -q "Total Flows: $FLOWS, Failed: 0" "$work/out" || { echo "unexpected output: $(tail -c 300 "$work/out")" >&2; exit 1; }
echo "  requests of $RUNS runs: $(cat "$work/requests")"
