#!/usr/bin/env bash
# Whole-process `tessel veljob list-jobruns` over RUNS_OF_JOB runs of one job (pages of 200 by
# the answer's "next" object): bare ids, the table sorted by time, `--output json` and JSON sorted
# by name, each next to a curl loop over the same pages into jq printing the same rows (or one jq
# joining the pages' runs into one list): wall time, peak memory, and the peak over the size of
# the pages' text. One python3 server on 127.0.0.1 (bench/veljob/job_pages.py).
#   bench/veljob/job_runs.sh                    builds Release in build/bench-cli, then measures
#   RUNS_OF_JOB=100000 RUNS=3 bench/veljob/job_runs.sh
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/test bench/veljob/job_runs.sh
# Wall time is the best of RUNS, peak memory the highest. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

RUNS_OF_JOB=${RUNS_OF_JOB:-100000}
RUNS=${RUNS:-3}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time curl jq python3

bench_cli_tessel

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
bench_start_server bench/veljob/job_pages.py 1 "$RUNS_OF_JOB"

bench_isolated_home
cd "$HOME"
bench_file_profile

# The pages as curl reads them, one file each: the peers read these, and their sizes are the
# answer's.
mkdir -p "$work/pages"
next=
n=0
while :; do
  curl -s --noproxy '*' -G -H "Authorization: Bearer $(cat "$work/token")" -H 'Accept: application/json' \
    --data-urlencode "project_id=p-1" --data-urlencode "limit=200" --data-urlencode "next=$next" \
    "$url/v2/jobs/j-0/runs" >"$work/pages/$(printf %06d "$n")"
  next=$(jq -c '.next // empty' "$work/pages/$(printf %06d "$n")")
  n=$((n + 1))
  [ -z "$next" ] && break
done
bytes=$(cat "$work/pages/"* | wc -c)

cat >"$work/walk.sh" <<'SH'
next=
while :; do
  page=$(curl -s --noproxy '*' -G -H "Authorization: Bearer $TOKEN" -H 'Accept: application/json' \
    --data-urlencode "project_id=p-1" --data-urlencode "limit=200" --data-urlencode "next=$next" "$BASE/v2/jobs/j-0/runs")
  printf '%s\n' "$page" | jq -r "$ROWS"
  next=$(printf '%s\n' "$page" | jq -c '.next // empty')
  [ -z "$next" ] && break
done
SH
walk="TOKEN='$(cat "$work/token")' BASE='$url' bash '$work/walk.sh'"
veljob="TESSEL_ENABLE_VELJOB=1 $tessel veljob list-jobruns -P p-1 --id j-0 --profile by-file"
row='[.metadata.asset_id, .entity.job_run.state, .metadata.created_at, .metadata.usage.last_updated_at, .metadata.name] | @tsv'

echo "list-jobruns over $RUNS_OF_JOB runs ($n pages, $((bytes / 1000)) kB), best of $RUNS runs ($(nproc) cores)"
printf "%-22s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
ratio() {
  bench_best_row "$1" "$2" | tee "$work/row"
  awk -v b="$bytes" '{ printf "  peak / answer %.2f\n", $(NF - 1) * 1024 / b }' "$work/row"
}
ratio "ids" "$veljob"
ratio "ids: curl | jq" "ROWS='.results[] | .metadata.asset_id' $walk"
ratio "table by time" "$veljob --sort-by-time"
ratio "table: curl | jq" "ROWS='.results[] | $row' $walk"
ratio "json" "$veljob --output json"
ratio "json by name" "$veljob --output json --sort-by-runid"
ratio "json: jq of the pages" "jq -s '[.[].results[]]' '$work/pages/'*"
