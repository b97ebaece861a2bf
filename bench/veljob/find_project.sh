#!/usr/bin/env bash
# The job tool's lookup of a project by name (findProject) when the name is on the last of
# PAGES pages of 100 projects, next to a curl loop into jq that walks the same pages
# (`limit=100&skip=N`) until it finds the name: wall time and peak memory. One small python3
# server on 127.0.0.1 answers the pages.
#   bench/veljob/find_project.sh [build-dir]     (default build/bench, configured as Release if missing)
#   PAGES=50 RUNS=3 bench/veljob/find_project.sh build/test
# Wall time is the best of RUNS, peak memory the highest. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

PAGES=${PAGES:-200}
RUNS=${RUNS:-3}
build=${1:-build/bench}
. bench/common/platform.sh
bench_need /usr/bin/time curl jq
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON >/dev/null
fi
cmake --build "$build" --target veljob_find_project >/dev/null
driver="$PWD/$build/bench/veljob/veljob_find_project"

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

bench_start_project_pages "$PAGES" page
bench_isolated_home

name="project $((PAGES * 100 - 1))"
tessel_cmd="'$driver' '$url' '$name'"
cat >"$work/walk.sh" <<'SH'
skip=0
while :; do
  page=$(curl -s --noproxy '*' -H 'Authorization: Bearer t' -H 'Accept: application/json' \
    "$BASE/v2/projects?limit=100&skip=$skip")
  found=$(printf '%s\n' "$page" | jq -r --arg n "$NAME" '.resources[] | select(.entity.name == $n) | .metadata.guid')
  [ -n "$found" ] && { echo "$found"; break; }
  [ "$(printf '%s\n' "$page" | jq '.resources | length')" = 0 ] && break
  skip=$((skip + 100))
done
SH
curl_cmd="BASE='$url' NAME='$name' bash '$work/walk.sh'"

echo "find a project by name on page $PAGES of $PAGES (100 projects a page), best of $RUNS runs ($(nproc) cores)"
printf "%-22s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
bench_best_row findProject "$tessel_cmd"
bench_best_row "curl | jq" "$curl_cmd"
