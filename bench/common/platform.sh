# Shared by the whole-process benches (sourced): the local test platform and a home of its own.
# The caller sets `fp` (the fakeplatform binary) and `work` (a scratch folder) before it starts
# anything; sourcing it only defines functions.

# Ends the bench unless every named command (or path) is there.
bench_need() {
  local c
  for c in "$@"; do command -v "$c" >/dev/null || { echo "$c is needed" >&2; exit 1; }; done
}

# The Release tessel of the whole-process CLI benches in $build, built unless
# TESSEL_BENCH_CLI_NO_BUILD is set; sets `tessel`.
bench_cli_tessel() {
  if [ -z "${TESSEL_BENCH_CLI_NO_BUILD:-}" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON -DTESSEL_BENCH=OFF >/dev/null
    cmake --build "$build" --target tessel -j "${JOBS:-2}" >/dev/null
  fi
  tessel="$PWD/$build/src/main/tessel"
}

# Starts the platform with the routes file; sets `fp_pid` and `url` (its http URL).
bench_start_platform() {
  rm -f "$work/ports.json"
  "$fp" --routes "$1" --port-file "$work/ports.json" >/dev/null 2>&1 &
  fp_pid=$!
  for _ in $(seq 2400); do [ -s "$work/ports.json" ] && break; sleep 0.05; done
  url=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http_url"])' "$work/ports.json")
}

# A clean HOME in the scratch folder, the configuration's key beside it, no proxies, and none
# of the caller's configuration (its ORIEL_CONFIG would take the bench's users and profiles).
bench_isolated_home() {
  export HOME="$work/home" TESSEL_ENCRYPTION_KEY_PATH="$work/key"
  bench_own_config
  mkdir -p "$HOME"
  echo "bench passphrase" >"$work/key"
  unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY
}

# Drops what would point tessel at the caller's configuration instead of the one in $HOME.
bench_own_config() { unset ORIEL_CONFIG ORIELCONFIG ORIEL_PROFILE ORIEL_CONTEXT ORIEL_SCOPE; }

# Wall ms, peak KiB and the printed lines of one run of the shell command $1, its output in
# $work/out; a failed command is reported.
bench_measure() {
  /usr/bin/time -v bash -c "$1 >'$work/out' 2>'$work/err'" 2>"$work/time" || { echo "FAILED: $(head -c 300 "$work/err")" >&2; }
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; ms = s * 1000 }
              /Maximum resident set size/ { kb = $2 } END { printf "%.0f %s", ms, kb }' "$work/time"
  echo " $(wc -l <"$work/out")"
}

# Starts the python3 bench server $1 (one on bench/common/bench_server.py) with $work and the
# arguments after it; sets `server_pid` and `url`, and leaves the login's token in $work/token.
bench_start_server() {
  local script=$1
  shift
  rm -f "$work/port"
  python3 "$script" "$work" "$@" &
  server_pid=$!
  for _ in $(seq 600); do [ -s "$work/port" ] && break; sleep 0.05; done
  url="http://127.0.0.1:$(cat "$work/port")"
}

# Starts bench/common/project_pages.py with $1 pages and the total rule $2 (page or all).
bench_start_project_pages() { bench_start_server bench/common/project_pages.py "$1" "$2"; }

# The profile "by-file" on $url, its user logged in by the server's token in $work/token.
bench_file_profile() {
  "$tessel" config user set file-user --token-file "$work/token" >/dev/null
  "$tessel" config profile set by-file --url "$url" --user file-user >/dev/null
}

# One table row: the best wall time and the highest peak of RUNS runs of the shell command $2,
# under the label $1.
bench_best_row() {
  local best_ms= best_kb= ms kb lines
  for _ in $(seq "$RUNS"); do
    read -r ms kb lines < <(bench_measure "$2")
    if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then best_ms=$ms; fi
    if [ -z "$best_kb" ] || [ "$kb" -gt "$best_kb" ]; then best_kb=$kb; fi
  done
  printf "%-22s %10s %14s %10s\n" "$1" "$best_ms" "$best_kb" "$lines"
}
