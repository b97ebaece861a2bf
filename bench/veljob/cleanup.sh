#!/usr/bin/env bash
# Whole-process `tessel veljob cleanup-jobs --dry-run` over PROJECTS projects of JOBS jobs each
# (half of them orphans), every catalog answer taking DELAY_MS: wall time next to the ideal of
# the bounded fan-out (each project's search, job reads and flow reads in a row, fan_out (20)
# projects at once), peak memory, the most threads of the process and the most catalog requests
# in flight. One small python3 server on 127.0.0.1 answers the probes, the login, the project
# listing and the catalog.
#   bench/veljob/cleanup.sh                     builds Release in build/bench-cli, then measures
#   PROJECTS=100 JOBS=100 DELAY_MS=20 RUNS=3 bench/veljob/cleanup.sh
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/test PROJECTS=4 JOBS=5 RUNS=1 bench/veljob/cleanup.sh
# Wall time is the best of RUNS; peak memory, threads and requests in flight the highest. Not part
# of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

PROJECTS=${PROJECTS:-100}
JOBS=${JOBS:-100}
DELAY_MS=${DELAY_MS:-20}
RUNS=${RUNS:-3}
WIDTH=20
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time curl

bench_cli_tessel

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

bench_start_server bench/veljob/cleanup_catalog.py "$PROJECTS" "$JOBS" "$DELAY_MS"

bench_isolated_home
cd "$HOME"
bench_file_profile

cmd="TESSEL_ENABLE_VELJOB=1 $tessel veljob cleanup-jobs --dry-run --profile by-file"

# The most threads the command's process had, sampled every 5 ms.
peak_threads() {
  TESSEL_ENABLE_VELJOB=1 "$tessel" veljob cleanup-jobs --dry-run --profile by-file >/dev/null 2>&1 &
  local pid=$! peak=0 n
  while kill -0 "$pid" 2>/dev/null; do
    n=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
    [ -n "$n" ] && [ "$n" -gt "$peak" ] && peak=$n
    sleep 0.005
  done
  wait "$pid" || true
  echo "$peak"
}

rounds=$(( (PROJECTS + WIDTH - 1) / WIDTH ))
ideal_ms=$(( rounds * (1 + 2 * JOBS) * DELAY_MS + 1000 ))
echo "cleanup-jobs --dry-run: $PROJECTS projects of $JOBS jobs, $DELAY_MS ms a catalog answer, best of $RUNS runs ($(nproc) cores)"
printf "%-22s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
curl -s --noproxy '*' "$url/stats" >/dev/null
bench_best_row "cleanup-jobs" "$cmd"
printf "%-22s %10s   (%d rounds of %d requests in a row, and the 1 s pause)\n" "ideal" "$ideal_ms" "$rounds" $((1 + 2 * JOBS))
threads=$(peak_threads)
python3 -c 'import json,sys; d=json.load(sys.stdin); print("peak threads %s, peak requests in flight %d, %d catalog requests over the runs" % (sys.argv[1], d["peak"], d["done"]))' \
  "$threads" < <(curl -s --noproxy '*' "$url/stats")
