#!/usr/bin/env bash
# Projects client figures in one run, each as a ratio:
#   - decoding a 100,000-project list answer into Projects and writing it back as JSON, next to
#     python3's json module (loads / dumps) on the same bytes;
#   - one ProjectsList call through the generated client against the local platform, next to curl.
# Usage: bench/sdk/run.sh   (TESSEL_BENCH_BUILD_DIR: build dir, default build/sdk-bench, Release)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TESSEL_BENCH_BUILD_DIR:-build/sdk-bench}
runs=${RUNS:-5}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_SANITIZE=OFF >/dev/null
fi
cmake --build "$build" --target sdk_bench -j "${TESSEL_JOBS:-3}" >/dev/null
bin="$build/bench/sdk/sdk_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset HTTP_PROXY HTTPS_PROXY http_proxy https_proxy

"$bin" --write-input="$work/projects.json" --projects=100000
"$bin" --benchmark_filter='BM_(Decode|Encode)Projects/100000' --benchmark_repetitions="$runs" \
  --benchmark_format=json --benchmark_out="$work/ours.json" \
  --benchmark_out_format=json >/dev/null
echo "input: 100000 projects, $(wc -c <"$work/projects.json") bytes; best of $runs runs"

python3 - "$work/projects.json" "$work/ours.json" "$runs" <<'PY'
import json, sys, time

path, ours_path, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(ours_path) as f:
    rows = json.load(f)["benchmarks"]
def ours(name):
    times = [r["real_time"] for r in rows if r["name"] == f"{name}/100000" and r.get("run_type") == "iteration"]
    if not times:
        raise SystemExit(f"missing {name}")
    return min(times)
dec, enc = ours("BM_DecodeProjects"), ours("BM_EncodeProjects")

with open(path, "rb") as f:
    text = f.read()
best_loads = best_dumps = None
for _ in range(runs):
    t0 = time.perf_counter()
    v = json.loads(text)
    t1 = time.perf_counter()
    out = json.dumps(v, separators=(",", ":"), ensure_ascii=False)
    t2 = time.perf_counter()
    best_loads = min(best_loads or 1e9, (t1 - t0) * 1000)
    best_dumps = min(best_dumps or 1e9, (t2 - t1) * 1000)
print(f"decode into Projects: tessel {dec:8.1f} ms   python3 json.loads {best_loads:8.1f} ms   ratio {dec / best_loads:.2f}")
print(f"encode as JSON:       tessel {enc:8.1f} ms   python3 json.dumps {best_dumps:8.1f} ms   ratio {enc / best_dumps:.2f}")
print(f"round trip:           tessel {dec + enc:8.1f} ms   python3            {best_loads + best_dumps:8.1f} ms   ratio {(dec + enc) / (best_loads + best_dumps):.2f}")
PY
"$bin" --benchmark_filter='BM_DecodeProjects/10000$' 2>/dev/null | grep BM_ || true
"$bin" --call-vs-curl --calls="${CALLS:-200}"
