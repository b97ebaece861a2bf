# Sanitized start-up (figures in docs/architecture.md, "Build time"). Nothing here changes what the
# sanitizers check.

# Every sanitized executable is reordered right after its link by cmake/sanitize_postlink.c: the
# registration of its globals then reads only the descriptors it registers, and the leak check at
# exit skips the sanitizer check records and runtime tables that hold no heap pointers
# (cmake/asan_globals.c, through the linker's --wrap of dl_iterate_phdr, which the statically
# linked runtimes call).
option(TESSEL_SANITIZE_POSTLINK "Reorder the sanitized executables' global descriptors after the link" ON)
if(TESSEL_SANITIZE AND TESSEL_SANITIZE_POSTLINK AND TARGET tessel_asan_globals AND
   (TESSEL_STATIC_SANITIZERS OR CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
  add_executable(tessel_sanitize_postlink ${CMAKE_CURRENT_LIST_DIR}/sanitize_postlink.c)
  target_compile_options(tessel_sanitize_postlink PRIVATE -O2 -fno-sanitize=all)
  target_link_options(tessel_sanitize_postlink PRIVATE -fno-sanitize=all)
  set_target_properties(tessel_sanitize_postlink PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:LINKER:--wrap=dl_iterate_phdr>")
  # C++ executables only: the tool itself is linked by the C rule.
  set(CMAKE_CXX_LINK_EXECUTABLE
    "${CMAKE_CXX_LINK_EXECUTABLE} && ${CMAKE_BINARY_DIR}/tessel_sanitize_postlink <TARGET>")
  # Every executable target needs the tool built first.
  function(tessel_sanitize_postlink_dep t)
    if(NOT t STREQUAL "tessel_sanitize_postlink")
      add_dependencies(${t} tessel_sanitize_postlink)
    endif()
  endfunction()
  # (tessel_for_each_executable: cmake/tessel.cmake)
  cmake_language(DEFER CALL tessel_for_each_executable ${CMAKE_SOURCE_DIR} tessel_sanitize_postlink_dep)
endif()
