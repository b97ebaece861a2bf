#!/usr/bin/env bash
# Runs the layering check on small planted trees, one case a row, then on the project's sources.
# Usage: check_layers_test.sh <check-layers> <src>
set -uo pipefail
check=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
# name | expected status | files: "path:include" pairs separated by spaces
cases=(
  "lib includes plugin|1|src/lib/a/a.h:plugin/x/x.h"
  "sdk includes utils|1|src/sdk/config/c.cpp:utils/utils.h"
  "generated sdk code includes plugin|1|gen/sdk/svc/svc.h:plugin/commands/p.h"
  "plugin includes lib|0|src/plugin/p.cpp:lib/json/json.h"
  "peers of one rank|0|src/sdk/s.cpp:clisdk/c.h src/objstore/o.cpp:i18n/i18n.h"
  "main includes everything|0|src/main/m.cpp:plugin/frame.h src/main/n.cpp:utils/utils.h"
  "a file beside its includer|0|src/lib/a/a.cpp:a.h"
  "a system include|0|src/lib/a/a.cpp:<plugin/x.h>"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name want files <<<"$row"
  tree=$work/$RANDOM$RANDOM
  for pair in $files; do
    path=${pair%%:*}
    target=${pair#*:}
    mkdir -p "$tree/$(dirname "$path")"
    if [[ $target == \<* ]]; then
      printf '#include %s\n' "$target" >>"$tree/$path"
    else
      printf '#pragma once\n#include "%s"\n' "$target" >>"$tree/$path"
    fi
  done
  root=$tree/src
  [ -d "$root" ] || root=$tree
  out=$(bash "$check" "$root" 2>&1)
  got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: status $got, want $want"; echo "$out"; failed=1
  elif [ "$want" = 1 ] && ! grep -q ":2: .* includes " <<<"$out"; then
    echo "FAIL $name: the report names no file and line"; echo "$out"; failed=1
  else
    echo "ok   $name"
  fi
done
if out=$(bash "$check" "$src" 2>&1); then
  echo "ok   the project's sources"
else
  echo "FAIL the project's sources"; echo "$out"; failed=1
fi
exit "$failed"
