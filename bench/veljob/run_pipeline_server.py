# A jobs and pipelines service on 127.0.0.1 for the `run-pipeline --wait` bench: one pipeline
# pl-1 with its job j-1, a run whose event log grows to ENTRIES entries over SECONDS seconds
# from the run's creation (the whole log in each answer), "Running" until the log is whole, then
# "Completed". Also the catalog's job search, the project the scope reads, the profile's probes
# and the login. Writes a token to WORK/token and the port to WORK/port.
#   python3 bench/veljob/run_pipeline_server.py WORK ENTRIES SECONDS
import json, os, sys, threading, time, urllib.parse
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import bench_server
work, entries, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
def entry(i):
    return {"created_at": "2026-12-01T10:%02d:%02d.%06dZ" % (i // 60000 % 60, i // 1000 % 60, i % 1000000),
            "event_type": "INFO", "status": "Running", "task_run_name": "pipeline-run-%06d" % i,
            "message": "node %06d of the pipeline finished its step and handed its outputs on" % i}
all_entries = [entry(i) for i in range(entries)]
lock = threading.Lock()
created = [None]
cache = {}
def shown():
    if created[0] is None:
        return 0
    return min(entries, int(entries * (time.monotonic() - created[0]) / seconds))
def logs(n):
    if n not in cache:
        cache.clear()
        cache[n] = json.dumps({"logs": all_entries[:n], "total_size": n}).encode()
    return cache[n]
flow = json.dumps({"pipelines": [{"id": "pl-1", "nodes": []}]})
run = json.dumps({"run": {"id": "rt-1"}, "pipeline_runtime": {"flow_manifest": flow}}).encode()
pipeline = json.dumps({"id": "pl-1", "name": "P", "parameters": []}).encode()
job = json.dumps({"metadata": {"asset_id": "j-1", "name": "J"},
                  "entity": {"job": {"asset_ref": "pl-1", "asset_ref_type": "orchestration_flow",
                                     "configuration": {}}}}).encode()
found = json.dumps({"total_rows": 1, "results": [{"metadata": {"asset_id": "j-1", "name": "J"}}]}).encode()
class H(bench_server.Handler):
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        if self.common_get(u.path):
            return
        if u.path == "/apis/v1beta1/pipelines/pl-1":
            return self.answer(pipeline)
        if u.path == "/apis/v1beta1/runs/rt-1":
            return self.answer(run)
        if u.path == "/apis/v1beta1/runs/rt-1/logs":
            with lock:
                body = logs(shown())
            return self.answer(body)
        if u.path == "/v2/jobs/j-1":
            return self.answer(job)
        if u.path == "/v2/jobs/j-1/runs/rt-1":
            with lock:
                state = "Completed" if shown() >= entries else "Running"
            return self.answer(json.dumps({"entity": {"job_run": {"state": state}}}).encode())
        self.not_found()
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path.startswith("/v2/asset_types/job/search"):
            return self.answer(found)
        if self.path.startswith("/v2/jobs/j-1/runs"):
            with lock:
                created[0] = time.monotonic()
            return self.answer(b'{"metadata":{"asset_id":"a-1"},"entity":{"job_run":{"runtime_job_id":"rt-1","state":"Starting"}}}', status=201)
        self.login()
bench_server.serve(H, work)
