#include "lib/json/reindent.h"

#include "lib/json/syntax.h"

namespace tessel::json {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

Result<std::string> Reindent(std::string_view text, std::string_view prefix, std::string_view indent) {
  // Validate first so the scan below can trust the token structure.
  if (std::string err = FindSyntaxError(text, ParseOptions{}); !err.empty()) return Fail(std::move(err));
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  size_t depth = 0;
  bool open_pending = false;  // just wrote "{" or "[": the next token decides empty or not
  auto newline = [&] {
    out += '\n';
    out += prefix;
    for (size_t i = 0; i < depth; ++i) out += indent;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsBlank(c)) continue;
    if (open_pending) {
      open_pending = false;
      if (c == '}' || c == ']') {
        --depth;
        out += c;
        continue;
      }
      newline();
    }
    switch (c) {
      case '{':
      case '[':
        out += c;
        ++depth;
        open_pending = true;
        break;
      case '}':
      case ']':
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      case '"': {
        size_t j = i + 1;
        size_t from = i;
        while (text[j] != '"') {
          // A raw C1 control (U+009B is a terminal's CSI) is written as its escape, as the
          // writer writes it: the same string, and nothing a terminal acts on.
          if (static_cast<unsigned char>(text[j]) == 0xC2 && static_cast<unsigned char>(text[j + 1]) < 0xA0) {
            static constexpr char kHex[] = "0123456789abcdef";
            const auto low = static_cast<unsigned char>(text[j + 1]);
            out.append(text.substr(from, j - from));
            out += "\\u00";
            out += kHex[low >> 4];
            out += kHex[low & 15];
            j += 2;
            from = j;
            continue;
          }
          j += text[j] == '\\' ? 2 : 1;
        }
        out.append(text.substr(from, j - from + 1));
        i = j;
        break;
      }
      default: {
        // number, true, false, null: copied as written
        size_t j = i;
        while (j < text.size() && !IsBlank(text[j]) && text[j] != ',' && text[j] != '}' && text[j] != ']') ++j;
        out.append(text.substr(i, j - i));
        i = j - 1;
      }
    }
  }
  return out;
}

}  // namespace tessel::json
