#!/usr/bin/env bash
# Whole-process `tessel project list` against the local test platform answering SIZES projects
# in one page, next to the same work done by peers on the same answer fetched with curl:
#   table   tessel (default columns)   | curl | jq -r ... @tsv
#   json    tessel --output json       | curl | python3 json (indent 2, sorted keys)
#   yaml    tessel --output yaml       | curl | python3 yaml.safe_dump
#   total   tessel -j total_results    | curl | jq .total_results
#   query   tessel -j QUERY            | curl | python3 jmespath, and jq with the same filter
#   length  tessel -j length(resources) | curl | python3 jmespath, and jq
#   list    tessel -j resources        | curl | python3 jmespath, and jq .resources
#   rev     tessel -j 'reverse(resources)[0].entity.name' | curl | python3 jmespath, and jq
#   j/nb    tessel --output json into a non-blocking pipe | the same into a blocking one
#   y/head  tessel --output yaml | head -n 5 | curl | python3 yaml.safe_dump | head -n 5
#   built   queries that give the list in a value they build, through a function, or as a
#           stretch of it ([resources], {r: resources}, not_null, to_array, [*], [], [:], | @,
#           reverse, sort_by(...)[0]): each tessel -j next to jq doing the same
#   operands  queries whose multi-select operands or function arguments read the list (counts,
#           a filtered count, to_array, a multi-select taken apart, a flattened count): each
#           tessel -j next to jq doing the same (names n+p, {n:}, [len], toarr0, {r:}0, [l]00,
#           [l,l]0, tags)
#   forms   functions over the list and multi-selects taken apart across a pipe (max_by, a slice
#           of a multi-select beside reverse, not_null of the list filtered and counted, two
#           filters before a pipe, [l, l] | [0]): each tessel -j next to jq doing the same, its
#           result checked against jq's over the whole answer (names maxby, [l,rv], nn|len,
#           [f,f]|, [l,l]|)
#   pipes   a projection onto itself or a slice before a pipe, an extreme over a slice, an index
#           of a filter that could fail on the elements it skips, and `job run list` of as many
#           runs with `results[] | length(@)` (its own answer the measure): each next to jq, its
#           result checked (names []|len, [*]|len, [10:]|0, rev|len, rv10|len, {k}|len, mx10,
#           f[0], runs[])
# Best of RUNS wall times, ratios (tessel / peer; below 1 is faster), peak memory (the largest
# process of a pipeline), and per size the scaling of tessel's time and peak next to the answer.
#   bench/output/whole.sh                 builds Release in build/rel, then measures
#   SIZES="1000 10000 100000" RUNS=3 bench/output/whole.sh
#   BEFORE=/path/to/older/tessel bench/output/whole.sh   also measures an earlier build, same run
#   CASES="json total list rev" SIZES=1000000 RUNS=1 bench/output/whole.sh   only those rows
#   PUBLIC_EVERY=2 bench/output/whole.sh   every second project public (else none is)
# Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."

RUNS=${RUNS:-3}
SIZES=${SIZES:-"1000 10000 100000"}
build=${TESSEL_BENCH_BUILD_DIR:-build/rel}
command -v jq >/dev/null || { echo "jq is needed" >&2; exit 1; }

