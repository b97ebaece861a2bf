#!/usr/bin/env bash
# Peak memory of the generated list commands over one large answer each (local test platform),
# as a ratio to the answer's size, printed with `--output json` and as a table. The elements are
# samples of the answer's own records (every member filled, read from api/*.yaml), so the whole
# answer decodes and prints. `project list` is the reference of the lists that were fast before.
#   bench/cli/list_memory.sh                  builds Release in build/bench-cli, then measures
#   ANSWER_MB=200 bench/cli/list_memory.sh environment-list credential-list
# Figures (Release, 200 MB each): json 1.04-1.21x, table 1.08-1.56x for the twelve lists of the
# new groups; project list 1.06x / 1.18x.
# Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

ANSWER_MB=${ANSWER_MB:-200}
build=${TESSEL_BENCH_CLI_BUILD_DIR:-build/bench-cli}
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }

if [ -z "${TESSEL_BENCH_CLI_NO_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON -DTESSEL_BENCH=OFF >/dev/null
  cmake --build "$build" --target tessel fakeplatform -j "${JOBS:-2}" >/dev/null
fi
tessel="$PWD/$build/src/main/tessel"
fp="$PWD/$build/tests/fakeplatform/fakeplatform"
src="$PWD"

work=$(mktemp -d)
fp_pid=
trap '[ -n "$fp_pid" ] && kill "$fp_pid" 2>/dev/null; rm -rf "$work"' EXIT
. bench/common/platform.sh

# command id: description, the command's words and flags, the answer's path
commands=(
  "project-list|projectv2|project list|/v2/projects"
  "environment-list|environmentv2|environment list --space-id s-1|/v2/environments"
  "environment-hardware-specification-list|environmentv2|environment hardware-specification list --space-id s-1|/v2/hardware_specifications"
  "environment-package-extension-list|environmentv2|environment package-extension list --space-id s-1|/v2/package_extensions"
  "environment-runtime-definition-list|environmentv2|environment runtime-definition list --project-id p-1|/v2/runtime_definitions"
  "environment-software-specification-list|environmentv2|environment software-specification list --space-id s-1|/v2/software_specifications"
  "connection-list|connectionv2|connection list --space-id s-1|/v2/connections"
  "connection-datasource-type-list|connectionv2|connection datasource-type list|/v2/datasource_types"
  "credential-list|credentialv2|credential list|/v1/task_credentials"
  "notebook-version-list|notebookv2|notebook version list --notebook-id nb-1|/v2/notebooks/nb-1/versions"
  "parameter-set-list|parametersetv2|parameter-set list --space-id s-1|/v2/parameter_sets"
  "code-package-list|codepackagev2|code-package list --space-id s-1|/v2/code_packages"
  "code-package-revision-list|codepackagev2|code-package revision list --code-package-id cp-1 --space-id s-1|/v2/code_packages/cp-1/revisions"
)
wanted=("$@")

# The answer of one list command: its record's list member filled with sample elements.
make_routes() {
  python3 - "$work" "$ANSWER_MB" "$src/api/$1.yaml" "$2" "$3" <<'PY'
import base64, json, sys, yaml
work, mb, desc, leaf, path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
d = yaml.safe_load(open(desc))
models = d.get("models", {})
def fields(name):
    m = models[name]
    if isinstance(m, dict):
        return [f for e in m.get("embed", []) for f in fields(e)] + m.get("fields", [])
    return m
def sample(t, depth, i):
    lst = t.startswith("[")
    base = t.strip("[]")
    if base.startswith("map["):
        one = {"k": "v"}
    elif base in models:
        one = record(base, depth + 1, i) if depth < 3 else {}
    elif base == "string":
        one = "text-%08d" % i
    elif base in ("int64", "duration"):
        one = i
    elif base in ("double", "float32"):
        one = 1.5
    elif base == "bool":
        one = True
    elif base == "datetime":
        one = "2026-12-01T10:00:00.000Z"
    elif base == "date":
        one = "2026-12-01"
    else:
        one = {"k": "v"}
    return [one] if lst else one
def record(name, depth, i):
    out = {}
    for f in fields(name):
        w = f.split()
        out[w[1]] = sample(w[2], depth, i)
    return out
if "commands" in d:
    op = d["operations"][d["commands"]["leaves"][leaf]["operation"]]
else:
    op = d["operations"]["ProjectsList"]
page = op["result"]
list_key = elem = None
for f in fields(page):
    w = f.split()
    if w[2].startswith("[") and w[2].strip("[]") in models:
        list_key, elem = w[1], w[2].strip("[]")
one = json.dumps(record(elem, 0, 0))
n = max(1, mb * 1024 * 1024 // (len(one) + 1))
items = ",".join(json.dumps(record(elem, 0, i)) for i in range(n))
body = '{"%s":[%s]}' % (list_key, items)
b64 = lambda s: base64.urlsafe_b64encode(s.encode()).decode().rstrip("=")
token = b64('{"alg":"none","typ":"JWT"}') + "." + b64('{"uid":"1000331001","iat":1700000000,"exp":4102444800}') + "."
j = lambda status, body: {"status": status, "headers": {"Content-Type": "application/json"}, "body": body}
routes = [{"method": "GET", "path": path, "status": 200, "headers": {"Content-Type": "application/json"}, "body": body},
          dict(method="GET", path="/v2/projects/p-1", **j(200, {"metadata": {"guid": "p-1"}, "entity": {"name": "p"}})),
          dict(method="POST", path="/oriel-api/v1/authorize", **j(200, {"token": token})),
          dict(method="GET", path="/v2/spaces/heartbeat", **j(200, {"version": "2.0"})),
          {"method": "GET", "path": "/diag", "status": 200, "headers": {"Content-Type": "text/plain"},
           "body": "4.6.1.0 bench"}]
json.dump({"routes": routes}, open(work + "/routes.json", "w"))
open(work + "/token", "w").write(token)
print(len(body))
PY
}

# A failed command is reported and measured all the same (its figure is then meaningless).
peak_kb() {
  /usr/bin/time -v bash -c "$1 >/dev/null 2>$work/err || { echo FAILED: \$(head -c 300 $work/err) >&2; }" 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident set size/ { print $2 } /^FAILED/ { print > "/dev/stderr" }'
}

bench_isolated_home
export TESSEL_ENABLE_PARAMETER_SET=1 TESSEL_ENABLE_CREDENTIAL=1
printf '%-42s %9s %12s %7s %12s %7s\n' command "answer" "json peak" "x" "table peak" "x"
for c in "${commands[@]}"; do
  IFS='|' read -r id desc words path <<<"$c"
  if [ ${#wanted[@]} -gt 0 ] && [[ ! " ${wanted[*]} " == *" $id "* ]]; then continue; fi
  bytes=$(make_routes "$desc" "$id" "$path")
  [ -n "$fp_pid" ] && kill "$fp_pid" 2>/dev/null && wait "$fp_pid" 2>/dev/null || true
  bench_start_platform "$work/routes.json"
  rm -rf "$HOME" && mkdir -p "$HOME"
  (cd "$HOME" && "$tessel" config user set file-user --token-file "$work/token" >/dev/null &&
    "$tessel" config profile set by-file --url "$url" --user file-user >/dev/null)
  run="cd '$HOME' && $tessel $words --profile by-file"
  json_kb=$(peak_kb "$run --output json")
  table_kb=$(peak_kb "$run")
  awk -v id="$id" -v b="$bytes" -v j="$json_kb" -v t="$table_kb" 'BEGIN {
    printf "%-42s %7.1f MB %9.1f MB %6.2fx %9.1f MB %6.2fx\n", id, b / 1048576, j / 1024, j * 1024 / b, t / 1024, t * 1024 / b }'
done
