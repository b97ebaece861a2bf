# A jobs and pipelines service on 127.0.0.1 for the `run-pipeline --wait` bench: one pipeline
# pl-1 with its job j-1, a run whose event log grows to ENTRIES entries over SECONDS seconds
# from the run's creation (the whole log in each answer), "Running" until the log is whole, then
# "Completed". Also the catalog's job search, the project the scope reads, the profile's probes
# and the login. Writes a token to WORK/token and the port to WORK/port.
#   python3 bench/veljob/run_pipeline_server.py WORK ENTRIES SECONDS [NODE_LOG [ENTRY]]
# With NODE_LOG (bytes, 0: none), the flow holds one finished node n whose log is that many bytes
# of text lines (sent in 1 MiB writes), and the event log starts with the pipeline's start. With
# ENTRY (bytes), the last entry's message is that long.
import json, os, sys, threading, time, urllib.parse
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import bench_server
work, entries, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
node_log = int(sys.argv[4]) if len(sys.argv) > 4 else 0
entry_size = int(sys.argv[5]) if len(sys.argv) > 5 else 0
def entry(i):
    return {"created_at": "2026-12-01T10:%02d:%02d.%06dZ" % (i // 60000 % 60, i // 1000 % 60, i % 1000000),
            "event_type": "INFO", "status": "Running", "task_run_name": "pipeline-run-%06d" % i,
            "message": "node %06d of the pipeline finished its step and handed its outputs on" % i}
all_entries = [entry(i) for i in range(entries)]
if node_log:
    all_entries[0]["message"] = "Pipeline started (PipelineRun: aaaa-bbbb-cccc-dddd-eeee)"
if entry_size:
    all_entries[-1]["message"] = "m" * entry_size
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
nodes = []
if node_log:
    nodes = [{"id": "n", "type": "execution_node",
              "app_data": {"componentLabelRef": "x", "pipeline_data": {"name": "n", "human_name": "n"},
                           "run_data": {"id": "aaaa-bbbb-cccc-dddd-eeee-n", "status": "Completed",
                                        "log_url": "/logs/n"}}}]
flow = json.dumps({"pipelines": [{"id": "pl-1", "nodes": nodes}]})
log_line = b"x" * 99 + b"\n"
log_block = log_line * ((1 << 20) // len(log_line))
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
        if u.path == "/logs/n" and node_log:
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(node_log))
            self.end_headers()
            left = node_log
            while left > 0:
                piece = log_block[:left]
                self.wfile.write(piece)
                left -= len(piece)
            return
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
