#!/usr/bin/env bash
# Peak memory of whole `tessel` runs against large answers of the local test platform, as a
# ratio to the answer's size: list answers printed as a table (a folder listing of which 100
# rows are printed, a scope listing printed whole, a project list for reference), a large
# JSON error body, of which a failure report prints 64 KiB, and the one-entry window
# (`--limit 1 --output json`) of an object-storage listing page (a public-cloud project's
# bucket, its XML page served by a second platform) and of a storage-volume directory answer.
#   bench/cli/answer_memory.sh             builds Release in build/bench-cli, then measures
#   ANSWER_MB=200 CASES="folder scope projects error cloud volume" bench/cli/answer_memory.sh
# Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

ANSWER_MB=${ANSWER_MB:-200}
CASES=${CASES:-"folder scope projects error cloud volume"}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }

if [ -z "${TESSEL_BENCH_CLI_NO_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON -DTESSEL_BENCH=OFF >/dev/null
  cmake --build "$build" --target tessel tessel_cloud fakeplatform -j "${JOBS:-2}" >/dev/null
fi
tessel="$PWD/$build/src/main/tessel"
# The program with the public cloud's domain at 127.0.0.1 (tests/e2e/cloud_main.cpp).
tessel_cloud="$PWD/$build/tests/e2e/tessel_cloud"
fp="$PWD/$build/tests/fakeplatform/fakeplatform"

work=$(mktemp -d)
fp_pid= s3_pid=
trap '[ -n "$fp_pid" ] && kill "$fp_pid" 2>/dev/null; [ -n "$s3_pid" ] && kill "$s3_pid" 2>/dev/null; rm -rf "$work"' EXIT
. bench/common/platform.sh

# One routes file per case: the large answer, the platform login and release probes, and the
# project the asset-files scope check reads.
# The object store's listing page is served by a platform of its own, started first, whose URL
# the project's storage record names.
s3_routes() {
  python3 - "$work" "$ANSWER_MB" <<'PY'
import json, sys
work, mb = sys.argv[1], int(sys.argv[2])
one = lambda i: ("<Contents><Key>x/f%08d.csv</Key><LastModified>2026-12-01T10:00:00.000Z</LastModified>"
                 "<ETag>&quot;e-%d&quot;</ETag><Size>%d</Size><StorageClass>STANDARD</StorageClass></Contents>") % (i, i, 1000 + i)
head = '<?xml version="1.0" encoding="UTF-8"?><ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Name>bench</Name><Prefix>x/</Prefix>'
tail = "<IsTruncated>false</IsTruncated></ListBucketResult>"
n = mb * 1024 * 1024 // len(one(0))
body = head + "".join(one(i) for i in range(n)) + tail
json.dump({"routes": [{"method": "GET", "path": "/bench", "status": 200, "headers": {"Content-Type": "application/xml"},
                       "body": body}]}, open(work + "/s3.json", "w"))
open(work + "/cloud.size", "w").write(str(len(body)))
PY
}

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

def volume():
    one = lambda i: {"path": "x/f%08d.csv" % i, "type": "file", "content_length": 1000 + i,
                     "last_modified": "2026-12-01T10:00:00Z"}
    n = want // (len(json.dumps(one(0))) + 1)
    return {"ResponseObject": {"directoryContents": [one(i) for i in range(n)]}}

cases = {
    "folder": dict(method="GET", path="/v2/asset_files/top", **j(200, files("top/dir"))),
    "volume": dict(method="GET", path="/calyx-volumes/vol/v1/volumes/directories/*", **j(200, volume())),
    "scope": dict(method="GET", path="/v2/asset_files", **j(200, files("dir"))),
    "projects": dict(method="GET", path="/v2/projects", **j(200, projects())),
    "error": dict(method="GET", path="/v2/projects", **j(500, {"message": "failed", "trace": "x" * want})),
}
volume_routes = [dict(method="GET", path="/v2/connections/V", **j(200, {"metadata": {"asset_id": "V"}, "entity": {
                     "datasource_type": "dt-vol", "properties": {"volume": "vol", "access_token": "vol-token"}}})),
                 dict(method="GET", path="/v2/datasource_types/dt-vol", **j(200, {"entity": {"name": "volumes"}}))]
for name, route in cases.items():
    extra = volume_routes if name == "volume" else []
    json.dump({"routes": [route] + extra + common}, open("%s/%s.json" % (work, name), "w"))
    open("%s/%s.size" % (work, name), "w").write(str(len(json.dumps(route["body"], separators=(",", ":")))))
PY
# The public-cloud project: its storage record names the listing's platform; the key exchange
# is answered too.
cloud_routes() {
  python3 - "$work" "$1" <<'PY'
import json, sys
work, s3 = sys.argv[1], sys.argv[2]
j = lambda status, body: {"status": status, "headers": {"Content-Type": "application/json"}, "body": body}
storage = {"type": "bmcos_object_storage", "properties": {"bucket_name": "bench", "endpoint_url": s3, "credentials": {
    "editor": {"api_key": "k", "access_key_id": "A", "secret_access_key": "S", "service_id": "s"}}}}
routes = [dict(method="POST", path="/identity/token", **j(200, {"access_token": "a.b.c", "refresh_token": "r",
               "token_type": "Bearer", "expires_in": 3600, "expiration": 4102444800})),
          dict(method="GET", path="/v2/projects/P", **j(200, {"metadata": {"guid": "P"},
               "entity": {"name": "bench", "storage": storage}}))]
json.dump({"routes": routes}, open(work + "/cloud.json", "w"))
PY
}

bench_isolated_home
cd "$HOME"
"$tessel" config user set file-user --token-file "$work/token" >/dev/null

# A failed command is reported and measured all the same; the error case fails on purpose.
peak_kb() {
  /usr/bin/time -v bash -c "$1 >$work/out 2>$work/err || { [ -n \"\$2\" ] || echo FAILED: \$(head -c 300 $work/err) >&2; }" _ "${2:-}" 2>&1 >/dev/null |
    awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); w = 0; for (i = 1; i <= n; i++) w = w * 60 + t[i] }
                /Maximum resident set size/ { kb = $2 } /^FAILED/ { print > "/dev/stderr" } END { printf "%s %.2f\n", kb, w }'
}

