#!/usr/bin/env bash
# Refreshes cmake/startup-order.txt: the functions of the program that its starts run, which lld
# lays out first so that a start touches few pages of text. Runs a Release tessel under callgrind
# (names as linked) for starts that every command shares - `version`, the root help, a group's
# command help, a configuration read and a failed request - in a temporary home, and keeps the
# names in the program itself, most run first. Not part of the test run.
#   bench/startup/order.sh                 builds Release in build/bench-startup, then profiles
#   TESSEL_BENCH_NO_BUILD=1 TESSEL_BENCH_STARTUP_BUILD_DIR=build/rel bench/startup/order.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TESSEL_BENCH_STARTUP_BUILD_DIR:-build/bench-startup}
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }
if [ -z "${TESSEL_BENCH_NO_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target tessel -j "${JOBS:-3}" >/dev/null
fi
tessel="$PWD/$build/src/main/tessel"
out="$PWD/cmake/startup-order.txt"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"
cd "$HOME"
unset DOVARODOZEZI_HOME CINDRAL_HOME DOVARODOZEZI_CONFIG_HOME
"$tessel" version >/dev/null
# A profile whose platform is not there: the request fails at once (port 9 of the loopback).
"$tessel" config profile set order --url http://127.0.0.1:9 >/dev/null 2>&1 || true
runs=("version" "--help" "project list --help" "config profile list" "project list --profile order")
i=0
for args in "${runs[@]}"; do
  # shellcheck disable=SC2086
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/cg.$i" "$tessel" $args >/dev/null 2>&1 || true
  i=$((i + 1))
done

# Functions of the program's own object (ob= the program), by instructions run over all starts.
python3 - "$tessel" "$out" "$work"/cg.* <<'PY'
import collections, os, re, sys
program, out, files = sys.argv[1], sys.argv[2], sys.argv[3:]
cost = collections.Counter()
for path in files:
    obs, fns = {}, {}
    ob = fn = None
    skip = False  # the line after calls= is the callee's cost
    for line in open(path, errors="replace"):
        if line.startswith("calls="):
            skip = True
            continue
        if skip:
            skip = False
            continue
        m = re.match(r"(c?ob|c?fn|c?fl|c?fi|c?fe)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if m:
            kind, num, name = m.groups()
            table = obs if kind.endswith("ob") else fns if kind.endswith("fn") else None
            if table is not None and name:
                table[num] = name
            if kind == "ob":
                ob = obs.get(num)
            elif kind == "fn":
                fn = fns.get(num)
            continue
        if line[:1].isdigit() or line[:1] == "+" or line[:1] == "-":
            if ob and os.path.realpath(ob) == os.path.realpath(program) and fn:
                parts = line.split()
                if len(parts) >= 2 and parts[1].isdigit():
                    cost[fn] += int(parts[1])
names = [n for n, _ in cost.most_common() if re.match(r"^[A-Za-z_][\w.$]*$", n)]
with open(out, "w") as f:
    f.write("".join(n + "\n" for n in names))
print(f"{len(names)} functions written to {out}")
PY
