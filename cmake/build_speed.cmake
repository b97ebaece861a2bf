# Build-time measures (figures in docs/architecture.md, "Build time"). Nothing here changes what
# the program or the tests do.

# ccache when present. With precompiled headers ccache needs the pch sloppiness to cache at all.
option(TESSEL_CCACHE "Compile through ccache when it is installed" ON)
find_program(CCACHE ccache)
if(CCACHE AND TESSEL_CCACHE)
  set(_launcher ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  # clang stamps a precompiled header with its time unless told not to, and ccache then
  # declines every unit that uses it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
  endif()
endif()

# lld links the many sanitized test programs several times faster than the default linker.
option(TESSEL_LLD "Link with lld when the compiler accepts it" ON)
if(TESSEL_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld TESSEL_HAVE_LLD)
  if(TESSEL_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# One precompiled GoogleTest/GMock header shared by every test unit (tessel_test): parsing them
# is most of a small test unit's front-end time.
option(TESSEL_PCH "Precompiled headers for the tests" ON)

# The libraries of the sanitized Debug build (the program's at -O0 and the tests' own) share one
# precompiled header of the std, fmt and project headers nearly every unit reads: with clang,
# reading headers was most of a library unit. The Release build compiles every unit without it,
# so an include left out still fails there. Libraries at another level (TESSEL_LIB_O1) read their
# headers themselves: clang takes a precompiled header only at the level it was made.
option(TESSEL_LIB_PCH "One precompiled header for the -O0 libraries of the sanitized Debug build" ON)
set(TESSEL_COMMON_PCH_HEADERS <algorithm> <any> <chrono> <expected> <filesystem> <fstream> <functional>
  <map> <memory> <optional> <set> <sstream> <string> <string_view> <variant> <vector> <fmt/format.h>
  "lib/base/error.h" "lib/json/json.h" "lib/model/model.h" "core/base_service.h" "sdk/runtime/operation.h"
  "sdk/runtime/pager.h")
# and in the tests' header, the local platform's headers most test units read
set(TESSEL_TEST_PCH_HEADERS "fakeplatform/test_env.h" "fakeplatform/fake_platform.h")
# A test group (a top folder of tests/) may precompile more: the headers most of its units read.
# The job tool's test units parsed the frame's, the services' and their generated headers again
# each, about half of a unit (lookup_test.cpp 20.8 -> 9.8 CPU s); the other plugin units read the
# larger header in about the time they took before.
set(TESSEL_TEST_GROUP_PCH_plugin <atomic> <mutex> <thread> <nlohmann/json.hpp>
  [["lib/cli/command.h"]] [["lib/props/props.h"]] [["core/http.h"]] [["sdk/config/config.h"]]
  [["clisdk/cindral/terminal/ui.h"]] [["utils/extended_utils.h"]] [["utils/wait.h"]]
  [["plugin/commands/jobv2/jobv2.h"]] [["plugin/commands/projectv2/projectv2.h"]]
  [["plugin/commands/spacev2/spacev2.h"]] [["plugin/commands/spacev2/spacev2_commands.h"]]
  [["plugin/commands/tovrinv2/tovrinv2.h"]] [["plugin/commands/velderv3/velderv3_commands.h"]]
  [["plugin/commands/environmentv2/environmentv2_commands.h"]] [["plugin/commands/veljob/records.h"]]
  [["plugin/commands/veljob/frame/catalog.h"]] [["plugin/commands/veljob/frame/commands.h"]]
  [["plugin/commands/veljob/frame/service.h"]] [["plugin/commands/veljob/frame/settings.h"]])
# CMake gives the header it writes for a pch an old time, so a changed list would leave the pch
# as it was and every unit refusing it; naming the list on every command line rebuilds them all.
if(TESSEL_PCH)
  # every group's own list counts, whichever groups have one
  get_cmake_property(_vars VARIABLES)
  list(FILTER _vars INCLUDE REGEX "^TESSEL_TEST_GROUP_PCH_")
  set(_group_pch)
  foreach(_v ${_vars})
    list(APPEND _group_pch "${_v}=${${_v}}")
  endforeach()
  string(MD5 _pch_id "${TESSEL_COMMON_PCH_HEADERS};${TESSEL_TEST_PCH_HEADERS};${_group_pch}")
  string(SUBSTRING ${_pch_id} 0 12 _pch_id)
  add_compile_definitions(TESSEL_PCH_ID=${_pch_id})
  # The pch holds fmt's headers, made with fmt's definitions: every unit has them, also one
  # that does not link fmt (GCC refuses a pch whose macros differ from the unit's).
  add_compile_definitions("$<TARGET_PROPERTY:fmt::fmt,INTERFACE_COMPILE_DEFINITIONS>")
endif()

# The sanitized programs start thousands of times in the tests (the end-to-end tests run the
# program once per case). As position-independent executables each start spends about half its
# CPU applying ~2.8 million relative relocations; linked position-dependent (the objects stay as
# they are) the loader has ~21,000 left, and a start costs about half as much.
option(TESSEL_TEST_NO_PIE "Link the sanitized executables position-dependent" ON)
if(TESSEL_SANITIZE AND TESSEL_TEST_NO_PIE)
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>")
endif()

# GCC gives AddressSanitizer redzones to UndefinedBehaviorSanitizer's own check records too
# (~600,000 in the program, against ~21,000 globals of its own), and every sanitized start
# registered all of them: a list node and a poisoned redzone each, about 4,000 of a start's
# 11,000 page faults. The executables register only the other globals (cmake/asan_globals.c,
# through the linker's --wrap); no check on the program's memory changes.
# clang gives its check records no redzones; its executables take the same object for the leak
# check's skip of the runtime's tables (cmake/sanitize.cmake) and register their globals as built.
option(TESSEL_ASAN_OWN_GLOBALS "Register only the program's own globals with AddressSanitizer (GCC)" ON)
if(TESSEL_SANITIZE AND TESSEL_ASAN_OWN_GLOBALS AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  add_library(tessel_asan_globals OBJECT ${CMAKE_CURRENT_LIST_DIR}/asan_globals.c)
  # it runs inside the runtime's own registration, so it is not instrumented itself
  target_compile_options(tessel_asan_globals PRIVATE -O2 -fno-sanitize=all)
  link_libraries("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:tessel_asan_globals>")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:LINKER:--wrap=__asan_register_globals,--wrap=__asan_unregister_globals>")
  endif()
endif()

# The sanitizer runtimes linked into each sanitized executable instead of loaded as shared
# libraries: a start binds no symbols of theirs, and the two runtimes keep one copy of their
# common part instead of two (the leak check at exit scans all of it page by page).
# (clang links them statically anyway.)
option(TESSEL_STATIC_SANITIZERS "Link the sanitizer runtimes statically (GCC)" ON)
if(TESSEL_SANITIZE AND TESSEL_STATIC_SANITIZERS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-static-libasan;-static-libubsan>")
endif()

# clang's sanitized program links libstdc++ statically too (tessel_program): each start then
# neither maps it nor binds the ~18,000 symbols the program's type information and calls take
# from it (`tessel version` sanitized: 4,780 -> 4,100 page faults, 13 % less time). libgcc stays
# shared: an exception thrown through libc's frames (std::call_once) is unwound by the one
# unwinder libc loads. Only the program: the test executables link shared C++ libraries
# (httplib) that bring the shared libstdc++, and one process must not hold two.
option(TESSEL_SANITIZE_STATIC_CXX "Link libstdc++ into the sanitized program (clang)" ON)

# The hand-written test units compile at -O0 in Debug (sanitizers still on): their code is
# assertions and fixtures, and optimizing it was half of their build time. The code under test
# keeps the build's level.
option(TESSEL_TEST_O0 "Compile the test units at -O0 in Debug" ON)
set(TESSEL_TEST_COMPILE_OPTIONS)
if(TESSEL_TEST_O0)
  set(TESSEL_TEST_COMPILE_OPTIONS "$<$<CONFIG:Debug>:-O0>")
endif()

# The program's own libraries at -O0 in Debug as well (sanitizers still on), but for those in
# TESSEL_LIB_O1 (target names), whose tests spend their time in the library's own code: a cold
# build and test run side by side spent 2.8 CPU-minutes less on the libraries and 0.4 more on the
# tests, a third of which was the JMESPath suite.
option(TESSEL_LIB_O0 "Compile the program's libraries at -O0 in Debug" ON)
set(TESSEL_LIB_O1 "tessel_jmespath;tessel_json" CACHE STRING "Libraries that keep the build's optimization under TESSEL_LIB_O0")
set(TESSEL_LIB_COMPILE_OPTIONS)
if(TESSEL_LIB_O0)
  set(TESSEL_LIB_COMPILE_OPTIONS "$<$<CONFIG:Debug>:-O0>")
endif()
# the libraries' header is made with their options, which must be the test units' too; the
# ThreadSanitizer build (scripts/tsan) reads it as well: its library units spent 39 % less CPU
set(TESSEL_LIB_PCH_ACTIVE OFF)
if(TESSEL_LIB_PCH AND TESSEL_PCH AND (TESSEL_SANITIZE OR TESSEL_SANITIZE_THREAD) AND CMAKE_BUILD_TYPE STREQUAL "Debug"
    AND TESSEL_LIB_COMPILE_OPTIONS STREQUAL TESSEL_TEST_COMPILE_OPTIONS)
  set(TESSEL_LIB_PCH_ACTIVE ON)
endif()

# The description compiler of the sanitized and ThreadSanitizer Debug builds compiles at -O0
# without debug information: optimizing it was about two thirds of its 70 CPU s, while all of its
# runs of a build take under 2 s either way and write the same sources.
option(TESSEL_TOOL_O0 "Compile apigen at -O0 -g0 in a sanitized Debug build" ON)
set(TESSEL_TOOL_COMPILE_OPTIONS)
if((TESSEL_SANITIZE OR TESSEL_SANITIZE_THREAD) AND TESSEL_TOOL_O0)
  set(TESSEL_TOOL_COMPILE_OPTIONS "$<$<CONFIG:Debug>:-O0;-g0>")
endif()

# The sanitized build compiles the benchmarks only so that they keep building (figures come from
# a Release build), so in Debug they skip the optimizer.
option(TESSEL_BENCH_O0 "Compile the benchmarks at -O0 in a sanitized Debug build" ON)
set(TESSEL_BENCH_COMPILE_OPTIONS)
if(TESSEL_SANITIZE AND TESSEL_BENCH_O0)
  set(TESSEL_BENCH_COMPILE_OPTIONS "$<$<CONFIG:Debug>:-O0>")
endif()
# the benchmarks read the libraries' header when they are compiled at the libraries' level
set(TESSEL_BENCH_LIB_PCH OFF)
if(TESSEL_LIB_PCH_ACTIVE AND TESSEL_BENCH_COMPILE_OPTIONS STREQUAL TESSEL_LIB_COMPILE_OPTIONS)
  set(TESSEL_BENCH_LIB_PCH ON)
endif()

# The test units, the tests' own libraries and the benchmarks of the sanitized Debug build carry
# no debug information: writing line tables for their -O0 code was ~13 % of a test unit (clang),
# and a failing assertion reports its file and line from the source, not from debug information.
# The program's libraries keep the build's -g1, so a sanitizer report still gives the file and line
# of every frame in the code under test (test frames show the function). A precompiled header
# does not depend on it, so the units share the libraries' header as before.
option(TESSEL_TEST_G0 "No debug information for the test and benchmark units of a sanitized Debug build" ON)
if((TESSEL_SANITIZE OR TESSEL_SANITIZE_THREAD) AND TESSEL_TEST_G0)
  list(APPEND TESSEL_TEST_COMPILE_OPTIONS "$<$<CONFIG:Debug>:-g0>")
  list(APPEND TESSEL_BENCH_COMPILE_OPTIONS "$<$<CONFIG:Debug>:-g0>")
endif()

# tessel_test(... UNITY ...): the test's sources compile as one unit.
option(TESSEL_TEST_UNITY "Honour the UNITY keyword of tessel_test" ON)

# The test targets under one top folder of tests/ link into one executable (tessel_test in
# cmake/tessel.cmake): ~100 sanitized links and post-link steps become one per folder; every
# target keeps its CTest test, which runs only that target's tests.
option(TESSEL_TEST_GROUPS "Link the test targets of one folder of tests/ into one executable" ON)
# the fuzz entries' corpus runs have a main of their own
set(TESSEL_TEST_GROUPS_SKIP "fuzz" CACHE STRING "Folders of tests/ whose targets stay one executable each")

# The libraries (tessel_library, tessel_api, tessel_commands) compile in unity batches in the
# sanitized Debug build: most of a unit's time was the inline and template code of the headers
# every unit of a library emits and optimizes again for itself. The Release build is unchanged
# (its object layout is what the start-up order was measured on). TESSEL_LIB_NO_UNITY lists
# targets kept out.
option(TESSEL_LIB_UNITY "Compile the libraries in unity batches in a sanitized Debug build" ON)
# Six sources a batch keeps the largest unity unit near 30 CPU seconds (tessel_core in one unit
# took 55); the units of a service cut into units (UNITS) took longer together than apart.
set(TESSEL_LIB_UNITY_BATCH 6 CACHE STRING "Sources per unity unit of a library (0: one unit)")
set(TESSEL_API_UNITY_BATCH 1 CACHE STRING "Units per unity unit of a service cut into units (1: each alone)")
# The job tool's library is batched by folder (src/plugin/commands/veljob/CMakeLists.txt), at most
# this many files a unit: its largest folder unit (the ten files of jobs/) takes about 23 CPU s.
set(TESSEL_VELJOB_UNITY_MAX 10 CACHE STRING "Most sources of one folder in a unity unit of the job tool")
# Kept out by measurement: the endpoints' two units took longer as one (33 -> 43 CPU s), the
# machine-learning commands' three made one unit of 55 CPU s.
set(TESSEL_LIB_NO_UNITY "tessel_objstore_endpoints;tessel_commands_haldenmachinelearningorielv4" CACHE STRING
  "Libraries compiled without unity batches")
set(TESSEL_LIB_UNITY_ACTIVE OFF)
if(TESSEL_LIB_UNITY AND TESSEL_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(TESSEL_LIB_UNITY_ACTIVE ON)
endif()

# The test targets of one test group compile in unity batches across targets
# (tessel_test_group_unity in cmake/tessel.cmake): a test unit paid the precompiled header, the
# project's headers and the inline and template code they bring again for each file.
option(TESSEL_TEST_GROUP_UNITY "Unity batches across the test targets of one folder of tests/" ON)
set(TESSEL_TEST_UNITY_BYTES 60000 CACHE STRING "Source bytes that end a test unity batch")
set(TESSEL_TEST_UNITY_MAX 6 CACHE STRING "Most files of a test unity batch")
if(NOT TESSEL_TEST_GROUPS)
  set(TESSEL_TEST_GROUP_UNITY OFF)
endif()
