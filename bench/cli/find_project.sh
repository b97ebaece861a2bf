#!/usr/bin/env bash
# Whole-process `tessel find -p "oriel://c/projects?name=NAME"`: the search by name pages through
# PAGES pages of 100 projects and the name is on the last one; next to a curl loop into jq that
# walks the same pages (`limit=100&skip=N`) until the name is found: wall time and peak memory.
# One small python3 server on 127.0.0.1 answers the profile's probes, the login and the pages.
#   bench/cli/find_project.sh               builds Release in build/bench-cli, then measures
#   PAGES=50 RUNS=3 bench/cli/find_project.sh
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/test bench/cli/find_project.sh
# Wall time is the best of RUNS, peak memory the highest. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

PAGES=${PAGES:-50}
RUNS=${RUNS:-3}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time curl jq

bench_cli_tessel

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

bench_start_project_pages "$PAGES" all

bench_isolated_home
cd "$HOME"
bench_file_profile

name="project $((PAGES * 100 - 1))"
tessel_cmd="$tessel find -p 'oriel://c/projects?name=$(printf %s "$name" | sed 's/ /%20/g')' --profile by-file"
cat >"$work/walk.sh" <<'SH'
skip=0
while :; do
  page=$(curl -s --noproxy '*' -H "Authorization: Bearer $TOKEN" -H 'Accept: application/json' \
    "$BASE/v2/projects?limit=100&skip=$skip")
  found=$(printf '%s\n' "$page" | jq -r --arg n "$NAME" '.resources[] | select(.entity.name == $n) | .metadata.guid')
  [ -n "$found" ] && { echo "$found"; break; }
  [ "$(printf '%s\n' "$page" | jq '.resources | length')" = 0 ] && break
  skip=$((skip + 100))
done
SH
curl_cmd="TOKEN='$(cat "$work/token")' BASE='$url' NAME='$name' bash '$work/walk.sh'"

echo "find a project by name on page $PAGES of $PAGES (100 projects a page), best of $RUNS runs ($(nproc) cores)"
printf "%-22s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
bench_best_row tessel "$tessel_cmd"
bench_best_row "curl | jq" "$curl_cmd"
