#pragma once
// The reader's own syntax scan: it names the first fault of a text that failed to parse.
// Internal to the JSON module (the fuzz target checks it agrees with the parser); the streamed
// reader words its faults by the same texts.
#include <string>
#include <string_view>

#include "lib/json/json.h"

namespace tessel::json {

inline constexpr const char* kEndOfInput = "unexpected end of JSON input";

// The fault of the character or byte at p (n bytes from it to the end of the input, 4 are
// enough) at the offset: "invalid character 'x'" for ASCII, "invalid character U+FEFF" for other
// characters, "invalid byte 0xff" for a byte that is no UTF-8, then the context and the offset.
std::string InvalidText(const unsigned char* p, size_t n, size_t offset, std::string_view context);

// Empty when the text is valid JSON under the options; otherwise the error text of its first
// fault, e.g. "invalid character '}' after array element at offset 7".
std::string FindSyntaxError(std::string_view text, const ParseOptions& opts);

}  // namespace tessel::json
