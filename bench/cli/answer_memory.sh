#!/usr/bin/env bash
# Peak memory of whole `tessel` runs against large answers of the local test platform, as a
# ratio to the answer's size: list answers printed as a table (a folder listing of which 100
# rows are printed, a scope listing printed whole, a project list for reference) and a large
# JSON error body, of which a failure report prints 64 KiB.
#   bench/cli/answer_memory.sh             builds Release in build/bench-cli, then measures
#   ANSWER_MB=200 CASES="folder scope projects error" bench/cli/answer_memory.sh
# Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

ANSWER_MB=${ANSWER_MB:-200}
CASES=${CASES:-"folder scope projects error"}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }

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

# One routes file per case: the large answer, the platform login and release probes, and the
# project the asset-files scope check reads.
python3 - "$work" "$ANSWER_MB" <<'PY'
import base64, json, sys
work, mb = sys.argv[1], int(sys.argv[2])
want = mb * 1024 * 1024
b64 = lambda s: base64.urlsafe_b64encode(s.encode()).decode().rstrip("=")
token = b64('{"alg":"none","typ":"JWT"}') + "." + b64('{"uid":"1000331001","iat":1700000000,"exp":4102444800}') + "."
open(work + "/token", "w").write(token)
j = lambda status, body: {"status": status, "headers": {"Content-Type": "application/json"}, "body": body}
common = [dict(method="POST", path="/oriel-api/v1/authorize", **j(200, {"token": token})),
          dict(method="GET", path="/v2/spaces/heartbeat", **j(200, {"version": "2.0"})),
          {"method": "GET", "path": "/diag", "status": 200, "headers": {"Content-Type": "text/plain"}, "body": "4.6.1.0 bench"},
          dict(method="GET", path="/v2/projects/P", **j(200, {"metadata": {"guid": "P"}, "entity": {"name": "n"}}))]

def files(prefix):
    one = lambda i: {"path": "%s/f%08d.csv" % (prefix, i), "type": "file", "size": 1000 + i, "etag": "e-%d" % i,
                     "last_modified": "2026-12-01T10:00:00Z", "mime_type": "text/csv"}
    n = want // (len(json.dumps(one(0))) + 1)
    return {"total_count": n, "resources": [one(i) for i in range(n)]}

def projects():
    one = lambda i: {"metadata": {"guid": "%036d" % i, "created_at": "2026-12-01T10:00:00Z"},
                     "entity": {"name": "project %d" % i, "description": "a project of the bench"}}
    n = want // (len(json.dumps(one(0))) + 1)
    return {"total_results": n, "resources": [one(i) for i in range(n)]}

cases = {
    "folder": dict(method="GET", path="/v2/asset_files/top", **j(200, files("top/dir"))),
    "scope": dict(method="GET", path="/v2/asset_files", **j(200, files("dir"))),
    "projects": dict(method="GET", path="/v2/projects", **j(200, projects())),
    "error": dict(method="GET", path="/v2/projects", **j(500, {"message": "failed", "trace": "x" * want})),
}
for name, route in cases.items():
    json.dump({"routes": [route] + common}, open("%s/%s.json" % (work, name), "w"))
    open("%s/%s.size" % (work, name), "w").write(str(len(json.dumps(route["body"], separators=(",", ":")))))
PY

bench_isolated_home
cd "$HOME"
"$tessel" config user set file-user --token-file "$work/token" >/dev/null

peak_kb() {
  /usr/bin/time -v bash -c "$1 >/dev/null 2>&1 || true" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'
}

echo "peak memory against answers of about $ANSWER_MB MiB ($(nproc) cores)"
printf "%-48s %12s %14s %8s\n" "command" "answer KiB" "peak RSS KiB" "ratio"
run_case() {
  local name=$1 cmd=$2 label=$3
  case " $CASES " in *" $name "*) ;; *) return 0 ;; esac
  bench_start_platform "$work/$name.json"
  "$tessel" config profile set bench --url "$url" --user file-user >/dev/null
  local size kb
  size=$(cat "$work/$name.size")
  kb=$(peak_kb "$tessel $cmd --profile bench")
  kill "$fp_pid" 2>/dev/null || true
  wait "$fp_pid" 2>/dev/null || true
  fp_pid=
  awk -v n="$label" -v s="$size" -v k="$kb" 'BEGIN { printf "%-48s %12d %14d %8.2f\n", n, s / 1024, k, k * 1024 / s }'
}
run_case folder "asset file list --path top/dir --project-id P" "asset file list --path (100 rows of a folder)"
run_case scope "asset file list --project-id P" "asset file list (the scope, all rows)"
run_case projects "project list" "project list (reference)"
run_case error "project list" "project list, JSON error body (64 KiB shown)"
