#!/usr/bin/env bash
# Whole-process `tessel veljob compile` of FLOWS flows whose compile answers each take DELAY_MS,
# with 5 and with 20 workers, next to `xargs -P 20 curl` of the same POSTs: wall time, peak
# memory, and the most compiles in flight at once (counted by the route's handler). One small
# python3 server on 127.0.0.1 answers the profile's probes, the login, the project, the flow
# listing and the compiles.
#   bench/veljob/compile.sh                     builds Release in build/bench-cli, then measures
#   FLOWS=200 DELAY_MS=100 RUNS=3 bench/veljob/compile.sh
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/test bench/veljob/compile.sh
# Wall time is the best of RUNS, peak memory and peak in flight the highest. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

FLOWS=${FLOWS:-200}
DELAY_MS=${DELAY_MS:-100}
RUNS=${RUNS:-3}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time curl xargs

bench_cli_tessel

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

bench_start_server bench/common/flow_compiles.py "$FLOWS" "$DELAY_MS"

bench_isolated_home
cd "$HOME"
bench_file_profile

curl_cmd="seq 0 $((FLOWS - 1)) | xargs -P 20 -I{} curl -s --noproxy '*' -X POST -H 'Authorization: Bearer $(cat "$work/token")' \
  -H 'Accept: application/json' '$url/data_intg/v3/vel_codegen/compile/f-{}?enable_sql_pushdown=false&project_id=p-1' -w '\n'"

# The best row of bench_best_row, and the highest number of compiles in flight over its runs.
row() {
  curl -s --noproxy '*' "$url/stats" >/dev/null
  bench_best_row "$1" "$2"
  python3 -c 'import json,sys; d=json.load(sys.stdin); print("%-22s peak in flight %d, %d compiles over the runs" % (sys.argv[1], d["peak"], d["done"]))' \
    "$1" < <(curl -s --noproxy '*' "$url/stats")
}

echo "compile $FLOWS flows, $DELAY_MS ms a compile answer, best of $RUNS runs ($(nproc) cores)"
printf "%-22s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
for threads in 5 20; do
  row "tessel -t $threads" "TESSEL_ENABLE_VELJOB=1 $tessel veljob compile -P p-1 --threads $threads --profile by-file"
done
row "xargs -P 20 curl" "$curl_cmd"
# A reader that goes away after two lines: the pool starts no compile after the lost line, so
# the compiles are the two read and those in flight, not the whole list.
row "tessel -t 5 | head -2" "TESSEL_ENABLE_VELJOB=1 $tessel veljob compile -P p-1 --threads 5 --profile by-file | head -2"
