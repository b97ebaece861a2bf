#!/usr/bin/env bash
# probe_cases.sh <io_probe>: each case runs the probe once and compares its output and status.
set -uo pipefail
probe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
# mode | standard output to | expected status | expected output (\n as newlines) | expected error
cases=(
  "plain|file|0|held back\nplain\nnot made\n|"
  "mixed|file|0|held back\nabc\nmade\n|to standard error\n"
  "plain|/dev/full|1||"
  "mixed|/dev/full|1||to standard error\n"
  "lines|/dev/full|1||"
  "killed|file|137|held back\nfirst\n|"
  "pipe|closed pipe|1||Broken pipe\n"
)
for c in "${cases[@]}"; do
  IFS='|' read -r mode to status out err <<<"$c"
  target=$work/out
  [ "$to" = file ] || target=$to
  if [ "$to" = "closed pipe" ]; then
    "$probe" "$mode" 2>"$work/err" | true
    got=${PIPESTATUS[0]}
  else
    "$probe" "$mode" >"$target" 2>"$work/err"
    got=$?
  fi
  want_out=$(printf '%b' "$out")
  want_err=$(printf '%b' "$err")
  got_out=
  [ "$to" = file ] && got_out=$(cat "$work/out")
  got_err=$(cat "$work/err")
  if [ "$got" != "$status" ] || [ "$got_out" != "$want_out" ] || [ "$got_err" != "$want_err" ]; then
    echo "case $mode > $to: status $got (want $status), output [$got_out] (want [$want_out]), error [$got_err] (want [$want_err])"
    fails=$((fails + 1))
  fi
done
[ "$fails" = 0 ] && echo "${#cases[@]} cases passed"
exit "$fails"
