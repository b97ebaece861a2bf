# Build-time settings of the fuzz build (scripts/fuzz, -DTESSEL_FUZZ=ON); figures in
# docs/architecture.md, "Build time".

# The fuzz build compiles the libraries in the unity batches of the sanitized build
# (TESSEL_LIB_UNITY), and a covered library's sources (tessel_fuzz) in its library's batches:
# each unit of a library paid its headers and their inline code again.
option(TESSEL_FUZZ_UNITY "Unity batches for the libraries of the fuzz build" ON)
if(TESSEL_FUZZ AND TESSEL_FUZZ_UNITY AND TESSEL_LIB_UNITY AND CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(TESSEL_LIB_UNITY_ACTIVE ON)
endif()

# A service cut into units (tessel_api UNITS) compiles in batches of this many units in the fuzz
# build: unoptimized, each unit spent most of its time on the prelude the units share (the S3
# shapes: 5.2 of a unit's 8.3 CPU s), while the sanitized build's units are mostly code generation.
set(TESSEL_FUZZ_API_UNITY_BATCH 4 CACHE STRING "Units per unity unit of a service cut into units in the fuzz build")
# (Not in the sanitized build, which may carry the fuzz targets too.)
if(TESSEL_LIB_UNITY_ACTIVE AND TESSEL_FUZZ AND NOT TESSEL_SANITIZE)
  set(TESSEL_API_UNITY_BATCH ${TESSEL_FUZZ_API_UNITY_BATCH})
endif()
