# Initial cache of the libzip that scripts/libzip builds for this program: a static library with
# the methods of Debian's shared one (deflate via zlib, bzip2, AES encryption via OpenSSL; Debian
# builds it without xz, and this version has no zstd); no tools, tests, examples or manuals.
# Changing this file changes the cache key, so the next setup builds a new library next to the
# old one.
set(BUILD_SHARED_LIBS OFF CACHE BOOL "")
set(CMAKE_POSITION_INDEPENDENT_CODE ON CACHE BOOL "")
set(BUILD_TOOLS OFF CACHE BOOL "")
set(BUILD_REGRESS OFF CACHE BOOL "")
set(BUILD_EXAMPLES OFF CACHE BOOL "")
set(BUILD_DOC OFF CACHE BOOL "")
set(LIBZIP_DO_INSTALL ON CACHE BOOL "")

set(ENABLE_BZIP2 ON CACHE BOOL "")
set(ENABLE_LZMA OFF CACHE BOOL "")
set(ENABLE_OPENSSL ON CACHE BOOL "")
set(ENABLE_GNUTLS OFF CACHE BOOL "")
set(ENABLE_MBEDTLS OFF CACHE BOOL "")
set(ENABLE_COMMONCRYPTO OFF CACHE BOOL "")
set(ENABLE_WINDOWS_CRYPTO OFF CACHE BOOL "")
