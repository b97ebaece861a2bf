#pragma once
// Percent-escaping of request paths and query texts, shared by the REST binding and the signer.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessel::objstore::protocol::rest {

// Every byte other than A-Z, a-z, 0-9, "-", ".", "_" and "~" becomes "%XX" (upper-case hex);
// "/" stays as it is unless escapeSeparators is true. Non-ASCII text is escaped byte by byte.
std::string EscapePath(std::string_view text, bool escapeSeparators);

// Form escaping of one query name or value: the unreserved bytes stay, a space becomes "+",
// every other byte becomes "%XX".
std::string QueryEscape(std::string_view text);

// The query text of a set of pairs: names in ascending byte order, the values of one name in
// the order given, each pair "name=value" (the "=" also for an empty value), joined by "&".
using QueryPairs = std::vector<std::pair<std::string, std::string>>;
std::string EncodeQuery(const QueryPairs& pairs);

// Splits a query text into pairs; a bare name gives an empty value. Escapes are decoded
// ("+" as a space); a malformed escape is kept as written.
QueryPairs ParseQuery(std::string_view text);

}  // namespace tessel::objstore::protocol::rest
