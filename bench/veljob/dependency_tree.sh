#!/usr/bin/env bash
# One item's `list-dependencies --deep` tree printed in process from a chain of CHAIN flows
# (each uses the next) and a full binary tree of TREE flows, next to python3 printing the same
# lines from the same graph with an explicit stack: wall time and peak memory, output to
# /dev/null (a chain of 25,000 prints about 1.25 GB).
#   bench/veljob/dependency_tree.sh [build-dir]   (default build/bench, configured as Release if missing)
#   CHAIN=25000 TREE=2047 RUNS=3 bench/veljob/dependency_tree.sh build/test
# Wall time is the best of RUNS, peak memory the highest. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

CHAIN=${CHAIN:-25000}
TREE=${TREE:-2047}
RUNS=${RUNS:-3}
build=${1:-build/bench}
. bench/common/platform.sh
bench_need /usr/bin/time python3
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON >/dev/null
fi
cmake --build "$build" --target veljob_dependency_tree -j "${JOBS:-3}" >/dev/null
driver="$PWD/$build/bench/veljob/veljob_dependency_tree"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for shape in "chain $CHAIN" "tree $TREE"; do
  echo "dependency tree: $shape, best of $RUNS runs ($(nproc) cores)"
  printf "%-22s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
  bench_best_row "printDepsUses" "'$driver' $shape"
  bench_best_row "python3 stack" "python3 bench/veljob/dependency_tree.py $shape"
done
