#!/usr/bin/env bash
# by_name_check_test.sh <check>: the check fails on a folder made by name outside lib/files (in a
# file with exceptions of its own too) and names it, and passes the same call inside lib/files.
set -uo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/lib/files" "$tree/utils"
printf 'void A() { ::mkdir("a", 0755); }\n' > "$tree/lib/files/walk.cpp"
printf 'int B() { return 0; }\n' > "$tree/utils/plain.cpp"
out=$(bash "$check" "$tree") || { echo "a tree with no call by name outside lib/files failed: $out"; exit 1; }
printf 'void C() { ::mkdir("c", 0755); }\n' > "$tree/utils/unzip.cpp"
if out=$(bash "$check" "$tree"); then
  echo "a planted ::mkdir passed the check: $out"
  exit 1
fi
case "$out" in
  *"$tree/utils/unzip.cpp:1:"*) ;;
  *) echo "the failure does not name the planted call: $out"; exit 1 ;;
esac
case "$out" in
  *lib/files/walk.cpp*) echo "the failure names lib/files: $out"; exit 1 ;;
esac
echo "a planted ::mkdir outside lib/files fails the check"
