#!/usr/bin/env bash
# Drift archives through the model-monitoring client: a download (the answer's stream copied to
# a file) and an upload (a file as a stream of unknown length, sent chunked) of a 1 GiB archive,
# next to `curl -o` and `curl -T` against the same local platform, which runs in a process of
# its own and takes uploads into a sink. Wall time and peak memory of each client process from
# /usr/bin/time -v; the client's peak must not grow with the archive.
# Usage: bench/sdk/drift_run.sh [--size-mib=N]   (TESSEL_BENCH_BUILD_DIR: Release build dir,
#        default build/rel)
set -euo pipefail
cd "$(dirname "$0")/../.."
size=1024
for arg in "$@"; do
  case $arg in
    --size-mib=*) size=${arg#*=} ;;
    *) echo "usage: $0 [--size-mib=N]" >&2; exit 2 ;;
  esac
done
build=${TESSEL_BENCH_BUILD_DIR:-build/rel}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_SANITIZE=OFF >/dev/null
fi
cmake --build "$build" --target drift_bench -j "${TESSEL_JOBS:-3}" >/dev/null
bin=$build/bench/sdk/drift_bench
work=$(mktemp -d "${TMPDIR:-/tmp}/tessel-drift-bench-XXXXXX")
server=""
cleanup() {
  if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
unset HTTP_PROXY HTTPS_PROXY http_proxy https_proxy ALL_PROXY all_proxy NO_PROXY no_proxy

"$bin" serve --port-file "$work/port" --size-mib "$size" 2>"$work/serve.log" &
server=$!
for _ in $(seq 200); do [[ -s $work/port ]] && break; sleep 0.1; done
url=http://127.0.0.1:$(cat "$work/port")
head -c $((size << 20)) /dev/urandom >"$work/up.bin"

row() {  # label, command...
  local label=$1
  shift
  /usr/bin/time -v "$@" 2>"$work/time" >/dev/null || { cat "$work/time" >&2; exit 1; }
  awk -v l="$label" '/Elapsed \(wall clock\)/ {w = $NF} /Maximum resident set size/ {m = $NF}
    END {n = split(w, p, ":"); s = (n == 3) ? p[1] * 3600 + p[2] * 60 + p[3] : p[1] * 60 + p[2];
         printf "  %-28s %7.2f s  %7.1f MiB peak\n", l, s, m / 1024}' "$work/time"
}
archive=$url/gaugewell/i/v2/monitoring_services/drift/monitor_instances/mi/archives
echo "drift archive of $size MiB:"
row "download, client" "$bin" download "$url" "$work/down.bin"
row "download, curl -o" curl -s --noproxy '*' -H 'Accept: application/octet-stream' -o "$work/down-curl.bin" "$archive"
cmp "$work/down.bin" "$work/down-curl.bin" || { echo "the downloads differ" >&2; exit 1; }
row "upload, client (chunked)" "$bin" upload "$url" "$work/up.bin"
row "upload, curl -T" curl -s --noproxy '*' -H 'Content-Type: application/octet-stream' -T "$work/up.bin" -X POST \
  "$url/gaugewell/i/v2/monitoring_services/drift/data_marts/dm/subscriptions/s/archives"
row "upload, curl -T (chunked)" curl -s --noproxy '*' -H 'Content-Type: application/octet-stream' \
  -H 'Transfer-Encoding: chunked' -T "$work/up.bin" -X POST \
  "$url/gaugewell/i/v2/monitoring_services/drift/data_marts/dm/subscriptions/s/archives"
grep '^serve: upload' "$work/serve.log" | sed 's/^/  /'
