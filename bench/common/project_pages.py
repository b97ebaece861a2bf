# A platform of PAGES pages of 100 projects on 127.0.0.1, for the benches of project listings and
# lookups: GET /v2/projects by `skip` (past the last page, an empty page), the profile's probes and
# the login. `total_results` is the page's count ("page", as the job tool reads it) or every
# project ("all"). Writes a token to WORK/token and the port to WORK/port.
#   python3 bench/common/project_pages.py WORK PAGES page|all
import base64, http.server, json, os, sys, urllib.parse
work, pages, total = sys.argv[1], int(sys.argv[2]), sys.argv[3]
b64 = lambda s: base64.urlsafe_b64encode(s.encode()).decode().rstrip("=")
token = b64('{"alg":"none","typ":"JWT"}') + "." + b64('{"uid":"1000331001","iat":1700000000,"exp":4102444800}') + "."
open(work + "/token", "w").write(token)
def page(n):
    rows = [{"metadata": {"guid": "p-%06d" % (n * 100 + i), "created_at": "2026-12-01T10:00:00.000Z",
                          "updated_at": "2026-12-02T10:00:00.000Z"},
             "entity": {"name": "project %d" % (n * 100 + i), "description": "a project of the bench",
                        "compute": [{"type": "spark", "guid": "g", "name": "n", "crn": "c"}]}}
            for i in range(100)] if n < pages else []
    count = len(rows) if total == "page" else pages * 100
    return json.dumps({"total_results": count, "resources": rows}).encode()
texts = {n: page(n) for n in range(pages + 1)}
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
        if u.path == "/diag":
            return self.answer(b"4.6.1.0 bench", "text/plain")
        if u.path == "/v2/spaces/heartbeat":
            return self.answer(b'{"version":"2.0"}')
        if u.path == "/v2/projects":
            skip = int(urllib.parse.parse_qs(u.query).get("skip", ["0"])[0])
            return self.answer(texts.get(skip // 100, texts[pages]))
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.answer(json.dumps({"token": token}).encode())
    def log_message(self, *a):
        pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
open(work + "/port.tmp", "w").write(str(s.server_address[1]))
os.rename(work + "/port.tmp", work + "/port")
s.serve_forever()
