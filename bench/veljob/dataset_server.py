# A platform of one data set "sales" (d-1) of project p-1 on 127.0.0.1 for the data-set bench:
# the profile's probes, the login, the project read, the data-set listing, its read, a
# data-browse sample of ROWS rows of about 1 KiB (quoted commas in every row), and an export
# of EXPORT_MIB MiB streamed in 1 MiB blocks. Writes the sample's rows as CSV to WORK/sample.csv,
# a token to WORK/token and the port to WORK/port.
#   python3 bench/veljob/dataset_server.py WORK ROWS EXPORT_MIB
import json, sys, urllib.parse
sys.path.insert(0, sys.path[0] + "/../common")
import bench_server
work, rows, export_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
fields = ["id", "name", "note", "amount"]
lines = ['%d,"name %d, the %dth","%s",%d.50' % (i, i, i, "x" * 1000, i) for i in range(rows)]
with open(work + "/sample.csv", "w") as f:
    f.write("\n".join(lines) + "\n")
sample = json.dumps({"total_count": rows, "limit": 10000, "offset": 1, "end_of_file": True,
                     "fields": [{"name": n, "type": {"type": "string"}} for n in fields],
                     "data": [[l] for l in lines]}).encode()
meta = {"asset_id": "d-1", "asset_type": "data_intg_data_set", "name": "sales",
        "create_time": "2026-12-01T10:00:00Z", "usage": {"last_access_time": "2026-12-02T10:00:00Z"}}
block = bytes(range(256)) * 4096
class H(bench_server.Handler):
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        if self.common_get(u.path):
            return
        if self.headers.get("Content-Length"):
            self.rfile.read(int(self.headers["Content-Length"]))
        if u.path == "/data_intg/v3/assets":
            return self.answer(json.dumps({"assets": [{"metadata": meta, "entity": {}}], "total_count": 1}).encode())
        if u.path == "/data_intg/v3/assets/d-1":
            return self.answer(json.dumps({"metadata": meta, "entity": {"location": "sales.ds"}}).encode())
        if u.path == "/data_intg/v3/flows_runtime/data_browse":
            return self.answer(sample)
        if u.path == "/data_intg/v3/assets/d-1/export":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(export_mib * len(block)))
            self.end_headers()
            for _ in range(export_mib):
                self.wfile.write(block)
            return
        self.not_found()
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if "/search" in self.path:
            return self.answer(json.dumps({"total_rows": 0, "results": []}).encode())
        self.login()
bench_server.serve(H, work, queue=128)
