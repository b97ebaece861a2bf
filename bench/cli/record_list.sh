#!/usr/bin/env bash
# Whole-process `tessel skerry data-set record list` over one answer of RECORDS model-monitoring
# records (open `values` objects, annotations), as a table and with `--output json`, next to
# curl piped into jq printing the same rows: wall time and peak memory, against the local test
# platform on 127.0.0.1 (a private installation's profile: the group's activated URL).
#   bench/cli/record_list.sh              builds Release in build/bench-cli, then measures
#   RECORDS=10000 RUNS=3 bench/cli/record_list.sh
# Wall time is the best of RUNS, peak memory the highest. The jq table prints the id and the
# values of each record as text; tessel's table prints its own two columns per record.
# Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

RECORDS=${RECORDS:-10000}
RUNS=${RUNS:-3}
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
fp_pid=
trap '[ -n "$fp_pid" ] && kill "$fp_pid" 2>/dev/null; rm -rf "$work"' EXIT
. bench/common/platform.sh

instance=00000000-0000-0000-0000-000000000000
path="/gaugewell/$instance/v2/data_sets/ds-1/records"
python3 - "$work" "$RECORDS" "$path" <<'PY'
import base64, json, sys
work, n, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
b64 = lambda s: base64.urlsafe_b64encode(s.encode()).decode().rstrip("=")
token = b64('{"alg":"none","typ":"JWT"}') + "." + b64('{"uid":"1000331001","iat":1700000000,"exp":4102444800}') + "."
j = lambda status, body: {"status": status, "headers": {"Content-Type": "application/json"}, "body": body}
records = [{"metadata": {"id": "rec-%08d" % k, "url": "/v2/data_sets/ds-1/records/rec-%08d" % k,
                         "created_at": "2026-12-01T10:%02d:%02d.000Z" % (k // 60 % 60, k % 60)},
            "entity": {"annotations": {"source": "bench"},
                       "values": {"age": 20 + k % 50, "income": 1000.5 + k, "region": "r%d" % (k % 7),
                                  "scoring_id": "s-%d" % k, "prediction": "yes" if k % 2 else "no",
                                  "probability": [0.25, 0.75]}}} for k in range(n)]
answer = {"records": records, "total_count": n}
routes = [dict(method="POST", path="/oriel-api/v1/authorize", **j(200, {"token": token})),
          dict(method="GET", path="/v2/spaces/heartbeat", **j(200, {"version": "2.0"})),
          {"method": "GET", "path": "/diag", "status": 200, "headers": {"Content-Type": "text/plain"},
           "body": "4.6.1.0 bench"},
          dict(method="GET", path=path, **j(200, answer))]
json.dump({"routes": routes}, open(work + "/routes.json", "w"))
open(work + "/token", "w").write(token)
open(work + "/answer.bytes", "w").write(str(len(json.dumps(answer))))
PY
bench_start_platform "$work/routes.json"

bench_isolated_home
cd "$HOME"
"$tessel" config user set file-user --token-file "$work/token" >/dev/null
"$tessel" config profile set by-file --url "$url" --user file-user >/dev/null

token=$(cat "$work/token")
export TESSEL_ENABLE_GAUGEWELL=1
tessel_cmd="$tessel skerry data-set record list --data-set-id ds-1 --service-instance-id $instance --profile by-file"
curl_cmd="curl -s --noproxy '*' -H 'Authorization: Bearer $token' -H 'Accept: application/json' '$url$path'"
table_filter='.records[] | [.metadata.id, (.entity.values | tostring)] | @tsv'
json_filter='.'


echo "skerry data-set record list over $RECORDS records ($(($(cat "$work/answer.bytes") / 1024)) KiB), best of $RUNS runs ($(nproc) cores)"
printf "%-18s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
for name in "tessel table" "tessel json" "curl | jq table" "curl | jq json"; do
  case $name in
    "tessel table") cmd=$tessel_cmd ;;
    "tessel json") cmd="$tessel_cmd --output json" ;;
    "curl | jq table") cmd="$curl_cmd | jq -r '$table_filter'" ;;
    "curl | jq json") cmd="$curl_cmd | jq '$json_filter'" ;;
  esac
  best_ms= best_kb= lines=
  for _ in $(seq "$RUNS"); do
    read -r ms kb lines < <(bench_measure "$cmd")
    if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then best_ms=$ms; fi
    if [ -z "$best_kb" ] || [ "$kb" -gt "$best_kb" ]; then best_kb=$kb; fi
  done
  printf "%-18s %10s %14s %10s\n" "$name" "$best_ms" "$best_kb" "$lines"
done
