#!/usr/bin/env bash
# Runs the dependency check on small planted trees built with the compiler, one case a row,
# then on the project's own build.
# Usage: check_deps_test.sh <check-deps> <c++ compiler> <ninja> <the project's build folder>
set -uo pipefail
check=$1
cxx=$2
ninja=$3
project_build=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
v=plugin/commands/veljob
# name | expected status | unit (below src/) | its includes, "path:include" pairs (the unit's own first)
cases=(
  "a lower layer by a relative include|1|lib/text/a.cpp|lib/text/a.cpp:../../core/b.h core/b.h:"
  "a lower layer by an angle include|1|lib/text/a.cpp|lib/text/a.cpp:<core/b.h> core/b.h:"
  "a lower layer through a header of its own|1|lib/text/a.cpp|lib/text/a.cpp:lib/text/a.h lib/text/a.h:core/b.h core/b.h:"
  "a higher layer includes a lower one|0|core/a.cpp|core/a.cpp:lib/text/b.h lib/text/b.h:"
  "a wing by a relative include|1|$v/design/a.cpp|$v/design/a.cpp:../jobs/runlogs.h $v/jobs/runlogs.h:"
  "a wing by an angle include|1|$v/design/a.cpp|$v/design/a.cpp:<$v/jobs/runlogs.h> $v/jobs/runlogs.h:"
  "a wing through a header of the frame|1|$v/design/a.cpp|$v/design/a.cpp:$v/frame/f.h $v/frame/f.h:$v/jobs/runlogs.h $v/jobs/runlogs.h:"
  "the frame includes a wing|1|$v/frame/a.cpp|$v/frame/a.cpp:../pipelines/p.h $v/pipelines/p.h:"
  "a wing uses the frame and its own files|0|$v/jobs/a.cpp|$v/jobs/a.cpp:$v/frame/f.h $v/frame/f.h:$v/jobs/own.h $v/jobs/own.h:"
  "a wing uses a wing its line names|0|$v/pipelines/a.cpp|$v/pipelines/a.cpp:../jobs/runlogs.h $v/jobs/runlogs.h:"
  "a wing uses a wing that may use it|1|$v/jobs/a.cpp|$v/jobs/a.cpp:../pipelines/p.h $v/pipelines/p.h:"
)
# The planted trees' list of wings: pipelines may use jobs, no other wing crosses.
list=$'jobs:\nworkspace:\npipelines: jobs\ndesign:\nassets:\ntransfer:\n'

for row in "${cases[@]}"; do
  IFS='|' read -r name want unit files <<<"$row"
  dir=$work/$RANDOM$RANDOM
  mkdir -p "$dir/src/$v" "$dir/build"
  printf '%s' "$list" >"$dir/src/$v/wings.list"
  for pair in $files; do
    path=${pair%%:*}
    target=${pair#*:}
    mkdir -p "$dir/src/$(dirname "$path")"
    [ -f "$dir/src/$path" ] || printf '#pragma once\n' >"$dir/src/$path"
    if [[ $target == \<* ]]; then
      printf '#include %s\n' "$target" >>"$dir/src/$path"
    elif [ -n "$target" ]; then
      printf '#include "%s"\n' "$target" >>"$dir/src/$path"
    fi
  done
  obj="src/$(dirname "$unit")/CMakeFiles/t.dir/$(basename "$unit").o"
  cat >"$dir/build/build.ninja" <<NINJA
rule cxx
  command = $cxx -Wno-pragma-once-outside-header -MD -MF \$out.d -I../src -c \$in -o \$out
  depfile = \$out.d
  deps = gcc
build $obj: cxx ../src/$unit
NINJA
  if ! out=$("$ninja" -C "$dir/build" 2>&1); then
    echo "FAIL $name: the planted tree did not build"; echo "$out"; failed=1; continue
  fi
  out=$(bash "$check" "$dir/build" "$dir" 2>&1)
  got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: status $got, want $want"; echo "$out"; failed=1
  else
    echo "ok   $name"
  fi
done
if out=$(bash "$check" "$project_build" 2>&1); then
  echo "ok   the project's build"
else
  echo "FAIL the project's build"; echo "$out"; failed=1
fi
exit "$failed"
