# A jobs service of JOBS jobs and RUNS runs of one job on 127.0.0.1, for the job-tool listing
# benches: GET /v2/jobs and GET /v2/jobs/j-0/runs by the "next" object's bookmark (200 a page
# unless `limit` asks fewer), the project the scope reads, the profile's probes and the login.
# Writes a token to WORK/token and the port to WORK/port. A WORK/schedule file, read at each
# request, is every job's schedule; a WORK/endless file ("repeat" or "fresh") makes the runs
# listing name a next page for ever, with the first page again or with new runs; "spaces-repeat"
# and "spaces-empty" make GET /v2/spaces hand out a fresh start for ever, over the same 100
# spaces or over empty pages.
#   python3 bench/veljob/job_pages.py WORK JOBS RUNS
import json, os, sys, urllib.parse
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import bench_server
work, jobs, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def job(i):
    return {"metadata": {"asset_id": "j-%06d" % i, "name": "job %d" % i, "asset_type": "job",
                         "created_at": "2026-12-01T10:00:00Z", "usage": {"last_updated_at": "2026-12-02T10:00:00Z"}},
            "entity": {"job": {"asset_ref": "f-%06d" % i, "asset_ref_type": "data_intg_flow",
                               "configuration": {"env_id": "e-1"}, "schedule": schedule()}}}
def schedule():
    try:
        return open(work + "/schedule").read().strip()
    except OSError:
        return "30 2 * * *"
def endless():
    try:
        return open(work + "/endless").read().strip()
    except OSError:
        return ""
def run(i):
    return {"metadata": {"asset_id": "r-%06d" % i, "name": "run %d" % i, "asset_type": "job_run",
                         "created_at": "2026-12-01T10:00:00Z", "usage": {"last_updated_at": "2026-12-02T10:00:00Z"}},
            "entity": {"job_run": {"state": "Completed", "runtime_job_id": "rt-%06d" % i, "job_ref": "j-0"}}}
def page(make, total, start, limit):
    body = {"total_rows": total, "results": [make(i) for i in range(start, min(start + limit, total))]}
    if start + limit < total:
        body["next"] = {"bookmark": str(start + limit), "limit": limit}
    return json.dumps(body).encode()
cache = {}
class H(bench_server.Handler):
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(u.query, keep_blank_values=True)
        if self.common_get(u.path):
            return
        if u.path in ("/v2/jobs", "/v2/jobs/j-0/runs"):
            nxt = q.get("next", [""])[0]
            start = int(json.loads(nxt)["bookmark"]) if nxt else 0
            limit = min(int(q.get("limit", ["200"])[0]), 200)
            mode = endless() if u.path != "/v2/jobs" else ""
            if mode:
                first = 0 if mode == "repeat" else start
                body = {"results": [run(i) for i in range(first, first + limit)],
                        "next": {"bookmark": str(start + limit), "limit": limit}}
                return self.answer(json.dumps(body).encode())
            key = (u.path, start, limit, schedule())
            if key not in cache:
                cache[key] = page(job, jobs, start, limit) if u.path == "/v2/jobs" else page(run, runs, start, limit)
            return self.answer(cache[key])
        if u.path == "/v2/spaces":
            # "spaces-repeat": the same 100 spaces under a fresh start for ever; "spaces-empty":
            # 100 spaces, then empty pages under fresh starts; else one page.
            mode = endless()
            n = int(q.get("start", ["0"])[0] or "0")
            first = 0 if mode == "spaces-repeat" else n * 100
            count = 0 if mode == "spaces-empty" and n > 0 else 100
            body = {"resources": [{"metadata": {"id": "s-%06d" % i}, "entity": {"name": "space %d" % i}}
                                  for i in range(first, first + count)]}
            if mode.startswith("spaces-"):
                body["next"] = {"href": "/v2/spaces?limit=100&start=%d" % (n + 1)}
            return self.answer(json.dumps(body).encode())
        self.not_found()
bench_server.serve(H, work)
