#pragma once
// A job schedule's five-field cron expression as a short English phrase.
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tessel::plugin::commands::veljob::utils {

// The phrase (possibly empty), or the first failing field's error. Fewer than five fields print
// "Invalid Cron Format" on standard output and fail with the same text.
Result<std::string> cronParse(std::string_view expression);

}  // namespace tessel::plugin::commands::veljob::utils
