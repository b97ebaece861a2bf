#pragma once
// Byte codings the wire needs in several layers: hexadecimal, percent escapes, the query
// text of name-value pairs and base64. Depends on nothing of the project.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessel::lib::codec {

// Lower-case hexadecimal of bytes, two digits each.
std::string HexLower(std::string_view bytes);
void AppendHexLower(std::string& out, std::string_view bytes);
// The value of one hexadecimal digit of either case; -1 for any other character. Inline: the
// JSON readers decode their escapes with it.
constexpr int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Letters, digits, "-", ".", "_" and "~": the bytes no escaping form changes.
bool IsUnreserved(unsigned char c);
// "%XX" of one byte, upper-case digits.
void AppendPercentEscaped(std::string& out, unsigned char c);

// Form escaping of a query name or value: the unreserved bytes stay, a blank becomes "+",
// every other byte "%XX".
std::string QueryEscape(std::string_view text);

// The query text of pairs: names in ascending byte order (the values of one name in the order
// given), each "name=value" escaped as above ("=" also for an empty value), joined by "&".
using QueryPairs = std::vector<std::pair<std::string, std::string>>;
std::string EncodeQuery(const QueryPairs& pairs);

// Standard base64 (RFC 4648, section 4) with "=" padding.
std::string Base64Encode(std::string_view bytes);
// Decodes standard padded base64 into `out`, line breaks skipped. On a fault, answers the
// offset (in the text without line breaks) of the first byte that cannot stand where it is, the
// text's length when it is cut short; `out` is then unspecified.
std::optional<size_t> Base64Decode(std::string_view text, std::string& out);
// The one wording of such a fault: "illegal base64 data at input byte <offset>".
std::string Base64FaultText(size_t offset);

}  // namespace tessel::lib::codec
