#!/usr/bin/env bash
# Whole-process `tessel veljob list-jobs --with-id` over JOBS jobs (pages of 200 by the answer's
# "next" object) and `tessel veljob list-jobruns` over RUNS runs of one job, each next to a curl
# loop into jq that walks the same pages and prints the same names (and ids): wall time and peak
# memory. One small python3 server on 127.0.0.1 answers the profile's probes, the login, the
# project and the pages.
#   bench/veljob/list_jobs.sh                   builds Release in build/bench-cli, then measures
#   JOBS=10000 RUNS_OF_JOB=5000 RUNS=3 bench/veljob/list_jobs.sh
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/test bench/veljob/list_jobs.sh
# Wall time is the best of RUNS, peak memory the highest. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

JOBS=${JOBS:-10000}
RUNS_OF_JOB=${RUNS_OF_JOB:-5000}
RUNS=${RUNS:-3}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time curl jq

bench_cli_tessel

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

bench_start_server bench/veljob/job_pages.py "$JOBS" "$RUNS_OF_JOB"

bench_isolated_home
cd "$HOME"
bench_file_profile

# The same walk for both listings: a page, its rows, then the next object as the token.
cat >"$work/walk.sh" <<'SH'
next=
while :; do
  page=$(curl -s --noproxy '*' -G -H "Authorization: Bearer $TOKEN" -H 'Accept: application/json' \
    --data-urlencode "project_id=p-1" --data-urlencode "limit=200" --data-urlencode "next=$next" "$BASE$LISTING")
  printf '%s\n' "$page" | jq -r "$ROWS"
  next=$(printf '%s\n' "$page" | jq -c '.next // empty')
  [ -z "$next" ] && break
done
SH
walk="TOKEN='$(cat "$work/token")' BASE='$url' bash '$work/walk.sh'"
veljob="TESSEL_ENABLE_VELJOB=1 $tessel veljob"

echo "list $JOBS jobs with their ids and $RUNS_OF_JOB runs of a job, 200 a page, best of $RUNS runs ($(nproc) cores)"
printf "%-22s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
bench_best_row "list-jobs --with-id" "$veljob list-jobs --with-id -P p-1 --profile by-file"
bench_best_row "jobs: curl | jq" "LISTING=/v2/jobs ROWS='.results[] | [.metadata.name, .metadata.asset_id] | @tsv' $walk"
bench_best_row "list-jobruns" "$veljob list-jobruns -P p-1 --id j-0 --profile by-file"
bench_best_row "runs: curl | jq" "LISTING=/v2/jobs/j-0/runs ROWS='.results[] | .metadata.asset_id' $walk"
