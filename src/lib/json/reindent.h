#pragma once
// Layout-only re-indentation: members, their order, number texts and string escapes stay
// exactly as the source has them; only the blanks between tokens change, and a raw C1 control
// in a string is written as its escape (\u009b), as the writer writes it.
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tessel::json {

// Re-lays out one JSON text with `indent` per level (each line after the first starts with
// `prefix`). Empty objects and arrays stay "{}" and "[]". A text that is not valid JSON is
// refused with the parser's error text, and nothing is produced.
Result<std::string> Reindent(std::string_view text, std::string_view prefix = "", std::string_view indent = "    ");

}  // namespace tessel::json
