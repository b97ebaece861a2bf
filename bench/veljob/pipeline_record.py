# Writes a valid run record of about MB megabytes whose manifest holds one run of RUN backslashes
# as the record holds them (four for each backslash of the text), OFFSET bytes after a place
# aligned to 4 bytes, in the first node's "ui_data" (which the command does not read): NODES
# nodes in a chain, each with a log, the rest of the size spread over their "ui_data".
#   python3 bench/veljob/pipeline_record.py FILE MB RUN OFFSET [NODES]
import json, sys
path, mb, run, offset = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
count = int(sys.argv[5]) if len(sys.argv) > 5 else 200
def record(fill):
    nodes = []
    for k in range(count):
        n = {"id": "n%d" % k, "type": "execution_node",
             "app_data": {"pipeline_data": {"name": "n%d" % k, "human_name": "n%d" % k},
                          "run_data": {"status": "Completed", "log_url": "/logs/n%d" % k},
                          "ui_data": {"note": "d" * (fill // count)}}}
        if k > 0:
            n["inputs"] = [{"id": "inPort", "links": [{"node_id_ref": "n%d" % (k - 1)}]}]
        nodes.append(n)
    nodes[0]["app_data"]["ui_data"]["run"] = "a" * offset + "\\" * (run // 4)
    manifest = {"pipelines": [{"id": "main", "nodes": nodes}]}
    return json.dumps({"run": {"id": "r-1"}, "pipeline_runtime": {"flow_manifest": json.dumps(manifest)}},
                      separators=(",", ":"))
fill = max(0, int(mb * 1e6) - len(record(0)))
with open(path, "w") as f:
    f.write(record(fill))
