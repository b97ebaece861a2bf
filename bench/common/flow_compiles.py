# A platform of FLOWS flows of project p-1 on 127.0.0.1 for the compile bench: the profile's
# probes, the login, the project read, the flow listing (100 a page, by "start") and the compile
# route, which answers "ok" after DELAY_MS and counts the compiles in flight. GET /stats gives
# the highest count since the last GET /stats and the compiles answered, and resets both.
# Writes a token to WORK/token and the port to WORK/port.
#   python3 bench/common/flow_compiles.py WORK FLOWS DELAY_MS
import json, os, sys, threading, time, urllib.parse
import bench_server
work, flows, delay = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) / 1000.0
lock = threading.Lock()
state = {"inside": 0, "peak": 0, "done": 0}
def page(start):
    rows = [{"metadata": {"asset_id": "f-%d" % i, "name": "flow %d" % i, "create_time": "2026-12-01T10:00:00Z"}}
            for i in range(start, min(start + 100, flows))]
    body = {"data_flows": rows, "total_count": flows}
    if start + 100 < flows:
        body["next"] = {"href": "/v3/data_intg_flows?limit=100&start=%d" % (start + 100)}
    return json.dumps(body).encode()
class H(bench_server.Handler):
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(u.query)
        if self.common_get(u.path):
            return
        if u.path == "/data_intg/v3/data_intg_flows":
            return self.answer(page(int((q.get("start") or ["0"])[0] or "0")))
        if u.path == "/stats":
            with lock:
                body = json.dumps({"peak": state["peak"], "done": state["done"]}).encode()
                state["peak"] = state["done"] = 0
            return self.answer(body)
        self.not_found()
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if "/vel_codegen/compile/" in self.path:
            with lock:
                state["inside"] += 1
                state["peak"] = max(state["peak"], state["inside"])
            time.sleep(delay)
            with lock:
                state["inside"] -= 1
                state["done"] += 1
            return self.answer(b'{"type":"ok","message":{}}')
        self.login()
bench_server.serve(H, work, queue=128)
