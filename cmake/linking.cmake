# How the program is linked, so that start-up maps as few shared libraries as possible (the
# figures behind each choice are in docs/architecture.md):
# - --as-needed everywhere: a library nothing calls is not recorded as needed.
# - re2, yaml-cpp, utf8proc, pugixml and {fmt} from static archives ({fmt}'s compiled part is built here,
#   Debian ships no archive of it), so that no shared C++ library is left ...
# - ... and libstdc++ linked statically into the program (tessel_program). libgcc stays shared:
#   glibc unwinds its own frames (pthread_once under std::call_once) with the shared libgcc_s, whose
#   personality routine aborts on a context made by a static copy of the unwinder, so an exception
#   leaving a call_once (a failure report while a store loads) would end the process with SIGABRT.
# - OpenSSL, zlib, bzip2, xz, libmagic and libarchive from Debian's static archives, libzip built here
#   (scripts/libzip; Debian ships no archive), so that the loader maps only libc, libm and
#   libgcc_s (TESSEL_STATIC_DEPS, cmake/deps.cmake; not under the sanitizers). A Debian security
#   update of one of them then needs a rebuild: the link depends on each archive, so the next
#   build relinks, and the built libraries' cache folders are keyed by the Debian versions.
#   OpenSSL reads its configuration and providers at the paths compiled into Debian's archive
#   (/usr/lib/ssl), as the shared library does.
# - The program is a position-dependent executable (tessel_program): a position-independent one
#   has ~47,000 relative relocations, which the loader applies at every start by writing ~145
#   pages of read-only data (each a copy-on-write fault). Shared libraries, heap and stack keep
#   their random placement; only the program's own image sits at a fixed address.
# - Outside the sanitizers, every function and object has a section of its own (also for
#   --gc-sections), and lld lays out first the functions and data objects a start touches
#   (cmake/startup-order.txt, refreshed by bench/startup/order.sh), so that a start faults in few
#   pages of the program's text, read-only data, data and bss; the literal sections a start reads
#   and the C runtime's .init, .fini and PLT are placed by a script written with that list
#   (cmake/startup-rodata.ld).
add_link_options(LINKER:--as-needed)

option(TESSEL_STATIC_CXX "Link the C++ libraries and runtime of the program statically" ON)
option(TESSEL_PIE "Link the program as a position-independent executable" OFF)
option(TESSEL_STARTUP_ORDER "Lay out the program's start-up functions first (lld)" ON)

if(NOT TESSEL_SANITIZE AND NOT TESSEL_FUZZ)
  # A switch's jump table sits in a read-only section of its own without a name the order can
  # list, so the tables of the start's functions were scattered over the read-only data; as
  # compare chains they are part of the ordered code. Without the IPA clones, a shared function
  # is one copy, not a local copy in every unit that calls it, all of which its listed name
  # placed among the start's code.
  add_compile_options(-ffunction-sections -fdata-sections -fno-jump-tables)
  # The IPA clones are GCC's; clang makes none of them and refuses the flags.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-fno-ipa-sra -fno-ipa-cp-clone)
  endif()
endif()

# Points an imported library at its static archive when Debian ships one; the compile lines
# stay as they were.
function(tessel_use_archive target archive)
  find_library(_a NAMES ${archive} NO_CACHE)
  if(NOT _a)
    message(STATUS "static ${archive}: not found, ${target} stays shared")
    return()
  endif()
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(_libs ${target} INTERFACE_LINK_LIBRARIES)
    list(FILTER _libs EXCLUDE REGEX "\\.so(\\.|$)")
    set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES ${_a} ${_libs} ${ARGN})
  else()
    get_target_property(_configs ${target} IMPORTED_CONFIGURATIONS)
    foreach(c ${_configs})
      set_target_properties(${target} PROPERTIES IMPORTED_LOCATION_${c} ${_a} IMPORTED_SONAME_${c} "")
    endforeach()
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${_a} IMPORTED_NO_SONAME TRUE)
    if(ARGN)
      set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${ARGN})
    endif()
  endif()
endfunction()

if(TESSEL_STATIC_C_DEPS)
  tessel_use_archive(OpenSSL::Crypto libcrypto.a ${CMAKE_DL_LIBS} Threads::Threads)
  tessel_use_archive(OpenSSL::SSL libssl.a)
  tessel_use_archive(ZLIB::ZLIB libz.a)
  tessel_use_archive(BZip2::BZip2 libbz2.a)
  tessel_use_archive(LibLZMA::LibLZMA liblzma.a Threads::Threads)
  # libarchive's writers reach nettle (ZIP encryption), xz and bzip2 from objects the program
  # pulls in; the format table (and with it libxml2) stays out: the orchestration package
  # defines the one internal helper that table's object would bring (archive.cpp).
  find_library(_nettle NAMES libnettle.a NO_CACHE)
  # Its ZIP reader (the tests read archives back) reaches zstd; Debian ships only the shared one
  # without the -dev package, and --as-needed keeps it off a program that reads no ZIP.
  find_library(_zstd NAMES libzstd.a libzstd.so libzstd.so.1 NO_CACHE)
  if(NOT _zstd)
    set(_zstd "")
  endif()
  if(_nettle)
    tessel_use_archive(LibArchive::LibArchive libarchive.a ${_nettle} LibLZMA::LibLZMA BZip2::BZip2 ZLIB::ZLIB ${_zstd})
  endif()
  # Debian's libmagic reads xz, bzip2 and gzip compressed files.
  if(MAGIC_FOUND)
    tessel_use_archive(PkgConfig::MAGIC libmagic.a LibLZMA::LibLZMA BZip2::BZip2 ZLIB::ZLIB)
  else()
    tessel_use_archive(Tessel::Magic libmagic.a LibLZMA::LibLZMA BZip2::BZip2 ZLIB::ZLIB)
  endif()
