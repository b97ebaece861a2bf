#!/usr/bin/env bash
# Decodes a model-monitoring records list of 10,000 records (open `values` objects) into the
# client's records (RecordsListResponse) and writes it back as JSON, next to python3's json
# module on the same body (loads and dumps, no records). Prints the best of RUNS runs and each
# side's peak resident size; the client's way (decoded as the text is read) and, beside it, a
# whole tree parsed first.
# Usage: bench/json/records_compare.sh [build-dir]   (default build/bench, configured as Release if missing)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/bench}
records=${RECORDS:-10000}
runs=${RUNS:-5}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "${TESSEL_JOBS:-2}" --target records_page >/dev/null
tool=$(find "$build" -name records_page -type f -perm -u+x | head -n1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data="$work/records.json"
"$tool" --generate "$records" "$data"
echo "input: a list of $records records, $(wc -c <"$data") bytes; best of $runs runs"
python3 - "$tool" "$data" "$runs" <<'PY'
import json, subprocess, sys

tool, path, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
# python3 in a process of its own, so that its peak size is its own.
PYONE = r'''
import json, resource, sys, time
t0 = time.perf_counter()
with open(sys.argv[1], "rb") as fh:
    v = json.loads(fh.read())
t1 = time.perf_counter()
s = json.dumps(v, separators=(",", ":"), ensure_ascii=False)
t2 = time.perf_counter()
print(f"parse_ms={(t1-t0)*1000:.1f} write_ms={(t2-t1)*1000:.1f} peak_kb={resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}")
'''
def best_of(cmd, keys):
    best = None
    for _ in range(runs):
        out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
        f = dict(kv.split("=") for kv in out.split())
        t = tuple(float(f[k]) for k in keys)
        if best is None or sum(t) < sum(best[0]):
            best = (t, int(f["peak_kb"]))
    return best
(tp, td, tw), tk = best_of([tool, path], ("parse_ms", "decode_ms", "write_ms"))
(xp, xd, xw), xk = best_of([tool, "--tree", path], ("parse_ms", "decode_ms", "write_ms"))
(pp, pw), pk = best_of([sys.executable, "-c", PYONE, path], ("parse_ms", "write_ms"))
print(f"tessel  read {tp:7.1f} ms  decoded as read {td:7.1f} ms  write {tw:7.1f} ms  "
      f"total {tp+td+tw:7.1f} ms  peak {tk/1024:6.1f} MiB")
print(f"tree    read+parse {xp:7.1f} ms  decode the tree {xd:7.1f} ms  write {xw:7.1f} ms  "
      f"total {xp+xd+xw:7.1f} ms  peak {xk/1024:6.1f} MiB")
print(f"python3 read+loads {pp:7.1f} ms  dumps {pw:7.1f} ms  total {pp+pw:7.1f} ms  peak {pk/1024:6.1f} MiB")
print(f"ratio tessel/python3 total: {(tp+td+tw)/(pp+pw):.2f}, peak: {tk/pk:.2f}")
PY
