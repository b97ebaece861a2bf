#include "sdk/common/orielpath/url.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "lib/codec/codec.h"
#include "lib/text/fold.h"
#include "sdk/common/orielpath/quote.h"

namespace tessel::sdk::common::orielpath {
namespace {

using lib::codec::HexValue;

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return HexValue(c) >= 0; }
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }
bool IsUnreserved(char c) { return lib::codec::IsUnreserved(static_cast<unsigned char>(c)); }
bool IsSubDelim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

std::unexpected<Error> ParseError(std::string_view text, std::string_view reason) {
  return Fail(fmt::format("parse {}: {}", QuoteShown(text), reason));
}

// The first malformed percent escape in s, or empty when all are well formed.
std::string_view BadEscape(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2]))
      return s.substr(i, std::min<size_t>(3, s.size() - i));
    i += 2;
  }
  return {};
}

std::string Escape(std::string_view s, bool (*keep)(unsigned char)) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) out += ch;
    else lib::codec::AppendPercentEscaped(out, c);
  }
  return out;
}

// Checks the host and port part of an authority.
std::string ValidateHost(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  bool bracketed = false;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return "missing ']' in host";
    name = host.substr(1, close - 1);
    const auto after = host.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fmt::format("invalid port {} after host", QuoteShown(after));
      port = after.substr(1);
    }
    bracketed = true;
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
  }
  for (const char c : port)
    if (!IsDigit(c)) return fmt::format("invalid port {} after host", QuoteShown(host.substr(host.size() - port.size() - 1)));
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const auto u = static_cast<unsigned char>(c);
    if (IsUnreserved(c) || IsSubDelim(c) || c == '%' || u >= 0x80 || (bracketed && c == ':')) continue;
    // Quote one whole character, also when it takes several bytes.
    return fmt::format("invalid character {} in host name", QuoteShown(name.substr(i, 1)));
  }
  return {};
}

std::string ValidateUser(std::string_view user) {
  for (const char c : user) {
    const auto u = static_cast<unsigned char>(c);
    if (IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '%' || u >= 0x80) continue;
    return "invalid userinfo";
  }
  return {};
}

}  // namespace

Result<std::string> Unescape(std::string_view s, bool plus_is_blank) {
  if (auto bad = BadEscape(s); !bad.empty()) return Fail(fmt::format("invalid URL escape {}", QuoteShown(bad)));
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else if (s[i] == '+' && plus_is_blank) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

Result<Url> ParseUrl(std::string_view text) {
  for (const char c : text)
    if (IsControl(static_cast<unsigned char>(c))) return ParseError(text, "invalid control character in URL");

  Url u;
  std::string_view rest = text;
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.HasFragment = true;
    u.RawFragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }

  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return ParseError(text, "missing protocol scheme");
      u.Scheme = lib::text::LowerAscii(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }

  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    u.HasQuery = true;
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (auto bad = BadEscape(u.RawQuery); !bad.empty())
    return ParseError(text, fmt::format("invalid URL escape {}", QuoteShown(bad)));
  if (auto bad = BadEscape(u.RawFragment); !bad.empty())
    return ParseError(text, fmt::format("invalid URL escape {}", QuoteShown(bad)));

  if (!u.Scheme.empty() && !rest.starts_with('/')) {
    if (auto bad = BadEscape(rest); !bad.empty())
      return ParseError(text, fmt::format("invalid URL escape {}", QuoteShown(bad)));
    u.Opaque = std::string(rest);
    return u;
  }
  if (u.Scheme.empty() && !rest.starts_with('/')) {
    const auto first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos)
      return ParseError(text, "first path segment in URL cannot contain colon");
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    u.HasAuthority = true;
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      u.HasUser = true;
      u.RawUser = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
      if (auto why = ValidateUser(u.RawUser); !why.empty()) return ParseError(text, why);
      if (auto bad = BadEscape(u.RawUser); !bad.empty())
        return ParseError(text, fmt::format("invalid URL escape {}", QuoteShown(bad)));
    }
    if (auto why = ValidateHost(authority); !why.empty()) return ParseError(text, why);
    auto host = Unescape(authority, false);
    if (!host) return ParseError(text, host.error().message());
    u.RawHost = std::string(authority);
    u.Host = std::move(*host);
  }

  if (auto bad = BadEscape(rest); !bad.empty())
    return ParseError(text, fmt::format("invalid URL escape {}", QuoteShown(bad)));
  u.RawPath = std::string(rest);
  return u;
}

std::string Url::String() const {
  std::string out;
  if (!Scheme.empty()) {
    out += Scheme;
    out += ':';
  }
  if (!Opaque.empty()) {
    out += Opaque;
  } else {
    if (HasAuthority) {
      out += "//";
      if (HasUser) {
        out += RawUser;
        out += '@';
      }
      out += RawHost;
    }
    out += RawPath;
  }
  if (HasQuery) {
    out += '?';
    out += RawQuery;
  }
  if (HasFragment) {
    out += '#';
    out += RawFragment;
  }
  return out;
}

std::vector<std::string> Url::PathSegments() const {
  std::vector<std::string> out;
  std::string_view rest = RawPath;
  while (true) {
    const auto slash = rest.find('/');
    auto piece = Unescape(rest.substr(0, slash), false);
    out.push_back(piece ? std::move(*piece) : std::string(rest.substr(0, slash)));
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return out;
}

Result<std::vector<QueryParam>> ParseQuery(std::string_view raw) {
  std::vector<QueryParam> out;
  std::unordered_map<std::string, size_t> index;
  while (!raw.empty()) {
    const auto amp = raw.find('&');
    const std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    auto key = Unescape(pair.substr(0, eq), true);
    if (!key) return std::unexpected(key.error());
    auto value = eq == std::string_view::npos ? Result<std::string>("") : Unescape(pair.substr(eq + 1), true);
    if (!value) return std::unexpected(value.error());
    const auto [it, added] = index.try_emplace(*key, out.size());
    if (added) out.push_back(QueryParam{std::move(*key), {}});
    out[it->second].Values.push_back(std::move(*value));
  }
  return out;
}

std::string QueryEscape(std::string_view s) { return lib::codec::QueryEscape(s); }

std::string EscapeSegment(std::string_view s) {
  return Escape(s, [](unsigned char c) { return !(IsControl(c) || c == '%' || c == '/' || c == '?' || c == '#'); });
}

std::string EscapePath(std::string_view s) {
  return Escape(s, [](unsigned char c) { return !(IsControl(c) || c == '%' || c == '?' || c == '#'); });
}

std::string EscapeQueryValue(std::string_view s) {
  return Escape(s, [](unsigned char c) { return !(IsControl(c) || c == '%' || c == '&' || c == '+' || c == '#'); });
}

std::string EscapeHost(std::string_view s) {
  return Escape(s, [](unsigned char c) {
    const char ch = static_cast<char>(c);
    return c >= 0x80 || IsUnreserved(ch) || IsSubDelim(ch);
  });
}

}  // namespace tessel::sdk::common::orielpath
