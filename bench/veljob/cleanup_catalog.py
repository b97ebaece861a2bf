# A catalog of PROJECTS projects of JOBS flow jobs each on 127.0.0.1, for the cleanup-jobs bench:
# the project listing (100 a page by `skip`), the job search of a project (one page), each job's
# read and each flow's read (the flows of odd jobs are gone: 404). Every catalog answer waits
# DELAY_MS first; GET /stats gives the most requests in flight since the last GET /stats and the
# requests answered, and resets both. Writes a token to WORK/token and the port to WORK/port.
#   python3 bench/veljob/cleanup_catalog.py WORK PROJECTS JOBS DELAY_MS
import json, os, sys, threading, time, urllib.parse
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import bench_server
work, projects, jobs, delay = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]) / 1000.0
lock = threading.Lock()
state = {"inside": 0, "peak": 0, "done": 0}
def project_page(skip):
    rows = [{"metadata": {"guid": "p-%d" % i, "created_at": "2026-12-01T10:00:00.000Z"},
             "entity": {"name": "project %d" % i}} for i in range(skip, min(skip + 100, projects))]
    return json.dumps({"total_results": len(rows), "resources": rows}).encode()
def search(project):
    rows = [{"metadata": {"asset_id": "j-%s-%d" % (project, n), "name": "job %d" % n, "asset_type": "job"}}
            for n in range(jobs)]
    return json.dumps({"total_rows": jobs, "results": rows}).encode()
def asset(ident):
    if ident.startswith("j-"):
        return json.dumps({"metadata": {"asset_id": ident, "asset_type": "job"},
                           "entity": {"job": {"asset_ref": "f-" + ident[2:], "asset_ref_type": "data_intg_flow"}}}).encode()
    if int(ident.rsplit("-", 1)[1]) % 2 == 1:
        return None
    return json.dumps({"metadata": {"asset_id": ident, "asset_type": "data_intg_flow"}, "entity": {}}).encode()
class H(bench_server.Handler):
    def delayed(self, make):
        with lock:
            state["inside"] += 1
            state["peak"] = max(state["peak"], state["inside"])
        time.sleep(delay)
        body = make()
        with lock:
            state["inside"] -= 1
            state["done"] += 1
        if body is None:
            return self.answer(b'{"errors":[{"message":"not found"}]}', status=404)
        return self.answer(body)
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(u.query)
        if self.common_get(u.path):
            return
        if u.path == "/v2/projects":
            return self.answer(project_page(int(q.get("skip", ["0"])[0])))
        if u.path.startswith("/v2/assets/"):
            return self.delayed(lambda: asset(u.path.rsplit("/", 1)[1]))
        if u.path == "/stats":
            with lock:
                body = json.dumps({"peak": state["peak"], "done": state["done"]}).encode()
                state["peak"] = state["done"] = 0
            return self.answer(body)
        self.not_found()
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        u = urllib.parse.urlsplit(self.path)
        if u.path == "/v2/asset_types/job/search":
            project = urllib.parse.parse_qs(u.query).get("project_id", [""])[0]
            return self.delayed(lambda: search(project))
        self.login()
bench_server.serve(H, work, queue=128)
