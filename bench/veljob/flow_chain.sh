#!/usr/bin/env bash
# A run's flow document of NODES nodes (a main pipeline of diamonds and chains, each node with
# its run data, parameters and loop iterations) decoded and chained into node trees, next to
# python3 loading the same JSON: wall time and peak memory.
#   bench/veljob/flow_chain.sh [build-dir]   (default build/bench, configured as Release if missing)
#   NODES=5000 RUNS=5 bench/veljob/flow_chain.sh
# Honours TESSEL_BENCH_CLI_BUILD_DIR and TESSEL_BENCH_CLI_NO_BUILD. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

NODES=${NODES:-5000}
RUNS=${RUNS:-5}
build=${1:-${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench}}
. bench/common/platform.sh
bench_need /usr/bin/time python3
if [ -z "${TESSEL_BENCH_CLI_NO_BUILD:-}" ]; then
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON >/dev/null
  fi
  cmake --build "$build" --target veljob_flow_chain -j "${JOBS:-3}" >/dev/null
fi
driver="$PWD/$build/bench/veljob/veljob_flow_chain"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$NODES" "$work/flow.json" <<'PY'
import json, sys
n, out = int(sys.argv[1]), sys.argv[2]
def node(i, feeds):
    return {"id": "n%d" % i, "type": "execution_node", "op": "run_job",
            "inputs": [{"id": "inPort", "links": [{"node_id_ref": "n%d" % f, "port_id_ref": "outPort"} for f in feeds]}],
            "app_data": {"componentLabelRef": "Run Velder job", "componentGroup": "jobs",
                         "ui_data": {"label": "Node %d" % i, "x_pos": i * 1.5, "y_pos": 2.25, "image": "", "description": ""},
                         "pipeline_data": {"name": "node_%d" % i, "config": {"link": {"component_id_ref": "run-job"}},
                                           "inputs": [{"name": "job", "type": {"OrielPath": {"asset_type": "job"}},
                                                       "value": "/projects/p/jobs/j-%d" % i,
                                                       "iterations": [{"iteration_number": k, "value": k} for k in range(3)]}],
                                           "outputs": [{"name": "job_run", "value": "/projects/p/job_runs/r-%d" % i}]},
                         "run_data": {"id": "run-1-n%d" % i, "pod_name": "pod-%d" % i, "log_url": "/logs/%d" % i,
                                      "status": "Completed", "message": "",
                                      "start_time": "2026-12-01T10:00:00.123Z", "completion_time": "2026-12-01T10:01:00.5Z",
                                      "iterations": [{"iteration_number": k, "iteration_item_value": {"k": k},
                                                      "status": "Completed", "log_url": "/logs/%d/%d" % (i, k)}
                                                     for k in range(2)]}}}
# Diamonds (a node, two branches, their join) and a plain link between them.
nodes = [node(0, [])]
i = 1
while i < n:
    top = i - 1
    if i + 2 < n and i % 7 == 1:
        nodes += [node(i, [top]), node(i + 1, [top]), node(i + 2, [i, i + 1])]
        i += 3
    else:
        nodes.append(node(i, [top]))
        i += 1
doc = {"string": "doc", "primary_pipeline": "main", "doc_type": "pipeline",
       "app_data": {"run_data": {"id": "run-1", "status": "Completed", "total_tasks": {"completed": n}}},
       "pipelines": [{"id": "main", "nodes": nodes}]}
json.dump(doc, open(out, "w"))
PY
size=$(wc -c <"$work/flow.json")

bench_measure() {
  /usr/bin/time -v bash -c "$1 >'$work/out' 2>'$work/err'" 2>"$work/time" || { echo "FAILED: $(head -c 300 "$work/err")" >&2; }
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; ms = s * 1000 }
              /Maximum resident set size/ { kb = $2 } END { printf "%.0f %s", ms, kb }' "$work/time"
  echo " $(wc -l <"$work/out")"
}

echo "flow document of $NODES nodes ($size bytes), best of $RUNS runs ($(nproc) cores)"
printf "%-22s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
bench_best_row "decode and chain" "'$driver' '$work/flow.json'"
head -1 "$work/out"
bench_best_row "python3 json.load" "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' '$work/flow.json'"
