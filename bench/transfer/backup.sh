#!/usr/bin/env bash
# `tessel backup create` of 20 projects with an N MiB archive each (default 100), next to curl
# fetching the same 20 archives; wall time and peak memory of each client from /usr/bin/time -v.
# The peak stays flat with the archive size: archives stream into their files.
# Usage: bench/transfer/backup.sh [--size-mib=N]
set -euo pipefail
cd "$(dirname "$0")/../.."
size=100
for arg in "$@"; do
  case $arg in
    --size-mib=*) size=${arg#*=} ;;
    *) echo "usage: $0 [--size-mib=N]" >&2; exit 2 ;;
  esac
done
build=${TESSEL_BENCH_BUILD_DIR:-build/transfer-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_SANITIZE=OFF >/dev/null
cmake --build "$build" --target transfer_bench tessel -j "${TESSEL_JOBS:-3}" >/dev/null
tessel=$build/src/main/tessel
bin=$build/bench/transfer/transfer_bench

work=$(mktemp -d "${TMPDIR:-/tmp}/tessel-backup-bench-XXXXXX")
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

"$bin" serve --port-file "$work/port" --size-mib "$size" 2>"$work/server.log" &
server=$!
for _ in $(seq 1 300); do [[ -s $work/port ]] && break; sleep 0.1; done
url=$(cat "$work/port")

measure() {
  local label=$1
  shift
  /usr/bin/time -v "$@" >"$work/out.log" 2>"$work/time.log" || { cat "$work/out.log" "$work/time.log" >&2; return 1; }
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$work/time.log")
  rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$work/time.log")
  printf '%-44s %10s %12s\n' "$label" "$wall" "$rss"
}

echo "the passphrase of the bench" >"$HOME/key"
export TESSEL_ENCRYPTION_KEY_PATH=$HOME/key
"$tessel" config user set u1 --username alice --apikey K-bench >/dev/null
"$tessel" config profile set p1 --url "$url" --user u1 >/dev/null
printf '%-44s %10s %12s\n' "run (20 x $size MiB)" "wall s" "peak RSS MiB"
TESSEL_ENABLE_BACKUP=1 measure "tessel backup create" "$tessel" backup create --output-path "$work/backup"
curls=()
for i in $(seq 0 19); do curls+=(-o "$work/curl/p$i.zip" "$url/v2/asset_exports/e1/content?project_id=p$i"); done
mkdir -p "$work/curl"
measure "curl, the 20 archives in one process" curl -sS --fail "${curls[@]}"
cmp -s "$work/backup/p7.zip" "$work/curl/p7.zip" || { echo "archives differ" >&2; exit 1; }
[[ $(ls "$work/backup" | wc -l) == 22 ]] || { echo "the backup folder is not complete" >&2; exit 1; }