if [ -z "${TESSEL_BENCH_NO_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON >/dev/null
  cmake --build "$build" --target tessel fakeplatform -j "${JOBS:-3}" >/dev/null
fi
tessel="$PWD/$build/src/main/tessel"
fp="$PWD/$build/tests/fakeplatform/fakeplatform"

work=$(mktemp -d)
fp_pid=
trap '[ -n "$fp_pid" ] && kill "$fp_pid" 2>/dev/null; rm -rf "$work"' EXIT
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY
export HOME="$work/home" TESSEL_ENCRYPTION_KEY_PATH="$work/key"
unset ORIEL_CONFIG ORIELCONFIG ORIEL_PROFILE ORIEL_CONTEXT ORIEL_SCOPE  # the configuration is the one in $HOME
mkdir -p "$HOME"
echo "bench passphrase" >"$work/key"

query="resources[?contains(entity.name,'7')].entity.name"
echo "tessel project list against the local platform; best of $RUNS runs ($(nproc) cores)"
for n in $SIZES; do
  # The job runs are made only where a case reads them.
  want_runs=0
  case " ${CASES:-runs[]} " in *" runs[] "*) want_runs=1 ;; esac
  token=$(python3 - "$work" "$n" "${PUBLIC_EVERY:-0}" "$want_runs" <<'EOF'
import base64, json, sys
work, n, every, want_runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "1"
b64 = lambda s: base64.urlsafe_b64encode(s.encode()).decode().rstrip("=")
token = b64('{"alg":"none","typ":"JWT"}') + "." + b64('{"uid":"1000331001","iat":1700000000,"exp":4102444800}') + "."
projects = [{"metadata": {"guid": "p-%06d" % i, "url": "/v2/projects/p-%06d" % i,
                          "created_at": "2026-12-01T10:00:00.000Z", "updated_at": "2026-12-02T11:00:00.000Z"},
             "entity": {"name": "Project %d" % i, "description": "Benchmark project number %d of the list" % i,
                        "public": every > 0 and i % every == 0, "tools": ["jupyter", "rstudio"], "storage": {"type": "bmcos"}}}
            for i in range(n)]
j = lambda status, body: {"status": status, "headers": {"Content-Type": "application/json"}, "body": body}
runs = [{"metadata": {"asset_id": "r-%06d" % i, "name": "Run %d" % i, "asset_type": "job_run", "asset_category": "SYSTEM",
                      "origin_country": "us", "owner_id": "1000331001", "project_id": "p-1",
                      "created_at": "2026-12-01T10:00:00.000Z", "created": 1796119200000 + i},
         "entity": {"job_run": {"state": "Completed", "job_ref": "j-1", "runtime_job_id": "rt-%06d" % i,
                                "isScheduledRun": False, "resource_usage": 1.5,
                                "configuration": {"env_id": "e-1", "env_type": "notebook"}}}}
        for i in range(n)] if want_runs else []
routes = [dict(method="GET", path="/v2/projects", **j(200, {"total_results": n, "resources": projects})),
          dict(method="GET", path="/v2/jobs/j-1/runs", **j(200, {"total_rows": len(runs), "results": runs})),
          dict(method="GET", path="/v2/projects/p-1", **j(200, {"metadata": {"guid": "p-1"}, "entity": {"name": "bench"}})),
          dict(method="GET", path="/v2/spaces/heartbeat", **j(200, {"version": "2.0"})),
          {"method": "GET", "path": "/diag", "status": 200, "headers": {"Content-Type": "text/plain"},
           "body": "4.6.1.0 bench"}]
json.dump({"routes": routes}, open(work + "/routes.json", "w"))
open(work + "/token", "w").write(token)
print(token)
EOF
)
  rm -f "$work/ports.json"
  "$fp" --routes "$work/routes.json" --port-file "$work/ports.json" >/dev/null 2>&1 &
  fp_pid=$!
  for _ in $(seq 1200); do [ -s "$work/ports.json" ] && break; sleep 0.05; done
  url=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http_url"])' "$work/ports.json")
  rm -rf "$HOME/.tessel" "$HOME/.oriel" 2>/dev/null || true
  (cd "$HOME" && "$tessel" config user set file-user --token-file "$work/token" >/dev/null &&
    "$tessel" config profile set by-file --url "$url" --user file-user >/dev/null)
  curl="curl -s --noproxy '*' -H 'Authorization: Bearer $token' -H 'Accept: application/json' $url/v2/projects"
  bytes=$(eval "$curl" | wc -c)
  curl_runs="${curl%/v2/projects}/v2/jobs/j-1/runs"
  runs_bytes=$(eval "$curl_runs" | wc -c)
  TESSEL="$tessel" BEFORE="${BEFORE:-}" CASES="${CASES:-}" CURL="$curl" CURL_RUNS="$curl_runs" QUERY="$query" \
    python3 - "$n" "$bytes" "$RUNS" "$runs_bytes" <<'PY'
import os, subprocess, sys, time
n, size, runs, runs_size = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
t, curl, q = os.environ["TESSEL"], os.environ["CURL"], os.environ["QUERY"]
before = os.environ["BEFORE"]
only = os.environ["CASES"].split()
PY_JSON = "import json,sys; sys.stdout.write(json.dumps(json.load(sys.stdin), indent=2, sort_keys=True) + '\\n')"
PY_QUERY = ("import json,sys,jmespath; sys.stdout.write(json.dumps(jmespath.search(sys.argv[1], json.load(sys.stdin)),"
            " indent=2, sort_keys=True) + '\\n')")
JQ = ".resources[] | [.metadata.guid, .entity.name, .metadata.created_at, .entity.description] | @tsv"
PY_YAML = "import json,sys,yaml; yaml.safe_dump(json.load(sys.stdin), sys.stdout, default_flow_style=False)"
JQ_QUERY = '[.resources[] | select(.entity.name | contains("7")) | .entity.name]'
REV = "reverse(resources)[0].entity.name"
def sh(s): return ["sh", "-c", s]
NB = ("python3 -c 'import fcntl, os, sys; fcntl.fcntl(1, fcntl.F_SETFL, fcntl.fcntl(1, fcntl.F_GETFL) | os.O_NONBLOCK);"
      " os.execvp(sys.argv[1], sys.argv[1:])'")
