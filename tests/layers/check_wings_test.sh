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
# The planted trees' list of wings: pipelines and design may use jobs, nothing else crosses.
list=$'# planted\njobs:\nassets:\npipelines: jobs\ndesign: jobs\n'
# Runs the check on a planted tree: its status must be `want`, and a refusal's report must match
# `pattern` (so that it says where).
expect() {
  local name=$1 want=$2 pattern=$3 tree=$4 out got
  out=$(bash "$check" "$tree" 2>&1)
  got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: status $got, want $want"; echo "$out"; failed=1
  elif [ "$want" != 0 ] && ! grep -q "$pattern" <<<"$out"; then
    echo "FAIL $name: the report does not match: $pattern"; echo "$out"; failed=1
  else
    echo "ok   $name"
  fi
}
# name | expected status | files below src/: "path:include" pairs separated by spaces
cases=(
  "a wing includes another wing|1|$v/jobs/run.cpp:$v/pipelines/pipeline-run.h"
  "a wing header includes another wing|1|$v/design/flows.h:$v/assets/assets.h"
  "a wing includes a wing its line names|0|$v/design/validation.cpp:$v/jobs/jobs.h"
  "a wing includes a wing that may use it|1|$v/jobs/jobs.cpp:$v/design/flows.h"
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
  printf '%s' "$list" >"$tree/$v/wings.list"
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
  expect "$name" "$want" ":2: .* includes the wing " "$tree"
done
# A header declares only what its own folder defines.
# name | expected status | the frame's header | the wing's source (files below the tool's folder)
defs=(
  "a frame header declares what a wing defines|1|frame/shared.h:int SharedCount(int n);|jobs/shared.cpp:int SharedCount(int n) { return n; }"
  "a frame header declares a wing's constant|1|frame/shared.h:extern const int kShared, kOther;|jobs/shared.cpp:const int kOther = 2;"
  "a wing's own helper of the same name|0|frame/shared.h:int SharedCount(int n);|jobs/shared.cpp:namespace {\nint SharedCount(int n) { return n; }\n}  // namespace"
  "a frame header and the frame's source|0|frame/shared.h:int SharedCount(int n);|frame/shared.cpp:int SharedCount(int n) { return n; }"
  "a wing header declares what the frame defines|1|jobs/shared.h:int SharedCount(int n);|frame/shared.cpp:int SharedCount(int n) { return n; }"
  "an indented declaration in a namespace|1|frame/shared.h:namespace tessel {\n  int SharedCount(int n);\n}|jobs/shared.cpp:int SharedCount(int n) { return n; }"
  "a declaration after a namespace closed without its comment|1|frame/shared.h:namespace other {\nstruct Ahead;\n}\n    int SharedCount(int n);|jobs/shared.cpp:int SharedCount(int n) { return n; }"
  "a member of a record of the same name|0|frame/shared.h:struct Shared {\n  int SharedCount(int n);\n  int Braced() { return n_ + '}'; }\n};|jobs/shared.cpp:int SharedCount(int n) { return n; }"
  "a member defined outside its record|0|frame/shared.h:int SharedCount(int n);|jobs/shared.cpp:int Holder::SharedCount(int n) { return n; }"
)
for row in "${defs[@]}"; do
  IFS='|' read -r name want header source <<<"$row"
  tree=$work/$RANDOM$RANDOM/src
  mkdir -p "$tree/$v/frame" "$tree/$v/jobs"
  printf '%s' "$list" >"$tree/$v/wings.list"
  printf '#pragma once\n%b\n' "${header#*:}" >"$tree/$v/${header%%:*}"
  printf '%b\n' "${source#*:}" >"$tree/$v/${source%%:*}"
  expect "$name" "$want" "${header%%:*}: declares .*, defined in .*${source%%:*}" "$tree"
done
# A folder of the tool that the list does not name would escape every rule.
tree=$work/unlisted/src
mkdir -p "$tree/$v/frame" "$tree/$v/remote"
printf '%s' "$list" >"$tree/$v/wings.list"
printf '#include "%s"\n' "$v/jobs/jobs.h" >"$tree/$v/remote/a.cpp"
expect "a folder the list does not name" 1 "remote: a folder of the job tool that wings.list does not name" "$tree"
# A list whose uses run upwards (a circle) is refused before any file is read.
tree=$work/circle/src
mkdir -p "$tree/$v/frame"
printf 'jobs: design\ndesign: jobs\n' >"$tree/$v/wings.list"
expect "a list of wings with a circle" 2 "jobs uses design, which is not on an earlier line" "$tree"
if out=$(bash "$check" "$src" 2>&1); then
  echo "ok   the project's sources"
else
  echo "FAIL the project's sources"; echo "$out"; failed=1
fi
exit "$failed"
