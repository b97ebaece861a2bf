#!/usr/bin/env bash
# Runs the job tool's wing check on small planted trees, one case a row, then on the project's
# sources.
# Usage: check_wings_test.sh <check-wings> <src>
set -uo pipefail
check=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
v=plugin/commands/veljob
# name | expected status | files below src/: "path:include" pairs separated by spaces
cases=(
  "a wing includes another wing|1|$v/jobs/run.cpp:$v/pipelines/pipeline-run.h"
  "a wing header includes another wing|1|$v/design/flows.h:$v/assets/assets.h"
  "the frame includes a wing|1|$v/frame/kinds.cpp:$v/design/validation.h"
  "a wing includes the frame|0|$v/jobs/run.cpp:$v/frame/run.h"
  "a wing includes its own files|0|$v/pipelines/pipeline.cpp:$v/pipelines/pipeline-follow.h"
  "the frame includes the frame|0|$v/frame/kinds.cpp:$v/frame/lookup.h"
  "a generated header|0|$v/assets/rules.cpp:$v/veljob_commands.h"
  "a system include|0|$v/jobs/run.cpp:<$v/pipelines/pipeline-run.h>"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name want files <<<"$row"
  tree=$work/$RANDOM$RANDOM/src
  mkdir -p "$tree/$v/frame"
  for pair in $files; do
    path=${pair%%:*}
    target=${pair#*:}
    mkdir -p "$tree/$(dirname "$path")"
    if [[ $target == \<* ]]; then
      printf '#pragma once\n#include %s\n' "$target" >>"$tree/$path"
    else
      printf '#pragma once\n#include "%s"\n' "$target" >>"$tree/$path"
    fi
  done
  out=$(bash "$check" "$tree" 2>&1)
  got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: status $got, want $want"; echo "$out"; failed=1
  elif [ "$want" = 1 ] && ! grep -q ":2: .* includes the wing " <<<"$out"; then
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
