#!/usr/bin/env bash
# Whole-process `tessel veljob version` (11 component probes and the pipelines health endpoint,
# one after another) against the local test platform, next to one curl given the 12 URLs (one
# connection) and curl once per URL: median wall time and peak memory.
#   bench/veljob/version.sh [build-dir]   (default build/bench, configured as Release if missing)
# Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/bench}
RUNS=${RUNS:-30}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON >/dev/null
fi
[ -n "${VELJOB_BENCH_NO_BUILD:-}" ] || cmake --build "$build" --target tessel fakeplatform -j "${JOBS:-3}" >/dev/null
tessel="$PWD/$build/src/main/tessel"
fp="$PWD/$build/tests/fakeplatform/fakeplatform"
work=$(mktemp -d)
fp_pid=
trap '[ -n "$fp_pid" ] && kill "$fp_pid" 2>/dev/null; rm -rf "$work"' EXIT
. bench/common/platform.sh

paths="/data_intg/v3/assets/version /data-intg/flows/version /data_intg/v3/vel_cas_lite/version
/data_intg/v3/vel_codegen/version /data_intg/v3/dataservice/version /data_intg/v3/flows_runtime/version
/data_intg/v3/data_intg_flows/version /data_intg/v3/migration/version /data_intg/v3/rules/version
/data_intg/v3/schema_libraries/version /data_quality/v3/version /apis/v1beta1/healthz"
token=$(python3 - "$work" $paths <<'PY'
import base64, json, sys
work, paths = sys.argv[1], sys.argv[2:]
b64 = lambda s: base64.urlsafe_b64encode(s.encode()).decode().rstrip("=")
token = b64('{"alg":"none","typ":"JWT"}') + "." + b64('{"uid":"1000331001","iat":1700000000,"exp":4102444800}') + "."
j = lambda path, body: {"method": "GET", "path": path, "status": 200,
                        "headers": {"Content-Type": "application/json"}, "body": body}
routes = [j(p, {"service_name": p.split("/")[-2], "version": "1.0.%d" % i}) for i, p in enumerate(paths)]
routes.append(j("/v2/spaces/heartbeat", {"version": "2.0"}))
routes.append({"method": "GET", "path": "/diag", "status": 200, "headers": {"Content-Type": "text/plain"},
               "body": "4.6.1.0 bench"})
json.dump({"routes": routes}, open(work + "/routes.json", "w"))
open(work + "/token", "w").write(token)
print(token)
PY
)
bench_start_platform "$work/routes.json"
bench_isolated_home
cd "$HOME"
"$tessel" config user set file-user --token-file "$work/token" >/dev/null
"$tessel" config profile set p --url "$url" --user file-user >/dev/null
export TESSEL_ENABLE_VELJOB=1
lines=$("$tessel" veljob version | grep -c ': 1.0.' || true)
[ "$lines" = 12 ] || { echo "tessel veljob version printed $lines component lines" >&2; exit 1; }

urls=$(for p in $paths; do printf '%s%s ' "$url" "$p"; done)
curl_args="-s --noproxy '*' -H 'Authorization: Bearer $token' -H 'Accept: application/json'"
echo "$urls" | tr ' ' '\n' | sed '/^$/d; s/.*/url = "&"\noutput = "\/dev\/null"/' >"$work/curl.cfg"
cat >"$work/each.sh" <<SH
for u in $urls; do curl $curl_args -o /dev/null "\$u"; done
SH
names=("tessel veljob version" "curl, one process, 12 URLs" "curl, one process per URL")
cmds=("$tessel veljob version" "curl $curl_args -K $work/curl.cfg" "bash $work/each.sh")
for i in 0 1 2; do
  hyperfine --warmup 3 --runs "$RUNS" -N --export-json "$work/h.json" "${cmds[$i]}" >/dev/null 2>&1
  ms=$(python3 -c 'import json,sys; print("%.2f" % (json.load(open(sys.argv[1]))["results"][0]["median"] * 1000))' "$work/h.json")
  kb=$(eval /usr/bin/time -v ${cmds[$i]} 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }')
  printf '%-30s %9s ms median   peak %s KiB\n' "${names[$i]}" "$ms" "$kb"
done
