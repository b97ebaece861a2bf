/*
 * Reads RFC 3339 texts into Unix counts, turns loose schedule times into RFC 3339, and writes
 * times and durations for display. Readings pass a shape check before the datetime library sees
 * them; schedule times go through a scan that finds the first date, hour and minute anywhere in
 * the text. Local output starts from the zone's calendar record of a moment, and the way back from
 * calendar fields to a moment goes through mktime. The present time comes from the settings'
 * clock, so replacing that clock moves every "now" here.
 */
#include "plugin/commands/veljob/frame/times.h"

#include <fmt/format.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "lib/datetime/datetime.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/numbers.h"

namespace tessel::plugin::commands::veljob::utils {
namespace {

// Compares with the ASCII digits directly, so neither the locale nor a negative char affects the
// answer.
bool Digit(char c) { return c >= '0' && c <= '9'; }

// Whether the text is RFC 3339: date "T" hh:mm:ss, an optional fraction, and "Z" or an offset.
bool IsRFC3339(std::string_view t) {
  // A range reaching past the end is refused before any character is read.
  auto digits = [&](size_t at, size_t n) {
    if (at + n > t.size()) return false;
    for (size_t i = at; i < at + n; ++i)
      if (!Digit(t[i])) return false;
    return true;
  };
  // The size test comes before the first direct index: the shortest text, "2024-03-05T07:30:00Z",
  // has 20 characters, so positions up to 19 exist for the tests that follow.
  if (!digits(0, 4) || t.size() < 20 || t[4] != '-' || !digits(5, 2) || t[7] != '-' || !digits(8, 2) ||
      (t[10] != 'T' && t[10] != 't') || !digits(11, 2) || t[13] != ':' || !digits(14, 2) || t[16] != ':' ||
      !digits(17, 2))
    return false;
  size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    size_t end = at + 1;
    while (end < t.size() && Digit(t[end])) ++end;
    // A point must be followed by a digit: "07:30:00.Z" is refused here.
    if (end == at + 1) return false;
    at = end;
  }
  std::string_view zone = t.substr(at);
  if (zone == "Z" || zone == "z") return true;
  // The length is tested first, so zone[3] exists. For "+05:30" starting at 19, the digit pairs
  // are read at 20 and 23.
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(at + 1, 2) && zone[3] == ':' &&
         digits(at + 4, 2);
}

std::optional<lib::datetime::DateTime> ParseRFC3339(std::string_view text) {
  // The shape check looks only at digits and marks, so a month of 13 passes it and is left to the
  // library to judge.
  if (!IsRFC3339(text)) return std::nullopt;
  auto t = lib::datetime::ParseDateTime(text);
  if (!t) return std::nullopt;
  return *t;
}

// The digit run at `at` (at least one); its end, or npos.
size_t DigitsAt(std::string_view t, size_t at) {
  size_t end = at;
  while (end < t.size() && Digit(t[end])) ++end;
  // No digit at the start, or a start at the end of the text, leaves `end` unmoved and gives npos.
  return end == at ? std::string_view::npos : end;
}

// Four digits, "-", digits, "-", digits at `at`: the end of the day's digits, or npos.
size_t DateAt(std::string_view t, size_t at) {
  if (at + 4 > t.size()) return std::string_view::npos;
  for (size_t i = at; i < at + 4; ++i)
    if (!Digit(t[i])) return std::string_view::npos;
  size_t p = at + 4;
  // One round for the month, one for the day. In "2024-3-5" the month's digits end at 6 and the
  // day's at 8, which is returned.
  for (int part = 0; part < 2; ++part) {
    if (p >= t.size() || t[p] != '-') return std::string_view::npos;
    p = DigitsAt(t, p + 1);
    if (p == std::string_view::npos) return p;
  }
  return p;
}

// Views into the searched text: that text must outlive the parts and stay unchanged.
struct Parts {
  std::string_view year, month, day, hour, minute;
};

// The first date, ":", hour, ":", minute in the text.
std::optional<Parts> FindDateTime(std::string_view t) {
  // Each start is tried in turn, so text before the date is passed over: in "12024-3-5:7:30" the
  // start 0 fails and the start 1 gives the year 2024.
  for (size_t at = 0; at + 4 <= t.size(); ++at) {
    const size_t day_end = DateAt(t, at);
    if (day_end == std::string_view::npos) continue;
    Parts p;
    p.year = t.substr(at, 4);
    // DateAt has already proved both dashes, so this search finds the one that ends the month.
    const size_t month_end = t.find('-', at + 5);
    p.month = t.substr(at + 5, month_end - at - 5);
    p.day = t.substr(month_end + 1, day_end - month_end - 1);
    size_t pos = day_end;
    std::string_view* fields[] = {&p.hour, &p.minute};
    bool ok = true;
    for (auto* f : fields) {
      // A date not followed by ":" and digits twice is dropped, and the scan goes on from the next
      // start.
      if (pos >= t.size() || t[pos] != ':') {
        ok = false;
        break;
      }
      const size_t end = DigitsAt(t, pos + 1);
      if (end == std::string_view::npos) {
        ok = false;
        break;
      }
      *f = t.substr(pos + 1, end - pos - 1);
      pos = end;
    }
    if (ok) return p;
  }
  return std::nullopt;
}

}  // namespace

