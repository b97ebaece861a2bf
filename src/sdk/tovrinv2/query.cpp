/*
 * Escapes in one pass, so a"b comes out as "a\"b" and an empty term as "".
 */
#include "sdk/tovrinv2/query.h"

namespace tessel::sdk::tovrinv2 {

std::string QuoteQueryTerm(std::string_view term) {
  std::string out;
  out.reserve(term.size() + 2);
  out += '"';
  for (char c : term) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace tessel::sdk::tovrinv2
