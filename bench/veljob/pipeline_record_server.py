# A pipelines service on 127.0.0.1 for the `get-pipeline-logs` bench of one large run record: the
# record of run r-1 served from WORK/record.json (written by the bench), each of its reads noted
# as a line of WORK/reads, and every node log a short text. Also the project the scope reads, the
# profile's probes and the login. Writes a token to WORK/token and the port to WORK/port.
#   python3 bench/veljob/pipeline_record_server.py WORK
import os, sys, urllib.parse
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import bench_server
work = sys.argv[1]
class H(bench_server.Handler):
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        if self.common_get(u.path):
            return
        if u.path == "/apis/v1beta1/runs/r-1":
            with open(work + "/reads", "a") as f:
                f.write("GET\n")
            with open(work + "/record.json", "rb") as f:
                return self.answer(f.read())
        if u.path.startswith("/logs/"):
            return self.answer(b"log of " + u.path[6:].encode() + b"\n", "text/plain")
        self.not_found()
bench_server.serve(H, work)
