#!/usr/bin/env bash
# One record holding one large string (`velder flow get`, whose flow's description is
# STRING_MB MB), printed as JSON, as YAML and as a table, next to `curl | jq .` of the same
# answer: wall time and peak memory, the peak also as a ratio to the answer's size. The answer
# comes from the local test platform.
#   bench/cli/large_record.sh                builds Release in build/bench-cli, then measures
#   STRING_MB=100 RUNS=3 bench/cli/large_record.sh
# Wall time is the best of RUNS, peak memory the highest. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

STRING_MB=${STRING_MB:-100}
RUNS=${RUNS:-1}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time curl jq
if [ -z "${TESSEL_BENCH_CLI_NO_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON -DTESSEL_BENCH=OFF >/dev/null
  cmake --build "$build" --target tessel fakeplatform -j "${JOBS:-2}" >/dev/null
fi
tessel="$PWD/$build/src/main/tessel"
fp="$PWD/$build/tests/fakeplatform/fakeplatform"

work=$(mktemp -d)
fp_pid=
trap '[ -n "$fp_pid" ] && kill "$fp_pid" 2>/dev/null; rm -rf "$work"' EXIT

python3 - "$work" "$STRING_MB" <<'PY'
import base64, json, sys
work, mb = sys.argv[1], int(sys.argv[2])
b64 = lambda s: base64.urlsafe_b64encode(s.encode()).decode().rstrip("=")
token = b64('{"alg":"none","typ":"JWT"}') + "." + b64('{"uid":"1000331001","iat":1700000000,"exp":4102444800}') + "."
open(work + "/token", "w").write(token)
j = lambda path, body: {"method": "GET", "path": path, "status": 200, "headers": {"Content-Type": "application/json"},
                        "body": body}
flow = {"metadata": {"asset_id": "f-1", "name": "big", "asset_type": "data_intg_flow", "project_id": "p-1"},
        "entity": {"name": "big", "description": "a line of the description\n" * (mb * 1000 * 1000 // 27)}}
routes = [j("/data_intg/v3/data_intg_flows/f-1", flow), j("/v2/spaces/heartbeat", {"version": "2.0"}),
          {"method": "POST", "path": "/oriel-api/v1/authorize", "status": 200,
           "headers": {"Content-Type": "application/json"}, "body": {"token": token}},
          {"method": "GET", "path": "/diag", "status": 200, "headers": {"Content-Type": "text/plain"},
           "body": "4.6.1.0 bench"}]
json.dump({"routes": routes}, open(work + "/routes.json", "w"))
open(work + "/size", "w").write(str(len(json.dumps(flow, separators=(",", ":")))))
PY

bench_isolated_home
bench_start_platform "$work/routes.json"
cd "$HOME"
"$tessel" config user set file-user --token-file "$work/token" >/dev/null
"$tessel" config profile set by-file --url "$url" --user file-user >/dev/null
token=$(cat "$work/token")
size=$(cat "$work/size")

get="$tessel velder flow get --flow-id f-1 --project-id p-1 --profile by-file"
echo "one flow of $((size / 1000000)) MB (a $STRING_MB MB description); best of $RUNS runs ($(nproc) cores)"
printf "%-30s %10s %14s %8s\n" "command" "wall ms" "peak RSS KiB" "x answer"
for name in "tessel --output json" "tessel --output yaml" "tessel (table)" "curl | jq ."; do
  case $name in
    "tessel --output json") cmd="$get --output json" ;;
    "tessel --output yaml") cmd="$get --output yaml" ;;
    "tessel (table)") cmd="$get" ;;
    "curl | jq .") cmd="curl -s --noproxy '*' -H 'Authorization: Bearer $token' -H 'Accept: application/json' '$url/data_intg/v3/data_intg_flows/f-1?project_id=p-1' | jq ." ;;
  esac
  best_ms= best_kb=
  for _ in $(seq "$RUNS"); do
    read -r ms kb _ < <(bench_measure "$cmd")
    if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then best_ms=$ms; fi
    if [ -z "$best_kb" ] || [ "$kb" -gt "$best_kb" ]; then best_kb=$kb; fi
  done
  awk -v n="$name" -v ms="$best_ms" -v kb="$best_kb" -v s="$size" \
    'BEGIN { printf "%-30s %10s %14s %8.2f\n", n, ms, kb, kb * 1024 / s }'
done
