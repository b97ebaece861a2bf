#!/usr/bin/env bash
# Data-integration client figures in one run (Release build):
#   - the flows pager's GetAllWithContext over 100 pages of 100 flows: time and peak memory;
#   - a 1 GiB ZipExportWithContext read to /dev/null next to `curl -o /dev/null` against the
#     same local platform: wall time, CPU and peak memory of each client process.
# Usage: bench/sdk/velder_run.sh [--size-mib=N]   (TESSEL_BENCH_BUILD_DIR: Release build dir,
#        default build/release)
set -euo pipefail
cd "$(dirname "$0")/../.."
size=1024
for arg in "$@"; do
  case $arg in
    --size-mib=*) size=${arg#*=} ;;
    *) echo "usage: $0 [--size-mib=N]" >&2; exit 2 ;;
  esac
done
rel=${TESSEL_BENCH_BUILD_DIR:-build/release}
if [ ! -f "$rel/build.ninja" ]; then
  cmake -S . -B "$rel" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$rel" --target velder_bench -j "${TESSEL_JOBS:-3}" >/dev/null
bin=$rel/bench/sdk/velder_bench
unset HTTP_PROXY HTTPS_PROXY http_proxy https_proxy ALL_PROXY all_proxy NO_PROXY no_proxy
"$bin" --get-all --pages=100 --per-page=100 --runs="${RUNS:-5}"

work=$(mktemp -d "${TMPDIR:-/tmp}/tessel-velder-bench-XXXXXX")
server=""
cleanup() {
  if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
"$bin" --serve --port-file="$work/url" --size-mib="$size" &
server=$!
for _ in $(seq 1 600); do [[ -s $work/url ]] && break; sleep 0.1; done
url=$(cat "$work/url")

printf '%-40s %10s %10s %14s\n' "1 GiB zip export ($size MiB)" "wall s" "CPU s" "peak RSS MiB"
measure() {
  local label=$1
  shift
  /usr/bin/time -v "$@" >"$work/out.log" 2>"$work/time.log" || { cat "$work/out.log" "$work/time.log" >&2; return 1; }
  local wall cpu rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$work/time.log")
  cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {printf "%.2f", s}' "$work/time.log")
  rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$work/time.log")
  printf '%-40s %10s %10s %14s\n' "$label" "$wall" "$cpu" "$rss"
}
for round in 1 2; do
  measure "ZipExportWithContext to /dev/null" "$bin" --export --url="$url"
  measure "curl -o /dev/null" curl -sS --fail -o /dev/null -H 'Accept: application/octet-stream' "$url/v3/assets/a1/export"
done
