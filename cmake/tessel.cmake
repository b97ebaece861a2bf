# Module conventions: every directory under src/ (and tests/, bench/) that holds a CMakeLists.txt
# is added automatically, so a new module never edits a shared list.
set(TESSEL_SRC_ROOT ${PROJECT_SOURCE_DIR}/src)
set(TESSEL_GEN_ROOT ${PROJECT_BINARY_DIR}/gen)
set(TESSEL_TEST_ROOT ${PROJECT_SOURCE_DIR}/tests)
file(MAKE_DIRECTORY ${TESSEL_GEN_ROOT})

# The description compiler the generation steps run: the apigen target of this build, or one
# another build folder of the same sources made (scripts/tsan takes the test build's, so the
# ThreadSanitizer build does not compile it again). Its output does not depend on the build.
set(TESSEL_APIGEN "" CACHE FILEPATH "An apigen built elsewhere from these sources; empty: this build's")
if(TESSEL_APIGEN)
  set(TESSEL_APIGEN_RUN ${TESSEL_APIGEN})
else()
  set(TESSEL_APIGEN_RUN apigen)
endif()

# tessel_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
function(tessel_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${TESSEL_SRC_ROOT} ${TESSEL_GEN_ROOT})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  # The tests' own libraries (the local platform, peers) are fixtures like the test units.
  cmake_path(IS_PREFIX TESSEL_TEST_ROOT "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE _in_tests)
  if(_in_tests)
    target_compile_options(${name} PRIVATE ${TESSEL_TEST_COMPILE_OPTIONS})
  else()
    if(NOT name IN_LIST TESSEL_LIB_O1)
      target_compile_options(${name} PRIVATE ${TESSEL_LIB_COMPILE_OPTIONS})
    endif()
    tessel_lib_unity(${name})
  endif()
  if(_in_tests OR NOT name IN_LIST TESSEL_LIB_O1)
    tessel_lib_pch_use(${name})
  endif()
endfunction()

# TESSEL_COMMON_PCH_HEADERS with the project's own headers as absolute paths.
function(tessel_common_pch_headers out)
  set(list)
  foreach(h ${TESSEL_COMMON_PCH_HEADERS})
    if(NOT h MATCHES "^<")
      set(h ${TESSEL_SRC_ROOT}/${h})
    endif()
    list(APPEND list ${h})
  endforeach()
  set(${out} ${list} PARENT_SCOPE)
endfunction()

# tessel_for_each_executable(<dir> <function>): calls <function>(<target>) for every executable
# target of <dir> and the folders below it.
function(tessel_for_each_executable dir fn)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      cmake_language(CALL ${fn} ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d ${subdirs})
    tessel_for_each_executable(${d} ${fn})
  endforeach()
endfunction()

# The libraries' one precompiled header (TESSEL_LIB_PCH, cmake/build_speed.cmake), made on first
# use with their options.
function(tessel_lib_pch_use name)
  if(NOT TESSEL_LIB_PCH_ACTIVE)
    return()
  endif()
  tessel_common_pch_use(tessel_lib_pch ${name} ${TESSEL_LIB_COMPILE_OPTIONS})
endfunction()

# tessel_common_pch_use(<pch> <target> <options>...): <target> reuses the precompiled header of
# the common headers <pch>, made on first use with <options> (those of its users).
function(tessel_common_pch_use pch target)
  if(NOT TARGET ${pch})
    set(src ${PROJECT_BINARY_DIR}/${pch}.cpp)
    if(NOT EXISTS ${src})
      file(WRITE ${src} "")
    endif()
    add_library(${pch} OBJECT ${src})
    target_include_directories(${pch} PRIVATE ${TESSEL_SRC_ROOT} ${TESSEL_GEN_ROOT})
    target_link_libraries(${pch} PRIVATE fmt::fmt)
    tessel_common_pch_headers(headers)
    target_precompile_headers(${pch} PRIVATE ${headers})
    # -pthread is a language option the header records (some dependencies bring it): every
    # user takes it
    target_compile_options(${pch} PRIVATE ${ARGN} -pthread)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${pch})
  target_compile_options(${target} PRIVATE -pthread)
endfunction()

