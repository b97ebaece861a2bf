# A platform of PROJECTS projects on 127.0.0.1 for the active-run bench: the project listing (100
# a page, by `skip`), the catalog search of active runs (every EVERY-th project holds one run), the
# run's asset, its job and the run, each answered after DELAY_MS. The searches in flight are
# counted: GET /stats gives the highest count since the last GET /stats and the searches
# answered, and resets both. Writes a token to WORK/token and the port to WORK/port.
#   python3 bench/veljob/active_runs.py WORK PROJECTS DELAY_MS EVERY
import json, sys, threading, time, urllib.parse, os
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "common"))
import bench_server
work, projects, delay, every = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) / 1000.0, int(sys.argv[4])
lock = threading.Lock()
state = {"inside": 0, "peak": 0, "done": 0}
def page(skip):
    rows = [{"metadata": {"guid": "p-%d" % i, "created_at": "2026-12-01T10:00:00.000Z"}, "entity": {"name": "project %d" % i}}
            for i in range(skip, min(skip + 100, projects))]
    return json.dumps({"total_results": len(rows), "resources": rows}).encode()
def run(n):
    return {"metadata": {"asset_id": "r-%d" % n, "name": "run %d" % n, "created_at": "2026-12-15T10:00:00Z",
                         "usage": {"last_updated_at": "2026-12-15T10:01:00Z", "last_update_time": 1797328860000}},
            "entity": {"job_run": {"job_ref": "j-%d" % n, "state": "Running", "duration": 60}}}
class H(bench_server.Handler):
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        if self.common_get(u.path):
            return
        if u.path == "/v2/projects":
            return self.answer(page(int(urllib.parse.parse_qs(u.query).get("skip", ["0"])[0])))
        if u.path == "/stats":
            with lock:
                body = json.dumps({"peak": state["peak"], "done": state["done"]}).encode()
                state["peak"] = state["done"] = 0
            return self.answer(body)
        time.sleep(delay)
        parts = u.path.split("/")
        if u.path.startswith("/v2/assets/r-"):
            n = parts[3][2:]
            return self.answer(json.dumps({"metadata": {"asset_id": "r-" + n}, "entity": {"job_run": {"job_ref": "j-" + n}}}).encode())
        if u.path.startswith("/v2/jobs/") and "/runs/" in u.path:
            return self.answer(json.dumps(run(int(parts[5][2:]))).encode())
        if u.path.startswith("/v2/jobs/"):
            n = parts[3][2:]
            return self.answer(json.dumps({"metadata": {"asset_id": "j-" + n, "name": "job %s" % n, "owner_id": "u-1",
                                                        "asset_type": "job"},
                                           "entity": {"job": {"asset_ref": "f-" + n, "asset_ref_type": "data_intg_flow"}}}).encode())
        self.not_found()
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        u = urllib.parse.urlsplit(self.path)
        if u.path == "/v2/asset_types/job_run/search":
            with lock:
                state["inside"] += 1
                state["peak"] = max(state["peak"], state["inside"])
            time.sleep(delay)
            n = int(urllib.parse.parse_qs(u.query)["project_id"][0][2:])
            results = [{"metadata": {"asset_id": "r-%d" % n}}] if n % every == 0 else []
            with lock:
                state["inside"] -= 1
                state["done"] += 1
            return self.answer(json.dumps({"total_rows": len(results), "results": results}).encode())
        self.login()
bench_server.serve(H, work, queue=512)
