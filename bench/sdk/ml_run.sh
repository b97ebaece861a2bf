#!/usr/bin/env bash
# Machine-learning client figures in one run:
#   - one DeploymentsList call through the generated client next to curl (Release build);
#   - a pager's GetAll over 100 pages of 100 items: time and peak memory (Release build);
#   - the compile time of each generated unit of the client in the test build (ASan+UBSan,
#     -O1), compiled again without ccache, TESSEL_JOBS at a time.
# Usage: bench/sdk/ml_run.sh   (TESSEL_BENCH_BUILD_DIR: Release build dir, default build/rel;
#        TESSEL_TEST_BUILD_DIR: test build dir, default build/test; SKIP_COMPILE=1 skips the last)
set -euo pipefail
cd "$(dirname "$0")/../.."
rel=${TESSEL_BENCH_BUILD_DIR:-build/rel}
test_build=${TESSEL_TEST_BUILD_DIR:-build/test}
jobs=${TESSEL_JOBS:-2}
if [ ! -f "$rel/build.ninja" ]; then
  cmake -S . -B "$rel" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_SANITIZE=OFF >/dev/null
fi
cmake --build "$rel" --target ml_bench -j "$jobs" >/dev/null
unset HTTP_PROXY HTTPS_PROXY http_proxy https_proxy
"$rel/bench/sdk/ml_bench" --call-vs-curl --calls="${CALLS:-300}"
"$rel/bench/sdk/ml_bench" --get-all --pages=100 --per-page=100 --runs="${RUNS:-5}"

[ "${SKIP_COMPILE:-0}" = 1 ] && exit 0
if [ ! -f "$test_build/build.ninja" ]; then
  echo "no test build in $test_build (scripts/test makes it)" >&2
  exit 1
fi
lib=src/sdk/haldenmachinelearningv4/libtessel_sdk_haldenmachinelearningv4.a
cmake --build "$test_build" --target tessel_sdk_haldenmachinelearningv4 -j "$jobs" >/dev/null  # generated sources in place
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$test_build" && ninja -t commands "$lib") | grep -- ' -c .*gen/sdk/haldenmachinelearningv4/' |
  sed -e 's#^.*/usr/bin/ccache ##' -e 's# -MD -MT [^ ]* -MF [^ ]*##' -e 's# -o [^ ]*\.o # -o /dev/null #' >"$work/cmds"
i=0
while IFS= read -r cmd; do
  i=$((i + 1))
  unit=$(grep -o '[^ /]*\.cpp$' <<<"$cmd")
  printf 'cd %q\ns=$(date +%%s.%%N)\n%s\necho "%s $(echo "$(date +%%s.%%N) - $s" | bc)"\n' \
    "$test_build" "$cmd" "$unit" >"$work/unit$i.sh"
done <"$work/cmds"
start=$(date +%s.%N)
ls "$work"/unit*.sh | CCACHE_DISABLE=1 xargs -P "$jobs" -n 1 bash | sort -k2 -n -r >"$work/times"
total=$(echo "$(date +%s.%N) - $start" | bc)
awk '{printf "  %-32s %6.1f s\n", $1, $2; sum += $2} END {printf "units: %d, compile time summed %.1f s\n", NR, sum}' "$work/times"
printf 'wall time at %s jobs: %.1f s\n' "$jobs" "$total"
