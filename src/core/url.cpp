/*
 * Cuts a URL text into its parts, joins them again, and escapes and decodes paths and queries.
 * URL::Parse works from the outside in: fragment, scheme, query, authority, path. Each step sees
 * only what the one before left, so the order decides which delimiter counts. The path is
 * normalised while parsing, the fragment only when String writes it, and the query stays raw until
 * ParseQuery gets it. Host and port share one field, which Hostname and Port split on request.
 */
#include "core/url.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/utils.h"
#include "lib/text/fold.h"
#include "lib/text/quote.h"

namespace tessel::core {
namespace {

using lib::codec::IsUnreserved;
int HexVal(unsigned char c) { return lib::codec::HexValue(static_cast<char>(c)); }
void AppendEscaped(std::string& out, unsigned char c) { lib::codec::AppendPercentEscaped(out, c); }

// Characters that may stay unescaped inside a path as a whole.
bool PathChar(unsigned char c) {
  if (IsUnreserved(c)) return true;
  switch (c) {
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
    case '!': case '\'': case '(': case ')': case '*':
      return true;
    default:
      return false;
  }
}

// Keeps valid %XX escapes and escapes every byte that may not appear in the given part.
std::string Normalize(std::string_view s, bool (*allowed)(unsigned char)) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    // A '%' without two hex digits after it fails this test and is escaped, so "5%" becomes
    // "5%25", while "%20" is copied as it stands. Running the result through again therefore
    // changes nothing.
    if (c == '%' && i + 2 < s.size() && HexVal(s[i + 1]) >= 0 && HexVal(s[i + 2]) >= 0) {
      out.append(s.substr(i, 3));
      i += 2;
    } else if (allowed(c)) {
      out += static_cast<char>(c);
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

// A '?' is plain text in a fragment, since Parse cuts at '#' before it looks for '?'.
bool FragmentChar(unsigned char c) { return PathChar(c) || c == '?'; }

// Passes a text when each '%' has two hex digits after it, and quotes the first one that has not.
// Nothing is decoded.
Status CheckEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size()) {
      std::string_view bad = s.substr(i, std::min<size_t>(3, s.size() - i));
      return Fail(fmt::format("invalid URL escape {}", lib::text::QuoteShown(bad)));
    }
    if (HexVal(s[i + 1]) < 0 || HexVal(s[i + 2]) < 0) return Fail(fmt::format("invalid URL escape {}", lib::text::QuoteShown(s.substr(i, 3))));
    i += 2;
  }
  return Ok();
}

// Decodes in one pass, so a decoded '%' is not read again: "%2541" gives "%41". The result may
// hold any byte, a zero byte from "%00" included.
Result<std::string> Unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) {
        return Fail(fmt::format("invalid URL escape {}", lib::text::QuoteShown(s.substr(i, std::min<size_t>(3, s.size() - i)))));
      }
      int h = HexVal(s[i + 1]), l = HexVal(s[i + 2]);
      if (h < 0 || l < 0) return Fail(fmt::format("invalid URL escape {}", lib::text::QuoteShown(s.substr(i, 3))));
      // For "%2F", h is 2 and l is 15, so 2 * 16 + 15 = 47, a slash.
      out += static_cast<char>(h * 16 + l);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Status ParseAuthority(std::string_view authority, URL& u) {
  // The last '@' ends the user information, so "a@b@h" has the host "h". It is cut off first, or
  // the colon in "user:pw@h" would be taken for the port's.
  auto at = authority.rfind('@');
  std::string_view host = authority;
  if (at != std::string_view::npos) {
    u.has_userinfo = true;
    u.userinfo = std::string(authority.substr(0, at));
    host = authority.substr(at + 1);
    if (auto st = CheckEscapes(u.userinfo); !st) return st;
  }
  // A port must be digits; an IPv6 literal sits in brackets.
  std::string_view port;
  // Colons inside the brackets belong to the address, so only what follows ']' can be a port:
  // "[::1]:80" leaves ":80".
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return Fail("missing ']' in host");
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Fail(fmt::format("invalid port {} after host", lib::text::QuoteShown(rest)));
      port = rest.substr(1);
    }
  } else {
    auto colon = host.rfind(':');
    if (colon != std::string_view::npos) port = host.substr(colon + 1);
  }
  for (char c : port)
    if (c < '0' || c > '9') return Fail(fmt::format("invalid port {} after host", lib::text::QuoteShown(std::string(":") + std::string(port))));
  for (unsigned char c : host)
    if (c == ' ' || c == '<' || c == '>' || c == '"' || c == '{' || c == '}' || c == '|' || c == '\\' || c == '^' || c == '`')
      return Fail(fmt::format("invalid character {} in host name", lib::text::QuoteShown(std::string(1, static_cast<char>(c)))));
  u.host = std::string(host);
  return Ok();
}

}  // namespace

std::string PathEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    // A slash and a '%' are escaped here, so a value stays one segment. Pass the raw text: a
    // second call turns "5%25" into "5%2525".
    if (IsUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@')
      out += static_cast<char>(c);
    else
      AppendEscaped(out, c);
  }
  return out;
}

