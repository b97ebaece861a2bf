# Build-time measures (figures in docs/architecture.md, "Build time"). Nothing here changes what
# the program or the tests do.

# ccache when present. With precompiled headers ccache needs the pch sloppiness to cache at all.
option(TESSEL_CCACHE "Compile through ccache when it is installed" ON)
find_program(CCACHE ccache)
if(CCACHE AND TESSEL_CCACHE)
  set(_launcher ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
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
