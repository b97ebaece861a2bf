#!/usr/bin/env bash
# Whole-process `tessel veljob export-connection --name '.*'` over CONNS connections and
# `export-paramset --name '.*'` of SETS parameter sets of SET_KIB KiB each (the entries written
# one at a time), each next to python3's zipfile writing the same entries (deflated) from files
# on disk: wall time and peak memory. One python3 server on 127.0.0.1.
#   bench/veljob/exports.sh                     builds Release in build/bench-cli, then measures
#   CONNS=1000 SETS=200 SET_KIB=100 RUNS=3 bench/veljob/exports.sh
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/test bench/veljob/exports.sh
# Wall time is the best of RUNS, peak memory the highest. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

CONNS=${CONNS:-1000}
SETS=${SETS:-200}
SET_KIB=${SET_KIB:-100}
RUNS=${RUNS:-3}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time python3

bench_cli_tessel

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
bench_start_server bench/veljob/design_exports.py "$CONNS" "$SETS" "$SET_KIB"

bench_isolated_home
cd "$HOME"
bench_file_profile
veljob="TESSEL_ENABLE_VELJOB=1 $tessel veljob"

# The peer: the archive's entries unpacked once, then zipped again by python3, one file at a time.
unpack() { python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$1" "$2"; }
peer="python3 -c 'import os, sys, zipfile
with zipfile.ZipFile(sys.argv[2], \"w\", zipfile.ZIP_DEFLATED) as z:
    for root, _, files in os.walk(sys.argv[1]):
        for f in files:
            p = os.path.join(root, f)
            z.write(p, os.path.relpath(p, sys.argv[1]))'"
entries() { python3 -c 'import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).namelist()))' "$1"; }

echo "export archives, best of $RUNS runs ($(nproc) cores)"
printf "%-22s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
bench_best_row "export-connection" "$veljob export-connection -P p-1 --name '.*' -f '$work/conns.zip' --profile by-file"
echo "  $(entries "$work/conns.zip") entries, $(stat -c %s "$work/conns.zip") bytes"
unpack "$work/conns.zip" "$work/conns"
bench_best_row "python3 zipfile" "$peer '$work/conns' '$work/peer-conns.zip'"
bench_best_row "export-paramset" "$veljob export-paramset -P p-1 --name '.*' -f '$work/sets.zip' --profile by-file"
echo "  $(entries "$work/sets.zip") entries, $(stat -c %s "$work/sets.zip") bytes"
unpack "$work/sets.zip" "$work/sets"
bench_best_row "python3 zipfile" "$peer '$work/sets' '$work/peer-sets.zip'"
