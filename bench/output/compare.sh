#!/usr/bin/env bash
# Prints a 100,000-record list answer as a table, as JSON and through the query
# resources[?x > `5`].name, with tessel and with the same work done by jq and by python3
# (json module; jmespath module for the query, when installed). Whole-process wall times (best
# of RUNS), their ratios (tessel / other; below 1 is faster) and peak memory.
# Needs jq (apt-get install jq). Usage: bench/output/compare.sh [build-dir]  (default build/utils-release)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/utils-release}
records=${RECORDS:-100000}
runs=${RUNS:-5}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target output_bench >/dev/null
tool=$(find "$build" -name output_bench -type f -perm -u+x | head -n1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data="$work/list.json"
"$tool" --generate "$records" "$data"
echo "input: $records records, $(wc -c <"$data") bytes; best of $runs runs"

python3 - "$tool" "$data" "$runs" <<'PY'
import os, subprocess, sys, time, shutil

tool, data, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

PY_TABLE = r'''
import json, sys
v = json.load(open(sys.argv[1]))
cols = ["id", "name", "description", "created_at", "state"]
rows = [[str(r.get(c, "")) for c in cols] + ["[" + " ".join(r.get("tags", [])) + "]"] for r in v["resources"]]
heads = ["ID", "Name", "Description", "Created", "State", "Tags"]
w = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(heads)]
out = sys.stdout
for r in [heads] + rows:
    out.write("".join(c.ljust(w[i] + 3) if i + 1 < len(r) else c for i, c in enumerate(r)) + "\n")
out.write("Next token: '%s'\n" % v["next"])
'''
PY_JSON = r'''
import json, sys
v = json.load(open(sys.argv[1]))
sys.stdout.write(json.dumps(v, indent=2, sort_keys=True) + "\n")
'''
PY_QUERY = r'''
import json, sys, jmespath
v = json.load(open(sys.argv[1]))
sys.stdout.write(json.dumps(jmespath.search("resources[?x > `5`].name", v), indent=2, sort_keys=True) + "\n")
'''

def have_jmespath():
    return subprocess.run([sys.executable, "-c", "import jmespath"], capture_output=True).returncode == 0

def run(argv):
    best_t, best_kb = None, 0
    for _ in range(runs):
        with open(os.devnull, "wb") as null:
            t0 = time.perf_counter()
            p = subprocess.Popen(argv, stdout=null, stderr=subprocess.DEVNULL)
            _, status, ru = os.wait4(p.pid, 0)
            t = time.perf_counter() - t0
        if status != 0:
            raise SystemExit("failed: %s" % " ".join(argv))
        best_t = t if best_t is None or t < best_t else best_t
        best_kb = max(best_kb, ru.ru_maxrss)
    return best_t * 1000, best_kb

jq = shutil.which("jq")
cases = [
    ("table", [tool, data, "table"],
     [jq, "-r", ".resources[] | [.id, .name, .description, .created_at, .state, (.tags | join(\" \"))] | @tsv", data],
     [sys.executable, "-c", PY_TABLE, data]),
    ("json", [tool, data, "json"], [jq, "-S", ".", data], [sys.executable, "-c", PY_JSON, data]),
    ("query", [tool, data, "query"], [jq, "[.resources[] | select(.x > 5) | .name]", data],
     [sys.executable, "-c", PY_QUERY, data] if have_jmespath() else None),
]
print("%-6s %12s %10s | %10s %8s %10s | %10s %8s %10s" %
      ("", "tessel ms", "peak MiB", "jq ms", "ratio", "peak MiB", "python ms", "ratio", "peak MiB"))
for name, ours, jqcmd, pycmd in cases:
    t, kb = run(ours)
    line = "%-6s %12.1f %10.1f |" % (name, t, kb / 1024)
    if jq:
        jt, jkb = run(jqcmd)
        line += " %10.1f %8.2f %10.1f |" % (jt, t / jt, jkb / 1024)
    else:
        line += " %10s %8s %10s |" % ("no jq", "-", "-")
    if pycmd:
        pt, pkb = run(pycmd)
        line += " %10.1f %8.2f %10.1f" % (pt, t / pt, pkb / 1024)
    else:
        line += " %10s %8s %10s" % ("no module", "-", "-")
    print(line)
PY
