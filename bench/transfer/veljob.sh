#!/usr/bin/env bash
# Whole-process `tessel veljob import` of a SIZE archive next to `curl -F`, and `tessel veljob
# save-export`, `export-project --file-name` and `export-zip` of a SIZE archive next to `curl -o`,
# against one python3 server on 127.0.0.1: wall time and peak memory. Every command streams:
# peak RSS stays flat whatever SIZE is.
#   bench/transfer/veljob.sh                      builds Release in build/bench-cli, then measures
#   SIZE=256M RUNS=3 bench/transfer/veljob.sh
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/test bench/transfer/veljob.sh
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
bench_start_server bench/transfer/veljob_server.py

bench_isolated_home
cd "$HOME"
bench_file_profile
veljob="TESSEL_ENABLE_VELJOB=1 $tessel veljob"
auth="Authorization: Bearer $(cat "$work/token")"

echo "project archive of $SIZE up and down, best of $RUNS runs ($(nproc) cores)"
printf "%-22s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
bench_best_row "veljob import" "$veljob import -P p-1 --import-file '$work/served.bin' --profile by-file"
# The body counted holds the archive and the multipart framing around it.
[ "$(cat "$work/received" 2>/dev/null || echo 0)" -ge "$(stat -c %s "$work/served.bin")" ] ||
  echo "the upload did not arrive whole" >&2
bench_best_row "curl -F" "curl -s --noproxy '*' -H '$auth' -F 'file=@$work/served.bin;type=application/octet-stream' '$url/v2/asset_imports?project_id=p-1'"
bench_best_row "veljob save-export" "$veljob save-export -P p-1 --id x-1 --export-file '$work/got.zip' --profile by-file"
cmp -s "$work/got.zip" "$work/served.bin" || echo "the saved archive differs from the served one" >&2
rm -f "$work/got.zip"
bench_best_row "curl -o" "curl -s --noproxy '*' -H '$auth' -o '$work/got.zip' '$url/v2/asset_exports/x-1/content?project_id=p-1'"
rm -f "$work/got.zip"
bench_best_row "veljob export-project" "$veljob export-project -P p-1 --file-name '$work/got.zip' --profile by-file"
cmp -s "$work/got.zip" "$work/served.bin" || echo "the exported project differs from the served one" >&2
rm -f "$work/got.zip"
bench_best_row "veljob export-zip" "$veljob export-zip -P p-1 --pipeline-id pl-1 --file-name '$work/got.zip' --profile by-file"
cmp -s "$work/got.zip" "$work/served.bin" || echo "the zip export differs from the served one" >&2
rm -f "$work/got.zip"
bench_best_row "curl -o (export)" "curl -s --noproxy '*' -H '$auth' -o '$work/got.zip' '$url/data_intg/v3/migration/export_flows?project_id=p-1'"
rm -f "$work/got.zip"
