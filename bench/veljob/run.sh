#!/usr/bin/env bash
# The job tool's worker pool (bench/veljob/pool_bench.cpp) from a Release build, and beside it
# xargs -P 20 running the same waiting jobs as processes.
# Usage: bench/veljob/run.sh [build-dir]   (default build/bench, configured as Release if missing)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/bench}
runs=${RUNS:-5}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target veljob_pool_bench >/dev/null
"$build/bench/veljob/veljob_pool_bench"
best=
for _ in $(seq "$runs"); do
  t0=$(date +%s%N)
  for _ in $(seq 200); do echo 0.05; done | xargs -P 20 -n 1 sleep
  t=$(( ($(date +%s%N) - t0) / 1000000 ))
  [ -z "$best" ] || [ "$t" -lt "$best" ] && best=$t
done
echo "xargs -P 20 of 200 'sleep 0.05': $best ms (best of $runs), ideal 500 ms"
