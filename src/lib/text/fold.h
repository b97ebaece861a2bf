#pragma once
// Texts compared without regard to case: code point by code point under Unicode simple case
// folding (a code point and its one-to-one lower or upper case are one); bytes that are no
// UTF-8 compare as U+FFFD.
#include <string_view>

namespace tessel::lib::text {

bool EqualFold(std::string_view a, std::string_view b);

}  // namespace tessel::lib::text
