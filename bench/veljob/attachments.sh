#!/usr/bin/env bash
# Whole-process `tessel veljob create-attachment` and `get-attachment` of a SIZE file, next to
# `curl -T` and `curl -o` against the same server: wall time and peak memory. Both commands
# stream, so the peak stays far below the file (the target: under 64 MiB for 1 GiB). One python3
# server on 127.0.0.1 serves a sparse file and counts uploaded bodies.
#   bench/veljob/attachments.sh               builds Release in build/bench-cli, then measures
#   SIZE=256M RUNS=3 bench/veljob/attachments.sh
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/test bench/veljob/attachments.sh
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
scope="--project-id p-1 --asset-id bs-1 --profile by-file"

echo "attachment of $SIZE up and down, best of $RUNS runs ($(nproc) cores)"
printf "%-22s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
bench_best_row "create-attachment" "$veljob create-attachment $scope --name big.bin --file-name '$work/served.bin'"
got=$(cat "$work/received" 2>/dev/null || echo 0)
[ "${got:-0}" -ge "$(stat -c %s "$work/served.bin")" ] || echo "the upload did not arrive whole: $(cat "$work/out")" >&2
bench_best_row "curl -T" "curl -s --noproxy '*' -H '$auth' -H 'Content-Type: application/octet-stream' -T '$work/served.bin' -X POST '$url/v3/assets/bs-1/attachments?attachment_name=big.bin&attachment_type=application%2Foctet-stream&project_id=p-1'"
bench_best_row "get-attachment" "$veljob get-attachment $scope --id att-1 --file-name '$HOME/big.bin'"
cmp -s "$HOME/big.bin" "$work/served.bin" || echo "the downloaded file differs from the served one" >&2
rm -f "$HOME/big.bin"
bench_best_row "curl -o" "curl -s --noproxy '*' -H '$auth' -o '$work/got.bin' '$url/data_intg/v3/assets/bs-1/attachments/att-1?project_id=p-1'"
rm -f "$work/got.bin"
