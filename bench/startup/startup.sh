#!/bin/bash
# Whole-process start-up of tessel with its full command tree: `tessel --help`,
# `tessel --version` and `tessel version`, next to /bin/true as the floor, printed as ratios.
# Uses hyperfine when installed, else a loop timed with date. Measure an optimised build
# without sanitizers, e.g.
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build/bench --target tessel
#   bench/startup/startup.sh build/bench/src/main/tessel
set -euo pipefail

TESSEL=${1:-build/bench/src/main/tessel}
RUNS=${RUNS:-200}
[ -x "$TESSEL" ] || { echo "no tessel binary at $TESSEL" >&2; exit 1; }

HOME_DIR=$(mktemp -d)
trap 'rm -rf "$HOME_DIR"' EXIT
export HOME=$HOME_DIR
# Every optional group switched on: the largest tree.
for v in GAUGEWELL BRENNAR VELJOB NOTIFICATION ORCHESTRATION USER PARAMETER_SET BACKUP PIPELINES CREDENTIAL; do
  export TESSEL_ENABLE_$v=1
done

names=("/bin/true" "tessel --help" "tessel --version" "tessel version")
cmds=("/bin/true" "$TESSEL --help" "$TESSEL --version" "$TESSEL version")

mean_ms() {  # mean wall time of one command in milliseconds
  local cmd=$1
  if command -v hyperfine >/dev/null; then
    local json
    json=$(mktemp)
    hyperfine --warmup 20 --runs "$RUNS" -N --export-json "$json" "$cmd" >/dev/null 2>&1 || \
      hyperfine --warmup 20 --runs "$RUNS" --shell=none --export-json "$json" "$cmd" >/dev/null
    python3 -c 'import json,sys; print("%.4f" % (json.load(open(sys.argv[1]))["results"][0]["mean"]*1000))' "$json"
    rm -f "$json"
  else
    local start end
    for _ in $(seq 20); do $cmd >/dev/null 2>&1 || true; done
    start=$(date +%s%N)
    for _ in $(seq "$RUNS"); do $cmd >/dev/null 2>&1 || true; done
    end=$(date +%s%N)
    awk -v s="$start" -v e="$end" -v n="$RUNS" 'BEGIN { printf "%.4f\n", (e - s) / n / 1e6 }'
  fi
}

declare -a means
for i in "${!cmds[@]}"; do means[$i]=$(mean_ms "${cmds[$i]}"); done
floor=${means[0]}
printf "%-18s %10s %8s\n" "command" "mean ms" "ratio"
for i in "${!cmds[@]}"; do
  awk -v n="${names[$i]}" -v m="${means[$i]}" -v f="$floor" 'BEGIN { printf "%-18s %10.3f %8.2f\n", n, m, m / f }'
done
