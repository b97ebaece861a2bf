#!/usr/bin/env bash
# Whole-process `tessel veljob download-volume-files` and `upload-volume-files` of a SIZE file,
# next to `curl -o` and `curl -F` against the same server: wall time and peak memory. One
# python3 server on 127.0.0.1 serves a sparse file and counts uploaded bodies.
#   bench/veljob/volumes.sh                     builds Release in build/bench-cli, then measures
#   SIZE=256M RUNS=3 bench/veljob/volumes.sh
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/test bench/veljob/volumes.sh
# Wall time is the best of RUNS, peak memory the highest. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

SIZE=${SIZE:-1G}
RUNS=${RUNS:-3}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time curl python3 truncate cmp

bench_cli_tessel

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
truncate -s "$SIZE" "$work/served.bin"
bench_start_server bench/veljob/volume_server.py

bench_isolated_home
cd "$HOME"
bench_file_profile
veljob="TESSEL_ENABLE_VELJOB=1 $tessel veljob"
auth="Authorization: Bearer $(cat "$work/token")"
files="$url/calyx-volumes/vol1/v1/volumes/files"

echo "volume file of $SIZE down and up, best of $RUNS runs ($(nproc) cores)"
printf "%-22s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
bench_best_row "download-volume-files" "$veljob download-volume-files --name vol1 -f big.bin -o '$work/got.bin' --profile by-file"
cmp -s "$work/got.bin" "$work/served.bin" || echo "the downloaded file differs from the served one" >&2
rm -f "$work/got.bin"
bench_best_row "curl -o" "curl -s --noproxy '*' -H '$auth' -o '$work/got.bin' '$files/%2E%2Fbig.bin'"
rm -f "$work/got.bin"
bench_best_row "upload-volume-files" "$veljob upload-volume-files --name vol1 --path in -f '$work/served.bin' --profile by-file"
# The body counted holds the file and the multipart framing around it.
got=$(sed -n 's/^received \([0-9]*\) bytes$/\1/p' "$work/out")
[ "${got:-0}" -ge "$(stat -c %s "$work/served.bin")" ] || echo "the upload did not arrive whole: $(cat "$work/out")" >&2
bench_best_row "curl -F" "curl -s --noproxy '*' -X PUT -H '$auth' -F 'upFile=@$work/served.bin;type=application/octet-stream' '$files/in?extract=false'"
