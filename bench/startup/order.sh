#!/usr/bin/env bash
# Refreshes cmake/startup-order.txt: the functions and data objects of the program that its
# starts touch, which lld lays out first (each in its own output section) so that a start faults
# in few pages of text, read-only data, data and bss; and cmake/startup-rodata.ld, the literal
# sections those starts read, which a linker script places first. Runs a Release tessel under valgrind's
# memory trace for starts that commands share - `version` (also in a fresh home), the root help,
# a group's command help, a configuration read and a request answered by the local test
# platform - in a home holding a user and a profile like the bench's, and maps every address the program's own image
# was read, written or run at to its symbol. The symbols come in the order `version` first
# touched them, then those each further start adds, so every start's set is one contiguous run.
# Not part of the test run. Refresh only when bench/startup/startup.sh shows `tessel version` above
# 2.2x /bin/true, or before a release: a stale list or script costs page faults, never the build.
#   bench/startup/order.sh                 builds Release in build/bench-startup, then traces
#   TESSEL_BENCH_NO_BUILD=1 TESSEL_BENCH_STARTUP_BUILD_DIR=build/rel bench/startup/order.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TESSEL_BENCH_STARTUP_BUILD_DIR:-build/bench-startup}
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }
if [ -z "${TESSEL_BENCH_NO_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON >/dev/null
  cmake --build "$build" --target tessel fakeplatform -j "${JOBS:-3}" >/dev/null
fi
tessel="$PWD/$build/src/main/tessel"
builddir="$PWD/$build"
fp="$PWD/$build/tests/fakeplatform/fakeplatform"
out="$PWD/cmake/startup-order.txt"
rodata="$PWD/cmake/startup-rodata.ld"

work=$(mktemp -d)
fp_pid=
trap '[ -n "$fp_pid" ] && kill "$fp_pid" 2>/dev/null; rm -rf "$work"' EXIT
. bench/common/platform.sh
cat >"$work/routes.json" <<'JSON'
{"routes": [
  {"method": "GET", "path": "/v2/projects", "status": 200, "headers": {"Content-Type": "application/json"},
   "body": {"total_results": 1, "resources": [{"metadata": {"guid": "p-1", "url": "/v2/projects/p-1",
     "created_at": "2026-12-01T10:00:00.000Z"}, "entity": {"name": "One", "description": "d", "public": false}}]}},
  {"method": "GET", "path": "/v2/spaces/heartbeat", "status": 200, "headers": {"Content-Type": "application/json"},
   "body": {"version": "2.0"}},
  {"method": "GET", "path": "/diag", "status": 200, "headers": {"Content-Type": "text/plain"}, "body": "4.6.1.0 order"}
]}
JSON
# An unsigned token that does not expire, as the bench's token-file user has.
echo 'eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0.eyJ1aWQiOiIxIiwiaWF0IjoxNzAwMDAwMDAwLCJleHAiOjQxMDI0NDQ4MDB9.' >"$work/token"
bench_start_platform "$work/routes.json"
bench_isolated_home
cd "$HOME"
"$tessel" config user set file-user --token-file "$work/token" >/dev/null
"$tessel" config profile set order --url "$url" --user file-user >/dev/null
"$tessel" config profile use order >/dev/null 2>&1 || true
# A start before the traced ones, so that `version` is traced as it runs every time after the
# first (it reads the host configuration the first start wrote); the first is "fresh version".
"$tessel" version >/dev/null

# The program's own image is position-dependent and lies low, where valgrind prints addresses
# with eight hex digits: the trace keeps the addresses below the image's end rounded up to the
# next 16 MiB (its data and bss lie above 16 MiB once the static libraries are in), and drops
# the libraries and the stack while it is written; the heap that valgrind places below that
# bound falls outside the image's sections and is ignored below.
end=$(readelf -SW "$tessel" | awk '$2 ~ /^\./ && $4 ~ /^[0-9a-f]+$/ && $4 != "0000000000000000" { print $4, $6 }' |
  python3 -c 'import sys; print(max(int(a, 16) + int(s, 16) for a, s in (l.split() for l in sys.stdin)))')
high=$(printf '%x' $(( (end - 1) >> 24 )))
[ ${#high} -le 2 ] || { echo "the program's image ends above 4 GiB" >&2; exit 1; }
prefix=$(python3 -c 'import sys; h = int(sys.argv[1], 16); print("(" + "|".join("%02x" % i for i in range(h + 1)) + ")")' "$high")
# The second start is `version` in a home holding nothing yet (a first run, or a script's fresh
# home): it reads no profile and writes the host configuration, a path of its own.
runs=("version" "fresh version" "project list --help" "project list --profile order" "--help" "config profile list")
i=0
for args in "${runs[@]}"; do
  home=$HOME
  if [ "${args#fresh }" != "$args" ]; then
    args=${args#fresh }
    home="$work/fresh"
    mkdir -p "$home"
  fi
  # shellcheck disable=SC2086
  HOME=$home valgrind --tool=lackey --trace-mem=yes --log-fd=3 "$tessel" $args 3>&1 >/dev/null 2>&1 |
    grep -E "^ ?[ILSM] +${prefix}[0-9a-f]{6}," >"$work/trace.$i" || true
  i=$((i + 1))
done

# The link map of the program as traced, for the input section of every address: the build's own
# link command (from ninja) again, with a map; its output must be the traced program's bytes.
link=$(ninja -C "$builddir" -t commands src/main/tessel | tail -1)
case $link in *"-o src/main/tessel "*) ;; *) echo "no link command of src/main/tessel in $builddir" >&2; exit 1 ;; esac
(cd "$builddir" && eval "${link/-o src\/main\/tessel /-o $work/relinked -Wl,-Map=$work/map }")
cmp -s "$work/relinked" "$tessel" || { echo "relinking $tessel gave other bytes: build it first" >&2; exit 1; }

python3 - "$tessel" "$out" "$rodata" "$work/map" "$work"/trace.* <<'PY'
import bisect, re, subprocess, sys
program, out, rodata_out, map_path, traces = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
# Sections whose input pieces lld can order: code and data; the loader's own tables are not.
kept = (".text", ".rodata", ".data.rel.ro", ".data", ".bss", ".tdata", ".tbss")
spans = []
for line in subprocess.run(["readelf", "-SW", program], capture_output=True, text=True, check=True).stdout.splitlines():
    m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", line)
    if m and m.group(1) in kept:
        lo = int(m.group(2), 16)
        spans.append((lo, lo + int(m.group(3), 16)))
syms = []
sizeless = []  # the C runtime's own functions (crtbegin's) carry no size: they end where the next symbol begins
lines = subprocess.run(["nm", "-n", "-S", "--defined-only", program], capture_output=True, text=True, check=True).stdout.splitlines()
for line in lines:
    p = line.split()
    if len(p) == 4 and re.match(r"^[A-Za-z_][\w.$]*$", p[3]):
        lo, size = int(p[0], 16), int(p[1], 16)
        if size and any(a <= lo < b for a, b in spans):
            syms.append((lo, lo + size, p[3]))
    elif len(p) == 3 and p[1] == "t" and re.match(r"^[A-Za-z_][\w.$]*$", p[2]):
        lo = int(p[0], 16)
        if any(a <= lo < b for a, b in spans):
            sizeless.append((lo, p[2]))
addresses = sorted({int(line.split()[0], 16) for line in lines if line.split()})
for lo, name in sizeless:
    k = bisect.bisect_right(addresses, lo)
    syms.append((lo, min(addresses[k] if k < len(addresses) else lo + 1, lo + 4096), name))
syms.sort()
starts = [s[0] for s in syms]
first = {}   # name -> (run, position) of its first touch
for run, path in enumerate(traces):
    position = 0
    for line in open(path):
        addr = int(line.split()[1].split(",")[0], 16)
        j = bisect.bisect_right(starts, addr) - 1
        if j < 0 or addr >= syms[j][1]:
            continue
        name = syms[j][2]
        if name not in first:
            first[name] = (run, position)
            position += 1
# A name the program defines more than once (local helpers such as __tcf_0, clones of a
# template) raises every section holding one of them; where one of those sections is a whole
# object's text (an archive built without function sections, yaml-cpp's), functions no start
# runs come along and split the starts' run of pages. Such a name is seen in the program linked
# with the list before: a copy of it sits next to a function the list does not name, in the
# listed part of the text. Those names come after the other names of the start that first
# touched them.
import os
listed = set(open(out).read().split()) if os.path.exists(out) else set()
text = [s for s in spans if s == max(spans, key=lambda x: x[1] - x[0])]  # .text, the largest span
copies = {}
for j, (lo, hi, name) in enumerate(syms):
    copies.setdefault(name, []).append(j)
in_text = [j for j, (lo, hi, name) in enumerate(syms) if any(a <= lo < b for a, b in text)]
listed_end = max((syms[j][1] for j in in_text if syms[j][2] in listed), default=0)
listed_at = {syms[j][0] for j in in_text if syms[j][2] in listed}  # aliases share an address
def passenger(j):
    lo, hi, name = syms[j]
    return lo not in listed_at and lo < listed_end and any(a <= lo < b for a, b in text)
pulling = {n for n in first if len(copies[n]) > 1 and
           any((j > 0 and passenger(j - 1)) or (j + 1 < len(syms) and passenger(j + 1)) for j in copies[n])}
# Each start's pulled objects follow its own names, so that the objects whose static
# initialisers every start runs sit next to the first start's run.
names = sorted(first, key=lambda n: (first[n][0], n in pulling, first[n][1]))
print(f"{len(pulling)} names shared with whole-object sections put after their start's names")
with open(out, "w") as f:
    f.write("".join(n + "\n" for n in names))
print(f"{len(names)} symbols written to {out}")

# The literals and constants a start reads have no symbol the list above could name: string
# literals and the compiler's constants sit in sections of their unit or function
# (".rodata.str1.1", ".rodata.<function>.str1.8", ".rodata.cst16"), which lld keeps apart when it
# does not merge them (-O0). A linker script places those sections first, in the order the starts
# first read them, in an output section before .rodata, where the listed data objects begin.
literal = re.compile(r"^\.rodata(\..+)?\.(str\d+\.\d+|cst\d+)$|^\.rodata$")
pieces = []  # (address, size, file pattern, section)
out_name = None
for line in open(map_path):
    m = re.match(r"\s*([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+\d+ (\s*)(.*)$", line)
    if not m:
        continue
    vma, size, indent, rest = int(m.group(1), 16), int(m.group(2), 16), len(m.group(3)), m.group(4)
    if indent == 0:
        out_name = rest
    elif indent == 8 and out_name in (".rodata", ".rodata.startup") and 0 < size <= 4096:
        f = re.match(r"^(.*):\((.*)\)$", rest)
        if not f or not literal.match(f.group(2)):
            continue
        where = f.group(1)
        a = re.match(r"^(.*)\((.*)\)$", where)  # archive(member)
        pattern = ("*" + a.group(1).rsplit("/", 1)[-1] + ":" + a.group(2)) if a else \
            ("*" + "/".join(where.split("/")[-2:]))
        if re.search(r"[\s*?\[\](){}]", pattern[1:] + f.group(2)):
            continue  # not a name a script pattern can hold
        pieces.append((vma, size, pattern, f.group(2)))
pieces.sort()
piece_at = [p[0] for p in pieces]
first_piece = {}
for run, path in enumerate(traces):
    position = 0
    for line in open(path):
        addr = int(line.split()[1].split(",")[0], 16)
        j = bisect.bisect_right(piece_at, addr) - 1
        if j < 0 or addr >= pieces[j][0] + pieces[j][1]:
            continue
        key = pieces[j][2:]
        if key not in first_piece:
            first_piece[key] = (run, position)
            position += 1
ordered = sorted(first_piece, key=lambda k: first_piece[k])
with open(rodata_out, "w") as f:
    f.write("/* Written by bench/startup/order.sh: the literal sections the program's starts read, first. */\n")
    f.write("SECTIONS\n{\n  .rodata.startup : {\n")
    f.write("".join(f"    {p}({s})\n" for p, s in ordered))
    f.write("  }\n}\nINSERT BEFORE .rodata;\n")
    # Every start runs the C runtime's .init and .fini and calls through the PLT; lld puts them
    # after all of .text, a page far from the start's run, which begins .text.
    f.write("/* The C runtime's entry pieces and the PLT, next to the start's code. */\n")
    f.write("SECTIONS\n{\n  .init : { KEEP (*(SORT_NONE(.init))) }\n  .fini : { KEEP (*(SORT_NONE(.fini))) }\n"
            "  .plt : { *(.plt) }\n}\nINSERT BEFORE .text;\n")
print(f"{len(ordered)} literal sections written to {rodata_out}")
PY