Result<std::string> QueryUnescape(std::string_view s) { return Unescape(s, true); }
Result<std::string> PathUnescape(std::string_view s) { return Unescape(s, false); }

// Appends to *out without clearing it. Pairs are split before they are decoded, so "%26" inside a
// value does not end the pair. For "a=1&b;c&d" the result is the semicolon error, yet a=1 and d
// with an empty value are collected.
Status ParseQuery(std::string_view query, QueryValues* out) {
  Status first = Ok();
  while (!query.empty()) {
    std::string_view pair;
    auto amp = query.find('&');
    if (amp == std::string_view::npos) {
      pair = query;
      query = {};
    } else {
      pair = query.substr(0, amp);
      query = query.substr(amp + 1);
    }
    if (pair.find(';') != std::string_view::npos) {
      if (first) first = Fail("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    std::string_view key = pair, value;
    auto eq = pair.find('=');
    if (eq != std::string_view::npos) {
      key = pair.substr(0, eq);
      value = pair.substr(eq + 1);
    }
    auto k = QueryUnescape(key);
    if (!k) {
      if (first) first = Fail(k.error());
      continue;
    }
    auto v = QueryUnescape(value);
    if (!v) {
      if (first) first = Fail(v.error());
      continue;
    }
    out->emplace_back(std::move(*k), std::move(*v));
  }
  return first;
}

Result<URL> URL::Parse(std::string_view text) {
  // The text is shown as every URL is: a malformed signed URL keeps its signature out.
  auto fail = [&](const Error& e) { return Fail(fmt::format("parse {}: {}", lib::text::QuoteShown(RedactedURL(text)), e.message())); };
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return fail(Error("net/url: invalid control character in URL"));
  URL u;
  std::string_view rest = text;
  // The fragment goes first, so a '?' or ':' after '#' is not taken for a query or a scheme.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.has_fragment = true;
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
    if (auto st = CheckEscapes(u.fragment); !st) return fail(st.error());
  }
  if (rest == "*") {
    u.path = "*";
    return u;
  }
  // Scheme: a letter, then letters, digits, + - . up to ':'.
  for (size_t i = 0; i < rest.size(); ++i) {
    unsigned char c = rest[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if (((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') && i > 0) continue;
    if (c == ':') {
      if (i == 0) return fail(Error("missing protocol scheme"));
      u.scheme = lib::text::LowerAscii(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    u.force_query = u.raw_query.empty();
    rest = rest.substr(0, q);
  }
  // With a scheme and no leading slash, as in "mailto:a@b", the rest is kept as written: no
  // authority, no path and no escape check.
  if (!u.scheme.empty() && (rest.empty() || rest.front() != '/')) {
    u.opaque = std::string(rest);
    return u;
  }
  if (u.scheme.empty()) {
    auto colon = rest.find(':');
    auto slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash))
      return fail(Error("first path segment in URL cannot contain colon"));
  }
  if (rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    auto slash = authority.find('/');
    std::string_view after;
    if (slash != std::string_view::npos) {
      after = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto st = ParseAuthority(authority, u); !st) return fail(st.error());
    rest = after;
  }
  if (auto st = CheckEscapes(rest); !st) return fail(st.error());
  u.path = Normalize(rest, PathChar);
  return u;
}

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) {
    out += scheme;
    out += ':';
  }
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || has_userinfo) {
      out += "//";
      if (has_userinfo) {
        out += userinfo;
        out += '@';
      }
      out += host;
    }
    if (!path.empty() && path.front() != '/' && !host.empty()) out += '/';
    out += path;
  }
  if (force_query || !raw_query.empty()) {
    out += '?';
    out += raw_query;
  }
  if (has_fragment) {
    out += '#';
    // Parse stores the fragment as it came, so it is escaped here; the path was already normalised
    // there.
    out += Normalize(fragment, FragmentChar);
  }
  return out;
}

std::string URL::Hostname() const {
  std::string_view h = host;
  if (!h.empty() && h.front() == '[') {
    // In "[::1]:80" the ']' is at 4, so three characters from 1 give "::1".
    auto close = h.find(']');
    return std::string(h.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  auto colon = h.rfind(':');
  return std::string(colon == std::string_view::npos ? h : h.substr(0, colon));
}

std::string URL::Port() const {
  std::string_view h = host;
  size_t start = 0;
  if (!h.empty() && h.front() == '[') {
    auto close = h.find(']');
    if (close == std::string_view::npos) return {};
    // Starting at ']' skips the colons of the address.
    start = close;
  }
  auto colon = h.find(':', start);
  return colon == std::string_view::npos ? std::string() : std::string(h.substr(colon + 1));
}

std::string URL::RequestURI() const {
  std::string out = opaque.empty() ? path : opaque;
  if (out.empty()) out = "/";
  if (force_query || !raw_query.empty()) {
    out += '?';
    out += raw_query;
  }
  return out;
}

std::string URL::Redacted() const { return RedactedURL(String()); }

std::string RedactedURL(std::string_view text) { return RedactSecrets(text); }

}  // namespace tessel::core
