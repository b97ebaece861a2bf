#!/usr/bin/env bash
# `list-active-runs` over PROJECTS projects whose every answer takes DELAY_MS (one active run in
# every EVERY-th project), at fan-out widths 5 and 20 and with one task per project at once, next
# to `xargs -P 20 curl` of the same searches: wall time, peak memory, the process's peak threads
# and the most searches in flight (counted by the route's handler). One small python3 server on
# 127.0.0.1 answers the listing, the searches and the runs' reads.
#   bench/veljob/active_runs.sh                  builds Release in build/bench-cli, then measures
#   PROJECTS=200 DELAY_MS=50 RUNS=3 bench/veljob/active_runs.sh
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/test bench/veljob/active_runs.sh
# Wall time is the best of RUNS, peak memory, threads and in flight the highest. Not part of the
# test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

PROJECTS=${PROJECTS:-200}
DELAY_MS=${DELAY_MS:-50}
EVERY=${EVERY:-10}
RUNS=${RUNS:-3}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time curl xargs

# The driver sets the width in process (the width is a setting, not a flag).
if [ -z "${TESSEL_BENCH_CLI_NO_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON >/dev/null
fi
if [ -z "${TESSEL_BENCH_CLI_NO_BUILD:-}" ] || [ ! -x "$build/bench/veljob/veljob_active_runs" ]; then
  cmake --build "$build" --target veljob_active_runs -j "${JOBS:-2}" >/dev/null
fi
driver="$PWD/$build/bench/veljob/veljob_active_runs"

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

bench_start_server bench/veljob/active_runs.py "$PROJECTS" "$DELAY_MS" "$EVERY"
bench_isolated_home
cd "$HOME"

token=$(cat "$work/token")
curl_cmd="seq 0 $((PROJECTS - 1)) | xargs -P 20 -I{} curl -s --noproxy '*' -X POST -H 'Authorization: Bearer $token' \
  -H 'Content-Type: application/json' -d '{\"query\":\"state=Running\",\"limit\":100}' \
  '$url/v2/asset_types/job_run/search?project_id=p-{}' -w '\n'"

# The best row of bench_best_row, the highest peak of threads over its runs (the driver's last
# line on standard error) and of searches in flight.
row() {
  curl -s --noproxy '*' "$url/stats" >/dev/null
  local threads=0 t
  for _ in $(seq "$RUNS"); do
    read -r ms kb lines < <(bench_measure "$2")
    best_ms=${best_ms:-$ms}; [ "$ms" -lt "$best_ms" ] && best_ms=$ms
    best_kb=${best_kb:-$kb}; [ "$kb" -gt "$best_kb" ] && best_kb=$kb
    t=$(sed -n 's/^peak threads //p' "$work/err" | tail -1)
    [ -n "$t" ] && [ "$t" -gt "$threads" ] && threads=$t
  done
  printf "%-22s %10s %14s %10s %8s" "$1" "$best_ms" "$best_kb" "$lines" "${3:-$threads}"
  python3 -c 'import json,sys; d=json.load(sys.stdin); print(" %10d" % d["peak"])' < <(curl -s --noproxy '*' "$url/stats")
  unset best_ms best_kb
}

echo "list-active-runs over $PROJECTS projects, $DELAY_MS ms an answer, an active run in every $EVERY-th, best of $RUNS runs ($(nproc) cores)"
printf "%-22s %10s %14s %10s %8s %10s\n" "command" "wall ms" "peak RSS KiB" "lines" "threads" "in flight"
for width in 5 20; do
  row "width $width" "'$driver' '$url' $width"
done
row "a task per project" "'$driver' '$url' 0"
row "xargs -P 20 curl" "$curl_cmd" "-"
