#!/usr/bin/env bash
# Decodes and re-encodes the same 100,000-record JSON list with tessel's JSON module and with
# python3's json module, and prints the times and their ratio (tessel / python; below 1 is faster).
# Usage: bench/json/compare.sh [build-dir]   (default build/bench, configured as Release if missing)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/bench}
records=${RECORDS:-100000}
runs=${RUNS:-5}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target json_roundtrip >/dev/null
tool=$(find "$build" -name json_roundtrip -type f -perm -u+x | head -n1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data="$work/records.json"
"$tool" --generate "$records" "$data"
echo "input: $records records, $(wc -c <"$data") bytes; best of $runs runs"

python3 - "$tool" "$data" "$runs" <<'PY'
import json, subprocess, sys, time

tool, path, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

def ours(flag):
    best = None
    for _ in range(runs):
        out = subprocess.run([tool, path] + flag, check=True, capture_output=True, text=True).stdout
        fields = dict(kv.split("=") for kv in out.split())
        t = (float(fields["decode_ms"]), float(fields["encode_ms"]))
        best = t if best is None or sum(t) < sum(best) else best
    return best

def python(indent):
    with open(path, "rb") as f:
        text = f.read()
    best = None
    for _ in range(runs):
        t0 = time.perf_counter()
        v = json.loads(text)
        t1 = time.perf_counter()
        if indent:
            out = json.dumps(v, indent=2, sort_keys=True, ensure_ascii=False)
        else:
            out = json.dumps(v, separators=(",", ":"), sort_keys=True, ensure_ascii=False)
        with open("/dev/null", "w", encoding="utf-8") as null:
            null.write(out)
        t2 = time.perf_counter()
        t = ((t1 - t0) * 1000, (t2 - t1) * 1000)
        best = t if best is None or sum(t) < sum(best) else best
    return best

for name, flag, indent in (("compact, sorted keys", [], False), ("indented, sorted keys", ["--indent"], True)):
    a, b = ours(flag), python(indent)
    print(f"{name}:")
    print(f"  tessel  decode {a[0]:8.1f} ms  encode {a[1]:8.1f} ms  total {sum(a):8.1f} ms")
    print(f"  python3 decode {b[0]:8.1f} ms  encode {b[1]:8.1f} ms  total {sum(b):8.1f} ms")
    print(f"  ratio tessel/python3: decode {a[0]/b[0]:.2f}  encode {a[1]/b[1]:.2f}  total {sum(a)/sum(b):.2f}")
PY
