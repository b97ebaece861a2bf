#pragma once
// The reader's own syntax scan: it names the first fault of a text that failed to parse.
// Internal to the JSON module (the fuzz target checks it agrees with the parser).
#include <string>
#include <string_view>

#include "lib/json/json.h"

namespace tessel::json {

// Empty when the text is valid JSON under the options; otherwise the error text of its first
// fault, e.g. "invalid character '}' after array element at offset 7".
std::string FindSyntaxError(std::string_view text, const ParseOptions& opts);

}  // namespace tessel::json
