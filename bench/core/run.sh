#!/usr/bin/env bash
# Builds the HTTP-core bench without sanitizers and prints its figures.
# Usage: bench/core/run.sh [--gets=N] [--size-mib=N]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TESSEL_BENCH_BUILD_DIR:-build/core-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_SANITIZE=OFF >/dev/null
cmake --build "$build" --target core_bench -j "${TESSEL_JOBS:-3}" >/dev/null
env -u HTTP_PROXY -u HTTPS_PROXY -u http_proxy -u https_proxy "$build/bench/core/core_bench" "$@"
