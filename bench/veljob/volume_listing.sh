#!/usr/bin/env bash
# Whole-process `tessel veljob list-volume-files` of a recursive listing of DIRS directories of
# FILES files each (about 70 MB of JSON at the defaults), next to curl piped into jq printing
# the same paths: wall time and peak memory. One python3 server on 127.0.0.1.
#   bench/veljob/volume_listing.sh                 builds Release in build/bench-cli, then measures
#   DIRS=100 FILES=5000 RUNS=3 bench/veljob/volume_listing.sh
#   TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/test RUNS=1 bench/veljob/volume_listing.sh
# Wall time is the best of RUNS, peak memory the highest. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

DIRS=${DIRS:-100}
FILES=${FILES:-5000}
RUNS=${RUNS:-3}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time curl python3 jq

bench_cli_tessel

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
python3 - "$work/listing.json" "$DIRS" "$FILES" <<'PY'
import json, sys
path, dirs, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, "w") as out:
    out.write('{"responseObject":{"directoryInfo":{"path":".","type":"directory"},"directoryContents":[')
    for d in range(dirs):
        kids = ",".join(json.dumps({"path": "dir%04d/file%06d.csv" % (d, f), "type": "file", "content_length": 1000 + f,
                                    "last_modified": "2026-12-01T10:00:00Z", "file_extension": "csv"})
                        for f in range(files))
        out.write(("," if d else "") + '{"path":"dir%04d","type":"directory","content_length":0,' % d +
                  '"last_modified":"2026-12-01T10:00:00Z","directoryContents":[' + kids + "]}")
    out.write("]}}")
PY
bench_start_server bench/veljob/volume_server.py

bench_isolated_home
cd "$HOME"
bench_file_profile
veljob="TESSEL_ENABLE_VELJOB=1 $tessel veljob"
auth="Authorization: Bearer $(cat "$work/token")"

echo "volume listing of $DIRS directories of $FILES files ($(stat -c %s "$work/listing.json") bytes), best of $RUNS runs ($(nproc) cores)"
printf "%-22s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
bench_best_row "list-volume-files" "$veljob list-volume-files --name vol1 --profile by-file"
bench_best_row "curl | jq" "curl -s --noproxy '*' -H '$auth' '$url/calyx-volumes/vol1/v1/volumes/directories/%2E?recursive=true' | jq -r '.. | objects | select(has(\"path\") and has(\"type\")) | .path'"
