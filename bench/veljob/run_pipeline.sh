#!/usr/bin/env bash
# Whole-process `tessel veljob run-pipeline --wait` over a run whose event log grows to ENTRIES
# entries (10,000) over SECONDS_ seconds, the whole log fetched each second: CPU seconds, CPU per
# second of waiting and peak memory, next to one curl | jq of the final log. One python3 server
# on 127.0.0.1 (bench/veljob/run_pipeline_server.py) plays the jobs and pipelines services.
#   bench/veljob/run_pipeline.sh                builds Release in build/bench-cli, then measures
#   ENTRIES=10000 SECONDS_=20 bench/veljob/run_pipeline.sh
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/test ENTRIES=200 SECONDS_=3 bench/veljob/run_pipeline.sh
# With NODE_LOG=<bytes> (e.g. 209715200) the run also has one finished node with a log of that
# size, followed and printed by run-pipeline; the same run with a 1 KiB log is the floor, and
# curl of the log alone the peer. With ENTRY=<bytes> (e.g. 52428800) the last event entry's message
# is that long: run-pipeline's peak next to curl | jq of the log.
# Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

ENTRIES=${ENTRIES:-10000}
SECONDS_=${SECONDS_:-20}
NODE_LOG=${NODE_LOG:-}
ENTRY=${ENTRY:-}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time curl jq

bench_cli_tessel

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
bench_isolated_home

# CPU seconds, CPU seconds over wall seconds, wall seconds, peak KiB and the lines printed of the
# shell command $1.
measure() {
  /usr/bin/time -f "%U %S %e %M" -o "$work/time" bash -c "$1 >'$work/out' 2>'$work/err'" ||
    echo "FAILED: $(head -c 300 "$work/err")" >&2
  read -r user sys wall kb <"$work/time"
  printf "%.2f %.3f %s %s %s\n" "$(echo "$user + $sys" | bc -l)" "$(echo "($user + $sys) / ($wall + 0.0001)" | bc -l)" \
    "$wall" "$kb" "$(wc -l <"$work/out")"
}

row() { printf "%-24s %8s %10s %8s %14s %8s\n" "$@"; }
echo "run-pipeline --wait: an event log growing to $ENTRIES entries over $SECONDS_ s ($(nproc) cores)"
row "command" "CPU s" "CPU s / s" "wall s" "peak RSS KiB" "lines"
bench_start_server bench/veljob/run_pipeline_server.py "$ENTRIES" "$SECONDS_"
bench_file_profile
read -r cpu rate wall kb lines < <(measure "TESSEL_ENABLE_VELJOB=1 $tessel veljob run-pipeline -P p-1 --id pl-1 --job-name J --wait 600 --profile by-file")
row "run-pipeline --wait" "$cpu" "$rate" "$wall" "$kb" "$lines"
read -r cpu rate wall kb lines < <(measure "curl -s --noproxy '*' -H 'Authorization: Bearer $(cat "$work/token")' -H 'Project-ID: p-1' '$url/apis/v1beta1/runs/rt-1/logs' | jq -r '.logs[] | \"\(.created_at) \(.message)\"'")
row "curl | jq (final log)" "$cpu" "$rate" "$wall" "$kb" "$lines"

if [ -n "$NODE_LOG" ]; then
  echo "run-pipeline --wait following one node whose log is $NODE_LOG bytes (floor: 1 KiB)"
  row "command" "CPU s" "CPU s / s" "wall s" "peak RSS KiB" "lines"
  for size in 1024 "$NODE_LOG"; do
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    bench_start_server bench/veljob/run_pipeline_server.py 10 1 "$size"
    bench_file_profile
    read -r cpu rate wall kb lines < <(measure "TESSEL_ENABLE_VELJOB=1 $tessel veljob run-pipeline -P p-1 --id pl-1 --job-name J --wait 600 --profile by-file")
    row "node log $size" "$cpu" "$rate" "$wall" "$kb" "$lines"
  done
  read -r cpu rate wall kb lines < <(measure "curl -s --noproxy '*' -H 'Authorization: Bearer $(cat "$work/token")' '$url/logs/n'")
  row "curl (the log)" "$cpu" "$rate" "$wall" "$kb" "$lines"
fi

if [ -n "$ENTRY" ]; then
  echo "run-pipeline --wait with one event entry of $ENTRY bytes"
  row "command" "CPU s" "CPU s / s" "wall s" "peak RSS KiB" "lines"
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  bench_start_server bench/veljob/run_pipeline_server.py 10 1 0 "$ENTRY"
  bench_file_profile
  read -r cpu rate wall kb lines < <(measure "TESSEL_ENABLE_VELJOB=1 $tessel veljob run-pipeline -P p-1 --id pl-1 --job-name J --wait 600 --profile by-file")
  row "run-pipeline --wait" "$cpu" "$rate" "$wall" "$kb" "$lines"
  read -r cpu rate wall kb lines < <(measure "curl -s --noproxy '*' -H 'Authorization: Bearer $(cat "$work/token")' -H 'Project-ID: p-1' '$url/apis/v1beta1/runs/rt-1/logs' | jq -r '.logs[] | \"\\(.created_at) \\(.message)\"'")
  row "curl | jq" "$cpu" "$rate" "$wall" "$kb" "$lines"
fi
