// Fuzz entry of the table writer: cells hold a service's text, so whatever they hold, no
// escape character leaves a cell (colours, erasing, hiding): with colours off the printed
// table holds none, with colours on only the program's own around the header and first cells;
// the other control characters but tabs and line ends are written visibly too, and the JSON
// form is JSON.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "clisdk/cindral/terminal/colors.h"
#include "clisdk/cindral/terminal/table.h"
#include "lib/json/json.h"

namespace {

namespace terminal = tessel::clisdk::terminal;

[[noreturn]] void Die(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "table cell fuzz check failed: %s\ninput (%zu bytes): %.*s\ndetail: %s\n", what, input.size(),
               static_cast<int>(input.size() > 2000 ? 2000 : input.size()), input.data(), detail.c_str());
  std::abort();
}

// The first byte separates the cells, the second gives the column count (1-4); the first row
// is the header.
std::vector<std::vector<std::string>> Rows(std::string_view input) {
  std::vector<std::vector<std::string>> rows;
  if (input.size() < 2) return rows;
  const char sep = input[0];
  const size_t columns = 1 + static_cast<unsigned char>(input[1]) % 4;
  std::vector<std::string> row;
  size_t start = 2;
  for (size_t i = 2; i <= input.size(); ++i) {
    if (i < input.size() && input[i] != sep) continue;
    row.emplace_back(input.substr(start, i - start));
    start = i + 1;
    if (row.size() == columns) rows.push_back(std::move(row)), row.clear();
  }
  if (!row.empty()) rows.push_back(std::move(row));
  return rows;
}

std::string Printed(const std::vector<std::vector<std::string>>& rows, bool colors, bool as_json) {
  terminal::SetColorsEnabled(colors);
  std::ostringstream out;
  terminal::PrintableTable table(out, rows.front());
  for (size_t r = 1; r < rows.size(); ++r) table.Add(rows[r]);
  if (as_json)
    table.PrintJson();
  else
    table.Print();
  return out.str();
}

// Where a control character other than a tab or line end stands, or npos.
size_t RawControl(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return i;
    // C1 controls, U+0080-U+009F
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9f)
      return i;
  }
  return std::string_view::npos;
}

std::string Around(std::string_view s, size_t at) {
  const size_t from = at > 20 ? at - 20 : 0;
  return std::string(s.substr(from, 40));
}

void Remove(std::string& s, std::string_view what) {
  for (size_t at; (at = s.find(what)) != std::string::npos;) s.erase(at, what.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto rows = Rows(input);
  if (rows.empty()) return 0;

  const std::string plain = Printed(rows, false, false);
  if (size_t at = plain.find('\x1b'); at != std::string::npos) Die("an escape left a cell", input, Around(plain, at));
  if (size_t at = RawControl(plain); at != std::string::npos) Die("a control character left a cell", input, Around(plain, at));

  // With colours on, what remains without the program's own sequences holds no escape either.
  std::string colored = Printed(rows, true, false);
  for (std::string_view own : {"\x1b[1m", "\x1b[36;1m", "\x1b[0m"}) Remove(colored, own);
  if (size_t at = colored.find('\x1b'); at != std::string::npos)
    Die("an escape left a coloured cell", input, Around(colored, at));

  const std::string as_json = Printed(rows, false, true);
  if (as_json.find('\x1b') != std::string::npos) Die("an escape in the JSON form", input, as_json);
  auto parsed = tessel::json::Parse(as_json);
  // (a cell over several lines makes rows of its own)
  if (!parsed || !parsed->is_array() || parsed->as_array().size() < rows.size() - 1)
    Die("the JSON form is no list of the rows", input, as_json);
  for (const auto& row : parsed->as_array())
    if (!row.is_object()) Die("a row of the JSON form is no object", input, as_json);
  return 0;
}
