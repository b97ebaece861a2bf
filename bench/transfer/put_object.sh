#!/usr/bin/env bash
# One PutObject of a 1 GiB file through the S3 client against s3rver (without the verifying
# proxy), next to what a careful shell does with the same file: `sha256sum` for the digest, then
# `curl -T`. The client reads the file once for every digest the request needs (Content-MD5 and
# the payload's SHA-256, in one pass) and once more to send it. Wall seconds, CPU seconds and peak
# memory of each, in rounds (a shared machine is noisy: compare the best of each row), then the
# ratio of the best client run to the best pair.
# Usage: bench/transfer/put_object.sh [--size-mib=N] [--rounds=N]
set -euo pipefail
cd "$(dirname "$0")/../.."
size=1024
rounds=3
for arg in "$@"; do
  case $arg in
    --size-mib=*) size=${arg#*=} ;;
    --rounds=*) rounds=${arg#*=} ;;
    *) echo "usage: $0 [--size-mib=N] [--rounds=N]" >&2; exit 2 ;;
  esac
done
build=${TESSEL_BENCH_BUILD_DIR:-build/rel}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_SANITIZE=OFF -DTESSEL_BENCH=ON >/dev/null
cmake --build "$build" --target objstore_s3_bench -j "${TESSEL_JOBS:-3}" >/dev/null
bench=$build/bench/objstore/s3_client/objstore_s3_bench
unset HTTP_PROXY HTTPS_PROXY http_proxy https_proxy ALL_PROXY all_proxy

work=$(mktemp -d "${TMPDIR:-/tmp}/tessel-putobject-XXXXXX")
peer_pid=
cleanup() {
  exec 9>&-  # the peer ends when its standard input closes
  [ -n "$peer_pid" ] && wait "$peer_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/peer.in"
node --openssl-legacy-provider tests/objstore/peer/peer.js <"$work/peer.in" >"$work/peer.out" 2>"$work/peer.err" &
peer_pid=$!
exec 9>"$work/peer.in"
for _ in $(seq 100); do [ -s "$work/peer.out" ] && break; sleep 0.1; done
up=$(sed -n 's/.*"upstream":"\([^"]*\)".*/\1/p' "$work/peer.out")
[ -n "$up" ] || { echo "s3rver did not start" >&2; cat "$work/peer.err" >&2; exit 1; }

file=$work/data.bin
head -c $((size << 20)) /dev/urandom >"$file"
cat "$file" >/dev/null  # in the page cache before the first timed reader
curl -sf -X PUT "$up/bench" >/dev/null

best_client=
best_pair=
# label command...: wall, CPU (user + system) and peak resident size; the wall time in $last.
timed() {
  local label=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  local wall user sys kib
  read -r wall user sys kib <"$work/time"
  last=$wall
  printf '%-44s %8s s  CPU %6.2f s  peak RSS %7s KiB\n' "$label" "$wall" "$(echo "$user + $sys" | bc)" "$kib"
}
pair() { sha256sum "$1" >/dev/null && curl -sf -T "$1" -o /dev/null "$2"; }
export -f pair

echo "s3rver at $up; ${size} MiB"
for ((round = 1; round <= rounds; round++)); do
  echo "round $round"
  timed "client: one PutObject (MD5 + SHA-256, send)" "$bench" "$up" bench put-one "$file"
  if [ -z "$best_client" ] || (($(echo "$last < $best_client" | bc))); then best_client=$last; fi
  timed "sha256sum, then curl -T (unsigned)" bash -c 'pair "$0" "$1"' "$file" "$up/bench/pair"
  if [ -z "$best_pair" ] || (($(echo "$last < $best_pair" | bc))); then best_pair=$last; fi
done
printf 'best: client %s s, pair %s s: %.2fx\n' "$best_client" "$best_pair" "$(echo "$best_client / $best_pair" | bc -l)"