def quote(s): return "'" + s.replace("'", "'\\''") + "'"
def cases(t):
  return [
    ("table", sh("%s project list --profile by-file" % t), sh("%s | jq -r %s" % (curl, quote(JQ)))),
    ("json", sh("%s project list --profile by-file --output json" % t), sh("%s | python3 -c %s" % (curl, quote(PY_JSON)))),
    ("yaml", sh("%s project list --profile by-file --output yaml" % t), sh("%s | python3 -c %s" % (curl, quote(PY_YAML)))),
    ("total", sh("%s project list --profile by-file --output json -j total_results" % t),
     sh("%s | jq .total_results" % curl)),
    ("query", sh("%s project list --profile by-file --output json -j %s" % (t, quote(q))),
     sh("%s | python3 -c %s %s" % (curl, quote(PY_QUERY), quote(q)))),
    ("q/jq", sh("%s project list --profile by-file --output json -j %s" % (t, quote(q))),
     sh("%s | jq %s" % (curl, quote(JQ_QUERY)))),
    ("length", sh("%s project list --profile by-file --output json -j %s" % (t, quote("length(resources)"))),
     sh("%s | python3 -c %s %s" % (curl, quote(PY_QUERY), quote("length(resources)")))),
    ("len/jq", sh("%s project list --profile by-file --output json -j %s" % (t, quote("length(resources)"))),
     sh("%s | jq '.resources | length'" % curl)),
    ("list", sh("%s project list --profile by-file --output json -j resources" % t),
     sh("%s | python3 -c %s resources" % (curl, quote(PY_QUERY)))),
    ("l/jq", sh("%s project list --profile by-file --output json -j resources" % t),
     sh("%s | jq .resources" % curl)),
    ("rev", sh("%s project list --profile by-file --output json -j %s" % (t, quote(REV))),
     sh("%s | python3 -c %s %s" % (curl, quote(PY_QUERY), quote(REV)))),
    ("rev/jq", sh("%s project list --profile by-file --output json -j %s" % (t, quote(REV))),
     sh("%s | jq '.resources | reverse | .[0].entity.name'" % curl)),
    # standard output a non-blocking pipe (its flag set by a launcher): each write that would
    # wait waits for room; next to the same into a blocking pipe (the build before fails here)
    ("j/nb", sh("%s %s project list --profile by-file --output json | cat" % (NB, t)),
     sh("%s project list --profile by-file --output json | cat" % t)),
    # a reader that leaves after its first lines: the printer stops at its first failed write
    ("y/head", sh("%s project list --profile by-file --output yaml | head -n 5" % t),
     sh("%s | python3 -c %s | head -n 5" % (curl, quote(PY_YAML)))),
    # the job runs of one job, in one page: the measure is their answer
    ("runs[]", sh("%s job run list --profile by-file --job-id j-1 --project-id p-1 --output json -j %s"
                  % (t, quote("results[] | length(@)"))),
     sh("%s | jq '.results | length'" % os.environ["CURL_RUNS"]), runs_size),
  ] + [(name, sh("%s project list --profile by-file --output json -j %s" % (t, quote(query))),
        sh("%s | jq %s" % (curl, quote(peer))))
       for name, query, peer in BUILT]
