#!/usr/bin/env bash
# Whole-process `tessel veljob create-java-library` with a JAR_MIB MiB primary jar (its base64
# goes into the JIS request and into the entity, then the jar is uploaded as an attachment) next
# to `base64` piped into `curl -d @-` once: wall time and peak memory against the jar's size. One
# python3 server on 127.0.0.1.
#   bench/veljob/java_library.sh                      builds Release in build/bench-cli, then measures
#   JAR_MIB=200 RUNS=3 bench/veljob/java_library.sh
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/test JAR_MIB=4 RUNS=1 bench/veljob/java_library.sh
# Wall time is the best of RUNS, peak memory the highest. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

JAR_MIB=${JAR_MIB:-200}
RUNS=${RUNS:-3}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time python3 curl base64 head

bench_cli_tessel

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
bench_start_server bench/veljob/java_library_server.py
head -c "$((JAR_MIB * 1024 * 1024))" /dev/urandom >"$work/big.core.jar"

bench_isolated_home
cd "$HOME"
bench_file_profile
veljob="TESSEL_ENABLE_VELJOB=1 TMPDIR='$work' $tessel veljob"
token=$(cat "$work/token")
peer="base64 -w0 '$work/big.core.jar' | curl -s --noproxy '*' -H 'Authorization: Bearer $token' \
  -H 'Content-Type: application/json' -d @- '$url/data_intg/v3/flows_runtime/generate_jis_json'"

echo "create-java-library: a $JAR_MIB MiB primary jar, best of $RUNS runs ($(nproc) cores)"
printf "%-22s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
bench_best_row "create-java-library" "$veljob create-java-library -P p-1 -n big -f '$work/big.core.jar' --profile by-file"
bench_best_row "base64 | curl -d @-" "$peer"
