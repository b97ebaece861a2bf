#!/usr/bin/env bash
# Decodes a page of 10,000 machine-learning models into the client's records (ModelResources)
# and writes it back as JSON, next to python3's json module on the same body (loads and dumps,
# no records). Prints the best of RUNS runs.
# Usage: bench/json/models_compare.sh [build-dir]   (default build/bench, configured as Release if missing)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/bench}
models=${MODELS:-10000}
runs=${RUNS:-5}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "${TESSEL_JOBS:-2}" --target models_page >/dev/null
tool=$(find "$build" -name models_page -type f -perm -u+x | head -n1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data="$work/models.json"
"$tool" --generate "$models" "$data"
echo "input: a page of $models models, $(wc -c <"$data") bytes; best of $runs runs"
python3 - "$tool" "$data" "$runs" <<'PY'
import json, subprocess, sys, time

tool, path, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
best = None
for _ in range(runs):
    out = subprocess.run([tool, path], check=True, capture_output=True, text=True).stdout
    f = dict(kv.split("=") for kv in out.split())
    t = tuple(float(f[k]) for k in ("parse_ms", "decode_ms", "encode_ms", "write_ms"))
    best = t if best is None or sum(t) < sum(best) else best
py = None
for _ in range(runs):
    t0 = time.perf_counter()
    with open(path, "rb") as fh:
        v = json.loads(fh.read())
    t1 = time.perf_counter()
    s = json.dumps(v, separators=(",", ":"), ensure_ascii=False)
    t2 = time.perf_counter()
    t = ((t1 - t0) * 1000, (t2 - t1) * 1000)
    py = t if py is None or sum(t) < sum(py) else py
print(f"tessel  read+parse {best[0]:7.1f} ms  decode into records {best[1]:7.1f} ms  "
      f"encode {best[2]:7.1f} ms  write {best[3]:7.1f} ms  total {sum(best):7.1f} ms")
print(f"python3 read+loads {py[0]:7.1f} ms  dumps {py[1]:7.1f} ms  total {sum(py):7.1f} ms")
print(f"ratio tessel/python3 total: {sum(best)/sum(py):.2f}")
PY
