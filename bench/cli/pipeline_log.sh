#!/usr/bin/env bash
# `tessel pipeline run log` over a LOG_MB text answer, next to `curl` writing the same answer,
# against one small python3 server on 127.0.0.1 that is the profile's platform (login and
# probes) and serves the log as text/plain:
#   - `--output json --raw-output`: the bare text, as the service sent it;
#   - `--output json`: the text as one JSON string;
#   - the default table.
#   bench/cli/pipeline_log.sh            builds Release in build/bench-cli, then measures
#   LOG_MB=200 RUNS=3 bench/cli/pipeline_log.sh
#   CASES="curl raw" bench/cli/pipeline_log.sh   only these rows (curl, raw, json, table)
# Wall time is the best of RUNS, peak memory the highest; the output goes to a file. Not part of
# the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

LOG_MB=${LOG_MB:-200}
RUNS=${RUNS:-1}
CASES=${CASES:-curl raw json table}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time curl

bench_cli_tessel

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
# Log lines of a pipeline step, tabs and quotes in them.
python3 - "$work/log.txt" "$LOG_MB" <<'PY'
import sys
path, mb = sys.argv[1], int(sys.argv[2])
line = '2026-12-01T10:00:00.000Z\tINFO\tstep "train" wrote 4096 rows to /mnt/data/part-%08d.csv\n'
with open(path, "w") as f:
    n, size = 0, 0
    while size < mb << 20:
        t = line % n
        f.write(t)
        size += len(t)
        n += 1
PY

cat >"$work/server.py" <<'PY'
import base64, http.server, json, os, sys
work = sys.argv[1]
b64 = lambda s: base64.urlsafe_b64encode(s.encode()).decode().rstrip("=")
token = b64('{"alg":"none","typ":"JWT"}') + "." + b64('{"uid":"1000331001","iat":1700000000,"exp":4102444800}') + "."
open(work + "/token", "w").write(token)
log = work + "/log.txt"
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    def answer(self, status, body, kind="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        if self.path == "/diag":
            return self.answer(200, b"4.6.1.0 bench", "text/plain")
        if self.path == "/v2/spaces/heartbeat":
            return self.answer(200, b'{"version":"2.0"}')
        if self.path == "/apis/v1beta1/runs/r-1/logs/l-1":
            size = os.path.getsize(log)
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            with open(log, "rb") as f:
                os.sendfile(self.wfile.fileno(), f.fileno(), 0, size)
            return
        self.answer(404, b"{}")
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.answer(200, json.dumps({"token": token}).encode())
    def log_message(self, *a):
        pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
open(work + "/port.tmp", "w").write(str(s.server_address[1]))
os.rename(work + "/port.tmp", work + "/port")
s.serve_forever()
PY
python3 "$work/server.py" "$work" &
server_pid=$!
for _ in $(seq 1200); do [ -s "$work/port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")"
token=$(cat "$work/token")

bench_isolated_home
cd "$HOME"
"$tessel" config user set file-user --token-file "$work/token" >/dev/null
"$tessel" config profile set by-file --url "$url" --user file-user >/dev/null
export TESSEL_ENABLE_PIPELINES=1

log_cmd="$tessel pipeline run log --run-id r-1 --log-id l-1 --project-id p-1"
echo "log: $(($(stat -c %s "$work/log.txt") >> 20)) MiB; best of $RUNS runs ($(nproc) cores)"
printf "%-34s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
for case in $CASES; do
  case $case in
    curl) name="curl" cmd="curl -s --noproxy '*' -H 'Authorization: Bearer $token' -H 'Accept: text/plain' '$url/apis/v1beta1/runs/r-1/logs/l-1'" ;;
    raw) name="tessel --output json --raw-output" cmd="$log_cmd --output json --raw-output" ;;
    json) name="tessel --output json" cmd="$log_cmd --output json" ;;
    table) name="tessel (table)" cmd="$log_cmd" ;;
    *) echo "unknown case $case" >&2; exit 1 ;;
  esac
  best_ms= best_kb= lines=
  for _ in $(seq "$RUNS"); do
    read -r ms kb lines < <(bench_measure "$cmd")
    if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then best_ms=$ms; fi
    if [ -z "$best_kb" ] || [ "$kb" -gt "$best_kb" ]; then best_kb=$kb; fi
  done
  if [ "$case" = raw ]; then
    # The bare text and a line feed after it.
    head -c -1 "$work/out" | cmp -s - "$work/log.txt" || echo "$name: the text differs from the answer" >&2
  fi
  printf "%-34s %10s %14s %10s\n" "$name" "$best_ms" "$best_kb" "$lines"
done
