#!/usr/bin/env bash
# Whole-process job-tool reads of hostile answers, one python3 server on 127.0.0.1
# (bench/veljob/job_pages.py): `list-jobs --sched-info` of one job whose schedule repeats every
# minute and hour for SCHED_KIB KiB (4 and 16), next to the same command over a plain schedule;
# `list-jobruns` against a runs listing that names a next page for ever, once repeating its
# first page and once with fresh runs (the walk ends at its bound on the runs kept, 500,000),
# next to a curl | jq loop over as many pages; `space list --all-pages` against a spaces listing
# that hands out a fresh start for ever over the same spaces or over empty pages (the walk ends
# at the second page), next to curl | jq of two pages. Wall time and peak memory.
#   bench/veljob/endless_runs.sh                 builds Release in build/bench-cli, then measures
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/test RUNS=1 bench/veljob/endless_runs.sh
# Wall time is the best of RUNS, peak memory the highest. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

RUNS=${RUNS:-3}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time curl jq python3

bench_cli_tessel

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
bench_start_server bench/veljob/job_pages.py 1 0

bench_isolated_home
cd "$HOME"
bench_file_profile
veljob="TESSEL_ENABLE_VELJOB=1 $tessel veljob"

# Minutes 0-59 and hours 0-23 named again and again up to about `kib` KiB.
repeated() {
  python3 -c 'import sys
kib = int(sys.argv[1]) * 1024
m, h = "0-59", "0"
while len(m) + len(h) < kib:
    m += ",0-59"; h += ",%d" % (len(h) % 24)
print(m, h, "* * *")' "$1"
}

echo "hostile answers, best of $RUNS runs ($(nproc) cores)"
printf "%-22s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
echo "30 2 * * *" >"$work/schedule"
bench_best_row "sched-info plain" "$veljob list-jobs --sched-info -P p-1 --profile by-file"
for kib in 4 16; do
  repeated "$kib" >"$work/schedule"
  bench_best_row "sched-info ${kib} KiB" "$veljob list-jobs --sched-info -P p-1 --profile by-file"
done

cat >"$work/walk.sh" <<'SH'
next=
for _ in $(seq "$PAGES"); do
  page=$(curl -s --noproxy '*' -G -H "Authorization: Bearer $TOKEN" -H 'Accept: application/json' \
    --data-urlencode "project_id=p-1" --data-urlencode "limit=200" --data-urlencode "next=$next" "$BASE/v2/jobs/j-0/runs")
  printf '%s\n' "$page" | jq -r '.results[] | .metadata.asset_id'
  next=$(printf '%s\n' "$page" | jq -c '.next // empty')
done
SH
walk="TOKEN='$(cat "$work/token")' BASE='$url' bash '$work/walk.sh'"
echo repeat >"$work/endless"
bench_best_row "jobruns repeating" "$veljob list-jobruns -P p-1 --id j-0 --profile by-file"
bench_best_row "curl | jq, 2 pages" "PAGES=2 $walk"
echo fresh >"$work/endless"
bench_best_row "jobruns fresh" "$veljob list-jobruns -P p-1 --id j-0 --profile by-file"
bench_best_row "curl | jq, 2501 pages" "PAGES=2501 $walk"

cat >"$work/spaces.sh" <<'SH'
start=
for _ in 1 2; do
  curl -s --noproxy '*' -G -H "Authorization: Bearer $TOKEN" -H 'Accept: application/json' \
    --data-urlencode "limit=100" --data-urlencode "start=$start" "$BASE/v2/spaces" | jq -r '.resources[] | .metadata.id'
  start=$((${start:-0} + 1))
done
SH
spaces="TOKEN='$(cat "$work/token")' BASE='$url' bash '$work/spaces.sh'"
for mode in repeat empty; do
  echo "spaces-$mode" >"$work/endless"
  bench_best_row "space list $mode" "$tessel space list --all-pages --profile by-file"
done
bench_best_row "curl | jq, 2 pages" "$spaces"
