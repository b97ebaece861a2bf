#pragma once
// The three named timestamp forms of the object store's wire: "rfc822" (header dates),
// "iso8601" (XML and query texts) and "unixTimestamp" (seconds as a decimal number).
#include <string>
#include <string_view>

#include "lib/datetime/datetime.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::objstore::protocol {

using Time = lib::datetime::DateTime;

inline constexpr std::string_view kRFC822TimeFormatName = "rfc822";
inline constexpr std::string_view kISO8601TimeFormatName = "iso8601";
inline constexpr std::string_view kUnixTimeFormatName = "unixTimestamp";

// The time in UTC, cut to whole milliseconds. An unknown name is a fault of the program
// (std::logic_error), never of the data: the shape tables name only the three forms.
std::string FormatTime(std::string_view format, const Time& t);

// Reads a time; the error lists every layout tried when none reads the whole text.
sorvaneerr::ErrorRef ParseTime(std::string_view format, std::string_view text, Time& out);

// As ParseTime, but an "iso8601" text that starts with a letter is read as "rfc822".
sorvaneerr::ErrorRef ParseVelorinTime(std::string_view format, std::string_view text, Time& out);

// Shortest digits that read back to the same double, never an exponent.
std::string FormatDouble(double v);

}  // namespace tessel::objstore::protocol
