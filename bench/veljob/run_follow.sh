#!/usr/bin/env bash
# Whole-process `tessel veljob run --wait` following a run whose log grows to EVENTS events
# (100,000, about 20 MB as JSON) over SECONDS seconds, for the JSON and the raw-line form: CPU
# seconds per second of following and peak memory, next to one curl | jq of the final log. One
# python3 server on 127.0.0.1 (bench/veljob/run_log_server.py) plays the jobs service.
#   bench/veljob/run_follow.sh                  builds Release in build/bench-cli, then measures
#   EVENTS=100000 SECONDS_=20 bench/veljob/run_follow.sh
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/test bench/veljob/run_follow.sh
# Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

EVENTS=${EVENTS:-100000}
SECONDS_=${SECONDS_:-20}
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

row() { printf "%-20s %8s %10s %8s %14s %8s\n" "$@"; }
row "command" "CPU s" "CPU s / s" "wall s" "peak RSS KiB" "lines"
for form in json raw; do
  bench_start_server bench/veljob/run_log_server.py "$EVENTS" "$SECONDS_" "$form"
  bench_file_profile
  read -r cpu rate wall kb lines < <(measure "TESSEL_ENABLE_VELJOB=1 $tessel veljob run -P p-1 --id j-1 --wait 600 --profile by-file")
  row "run --wait ($form)" "$cpu" "$rate" "$wall" "$kb" "$lines"
  if [ "$form" = json ]; then rows='.results[0] | fromjson | .[] | "\(.eventID) \(.eventDetail)"'; else rows='.results[]'; fi
  read -r cpu rate wall kb lines < <(measure "curl -s --noproxy '*' -H 'Authorization: Bearer $(cat "$work/token")' '$url/v2/jobs/j-1/runs/rt-1/logs?project_id=p-1' | jq -r '$rows'")
  row "curl | jq ($form)" "$cpu" "$rate" "$wall" "$kb" "$lines"
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
done
