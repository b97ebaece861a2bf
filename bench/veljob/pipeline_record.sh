#!/usr/bin/env bash
# Whole-process `tessel veljob get-pipeline-logs` of one valid run record of MB megabytes (12.6)
# whose manifest holds a run of RUN backslashes (3 Mi, as the record holds them), the run placed
# at each of four byte offsets: peak memory, wall time and the reads of the record, next to
# curl | jq reading the same record and printing every node id. One python3 server on 127.0.0.1
# (bench/veljob/pipeline_record_server.py) plays the pipelines service.
#   bench/veljob/pipeline_record.sh             builds Release in build/bench-cli, then measures
#   MB=12.6 RUN=3145728 NODES=200 RUNS=3 bench/veljob/pipeline_record.sh
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/release bench/veljob/pipeline_record.sh
#   BEFORE=/path/to/older/tessel bench/veljob/pipeline_record.sh   (the older build too, same run)
# Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

MB=${MB:-12.6}
RUN=${RUN:-3145728}
NODES=${NODES:-200}
RUNS=${RUNS:-3}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time curl jq

bench_cli_tessel

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
bench_isolated_home
bench_start_server bench/veljob/pipeline_record_server.py
bench_file_profile

printf "%-28s %10s %14s %10s %6s\n" "command" "wall ms" "peak RSS KiB" "lines" "reads"
for offset in 0 1 2 3; do
  python3 bench/veljob/pipeline_record.py "$work/record.json" "$MB" "$RUN" "$offset" "$NODES"
  for which in ${BEFORE:+before} now; do
    program=$tessel
    [ "$which" = before ] && program=$BEFORE
    : >"$work/reads"
    row=$(RUNS=$RUNS bench_best_row "get-pipeline-logs $which, $offset" \
      "TESSEL_ENABLE_VELJOB=1 $program veljob get-pipeline-logs -P p-1 --run-id r-1 --profile by-file")
    echo "$row $(($(wc -l <"$work/reads") / RUNS))"
  done
done
echo "record: $(stat -c %s "$work/record.json") bytes"
RUNS=$RUNS bench_best_row "curl | jq (node ids)" \
  "curl -s --noproxy '*' '$url/apis/v1beta1/runs/r-1' | jq -r '.pipeline_runtime.flow_manifest | fromjson | .pipelines[].nodes[].id'"
