/*
 * Turns arbitrary bytes into one double-quoted line. QuoteUpTo walks the input, escaping ASCII by
 * its switch and decoding the rest through utf8proc; the public quoting functions differ in the
 * bound they hand it, and QuoteList applies the cut to each item, not to the list.
 */
#include "lib/text/quote.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "lib/text/controls.h"

namespace tessel::lib::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Printable: no control (the one definition) and no other format, unassigned, private or
// separator character.
bool IsPrintable(utf8proc_int32_t cp) {
  if (cp == ' ') return true;
  if (IsControl(cp)) return false;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

// `s` quoted, cut after `bound` bytes (where a character starts) and followed by its size when
// longer.
std::string QuoteUpTo(std::string_view s, size_t bound) {
  const size_t shown = std::min(s.size(), bound);
  std::string out;
  out.reserve(shown + 2);
  out += '"';
  size_t i = 0;
  while (i < shown) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          // The control bytes without a short escape end here: 0x1b becomes \x1b.
          if (IsControl(c))
            AppendHexByte(out, c);
          else
            out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    // Decoding may look past the bound, so a character lying across the cut is recognised as whole
    // instead of being escaped as broken bytes.
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                    static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {
      AppendHexByte(out, c);
      ++i;
      continue;
    }
    // Such a character is left out entirely: with a bound of 256, a three-byte one starting at
    // offset 255 ends the text after 255 bytes.
    if (i + static_cast<size_t>(n) > shown) break;
    if (IsPrintable(cp)) {
      out.append(s.substr(i, static_cast<size_t>(n)));
    } else if (cp < 0x10000) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xf];
    } else {
      out += "\\U";
      for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xf];
    }
    i += static_cast<size_t>(n);
  }
  out += '"';
  // Placed after the closing quote, so the note cannot be taken for part of the value.
  if (shown < s.size()) out += "\u2026 (" + std::to_string(s.size()) + " bytes)";
  return out;
}

}  // namespace

void AppendHexByte(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

std::string QuoteShown(std::string_view s) { return QuoteUpTo(s, kQuotedBytes); }
std::string QuotePath(std::string_view path) { return QuoteUpTo(path, kQuotedPathBytes); }
// With the text's own size as bound, neither the cut nor the size note can occur.
std::string QuoteWhole(std::string_view s) { return QuoteUpTo(s, s.size()); }

std::string QuoteList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += QuoteShown(items[i]);
  }
  out += ']';
  return out;
}

}  // namespace tessel::lib::text
