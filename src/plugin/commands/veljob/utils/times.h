#pragma once
// Time texts of the job tool: RFC 3339 readings, the schedule-time normalisation and durations.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/datetime/datetime.h"

namespace tessel::plugin::commands::veljob::utils {

// Unix seconds (milliseconds) of an RFC 3339 text, fraction allowed; 0 when it does not parse.
int64_t timeInSecs(std::string_view text);
int64_t timeInMillis(std::string_view text);

// "2024-3-5:7:30" (or a date alone) -> "2024-03-05T07:30:00+05:30" in the local zone's offset
// at the moment of the call.
Result<std::string> normalizeTimeToRFC3339(std::string_view text);

// RFC 3339 in UTC with as many fraction digits as the time needs (none for whole seconds).
std::string FormatRFC3339Nano(const lib::datetime::DateTime& t);

// "0d 1h 2m 4s": 50 ms added, then whole days, hours, minutes and seconds.
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace tessel::plugin::commands::veljob::utils