endif()

if(TESSEL_STATIC_CXX)
  tessel_use_archive(PkgConfig::RE2 libre2.a Threads::Threads)
  tessel_use_archive(PkgConfig::UTF8PROC libutf8proc.a)
  tessel_use_archive(yaml-cpp libyaml-cpp.a)
  # The shared pugixml maps the shared libstdc++ beside the static copy: a second C++ runtime to
  # relocate and initialise at every start.
  if(TARGET pugixml::static)
    set_property(TARGET pugixml::pugixml PROPERTY INTERFACE_LINK_LIBRARIES pugixml::static)
  endif()
  # FMT_SHARED only changes FMT_API on Windows; kept so that object files stay the same.
  add_library(tessel_fmt STATIC ${PROJECT_SOURCE_DIR}/src/lib/fmt/fmt_static.cpp)
  target_compile_definitions(tessel_fmt PUBLIC FMT_SHARED)
  # Uninstrumented like the shared library it replaces, so that unsanitized tools link it too.
  target_compile_options(tessel_fmt PRIVATE -fno-sanitize=all)
  add_library(fmt::fmt ALIAS tessel_fmt)
else()
  find_package(fmt REQUIRED)
endif()

# tessel_program(<target>): links libstdc++ into the program, as a position-dependent executable.
# Neither under the sanitizers, whose runtimes replace operator new, but for clang's
# (TESSEL_SANITIZE_STATIC_CXX, cmake/build_speed.cmake), whose runtime comes first in the link.
function(tessel_program target)
  # The standard streams are made when first used (src/lib/io): every unit including <iostream>
  # runs the runtime's stream set-up at start, which the wrapper holds back until then.
  target_sources(${target} PRIVATE ${TESSEL_SRC_ROOT}/lib/io/deferred_streams.cpp)
  target_link_libraries(${target} PRIVATE tessel_io)
  target_link_options(${target} PRIVATE LINKER:--wrap=_ZNSt8ios_base4InitC1Ev LINKER:--wrap=_ZNSt8ios_base4InitD1Ev)
  if(TESSEL_SANITIZE)
    if(TESSEL_SANITIZE_STATIC_CXX AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      target_link_options(${target} PRIVATE -static-libstdc++)
    endif()
    return()
  endif()
  if(TESSEL_STATIC_CXX)
    target_link_options(${target} PRIVATE -static-libstdc++)
  endif()
  if(NOT TESSEL_PIE)
    # The objects stay position-independent (the tests share them); the link alone fixes their
    # addresses, so the loader has nothing left to relocate in the program itself.
    target_link_options(${target} PRIVATE -no-pie)
  endif()
  # Every start runs the static initialisers of all units and little of their cold code.
  # Unreferenced sections are dropped.
  if(TESSEL_LLD AND TESSEL_HAVE_LLD)
    # The list names functions and data objects of every program, the static initialisers
    # among the rest; names a program lacks are not an error, and script patterns that match
    # nothing place nothing, so a stale list costs faults, never the build. Refreshed only when
    # bench/startup shows `tessel version` above 2.2x /bin/true, or before a release.
    set(order ${PROJECT_SOURCE_DIR}/cmake/startup-order.txt)
    set(rodata ${PROJECT_SOURCE_DIR}/cmake/startup-rodata.ld)
    if(TESSEL_STARTUP_ORDER AND EXISTS ${order})
      target_link_options(${target} PRIVATE LINKER:--symbol-ordering-file=${order} LINKER:--no-warn-symbol-ordering)
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${order})
      # String literals and constants carry no symbol to order by. Merged, lld spreads them by
      # hash over the whole pool, so a start read one or two from nearly every page of it; kept
      # apart (-O0: no merging), the sections the starts read come first by a script that adds an
      # output section before .rodata. The program grows by the literals merging would have shared.
      if(EXISTS ${rodata})
        target_link_options(${target} PRIVATE LINKER:-O0 LINKER:-T,${rodata})
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${rodata})
      endif()
    else()
      # Without the list, lld keeps .text.startup and .text.unlikely apart (the GNU linker does
      # so by default), so a start touches fewer pages of the program.
      target_link_options(${target} PRIVATE LINKER:-z,keep-text-section-prefix)
    endif()
  endif()
  target_link_options(${target} PRIVATE LINKER:--gc-sections)
endfunction()
