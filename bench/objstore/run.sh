#!/usr/bin/env bash
# Builds the object-storage bench without sanitizers and prints its figures.
# Usage: bench/objstore/run.sh [--gets=N] [--builds=N]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TESSEL_BENCH_BUILD_DIR:-build/rel}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_SANITIZE=OFF -DTESSEL_BENCH=ON >/dev/null
cmake --build "$build" --target objstore_bench -j "${TESSEL_JOBS:-2}" >/dev/null
env -u HTTP_PROXY -u HTTPS_PROXY -u http_proxy -u https_proxy "$build/bench/objstore/objstore_bench" "$@"
cmake --build "$build" --target credentials_bench -j "${TESSEL_JOBS:-2}" >/dev/null
"$build/bench/objstore/credentials_bench"