BUILT = [
  ("[list]", "[resources]", "[.resources]"),
  ("{r:}", "{r: resources}", "{r: .resources}"),
  ("nnull", "not_null(resources)", ".resources"),
  ("to_arr", "to_array(resources)", ".resources"),
  ("[*]", "resources[*]", "[.resources[]]"),
  ("[]", "resources[]", "[.resources[]]"),
  ("[:]", "resources[:]", ".resources[0:]"),
  ("pipe@", "resources | @", ".resources"),
  ("revl", "reverse(resources)", ".resources | reverse"),
  ("sort0", "sort_by(resources, &metadata.guid)[0].entity.name", ".resources | sort_by(.metadata.guid) | .[0].entity.name"),
  # multi-select operands and function arguments over the list
  ("n+p", "{n: length(resources), p: length(resources[?entity.public])}",
   "{n: (.resources | length), p: ([.resources[] | select(.entity.public)] | length)}"),
  ("{n:}", "{n: length(resources)}", "{n: (.resources | length)}"),
  ("[len]", "[length(resources)]", "[.resources | length]"),
  ("toarr0", "to_array(resources)[0].entity.name", ".resources[0].entity.name"),
  ("{r:}0", "{r: resources}.r[0].entity.name", ".resources[0].entity.name"),
  ("[l]00", "[resources][0][0]", ".resources[0]"),
  ("[l,l]0", "[resources, resources][0]", ".resources"),
  ("tags", "length(resources[].entity.tags[])", "[.resources[].entity.tags[]?] | length"),
  # functions over the list, multi-selects taken apart across a pipe (results checked)
  ("maxby", "max_by(resources, &metadata.guid).entity.name", ".resources | max_by(.metadata.guid) | .entity.name"),
  ("[l,rv]", "[resources, reverse(resources)][0][::1000].metadata.url",
   ".resources | [.[range(0; length; 1000)].metadata.url]"),
  ("nn|len", "not_null(resources, `[]`)[?entity.public] | length(@)", "[.resources[] | select(.entity.public)] | length"),
  # `!entity.public` is `(!entity).public`: the second filter keeps nothing
  ("[f,f]|", "[resources[?entity.public], resources[?!entity.public]] | [0][0].entity.name",
   "[.resources[] | select(.entity.public)] | .[0].entity.name"),
  ("[l,l]|", "[resources, resources] | [0]", ".resources"),
  # a projection onto itself or a slice before a pipe, an extreme over a slice, an index of a
  # filter that could fail on the elements it skips (results checked)
  ("[]|len", "resources[] | length(@)", ".resources | length"),
  ("[*]|len", "resources[*] | length(@)", ".resources | length"),
  ("[10:]|0", "resources[10:] | [0].entity.name", ".resources[10:] | .[0].entity.name"),
  ("rev|len", "resources[::-1] | length(@)", ".resources | length"),
  ("rv10|len", "reverse(resources)[10:] | length(@)", ".resources | reverse | .[10:] | length"),
  ("{k}|len", "{k: resources[10:]} | k | length(@)", ".resources[10:] | length"),
  ("mx10", "max_by(resources[10:], &metadata.guid)", ".resources[10:] | max_by(.metadata.guid)"),
  ("f[0]", "(resources[?length(entity.storage.type) > `1`])[0].metadata.guid",
   "[.resources[] | select(.entity.storage.type | length > 1)] | .[0].metadata.guid"),
]
CHECKED = {"maxby", "[l,rv]", "nn|len", "[f,f]|", "[l,l]|", "[]|len", "[*]|len", "[10:]|0", "rev|len", "rv10|len",
           "{k}|len", "mx10", "f[0]", "runs[]"}
def same(ours, peer):
  # Both results in one form, compared by their hash (a result may be the whole list).
  digest = lambda argv: subprocess.run(["sh", "-c", "(%s) | jq -cS . | sha256sum" % argv[-1]], cwd=os.environ["HOME"],
                                       capture_output=True, check=True).stdout
  return digest(ours) == digest(peer)
def run(argv):
  best, peak = None, 0
  for _ in range(runs):
    with open(os.devnull, "wb") as null:
      t0 = time.perf_counter()
      p = subprocess.Popen(argv, stdout=null, stderr=subprocess.DEVNULL, cwd=os.environ["HOME"])
      _, status, ru = os.wait4(p.pid, 0)
      el = time.perf_counter() - t0
    if status != 0:
      err = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=os.environ["HOME"]).stderr
      raise SystemExit("failed: %s\n%s" % (argv[-1][:200], err.decode(errors="replace")[-2000:]))
    best = el if best is None or el < best else best
    peak = max(peak, ru.ru_maxrss)
  return best, peak / 1024
print("\n%d projects, answer %.1f MB" % (n, size / 1e6))
head = "%-6s %10s %10s %8s | %10s %10s %8s" % ("", "tessel s", "peak MiB", "x answer", "peer s", "peak MiB", "ratio")
print(head + (" | %10s %10s %8s" % ("before s", "peak MiB", "ratio") if before else ""))
for case, old in zip(cases(t), cases(before) if before else [None] * len(cases(t))):
  name, ours, peer = case[:3]
  measure = case[3] if len(case) > 3 else size  # the answer the case reads
  if only and name not in only: continue
  a, am = run(ours)
  b, bm = run(peer)
  line = "%-6s %10.3f %10.1f %8.2f | %10.3f %10.1f %8.2f" % (name, a, am, am * 1048576 / measure, b, bm, a / b)
  if old:
    c, cm = run(old[1])
    line += " | %10.3f %10.1f %8.2f" % (c, cm, c / b)
  if name in CHECKED:
    if not same(ours, peer): raise SystemExit("%s: tessel's result is not jq's over the whole answer" % name)
    line += " | same result"
  print(line)
PY
  kill "$fp_pid" 2>/dev/null || true
  wait "$fp_pid" 2>/dev/null || true
  fp_pid=
done
