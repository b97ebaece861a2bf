#pragma once
// Refusals of flag values that every command family words the same way.
#include <string>
#include <string_view>

namespace tessel::utils {

// A flag that names what a command works on, given with an empty value (the parser's text).
std::string EmptyFlagText(std::string_view flag);

}  // namespace tessel::utils
