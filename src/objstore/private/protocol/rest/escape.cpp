#include "objstore/private/protocol/rest/escape.h"

namespace tessel::objstore::protocol::rest {
namespace {

using lib::codec::AppendPercentEscaped;
using lib::codec::HexValue;

std::string QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 &&
               HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string EscapePath(std::string_view text, bool escapeSeparators) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (lib::codec::IsUnreserved(c) || (c == '/' && !escapeSeparators)) {
      out += ch;
    } else {
      AppendPercentEscaped(out, c);
    }
  }
  return out;
}

QueryPairs ParseQuery(std::string_view text) {
  QueryPairs out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) amp = text.size();
    std::string_view part = text.substr(pos, amp - pos);
    if (!part.empty()) {
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(QueryUnescape(part), std::string());
      } else {
        out.emplace_back(QueryUnescape(part.substr(0, eq)), QueryUnescape(part.substr(eq + 1)));
      }
    }
    pos = amp + 1;
  }
  return out;
}

}  // namespace tessel::objstore::protocol::rest
