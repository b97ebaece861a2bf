#!/usr/bin/env bash
# Whole-process `tessel veljob list-dependencies --deep` over ASSETS flows and RELS relationships
# next to the same ASSETS relationship requests sent by curl through `xargs -P 17`: wall time
# and peak memory. One python3 server on 127.0.0.1.
#   bench/veljob/dependencies.sh               builds Release in build/bench-cli, then measures
#   ASSETS=2000 RELS=2000 RUNS=3 bench/veljob/dependencies.sh
# --deep prints every path from each item, so a denser graph multiplies the lines: 10,000
# relationships over 2,000 flows printed more than 37 GB before it was stopped.
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/test ASSETS=50 RELS=200 RUNS=1 bench/veljob/dependencies.sh
# Wall time is the best of RUNS, peak memory the highest. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

ASSETS=${ASSETS:-2000}
RELS=${RELS:-2000}
RUNS=${RUNS:-3}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time python3 curl xargs

bench_cli_tessel

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
bench_start_server bench/veljob/dependency_server.py "$ASSETS" "$RELS"

bench_isolated_home
cd "$HOME"
bench_file_profile
veljob="TESSEL_ENABLE_VELJOB=1 $tessel veljob"
token=$(cat "$work/token")

seq 0 $((ASSETS - 1)) | sed "s|.*|$url/v2/assets/f-&/relationships?project_id=p-1\&limit=200|" > "$work/urls"
peer="xargs -P 17 -n 50 curl -s --noproxy '*' -H 'Authorization: Bearer $token' < '$work/urls'"

echo "dependencies: $ASSETS flows, $RELS relationships, best of $RUNS runs ($(nproc) cores)"
printf "%-22s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
bench_best_row "list-dependencies" "$veljob list-dependencies -P p-1 --deep --profile by-file"
bench_best_row "curl xargs -P 17" "$peer"
