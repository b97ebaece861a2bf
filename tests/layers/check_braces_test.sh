#!/usr/bin/env bash
# Runs the braces check on small planted files, one case a row, then on the project's tests.
# Usage: check_braces_test.sh <check-braces> <tests>
set -uo pipefail
check=$1
tests=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
# name | expected status | the body of a test function (\n: a new line)
cases=(
  "an assertion the if runs|1|if (c) EXPECT_EQ(a, 1) << a;"
  "on the next line|1|if (c)\n  ASSERT_TRUE(a);"
  "through a loop|1|if (c)\n  for (int i : v) EXPECT_NE(i, 0);"
  "an else if|1|if (a) {\n} else if (c) EXPECT_THAT(v, x);"
  "parentheses in a string|1|if (s == \")(\") EXPECT_EQ(s, \"(\");"
  "braced|0|if (c) {\n  EXPECT_EQ(a, 1);\n}"
  "an else takes the if|0|if (c)\n  EXPECT_EQ(a, 1) << f(\";\");\nelse\n  EXPECT_EQ(a, 2);"
  "a loop alone|0|for (int i : v) EXPECT_NE(i, 0);"
  "in a comment|0|// if (c) EXPECT_EQ(a, 1);"
  "in a raw string|0|const char* t = R\"x(if (c) EXPECT_EQ(a, 1);)x\";"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name want body <<<"$row"
  tree=$work/$RANDOM$RANDOM
  mkdir -p "$tree"
  printf 'void f() {\n%b\n}\n' "$body" >"$tree/t_test.cpp"
  out=$(bash "$check" "$tree" 2>&1)
  got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: status $got, want $want"; echo "$out"; failed=1
  elif [ "$want" = 1 ] && ! grep -q "t_test.cpp:[0-9]*: braces around the " <<<"$out"; then
    echo "FAIL $name: the report names no file and line"; echo "$out"; failed=1
  else
    echo "ok   $name"
  fi
done
if out=$(bash "$check" "$tests" 2>&1); then
  echo "ok   the project's tests"
else
  echo "FAIL the project's tests"; echo "$out"; failed=1
fi
exit $failed
