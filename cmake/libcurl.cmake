# libcurl: the static one scripts/libcurl built for this program (HTTP/1.1 and HTTPS only, so
# that start-up maps none of the distribution libcurl's LDAP, RTMP, SSH, Kerberos, GnuTLS,
# IDN and PSL libraries), else the shared system libcurl. Both give CURL::libcurl.
#   TESSEL_LIBCURL=auto    the built one when present, else shared (said in the configure output)
#   TESSEL_LIBCURL=built   the built one or a configure error
#   TESSEL_LIBCURL=system  the shared system libcurl
set(TESSEL_LIBCURL "auto" CACHE STRING "libcurl to link: auto, built or system")
set_property(CACHE TESSEL_LIBCURL PROPERTY STRINGS auto built system)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/libcurl-options.cmake)

set(TESSEL_LIBCURL_BUILT OFF)
if(NOT TESSEL_LIBCURL STREQUAL "system")
  execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/libcurl prefix
    OUTPUT_VARIABLE _curl_prefix OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_curl_prefix AND EXISTS ${_curl_prefix}/lib/libcurl.a)
    set(TESSEL_LIBCURL_BUILT ON)
  elseif(TESSEL_LIBCURL STREQUAL "built")
    message(FATAL_ERROR "libcurl: no built libcurl at '${_curl_prefix}'; run scripts/setup")
  else()
    message(WARNING "libcurl: the libcurl built for this program is missing ('${_curl_prefix}', made by "
                    "scripts/setup); linking the shared system libcurl instead")
  endif()
endif()

if(TESSEL_LIBCURL_BUILT)
  add_library(CURL::libcurl STATIC IMPORTED GLOBAL)
  set_target_properties(CURL::libcurl PROPERTIES
    IMPORTED_LOCATION ${_curl_prefix}/lib/libcurl.a
    INTERFACE_INCLUDE_DIRECTORIES ${_curl_prefix}/include
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
    INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB;Threads::Threads")
  message(STATUS "libcurl: static, built for this program (${_curl_prefix})")
else()
  find_package(CURL REQUIRED)
  message(STATUS "libcurl: shared system libcurl ${CURL_VERSION_STRING}")
endif()
