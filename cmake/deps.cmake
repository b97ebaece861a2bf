# Third-party packages. Found once here so that modules only name targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(LibLZMA REQUIRED)

# OpenSSL, zlib, bzip2, xz, libmagic and libzip linked statically (cmake/linking.cmake): the
# program then maps no shared library but libc's, libm and libgcc_s. Not under the sanitizers,
# whose test programs keep Debian's shared libraries (libzip and libcurl are the built ones there
# too).
option(TESSEL_STATIC_DEPS "Link OpenSSL, zlib, bzip2, xz, libmagic and libzip statically" ON)
set(TESSEL_STATIC_C_DEPS OFF)
if(TESSEL_STATIC_DEPS AND NOT TESSEL_SANITIZE)
  set(TESSEL_STATIC_C_DEPS ON)
endif()

# tessel_built_library(<name> <archive> [SYSTEM]): chooses between the static <name> that
# scripts/<name> builds for this program into the machine's cache and the shared system one,
# by the cache entry TESSEL_<NAME>:
#   auto    the built one when present, else the shared one (said in the configure output)
#   built   the built one or a configure error
#   system  the shared system one (also when SYSTEM is given)
# Sets TESSEL_<NAME>_BUILT and TESSEL_<NAME>_PREFIX. CMake configures again when the options file
# or a Debian package the cache folder's key names changes, so that a Debian update of the
# library or of what it is built against (libssl-dev, say) picks the folder of the new versions.
function(tessel_built_library name archive)
  string(TOUPPER ${name} var)
  set(TESSEL_${var} "auto" CACHE STRING "${name} to link: auto, built or system")
  set_property(CACHE TESSEL_${var} PROPERTY STRINGS auto built system)
  set(script ${PROJECT_SOURCE_DIR}/scripts/${name})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/cmake/${name}-options.cmake ${script} ${PROJECT_SOURCE_DIR}/scripts/deb-source.bash)
  set(built OFF)
  set(prefix "")
  if(NOT TESSEL_${var} STREQUAL "system" AND NOT "SYSTEM" IN_LIST ARGN)
    execute_process(COMMAND bash ${script} depends OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "\n" ";" depends "${depends}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${depends})
    execute_process(COMMAND bash ${script} prefix OUTPUT_VARIABLE prefix OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(prefix AND EXISTS ${prefix}/${archive})
      set(built ON)
    elseif(TESSEL_${var} STREQUAL "built")
      message(FATAL_ERROR "${name}: no built ${name} at '${prefix}'; run scripts/setup")
    else()
      message(WARNING "${name}: the ${name} built for this program is missing ('${prefix}', made by "
                      "scripts/setup); linking the shared system ${name} instead")
    endif()
  endif()
  set(TESSEL_${var}_BUILT ${built} PARENT_SCOPE)
  set(TESSEL_${var}_PREFIX ${prefix} PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/libcurl.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/libzip.cmake)
# A shared libcurl or libzip maps the shared OpenSSL and zlib: a static copy beside them would put
# two OpenSSLs in one process.
if(TESSEL_STATIC_C_DEPS AND NOT (TESSEL_LIBCURL_BUILT AND TESSEL_LIBZIP_BUILT))
  message(WARNING "static dependencies: the shared libcurl or libzip maps the shared OpenSSL and "
                  "zlib; OpenSSL, zlib, bzip2, xz and libmagic stay shared too")
  set(TESSEL_STATIC_C_DEPS OFF)
endif()
find_package(nlohmann_json REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(LibArchive REQUIRED)
find_package(pugixml REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
# libmagic: the media type of a file from its content (Debian libmagic-dev).
pkg_check_modules(MAGIC IMPORTED_TARGET libmagic)
if(MAGIC_FOUND)
  add_library(Tessel::Magic ALIAS PkgConfig::MAGIC)
else()
  find_library(MAGIC_LIBRARY magic REQUIRED)
  find_path(MAGIC_INCLUDE_DIR magic.h REQUIRED)
  add_library(Tessel::Magic UNKNOWN IMPORTED)
  set_target_properties(Tessel::Magic PROPERTIES IMPORTED_LOCATION "${MAGIC_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${MAGIC_INCLUDE_DIR}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/linking.cmake)
if(TESSEL_TESTS)
  find_package(GTest REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(TESSEL_BENCH)
  find_package(benchmark REQUIRED)
endif()
