# A platform of FLOWS flows of project p-1 on 127.0.0.1 for the compile bench: the profile's
# probes, the login, the project read, the flow listing (100 a page, by "start") and the compile
# route, which answers "ok" after DELAY_MS and counts the compiles in flight. GET /stats gives
# the highest count since the last GET /stats and the compiles answered, and resets both.
# Writes a token to WORK/token and the port to WORK/port.
#   python3 bench/common/flow_compiles.py WORK FLOWS DELAY_MS
import base64, http.server, json, os, sys, threading, time, urllib.parse
work, flows, delay = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) / 1000.0
b64 = lambda s: base64.urlsafe_b64encode(s.encode()).decode().rstrip("=")
token = b64('{"alg":"none","typ":"JWT"}') + "." + b64('{"uid":"1000331001","iat":1700000000,"exp":4102444800}') + "."
open(work + "/token", "w").write(token)
lock = threading.Lock()
state = {"inside": 0, "peak": 0, "done": 0}
def page(start):
    rows = [{"metadata": {"asset_id": "f-%d" % i, "name": "flow %d" % i, "create_time": "2026-12-01T10:00:00Z"}}
            for i in range(start, min(start + 100, flows))]
    body = {"data_flows": rows, "total_count": flows}
    if start + 100 < flows:
        body["next"] = {"href": "/v3/data_intg_flows?limit=100&start=%d" % (start + 100)}
    return json.dumps(body).encode()
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    def answer(self, body, kind="application/json"):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(u.query)
        if u.path == "/diag":
            return self.answer(b"4.6.1.0 bench", "text/plain")
        if u.path == "/v2/spaces/heartbeat":
            return self.answer(b'{"version":"2.0"}')
        if u.path == "/v2/projects/p-1":
            return self.answer(b'{"metadata":{"guid":"p-1"},"entity":{"name":"bench"}}')
        if u.path == "/data_intg/v3/data_intg_flows":
            return self.answer(page(int((q.get("start") or ["0"])[0] or "0")))
        if u.path == "/stats":
            with lock:
                body = json.dumps({"peak": state["peak"], "done": state["done"]}).encode()
                state["peak"] = state["done"] = 0
            return self.answer(body)
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()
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
        self.answer(json.dumps({"token": token}).encode())
    def log_message(self, *a):
        pass
http.server.ThreadingHTTPServer.daemon_threads = True
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
s.request_queue_size = 128
open(work + "/port.tmp", "w").write(str(s.server_address[1]))
os.rename(work + "/port.tmp", work + "/port")
s.serve_forever()
