# A volume service on 127.0.0.1 for the volume transfer bench: GET of a volume file answers
# WORK/served.bin (sparse) in 1 MiB blocks, PUT takes a body (chunked or of a stated length)
# and only counts it; the profile's probes too. Writes a token to WORK/token and the port to
# WORK/port.
#   python3 bench/veljob/volume_server.py WORK
import base64, http.server, json, os, sys
work = sys.argv[1]
b64 = lambda s: base64.urlsafe_b64encode(s.encode()).decode().rstrip("=")
token = b64('{"alg":"none","typ":"JWT"}') + "." + b64('{"uid":"1000331001","iat":1700000000,"exp":4102444800}') + "."
open(work + "/token", "w").write(token)
served = work + "/served.bin"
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
        if self.path == "/diag":
            return self.answer(b"4.6.1.0 bench", "text/plain")
        if self.path == "/v2/spaces/heartbeat":
            return self.answer(b'{"version":"2.0"}')
        if self.path.startswith("/calyx-volumes/"):
            size = os.path.getsize(served)
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            with open(served, "rb") as f:
                while True:
                    block = f.read(1 << 20)
                    if not block:
                        break
                    self.wfile.write(block)
            return
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def do_PUT(self):
        n = 0
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    break
                left = size
                while left:
                    got = len(self.rfile.read(min(left, 1 << 20)))
                    if got == 0:
                        return
                    left -= got
                n += size
                self.rfile.readline()
        else:
            left = int(self.headers.get("Content-Length", "0"))
            while left:
                got = len(self.rfile.read(min(left, 1 << 20)))
                if got == 0:
                    return
                left -= got
                n += got
        self.answer(json.dumps({"message": "received %d bytes" % n}).encode())
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.answer(json.dumps({"token": token}).encode())
    def log_message(self, *a):
        pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
open(work + "/port.tmp", "w").write(str(s.server_address[1]))
os.rename(work + "/port.tmp", work + "/port")
s.serve_forever()
