#!/usr/bin/env bash
# Peak memory and wall time of whole `tessel` runs whose walk holds what it reads, against
# listings that never end (bench/cli/endless_walks.py on 127.0.0.1): `veljob jobrunclean --dry-run`
# over a catalog search of job runs that names a fresh bookmark with 100 fresh runs for ever,
# `veljob list-active-runs` over three projects each searched so (their searches share one bound), and
# `asset file list --project-id P --path x/` over a public-cloud project's bucket (every object
# kept) whose pages name a fresh continuation token with 1,000 fresh keys for ever. Each walk
# ends at its bound on what it keeps.
#   bench/cli/endless_walks.sh                  builds Release in build/bench-cli, then measures
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/rel bench/cli/endless_walks.sh
# One run each. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
if [ -z "${TESSEL_BENCH_CLI_NO_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON -DTESSEL_BENCH=OFF >/dev/null
  cmake --build "$build" --target tessel tessel_cloud fakeplatform -j "${JOBS:-2}" >/dev/null
fi
tessel="$PWD/$build/src/main/tessel"
tessel_cloud="$PWD/$build/tests/e2e/tessel_cloud"
fp="$PWD/$build/tests/fakeplatform/fakeplatform"
. bench/common/platform.sh
bench_need /usr/bin/time python3

work=$(mktemp -d)
server_pid= fp_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; [ -n "$fp_pid" ] && kill "$fp_pid" 2>/dev/null; rm -rf "$work"' EXIT
bench_start_server bench/cli/endless_walks.py
endless=$url

bench_isolated_home
cd "$HOME"
bench_file_profile

peak() {
  /usr/bin/time -v bash -c "$1 >'$work/out' 2>'$work/err'" 2>"$work/time" || true
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
              /Maximum resident set size/ { kb = $2 } END { printf "%10.1f %14s", s, kb }' "$work/time"
  echo "  $(cat "$work/out" "$work/err" | tail -c 2000 | tr '\n' ' ' | grep -o 'the listing [^()]*([^)]*)' | head -1)"
}

echo "walks over listings without end ($(nproc) cores)"
printf "%-34s %10s %14s  %s\n" "command" "wall s" "peak RSS KiB" "ending"
printf "%-34s " "veljob jobrunclean --dry-run"
peak "TESSEL_ENABLE_VELJOB=1 $tessel veljob jobrunclean -P p-1 --id j-0 --dry-run --profile by-file"
printf "%-34s " "veljob list-active-runs (3 projects)"
peak "TESSEL_ENABLE_VELJOB=1 $tessel veljob list-active-runs --profile by-file"

# The public-cloud project whose storage record names the endless bucket; the key exchange.
python3 - "$work" "$endless" <<'PY'
import json, sys
work, s3 = sys.argv[1], sys.argv[2]
j = lambda status, body: {"status": status, "headers": {"Content-Type": "application/json"}, "body": body}
storage = {"type": "bmcos_object_storage", "properties": {"bucket_name": "bench", "endpoint_url": s3, "credentials": {
    "editor": {"api_key": "k", "access_key_id": "A", "secret_access_key": "S", "service_id": "s"}}}}
routes = [dict(method="POST", path="/identity/token", **j(200, {"access_token": "a.b.c", "refresh_token": "r",
               "token_type": "Bearer", "expires_in": 3600, "expiration": 4102444800})),
          dict(method="GET", path="/v2/spaces/heartbeat", **j(200, {"version": "2.0"})),
          {"method": "GET", "path": "/diag", "status": 200, "headers": {"Content-Type": "text/plain"}, "body": "4.6.1.0 bench"},
          dict(method="GET", path="/v2/projects/P", **j(200, {"metadata": {"guid": "P"},
               "entity": {"name": "bench", "storage": storage}}))]
json.dump({"routes": routes}, open(work + "/cloud.json", "w"))
PY
bench_start_platform "$work/cloud.json"
export TESSEL_TEST_CLOUD_URL=$url
"$tessel_cloud" config user set key-user --apikey K-bench >/dev/null
"$tessel_cloud" config profile set cloud --url "$url" --user key-user >/dev/null
printf "%-34s " "asset file list (object storage)"
peak "$tessel_cloud asset file list --project-id P --path x/ --limit 100000000 --output json --profile cloud"
