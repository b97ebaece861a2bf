#!/usr/bin/env bash
# One record holding one large string (`velder flow get`, whose flow's description is
# STRING_MB MB of short lines; `velder flow list`, one page listing that flow; `project list`,
# one page listing a project of the same description; `skerry data-mart get`, whose data mart's
# description is one line of MART_MIB MiB), printed as JSON, as YAML and as a table, next to
# `curl | jq .` of the same answer: wall time and peak memory, the peak also as a ratio to the
# answer's size. Then the flow's answer cut short (its length announced and half of it sent;
# sent in chunks and the connection dropped halfway), which must fail. The answers come from
# the local test platform.
#   bench/cli/large_record.sh                builds Release in build/bench-cli, then measures
#   STRING_MB=100 MART_MIB=64 RUNS=3 bench/cli/large_record.sh   (MART_MIB=0: the flow only)
# Wall time is the best of RUNS, peak memory the highest. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

STRING_MB=${STRING_MB:-100}
MART_MIB=${MART_MIB:-64}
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

python3 - "$work" "$STRING_MB" "$MART_MIB" <<'PY'
import base64, json, sys
work, mb, mart_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
b64 = lambda s: base64.urlsafe_b64encode(s.encode()).decode().rstrip("=")
token = b64('{"alg":"none","typ":"JWT"}') + "." + b64('{"uid":"1000331001","iat":1700000000,"exp":4102444800}') + "."
open(work + "/token", "w").write(token)
j = lambda path, body: {"method": "GET", "path": path, "status": 200, "headers": {"Content-Type": "application/json"},
                        "body": body}
flow = {"metadata": {"asset_id": "f-1", "name": "big", "asset_type": "data_intg_flow", "project_id": "p-1"},
        "entity": {"name": "big", "description": "a line of the description\n" * (mb * 1000 * 1000 // 27)}}
mart = {"metadata": {"id": "dm-1", "url": "/v2/data_marts/dm-1", "created_at": "2026-12-01T10:00:00.000Z"},
        "entity": {"name": "big", "description": "d" * (mart_mib << 20)}}
instance = "00000000-0000-0000-0000-000000000000"
listed = {"data_flows": [flow], "limit": 100, "total_count": 1}
project = {"total_results": 1, "resources": [{"metadata": {"guid": "p-1", "url": "/v2/projects/p-1",
                                                        "created_at": "2026-12-01T10:00:00.000Z"},
                                           "entity": {"name": "big", "description": flow["entity"]["description"]}}]}
text = json.dumps(flow, separators=(",", ":"))
half = len(text) // 2
cut = j("/data_intg/v3/data_intg_flows/f-cut", flow)
cut["close_mid_body"] = True
chunked = j("/data_intg/v3/data_intg_flows/f-chunked", None)
del chunked["body"]
chunked["chunked"] = [{"data": text[k:min(k + (1 << 20), half)]} for k in range(0, half, 1 << 20)]
chunked["close_mid_body"] = True
routes = [j("/data_intg/v3/data_intg_flows/f-1", flow), j("/v2/spaces/heartbeat", {"version": "2.0"}),
          j("/data_intg/v3/data_intg_flows", listed), j("/v2/projects", project), cut, chunked,
          j("/gaugewell/" + instance + "/v2/data_marts/dm-1", mart),
          {"method": "POST", "path": "/oriel-api/v1/authorize", "status": 200,
           "headers": {"Content-Type": "application/json"}, "body": {"token": token}},
          {"method": "GET", "path": "/diag", "status": 200, "headers": {"Content-Type": "text/plain"},
           "body": "4.6.1.0 bench"}]
json.dump({"routes": routes}, open(work + "/routes.json", "w"))
open(work + "/size", "w").write(str(len(text)))
open(work + "/list_size", "w").write(str(len(json.dumps(listed, separators=(",", ":")))))
open(work + "/project_size", "w").write(str(len(json.dumps(project, separators=(",", ":")))))
open(work + "/mart_size", "w").write(str(len(json.dumps(mart, separators=(",", ":")))))
PY

bench_isolated_home
bench_start_platform "$work/routes.json"
cd "$HOME"
"$tessel" config user set file-user --token-file "$work/token" >/dev/null
"$tessel" config profile set by-file --url "$url" --user file-user >/dev/null
token=$(cat "$work/token")
size=$(cat "$work/size")
list_size=$(cat "$work/list_size")
project_size=$(cat "$work/project_size")
mart_size=$(cat "$work/mart_size")

# Rows of one record's command $2 (an answer of $3 bytes at the path $4), under the title $1;
# then each pair of arguments after those: a query (tessel -j) next to the same jq filter.
rows() {
  local title=$1 get=$2 size=$3 path=$4 name cmd best_ms best_kb ms kb
  shift 4
  local curl="curl -s --noproxy '*' -H 'Authorization: Bearer $token' -H 'Accept: application/json' '$url$path'"
  local names=("tessel --output json" "tessel --output yaml" "tessel (table)" "curl | jq .")
  while [ $# -ge 2 ]; do
    names+=("tessel -j $1" "curl | jq $2")
    shift 2
  done
  echo "$title; best of $RUNS runs ($(nproc) cores)"
  printf "%-30s %10s %14s %8s\n" "command" "wall ms" "peak RSS KiB" "x answer"
  for name in "${names[@]}"; do
    case $name in
      "tessel --output json") cmd="$get --output json" ;;
      "tessel --output yaml") cmd="$get --output yaml" ;;
      "tessel (table)") cmd="$get" ;;
      "curl | jq .") cmd="$curl | jq ." ;;
      "tessel -j "*) cmd="$get --output json -j '${name#tessel -j }'" ;;
      "curl | jq "*) cmd="$curl | jq '${name#curl | jq }'" ;;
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
}

