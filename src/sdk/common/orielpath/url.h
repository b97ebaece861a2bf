#pragma once
// A URL reference as resource paths need it: scheme, authority, path, query and fragment.
// Components keep the text as written (validated), so String() gives back text that parses
// to the same components; decoded forms are derived on demand.
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace tessel::sdk::common::orielpath {

struct Url {
  std::string Scheme;       // lower case; empty for a relative reference
  std::string Opaque;       // text after "scheme:" when it does not begin with "/"
  bool HasAuthority = false;
  bool HasUser = false;
  std::string RawUser;      // user information before "@", as written
  std::string RawHost;      // host and port, as written
  std::string Host;         // RawHost decoded
  std::string RawPath;
  bool HasQuery = false;
  std::string RawQuery;
  bool HasFragment = false;
  std::string RawFragment;

  std::string String() const;
  // The path split at every "/" (empty pieces kept), each piece decoded on its own.
  std::vector<std::string> PathSegments() const;
};

// Errors read `parse "<text>": <reason>`.
Result<Url> ParseUrl(std::string_view text);

struct QueryParam {
  std::string Key;
  std::vector<std::string> Values;
};
// Form-query decoding ("&" between pairs, "+" is a blank, percent escapes); keys in order of
// first appearance, values in order.
Result<std::vector<QueryParam>> ParseQuery(std::string_view raw);

// Percent decoding; fails on a "%" not followed by two hexadecimal digits.
Result<std::string> Unescape(std::string_view s, bool plus_is_blank);

// Query component: letters, digits, "-", "_", ".", "~" stay, a blank becomes "+", every
// other byte "%" and two upper-case hexadecimal digits.
std::string QueryEscape(std::string_view s);

// Escapes only the bytes that would change how a value reads back in the given place:
// one path segment, a path of segments ("/" kept), a query value, or a host.
std::string EscapeSegment(std::string_view s);
std::string EscapePath(std::string_view s);
std::string EscapeQueryValue(std::string_view s);
std::string EscapeHost(std::string_view s);

}  // namespace tessel::sdk::common::orielpath
