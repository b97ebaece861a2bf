#!/usr/bin/env bash
# streams_check.sh <src> <dir>...: the code of the programs linked with the stream set-up held back
# (tessel_program: src, the code generated into the build, the start-up bench's program) reaches
# the standard streams through lib/io only, which makes them first (before that they are
# unconstructed storage).
set -uo pipefail
src=$1
found=$(grep -rnE '\bstd::(w?cout|w?cerr|w?clog|w?cin)\b' "$@" --include='*.cpp' --include='*.h' |
  grep -v "^$src/lib/io/")
if [ -n "$found" ]; then
  echo "standard streams named outside lib/io (use lib::io::Cout() or Cerr()):"
  echo "$found"
  exit 1
fi
echo "no direct use of the standard streams"
