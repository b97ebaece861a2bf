#!/usr/bin/env bash
# Whole-process `tessel ml experiment list --all-pages` over PAGES pages of PER_PAGE experiments,
# as a table and with `--output json`, next to a curl loop piped into jq that walks the same
# pages (the `start` token of `next.href`) and prints the same rows: wall time and peak memory,
# and tessel's peak above its own floor (the same command asking for the first page alone) as a
# ratio to the pages' text.
# The local test platform picks answers by path only, so the pages come from a small python3
# server on 127.0.0.1 that answers by `start`; the platform answers the profile's probes.
#   bench/cli/ml_pages.sh                 builds Release in build/bench-cli, then measures
#   PAGES=400 PER_PAGE=100 RUNS=3 bench/cli/ml_pages.sh
# Wall time is the best of RUNS, peak memory the highest. Both tables print id, name, created_at
# and tags of each experiment (tessel's through the experiment record's columns).
# Figures: see the row in bench/README.md.
# Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

PAGES=${PAGES:-100}
PER_PAGE=${PER_PAGE:-100}
RUNS=${RUNS:-1}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }
command -v jq >/dev/null || { echo "jq is needed" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }

if [ -z "${TESSEL_BENCH_CLI_NO_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON -DTESSEL_BENCH=OFF >/dev/null
  cmake --build "$build" --target tessel fakeplatform -j "${JOBS:-2}" >/dev/null
fi
tessel="$PWD/$build/src/main/tessel"
fp="$PWD/$build/tests/fakeplatform/fakeplatform"

work=$(mktemp -d)
fp_pid= pages_pid=
trap '[ -n "$fp_pid" ] && kill "$fp_pid" 2>/dev/null; [ -n "$pages_pid" ] && kill "$pages_pid" 2>/dev/null; rm -rf "$work"' EXIT
. bench/common/platform.sh

# The platform's probes and the token.
python3 - "$work" <<'PY'
import base64, json, sys
work = sys.argv[1]
b64 = lambda s: base64.urlsafe_b64encode(s.encode()).decode().rstrip("=")
token = b64('{"alg":"none","typ":"JWT"}') + "." + b64('{"uid":"1000331001","iat":1700000000,"exp":4102444800}') + "."
j = lambda status, body: {"status": status, "headers": {"Content-Type": "application/json"}, "body": body}
routes = [dict(method="POST", path="/oriel-api/v1/authorize", **j(200, {"token": token})),
          dict(method="GET", path="/v2/spaces/heartbeat", **j(200, {"version": "2.0"})),
          {"method": "GET", "path": "/diag", "status": 200, "headers": {"Content-Type": "text/plain"},
           "body": "4.6.1.0 bench"}]
json.dump({"routes": routes}, open(work + "/routes.json", "w"))
open(work + "/token", "w").write(token)
PY
bench_start_platform "$work/routes.json"

# The pages' server: page n (start=n, the first without start) built once, served by `start`.
cat >"$work/pages.py" <<'PY'
import http.server, json, sys, urllib.parse
work, pages, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
texts = {}
def href(start):
    q = "limit=%d&space_id=s-1" % per + ("" if start is None else "&start=%d" % start)
    return "/ml/v4/experiments?" + q
for n in range(pages):
    rows = []
    for i in range(per):
        k = n * per + i
        rows.append({"metadata": {"id": "exp-%08d" % k, "name": "experiment %d" % k,
                                  "created_at": "2026-12-01T10:%02d:%02d.000Z" % (k // 60 % 60, k % 60),
                                  "owner": "1000331001", "space_id": "s-1", "tags": ["bench"]},
                     "entity": {"label_column": "label",
                                "evaluation_definition": {"method": "binary",
                                                          "metrics": [{"name": "roc_auc", "maximize": True}]},
                                "training_references": [{"pipeline": {"id": "pl-%d" % k}}]}})
    page = {"limit": per, "first": {"href": href(None)}}
    if n + 1 < pages:
        page["next"] = {"href": href(n + 1)}
    page["resources"] = rows
    texts[n] = json.dumps(page).encode()
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in two writes: without this each answer waits on a delayed ACK.
    disable_nagle_algorithm = True
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(u.query)
        body = texts.get(int(q.get("start", ["0"])[0])) if u.path == "/ml/v4/experiments" else None
        if body is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
open(work + "/pages.bytes", "w").write(str(sum(len(t) for t in texts.values())))
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
open(work + "/pages.port.tmp", "w").write(str(s.server_address[1]))
import os; os.rename(work + "/pages.port.tmp", work + "/pages.port")
s.serve_forever()
PY
python3 "$work/pages.py" "$work" "$PAGES" "$PER_PAGE" &
pages_pid=$!
for _ in $(seq 600); do [ -s "$work/pages.port" ] && break; sleep 0.05; done
pages_url="http://127.0.0.1:$(cat "$work/pages.port")"

bench_isolated_home
cd "$HOME"
"$tessel" config user set file-user --token-file "$work/token" >/dev/null
"$tessel" config profile set by-file --url "$url" --user file-user >/dev/null
# The profile's machine-learning service URL (the service adds `/ml`): a service of that type
# with the pages' URL, tied to the profile through a context.
"$tessel" config service set ml-pages --type halden_machine_learning --url "$pages_url" --user file-user >/dev/null 2>&1
"$tessel" config context set bench --profile by-file --user file-user --halden-machine-learning ml-pages >/dev/null 2>&1

token=$(cat "$work/token")
tessel_cmd="$tessel ml experiment list --all-pages --space-id s-1 --profile by-file"
# The same walk: every page's rows, then the next page by the `start` of `next.href`.
cat >"$work/walk.sh" <<'SH'
start=
while :; do
  page=$(curl -s --noproxy '*' -H "Authorization: Bearer $TOKEN" -H 'Accept: application/json' \
    "$BASE/ml/v4/experiments?limit=100&space_id=s-1${start:+&start=$start}")
  printf '%s\n' "$page" | jq -r "$FILTER"
  start=$(printf '%s\n' "$page" | jq -r '.next.href // empty | capture("[?&]start=(?<s>[^&]*)").s')
  [ -n "$start" ] || break
done
SH
table_filter='.resources[] | [.metadata.id, .metadata.name, .metadata.created_at, (.metadata.tags | tostring)] | @tsv'
json_filter='.resources[]'
curl_cmd() { echo "TOKEN='$token' BASE='$pages_url' FILTER='$1' bash '$work/walk.sh'"; }


pages_bytes=$(cat "$work/pages.bytes")
read -r _ floor_kb _ < <(bench_measure "$tessel ml experiment list --space-id s-1 --profile by-file --output json")
echo "ml experiment list --all-pages over $PAGES pages of $PER_PAGE experiments ($((pages_bytes / 1024)) KiB), best of $RUNS runs ($(nproc) cores); the first page alone peaks at $floor_kb KiB"
printf "%-22s %10s %14s %10s %18s\n" "command" "wall ms" "peak RSS KiB" "lines" "above floor/text"
for name in "tessel table" "tessel json" "curl | jq table" "curl | jq json"; do
  case $name in
    "tessel table") cmd=$tessel_cmd ;;
    "tessel json") cmd="$tessel_cmd --output json" ;;
    "curl | jq table") cmd=$(curl_cmd "$table_filter") ;;
    "curl | jq json") cmd=$(curl_cmd "$json_filter") ;;
  esac
  best_ms= best_kb= lines=
  for _ in $(seq "$RUNS"); do
    read -r ms kb lines < <(bench_measure "$cmd")
    if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then best_ms=$ms; fi
    if [ -z "$best_kb" ] || [ "$kb" -gt "$best_kb" ]; then best_kb=$kb; fi
  done
  ratio=-
  case $name in tessel*) ratio=$(awk -v p="$best_kb" -v f="$floor_kb" -v t="$pages_bytes" 'BEGIN { printf "%.2f", (p - f) * 1024 / t }') ;; esac
  printf "%-22s %10s %14s %10s %18s\n" "$name" "$best_ms" "$best_kb" "$lines" "$ratio"
done
