# A platform of generic data-integration assets of project p-1 on 127.0.0.1 for the asset bench:
# the profile's probes, the login, the project read, the asset listing by type (100 a page, by
# "start"; LISTED build stages, every other type empty), reads by id and one attachment of
# ATTACH_KIB KiB per stage, of bytes deflate cannot shrink much. The catalog knows nothing.
# Writes a token to WORK/token and the port to WORK/port.
#   python3 bench/veljob/asset_server.py WORK LISTED ATTACH_KIB
import json, random, sys, urllib.parse
sys.path.insert(0, sys.path[0] + "/../common")
import bench_server
work, listed, attach_kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
blob = bytes(rng.randrange(256) for _ in range(attach_kib * 1024))
def meta(i):
    return {"asset_id": "bs-%d" % i, "asset_type": "data_intg_build_stage", "name": "stage%05d" % i,
            "create_time": "2026-12-01T10:00:00Z", "usage": {"last_access_time": "2026-12-02T10:00:00Z"}}
def record(i):
    return {"metadata": meta(i), "entity": {"operator": "op%d" % i, "inputs": 1, "outputs": 1},
            "attachments": [{"id": "lib-%d" % i, "name": "lib%05d.so" % i}]}
class H(bench_server.Handler):
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(u.query)
        if self.common_get(u.path):
            return
        if u.path == "/data_intg/v3/assets":
            start = int((q.get("start") or ["0"])[0] or "0")
            count = listed if q.get("asset_type", [""])[0] == "data_intg_build_stage" else 0
            rows = [{"metadata": meta(i), "entity": {}} for i in range(start, min(start + 100, count))]
            body = {"assets": rows, "total_count": count, "limit": 100}
            if start + 100 < count:
                body["next"] = {"href": "http://127.0.0.1%s?limit=100&start=%d" % (u.path, start + 100)}
            return self.answer(json.dumps(body).encode())
        parts = u.path.split("/")
        if u.path.startswith("/data_intg/v3/assets/bs-") and len(parts) == 5:
            return self.answer(json.dumps(record(int(parts[4].split("-")[1]))).encode())
        if u.path.startswith("/data_intg/v3/assets/bs-") and "/attachments/" in u.path:
            return self.answer(blob, "application/octet-stream")
        self.not_found()
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if "/search" in self.path:
            return self.answer(json.dumps({"total_rows": 0, "results": []}).encode())
        self.login()
bench_server.serve(H, work, queue=128)
