# libcurl: the static one scripts/libcurl built for this program (HTTP/1.1 and HTTPS only, so
# that start-up maps none of the distribution libcurl's LDAP, RTMP, SSH, Kerberos, GnuTLS,
# IDN and PSL libraries), else the shared system libcurl. Both give CURL::libcurl.
# TESSEL_LIBCURL=auto|built|system chooses (tessel_built_library in cmake/deps.cmake).
tessel_built_library(libcurl lib/libcurl.a)

if(TESSEL_LIBCURL_BUILT)
  add_library(CURL::libcurl STATIC IMPORTED GLOBAL)
  set_target_properties(CURL::libcurl PROPERTIES
    IMPORTED_LOCATION ${TESSEL_LIBCURL_PREFIX}/lib/libcurl.a
    INTERFACE_INCLUDE_DIRECTORIES ${TESSEL_LIBCURL_PREFIX}/include
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
    INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB;Threads::Threads")
  message(STATUS "libcurl: static, built for this program (${TESSEL_LIBCURL_PREFIX})")
else()
  find_package(CURL REQUIRED)
  message(STATUS "libcurl: shared system libcurl ${CURL_VERSION_STRING}")
endif()
