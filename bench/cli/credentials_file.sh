#!/usr/bin/env bash
# Wall time and peak memory of `tessel project list` (one page, bench/common/project_pages.py on
# 127.0.0.1) when the credentials file is a source without end: /dev/urandom, and a pipe fed
# short lines for ever by `yes` (of another service, so the file yields nothing and the profile
# is used). The file is parsed line by line as it is read and read no further than the file
# bound (16 MiB), so each run ends; the plain run beside them has no credentials file.
#   bench/cli/credentials_file.sh               builds Release in build/bench-cli, then measures
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/release bench/cli/credentials_file.sh
# RUNS=3 by default (best time, highest peak). Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

RUNS=${RUNS:-3}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time python3 yes
bench_cli_tessel

work=$(mktemp -d)
server_pid= feeder_pid=
stop() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  # The feeder's loop, then its `yes`, which a last reader of the pipe lets end.
  if [ -n "$feeder_pid" ]; then kill "$feeder_pid" 2>/dev/null; timeout 2 cat "$work/endless.env" >/dev/null 2>&1; fi
  rm -rf "$work"
  true
}
trap stop EXIT
bench_start_project_pages 1 page
bench_isolated_home
bench_file_profile

mkfifo "$work/endless.env"
# The pipe's feeder starts again for each run: the run ends the reading, the feeder then gets EPIPE.
feed() { (while :; do yes 'OTHER_NOTE=a short line' >"$work/endless.env" 2>/dev/null || true; done) & feeder_pid=$!; }

printf "%-22s %10s %14s %10s\n" "credentials file" "best ms" "peak KiB" "lines"
bench_best_row "none" "env -u VELORIN_CREDENTIALS_FILE '$tessel' project list --profile by-file"
bench_best_row "/dev/urandom" "VELORIN_CREDENTIALS_FILE=/dev/urandom '$tessel' project list --profile by-file"
feed
bench_best_row "endless pipe (yes)" "VELORIN_CREDENTIALS_FILE='$work/endless.env' '$tessel' project list --profile by-file"
