# A platform of flows of project p-1 on 127.0.0.1 for the validation bench: the profile's probes,
# the login, the project read, the flow listing (100 a page, by "start"), FLOWS flow documents
# that each name one of SHARED connections, parameter sets and subflows, the catalog reads of
# those, and the connections' test action. Each request is counted by kind in WORK/requests.
# Writes a token to WORK/token and the port to WORK/port.
#   python3 bench/veljob/validation.py WORK FLOWS SHARED
import json, sys, threading, urllib.parse
sys.path.insert(0, sys.path[0] + "/../common")
import bench_server
work, flows, shared = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
counts, lock = {}, threading.Lock()
def count(kind):
    with lock:
        counts[kind] = counts.get(kind, 0) + 1
        open(work + "/requests.tmp", "w").write(json.dumps(counts, sort_keys=True))
        import os; os.replace(work + "/requests.tmp", work + "/requests")
meta = lambda i: {"asset_id": "f-%d" % i, "asset_type": "data_intg_flow", "name": "flow%05d" % i,
                  "create_time": "2026-12-01T10:00:00Z"}
def document(i):
    k = i % shared
    nodes = [{"id": "n%d" % n, "type": "binding", "op": "op",
              "connection": {"ref": "c-%d" % k, "name": "conn%d" % k, "project_ref": "p-1"}} for n in range(3)]
    nodes.append({"id": "s", "type": "super_node",
                  "subflow_ref": {"url": "/data_intg/v3/subflows/sf-%d?project_id=p-1" % k, "name": "sub%d" % k}})
    return {"metadata": meta(i), "attachments": {
        "external_paramsets": [{"ref": "ps-%d" % k, "name": "set%d" % k, "project_ref": "p-1"}],
        "pipelines": [{"id": "main", "nodes": nodes}]}}
def page(start):
    body = {"data_flows": [{"metadata": meta(i), "entity": {"name": "flow%05d" % i}}
                           for i in range(start, min(start + 100, flows))], "total_count": flows, "limit": 100}
    if start + 100 < flows:
        body["next"] = {"href": "http://127.0.0.1/data_intg/v3/data_intg_flows?limit=100&start=%d" % (start + 100)}
    return json.dumps(body).encode()
TYPES = {"ps": "parameter_set", "sf": "data_intg_subflow"}
class H(bench_server.Handler):
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        if self.common_get(u.path):
            return
        q = urllib.parse.parse_qs(u.query)
        if u.path == "/data_intg/v3/data_intg_flows":
            count("flow pages")
            return self.answer(page(int((q.get("start") or ["0"])[0] or "0")))
        if u.path.startswith("/data_intg/v3/data_intg_flows/f-"):
            count("flow reads")
            return self.answer(json.dumps(document(int(u.path.rsplit("-", 1)[1]))).encode())
        if u.path.startswith("/v2/assets/"):
            asset = u.path.rsplit("/", 1)[1]
            kind = asset.split("-", 1)[0]
            if kind in TYPES:
                count("catalog reads")
                return self.answer(json.dumps({"metadata": {"asset_id": asset, "asset_type": TYPES[kind],
                                                            "name": asset}}).encode())
        self.not_found()
    def do_PUT(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        count("connection tests")
        self.answer(b"{}")
bench_server.serve(H, work, queue=128)
