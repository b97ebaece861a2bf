#!/usr/bin/env bash
# Whole-process `tessel job run logs` over a large log answer of the local test platform, next
# to curl piped into jq: time to the first printed line, the whole time, throughput and peak
# memory. The log is never held whole by tessel, so its memory stays flat with the log's size.
#   bench/cli/run_logs.sh                 builds Release in build/bench-cli, then measures
#   LOG_MB=200 RUNS=3 bench/cli/run_logs.sh
# Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

LOG_MB=${LOG_MB:-200}
RUNS=${RUNS:-3}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }
command -v jq >/dev/null || { echo "jq is needed" >&2; exit 1; }

if [ -z "${TESSEL_BENCH_CLI_NO_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON -DTESSEL_BENCH=OFF >/dev/null
  cmake --build "$build" --target tessel fakeplatform -j "${JOBS:-2}" >/dev/null
fi
tessel="$PWD/$build/src/main/tessel"
fp="$PWD/$build/tests/fakeplatform/fakeplatform"

work=$(mktemp -d)
fp_pid=
trap '[ -n "$fp_pid" ] && kill "$fp_pid" 2>/dev/null; rm -rf "$work"' EXIT
. bench/common/platform.sh

# The log answer: lines of about 100 bytes until LOG_MB megabytes, then the platform's probes.
token=$(python3 - "$work" "$LOG_MB" <<'PY'
import base64, json, sys
work, mb = sys.argv[1], int(sys.argv[2])
b64 = lambda s: base64.urlsafe_b64encode(s.encode()).decode().rstrip("=")
token = b64('{"alg":"none","typ":"JWT"}') + "." + b64('{"uid":"1000331001","iat":1700000000,"exp":4102444800}') + "."
line = "2026-12-15T18:00:00.000Z INFO stage %08d processed a batch of rows \"quoted\" and a tab\t here"
n = mb * 1024 * 1024 // (len(line) + 4)
body = '{"results":[' + ",".join(json.dumps(line % i) for i in range(n)) + '],"total_count":%d}' % n
j = lambda status, body: {"status": status, "headers": {"Content-Type": "application/json"}, "body": body}
routes = [{"method": "GET", "path": "/v2/jobs/j-1/runs/r-1/logs", "status": 200,
           "headers": {"Content-Type": "application/json"}, "body": body},
          dict(method="POST", path="/oriel-api/v1/authorize", **j(200, {"token": token})),
          dict(method="GET", path="/v2/spaces/heartbeat", **j(200, {"version": "2.0"})),
          {"method": "GET", "path": "/diag", "status": 200, "headers": {"Content-Type": "text/plain"},
           "body": "4.6.1.0 bench"}]
json.dump({"routes": routes}, open(work + "/routes.json", "w"))
open(work + "/token", "w").write(token)
print(token)
PY
)
bench_start_platform "$work/routes.json"

bench_isolated_home
cd "$HOME"
"$tessel" config user set file-user --token-file "$work/token" >/dev/null
"$tessel" config profile set by-file --url "$url" --user file-user >/dev/null

tessel_cmd="$tessel job run logs --profile by-file --job-id j-1 --run-id r-1 --space-id s-1"
curl_cmd="curl -s --noproxy '*' -H 'Authorization: Bearer $token' -H 'Accept: application/json' '$url/v2/jobs/j-1/runs/r-1/logs?space_id=s-1' | jq -r '.results[]'"

# First line and end of output, in ms from the start, read from the command's standard output.
timing() {
  python3 - "$1" <<'PY'
import subprocess, sys, time
start = time.monotonic()
p = subprocess.Popen(["bash", "-c", sys.argv[1]], stdout=subprocess.PIPE)
first = None
lines = 0
for raw in p.stdout:
    if first is None and raw.strip() not in (b"", b"..."):
        first = time.monotonic()
    lines += 1
p.wait()
end = time.monotonic()
print("%.1f %.1f %d" % ((first - start) * 1000, (end - start) * 1000, lines))
PY
}
peak_kb() {
  /usr/bin/time -v bash -c "$1 >/dev/null" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'
}

size=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["routes"][0]["body"]))' "$work/routes.json")
echo "job run logs over a $((size / 1024 / 1024)) MiB answer, best of $RUNS runs ($(nproc) cores)"
printf "%-22s %12s %10s %10s %14s\n" "command" "first ms" "total ms" "MiB/s" "peak RSS KiB"
for name in tessel "curl | jq"; do
  cmd=$tessel_cmd
  [ "$name" = tessel ] || cmd=$curl_cmd
  best_first= best_total=
  for _ in $(seq "$RUNS"); do
    read -r first total _lines < <(timing "$cmd")
    if [ -z "$best_total" ] || awk -v a="$total" -v b="$best_total" 'BEGIN { exit !(a < b) }'; then
      best_first=$first best_total=$total
    fi
  done
  kb=$(peak_kb "$cmd")
  awk -v n="$name" -v f="$best_first" -v t="$best_total" -v s="$size" -v k="$kb" \
    'BEGIN { printf "%-22s %12.1f %10.1f %10.1f %14s\n", n, f, t, s / 1048576 / (t / 1000), k }'
done
