# A project p-1 on 127.0.0.1 for the dependency bench: ASSETS flows in one listing page, each
# using RELS / ASSETS other flows of the listing (so no catalog name reads), every other
# inventory listing empty, the data-quality probe absent. Writes WORK/token and WORK/port.
#   python3 bench/veljob/dependency_server.py WORK ASSETS RELS
import json, sys, urllib.parse
sys.path.insert(0, sys.path[0] + "/../common")
import bench_server
work, assets, rels = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
per = max(1, rels // max(1, assets))
flows = json.dumps({"data_flows": [{"metadata": {"asset_id": "f-%d" % i, "name": "flow%05d" % i,
                                                 "asset_type": "data_intg_flow"}} for i in range(assets)]}).encode()
def relations(i):
    res = [{"relationship_name": "uses", "asset_id": "f-%d" % ((i + k) % assets), "asset_type": "data_intg_flow",
            "href": "/v2/assets/f-%d?project_id=p-1" % ((i + k) % assets)} for k in range(1, per + 1)]
    return json.dumps({"resources": res, "total_rows": len(res)}).encode()
class H(bench_server.Handler):
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        if self.common_get(u.path):
            return
        if u.path == "/data_intg/v3/data_intg_flows":
            return self.answer(flows)
        parts = u.path.split("/")
        if len(parts) == 5 and parts[1] == "v2" and parts[2] == "assets" and parts[4] == "relationships":
            return self.answer(relations(int(parts[3].split("-")[1])))
        if u.path.startswith("/data_quality/"):
            return self.not_found()
        self.answer(b"{}")
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if "/search" in self.path:
            return self.answer(json.dumps({"total_rows": 0, "results": []}).encode())
        self.login()
bench_server.serve(H, work, queue=128)
