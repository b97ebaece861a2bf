#!/usr/bin/env bash
# `tessel asset file upload` and `download` on a public-cloud profile, through the object-storage
# back-end, against s3rver itself (the peer's verifying proxy holds bodies whole, so it is not
# what is measured): a 1 GiB upload, a 1 GiB download and a 64 MiB ranged download
# (--byte-limit), the transfer client's `job run download-results` of the 1 GiB object and its
# UploadFile in process (quarnel_upload.cpp), next to curl with the same signature (--aws-sigv4, the payload left unsigned:
# curl 7.88 sends no payload hash of its own). The program is tests/e2e/cloud_main.cpp (the
# public cloud's domain at 127.0.0.1) in a Release build; the local platform answers the
# identity token and the project's storage record. Wall seconds, CPU seconds and peak memory,
# in rounds; the upload reads its file once more for its payload hash before it sends it, so
# that pass is also timed alone (sha256sum of the file).
# CLOUD_FILES_NO_BUILD=1 takes the programs as they are in TESSEL_BENCH_BUILD_DIR (a sanitized
# test build only checks the script: its figures are not the program's).
# Usage: bench/transfer/cloud_files.sh [--size-mib=N] [--range-mib=N] [--rounds=N]
set -euo pipefail
cd "$(dirname "$0")/../.."
size=1024
range=64
rounds=3
for arg in "$@"; do
  case $arg in
    --size-mib=*) size=${arg#*=} ;;
    --range-mib=*) range=${arg#*=} ;;
    --rounds=*) rounds=${arg#*=} ;;
    *) echo "usage: $0 [--size-mib=N] [--range-mib=N] [--rounds=N]" >&2; exit 2 ;;
  esac
