#!/usr/bin/env bash
# Whole-process `tessel veljob view-dataset` of a ROWS-row sample (about 1 KiB a row, quoted
# commas in each) next to python3's csv module printing the same rows, and `download-dataset`
# of an EXPORT_MIB MiB export next to `curl -o`: wall time and peak memory. One python3 server
# on 127.0.0.1.
#   bench/veljob/datasets.sh                   builds Release in build/bench-cli, then measures
#   ROWS=10000 EXPORT_MIB=1024 RUNS=3 bench/veljob/datasets.sh
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/test ROWS=200 EXPORT_MIB=8 RUNS=1 bench/veljob/datasets.sh
# Wall time is the best of RUNS, peak memory the highest. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

ROWS=${ROWS:-10000}
EXPORT_MIB=${EXPORT_MIB:-1024}
RUNS=${RUNS:-3}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time python3 curl

bench_cli_tessel

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
bench_start_server bench/veljob/dataset_server.py "$ROWS" "$EXPORT_MIB"

bench_isolated_home
cd "$HOME"
bench_file_profile
veljob="TESSEL_ENABLE_VELJOB=1 $tessel veljob"
token=$(cat "$work/token")
peer="python3 -c 'import csv, sys
w = sys.stdout.write
for row in csv.reader(open(sys.argv[1], newline=\"\")):
    w(\"|\".join(c + \" \" for c in row) + \"|\\n\")' '$work/sample.csv'"

echo "data sets: a $ROWS-row sample, a $EXPORT_MIB MiB export, best of $RUNS runs ($(nproc) cores)"
printf "%-22s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
bench_best_row "view-dataset" "$veljob view-dataset -P p-1 --id d-1 --profile by-file"
bench_best_row "python3 csv" "$peer"
bench_best_row "download-dataset" "$veljob download-dataset -P p-1 --id d-1 -f '$work/d.zip' --profile by-file"
bench_best_row "curl -o" "curl -s --noproxy '*' -H 'Authorization: Bearer $token' -o '$work/c.zip' '$url/data_intg/v3/assets/d-1/export?project_id=p-1'"
echo "  $(stat -c %s "$work/d.zip") bytes downloaded"
