#!/usr/bin/env bash
# Whole-process `tessel project list` against the local test platform, next to the same request
# made with curl: the median of RUNS runs of each, their ratio, and peak memory.
#   bench/cli/project_list.sh            builds Release in build/bench-cli, then measures
#   RUNS=100 PROJECTS=100 bench/cli/project_list.sh
# Two profiles are measured: a user with an API key (each run logs in to the platform, then
# lists) and a user with a token file (the list request alone, as curl sends it).
# Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

RUNS=${RUNS:-50}
PROJECTS=${PROJECTS:-100}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }

if [ -z "${TESSEL_BENCH_CLI_NO_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON -DTESSEL_BENCH=OFF >/dev/null
  cmake --build "$build" --target tessel fakeplatform -j "${JOBS:-3}" >/dev/null
fi
tessel="$PWD/$build/src/main/tessel"
fp="$PWD/$build/tests/fakeplatform/fakeplatform"

work=$(mktemp -d)
fp_pid=
trap '[ -n "$fp_pid" ] && kill "$fp_pid" 2>/dev/null; rm -rf "$work"' EXIT
. bench/common/platform.sh

# The answers: a page of projects, the platform login, and the release probes of a profile.
token=$(python3 - "$work" "$PROJECTS" <<'EOF'
import base64, json, sys
work, n = sys.argv[1], int(sys.argv[2])
b64 = lambda s: base64.urlsafe_b64encode(s.encode()).decode().rstrip("=")
token = b64('{"alg":"none","typ":"JWT"}') + "." + b64('{"uid":"1000331001","iat":1700000000,"exp":4102444800}') + "."
projects = [{"metadata": {"guid": "p-%04d" % i, "url": "/v2/projects/p-%04d" % i,
                          "created_at": "2026-12-01T10:00:00.000Z"},
             "entity": {"name": "Project %d" % i, "description": "Benchmark project number %d" % i,
                        "public": False, "tools": ["jupyter"]}} for i in range(n)]
j = lambda status, body: {"status": status, "headers": {"Content-Type": "application/json"}, "body": body}
routes = [dict(method="GET", path="/v2/projects", **j(200, {"total_results": n, "resources": projects})),
          dict(method="POST", path="/oriel-api/v1/authorize", **j(200, {"token": token})),
          dict(method="GET", path="/v2/spaces/heartbeat", **j(200, {"version": "2.0"})),
          {"method": "GET", "path": "/diag", "status": 200, "headers": {"Content-Type": "text/plain"},
           "body": "4.6.1.0 bench"}]
json.dump({"routes": routes}, open(work + "/routes.json", "w"))
open(work + "/token", "w").write(token)
print(token)
EOF
)
bench_start_platform "$work/routes.json"

# A clean home and a configuration of its own, made with the config commands.
bench_isolated_home
cd "$HOME"
"$tessel" config user set key-user --username alice --apikey bench-key >/dev/null
"$tessel" config user set file-user --token-file "$work/token" >/dev/null
"$tessel" config profile set by-key --url "$url" --user key-user >/dev/null
"$tessel" config profile set by-file --url "$url" --user file-user >/dev/null
for p in by-key by-file; do
  "$tessel" project list --profile "$p" --output json | python3 -c \
    'import json,sys; n=len(json.load(sys.stdin)["resources"]); sys.exit(0 if n=='"$PROJECTS"' else "'"$p"': %d projects" % n)'
done

curl_cmd="curl -s -o /dev/null --noproxy '*' -H 'Authorization: Bearer $token' -H 'Accept: application/json' $url/v2/projects"
# The start-up floors show how much of each figure is process start rather than the request.
names=("curl" "tessel, token file" "tessel, API key" "tessel, API key, --output json" "floor: curl --version"
       "floor: tessel --version")
cmds=("$curl_cmd" "$tessel project list --profile by-file" "$tessel project list --profile by-key"
      "$tessel project list --profile by-key --output json" "curl --version" "$tessel --version")

median_ms() {
  hyperfine --warmup 5 --runs "$RUNS" -N --export-json "$work/h.json" "$1" >/dev/null 2>&1
  python3 -c 'import json,sys; print("%.3f" % (json.load(open(sys.argv[1]))["results"][0]["median"] * 1000))' "$work/h.json"
}
peak_kb() {
  # shellcheck disable=SC2086
  eval /usr/bin/time -v $1 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'
}

echo "tessel project list, $PROJECTS projects, median of $RUNS runs ($(nproc) cores)"
printf "%-32s %10s %8s %14s\n" "command" "median ms" "ratio" "peak RSS KiB"
base=
for i in "${!cmds[@]}"; do
  m=$(median_ms "${cmds[$i]}")
  [ -z "$base" ] && base=$m
  kb=$(peak_kb "${cmds[$i]}")
  awk -v n="${names[$i]}" -v m="$m" -v b="$base" -v k="$kb" 'BEGIN { printf "%-32s %10.2f %8.2f %14s\n", n, m, m / b, k }'
done
