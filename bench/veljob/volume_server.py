# A file service on 127.0.0.1 for the volume, library-file and attachment transfer benches: GET
# of a volume file, of a schema library's file or of an asset's attachment answers
# WORK/served.bin (sparse) in 1 MiB blocks, PUT takes a body (chunked or of a stated length)
# and only counts it (so does POST of an attachment, answered with its record); the profile's
# probes too. A directory listing answers WORK/listing.json when there is one. Writes a token to WORK/token and the port to
# WORK/port.
#   python3 bench/veljob/volume_server.py WORK
import json, os, sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import bench_server
work = sys.argv[1]
served = work + "/served.bin"
class H(bench_server.Handler):
    def do_GET(self):
        if self.common_get(self.path):
            return
        if "/v1/volumes/directories/" in self.path and os.path.exists(work + "/listing.json"):
            with open(work + "/listing.json", "rb") as f:
                return self.answer(f.read())
        if self.path.startswith("/calyx-volumes/") or "/schema_libraries/" in self.path or "/attachments/" in self.path:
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
        self.not_found()
    def do_POST(self):
        if "/attachments" not in self.path:
            return super().do_POST()
        self.do_PUT(lambda n: {"id": "att-1", "name": "big.bin", "size": n})
    def do_PUT(self, record=lambda n: {"message": "received %d bytes" % n}):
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
        # Also in WORK/received, for a command that does not print the answer's message.
        open(work + "/received", "w").write(str(n))
        self.answer(json.dumps(record(n)).encode())
bench_server.serve(H, work)
