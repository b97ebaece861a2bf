#!/usr/bin/env bash
# Export download of a 1 GiB archive and import upload of a 1 GiB folder through the command
# path (the export/import runners over the HTTP core), and `tessel asset file download` and
# `upload` of a 1 GiB file (the program itself, a profile made with the config commands), next
# to curl against the same local platform; wall time and peak memory of each client process
# from /usr/bin/time -v.
# `tessel asset attachment download` on both roads and `data-asset upload` by multipart and by
# plain PUT follow (--attachments-only: those rows alone). Uploads of the same file through the
# HTTP core in-process and whole-process, next to curl -T with and without chunking, come last
# (--uploads-only: one download and those rows). The platform takes upload bodies into sinks
# (counted and hashed, never held), so it is not what the upload rows measure; each row also
# gives the client's CPU time (user + system).
# TESSEL_BENCH_BASELINE=<another build's transfer_bench> adds its in-process and import rows.
# --migrations-only: a legacy migration archive (CreateMigrationWithContext) through the
# data-integration client, with the debug trace off and on, next to curl -T, in rounds.
# --ml-only: `tessel ml model upload-content --body` and `download-content` of the file, next to
# curl -T and curl -o, in rounds.
# Usage: bench/transfer/run.sh [--size-mib=N] [--files=N] [--attachments-only] [--uploads-only]
#        [--migrations-only] [--ml-only] [--rounds=N]
set -euo pipefail
cd "$(dirname "$0")/../.."
size=1024
files=64
attachments_only=0
uploads_only=0
migrations_only=0
ml_only=0
rounds=3
for arg in "$@"; do
  case $arg in
    --uploads-only) uploads_only=1 ;;
    --migrations-only) migrations_only=1 ;;
    --ml-only) ml_only=1 ;;
    --rounds=*) rounds=${arg#*=} ;;
    --size-mib=*) size=${arg#*=} ;;
    --files=*) files=${arg#*=} ;;
    --attachments-only) attachments_only=1 ;;
    *) echo "usage: $0 [--size-mib=N] [--files=N] [--attachments-only] [--uploads-only] [--migrations-only] [--ml-only] [--rounds=N]" >&2; exit 2 ;;
  esac