int64_t timeInSecs(std::string_view text) {
  auto t = ParseRFC3339(text);
  return t ? t->seconds : 0;
}

int64_t timeInMillis(std::string_view text) {
  auto t = ParseRFC3339(text);
  // Whole milliseconds of the fraction, the rest cut off: 250999999 ns adds 250.
  return t ? t->seconds * 1000 + t->nanos / 1000000 : 0;
}

long LocalOffsetNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(GetSettings().clock->wall_now());
  std::tm local{};
  ::localtime_r(&now, &local);
  return local.tm_gmtoff;
}

Result<std::string> normalizeTimeToRFC3339(std::string_view given) {
  std::string text(given);
  bool has_date = false;
  for (size_t at = 0; at + 4 <= text.size() && !has_date; ++at) has_date = DateAt(text, at) != std::string_view::npos;
  // The suffix supplies a missing hour and minute. "2024-3-5" becomes "2024-3-5:00:00", midnight,
  // while "2024-3-5:7:30" becomes "2024-3-5:7:30:00:00", of which only 7 and 30 are read.
  if (has_date) text += ":00:00";
  auto parts = FindDateTime(text);
  if (!parts) return Fail(fmt::format("Expected time format as yyyy-mm-dd:hh:ss or yyyy-mm-dd but got {}", text));
  struct Field {
    std::string_view digits, name;
    int64_t value = 0;
  };
  // The year is left out because the scan has fixed it at four digits and it is printed as it
  // stands; the others need a number to be padded to two digits.
  Field fields[] = {{parts->month, "Months"}, {parts->day, "Days"}, {parts->hour, "Hours"}, {parts->minute, "Minutes"}};
  for (Field& f : fields)
    if (!ParseWhole(f.digits, f.value)) return Fail(fmt::format("Failed to process {}: {}", f.name, AtoiRangeError(f.digits)));
  const long offset = LocalOffsetNow();
  std::string zone = "Z";
  if (offset != 0) {
    // The sign is taken off first, so the division and remainder work on a positive count: -12600
    // gives 3 and 30, written "-03:30".
    const long a = offset < 0 ? -offset : offset;
    zone = fmt::format("{}{:02d}:{:02d}", offset < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  }
  return fmt::format("{}-{:02d}-{:02d}T{:02d}:{:02d}:00{}", parts->year, fields[0].value, fields[1].value,
                     fields[2].value, fields[3].value, zone);
}

std::string FormatRFC3339Nano(const lib::datetime::DateTime& t) {
  std::string out = lib::datetime::FormatRFC3339(t);
  // Leaving here for whole seconds also guarantees the loop below a digit other than 0 to stop at.
  if (t.nanos == 0) return out;
  std::string fraction = fmt::format("{:09d}", t.nanos);
  while (fraction.back() == '0') fraction.pop_back();
  // The fraction goes before the last character, the zone letter. 250000000 ns is cut to "25" and
  // gives "00.25Z"; 5 ns keeps its leading zeros.
  out.insert(out.size() - 1, "." + fraction);
  return out;
}

std::string formatDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  // Moves a duration just short of a second over it before the casts cut downwards: 3723.96 s
  // becomes 3724.01 s and prints "0d 1h 2m 4s".
  d += milliseconds(50);
  const auto days = duration_cast<hours>(d).count() / 24;
  const auto h = duration_cast<hours>(d).count() % 24;
  const auto m = duration_cast<minutes>(d).count() % 60;
  const auto s = duration_cast<seconds>(d).count() % 60;
  return fmt::format("{}d {}h {}m {}s", days, h, m, s);
}

namespace {

std::tm Local(Clock::wall_time t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return local;
}

}  // namespace

