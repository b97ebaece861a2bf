#pragma once
// Date and date-time values of the REST services: read in the forms the services send,
// written in UTC with milliseconds.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tessel::lib::datetime {

struct DateTime {
  int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  int32_t nanos = 0;    // 0..999999999
  auto operator<=>(const DateTime&) const = default;
};

struct Date {
  int32_t year = 1970;
  int32_t month = 1;
  int32_t day = 1;
  auto operator<=>(const Date&) const = default;
};

// Accepts date "T" hh:mm[:ss[.fraction]] with zone Z, +hh:mm, +hhmm, +hh or none (none means UTC),
// and date " " hh:mm:ss[.fraction] without zone.
Result<DateTime> ParseDateTime(std::string_view text);
// "2020-01-02T03:04:05.123Z"
std::string FormatDateTime(const DateTime& t);
// RFC 3339 in UTC with whole seconds: "2020-01-02T03:04:05Z"
std::string FormatRFC3339(const DateTime& t);

Result<Date> ParseDate(std::string_view text);  // "2020-01-02"
std::string FormatDate(const Date& d);

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d);

}  // namespace tessel::lib::datetime
