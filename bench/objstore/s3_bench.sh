#!/usr/bin/env bash
# The S3 client against s3rver without the verifying proxy, next to curl sending the same bytes
# unsigned: a multipart upload (parts streamed from file ranges), one PutObject, a GetObject with
# Range, and ListObjectsV2Pages over a seeded bucket. Prints seconds and peak resident size.
# Usage: bench/objstore/s3_bench.sh [size-MiB (1024)] [parts (64)] [keys (10000)]
set -euo pipefail
cd "$(dirname "$0")/../.."
size_mib=${1:-1024}
parts=${2:-64}
keys=${3:-10000}
build=${TESSEL_BENCH_BUILD_DIR:-build/rel}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_SANITIZE=OFF -DTESSEL_BENCH=ON >/dev/null
cmake --build "$build" --target objstore_s3_bench -j "${TESSEL_JOBS:-2}" >/dev/null
bench=$build/bench/objstore/s3_client/objstore_s3_bench
unset HTTP_PROXY HTTPS_PROXY http_proxy https_proxy ALL_PROXY all_proxy

work=$(mktemp -d "${TMPDIR:-/tmp}/tessel-s3bench-XXXXXX")
peer_pid=
cleanup() {
  exec 9>&-  # the peer ends when its standard input closes
  [ -n "$peer_pid" ] && wait "$peer_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/peer.in"
# (the legacy provider: s3rver seals its continuation tokens with DES)
node --openssl-legacy-provider tests/objstore/peer/peer.js <"$work/peer.in" >"$work/peer.out" 2>"$work/peer.err" &
peer_pid=$!
exec 9>"$work/peer.in"
for _ in $(seq 100); do [ -s "$work/peer.out" ] && break; sleep 0.1; done
up=$(sed -n 's/.*"upstream":"\([^"]*\)".*/\1/p' "$work/peer.out")
[ -n "$up" ] || { echo "s3rver did not start" >&2; cat "$work/peer.err" >&2; exit 1; }

file=$work/data.bin
head -c $((size_mib << 20)) /dev/urandom >"$file"
part_bytes=$(( (size_mib << 20) / parts ))
(cd "$work" && split -b "$part_bytes" -d -a 3 data.bin part.)
curl -sf -X PUT "$up/bench" >/dev/null

timed() {  # label command...: wall seconds and peak resident KiB of the command
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  read -r secs kib <"$work/time"
  printf '%-44s %8s s  peak RSS %7s KiB\n' "$label" "$secs" "$kib"
}

curl_parts() {
  local id
  id=$(curl -sf -X POST "$up/bench/cparts?uploads" | sed -n 's:.*<UploadId>\(.*\)</UploadId>.*:\1:p')
  local body="<CompleteMultipartUpload>" i=1 etag
  for p in "$work"/part.*; do
    etag=$(curl -sf -T "$p" -D - -o /dev/null "$up/bench/cparts?partNumber=$i&uploadId=$id" |
      sed -n 's/^[Ee][Tt][Aa][Gg]: *\(.*\)\r$/\1/p')
    body+="<Part><PartNumber>$i</PartNumber><ETag>$etag</ETag></Part>"
    i=$((i + 1))
  done
  curl -sf -X POST --data-binary "$body</CompleteMultipartUpload>" "$up/bench/cparts?uploadId=$id" >/dev/null
}
export -f curl_parts
export up work

echo "s3rver at $up; ${size_mib} MiB in $parts parts; listing of $keys keys"
timed "client: multipart upload, $parts parts" "$bench" "$up" bench put-parts "$file" "$parts"
timed "curl: the same parts, unsigned" bash -c curl_parts
timed "client: one PutObject" "$bench" "$up" bench put-one "$file"
timed "curl: one PUT, unsigned" curl -sf -T "$file" -o /dev/null "$up/bench/cone"
timed "client: GetObject, Range of the whole size" "$bench" "$up" bench get-range one $((size_mib << 20))
timed "curl: GET with the same Range" curl -sf -r 0-$(((size_mib << 20) - 1)) -o /dev/null "$up/bench/one"

timed "client: seed $keys keys (16 tasks)" "$bench" "$up" benchlist seed "$keys"
timed "client: ListObjectsV2Pages, pages of 1000" "$bench" "$up" benchlist list 1000
curl_pages() {
  local token= page n=0
  while :; do
    if [ -z "$token" ]; then
      page=$(curl -sfG "$up/benchlist" --data-urlencode "list-type=2" --data-urlencode "max-keys=1000")
    else
      page=$(curl -sfG "$up/benchlist" --data-urlencode "list-type=2" --data-urlencode "max-keys=1000" \
        --data-urlencode "continuation-token=$token")
    fi
    n=$((n + 1))
    token=$(printf '%s' "$page" | sed -n 's:.*<NextContinuationToken>\([^<]*\)</NextContinuationToken>.*:\1:p')
    [ -n "$token" ] || break
  done
  echo "$n pages"
}
export -f curl_pages
timed "curl: the same pages" bash -c curl_pages
