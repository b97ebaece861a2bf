#!/usr/bin/env bash
# Whole-process `tessel veljob list-projects --with-id` over PAGES pages of 100 projects (the
# listing pages by `skip` until a page with total_results 0), next to a curl loop into jq that
# walks the same pages (`limit=100&skip=N`) and prints each name and guid: wall time and peak
# memory. One small python3 server on 127.0.0.1 answers the profile's probes, the login and the
# pages.
#   bench/veljob/list_projects.sh               builds Release in build/bench-cli, then measures
#   PAGES=200 RUNS=3 bench/veljob/list_projects.sh
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/test bench/veljob/list_projects.sh
# Wall time is the best of RUNS, peak memory the highest. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

PAGES=${PAGES:-200}
RUNS=${RUNS:-3}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time curl jq

bench_cli_tessel

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

bench_start_project_pages "$PAGES" page

bench_isolated_home
cd "$HOME"
bench_file_profile

tessel_cmd="TESSEL_ENABLE_VELJOB=1 $tessel veljob list-projects --with-id --profile by-file"
cat >"$work/walk.sh" <<'SH'
skip=0
while :; do
  page=$(curl -s --noproxy '*' -H "Authorization: Bearer $TOKEN" -H 'Accept: application/json' \
    "$BASE/v2/projects?limit=100&skip=$skip")
  [ "$(printf '%s\n' "$page" | jq '.total_results')" = 0 ] && break
  printf '%s\n' "$page" | jq -r '.resources[] | [.entity.name, .metadata.guid] | @tsv'
  skip=$((skip + 100))
done
SH
curl_cmd="TOKEN='$(cat "$work/token")' BASE='$url' bash '$work/walk.sh'"

echo "list $((PAGES * 100)) projects with their ids over $PAGES pages (100 a page), best of $RUNS runs ($(nproc) cores)"
printf "%-22s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
bench_best_row tessel "$tessel_cmd"
bench_best_row "curl | jq" "$curl_cmd"
