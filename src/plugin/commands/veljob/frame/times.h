#pragma once
// Time texts of the job tool: RFC 3339 readings, the schedule-time normalisation, durations and
// the local forms of a time. "Now" is the wall time of the settings' clock.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/datetime/datetime.h"
#include "plugin/commands/veljob/frame/clock.h"

namespace tessel::plugin::commands::veljob::utils {

// Unix seconds (milliseconds) of an RFC 3339 text, fraction allowed; 0 when it does not parse.
int64_t timeInSecs(std::string_view text);
int64_t timeInMillis(std::string_view text);

// "2024-3-5:7:30" (or a date alone) -> "2024-03-05T07:30:00+05:30" in the local zone's offset
// at the moment of the call (the clock's wall time).
Result<std::string> normalizeTimeToRFC3339(std::string_view text);

// The local zone's offset from UTC in seconds at the clock's wall time.
long LocalOffsetNow();

// RFC 3339 in UTC with as many fraction digits as the time needs (none for whole seconds).
std::string FormatRFC3339Nano(const lib::datetime::DateTime& t);

// "0d 1h 2m 4s": 50 ms added, then whole days, hours, minutes and seconds.
std::string formatDuration(std::chrono::nanoseconds d);

// The local forms of a time, in the local time zone at that time; names in English.
enum class LocalForm {
  kDateTime,      // 2023-08-10 14:30:00
  kDateTimeZone,  // 2023-08-10 14:30:00 +0200 CEST
  kDateTimeFractionZone,  // 2023-08-10 14:30:00.25 +0200 CEST (a fraction only when there is one)
  kWeekdayTime,   // Thu Aug 10 14:30:00 2023 CEST (the day without a leading zero)
};
std::string FormatLocal(Clock::wall_time t, LocalForm form = LocalForm::kDateTime);
// The clock's present time in that form.
std::string FormatLocalNow(LocalForm form = LocalForm::kDateTime);
// A date and time read without a zone (seconds counted as if in UTC) as that time on the local
// zone's wall; none for a time the zone's calendar or the wall clock cannot hold.
std::optional<Clock::wall_time> LocalWallTime(const lib::datetime::DateTime& civil);
// A whole number of seconds since 1970 (an answer's time) as a wall time.
Clock::wall_time WallFromUnixSeconds(int64_t seconds);
// The same local time of day `days` calendar days earlier (later for a negative count), in whole
// seconds since 1970: across a change of the zone's offset it keeps the hour on the wall, not the
// elapsed hours. None for a day beyond what the calendar holds.
std::optional<int64_t> LocalDaysBefore(Clock::wall_time t, int64_t days);

}  // namespace tessel::plugin::commands::veljob::utils
