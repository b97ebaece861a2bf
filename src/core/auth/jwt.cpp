#include "core/auth/jwt.h"

#include <fmt/format.h>

#include <vector>

#include "core/auth/token_request.h"

namespace tessel::core {
namespace {

int UrlDigit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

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
        if (i + 4 != text.size() || k < 2) return Fail(fmt::format("illegal base64 data at input byte {}", i + k));
        d[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return Fail(fmt::format("illegal base64 data at input byte {}", i + k));
      d[k] = UrlDigit(c);
      if (d[k] < 0) return Fail(fmt::format("illegal base64 data at input byte {}", i + k));
    }
    const unsigned v = (unsigned(d[0]) << 18) | (unsigned(d[1]) << 12) | (unsigned(d[2]) << 6) | unsigned(d[3]);
    out.push_back(static_cast<char>((v >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((v >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(v & 0xff));
  }
  return out;
}

Result<coreJWTClaims> parseJWT(std::string_view token) {
  const auto parts = Split(token, '.');
  if (parts.size() != 3) return Fail("token contains an invalid number of segments");
  auto claims_text = decodeSegment(parts[1]);
  if (!claims_text) return Fail(fmt::format("error decoding claims segment: {}", claims_text.error().message()));
  coreJWTClaims claims;
  if (auto st = DecodeRecordBody(*claims_text, claims); !st)
    return Fail(fmt::format("error unmarshalling token: {}", st.error().message()));
  return claims;
}

}  // namespace tessel::core
