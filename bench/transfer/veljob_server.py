# The spaces service's archive routes on 127.0.0.1 for the job tool's archive bench: an asset
# import (POST /v2/asset_imports) takes a body, chunked or of a stated length, counts it and
# answers a started import; an export's content answers WORK/served.bin (sparse) in 1 MiB
# blocks, and so do a project export's archive (GET /data_intg/v3/migration/export_flows, its
# start answered completed) and a zip export (POST /data_intg/v3/migration/zip_exports, of the
# pipeline GET /apis/v1beta1/pipelines/pl-1 names); the profile's probes and the project read too. Writes a token to WORK/token and the
# port to WORK/port.
#   python3 bench/transfer/veljob_server.py WORK
import json, os, sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import bench_server
work = sys.argv[1]
served = work + "/served.bin"


def read_body(h):
    n = 0
    if h.headers.get("Transfer-Encoding", "").lower() == "chunked":
        while True:
            size = int(h.rfile.readline().split(b";")[0].strip(), 16)
            if size == 0:
                while h.rfile.readline() not in (b"\r\n", b"\n", b""):
                    pass
                return n
            left = size
            while left:
                got = len(h.rfile.read(min(left, 1 << 20)))
                if got == 0:
                    return n
                left -= got
            n += size
            h.rfile.readline()
    left = int(h.headers.get("Content-Length", "0"))
    while left:
        got = len(h.rfile.read(min(left, 1 << 20)))
        if got == 0:
            return n
        left -= got
        n += got
    return n


class H(bench_server.Handler):
    def archive(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/zip")
        self.send_header("Content-Length", str(os.path.getsize(served)))
        self.end_headers()
        with open(served, "rb") as f:
            while True:
                block = f.read(1 << 20)
                if not block:
                    break
                self.wfile.write(block)

    def do_GET(self):
        if self.common_get(self.path):
            return
        if self.path.startswith("/v2/asset_exports/x-1/content") or \
                self.path.startswith("/data_intg/v3/migration/export_flows?"):
            return self.archive()
        if self.path.startswith("/apis/v1beta1/pipelines/pl-1"):
            return self.answer(json.dumps({"id": "pl-1", "name": "nightly"}).encode())
        self.not_found()

    def do_POST(self):
        if self.path.startswith("/data_intg/v3/migration/export_flows?"):
            return self.answer(json.dumps({"entity": {"status": "completed"}}).encode())
        if self.path.startswith("/data_intg/v3/migration/zip_exports"):
            read_body(self)
            return self.archive()
        if not self.path.startswith("/v2/asset_imports"):
            return super().do_POST()
        n = read_body(self)
        open(work + "/received", "w").write(str(n))
        self.answer(json.dumps({"metadata": {"id": "i-1", "name": "received %d bytes" % n},
                                "entity": {"status": {"state": "pending"}}}).encode(), status=202)
bench_server.serve(H, work)
