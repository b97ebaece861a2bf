# A platform of PAGES pages of 100 projects on 127.0.0.1, for the benches of project listings and
# lookups: GET /v2/projects by `skip` (past the last page, an empty page), the profile's probes and
# the login. `total_results` is the page's count ("page", as the job tool reads it) or every
# project ("all"). Writes a token to WORK/token and the port to WORK/port.
#   python3 bench/common/project_pages.py WORK PAGES page|all
import json, os, sys, urllib.parse
import bench_server
work, pages, total = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def page(n):
    rows = [{"metadata": {"guid": "p-%06d" % (n * 100 + i), "created_at": "2026-12-01T10:00:00.000Z",
                          "updated_at": "2026-12-02T10:00:00.000Z"},
             "entity": {"name": "project %d" % (n * 100 + i), "description": "a project of the bench",
                        "compute": [{"type": "spark", "guid": "g", "name": "n", "crn": "c"}]}}
            for i in range(100)] if n < pages else []
    count = len(rows) if total == "page" else pages * 100
    return json.dumps({"total_results": count, "resources": rows}).encode()
texts = {n: page(n) for n in range(pages + 1)}
class H(bench_server.Handler):
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        if self.common_get(u.path):
            return
        if u.path == "/v2/projects":
            skip = int(urllib.parse.parse_qs(u.query).get("skip", ["0"])[0])
            return self.answer(texts.get(skip // 100, texts[pages]))
        self.not_found()
bench_server.serve(H, work)
