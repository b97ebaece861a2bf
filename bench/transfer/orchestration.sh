#!/usr/bin/env bash
# The orchestration group's transfers against the local test platform, each next to what a user
# would do instead, wall time and peak RSS of each (the peer's RSS is that of its largest
# process):
# - `upload-artifact` of an ARTIFACT_MIB MiB file (packed into a tar.gz, then stored into the
#   project's bucket, which the platform takes into a sink) next to `tar czf` followed by
#   `curl --aws-sigv4 -T`;
# - `store-logs` over RUNS job runs of one pipeline, three files of FILE_MIB MiB each, next to
#   curl for each file followed by `zip`. The archive's entries are streamed, so tessel's peak
#   memory stays flat whatever the run count.
# - `upload-log` of a LOG_MIB MiB log that is one line, and of one of ordinary lines (base64 text,
#   76 a line), next to `gzip -c` into `curl --aws-sigv4 -T -`. Each line's record is written as
#   it is read, so the peak stays flat however long the line.
# PARTS (default "artifact logs log") picks the parts.
#   bench/transfer/orchestration.sh             builds Release in build/bench-orch, then measures
#   RUNS=100 FILE_MIB=10 ARTIFACT_MIB=1024 LOG_MIB=64 bench/transfer/orchestration.sh
# Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