rows "one flow of $((size / 1000000)) MB (a $STRING_MB MB description)" \
  "$tessel velder flow get --flow-id f-1 --project-id p-1 --profile by-file" "$size" \
  "/data_intg/v3/data_intg_flows/f-1?project_id=p-1"
if [ "$MART_MIB" -gt 0 ]; then
  instance=00000000-0000-0000-0000-000000000000
  rows "one data mart of $((mart_size / 1000000)) MB (a description of one $MART_MIB MiB line)" \
    "env TESSEL_ENABLE_GAUGEWELL=1 $tessel skerry data-mart get --data-mart-id dm-1 --service-instance-id $instance --profile by-file" \
    "$mart_size" "/gaugewell/$instance/v2/data_marts/dm-1"
fi
rows "one page listing that flow, $((list_size / 1000000)) MB" \
  "$tessel velder flow list --project-id p-1 --profile by-file" "$list_size" \
  "/data_intg/v3/data_intg_flows?project_id=p-1"

rows "one page of projects listing one whose description is that text, $((project_size / 1000000)) MB" \
  "$tessel project list --profile by-file" "$project_size" "/v2/projects" \
  "resources[0].entity.name" ".resources[0].entity.name" \
  "resources[0].entity.description" ".resources[0].entity.description"

# The cut answers: each must fail; its peak against the whole answer's size.
echo "the flow's answer of $((size / 1000000)) MB cut short; best of $RUNS runs"
printf "%-30s %10s %14s %8s  %s\n" "command" "wall ms" "peak RSS KiB" "x answer" "error"
for flow_id in f-cut f-chunked; do
  case $flow_id in
    f-cut) name="length announced, half sent" ;;
    f-chunked) name="chunked, dropped halfway" ;;
  esac
  best_ms= best_kb=
  for _ in $(seq "$RUNS"); do
    read -r ms kb _ < <(bench_measure "$tessel velder flow get --flow-id $flow_id --project-id p-1 --profile by-file" 2>/dev/null)
    if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then best_ms=$ms; fi
    if [ -z "$best_kb" ] || [ "$kb" -gt "$best_kb" ]; then best_kb=$kb; fi
  done
  awk -v n="$name" -v ms="$best_ms" -v kb="$best_kb" -v s="$size" -v e="$(head -c 120 "$work/err" | tr '\n' ' ')" \
    'BEGIN { printf "%-30s %10s %14s %8.2f  %s\n", n, ms, kb, kb * 1024 / s, e }'
done
