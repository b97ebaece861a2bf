#!/usr/bin/env bash
# Runs the job tool's symbol check on small planted builds, one case a row (objects compiled
# here from a line of code each), then on the project's own build.
# Usage: check_symbols_test.sh <check-symbols> <c++ compiler> <build folder> <source root>
set -uo pipefail
check=$1
cxx=$2
build=$3
root=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
# The planted list: design may use jobs, nothing else crosses.
list=$'# planted\njobs:\ndesign: jobs\nassets:\n'
# name | expected status | report pattern | objects "folder=code" separated by "~"
cases=(
  "a wing calls a wing its line names|0||jobs=int Count() { return 1; }~design=int Count(); int Use() { return Count(); }"
  "a wing calls a wing through a declaration of its own|1|jobs calls into design|design=int Shown() { return 2; } int Count() { return 1; }~jobs=int Shown(); int Use() { return Shown(); }~design=int Count(); int Also() { return Count(); }"
  "the frame calls a wing|1|frame calls into assets|assets=int Listed() { return 3; }~frame=int Listed(); int Use() { return Listed(); }~design=int Count(); int Also() { return Count(); }~jobs=int Count() { return 1; }"
  "a wing calls the frame|0||frame=int Clock() { return 4; }~assets=int Clock(); int Use() { return Clock(); }~design=int Count(); int Also() { return Count(); }~jobs=int Count() { return 1; }"
  "a use the list names that no object makes|1|lets design use jobs, and no object of design calls into jobs|jobs=int Count() { return 1; }~design=int Use() { return 0; }"
  "an inline function of a header belongs to no folder|1|lets design use jobs|jobs=inline int Count() { return 1; } int Keep() { return Count(); }~design=inline int Count() { return 1; } int Use() { return Count(); }"
  "a wing calls a wing's explicitly instantiated template|1|jobs calls into design|design=template <class T> int Shown(T) { return 2; } template int Shown<int>(int);~jobs=template <class T> int Shown(T); extern template int Shown<int>(int); int Use() { return Shown(0); } int Count() { return 1; }~design=int Count(); int Also() { return Count(); }"
  "a weak definition two folders make belongs to neither|0||jobs=template <class T> int Count(T) { return 1; } int Keep() { return Count(0); } int Plain() { return 1; }~assets=template <class T> int Count(T) { return 1; } int Keep2() { return Count(0); }~design=int Plain(); int Use() { return Plain(); }"
)
# Each symbol of a failing report stands under the heading of its use: name | objects | report.
ordered=(
  "two uses the list does not name|assets=int Listed() { return 3; } int Sorted() { return 5; }~frame=int Listed(); int Sorted(); int Use() { return Listed() + Sorted(); }~jobs=int Shown(); int Use2() { return Shown(); }~design=int Shown() { return 2; } int Count(); int Also() { return Count(); }~jobs=int Count() { return 1; }|frame calls into assets, which its line of wings.list does not name:
  Listed()
  Sorted()
jobs calls into design, which its line of wings.list does not name:
  Shown()"
)
row=0
# Compiles "folder=code~..." into a planted tree of its own and runs the check on it; sets out
# and got.
plant() {
  local objects=$1 tree=$work/$row i=0 p folder
  mkdir -p "$tree/src/plugin/commands/veljob" "$tree/build/src/plugin/commands/veljob/CMakeFiles/t.dir/Unity"
  printf '%s' "$list" >"$tree/src/plugin/commands/veljob/wings.list"
  IFS='~' read -r -a parts <<<"$objects"
  for p in "${parts[@]}"; do
    i=$((i + 1))
    folder=${p%%=*}
    printf '%s\n' "${p#*=}" >"$tree/$i.cpp"
    "$cxx" -c -o "$tree/build/src/plugin/commands/veljob/CMakeFiles/t.dir/Unity/unity_veljob_${folder}_${i}_cxx.cxx.o" "$tree/$i.cpp" ||
      { echo "FAIL $name: the planted object did not compile"; failed=1; }
  done
  out=$(bash "$check" "$tree/build" "$tree" 2>/dev/null)
  got=$?
}
for c in "${cases[@]}"; do
  IFS='|' read -r name want pattern objects <<<"$c"
  row=$((row + 1))
  tree=$work/$row
  mkdir -p "$tree/src/plugin/commands/veljob" "$tree/build/src/plugin/commands/veljob/CMakeFiles/t.dir/Unity"
  printf '%s' "$list" >"$tree/src/plugin/commands/veljob/wings.list"
  i=0
  IFS='~' read -r -a parts <<<"$objects"
  for p in "${parts[@]}"; do
    i=$((i + 1))
    folder=${p%%=*}
    printf '%s\n' "${p#*=}" >"$tree/$i.cpp"
    "$cxx" -c -o "$tree/build/src/plugin/commands/veljob/CMakeFiles/t.dir/Unity/unity_veljob_${folder}_${i}_cxx.cxx.o" "$tree/$i.cpp" ||
      { echo "FAIL $name: the planted object did not compile"; failed=1; }
  done
  out=$(bash "$check" "$tree/build" "$tree" 2>&1)
  got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: status $got, want $want"; echo "$out"; failed=1
  elif [ "$want" != 0 ] && ! grep -q -- "$pattern" <<<"$out"; then
    echo "FAIL $name: the report does not match: $pattern"; echo "$out"; failed=1
  else
    echo "ok   $name"
  fi
done
for c in "${ordered[@]}"; do
  name=${c%%|*}
  rest=${c#*|}
  objects=${rest%%|*}
  want=${rest#*|}
  row=$((row + 1))
  plant "$objects"
  if [ "$got" != 1 ] || [ "$out" != "$want" ]; then
    echo "FAIL $name: status $got, report:"; echo "$out"; echo "want:"; echo "$want"; failed=1
  else
    echo "ok   $name"
  fi
done
if [ -d "$build/src/plugin/commands/veljob" ]; then
  if out=$(bash "$check" "$build" "$root" 2>&1); then
    echo "ok   the project's objects"
  else
    echo "FAIL the project's objects"; echo "$out"; failed=1
  fi
fi
exit "$failed"
