#!/usr/bin/env bash
# Prints a catalog search page of RESULTS results (default 10,000) as a table and as JSON with
# tessel's decoder and printers, and does the same work with jq. Whole-process wall times (best
# of RUNS), the ratio tessel / jq (below 1 is faster) and peak memory.
# Needs jq. Usage: bench/catalog/compare.sh [build-dir]  (default build/utils-release)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/utils-release}
results=${RESULTS:-10000}
runs=${RUNS:-5}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target catalog_search_bench >/dev/null
tool=$(find "$build" -name catalog_search_bench -type f -perm -u+x | head -n1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data="$work/page.json"
"$tool" --generate "$results" "$data"
echo "input: $results results, $(wc -c <"$data") bytes; best of $runs runs"
python3 - "$tool" "$data" "$runs" <<'PY'
import os, subprocess, sys, time
tool, data, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
JQ_TABLE = r'.results[] | [.metadata.asset_id, .metadata.name, .metadata.created_at, .metadata.description] | @tsv'
def run(argv):
    best_t, best_kb = None, 0
    for _ in range(runs):
        with open(os.devnull, "wb") as null:
            t0 = time.perf_counter()
            p = subprocess.Popen(argv, stdout=null, stderr=subprocess.DEVNULL)
            _, status, ru = os.wait4(p.pid, 0)
            t = time.perf_counter() - t0
        if status != 0:
            sys.exit("failed: " + " ".join(argv))
        if best_t is None or t < best_t:
            best_t, best_kb = t, ru.ru_maxrss
    return best_t, best_kb
for mode, jq in (("table", ["jq", "-r", JQ_TABLE, data]), ("json", ["jq", "-S", ".", data])):
    tt, tkb = run([tool, data, mode])
    jt, jkb = run(jq)
    print(f"{mode:6} tessel {tt*1000:8.1f} ms {tkb/1024:7.1f} MiB | jq {jt*1000:8.1f} ms {jkb/1024:7.1f} MiB | ratio {tt/jt:5.2f}")
PY