done
build=${TESSEL_BENCH_BUILD_DIR:-build/transfer-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_SANITIZE=OFF >/dev/null
cmake --build "$build" --target transfer_bench tessel -j "${TESSEL_JOBS:-3}" >/dev/null
tessel=$build/src/main/tessel
bin=$build/bench/transfer/transfer_bench

work=$(mktemp -d "${TMPDIR:-/tmp}/tessel-transfer-bench-XXXXXX")
server=""
cleanup() {
  if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home
unset ORIEL_CONFIG ORIELCONFIG ORIEL_PROFILE ORIEL_CONTEXT ORIEL_SCOPE  # the configuration is the one in $HOME
mkdir -p "$HOME"
unset HTTP_PROXY HTTPS_PROXY http_proxy https_proxy ALL_PROXY all_proxy NO_PROXY no_proxy

# The folder: half random bytes, half base64 text, in two levels of folders.
[[ $attachments_only == 1 || $uploads_only == 1 || $migrations_only == 1 || $ml_only == 1 ]] && files=0
per_file=$(( files > 0 ? (size << 20) / files : 0 ))
for ((i = 0; i < files; i++)); do
  d=$work/folder/part$((i % 4))
  mkdir -p "$d"
  if ((i % 2 == 0)); then
    head -c "$per_file" /dev/urandom >"$d/blob$i.bin"
  else
    # 57 bytes make one 76-character line and its line break.
    head -c $((per_file / 77 * 57)) /dev/urandom | base64 -w 76 >"$d/text$i.txt"
  fi
done

"$bin" serve --port-file "$work/port" --size-mib "$size" 2>"$work/server.log" &
server=$!
for _ in $(seq 1 300); do [[ -s $work/port ]] && break; sleep 0.1; done
url=$(cat "$work/port")

printf '%-48s %10s %10s %12s\n' "run ($size MiB)" "wall s" "CPU s" "peak RSS MiB"
measure() {
  local label=$1
  shift
  /usr/bin/time -v "$@" >"$work/out.log" 2>"$work/time.log" || { cat "$work/out.log" "$work/time.log" >&2; return 1; }
  local wall cpu rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$work/time.log")
  cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {printf "%.2f", s}' "$work/time.log")
  rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$work/time.log")
  printf '%-48s %10s %10s %12s\n' "$label" "$wall" "$cpu" "$rss"
  if [[ -s $work/out.log ]]; then sed 's/^/  /' "$work/out.log"; fi
}

if [[ $migrations_only == 1 ]]; then
  curl -sS --fail -o "$work/archive.ovb" "$url/store/big.bin"
  cat "$work/archive.ovb" >/dev/null
  for ((round = 1; round <= rounds; round++)); do
  echo "round $round"
  measure "tessel CreateMigration (trace off)" "$bin" migrate "$url" "$work/archive.ovb"
  measure "tessel CreateMigration (trace on)" "$bin" migrate "$url" "$work/archive.ovb" --trace
  measure "curl -T -X POST upload (chunked)" curl -sS --fail -o /dev/null -X POST -T "$work/archive.ovb" -H "Transfer-Encoding: chunked" \
    -H "Content-Type: application/octet-stream" "$url/data_intg/v3/migration/ovb_imports?project_id=p"
  done
  want=$(sha256sum "$work/archive.ovb" | cut -d' ' -f1)
  grep 'migration upload of' "$work/server.log" | sort | uniq -c | sed 's/serve: /platform received: /'
  if grep 'migration upload of' "$work/server.log" | grep -vq "sha256 $want"; then
    echo "a migration upload did not arrive as the file is" >&2
    exit 1
  fi
  exit 0
fi
if [[ $attachments_only == 0 && $uploads_only == 0 && $ml_only == 0 ]]; then
measure "tessel export download --output-file" "$bin" download "$url" "$work/download.zip"
measure "curl download" curl -sS --fail -o "$work/download-curl.zip" "$url/v2/asset_exports/e1/content?space_id=s1"
cmp -s "$work/download.zip" "$work/download-curl.zip" || { echo "downloads differ" >&2; exit 1; }
rm -f "$work/download.zip" "$work/download-curl.zip"

measure "tessel import start --import-dir (streamed)" "$bin" import "$url" "$work/folder"
measure "tessel folder archive only (to a file)" "$bin" archive "$work/folder" "$work/folder-tessel.zip"
unzip -tq "$work/folder-tessel.zip" >/dev/null || { echo "the folder archive does not test clean" >&2; exit 1; }
rm -f "$work/folder-tessel.zip"
(cd "$work/folder" && measure "zip -qr (Deflate) of the folder" zip -qr "$work/folder.zip" .)
measure "curl -F upload of that archive (chunked)" curl -sS --fail -o /dev/null -F "file=@$work/folder.zip" \
  -H "Transfer-Encoding: chunked" "$url/v2/asset_imports?space_id=s1"
measure "curl -F upload of that archive" curl -sS --fail -o /dev/null -F "file=@$work/folder.zip" \
  "$url/v2/asset_imports?space_id=s1"
measure "tessel import start --import-file (that archive)" "$bin" import "$url" --file "$work/folder.zip"
grep 'upload of' "$work/server.log" | sed 's/^serve: /  platform received: /'

fi

# asset file download and upload through the facade's asset-files back-end.
echo "the passphrase of the bench" >"$HOME/key"
export TESSEL_ENCRYPTION_KEY_PATH=$HOME/key
"$tessel" config user set u1 --username alice --apikey K-bench >/dev/null
"$tessel" config profile set p1 --url "$url" --user u1 >/dev/null
if [[ $attachments_only == 1 || $uploads_only == 1 || $ml_only == 1 ]]; then
  curl -sS --fail -o "$work/af.bin" "$url/v2/asset_files/big.bin?space_id=s1"
fi
if [[ $ml_only == 1 ]]; then
  cat "$work/af.bin" >/dev/null
  for ((round = 1; round <= rounds; round++)); do
  echo "round $round"
  measure "tessel ml model upload-content --body" "$tessel" ml model upload-content --model-id m-1 \
    --content-format native --body "$work/af.bin" --content-type application/octet-stream --space-id s1
  measure "curl -T upload (chunked)" curl -sS --fail -o /dev/null -T "$work/af.bin" -H "Transfer-Encoding: chunked" \
    -H "Content-Type: application/octet-stream" "$url/store/up.bin"
  measure "tessel ml model download-content" "$tessel" ml model download-content --model-id m-1 --attachment-id a-1 \
    --space-id s1 --output-file "$work/ml.bin"
  measure "curl -o download" curl -sS --fail -o "$work/ml-curl.bin" "$url/ml/v4/models/m-1/content/a-1?space_id=s1"
  cmp -s "$work/ml.bin" "$work/ml-curl.bin" || { echo "model content downloads differ" >&2; exit 1; }
  rm -f "$work/ml.bin" "$work/ml-curl.bin"
  done
  want=$(sha256sum "$work/af.bin" | cut -d' ' -f1)
  grep 'model content upload of' "$work/server.log" | sort | uniq -c | sed 's/serve: /platform received: /'
  if grep 'model content upload of' "$work/server.log" | grep -vq "sha256 $want"; then
    echo "a model content upload did not arrive as the file is" >&2
    exit 1
  fi
  exit 0
fi
if [[ $uploads_only == 1 ]]; then
  measure "tessel asset file download" "$tessel" asset file download --path big.bin --space-id s1 --output-file "$work/af2.bin"
  measure "curl download" curl -sS --fail -o "$work/af-curl.bin" "$url/v2/asset_files/big.bin?space_id=s1"
  rm -f "$work/af2.bin" "$work/af-curl.bin"
  # In the page cache before the first timed reader (the first reader of a cold file pays for
  # filling it).
  cat "$work/af.bin" >/dev/null
  # The same file through each road, one after the other, in rounds (a shared machine is noisy:
  # compare the best of each row, and the CPU times).
  for ((round = 1; round <= rounds; round++)); do
  echo "round $round"
  measure "tessel in-process upload (HTTP core, chunked)" "$bin" upload "$url" "$work/af.bin"
  if [[ -n ${TESSEL_BENCH_BASELINE:-} ]]; then
    measure "  the same, baseline build" "$TESSEL_BENCH_BASELINE" upload "$url" "$work/af.bin"
    measure "  import --file, baseline build" "$TESSEL_BENCH_BASELINE" import "$url" --file "$work/af.bin"
  fi
  measure "curl -T upload (chunked)" curl -sS --fail -o /dev/null -T "$work/af.bin" -H "Transfer-Encoding: chunked" \
    -H "Content-Type: application/octet-stream" "$url/store/up.bin"
  measure "curl -T upload (Content-Length)" curl -sS --fail -o /dev/null -T "$work/af.bin" \
    -H "Content-Type: application/octet-stream" "$url/store/up.bin"
  measure "tessel import start --import-file" "$bin" import "$url" --file "$work/af.bin"
  measure "curl -F upload (chunked)" curl -sS --fail -o /dev/null -F "file=@$work/af.bin" \
    -H "Transfer-Encoding: chunked" "$url/v2/asset_imports?space_id=s1"
  measure "curl -F upload (Content-Length)" curl -sS --fail -o /dev/null -F "file=@$work/af.bin" \
    "$url/v2/asset_imports?space_id=s1"
  measure "tessel asset data-asset upload (plain PUT)" "$tessel" asset data-asset upload --asset-id a-plain \
    --file "$work/af.bin" --mime application/octet-stream --space-id s1
  done
  grep -E 'upload of' "$work/server.log" | sort | uniq -c | sed 's/serve: /platform received: /'
  # Plain uploads must arrive as the file is.
  want=$(sha256sum "$work/af.bin" | cut -d' ' -f1)
  if grep 'signed URL upload of' "$work/server.log" | grep -vq "sha256 $want"; then
    echo "a plain upload did not arrive as the file is" >&2
    exit 1
  fi
  exit 0
fi
if [[ $attachments_only == 0 ]]; then
measure "tessel asset file download" "$tessel" asset file download --path big.bin --space-id s1 --output-file "$work/af.bin"
measure "curl download" curl -sS --fail -o "$work/af-curl.bin" "$url/v2/asset_files/big.bin?space_id=s1"
cmp -s "$work/af.bin" "$work/af-curl.bin" || { echo "asset file downloads differ" >&2; exit 1; }
rm -f "$work/af-curl.bin"
measure "tessel asset file upload (chunked)" "$tessel" asset file upload --path up.bin --file "$work/af.bin" --space-id s1
measure "curl -F upload" curl -sS --fail -o /dev/null -X PUT -F "file=@$work/af.bin;filename=filename" \
  "$url/v2/asset_files/up.bin?space_id=s1"
grep 'asset file upload of' "$work/server.log" | sed 's/^serve: /  platform received: /'
fi

# Attachment download on both roads and data-asset upload by multipart and by plain PUT.
measure "tessel asset attachment download (asset files)" "$tessel" asset attachment download --asset-id a1 \
  --attachment-id att-af --space-id s1 --output-file "$work/att.bin"
cmp -s "$work/af.bin" "$work/att.bin" || { echo "attachment download differs" >&2; exit 1; }
rm -f "$work/att.bin"
measure "tessel asset attachment download (signed URL)" "$tessel" asset attachment download --asset-id a1 \
  --attachment-id att-signed --space-id s1 --output-file "$work/att.bin"
measure "curl download (signed URL)" curl -sS --fail -o "$work/att-curl.bin" "$url/store/big.bin"
cmp -s "$work/att.bin" "$work/att-curl.bin" || { echo "signed URL downloads differ" >&2; exit 1; }
rm -f "$work/att.bin" "$work/att-curl.bin"
measure "tessel asset data-asset upload (multipart)" "$tessel" asset data-asset upload --asset-id a-mp \
  --file "$work/af.bin" --mime application/octet-stream --space-id s1
measure "tessel asset data-asset upload (plain PUT)" "$tessel" asset data-asset upload --asset-id a-plain \
  --file "$work/af.bin" --mime application/octet-stream --space-id s1
measure "curl -T upload (chunked)" curl -sS --fail -o /dev/null -T "$work/af.bin" -H "Transfer-Encoding: chunked" \
  -H "Content-Type: application/octet-stream" "$url/store/up.bin"
grep -E 'asset file upload of|signed URL upload of' "$work/server.log" | tail -3 | sed 's/^serve: /  platform received: /'
