# A jobs service on 127.0.0.1 with one job whose run's log grows to EVENTS events over SECONDS
# seconds from the run's creation, for the `run --wait` bench: the run is "Running" until its
# log is whole, then "Completed"; the log's last event ends it. FORM is "json" (one result text,
# a JSON list of events) or "raw" (one engine line a result). Also the project the scope reads,
# the profile's probes and the login. Writes a token to WORK/token and the port to WORK/port.
#   python3 bench/veljob/run_log_server.py WORK EVENTS SECONDS FORM
import base64, http.server, json, os, sys, threading, time, urllib.parse
work, events, seconds, form = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
b64 = lambda s: base64.urlsafe_b64encode(s.encode()).decode().rstrip("=")
token = b64('{"alg":"none","typ":"JWT"}') + "." + b64('{"uid":"1000331001","iat":1700000000,"exp":4102444800}') + "."
open(work + "/token", "w").write(token)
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
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    def answer(self, body, kind="application/json", status=200):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        if u.path == "/diag":
            return self.answer(b"4.6.1.0 bench", "text/plain")
        if u.path == "/v2/spaces/heartbeat":
            return self.answer(b'{"version":"2.0"}')
        if u.path == "/v2/projects/p-1":
            return self.answer(b'{"metadata":{"guid":"p-1"},"entity":{"name":"bench"}}')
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
        self.answer(b"", status=404)
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path.startswith("/v2/jobs/j-1/runs"):
            with lock:
                created[0] = time.monotonic()
            return self.answer(b'{"metadata":{"asset_id":"a-1"},"entity":{"job_run":{"runtime_job_id":"rt-1","state":"Starting"}}}', status=201)
        self.answer(json.dumps({"token": token}).encode())
    def log_message(self, *a):
        pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
open(work + "/port.tmp", "w").write(str(s.server_address[1]))
os.rename(work + "/port.tmp", work + "/port")
s.serve_forever()
