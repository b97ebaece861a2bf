#!/usr/bin/env bash
# Whole-process start-up of tessel next to /bin/true, curl and the floor: an empty program
# linked exactly as tessel is (the same shared libraries, in the same order, and the same
# static runtime), made here from tessel's dynamic section. Medians of RUNS runs of each command,
# timed interleaved and back to back in one run (bench/startup/interleave.c), ratios, peak memory
# and page faults.
#   bench/startup/startup.sh              builds Release in build/bench-startup, then measures
#   RUNS=500 bench/startup/startup.sh
#   TESSEL_BENCH_CPUS=7 bench/startup/startup.sh   builds on the caller's CPUs, measures on CPU 7
# Rows: `tessel version`, `tessel project list --help`, `tessel project list` against the
# local test platform (a token-file profile; curl sends the same request with the same token),
# and synthetic_tree (tessel with 1,000 more commands and 6,000 more flags) running `version`
# and answering `SendMetadata` (the whole tree built); then `tessel --version`, `tessel --help`
# and the help of the `environment` group (its 25 commands built) and of its largest command;
# with TESSEL_ENABLE_VELJOB set (through env), `version`, `project --help` and the help of the
# `veljob` group (every one of its commands built) and of its `run`; with TESSEL_ENABLE_GAUGEWELL set, the
# root's help, the help of `skerry` and of its deepest command.
# Last, the time above the floor of `tessel version` and `synthetic_tree version` interleaved
# with the floor alone. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD

RUNS=${RUNS:-300}
build=${TESSEL_BENCH_STARTUP_BUILD_DIR:-build/bench-startup}

