#!/usr/bin/env bash
# The walk of a finished pipeline run of NODES start nodes side by side and of a NODES-node chain
# (bench/veljob/pipeline_shapes_main.cpp, in process, the record served from its file so that the
# peak is the client's), each node's log LOG bytes: wall, CPU, peak threads and peak RSS against
# the record's size, and the node logs printed; next to curl | jq reading the same run record from
# a python3 server on 127.0.0.1 and printing every node id.
#   bench/veljob/pipeline_shapes.sh [build-dir]   (default build/bench, configured as Release if missing)
# Then the logs command's printing of one node log of PRINT_LOG bytes next to one of 1 KiB (the
# floor): peak RSS.
#   NODES=5000 LOG=1024 PRINT_LOG=209715200 bench/veljob/pipeline_shapes.sh
# SHAPES="bare" walks the chain whose nodes have no log links until its deadline (BARE_DEADLINE,
# 25 s), as the command does (SHAPES="wide chain" by default). SHAPES="loop" is a loop of NODES
# iterations over one node with a log in each, timed next to the logs command printing the same
# run. FOLLOW_WAIT=600 follows each shape as `run-pipeline --wait 600` does (its drain DRAIN s,
# 60 by default), the final state's read, last walk and naming included:
#   FOLLOW_WAIT=120 SHAPES=loop NODES=10000 bench/veljob/pipeline_shapes.sh
#   FOLLOW_WAIT=600 DRAIN=3600 SHAPES=chain NODES=1000000 bench/veljob/pipeline_shapes.sh
# LOG_DELAY_US answers each log that many microseconds late, so that the drain cuts a long walk
# and the end names what is left (the followed line says how far past max(W, final + drain) + 1 s
# the command ended):
#   LOG_DELAY_US=12000 FOLLOW_WAIT=30 SHAPES=chain NODES=1000000 bench/veljob/pipeline_shapes.sh
# Honours TESSEL_BENCH_CLI_BUILD_DIR and TESSEL_BENCH_CLI_NO_BUILD. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

NODES=${NODES:-5000}
LOG=${LOG:-1024}
PRINT_LOG=${PRINT_LOG:-209715200}
SHAPES=${SHAPES:-wide chain}
build=${1:-${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench}}
if [ -z "${TESSEL_BENCH_CLI_NO_BUILD:-}" ]; then
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON >/dev/null
  fi
  cmake --build "$build" --target veljob_pipeline_shapes -j "${JOBS:-3}" >/dev/null
fi
driver="$PWD/$build/bench/veljob/veljob_pipeline_shapes"
work=$(mktemp -d)
unset ORIEL_CONFIG ORIELCONFIG ORIEL_PROFILE ORIEL_CONTEXT ORIEL_SCOPE  # the configuration is the one in $HOME
server=
trap '[ -n "$server" ] && kill "$server"; rm -rf "$work"' EXIT

for shape in $SHAPES; do
  HOME=$work "$driver" "$shape" "$NODES" "$LOG" --write "$work/$shape.json"
  echo "$shape record: $(stat -c %s "$work/$shape.json") bytes"
  printed=$( (HOME=$work /usr/bin/time -f "  peak RSS %M KiB, %e s" "$driver" "$shape" "$NODES" "$LOG" \
    --serve "$work/$shape.json" | { grep -c '^Node ID:' || true; }) 2>&1)
  echo "tessel: $printed node logs printed"
done

case " $SHAPES " in *" loop "*)
  HOME=$work PRINT_SHAPE=loop /usr/bin/time -f "logs command over the loop: peak RSS %M KiB, %e s" \
    "$driver" print "$NODES" "$LOG" 2>&1 >/dev/null | tail -1 ;;
esac
for size in 1024 "$PRINT_LOG"; do
  HOME=$work /usr/bin/time -f "printed log of $size bytes: peak RSS %M KiB, %e s" "$driver" print 1 "$size" >/dev/null
done

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work" >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
for shape in $SHAPES; do
  /usr/bin/time -f "curl | jq $shape: peak RSS %M KiB (jq), %e s" sh -c \
    "curl -s http://127.0.0.1:$port/$shape.json | jq -r '.pipeline_runtime.flow_manifest | fromjson | .pipelines[].nodes[].id' | wc -l"
done
