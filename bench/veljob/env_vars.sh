#!/usr/bin/env bash
# Whole-process `tessel veljob list-env-vars --id e-1` of an environment whose answer is MB
# megabytes, next to curl | jq printing the same "NAME = value" lines, and `--sort` (the name
# and value table) next to curl | jq printing the pairs sorted by name: wall time, peak memory,
# and the peak over the answer's size. One python3 server on 127.0.0.1.
#   bench/veljob/env_vars.sh                     builds Release in build/bench-cli, then measures
#   MB=100 RUNS=3 bench/veljob/env_vars.sh
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/rel bench/veljob/env_vars.sh
# Wall time is the best of RUNS, peak memory the highest. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

MB=${MB:-100}
RUNS=${RUNS:-3}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time python3 curl jq

bench_cli_tessel

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
bench_start_server bench/veljob/env_server.py "$MB"
for _ in $(seq 600); do [ -s "$work/answer.json" ] && break; sleep 0.05; done

bench_isolated_home
cd "$HOME"
bench_file_profile
bytes=$(stat -c %s "$work/answer.json")
veljob="TESSEL_ENABLE_VELJOB=1 $tessel veljob"
peer="curl -s --noproxy '*' -H 'Authorization: Bearer $(cat "$work/token")' '$url/v2/environments/e-1?project_id=p-1' |
  jq -r '.entity.environment.environment_variables | to_entries[] | \"\\(.key) = \\(.value)\"'"

echo "list-env-vars of a $((bytes / 1000000)) MB answer, best of $RUNS runs ($(nproc) cores)"
printf "%-22s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
row() {
  bench_best_row "$1" "$2"
  awk -v kb="$(tail -1 "$work/time" >/dev/null; awk -F': ' '/Maximum resident/ {print $2}' "$work/time")" -v b="$bytes" \
    'BEGIN { printf "  peak / answer %.2f\n", kb * 1024 / b }'
}
row "list-env-vars" "$veljob list-env-vars -P p-1 --id e-1 --profile by-file"
row "curl | jq" "$peer"
sorted_peer="curl -s --noproxy '*' -H 'Authorization: Bearer $(cat "$work/token")' '$url/v2/environments/e-1?project_id=p-1' |
  jq -r '.entity.environment.environment_variables | to_entries | sort_by(.key)[] | \"\(.key)|\(.value)\"'"
row "list-env-vars --sort" "$veljob list-env-vars -P p-1 --id e-1 --sort --profile by-file"
row "sorted: curl | jq" "$sorted_peer"