RUNS=${RUNS:-100}
FILE_MIB=${FILE_MIB:-10}
ARTIFACT_MIB=${ARTIFACT_MIB:-1024}
LOG_MIB=${LOG_MIB:-64}
PARTS=${PARTS:-artifact logs log}
part() { [[ " $PARTS " == *" $1 "* ]]; }
build=${TESSEL_BENCH_ORCH_BUILD_DIR:-build/bench-orch}
if [ -z "${TESSEL_BENCH_ORCH_NO_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON -DTESSEL_BENCH=OFF >/dev/null
  cmake --build "$build" --target tessel fakeplatform -j "${JOBS:-3}" >/dev/null
fi
tessel="$PWD/$build/src/main/tessel"
fp="$PWD/$build/tests/fakeplatform/fakeplatform"

work=$(mktemp -d)
fp_pid=
trap '[ -n "$fp_pid" ] && kill "$fp_pid" 2>/dev/null; rm -rf "$work"' EXIT
. bench/common/platform.sh

token=$(python3 - "$work" "$RUNS" "$FILE_MIB" <<'PY'
import base64, json, os, sys
work, runs, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
storage = {"type": "bmcos_object_storage", "properties": {
    "bucket_name": "b", "endpoint_url": "${http_url}",
    "credentials": {"admin": {"access_key_id": "AK", "secret_access_key": "SK"}}}}
b64 = lambda s: base64.urlsafe_b64encode(s.encode()).decode().rstrip("=")
token = b64('{"alg":"none","typ":"JWT"}') + "." + b64('{"uid":"1000331001","iat":1700000000,"exp":4102444800}') + "."
j = lambda status, body: {"status": status, "headers": {"Content-Type": "application/json"}, "body": body}
meta = lambda i, t: {"asset_id": i, "asset_type": t, "asset_category": "USER"}
# A log-like file: base64 text lines, compressible about as run logs are.
content = base64.encodebytes(os.urandom(mib * 1024 * 1024 * 3 // 4)).decode()
routes = [dict(method="POST", path="/v2/asset_types/orchestration_flow/search",
               **j(200, {"total_rows": 1, "results": [{"metadata": meta("pl-1", "orchestration_flow")}]})),
          dict(method="GET", path="/v2/jobs", **j(200, {"results": [{"metadata": meta("j-1", "job")}]})),
          dict(method="GET", path="/v2/jobs/j-1/runs",
               **j(200, {"results": [{"metadata": meta("r-%d" % i, "job_run")} for i in range(runs)]})),
          {"method": "GET", "path": "/v2/asset_files/*", "status": 200,
           "headers": {"Content-Type": "application/octet-stream"}, "body": content},
          dict(method="GET", path="/v2/projects/p-1",
               **j(200, {"metadata": {"guid": "p-1"}, "entity": {"name": "bench", "storage": storage}})),
          {"method": "PUT", "path": "/b/*", "status": 200, "headers": {"ETag": "\"e\""}, "body": "", "sink": True},
          dict(method="POST", path="/oriel-api/v1/authorize", **j(200, {"token": token})),
          dict(method="GET", path="/v2/spaces/heartbeat", **j(200, {"version": "2.0"})),
          {"method": "GET", "path": "/diag", "status": 200, "headers": {"Content-Type": "text/plain"},
           "body": "4.6.1.0 bench"}]
routes += [dict(method="GET", path="/v2/assets/r-%d" % i,
                **j(200, {"metadata": meta("r-%d" % i, "job_run"), "entity": {},
                          "attachments": [{"object_key": "artifacts/run-%d/x" % i}]})) for i in range(runs)]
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

peer="$work/peer.sh"
cat >"$peer" <<SH
set -e
rm -rf '$work/peer' '$work/peer.zip'
for i in \$(seq 0 $((RUNS - 1))); do
  mkdir -p '$work/peer/artifacts/run-'\$i
  for f in runlogs.json orchestrationflow.json pipelinerun.yaml; do
    curl -sf --noproxy '*' -H 'Authorization: Bearer $token' -o '$work/peer/artifacts/run-'\$i/\$f \
      '$url/v2/asset_files/artifacts%2Frun-'\$i'%2F'\$f'?byte_limit=67108864&project_id=p-1'
  done
done
cd '$work/peer' && zip -qr '$work/peer.zip' artifacts
SH

if part artifact; then
head -c $((ARTIFACT_MIB << 19)) /dev/urandom >"$work/model.bin"
# The last head closes the pipe early: base64 ending on SIGPIPE is expected.
{ head -c $((ARTIFACT_MIB << 19)) /dev/urandom | base64 -w 76 || true; } | head -c $((ARTIFACT_MIB << 19)) >>"$work/model.bin"
upload_peer="$work/upload_peer.sh"
cat >"$upload_peer" <<SH
set -e
tar czf '$work/peer.tgz' -C '$work' model.bin
curl -sf --noproxy '*' --aws-sigv4 'aws:amz:us-standard:s3' --user AK:SK -T '$work/peer.tgz' '$url/b/runs/7/peer.tgz' -o /dev/null
SH
echo "upload-artifact: $ARTIFACT_MIB MiB (half random, half base64 text; $(nproc) cores)"
printf "%-34s %10s %14s\n" "command" "wall ms" "peak RSS KiB"
read -r ms kb _ < <(TESSEL_ENABLE_ORCHESTRATION=1 TMPDIR="$work" bench_measure "'$tessel' orchestration upload-artifact --name model --file '$work/model.bin' --path runs/7 --project-id p-1 --progress=false")
printf "%-34s %10s %14s\n" "tessel orchestration upload-artifact" "$ms" "$kb"
read -r ms kb _ < <(bench_measure "bash '$upload_peer'")
printf "%-34s %10s %14s\n" "tar czf, then curl --aws-sigv4 -T" "$ms" "$kb"
rm -f "$work/model.bin" "$work/peer.tgz"
fi

if part logs; then
  echo "store-logs: $RUNS runs x 3 files of $FILE_MIB MiB ($(nproc) cores)"
  printf "%-34s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "zip bytes"
  read -r ms kb _ < <(TESSEL_ENABLE_ORCHESTRATION=1 bench_measure "'$tessel' orchestration store-logs -p p-1 -a '$work/logs.zip'")
  printf "%-34s %10s %14s %10s\n" "tessel orchestration store-logs" "$ms" "$kb" "$(stat -c %s "$work/logs.zip")"
  read -r ms kb _ < <(bench_measure "bash '$peer'")
  printf "%-34s %10s %14s %10s\n" "curl each file, then zip" "$ms" "$kb" "$(stat -c %s "$work/peer.zip")"
fi

if part log; then
  # One line of base64 text, and the same text in lines of 76.
  { head -c $((LOG_MIB << 20)) /dev/urandom | base64 -w 0 || true; } | head -c $((LOG_MIB << 20)) >"$work/one-line.log"
  { base64 -w 76 "$work/one-line.log" || true; } | head -c $((LOG_MIB << 20)) >"$work/lines.log"
  echo "upload-log: $LOG_MIB MiB ($(nproc) cores)"
  printf "%-34s %10s %14s\n" "command" "wall ms" "peak RSS KiB"
  for log in one-line lines; do
    read -r ms kb _ < <(TESSEL_ENABLE_ORCHESTRATION=1 TMPDIR="$work" bench_measure "'$tessel' orchestration upload-log --file '$work/$log.log' --path runs/7 --project-id p-1")
    printf "%-34s %10s %14s\n" "tessel orchestration upload-log, $log" "$ms" "$kb"
    read -r ms kb _ < <(bench_measure "gzip -c '$work/$log.log' | curl -sf --noproxy '*' --aws-sigv4 'aws:amz:us-standard:s3' --user AK:SK -T - '$url/b/runs/7/$log.log.gz' -o /dev/null")
    printf "%-34s %10s %14s\n" "gzip -c, then curl --aws-sigv4 -T -" "$ms" "$kb"
  done
fi
