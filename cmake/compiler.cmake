# The compilers known to build the program: GCC 12 and clang 16 (and later ones of each). An
# older clang (Debian 12's `clang` is 14) stops deep in <expected> with "attempt to use a
# deleted function"; the configure step stops first, naming what it found.
set(_tessel_known "GCC 12 and clang 16")
if((CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16) OR
   (CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 12))
  message(FATAL_ERROR
    "tessel does not build with ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} "
    "(${CMAKE_CXX_COMPILER}); the versions known to build it are ${_tessel_known}. Configure a new build "
    "folder with -DCMAKE_CXX_COMPILER=g++-12 or -DCMAKE_CXX_COMPILER=clang++-16 (and the C compiler to match).")
endif()
unset(_tessel_known)
