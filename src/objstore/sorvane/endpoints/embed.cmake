# Writes the endpoint table document into a C++ source as one text constant.
# Usage: cmake -DIN=<json> -DOUT=<cpp> -P embed.cmake
file(READ ${IN} text)
file(WRITE ${OUT} "// Made from table.json at build time.\n"
  "namespace tessel::objstore::endpoints {\n"
  "extern const char kTableDocument[];\n"
  "const char kTableDocument[] = R\"TESSELTABLE(${text})TESSELTABLE\";\n"
  "}  // namespace tessel::objstore::endpoints\n")