std::string FormatLocal(Clock::wall_time t, LocalForm form) {
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm l = Local(t);
  // The record may carry no zone name, and a string_view must not be built from a null pointer.
  const std::string_view zone = l.tm_zone ? std::string_view(l.tm_zone) : std::string_view();
  switch (form) {
    case LocalForm::kDateTime:
      return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", l.tm_year + 1900, l.tm_mon + 1, l.tm_mday,
                         l.tm_hour, l.tm_min, l.tm_sec);
    case LocalForm::kDateTimeZone:
    case LocalForm::kDateTimeFractionZone: {
      std::string fraction;
      if (form == LocalForm::kDateTimeFractionZone) {
        const auto whole = std::chrono::system_clock::from_time_t(std::chrono::system_clock::to_time_t(t));
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - whole).count();
        // Above zero there is a digit other than 0, so the trim below stops at it: ".250000000"
        // becomes ".25".
        if (nanos > 0) {
          fraction = fmt::format(".{:09d}", nanos);
          fraction.erase(fraction.find_last_not_of('0') + 1);
        }
      }
      const long offset = l.tm_gmtoff < 0 ? -l.tm_gmtoff : l.tm_gmtoff;
      return fmt::format("{}{} {}{:02d}{:02d} {}", FormatLocal(t, LocalForm::kDateTime), fraction,
                         l.tm_gmtoff < 0 ? '-' : '+', offset / 3600, offset % 3600 / 60, zone);
    }
    case LocalForm::kWeekdayTime:
      // The remainders keep both indexes inside the name tables.
      return fmt::format("{} {} {} {:02d}:{:02d}:{:02d} {:04d} {}", kDays[l.tm_wday % 7], kMonths[l.tm_mon % 12],
                         l.tm_mday, l.tm_hour, l.tm_min, l.tm_sec, l.tm_year + 1900, zone);
  }
  return {};
}

std::string FormatLocalNow(LocalForm form) { return FormatLocal(GetSettings().clock->wall_now(), form); }

Clock::wall_time WallFromUnixSeconds(int64_t seconds) {
  return Clock::wall_time(std::chrono::duration_cast<Clock::wall_time::duration>(std::chrono::seconds(seconds)));
}

std::optional<Clock::wall_time> LocalWallTime(const lib::datetime::DateTime& civil) {
  const std::time_t seconds = static_cast<std::time_t>(civil.seconds);
  std::tm l{};
  // Unpacks the count as UTC only to get back the fields as they were written; mktime then reads
  // the same fields as local time.
  if (!::gmtime_r(&seconds, &l)) return std::nullopt;
  l.tm_isdst = -1;  // the zone says whether that day keeps summer time
  // Saved first because mktime rewrites the record with the fields it settled on.
  const int mday = l.tm_mday, mon = l.tm_mon;
  const std::time_t t = ::mktime(&l);
  // A day that moved while the zone's rules were applied is not the day named.
  if (t == static_cast<std::time_t>(-1) || l.tm_mday != mday || l.tm_mon != mon) return std::nullopt;
  // The wall clock counts nanoseconds in 64 bits: years from 1678 to 2262.
  using wall_seconds = std::chrono::duration<int64_t>;
  // The second taken off the limit leaves room for the nanoseconds added at the end.
  constexpr int64_t kMost = std::chrono::duration_cast<wall_seconds>(Clock::wall_time::duration::max()).count() - 1;
  if (t > kMost || t < -kMost) return std::nullopt;
  return Clock::wall_time(std::chrono::seconds(t)) + std::chrono::nanoseconds(civil.nanos);
}

std::optional<int64_t> LocalDaysBefore(Clock::wall_time t, int64_t days) {
  // The day is counted on the civil calendar in 64 bits; only its year has to fit the calendar
  // record the zone's rules are read with (an int of years).
  constexpr int64_t kMostDays = 146097LL * 5'000'000;  // two thousand million years
  // Checked before the subtraction, so the day count cannot overflow and the resulting year fits
  // the int it is cast to.
  if (days > kMostDays || days < -kMostDays) return std::nullopt;
  std::tm l = Local(t);
  // Counting in day numbers crosses months and leap days correctly: one day before 1 March 2024 is
  // 29 February. Hour, minute and second stay in `l` untouched.
  const int64_t day = lib::datetime::DaysFromCivil(l.tm_year + 1900LL, static_cast<unsigned>(l.tm_mon + 1),
                                                   static_cast<unsigned>(l.tm_mday)) - days;
  int64_t year = 0;
  unsigned month = 0, mday = 0;
  lib::datetime::CivilFromDays(day, year, month, mday);
  l.tm_year = static_cast<int>(year - 1900);
  l.tm_mon = static_cast<int>(month) - 1;
  l.tm_mday = static_cast<int>(mday);
  l.tm_isdst = -1;  // the zone says whether that day keeps summer time
  // -1 is also the valid count for the second before 1970, so only errno tells a failure from it,
  // and it must be cleared first.
  errno = 0;
  const std::time_t back = ::mktime(&l);
  if (back == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
  return static_cast<int64_t>(back);
}

}  // namespace tessel::plugin::commands::veljob::utils
