# An environment service on 127.0.0.1 for the environment-variable bench: GET of the environment
# e-1 answers one record whose variables make about MB megabytes (COUNT variables, values of
# equal length), built once; the profile's probes too. Writes a token to WORK/token and the
# port to WORK/port.
#   python3 bench/veljob/env_server.py WORK MB
import json, os, sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import bench_server
work, mb = sys.argv[1], int(sys.argv[2])
count = max(1, mb * 10000)
value = "v" * 80
body = json.dumps({"metadata": {"asset_id": "e-1", "name": "bench"},
                   "entity": {"environment": {"display_name": "bench",
                                              "environment_variables": {"VAR_%07d" % i: value for i in range(count)}}}},
                  separators=(",", ":")).encode()
open(work + "/answer.json", "wb").write(body)
class H(bench_server.Handler):
    def do_GET(self):
        if self.common_get(self.path.split("?")[0]):
            return
        if self.path.startswith("/v2/environments/e-1"):
            self.answer(body)
            return
        self.not_found()
bench_server.serve(H, work)
