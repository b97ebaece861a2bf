#!/usr/bin/env bash
# Whole-process start-up of tessel next to /bin/true, curl and the floor: an empty program
# linked exactly as tessel is (the same shared libraries, in the same order, and the same
# static runtime), made here from tessel's dynamic section. Medians of RUNS runs of one run
# of this script, ratios, peak memory and page faults.
#   bench/startup/startup.sh              builds Release in build/bench-startup, then measures
#   RUNS=500 bench/startup/startup.sh
#   TESSEL_BENCH_CPUS=7 bench/startup/startup.sh   builds on the caller's CPUs, measures on CPU 7
# Rows: `tessel version`, `tessel project list --help`, `tessel project list` against the
# local test platform (a token-file profile; curl sends the same request with the same token),
# and synthetic_tree (tessel with 1,000 more commands and 6,000 more flags) running `version`
# and answering `SendMetadata` (the whole tree built); then `tessel --version`, `tessel --help`
# and the help of the `environment` group (its 25 commands built) and of its largest command.
# Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

RUNS=${RUNS:-300}
build=${TESSEL_BENCH_STARTUP_BUILD_DIR:-build/bench-startup}
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }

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

median_ms() {
  hyperfine --warmup 20 --runs "$RUNS" -N --export-json "$work/h.json" "$1" >/dev/null 2>&1
  python3 -c 'import json,sys; print("%.3f" % (json.load(open(sys.argv[1]))["results"][0]["median"] * 1000))' "$work/h.json"
}
# Peak memory and page faults of one run: the faults are exact where times are noisy, and most
# of a start above the floor is the faults' cost.
peak_kb() {
  # shellcheck disable=SC2086
  eval /usr/bin/time -v $1 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident set size/ { k = $2 } /Minor .*page faults/ { f = $2 } END { print k, f }'
}

# Instructions of one run, the loader's included (callgrind; "-" without valgrind or with
# TESSEL_BENCH_NO_COUNT set): exact on any machine, where times are only as quiet as the machine.
instructions() {
  if [ -n "${TESSEL_BENCH_NO_COUNT:-}" ] || ! command -v valgrind >/dev/null; then echo -; return; fi
  # shellcheck disable=SC2086
  eval valgrind --tool=callgrind --callgrind-out-file=/dev/null $1 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p' | tail -1
}

echo "start-up, median of $RUNS runs each, one run of this script ($(nproc) of $(nproc --all) cores: $(taskset -pc $$ | sed 's/.*: //'), load $(cut -d' ' -f1 /proc/loadavg))"
echo "tessel maps $(readelf -d "$tessel" | grep -c NEEDED) shared libraries directly"
printf "%-34s %10s %9s %9s %13s %12s %13s\n" "command" "median ms" "x true" "x floor" "peak RSS KiB" "page faults" "instructions"
declare -A med flt ins
for i in "${!cmds[@]}"; do
  m=$(median_ms "${cmds[$i]}")
  med[$i]=$m
  read -r kb faults < <(peak_kb "${cmds[$i]}")
  flt[$i]=$faults
  ins[$i]=$(instructions "${cmds[$i]}")
  awk -v n="${names[$i]}" -v m="$m" -v t="${med[0]}" -v f="${med[1]:-$m}" -v k="$kb" -v p="$faults" -v c="${ins[$i]}" \
    'BEGIN { printf "%-34s %10.2f %9.2f %9.2f %13s %12s %13s\n", n, m, m / t, m / f, k, p, c }'
done
awk -v a="${med[6]}" -v b="${med[5]}" -v v="${med[3]}" -v s="${med[7]}" -v f="${med[1]}" 'BEGIN {
  printf "tessel project list / curl: %.2f; tessel version above the floor: %.2f ms; synthetic_tree version above the floor: %.2f ms\n", a / b, v - f, s - f }'
# The same above the floor in the exact measures.
for i in 3 7; do
  awk -v n="${names[$i]}" -v p="${flt[$i]}" -v fp="${flt[1]}" -v c="${ins[$i]}" -v fc="${ins[1]}" 'BEGIN {
    printf "%s above the floor: %d page faults", n, p - fp
    if (c != "-" && fc != "-") printf ", %.2f M instructions", (c - fc) / 1e6
    printf "\n" }'
done
