# A platform of connections and parameter sets of project p-1 on 127.0.0.1 for the export
# bench: the profile's probes, the login, the project read, both listings (100 a page, by
# "start") and the reads by id. CONNS connections of about 300 bytes, SETS parameter sets whose
# one parameter holds SET_KIB KiB of text that deflate cannot shrink much.
# Writes a token to WORK/token and the port to WORK/port.
#   python3 bench/veljob/design_exports.py WORK CONNS SETS SET_KIB
import json, random, sys, urllib.parse
sys.path.insert(0, sys.path[0] + "/../common")
import bench_server
work, conns, sets, set_kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
meta = lambda kind, i: {"asset_id": "%s-%d" % (kind, i), "name": "%s%05d" % (kind, i),
                        "create_time": "2026-12-01T10:00:00Z"}
rng = random.Random(7)
noise = "".join(chr(33 + rng.randrange(90)) for _ in range(set_kib * 1024))
def conn(i):
    return {"metadata": meta("conn", i), "entity": {"name": "conn%05d" % i, "datasource_type": "dst-MySQL",
            "properties": {"host": "db%d.example" % i, "port": 3306, "database": "sales", "username": "u%d" % i}}}
def paramset(i):
    return {"metadata": meta("set", i), "entity": {"parameter_set": {"name": "set%05d" % i, "description": "bench",
            "parameters": [{"name": "blob", "type": "string", "prompt": "", "value": noise}]}}}
def page(path, key, make, count, start):
    rows = [make(i) for i in range(start, min(start + 100, count))]
    body = {key: rows, "total_count": count, "limit": 100}
    if start + 100 < count:
        body["next"] = {"href": "http://127.0.0.1%s?limit=100&start=%d" % (path, start + 100)}
    return json.dumps(body).encode()
class H(bench_server.Handler):
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(u.query)
        start = int((q.get("start") or ["0"])[0] or "0")
        if self.common_get(u.path):
            return
        if u.path == "/v2/connections":
            return self.answer(page(u.path, "resources", conn, conns, start))
        if u.path.startswith("/v2/connections/conn-"):
            return self.answer(json.dumps(conn(int(u.path.rsplit("-", 1)[1]))).encode())
        if u.path == "/v2/parameter_sets":
            return self.answer(page(u.path, "parameter_sets", paramset, sets, start))
        if u.path.startswith("/v2/parameter_sets/set-"):
            return self.answer(json.dumps(paramset(int(u.path.rsplit("-", 1)[1]))).encode())
        self.not_found()
bench_server.serve(H, work, queue=128)
