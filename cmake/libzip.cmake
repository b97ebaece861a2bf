# libzip: the static one scripts/libzip built for this program (Debian ships no archive of it),
# with the methods of Debian's shared one, else the shared system libzip. Both give
# PkgConfig::LIBZIP. TESSEL_LIBZIP=auto|built|system chooses (tessel_built_library in
# cmake/deps.cmake); TESSEL_STATIC_DEPS=OFF links the shared one too.
if(TESSEL_STATIC_DEPS)
  tessel_built_library(libzip lib/libzip.a)
else()
  tessel_built_library(libzip lib/libzip.a SYSTEM)
endif()

if(TESSEL_LIBZIP_BUILT)
  add_library(PkgConfig::LIBZIP STATIC IMPORTED GLOBAL)
  set_target_properties(PkgConfig::LIBZIP PROPERTIES
    IMPORTED_LOCATION ${TESSEL_LIBZIP_PREFIX}/lib/libzip.a
    INTERFACE_INCLUDE_DIRECTORIES ${TESSEL_LIBZIP_PREFIX}/include
    INTERFACE_LINK_LIBRARIES "OpenSSL::Crypto;BZip2::BZip2;ZLIB::ZLIB")
  message(STATUS "libzip: static, built for this program (${TESSEL_LIBZIP_PREFIX})")
else()
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
  message(STATUS "libzip: shared system libzip ${LIBZIP_VERSION}")
endif()
