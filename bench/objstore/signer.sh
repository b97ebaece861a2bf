#!/usr/bin/env bash
# Builds the signing bench without sanitizers and prints its figures.
# Usage: bench/objstore/signer.sh [signatures per round]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TESSEL_BENCH_BUILD_DIR:-build/rel}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_SANITIZE=OFF -DTESSEL_BENCH=ON >/dev/null
cmake --build "$build" --target objstore_signer_bench -j "${TESSEL_JOBS:-2}" >/dev/null
"$build/bench/objstore/objstore_signer_bench" "$@"