if [ -z "${TESSEL_BENCH_NO_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON -DTESSEL_BENCH=ON >/dev/null
  cmake --build "$build" --target tessel fakeplatform synthetic_tree -j "${JOBS:-3}" >/dev/null
fi
# The measurement (the platform, every program and the bench tools) on the CPUs given, so that a
# quiet core can be reserved for it while builds run elsewhere.
if [ -n "${TESSEL_BENCH_CPUS:-}" ]; then
  taskset -pc "$TESSEL_BENCH_CPUS" $$ >/dev/null
fi
tessel="$PWD/$build/src/main/tessel"
synthetic="$PWD/$build/bench/startup/synthetic_tree"
fp="$PWD/$build/tests/fakeplatform/fakeplatform"

work=$(mktemp -d)
fp_pid=
trap '[ -n "$fp_pid" ] && kill "$fp_pid" 2>/dev/null; rm -rf "$work"' EXIT
. bench/common/platform.sh

# The floor: main returning 0, with tessel's NEEDED list kept (no --as-needed), its runtime and
# its kind of executable (position-dependent or not). What tessel links statically (OpenSSL,
# libzip, ...) is not the loader's work and stays out: the floor maps exactly what tessel maps.
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
floor() {  # <program> <output>
  local libs=() static=()
  while read -r lib; do libs+=("-l:$lib"); done < <(needed "$1")
  readelf -d "$1" | grep -q 'libstdc++' || static+=(-static-libstdc++)
  readelf -d "$1" | grep -q 'libgcc_s' || static+=(-static-libgcc)
  readelf -d "$1" | grep -q 'Flags:.*PIE' || static+=(-no-pie)
  echo 'int main() { return 0; }' >"$work/empty.cpp"
  g++ -O2 "$work/empty.cpp" -o "$2" "${static[@]}" -Wl,--no-as-needed "${libs[@]}"
  [ "$(needed "$1")" = "$(needed "$2")" ] || { echo "the floor does not map what $1 maps" >&2; exit 1; }
}
floor "$tessel" "$work/floor"

# The programs built here are timed as an installed program starts: from clean pages the kernel
# read from disk. A file just written by the linker sits dirty in the page cache, and for about
# a minute after a link the kernel's fault-around skipped many of its pages (64 -> 94-198 faults
# over the same 1,024 pages from one second to the next), which moved the start-up from run to
# run; written back and dropped, the files are read again as a package's would be.
evict() {
  python3 - "$@" <<'PY'
import os, sys
os.sync()
for path in sys.argv[1:]:
    fd = os.open(path, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)
PY
}
evict "$tessel" "$synthetic" "$work/floor"

# One page of 20 projects, the token of a token-file profile.
token=$(python3 - "$work" <<'PY'
import base64, json, sys
work = sys.argv[1]
b64 = lambda s: base64.urlsafe_b64encode(s.encode()).decode().rstrip("=")
token = b64('{"alg":"none","typ":"JWT"}') + "." + b64('{"uid":"1000331001","iat":1700000000,"exp":4102444800}') + "."
projects = [{"metadata": {"guid": "p-%04d" % i, "url": "/v2/projects/p-%04d" % i, "created_at": "2026-12-01T10:00:00.000Z"},
             "entity": {"name": "Project %d" % i, "description": "Project number %d" % i, "public": False}}
            for i in range(20)]
j = lambda status, body: {"status": status, "headers": {"Content-Type": "application/json"}, "body": body}
routes = [dict(method="GET", path="/v2/projects", **j(200, {"total_results": 20, "resources": projects})),
          dict(method="GET", path="/v2/spaces/heartbeat", **j(200, {"version": "2.0"})),
          {"method": "GET", "path": "/diag", "status": 200, "headers": {"Content-Type": "text/plain"},
           "body": "4.6.1.0 bench"}]
json.dump({"routes": routes}, open(work + "/routes.json", "w"))
open(work + "/token", "w").write(token)
print(token)
PY
)
bench_start_platform "$work/routes.json"

bench_isolated_home
cd "$HOME"
"$tessel" config user set file-user --token-file "$work/token" >/dev/null
"$tessel" config profile set bench --url "$url" --user file-user >/dev/null
"$tessel" config profile use bench >/dev/null 2>&1 || true
"$tessel" project list --profile bench --output json >/dev/null

curl_req="curl -s -o /dev/null --noproxy '*' -H 'Authorization: Bearer $token' -H 'Accept: application/json' $url/v2/projects"
names=("/bin/true" "floor (empty, linked as tessel)" "curl --version" "tessel version" "tessel project list --help"
       "curl GET /v2/projects" "tessel project list" "synthetic_tree version" "synthetic_tree SendMetadata"
       "tessel --version" "tessel --help" "tessel environment --help" "tessel environment ... update --help")
cmds=("/bin/true" "$work/floor" "curl --version" "$tessel version" "$tessel project list --help"
      "$curl_req" "$tessel project list --profile bench" "$synthetic version" "$synthetic SendMetadata"
      "$tessel --version" "$tessel --help" "$tessel environment --help"
      "$tessel environment hardware-specification update --help")
# Groups are built when named: the connection group's largest command set, for comparison.
names+=("tessel connection list --help")
cmds+=("$tessel connection list --help")
# The job tool switched on: its group stays a listed row until named, then builds every command of its table.
veljob_env="env TESSEL_ENABLE_VELJOB=1 $tessel"
names+=("veljob on: tessel version" "veljob on: tessel project --help" "veljob on: tessel veljob --help"
        "veljob on: tessel veljob run --help")
cmds+=("$veljob_env version" "$veljob_env project --help" "$veljob_env veljob --help" "$veljob_env veljob run --help")
# The model-monitoring group switched on: its eight groups and 81 commands are built only for
# `skerry --help`; the root's help lists it as one row.
skerry_env="env TESSEL_ENABLE_GAUGEWELL=1 $tessel"
names+=("skerry on: tessel --help" "skerry on: tessel skerry --help" "skerry on: tessel skerry monitor metric list --help")
cmds+=("$skerry_env --help" "$skerry_env skerry --help" "$skerry_env skerry monitor metric list --help")

# Times side by side (interleave.c), two ways in one run: interleaved, every round starting each
# command once, so the machine's load falls on all rows alike; and back to back, all runs of one
# command in a row, as a timer repeating one command measures.
# Medians of wall time and faults, the peak RSS of all runs.
gcc -O2 -o "$work/interleave" "$src/bench/startup/interleave.c"
: >"$work/cmds.tsv"
for c in "${cmds[@]}"; do
  eval "words=($c)"
  (IFS=$'\t'; echo "${words[*]}") >>"$work/cmds.tsv"
done

# Instructions of one run, the loader's included (callgrind; "-" without valgrind or with
# TESSEL_BENCH_NO_COUNT set): exact on any machine, where times are only as quiet as the machine.
instructions() {
  if [ -n "${TESSEL_BENCH_NO_COUNT:-}" ] || ! command -v valgrind >/dev/null; then echo -; return; fi
  # shellcheck disable=SC2086
  eval valgrind --tool=callgrind --callgrind-out-file=/dev/null $1 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p' | tail -1
}

echo "start-up, medians of $RUNS runs each, interleaved and back to back, one run of this script ($(nproc) of $(nproc --all) cores: $(taskset -pc $$ | sed 's/.*: //'), load $(cut -d' ' -f1 /proc/loadavg))"
echo "tessel maps $(readelf -d "$tessel" | grep -c NEEDED) shared libraries directly"
declare -a med b2b flt ins
mapfile -t timed < <("$work/interleave" "$RUNS" 20 "$work/cmds.tsv")
mapfile -t timed_b2b < <("$work/interleave" -b "$RUNS" 20 "$work/cmds.tsv")
printf "%-34s %8s %7s %7s %8s %7s %7s %9s %7s %13s\n" "" "interleaved" "" "" "back to back" "" "" "" "" ""
printf "%-34s %8s %7s %7s %8s %7s %7s %9s %7s %13s\n" "command" "ms" "x true" "x floor" "ms" "x true" "x floor" "peak KiB" "faults" "instructions"
for i in "${!cmds[@]}"; do
  read -r m faults kb failed _ <<<"${timed[$i]}"
  read -r mb _ kbb failedb _ <<<"${timed_b2b[$i]}"
  [ "$failed$failedb" = 00 ] || { echo "${names[$i]}: $((failed + failedb)) of $((2 * RUNS)) runs failed" >&2; exit 1; }
  med[$i]=$m
  b2b[$i]=$mb
  flt[$i]=$faults
  ins[$i]=$(instructions "${cmds[$i]}")
  awk -v n="${names[$i]}" -v m="$m" -v t="${med[0]}" -v f="${med[1]:-$m}" -v mb="$mb" -v tb="${b2b[0]}" -v fb="${b2b[1]:-$mb}" \
    -v k="$((kb > kbb ? kb : kbb))" -v p="$faults" -v c="${ins[$i]}" \
    'BEGIN { printf "%-34s %8.2f %7.2f %7.2f %8.2f %7.2f %7.2f %9s %7s %13s\n", n, m, m / t, m / f, mb, mb / tb, mb / fb, k, p, c }'
done
for mode in interleaved "back to back"; do
  if [ "$mode" = interleaved ]; then set -- "${med[@]}"; else set -- "${b2b[@]}"; fi
  awk -v mode="$mode" -v a="${7}" -v b="${6}" -v v="${4}" -v s="${8}" -v f="${2}" -v t="${1}" 'BEGIN {
    printf "%s: tessel version / true %.2f; tessel project list / curl %.2f; above the floor: tessel version %.2f ms, synthetic_tree version %.2f ms\n", mode, v / t, a / b, v - f, s - f }'
done
# Above the floor once more, the two programs interleaved with the floor alone: in the rounds
# above every start follows other programs (curl, a 40 ms SendMetadata), whose leftovers in the
# caches a larger program may pay more for.
sed -n '2p;4p;8p' "$work/cmds.tsv" >"$work/alone.tsv"
mapfile -t alone < <("$work/interleave" "$RUNS" 20 "$work/alone.tsv")
awk -v f="${alone[0]%% *}" -v v="${alone[1]%% *}" -v s="${alone[2]%% *}" 'BEGIN {
  printf "interleaved with the floor alone: floor %.2f ms; above the floor: tessel version %.2f ms, synthetic_tree version %.2f ms\n", f, v - f, s - f }'
# The same above the floor in the exact measures.
for i in 3 7; do
  awk -v n="${names[$i]}" -v p="${flt[$i]}" -v fp="${flt[1]}" -v c="${ins[$i]}" -v fc="${ins[1]}" 'BEGIN {
    printf "%s above the floor: %d page faults", n, p - fp
    if (c != "-" && fc != "-") printf ", %.2f M instructions", (c - fc) / 1e6
    printf "\n" }'
done
