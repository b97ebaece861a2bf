#include "lib/jwt/jwt.h"

#include <fmt/format.h>

#include <array>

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

Result<std::string> ReadSegment(std::string_view token, Segment which) {
  std::array<std::string_view, 3> parts;
  size_t n = 0, start = 0;
  for (size_t i = 0; i <= token.size(); ++i) {
    if (i < token.size() && token[i] != '.') continue;
    if (n == parts.size()) return Fail("token contains an invalid number of segments");
    parts[n++] = token.substr(start, i - start);
    start = i + 1;
  }
  if (n != parts.size()) return Fail("token contains an invalid number of segments");
  auto text = decodeSegment(parts[static_cast<size_t>(which)]);
  if (!text && which == Segment::kHeader) return Fail(fmt::format("error decoding token header: {}", text.error().message()));
  if (!text) return Fail(fmt::format("error decoding claims segment: {}", text.error().message()));
  return text;
}

Result<std::string> decodeSegment(std::string_view segment) {
  std::string text(segment);
  if (size_t rest = text.size() % 4; rest != 0) text.append(4 - rest, '=');
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int d[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Fill only at the end of the text, and at most two characters of it.
        if (i + 4 != text.size() || k < 2) return Fail(IllegalAt(i + k));
        d[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return Fail(IllegalAt(i + k));
      d[k] = UrlDigit(c);
      if (d[k] < 0) return Fail(IllegalAt(i + k));
    }
    const unsigned v = (unsigned(d[0]) << 18) | (unsigned(d[1]) << 12) | (unsigned(d[2]) << 6) | unsigned(d[3]);
    out.push_back(static_cast<char>((v >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((v >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(v & 0xff));
  }
  return out;
}

}  // namespace tessel::lib::jwt
