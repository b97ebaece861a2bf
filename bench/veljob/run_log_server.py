# A jobs service on 127.0.0.1 with one job whose run's log grows to EVENTS events over SECONDS
# seconds from the run's creation, for the `run --wait` bench: the run is "Running" until its
# log is whole, then "Completed"; the log's last event ends it. FORM is "json" (one result text,
# a JSON list of events) or "raw" (one engine line a result); a fifth argument "whole" serves a
# run that has ended, its log whole from the start (logdetail). Also the project the scope
# reads, the profile's probes and the login. Writes a token to WORK/token and the port to
# WORK/port.
#   python3 bench/veljob/run_log_server.py WORK EVENTS SECONDS FORM [whole]
import json, os, sys, threading, time, urllib.parse
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import bench_server
work, events, seconds, form = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
whole = sys.argv[5:6] == ["whole"]
detail = "stage %06d of the flow wrote its rows to the target table and closed its connection after the commit"
def event(i):
    text = "Finished job J." if i == events else detail % i
    if form == "json":
        return json.dumps({"eventID": str(i), "eventType": "INFO", "msgID": "IIS-DSEE-TFSC-0001",
                           "occurredAt": 1796119200000 + i, "eventDetail": text, "user": "bench"})
    return "INFO IIS-DSEE-TFSC-0001 2026-12-01 10:00:00(%d) %s" % (i, text)
all_events = [event(i) for i in range(1, events + 1)]
lock = threading.Lock()
created = [None]
cache = {}
def shown():
    if whole:
        return events
    if created[0] is None:
        return 0
    return min(events, int(events * (time.monotonic() - created[0]) / seconds))
def logs(n):
    if n not in cache:
        results = ["[" + ",".join(all_events[:n]) + "]"] if form == "json" else all_events[:n]
        cache.clear()
        cache[n] = json.dumps({"results": results, "total_count": len(results)}).encode()
    return cache[n]
job = json.dumps({"metadata": {"asset_id": "j-1", "name": "J"},
                  "entity": {"job": {"asset_ref": "f-1", "asset_ref_type": "data_intg_flow",
                                     "configuration": {"env_id": "e-1"}}}}).encode()
class H(bench_server.Handler):
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        if self.common_get(u.path):
            return
        if u.path == "/v2/jobs/j-1":
            return self.answer(job)
        if u.path == "/v2/jobs/j-1/runs/rt-1":
            with lock:
                state = "Completed" if shown() >= events else "Running"
            return self.answer(json.dumps({"entity": {"job_run": {"state": state}}}).encode())
        if u.path == "/v2/jobs/j-1/runs/rt-1/logs":
            with lock:
                body = logs(shown() if created[0] is not None else events)
            return self.answer(body)
        self.not_found()
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path.startswith("/v2/jobs/j-1/runs"):
            with lock:
                created[0] = time.monotonic()
            return self.answer(b'{"metadata":{"asset_id":"a-1"},"entity":{"job_run":{"runtime_job_id":"rt-1","state":"Starting"}}}', status=201)
        self.login()
bench_server.serve(H, work)
