#!/usr/bin/env bash
# The job tool's streamed raw download (pipelineGetRestAPI into a file) of SIZE bytes, next to
# `curl -o` of the same URL: wall time and peak memory. A python3 http.server on 127.0.0.1
# serves a sparse file of SIZE bytes.
#   bench/veljob/stream.sh [build-dir]      (default build/bench, configured as Release if missing)
#   SIZE=256M RUNS=3 bench/veljob/stream.sh build/test
# Wall time is the best of RUNS, peak memory the highest. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

SIZE=${SIZE:-1G}
RUNS=${RUNS:-3}
build=${1:-build/bench}
. bench/common/platform.sh
bench_need /usr/bin/time curl python3 truncate
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON >/dev/null
fi
cmake --build "$build" --target veljob_stream >/dev/null
driver="$PWD/$build/bench/veljob/veljob_stream"

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/served"
truncate -s "$SIZE" "$work/served/big.bin"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$work/served" "$port" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 600); do curl -s -o /dev/null --noproxy '*' "http://127.0.0.1:$port/" && break; sleep 0.05; done
url="http://127.0.0.1:$port"
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY

echo "streamed download of $SIZE, best of $RUNS runs ($(nproc) cores)"
printf "%-22s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
bench_best_row "pipelineGetRestAPI" "'$driver' '$url' /big.bin '$work/got.bin'"
cmp -s "$work/got.bin" "$work/served/big.bin" || echo "the streamed file differs from the served one" >&2
rm -f "$work/got.bin"
bench_best_row "curl -o" "curl -s --noproxy '*' -o '$work/got.bin' '$url/big.bin'"
