# Listings that never end, for bench/cli/endless_walks.sh, on 127.0.0.1: a catalog search for job
# runs (POST /v2/asset_types/job_run/search) that answers 100 fresh runs and a fresh bookmark on
# every page, and an object-storage bucket (GET /bench, ListObjectsV2) that answers 1,000 fresh
# keys and a fresh continuation token on every page; the project listing (GET /v2/projects)
# names three projects, p-1 to p-3, each searched without end. The probes, the project p-1 and
# the login as every bench server has them. Writes WORK/token and WORK/port.
#   python3 bench/cli/endless_walks.py WORK
import json, os, sys, urllib.parse
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import bench_server
work = sys.argv[1]
HEAD = ('<?xml version="1.0" encoding="UTF-8"?><ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">'
        '<Name>bench</Name><Prefix>x/</Prefix><IsTruncated>true</IsTruncated>')
def run(i):
    return {"metadata": {"asset_id": "r-%09d" % i, "name": "run %d" % i, "asset_type": "job_run",
                         "created_at": "2026-12-01T10:00:00Z"}}
class H(bench_server.Handler):
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        if self.common_get(u.path):
            return
        if u.path == "/v2/projects":
            skip = int(urllib.parse.parse_qs(u.query).get("skip", ["0"])[0])
            projects = [{"metadata": {"guid": "p-%d" % i}, "entity": {"name": "endless %d" % i}}
                        for i in range(1, 4)][skip:]
            return self.answer(json.dumps({"total_results": len(projects), "resources": projects}).encode())
        if u.path == "/bench":
            q = urllib.parse.parse_qs(u.query)
            n = int(q.get("continuation-token", ["0"])[0])
            keys = "".join("<Contents><Key>x/f%010d.csv</Key><LastModified>2026-12-01T10:00:00.000Z</LastModified>"
                           "<ETag>&quot;e-%d&quot;</ETag><Size>%d</Size></Contents>" % (i, i, 1000 + i)
                           for i in range(n * 1000, n * 1000 + 1000))
            body = HEAD + "<NextContinuationToken>%d</NextContinuationToken>" % (n + 1) + keys + "</ListBucketResult>"
            return self.answer(body.encode(), "application/xml")
        self.not_found()
    def do_POST(self):
        u = urllib.parse.urlsplit(self.path)
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if u.path == "/v2/asset_types/job_run/search":
            n = int(json.loads(body or b"{}").get("bookmark") or "0")
            page = {"total_rows": 1 << 40, "results": [run(i) for i in range(n * 100, n * 100 + 100)],
                    "next": {"bookmark": str(n + 1), "limit": 100}}
            return self.answer(json.dumps(page).encode())
        self.login()
bench_server.serve(H, work)
