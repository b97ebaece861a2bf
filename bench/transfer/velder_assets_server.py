# The data-integration routes of export-velder-assets on 127.0.0.1: the export of all assets
# answered completed at once, its archive WORK/served.zip in 1 MiB blocks, COUNT connections in
# the connections listing (all listed in the archive's manifest, so nothing is fetched again),
# and an empty answer for every other listing of the inventory; the profile's probes too.
#   python3 bench/transfer/velder_assets_server.py WORK COUNT
import json, os, sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import bench_server
work, count = sys.argv[1], int(sys.argv[2])
served = work + "/served.zip"
connections = json.dumps({"resources": [{"metadata": {"asset_id": "c-%d" % i}, "entity": {"name": "c%d" % i}}
                                        for i in range(count)]}).encode()


class H(bench_server.Handler):
    def archive(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(os.path.getsize(served)))
        self.end_headers()
        with open(served, "rb") as f:
            while True:
                block = f.read(1 << 20)
                if not block:
                    break
                self.wfile.write(block)

    def do_GET(self):
        if self.common_get(self.path):
            return
        if self.path.startswith("/data_intg/v3/migration/export_flows?"):
            return self.archive()
        if self.path.startswith("/v2/connections?"):
            return self.answer(connections)
        if self.path.startswith("/data_quality/v3/version"):
            return self.not_found()
        self.answer(b"{}")

    def do_POST(self):
        if self.path.startswith("/data_intg/v3/migration/export_all_assets"):
            return self.answer(json.dumps({"entity": {"status": "completed"}}).encode())
        if "/search" in self.path:
            return self.answer(json.dumps({"total_rows": 0, "results": []}).encode())
        return super().do_POST()
bench_server.serve(H, work)
