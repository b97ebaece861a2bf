/*
 * Splits a dot-separated token and decodes one of its three segments from URL-safe base64.
 * ReadSegment ties the steps together: Segments cuts the token into views, the chosen view goes to
 * decodeSegment, and a decoding failure comes back with a prefix added to its message. The decoder
 * is strict: foreign characters, misplaced fill and leftover bits are errors that give the byte
 * position. The result is plain bytes, and parsing them is left to the caller.
 */
#include "lib/jwt/jwt.h"

#include <fmt/format.h>

namespace tessel::lib::jwt {
namespace {

int UrlDigit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

Error IllegalAt(size_t at) { return Error(fmt::format("illegal base64 data at input byte {}", at)); }

}  // namespace

// The views point into token, which must outlive them. Empty parts are kept: an empty token gives
// one part, a..b gives three.
std::vector<std::string_view> Segments(std::string_view token) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = token.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(token.substr(start));
      return parts;
    }
    parts.push_back(token.substr(start, dot - start));
    start = dot + 1;
  }
}

Result<std::string> ReadSegment(std::string_view token, Segment which) {
  const auto parts = Segments(token);
  // The count is checked before which is used as an index.
  if (parts.size() != 3) return Fail("token contains an invalid number of segments");
  auto text = decodeSegment(parts[static_cast<size_t>(which)]);
  if (!text && which == Segment::kHeader) return Fail(fmt::format("error decoding token header: {}", text.error().message()));
  if (!text) return Fail(fmt::format("error decoding claims segment: {}", text.error().message()));
  return text;
}

Result<std::string> decodeSegment(std::string_view segment, Fill fill) {
  // The digits and the fill, as one text a multiple of 4 long.
  std::string text(segment);
  if (size_t rest = text.size() % 4; rest != 0 && fill == Fill::kAdded) text.append(4 - rest, '=');
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  for (size_t i = 0; i < text.size(); i += 4) {
    const size_t n = std::min<size_t>(4, text.size() - i);
    if (n == 1) return Fail(IllegalAt(i + 1));  // a lone digit carries no whole byte
    int d[4] = {0, 0, 0, 0};
    int digits = 0;
    for (size_t k = 0; k < n; ++k) {
      const char c = text[i + k];
      if (c == '=' && fill == Fill::kAdded) {
        // Fill only at the end of the text, and at most two characters of it.
        if (i + 4 != text.size() || k < 2) return Fail(IllegalAt(i + k));
        continue;
      }
      if (digits != static_cast<int>(k)) return Fail(IllegalAt(i + k));  // a digit after the fill
      d[k] = UrlDigit(c);
      if (d[k] < 0) return Fail(IllegalAt(i + k));
      ++digits;
    }
    const unsigned v = (unsigned(d[0]) << 18) | (unsigned(d[1]) << 12) | (unsigned(d[2]) << 6) | unsigned(d[3]);
    // Two, three or four digits carry one, two or three whole bytes; fewer than two were turned
    // away above.
    const int bytes = digits - 1;
    // The bits below the last whole byte are zero.
    if ((v & ((1u << (8 * (3 - bytes))) - 1)) != 0) return Fail(IllegalAt(i + static_cast<size_t>(digits) - 1));
    out.push_back(static_cast<char>((v >> 16) & 0xff));
    if (bytes > 1) out.push_back(static_cast<char>((v >> 8) & 0xff));
    if (bytes > 2) out.push_back(static_cast<char>(v & 0xff));
  }
  return out;
}

}  // namespace tessel::lib::jwt
