#!/usr/bin/env bash
# Hostile texts of 1, 10 and 100 MB through the trace of a body, the failure printer and the
# file judge (BM_Hostile of redaction_bench), each case in a process of its own: its time and the
# process's peak resident size, beside the text's own size; and sed masking the same 100 MB
# files, what a user would reach for instead. Usage: bench/redaction/hostile.sh [build-dir]
set -euo pipefail
build=${1:-build/release}
bin=$build/bench/redaction/redaction_bench
units=("\"password\":[1," "<a " "[" "record" "'key: " "a." "<meta ...>" "csv cells" "<value>")
readers=("trace" "printer" "file judge")
printf '%-16s %6s %-11s %10s %10s\n' unit MB reader ms peak_MiB
for u in ${HOSTILE_UNITS:-0 1 2 3 4 5 6 7 8}; do
  for mb in 1 10 100; do
    for r in 0 1 2; do
      line=$("$bin" --benchmark_filter="^BM_Hostile/$u/$mb/$r/" --benchmark_format=csv 2>/dev/null | tail -1)
      ms=$(echo "$line" | cut -d, -f3)
      peak=$(echo "$line" | awk -F, '{print $NF}')
      printf '%-16s %6s %-11s %10.1f %10.1f\n' "${units[$u]}" "$mb" "${readers[$r]}" "$ms" "$peak"
    done
  done
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp" <<'PY'
import sys
units = ['"password":[1,', "<a ", "["]
for i, u in enumerate(units):
    n = (100 << 20) // len(u) + 1
    open(f"{sys.argv[1]}/{i}.txt", "w").write(u * n)
PY
for i in 0 1 2; do
  /usr/bin/time -f "sed -E over 100 MB of ${units[$i]}: %e s, peak %M KiB" \
    sed -E 's/("password":)[^,]*/\1"[redacted]"/g; s/<password>[^<]*/<password>[redacted]/g' "$tmp/$i.txt" >/dev/null
done
