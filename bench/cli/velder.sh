#!/usr/bin/env bash
# Whole-process `velder` commands next to the tool a user would use instead, against one small
# python3 server on 127.0.0.1 that is the profile's platform (login and probes), serves the flow
# pages by `start`, streams a SIZE_MIB archive and takes uploads into a counting sink:
#   - `velder flow list --all-pages` over PAGES pages of PER_PAGE flows, next to a curl loop into jq
#     that follows `next.href` and prints the same flows;
#   - `velder migration create --body` of a SIZE_MIB file, next to `curl -T` (chunked);
#   - `velder xml-schema-library export-velder-library-zip` of a SIZE_MIB answer, next to `curl -o`.
#   bench/cli/velder.sh                  builds Release in build/bench-cli, then measures
#   PAGES=100 PER_PAGE=100 SIZE_MIB=1024 RUNS=3 bench/cli/velder.sh
# Wall time is the best of RUNS, peak memory the highest. The server's own cost is in both sides.
# Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

PAGES=${PAGES:-100}
PER_PAGE=${PER_PAGE:-100}
SIZE_MIB=${SIZE_MIB:-1024}
RUNS=${RUNS:-1}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time curl jq

bench_cli_tessel

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
head -c $((SIZE_MIB << 20)) /dev/urandom >"$work/archive.bin"

cat >"$work/server.py" <<'PY'
import base64, hashlib, http.server, json, os, sys, urllib.parse
work, pages, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
b64 = lambda s: base64.urlsafe_b64encode(s.encode()).decode().rstrip("=")
token = b64('{"alg":"none","typ":"JWT"}') + "." + b64('{"uid":"1000331001","iat":1700000000,"exp":4102444800}') + "."
open(work + "/token", "w").write(token)
flows = "/data_intg/v3/data_intg_flows"
def href(start):
    return flows + "?limit=%d&project_id=p-1" % per + ("" if start is None else "&start=%d" % start)
texts = {}
for n in range(pages):
    rows = [{"metadata": {"asset_id": "flow-%08d" % (n * per + i), "name": "flow %d" % (n * per + i),
                          "asset_type": "data_intg_flow", "create_time": "2026-12-01T10:00:00Z",
                          "project_id": "p-1", "tags": ["bench"]},
             "entity": {"name": "flow %d" % (n * per + i), "description": "a bench flow",
                        "data_intg_flow": {"mime_type": "application/json", "dataset": False}}}
            for i in range(per)]
    page = {"limit": per, "total_count": pages * per, "first": {"href": href(None)}, "data_flows": rows}
    if n + 1 < pages:
        page["next"] = {"href": href(n + 1)}
    texts[n] = json.dumps(page).encode()
open(work + "/pages.bytes", "w").write(str(sum(len(t) for t in texts.values())))
archive = work + "/archive.bin"
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    def answer(self, status, body, kind="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(u.query)
        if u.path == "/diag":
            return self.answer(200, b"4.6.1.0 bench", "text/plain")
        if u.path == "/v2/spaces/heartbeat":
            return self.answer(200, b'{"version":"2.0"}')
        if u.path == flows:
            return self.answer(200, texts[int(q.get("start", ["0"])[0])])
        if u.path.endswith("/zip"):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(os.path.getsize(archive)))
            self.end_headers()
            with open(archive, "rb") as f:
                os.sendfile(self.wfile.fileno(), f.fileno(), 0, os.path.getsize(archive))
            return
        self.answer(404, b"{}")
    def do_POST(self):
        if self.path.startswith("/oriel-api/v1/authorize"):
            self.rfile.read(int(self.headers.get("Content-Length", "0")))
            return self.answer(200, json.dumps({"token": token}).encode())
        h = hashlib.sha256()
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            while True:
                n = int(self.rfile.readline().split(b";")[0], 16)
                last = n == 0
                while n > 0:
                    b = self.rfile.read(min(n, 1 << 20))
                    h.update(b)
                    n -= len(b)
                self.rfile.readline()
                if last:
                    break
        else:
            n = int(self.headers.get("Content-Length", "0"))
            while n > 0:
                b = self.rfile.read(min(n, 1 << 20))
                h.update(b)
                n -= len(b)
        open(work + "/received", "a").write(h.hexdigest() + "\n")
        self.answer(202, b'{"entity":{"status":"started","import_data_flows":[]},"metadata":{"id":"i-1","url":"u"}}')
    def log_message(self, *a):
        pass
