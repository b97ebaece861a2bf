#!/usr/bin/env bash
# Whole-process `tessel veljob export-velder-assets` of a SIZE service archive (ENTRIES entries
# of random bytes, a manifest listing COUNT inventory connections) next to `curl -o` of the same
# archive, against one python3 server on 127.0.0.1: wall time and peak memory. The command
# streams the download into a temporary file and copies each entry through the archive writer,
# so its peak RSS stays flat whatever SIZE is; the time above curl's is mostly the entries'
# recompression.
#   SIZE_MIB=500 COUNT=1000 bench/transfer/velder_assets.sh
#   BOMB_MIB=256 SIZE_MIB=8 bench/transfer/velder_assets.sh   (and the manifest bomb below)
#   SIZE_MIB=8 TESSEL_BENCH_CLI_NO_BUILD=1 TESSEL_BENCH_CLI_BUILD_DIR=build/test bench/transfer/velder_assets.sh
# Wall time is the best of RUNS, peak memory the highest. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

SIZE_MIB=${SIZE_MIB:-500}
ENTRIES=${ENTRIES:-100}
COUNT=${COUNT:-1000}
RUNS=${RUNS:-3}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
. bench/common/platform.sh
bench_need /usr/bin/time curl python3

bench_cli_tessel

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
python3 - "$work/served.zip" "$SIZE_MIB" "$ENTRIES" "$COUNT" <<'PY'
import json, os, sys, zipfile
path, mib, entries, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
each = mib * (1 << 20) // entries
with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
    assets = [{"name": "c%d" % i, "type": "connection"} for i in range(count)]
    z.writestr("Velder-README.json", json.dumps({"project_id": "p-1", "assets": assets}))
    for i in range(entries):
        with z.open("data_intg_flow/f%d.json" % i, "w") as e:
            left = each
            while left:
                n = min(left, 1 << 20)
                e.write(os.urandom(n))
                left -= n
PY
bench_start_server bench/transfer/velder_assets_server.py "$COUNT"

bench_isolated_home
cd "$HOME"
bench_file_profile
veljob="TESSEL_ENABLE_VELJOB=1 $tessel veljob"
auth="Authorization: Bearer $(cat "$work/token")"

echo "export of all assets: a ${SIZE_MIB} MiB archive of $ENTRIES entries, $COUNT inventory assets, best of $RUNS runs ($(nproc) cores)"
printf "%-22s %10s %14s %10s\n" "command" "wall ms" "peak RSS KiB" "lines"
bench_best_row "veljob export-velder" "$veljob export-velder-assets -P p-1 --file-name '$work/got' --profile by-file"
python3 -c "import sys, zipfile; a = zipfile.ZipFile(sys.argv[1]).namelist(); b = zipfile.ZipFile(sys.argv[2]).namelist(); sys.exit(a != b)" \
  "$work/got.zip" "$work/served.zip" || echo "the written archive's entries differ from the service's" >&2
rm -f "$work/got.zip"
bench_best_row "curl -o" "curl -s --noproxy '*' -H '$auth' -o '$work/got.zip' '$url/data_intg/v3/migration/export_flows?project_id=p-1'"
rm -f "$work/got.zip"
# A manifest that inflates to BOMB_MIB MiB of blanks from an archive of a few hundred KiB: the
# export fails at the manifest's bound (8 MiB) without holding it; next to python3's zipfile
# reading the same entry whole.
if [ "${BOMB_MIB:-0}" -gt 0 ]; then
  python3 - "$work/served.zip" "$BOMB_MIB" <<'PY'
import sys, zipfile
path, mib = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("Velder-README.json", "w") as e:
        e.write(b'{"project_id":"p-1","assets":[]')
        for _ in range(mib):
            e.write(b" " * (1 << 20))
        e.write(b"}")
PY
  echo "a $(stat -c %s "$work/served.zip")-byte archive whose manifest inflates to $BOMB_MIB MiB"
  bench_best_row "export, manifest bomb" "$veljob export-velder-assets -P p-1 --file-name '$work/got' --profile by-file"
  grep -o "larger than [0-9]* bytes" "$work/err" >&2 || echo "the export did not fail at the manifest's bound" >&2
  bench_best_row "python3 zipfile read" "python3 -c 'import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).read(\"Velder-README.json\")))' '$work/served.zip'"
fi

