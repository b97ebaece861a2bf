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
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }
command -v jq >/dev/null || { echo "jq is needed" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON >/dev/null
fi
cmake --build "$build" --target veljob_find_project >/dev/null
driver="$PWD/$build/bench/veljob/veljob_find_project"

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
. bench/common/platform.sh

cat >"$work/server.py" <<'PY'
import http.server, json, os, sys, urllib.parse
work, pages = sys.argv[1], int(sys.argv[2])
def page(n):
    rows = [{"metadata": {"guid": "p-%06d" % (n * 100 + i), "created_at": "2026-12-01T10:00:00.000Z",
                          "updated_at": "2026-12-02T10:00:00.000Z"},
             "entity": {"name": "project %d" % (n * 100 + i), "description": "a project of the bench",
                        "compute": [{"type": "spark", "guid": "g", "name": "n", "crn": "c"}]}}
            for i in range(100)] if n < pages else []
    # total_results counts the projects of the page, as the job tool reads it
    return json.dumps({"total_results": len(rows), "resources": rows}).encode()
texts = {n: page(n) for n in range(pages + 1)}
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        if u.path != "/v2/projects":
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        skip = int(urllib.parse.parse_qs(u.query).get("skip", ["0"])[0])
        body = texts.get(skip // 100, texts[pages])
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
open(work + "/port.tmp", "w").write(str(s.server_address[1]))
os.rename(work + "/port.tmp", work + "/port")
s.serve_forever()
PY
python3 "$work/server.py" "$work" "$PAGES" &
server_pid=$!
for _ in $(seq 600); do [ -s "$work/port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")"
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
for which in findProject "curl | jq"; do
  cmd=$tessel_cmd
  [ "$which" = findProject ] || cmd=$curl_cmd
  best_ms= best_kb= lines=
  for _ in $(seq "$RUNS"); do
    read -r ms kb lines < <(bench_measure "$cmd")
    if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then best_ms=$ms; fi
    if [ -z "$best_kb" ] || [ "$kb" -gt "$best_kb" ]; then best_kb=$kb; fi
  done
  printf "%-22s %10s %14s %10s\n" "$which" "$best_ms" "$best_kb" "$lines"
done