echo "peak memory against answers of about $ANSWER_MB MiB ($(nproc) cores)"
printf "%-48s %12s %14s %8s %8s\n" "command" "answer KiB" "peak RSS KiB" "ratio" "wall s"
run_case() {
  local name=$1 cmd=$2 label=$3 user=${4:-file-user}
  case " $CASES " in *" $name "*) ;; *) return 0 ;; esac
  if [ "$name" = cloud ]; then
    s3_routes
    bench_start_platform "$work/s3.json"
    s3_pid=$fp_pid
    cloud_routes "$url"
  fi
  bench_start_platform "$work/$name.json"
  [ "$name" = cloud ] && export TESSEL_TEST_CLOUD_URL=$url
  local program=$tessel
  [ "$name" = cloud ] && program=$tessel_cloud
  "$program" config profile set bench --url "$url" --user "$user" >/dev/null
  local size kb wall
  size=$(cat "$work/$name.size")
  read -r kb wall < <(peak_kb "$program $cmd --profile bench" "$([ "$name" = error ] && echo quiet)")
  kill "$fp_pid" ${s3_pid:+"$s3_pid"} 2>/dev/null || true
  wait "$fp_pid" ${s3_pid:+"$s3_pid"} 2>/dev/null || true
  fp_pid= s3_pid=
  unset TESSEL_TEST_CLOUD_URL
  awk -v n="$label" -v s="$size" -v k="$kb" -v w="$wall" 'BEGIN { printf "%-48s %12d %14d %8.2f %8s\n", n, s / 1024, k, k * 1024 / s, w }'
}
run_case folder "asset file list --path top/dir --project-id P" "asset file list --path (100 rows of a folder)"
run_case scope "asset file list --project-id P" "asset file list (the scope, all rows)"
run_case projects "project list" "project list (reference)"
run_case error "project list" "project list, JSON error body (64 KiB shown)"
"$tessel" config user set key-user --apikey K-bench >/dev/null
run_case cloud "asset file list --project-id P --path x/ --limit 1 --output json" \
  "asset file list, object-storage page (1 row)" key-user
run_case volume "asset file list --project-id P --path oriel://c/projects/P/connections/V/files/x/ --limit 1 --output json" \
  "asset file list, volume directory (1 row)"