# Unity batches of a library (TESSEL_LIB_UNITY, cmake/build_speed.cmake): each unit of a library
# paid its headers and the inline code they bring (std containers, fmt) again.
function(tessel_lib_unity name)
  if(NOT TESSEL_LIB_UNITY_ACTIVE OR name IN_LIST TESSEL_LIB_NO_UNITY)
    return()
  endif()
  set(batch ${TESSEL_LIB_UNITY_BATCH})
  if(ARGC GREATER 1)
    set(batch ${ARGV1})
  endif()
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
endfunction()

# The one precompiled header of the tests, made on first use; tessel_test_pch(<group> <more
# headers> <members>) makes a group's own (tessel_test_pch_<group>), with more headers, after
# the members' generated headers (their usage requirements).
function(tessel_test_pch)
  set(pch tessel_test_pch)
  set(more)
  if(ARGC GREATER 0)
    set(pch tessel_test_pch_${ARGV0})
    set(more ${ARGV1})
  endif()
  if(TARGET ${pch})
    return()
  endif()
  set(src ${PROJECT_BINARY_DIR}/${pch}.cpp)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "")
  endif()
  add_library(${pch} OBJECT ${src})
  target_link_libraries(${pch} PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  set(headers)
  if(TESSEL_LIB_PCH_ACTIVE)
    # the test units read the libraries' common headers too
    tessel_common_pch_headers(headers)
    foreach(h ${TESSEL_TEST_PCH_HEADERS})
      list(APPEND headers ${TESSEL_TEST_ROOT}/${h})
    endforeach()
    target_include_directories(${pch} PRIVATE ${TESSEL_SRC_ROOT} ${TESSEL_GEN_ROOT})
    target_link_libraries(${pch} PRIVATE fmt::fmt)
  endif()
  target_precompile_headers(${pch} PRIVATE ${headers} <gtest/gtest.h> <gmock/gmock.h> ${more})
  if(more)
    target_link_libraries(${pch} PRIVATE ${ARGV2})
  endif()
  # the header is made with the options of the units that reuse it
  target_compile_options(${pch} PRIVATE ${TESSEL_TEST_COMPILE_OPTIONS})
endfunction()

set(TESSEL_TEST_TIMEOUT 1800 CACHE STRING "The least time limit of a test suite, in seconds")
# tessel_test(<name> [UNITY] [ALONE] [SEPARATE] SOURCES ... [DEPS ...] [TIMEOUT s]): one GoogleTest target,
# registered as one CTest test. UNITY compiles its sources as one unit (they must not clash in
# their anonymous namespaces): each unit of a test pays its headers and the gtest templates again.
# With TESSEL_TEST_GROUPS the targets under one top folder of tests/ are object libraries linked
# into one executable, tests_<folder> (tessel_test_groups): one link and one post-link step
# instead of one per target. The CTest test <name> runs that executable with --unit-sources, so
# it runs exactly the tests defined in the target's files. ALONE keeps a target its own
# executable (one that registers a global test environment, which every entry would set up).
# SEPARATE keeps each of its files a unit of its own in the group's unity batches.
function(tessel_test name)
  cmake_parse_arguments(A "UNITY;ALONE;SEPARATE" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  set(group)
  cmake_path(IS_PREFIX TESSEL_TEST_ROOT "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE _in_tests)
  if(TESSEL_TEST_GROUPS AND _in_tests AND NOT A_ALONE)
    file(RELATIVE_PATH rel ${TESSEL_TEST_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/.*" "" group "${rel}")
    if(group IN_LIST TESSEL_TEST_GROUPS_SKIP)
      set(group)
    endif()
  endif()
  if(group)
    add_library(${name} OBJECT ${A_SOURCES})
    # PUBLIC: the executable that takes the objects links what they need
    target_link_libraries(${name} PUBLIC ${A_DEPS} GTest::gtest GTest::gmock Threads::Threads)
  else()
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${TESSEL_SRC_ROOT} ${TESSEL_GEN_ROOT})
  target_compile_options(${name} PRIVATE ${TESSEL_TEST_COMPILE_OPTIONS})
  if(TESSEL_PCH)
    tessel_test_pch()
    target_precompile_headers(${name} REUSE_FROM tessel_test_pch)
  endif()
  if(A_UNITY AND TESSEL_TEST_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  if(group)
    # the target's files (headers listed in SOURCES too: a header may define tests) relative to
    # the source folder, as the executable's main matches them against each test's file
    set(files)
    foreach(s ${A_SOURCES})
      get_filename_component(abs ${s} ABSOLUTE)
      file(RELATIVE_PATH r ${PROJECT_SOURCE_DIR} ${abs})
      list(APPEND files ${r})
    endforeach()
    list(JOIN files "," files)
    set(cmd $<TARGET_FILE:tests_${group}> --unit-sources=${files})
    set_property(GLOBAL APPEND PROPERTY TESSEL_TEST_GROUPS_MADE ${group})
    set_property(GLOBAL APPEND PROPERTY TESSEL_TEST_GROUP_${group} ${name})
    set_property(GLOBAL APPEND PROPERTY TESSEL_TEST_GROUP_FILES_${group} ${files})
  else()
    set(cmd ${name})
  endif()
  set_property(TARGET ${name} PROPERTY TESSEL_TEST_COMMAND ${cmd})
  set_property(TARGET ${name} PROPERTY TESSEL_TEST_SEPARATE ${A_SEPARATE})
  add_test(NAME ${name} COMMAND ${cmd})
  # A suite's time limit ends a hang, not a slow machine: none is below TESSEL_TEST_TIMEOUT, which
  # a loaded two-core machine does not reach (the longest suites took 6-7 minutes beside eight
  # busy processes).
  if(NOT A_TIMEOUT OR A_TIMEOUT LESS TESSEL_TEST_TIMEOUT)
    set(A_TIMEOUT ${TESSEL_TEST_TIMEOUT})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "TESSEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};TESSEL_BINARY_DIR=${PROJECT_BINARY_DIR}")
  tessel_test_own_home(${name})
endfunction()

# A test never meets the caller's configuration: its HOME is a folder of the build (a test that
# writes there makes a temporary home of its own) and nothing names another configuration file.
# ENVIRONMENT_MODIFICATION, because a test may set ENVIRONMENT of its own.
function(tessel_test_own_home test)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/test-home)
  set_tests_properties(${test} PROPERTIES ENVIRONMENT_MODIFICATION
    "HOME=set:${PROJECT_BINARY_DIR}/test-home;ORIEL_CONFIG=unset:;ORIELCONFIG=unset:;ORIEL_PROFILE=unset:;ORIEL_CONTEXT=unset:;ORIEL_SCOPE=unset:")
endfunction()

# tessel_test_entry(<test> <target>): one more CTest test that runs what the test of tessel_test
# target <target> runs (to give part of its tests, by GTEST_FILTER, an entry of its own).
function(tessel_test_entry test target)
  get_target_property(cmd ${target} TESSEL_TEST_COMMAND)
  add_test(NAME ${test} COMMAND ${cmd})
  tessel_test_own_home(${test})
endfunction()

# The executables of the test groups, after every tessel_test: each links its targets' objects
# and the main that picks one target's tests. tests_<folder>_units checks that every test of the
# executable belongs to one of its targets' files.
function(tessel_test_groups)
  get_property(groups GLOBAL PROPERTY TESSEL_TEST_GROUPS_MADE)
  if(NOT groups)
    return()
  endif()
  list(REMOVE_DUPLICATES groups)
  add_library(tessel_test_main OBJECT ${TESSEL_TEST_ROOT}/group_main.cpp)
  target_link_libraries(tessel_test_main PRIVATE GTest::gtest GTest::gmock)
  target_compile_options(tessel_test_main PRIVATE ${TESSEL_TEST_COMPILE_OPTIONS})
  target_include_directories(tessel_test_main PRIVATE ${PROJECT_SOURCE_DIR}/tests ${TESSEL_SRC_ROOT} ${TESSEL_GEN_ROOT})
  if(TESSEL_PCH)
    target_precompile_headers(tessel_test_main REUSE_FROM tessel_test_pch)
  endif()
  foreach(g ${groups})
    get_property(members GLOBAL PROPERTY TESSEL_TEST_GROUP_${g})
    get_property(files GLOBAL PROPERTY TESSEL_TEST_GROUP_FILES_${g})
    add_executable(tests_${g} $<TARGET_OBJECTS:tessel_test_main>)
    target_link_libraries(tests_${g} PRIVATE ${members} GTest::gtest GTest::gmock Threads::Threads)
    if(TESSEL_TEST_GROUP_UNITY)
      tessel_test_group_unity(${g} "${members}")
    endif()
    list(JOIN files "," files)
    add_test(NAME tests_${g}_units COMMAND tests_${g} --unit-sources=${files} --unit-check)
    set_tests_properties(tests_${g}_units PROPERTIES TIMEOUT 60)
  endforeach()
endfunction()

# The sources of a test group's targets compiled in unity batches across the targets
# (TESSEL_TEST_GROUP_UNITY, cmake/build_speed.cmake): one object library tests_<g>_objects takes
# every member's sources, private definitions, include folders and added dependencies, and the
# members compile nothing (their sources are headers in their own folder's scope) and keep only
# their usage requirements. The sources of one folder fill a batch in order
# until it holds TESSEL_TEST_UNITY_BYTES of source or TESSEL_TEST_UNITY_MAX files; a member
# marked SEPARATE (its files clash with others in one unit) keeps one unit a file. Each test's
# file stays its own (__FILE__ of an included source), so --unit-sources picks the same tests.
function(tessel_test_group_unity g members)
  set(objects tests_${g}_objects)
  add_library(${objects} OBJECT)
  target_include_directories(${objects} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${TESSEL_SRC_ROOT} ${TESSEL_GEN_ROOT})
  target_compile_options(${objects} PRIVATE ${TESSEL_TEST_COMPILE_OPTIONS})
  if(TESSEL_PCH AND TESSEL_LIB_PCH_ACTIVE AND DEFINED TESSEL_TEST_GROUP_PCH_${g})
    tessel_test_pch(${g} "${TESSEL_TEST_GROUP_PCH_${g}}" "${members}")
    target_precompile_headers(${objects} REUSE_FROM tessel_test_pch_${g})
  elseif(TESSEL_PCH)
    target_precompile_headers(${objects} REUSE_FROM tessel_test_pch)
  endif()
  set(batch "")
  set(batch_dir "")
  set(batch_bytes 0)
  set(batch_files 0)
  set(n 0)
  foreach(m ${members})
    get_target_property(srcs ${m} SOURCES)
    get_target_property(dir ${m} SOURCE_DIR)
    get_target_property(separate ${m} TESSEL_TEST_SEPARATE)
    foreach(prop COMPILE_DEFINITIONS INCLUDE_DIRECTORIES)
      get_target_property(v ${m} ${prop})
      if(v)
        set_property(TARGET ${objects} APPEND PROPERTY ${prop} ${v})
      endif()
    endforeach()
    get_target_property(added ${m} MANUALLY_ADDED_DEPENDENCIES)
    if(added)
      add_dependencies(${objects} ${added})
    endif()
    set(moved)
    foreach(s ${srcs})
      if(NOT IS_ABSOLUTE ${s})
        set(s ${dir}/${s})
      endif()
      # a generated source stays with its member: only targets of its own folder see the rule
      get_source_file_property(generated ${s} DIRECTORY ${dir} GENERATED)
      if(generated)
        continue()
      endif()
      list(APPEND moved ${s})
      if(NOT s MATCHES "\\.(cpp|cc|cxx)$")
        continue()
      endif()
      if(separate)
        continue()
      endif()
      file(SIZE ${s} bytes)
      math(EXPR after "${batch_bytes} + ${bytes}")
      if(NOT batch_dir STREQUAL dir OR batch_files GREATER_EQUAL TESSEL_TEST_UNITY_MAX
          OR (batch_files GREATER 0 AND after GREATER TESSEL_TEST_UNITY_BYTES))
        math(EXPR n "${n} + 1")
        set(batch ${g}_${n})
        set(batch_dir ${dir})
        set(batch_bytes 0)
        set(batch_files 0)
      endif()
      math(EXPR batch_bytes "${batch_bytes} + ${bytes}")
      math(EXPR batch_files "${batch_files} + 1")
      set_source_files_properties(${s} PROPERTIES UNITY_GROUP ${batch})
    endforeach()
    if(NOT moved)
      continue()
    endif()
    target_sources(${objects} PRIVATE ${moved})
    # the member compiles none of them: in its own folder's scope they are headers
    set_source_files_properties(${moved} DIRECTORY ${dir} PROPERTIES HEADER_FILE_ONLY ON)
    # the member's public dependencies give the objects their headers and definitions
    target_link_libraries(${objects} PRIVATE ${m})
  endforeach()
  set_target_properties(${objects} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  target_link_libraries(tests_${g} PRIVATE ${objects})
endfunction()

macro(tessel_add_all_subdirs root)
  file(GLOB_RECURSE _lists CONFIGURE_DEPENDS ${root}/*/CMakeLists.txt)
  list(SORT _lists)
  foreach(_l ${_lists})
    get_filename_component(_d ${_l} DIRECTORY)
    add_subdirectory(${_d})
  endforeach()
endmacro()

# tessel_api(<target> PACKAGE <pkg> DESCRIPTIONS <yaml>... [DEPS ...]): compiles API
# descriptions into a library of records. <pkg> must match the descriptions' `package`.
function(tessel_api name)
  cmake_parse_arguments(A "" "PACKAGE;UNITS" "DESCRIPTIONS;DEPS" ${ARGN})
  set(srcs)
  # UNITS n: the source of a large service is cut into n units (<stem>.cpp, <stem>_1.cpp, ...).
  set(units 1)
  set(unit_args)
  if(A_UNITS)
    set(units ${A_UNITS})
    set(unit_args --units ${A_UNITS})
  endif()
  foreach(d ${A_DESCRIPTIONS})
    get_filename_component(abs ${d} ABSOLUTE)
    get_filename_component(stem ${d} NAME_WE)
    set(out_h ${TESSEL_GEN_ROOT}/${A_PACKAGE}/${stem}.h)
    set(out_c ${TESSEL_GEN_ROOT}/${A_PACKAGE}/${stem}.cpp)
    if(units GREATER 1)
      math(EXPR last "${units} - 1")
      foreach(i RANGE 1 ${last})
        list(APPEND out_c ${TESSEL_GEN_ROOT}/${A_PACKAGE}/${stem}_${i}.cpp)
      endforeach()
    endif()
    add_custom_command(OUTPUT ${out_h} ${out_c}
      COMMAND ${TESSEL_APIGEN_RUN} ${abs} ${TESSEL_GEN_ROOT} ${unit_args}
      DEPENDS ${TESSEL_APIGEN_RUN} ${abs}
      COMMENT "apigen ${d}")
    list(APPEND srcs ${out_c} ${out_h})
    # Generated units are tables and one-line calls; optimizing them is most of their build
    # time in a sanitized debug build and buys the tests nothing. A unity build takes no source
    # with options of its own, so there the whole (all generated) target gets them.
    if(NOT TESSEL_LIB_UNITY_ACTIVE)
      set_source_files_properties(${out_c} PROPERTIES COMPILE_OPTIONS "$<$<CONFIG:Debug>:-O0>")
    endif()
  endforeach()
  tessel_library(${name} SOURCES ${srcs} DEPS tessel_model ${A_DEPS})
  if(TESSEL_LIB_UNITY_ACTIVE)
    target_compile_options(${name} PRIVATE "$<$<CONFIG:Debug>:-O0>")
    # a service is cut into units to keep each unit's compile short, so its units are batched
    # by TESSEL_API_UNITY_BATCH (1: each alone) instead of the libraries' batch
    if(units GREATER 1)
      if(TESSEL_API_UNITY_BATCH EQUAL 1)
        set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
      else()
        tessel_lib_unity(${name} ${TESSEL_API_UNITY_BATCH})
      endif()
    endif()
  endif()
endfunction()

# tessel_catalogue_fragment(<json>...): message texts (a JSON list of {"id", "translation"})
# merged into the en_US catalogue.
function(tessel_catalogue_fragment)
  foreach(f ${ARGN})
    get_filename_component(abs ${f} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY TESSEL_CATALOGUE_FRAGMENTS ${abs})
  endforeach()
endfunction()

# tessel_commands(<target> PACKAGE <pkg> DESCRIPTIONS <yaml> [UNITS n] [SOURCES ...] [DEPS ...]):
# compiles the `commands` section of an API description into the command tables of package <pkg>
# (gen/<pkg>/<stem>_commands.{h,cpp}), one library with the package's hand-written SOURCES (the
# wrappers the tables call); the texts go into the message catalogue. UNITS n spreads the leaves
# over n generated units (<stem>_commands.cpp, <stem>_commands_1.cpp, ...), each compiled alone.
function(tessel_commands name)
  cmake_parse_arguments(A "" "PACKAGE;UNITS" "DESCRIPTIONS;SOURCES;DEPS" ${ARGN})
  set(srcs ${A_SOURCES})
  set(unit_args)
  if(A_UNITS GREATER 1)
    set(unit_args --units ${A_UNITS})
  endif()
  foreach(d ${A_DESCRIPTIONS})
    get_filename_component(abs ${d} ABSOLUTE)
    get_filename_component(stem ${d} NAME_WE)
    set(out_h ${TESSEL_GEN_ROOT}/${A_PACKAGE}/${stem}_commands.h)
    set(out_c ${TESSEL_GEN_ROOT}/${A_PACKAGE}/${stem}_commands.cpp)
    # a table whose rows name wings ("  wings: [a, b]") has a header per wing too (read when
    # configuring: a new wing needs a new configure, a new row does not)
    file(STRINGS ${abs} wings_line REGEX "^  wings: *\\[.*\\]" LIMIT_COUNT 1)
    if(wings_line)
      string(REGEX REPLACE "^  wings: *\\[(.*)\\].*" "\\1" wings "${wings_line}")
      string(REPLACE "," ";" wings "${wings}")
      foreach(w ${wings})
        string(STRIP "${w}" w)
        list(APPEND out_h ${TESSEL_GEN_ROOT}/${A_PACKAGE}/${stem}_commands_${w}.h)
      endforeach()
    endif()
    if(A_UNITS GREATER 1)
      math(EXPR last "${A_UNITS} - 1")
      foreach(i RANGE 1 ${last})
        list(APPEND out_c ${TESSEL_GEN_ROOT}/${A_PACKAGE}/${stem}_commands_${i}.cpp)
      endforeach()
      # each unit pays the client's header once already: batched, they would be one long unit
      set_source_files_properties(${out_c} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    add_custom_command(OUTPUT ${out_h} ${out_c}
      COMMAND ${TESSEL_APIGEN_RUN} --commands ${abs} ${TESSEL_GEN_ROOT} ${unit_args}
      DEPENDS ${TESSEL_APIGEN_RUN} ${abs}
      COMMENT "apigen --commands ${d}")
    list(APPEND srcs ${out_c} ${out_h})
    if(NOT TESSEL_LIB_UNITY_ACTIVE)
      set_source_files_properties(${out_c} PROPERTIES COMPILE_OPTIONS "$<$<CONFIG:Debug>:-O0>")
    endif()
    set_property(GLOBAL APPEND PROPERTY TESSEL_COMMAND_DESCRIPTIONS ${abs})
  endforeach()
  tessel_library(${name} SOURCES ${srcs} DEPS tessel_command_pattern ${A_DEPS})
  if(TESSEL_LIB_UNITY_ACTIVE)
    # one unit with the tables, so the package's wrappers share their -O0 (glue code)
    target_compile_options(${name} PRIVATE "$<$<CONFIG:Debug>:-O0>")
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/fuzz.cmake)

# tessel_fuzz(<name> ENTRY <cpp> [COVER <lib>...] [COVER_SOURCES <cpp>... [OF <lib>]] [DEPS <lib>...]):
# a libFuzzer binary in <build>/fuzz/, made only with -DTESSEL_FUZZ=ON (clang). The sources of the
# COVER libraries and the COVER_SOURCES files are compiled with libFuzzer's coverage, so libFuzzer
# sees their coverage without instrumenting the rest of the build; what they need is linked.
# A covered library's sources are compiled once per build (the object library
# <lib>_fuzz_cover), whichever targets cover it. COVER_SOURCES ... OF <lib>: the files are
# <lib>'s, and the sanitized build covers and links <lib> as built instead of compiling them again.
function(tessel_fuzz name)
  if(NOT TESSEL_FUZZ)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TESSEL_FUZZ needs clang (libFuzzer)")
  endif()
  cmake_parse_arguments(A "" "ENTRY;OF" "COVER;COVER_SOURCES;DEPS" ${ARGN})
  set(libs ${A_DEPS})
  if(TESSEL_SANITIZE AND A_OF)
    list(APPEND A_COVER ${A_OF})
    set(A_COVER_SOURCES)
  endif()
  foreach(lib ${A_COVER})
    if(TESSEL_SANITIZE)
      # The sanitized build has the libraries with the sanitizers already: they take libFuzzer's
      # edge counters themselves (no comparison hooks, which would be calls in every test) and
      # the target links them as they are, instead of a second, covered copy of each.
      get_target_property(covered ${lib} TESSEL_FUZZ_COVERED)
      if(NOT covered)
        target_compile_options(${lib} PRIVATE ${TESSEL_FUZZ_SANITIZED_COVERAGE})
        set_property(TARGET ${lib} PROPERTY TESSEL_FUZZ_COVERED ON)
      endif()
      list(APPEND libs ${lib})
      continue()
    endif()
    if(NOT TARGET ${lib}_fuzz_cover)
      get_target_property(lib_sources ${lib} SOURCES)
      get_target_property(lib_dir ${lib} SOURCE_DIR)
      set(cover_srcs)
      foreach(s ${lib_sources})
        if(NOT IS_ABSOLUTE ${s})
          set(s ${lib_dir}/${s})
        endif()
        list(APPEND cover_srcs ${s})
      endforeach()
      add_library(${lib}_fuzz_cover OBJECT ${cover_srcs})
      target_include_directories(${lib}_fuzz_cover PRIVATE ${TESSEL_SRC_ROOT} ${TESSEL_GEN_ROOT})
      get_target_property(lib_links ${lib} LINK_LIBRARIES)
      if(lib_links)
        # for their headers and definitions; the fuzz binary links them
        target_link_libraries(${lib}_fuzz_cover PRIVATE ${lib_links})
        set_property(TARGET ${lib}_fuzz_cover PROPERTY TESSEL_FUZZ_LINKS ${lib_links})
      endif()
      tessel_fuzz_instrument(${lib}_fuzz_cover)
      # in the library's own unity batches, when it has them
      get_target_property(lib_unity ${lib} UNITY_BUILD)
      if(lib_unity)
        get_target_property(lib_batch ${lib} UNITY_BUILD_BATCH_SIZE)
        set_target_properties(${lib}_fuzz_cover PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${lib_batch})
      endif()
    endif()
    list(APPEND libs ${lib}_fuzz_cover)
    get_target_property(lib_links ${lib}_fuzz_cover TESSEL_FUZZ_LINKS)
    if(lib_links)
      list(APPEND libs ${lib_links})
    endif()
  endforeach()
  if(TESSEL_SANITIZE)
    # the entry's object is also what the tests that run it over a corpus link (tessel_fuzz_entry)
    add_library(${name}_entry OBJECT ${A_ENTRY})
    target_include_directories(${name}_entry PRIVATE ${TESSEL_SRC_ROOT} ${TESSEL_GEN_ROOT})
    target_link_libraries(${name}_entry PRIVATE ${libs})
    tessel_fuzz_instrument(${name}_entry)
    add_executable(${name} $<TARGET_OBJECTS:${name}_entry> ${A_COVER_SOURCES})
  else()
    add_executable(${name} ${A_ENTRY} ${A_COVER_SOURCES})
  endif()
  target_include_directories(${name} PRIVATE ${TESSEL_SRC_ROOT} ${TESSEL_GEN_ROOT})
  target_link_libraries(${name} PRIVATE ${libs})
  tessel_fuzz_instrument(${name})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
endfunction()

# tessel_fuzz_entry(<var> <fuzz target> <entry source>): what a test that runs the entry of
# <fuzz target> compiles or links for it: the fuzz target's object of the entry where the
# sanitized build makes one (declare the fuzz target first), otherwise the source itself.
function(tessel_fuzz_entry var fuzz entry)
  if(TARGET ${fuzz}_entry)
    set(${var} $<TARGET_OBJECTS:${fuzz}_entry> PARENT_SCOPE)
  else()
    set(${var} ${entry} PARENT_SCOPE)
  endif()
endfunction()

# What a fuzz target's own and covered sources are compiled with. The rest of a fuzz build
# (scripts/fuzz) is its link closure, built without sanitizers at -O0: compiling it
# instrumented was most of that build, and the fuzzers only look for faults in what they cover.
set(TESSEL_FUZZ_COMPILE_OPTIONS -O1 -g1 -fsanitize=fuzzer-no-link,address,undefined
  -fno-omit-frame-pointer -fno-sanitize-recover=undefined CACHE STRING
  "Options of the libFuzzer entries and the sources they cover")
# What a covered library of the sanitized build takes instead (tessel_fuzz).
set(TESSEL_FUZZ_SANITIZED_COVERAGE -fsanitize-coverage=inline-8bit-counters,pc-table)
# They share one precompiled header of the libraries' common headers, made with those options.
function(tessel_fuzz_instrument target)
  target_compile_options(${target} PRIVATE ${TESSEL_FUZZ_COMPILE_OPTIONS})
  if(NOT TESSEL_PCH OR NOT TESSEL_LIB_PCH)
    return()
  endif()
  tessel_common_pch_use(tessel_fuzz_pch ${target} ${TESSEL_FUZZ_COMPILE_OPTIONS})
endfunction()
