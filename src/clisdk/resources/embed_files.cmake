# Writes a C++ source that holds the given files as byte arrays, addressed by their paths
# relative to BASE_DIR. Run in script mode: cmake -DOUTPUT=... -DBASE_DIR=... -DNAMESPACE=...
# -DHEADER=... -DFILES=a;b -P embed_files.cmake
set(_body "")
set(_table "")
set(_i 0)
foreach(_f IN LISTS FILES)
  file(READ "${_f}" _hex HEX)
  string(LENGTH "${_hex}" _len)
  math(EXPR _size "${_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  file(RELATIVE_PATH _name "${BASE_DIR}" "${_f}")
  # One trailing zero keeps empty files legal as arrays; it is not part of the size.
  string(APPEND _body "const unsigned char kFile${_i}[] = {${_bytes}0x00};\n")
  string(APPEND _table "    {\"${_name}\", reinterpret_cast<const char*>(kFile${_i}), ${_size}},\n")
  math(EXPR _i "${_i} + 1")
endforeach()
set(_text "// Generated at build time; do not edit.\n#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\nnamespace {\n${_body}}  // namespace\n\nconst EmbeddedFile kEmbeddedFiles[] = {\n${_table}};\nconst size_t kEmbeddedFileCount = ${_i};\n\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.tmp" "${_text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
