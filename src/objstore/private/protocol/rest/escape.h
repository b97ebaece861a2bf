#pragma once
// Percent-escaping of request paths and query texts, shared by the REST binding and the signer.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/codec/codec.h"

namespace tessel::objstore::protocol::rest {

// Every byte other than A-Z, a-z, 0-9, "-", ".", "_" and "~" becomes "%XX" (upper-case hex);
// "/" stays as it is unless escapeSeparators is true. Non-ASCII text is escaped byte by byte.
std::string EscapePath(std::string_view text, bool escapeSeparators);

// Form escaping of one query name or value, and the query text of a set of pairs: the core's.
using lib::codec::QueryEscape;
using QueryPairs = lib::codec::QueryPairs;
using lib::codec::EncodeQuery;

// Splits a query text into pairs; a bare name gives an empty value. Escapes are decoded
// ("+" as a space); a malformed escape is kept as written.
QueryPairs ParseQuery(std::string_view text);

}  // namespace tessel::objstore::protocol::rest
