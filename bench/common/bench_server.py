# What every bench platform on 127.0.0.1 shares: the login token, the profile's probes, the
# project p-1 the scope reads, the login answer, and the handshake that writes WORK/token and then
# WORK/port (the benches wait for the port file, so the token is always there first).
import base64, http.server, json, os

_b64 = lambda s: base64.urlsafe_b64encode(s.encode()).decode().rstrip("=")
TOKEN = _b64('{"alg":"none","typ":"JWT"}') + "." + _b64('{"uid":"1000331001","iat":1700000000,"exp":4102444800}') + "."


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def answer(self, body, kind="application/json", status=200):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def common_get(self, path):
        """Answers the probes and the project read; False for any other path."""
        if path == "/diag":
            self.answer(b"4.6.1.0 bench", "text/plain")
        elif path == "/v2/spaces/heartbeat":
            self.answer(b'{"version":"2.0"}')
        elif path == "/v2/projects/p-1":
            self.answer(b'{"metadata":{"guid":"p-1"},"entity":{"name":"bench"}}')
        else:
            return False
        return True

    def not_found(self):
        self.answer(b"", status=404)

    def login(self):
        self.answer(json.dumps({"token": TOKEN}).encode())

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.login()

    def log_message(self, *a):
        pass


def serve(handler, work, queue=None):
    open(work + "/token", "w").write(TOKEN)
    http.server.ThreadingHTTPServer.daemon_threads = True
    s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    if queue:
        s.request_queue_size = queue
    open(work + "/port.tmp", "w").write(str(s.server_address[1]))
    os.rename(work + "/port.tmp", work + "/port")
    s.serve_forever()
