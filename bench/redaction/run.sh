#!/usr/bin/env bash
# The redaction's figures: the Google Benchmark rows of redaction_bench, the peak memory of the
# debug line of 50,000 records, and python3's json.loads + json.dumps of the same answer (what
# reads the answer instead) with its peak. Usage: bench/redaction/run.sh [build-dir]
set -euo pipefail
build=${1:-build/release}
bin=$build/bench/redaction/redaction_bench
"$bin" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true | grep -E 'median|^Run'
/usr/bin/time -f 'debug line of 50,000 records: peak %M KiB' "$bin" --benchmark_filter='DebugLine.*/50000' >/dev/null
/usr/bin/time -f 'python3 loads+dumps: %e s, peak %M KiB' python3 - <<'PY'
import json, time
parts = []
for i in range(50000):
    name = "password" if i % 100 == 0 else "database"
    parts.append('{"metadata":{"asset_id":"a-%d","name":"connection %d","created_at":"2024-01-01T00:00:00Z"},'
                 '"entity":{"properties":{"host":"h%d.example","port":"5432","%s":"pw-%d"}}}' % (i, i, i, name, i))
text = '{"total_count":50000,"resources":[' + ",".join(parts) + "]}"
start = time.perf_counter()
for _ in range(3):
    json.dumps(json.loads(text), separators=(",", ":"))
print("python3 loads+dumps of %d bytes: %.0f ms a run" % (len(text), (time.perf_counter() - start) / 3 * 1000))
PY
