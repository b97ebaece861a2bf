#pragma once
// Terms of catalog search queries.
#include <string>
#include <string_view>

namespace tessel::sdk::tovrinv2 {

// A query term as a quoted phrase, backslash and double quote escaped, so that no value can
// add operators, fields or wildcards to the query.
std::string QuoteQueryTerm(std::string_view term);

}  // namespace tessel::sdk::tovrinv2
