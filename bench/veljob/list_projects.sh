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
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }
command -v jq >/dev/null || { echo "jq is needed" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }

if [ -z "${TESSEL_BENCH_CLI_NO_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON -DTESSEL_BENCH=OFF >/dev/null
  cmake --build "$build" --target tessel -j "${JOBS:-2}" >/dev/null
fi
tessel="$PWD/$build/src/main/tessel"

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
. bench/common/platform.sh

cat >"$work/server.py" <<'PY'
import base64, http.server, json, os, sys, urllib.parse
work, pages = sys.argv[1], int(sys.argv[2])
b64 = lambda s: base64.urlsafe_b64encode(s.encode()).decode().rstrip("=")
token = b64('{"alg":"none","typ":"JWT"}') + "." + b64('{"uid":"1000331001","iat":1700000000,"exp":4102444800}') + "."
open(work + "/token", "w").write(token)
def page(n):
    rows = [{"metadata": {"guid": "p-%06d" % (n * 100 + i), "created_at": "2026-12-01T10:00:00.000Z",
                          "updated_at": "2026-12-02T10:00:00.000Z"},
             "entity": {"name": "project %d" % (n * 100 + i), "description": "a project of the bench",
                        "compute": [{"type": "spark", "guid": "g", "name": "n", "crn": "c"}]}}
            for i in range(100)] if n < pages else []
    return json.dumps({"total_results": len(rows), "resources": rows}).encode()
texts = {n: page(n) for n in range(pages + 1)}
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    def answer(self, body, kind="application/json"):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        if u.path == "/diag":
            return self.answer(b"4.6.1.0 bench", "text/plain")
        if u.path == "/v2/spaces/heartbeat":
            return self.answer(b'{"version":"2.0"}')
        if u.path == "/v2/projects":
            skip = int(urllib.parse.parse_qs(u.query).get("skip", ["0"])[0])
            return self.answer(texts.get(skip // 100, texts[pages]))
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.answer(json.dumps({"token": token}).encode())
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
cd "$HOME"
"$tessel" config user set file-user --token-file "$work/token" >/dev/null
"$tessel" config profile set by-file --url "$url" --user file-user >/dev/null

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
for which in tessel "curl | jq"; do
  cmd=$tessel_cmd
  [ "$which" = tessel ] || cmd=$curl_cmd
  best_ms= best_kb= lines=
  for _ in $(seq "$RUNS"); do
    read -r ms kb lines < <(bench_measure "$cmd")
    if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then best_ms=$ms; fi
    if [ -z "$best_kb" ] || [ "$kb" -gt "$best_kb" ]; then best_kb=$kb; fi
  done
  printf "%-22s %10s %14s %10s\n" "$which" "$best_ms" "$best_kb" "$lines"
done
