#pragma once
// The bytes a hex dump of an error body shows ("00000000  3c 68 ... |<h...|"), read back from
// its hex column and from its character column, each line after the other, wherever the dump
// stands in a text.
#include <string>
#include <string_view>
#include <utility>

namespace tessel::test_support {

inline std::pair<std::string, std::string> DumpedBytes(std::string_view text) {
  std::string hex_bytes, chars;
  size_t at = 0;
  while (at < text.size()) {
    size_t eol = text.find('\n', at);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(at, eol - at);
    at = eol + 1;
    if (line.starts_with('\t')) line.remove_prefix(1);
    const size_t bar = line.find('|');
    if (line.size() < 10 || line.substr(8, 2) != "  " || bar == std::string_view::npos || !line.ends_with('|')) continue;
    for (size_t i = 10; i + 1 < bar; ++i) {
      if (line[i] == ' ') continue;
      hex_bytes += static_cast<char>(std::stoi(std::string(line.substr(i, 2)), nullptr, 16));
      ++i;
    }
    chars += line.substr(bar + 1, line.size() - bar - 2);
  }
  return {hex_bytes, chars};
}

}  // namespace tessel::test_support
