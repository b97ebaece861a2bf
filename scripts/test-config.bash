# Sourced by scripts/test and bench/build/run: the configuration of the sanitized test build, in
# the array test_config, the environment of its build in test_build_env, and
# test_config_fresh <build folder>. test_config_fuzz is 1 when the
# build carries the libFuzzer targets too (with clang): their link closure is then the sanitized
# libraries already built, instead of a build of its own (scripts/fuzz).
#
# clang compiles the sanitized test build in 40 % less CPU time than GCC (a cold build side by
# side: 29.6 against 49.1 CPU-minutes); the program's Release build stays with the default
# compiler. TESSEL_TEST_CC=gcc TESSEL_TEST_CXX=g++ builds the tests with GCC.
# The benchmarks are left out: no test runs them, and their figures come from a Release build,
# which builds them.
# Warnings are errors here (TESSEL_WERROR): this is the build CI compiles.
test_config=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSEL_SANITIZE=ON -DTESSEL_BENCH=OFF -DTESSEL_WERROR=ON
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1")
test_config_cxx=
_test_cc=${TESSEL_TEST_CC:-clang-16}
_test_cxx=${TESSEL_TEST_CXX:-clang++-16}
if command -v "$_test_cc" >/dev/null && command -v "$_test_cxx" >/dev/null; then
  test_config_cxx=$(command -v "$_test_cxx")
  test_config+=(-DCMAKE_C_COMPILER="$(command -v "$_test_cc")" -DCMAKE_CXX_COMPILER="$test_config_cxx")
else
  echo "$_test_cxx not found; the tests build with the default compiler" >&2
fi
test_config_fuzz=0
if [ -n "$test_config_cxx" ] && "$test_config_cxx" --version 2>/dev/null | grep -q clang; then
  test_config+=(-DTESSEL_FUZZ=ON)
  test_config_fuzz=1
fi
unset _test_cc _test_cxx

# The compilers and linkers of the build take their heap in transparent huge pages where the
# kernel gives them on request (THP "madvise"): a unit's ~80,000 first touches of fresh memory
# become ~10,000, and on these virtual machines a first touch is what costs (a test unit 6.3 ->
# 5.4 s, the JSON library 13.6 -> 12.2 s). Nothing built changes; glibc before 2.35 ignores it.
test_build_env=("GLIBC_TUNABLES=${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1")

# A build folder configured with another compiler starts afresh: CMake's own switch of compiler
# drops every other setting given with it (the sanitizers among them).
test_config_fresh() {
  local cache=$1/CMakeCache.txt have
  [ -f "$cache" ] && [ -n "$test_config_cxx" ] || return 0
  have=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")
  if [ "$have" != "$test_config_cxx" ]; then
    echo "$1 was configured with ${have:-another compiler}: configuring it afresh" >&2
    rm -rf "$cache" "$1/CMakeFiles"
  fi
}