PY
cat >>"$work/server.py" <<'PY'
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
open(work + "/port.tmp", "w").write(str(s.server_address[1]))
os.rename(work + "/port.tmp", work + "/port")
s.serve_forever()
PY
python3 "$work/server.py" "$work" "$PAGES" "$PER_PAGE" &
server_pid=$!
for _ in $(seq 1200); do [ -s "$work/port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")"
token=$(cat "$work/token")

export HOME="$work/home" TESSEL_ENCRYPTION_KEY_PATH="$work/key"
unset ORIEL_CONFIG ORIELCONFIG ORIEL_PROFILE ORIEL_CONTEXT ORIEL_SCOPE  # the configuration is the one in $HOME
mkdir -p "$HOME"
echo "bench passphrase" >"$work/key"
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY
cd "$HOME"
"$tessel" config user set file-user --token-file "$work/token" >/dev/null
"$tessel" config profile set by-file --url "$url" --user file-user >/dev/null

cat >"$work/walk.sh" <<'SH'
start=
while :; do
  page=$(curl -s --noproxy '*' -H "Authorization: Bearer $TOKEN" -H 'Accept: application/json' \
    "$BASE/data_intg/v3/data_intg_flows?limit=$PER&project_id=p-1${start:+&start=$start}")
  printf '%s\n' "$page" | jq -c '.data_flows[]'
  start=$(printf '%s\n' "$page" | jq -r '.next.href // empty | capture("[?&]start=(?<s>[^&]*)").s')
  [ -n "$start" ] || break
done
SH

measure() {
  /usr/bin/time -v bash -c "$1 >'$work/out' 2>'$work/err'" 2>"$work/time" || { echo "FAILED: $(head -c 300 "$work/err")" >&2; }
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; ms = s * 1000 }
              /Maximum resident set size/ { kb = $2 } END { printf "%.0f %s", ms, kb }' "$work/time"
  echo " $(wc -l <"$work/out")"
}

want=$(sha256sum "$work/archive.bin" | cut -d' ' -f1)
zip_path="/data_intg/v3/schema_libraries/Lib/zip?project_id=p-1"
echo "flow pages: $PAGES x $PER_PAGE ($(($(cat "$work/pages.bytes") / 1024)) KiB); transfers: $SIZE_MIB MiB; best of $RUNS runs ($(nproc) cores)"
printf "%-34s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
for name in "tessel flow list --all-pages" "curl | jq flow pages" "tessel migration create --body" "curl -T chunked" \
    "tessel export-velder-library-zip" "curl -o"; do
  case $name in
    "tessel flow list --all-pages") cmd="$tessel velder flow list --all-pages --project-id p-1 --limit $PER_PAGE --output json" ;;
    "curl | jq flow pages") cmd="TOKEN='$token' BASE='$url' PER=$PER_PAGE bash '$work/walk.sh'" ;;
    "tessel migration create --body") cmd="$tessel velder migration create --body '$work/archive.bin' --project-id p-1" ;;
    "curl -T chunked") cmd="curl -s --noproxy '*' -X POST -T '$work/archive.bin' -H 'Transfer-Encoding: chunked' -H 'Authorization: Bearer $token' -H 'Content-Type: application/octet-stream' '$url/data_intg/v3/migration/ovb_imports?project_id=p-1'" ;;
    "tessel export-velder-library-zip") cmd="$tessel velder xml-schema-library export-velder-library-zip --library-name Lib --project-id p-1 --output-file '$work/down.zip'" ;;
    "curl -o") cmd="curl -s --noproxy '*' -H 'Authorization: Bearer $token' -o '$work/down.zip' '$url$zip_path'" ;;
  esac
  best_ms= best_kb= lines=
  for _ in $(seq "$RUNS"); do
    rm -f "$work/down.zip"
    read -r ms kb lines < <(measure "$cmd")
    if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then best_ms=$ms; fi
    if [ -z "$best_kb" ] || [ "$kb" -gt "$best_kb" ]; then best_kb=$kb; fi
    if [ -f "$work/down.zip" ] && ! cmp -s "$work/down.zip" "$work/archive.bin"; then echo "$name: the download differs" >&2; fi
  done
  printf "%-34s %10s %14s %10s\n" "$name" "$best_ms" "$best_kb" "$lines"
done
if grep -vq "$want" "$work/received"; then echo "an upload did not arrive as the file is" >&2; exit 1; fi
