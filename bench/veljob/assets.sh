#!/usr/bin/env bash
# Whole-process `tessel veljob list-assets` over LISTED build stages (100 a page) next to a curl
# loop over the same pages piped into jq, and `export-build-stage --name "."` over STAGES stages
# with an ATTACH_KIB KiB attachment each (entries streamed one at a time) next to python3's
# zipfile writing the same bytes: wall time and peak memory. One python3 server on 127.0.0.1.
#   bench/veljob/assets.sh                     builds Release in build/bench-cli, then measures
#   LISTED=10000 STAGES=500 ATTACH_KIB=1024 RUNS=3 bench/veljob/assets.sh
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/test LISTED=300 STAGES=5 ATTACH_KIB=64 RUNS=1 bench/veljob/assets.sh
# Wall time is the best of RUNS, peak memory the highest. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

LISTED=${LISTED:-10000}
STAGES=${STAGES:-500}
ATTACH_KIB=${ATTACH_KIB:-1024}
RUNS=${RUNS:-3}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time python3 curl jq

bench_cli_tessel

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
bench_start_server bench/veljob/asset_server.py "$LISTED" "$ATTACH_KIB"

repo=$PWD
bench_isolated_home
cd "$HOME"
bench_file_profile
veljob="TESSEL_ENABLE_VELJOB=1 $tessel veljob"
token=$(cat "$work/token")

# The peer of the listing: the same pages of the one type, one curl each, names through jq.
pages=$(( (LISTED + 99) / 100 ))
curl_loop="for s in \$(seq 0 100 $(( (pages - 1) * 100 ))); do
  curl -s --noproxy '*' -H 'Authorization: Bearer $token' '$url/data_intg/v3/assets?asset_type=data_intg_build_stage&limit=100&start='\$s
done | jq -r '.assets[].metadata.name'"

# The peer of the export: the archive's entries unpacked once, then zipped again by python3.
unpack() { python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$1" "$2"; }
peer="python3 -c 'import os, sys, zipfile
with zipfile.ZipFile(sys.argv[2], \"w\", zipfile.ZIP_DEFLATED) as z:
    for root, _, files in os.walk(sys.argv[1]):
        for f in files:
            p = os.path.join(root, f)
            z.write(p, os.path.relpath(p, sys.argv[1]))'"
entries() { python3 -c 'import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).namelist()))' "$1"; }

echo "generic assets: $LISTED listed ($pages pages), $STAGES stages of $ATTACH_KIB KiB, best of $RUNS runs ($(nproc) cores)"
printf "%-22s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
bench_best_row "list-assets" "$veljob list-assets -P p-1 --profile by-file"
bench_best_row "curl | jq" "$curl_loop"
# The export selects from its own listing: as many stages as it writes.
kill "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true
bench_start_server "$repo/bench/veljob/asset_server.py" "$STAGES" "$ATTACH_KIB"
bench_file_profile
bench_best_row "export-build-stage" "$veljob export-build-stage -P p-1 --name . -f '$work/stages.zip' --profile by-file"
echo "  $(entries "$work/stages.zip") entries, $(stat -c %s "$work/stages.zip") bytes"
unpack "$work/stages.zip" "$work/stages"
bench_best_row "python3 zipfile" "$peer '$work/stages' '$work/peer-stages.zip'"