done
build=${TESSEL_BENCH_BUILD_DIR:-build/rel}
if [ "${CLOUD_FILES_NO_BUILD:-0}" != 1 ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_SANITIZE=OFF -DTESSEL_BENCH=ON >/dev/null
  cmake --build "$build" --target tessel_cloud fakeplatform quarnel_upload -j "${TESSEL_JOBS:-3}" >/dev/null
fi
tessel=$build/tests/e2e/tessel_cloud
fp=$build/tests/fakeplatform/fakeplatform
quarnel_upload=$build/bench/transfer/quarnel_upload

work=$(mktemp -d "${TMPDIR:-/tmp}/tessel-cloud-files-XXXXXX")
peer_pid=
fp_pid=
cleanup() {
  # The platform inherited the peer's input: it goes first, so that closing ours ends the peer.
  [ -n "$fp_pid" ] && { kill "$fp_pid" 2>/dev/null || true; wait "$fp_pid" 2>/dev/null || true; }
  exec 9>&-  # the peer ends when its standard input closes
  [ -n "$peer_pid" ] && wait "$peer_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
. bench/common/platform.sh
bench_isolated_home

mkfifo "$work/peer.in"
node --openssl-legacy-provider tests/objstore/peer/peer.js <"$work/peer.in" >"$work/peer.out" 2>"$work/peer.err" &
peer_pid=$!
exec 9>"$work/peer.in"
for _ in $(seq 100); do [ -s "$work/peer.out" ] && break; sleep 0.1; done
up=$(sed -n 's/.*"upstream":"\([^"]*\)".*/\1/p' "$work/peer.out")
[ -n "$up" ] || { echo "s3rver did not start" >&2; cat "$work/peer.err" >&2; exit 1; }
curl -sf -X PUT "$up/bench" >/dev/null

key=S3RVER  # s3rver's own key pair: the bench talks to it directly, past the proxy
secret=S3RVER
cat >"$work/routes.json" <<JSON
{"routes": [
  {"method": "POST", "path": "/identity/token", "answers": [{"status": 200,
    "headers": {"Content-Type": "application/json"},
    "body": {"access_token": "a.b.c", "refresh_token": "r", "token_type": "Bearer", "expires_in": 3600,
             "expiration": 4102444800}}]},
  {"method": "GET", "path": "/v2/projects/P", "answers": [{"status": 200,
    "headers": {"Content-Type": "application/json"},
    "body": {"metadata": {"guid": "P"}, "entity": {"name": "bench", "storage": {"type": "bmcos_object_storage",
      "properties": {"bucket_name": "bench", "endpoint_url": "$up",
        "credentials": {"editor": {"api_key": "k", "access_key_id": "$key", "secret_access_key": "$secret",
                                   "service_id": "s"}}}}}}}]}
]}
JSON
bench_start_platform "$work/routes.json"
export TESSEL_TEST_CLOUD_URL=$url
"$tessel" config user set u1 --apikey K-bench >/dev/null
"$tessel" config profile set p1 --url "$url" --user u1 >/dev/null

file=$work/data.bin
head -c $((size << 20)) /dev/urandom >"$file"
cat "$file" >/dev/null  # in the page cache before the first timed reader

# label MiB command...: wall, MiB/s, CPU (user + system) and peak resident size.
timed() {
  local label=$1 mib=$2
  shift 2
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  local wall user sys kib
  read -r wall user sys kib <"$work/time"
  printf '%-52s %7s s %8.1f MiB/s  CPU %6.2f s  peak RSS %8s KiB\n' "$label" "$wall" \
    "$(echo "$mib / ($wall + 0.001)" | bc -l)" "$(echo "$user + $sys" | bc)" "$kib"
}
curl_sig=(--aws-sigv4 "aws:amz:us-standard:s3" --user "$key:$secret" -H "x-amz-content-sha256: UNSIGNED-PAYLOAD")

echo "s3rver at $up; ${size} MiB, ranged ${range} MiB"
for ((round = 1; round <= rounds; round++)); do
  echo "round $round"
  timed "tessel asset file upload ($size MiB)" "$size" "$tessel" asset file upload --project-id P --path big.bin --file "$file"
  timed "  its hashing pass alone: sha256sum" "$size" sha256sum "$file"
  timed "curl -T (unsigned payload)" "$size" curl -sf "${curl_sig[@]}" -T "$file" -o /dev/null "$up/bench/curl.bin"
  timed "tessel asset file download ($size MiB)" "$size" "$tessel" asset file download --project-id P --path big.bin \
    --output-file "$work/down.bin"
  cmp -s "$file" "$work/down.bin" || { echo "the download differs" >&2; exit 1; }
  timed "curl -o" "$size" curl -sf "${curl_sig[@]}" -o "$work/curl.bin" "$up/bench/big.bin"
  timed "tessel asset file download --byte-limit ($range MiB)" "$range" "$tessel" asset file download --project-id P \
    --path big.bin --output-file "$work/range.bin" --byte-limit $((range << 20))
  [ "$(stat -c %s "$work/range.bin")" = $((range << 20)) ] || { echo "the ranged download has the wrong size" >&2; exit 1; }
  timed "curl -r 0-$(((range << 20) - 1)) -o" "$range" curl -sf "${curl_sig[@]}" -r "0-$(((range << 20) - 1))" \
    -o "$work/curl-range.bin" "$up/bench/big.bin"
  # The transfer client: a run's result, and UploadFile in process.
  curl -sf "${curl_sig[@]}" -T "$file" -o /dev/null "$up/bench/job_run/r-1/outputs/big"
  timed "tessel job run download-results ($size MiB)" "$size" "$tessel" job run download-results --run-id r-1 \
    --project-id P --outputs "[{\"name\":\"big\",\"path\":\"$work/job.bin\"}]"
  cmp -s "$file" "$work/job.bin" || { echo "the result differs" >&2; exit 1; }
  timed "quarnel UploadFile in process ($size MiB)" "$size" "$quarnel_upload" "$up" bench "$key" "$secret" "$file" \
    quarnel.bin
  rm -f "$work/down.bin" "$work/curl.bin" "$work/range.bin" "$work/curl-range.bin" "$work/job.bin"
done
