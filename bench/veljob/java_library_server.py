# A platform for the Java-library bench on 127.0.0.1: the profile's probes and login, the JIS
# generation (the body read and dropped, an empty description answered), the asset creation
# (answers asset j-1) and the attachment uploads, each body read whole, by length or chunked.
# Writes a token to WORK/token and the port to WORK/port.
#   python3 bench/veljob/java_library_server.py WORK
import json, sys, urllib.parse
sys.path.insert(0, sys.path[0] + "/../common")
import bench_server
work = sys.argv[1]
class H(bench_server.Handler):
    def drain(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                self.rfile.read(size + 2) if size else self.rfile.readline()
                if not size:
                    return
        else:
            self.rfile.read(int(self.headers.get("Content-Length", "0")))
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        if not self.common_get(u.path):
            self.not_found()
    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        self.drain()
        if path == "/data_intg/v3/flows_runtime/generate_jis_json":
            return self.answer(json.dumps({"json_file_content": "{}", "status": "ok"}).encode())
        if path == "/data_intg/v3/assets":
            return self.answer(json.dumps({"metadata": {"asset_id": "j-1", "asset_type": "data_intg_java_library"}}).encode(), status=201)
        if path.endswith("/attachments"):
            return self.answer(json.dumps({"id": "a-1"}).encode(), status=201)
        self.login()
bench_server.serve(H, work)
