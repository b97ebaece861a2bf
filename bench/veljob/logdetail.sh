#!/usr/bin/env bash
# Whole-process `tessel veljob logdetail` of a completed run whose log holds EVENTS events
# (100,000, about 20 MB as one JSON result text): wall time and peak memory, next to one
# curl | jq printing the same fields. One python3 server on 127.0.0.1
# (bench/veljob/run_log_server.py, the whole log from the start) plays the jobs service.
#   bench/veljob/logdetail.sh                   builds Release in build/bench-cli, then measures
#   EVENTS=100000 RUNS=3 bench/veljob/logdetail.sh
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/test bench/veljob/logdetail.sh
# Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

EVENTS=${EVENTS:-100000}
RUNS=${RUNS:-3}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time curl jq

bench_cli_tessel

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
bench_isolated_home

# The best wall seconds of RUNS runs of the shell command $1, with that run's peak KiB and lines.
measure() {
  local best= best_kb= lines=
  for _ in $(seq "$RUNS"); do
    /usr/bin/time -f "%e %M" -o "$work/time" bash -c "$1 >'$work/out' 2>'$work/err'" ||
      echo "FAILED: $(head -c 300 "$work/err")" >&2
    read -r wall kb <"$work/time"
    if [ -z "$best" ] || (($(echo "$wall < $best" | bc -l))); then best=$wall best_kb=$kb lines=$(wc -l <"$work/out"); fi
  done
  echo "$best $best_kb $lines"
}

row() { printf "%-22s %8s %14s %8s\n" "$@"; }
bench_start_server bench/veljob/run_log_server.py "$EVENTS" 1 json whole
bench_file_profile
row "command" "wall s" "peak RSS KiB" "lines"
read -r wall kb lines < <(measure "TESSEL_ENABLE_VELJOB=1 $tessel veljob logdetail -P p-1 --id j-1 -i rt-1 --profile by-file")
row "logdetail" "$wall" "$kb" "$lines"
fields='.results[0] | fromjson | .[] | "\(.occurredAt) \(.eventID) \(.msgID) \(.eventType) \(.eventDetail)"'
read -r wall kb lines < <(measure "curl -s --noproxy '*' -H 'Authorization: Bearer $(cat "$work/token")' '$url/v2/jobs/j-1/runs/rt-1/logs?project_id=p-1' | jq -r '$fields'")
row "curl | jq" "$wall" "$kb" "$lines"
