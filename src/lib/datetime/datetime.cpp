/*
 * Reads and writes dates and date-times, held as seconds from 1970-01-01 UTC plus nanoseconds. The
 * readers move a cursor over the text and fail at the first part that does not fit; ParseDateTime
 * then turns the date into a day count and takes off the zone offset. Formatting goes the other
 * way through CivilFromDays, so its output is in UTC.
 */
#include "lib/datetime/datetime.h"

#include <fmt/format.h>

namespace tessel::lib::datetime {
namespace {

struct Cursor {
  std::string_view s;
  size_t i = 0;
  bool Done() const { return i >= s.size(); }
  bool Peek(char c) const { return i < s.size() && s[i] == c; }
  bool Eat(char c) {
    if (!Peek(c)) return false;
    ++i;
    return true;
  }
  // Takes exactly n digits or nothing: on failure neither the position nor out changes.
  bool Digits(size_t n, int& out) {
    if (i + n > s.size()) return false;
    int v = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i += n;
    out = v;
    return true;
  }
};

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int64_t y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

bool ReadDate(Cursor& c, Date& d) {
  int y, m, dd;
  if (!c.Digits(4, y) || !c.Eat('-') || !c.Digits(2, m) || !c.Eat('-') || !c.Digits(2, dd)) return false;
  // The month is checked first because DaysInMonth uses it as an array index.
  if (m < 1 || m > 12 || dd < 1 || dd > DaysInMonth(y, m)) return false;
  d = {y, m, dd};
  return true;
}

Error Bad(std::string_view text) { return Error(fmt::format("cannot parse \"{}\" as a date-time", text)); }

}  // namespace

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years run from March, which puts the leap day last. 1970-01-01 is thus day 306 of year 1969,
  // day 135080 of era 4, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365: the last day of an era, 146096, gives 145999 /
  // 365 = 399, where a plain division would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Beyond the forms of the header: RFC 3339's blank form with a zone, and "t" and "z" for "T" and "Z".
Result<DateTime> ParseDateTime(std::string_view text) {
  Cursor c{text};
  Date d;
  if (!ReadDate(c, d)) return Fail(Bad(text));
  bool blank = false;
  if (c.Eat(' '))
    blank = true;
  else if (!c.Eat('T') && !c.Eat('t'))
    return Fail(Bad(text));
  int hh, mm, ss = 0;
  if (!c.Digits(2, hh) || !c.Eat(':') || !c.Digits(2, mm)) return Fail(Bad(text));
  bool has_seconds = false;
  int64_t nanos = 0;
  if (c.Eat(':')) {
    if (!c.Digits(2, ss)) return Fail(Bad(text));
    has_seconds = true;
    if (c.Peek('.') || c.Peek(',')) {
      ++c.i;
      size_t start = c.i;
      // The first digit is worth 100000000 nanoseconds, so ".5" gives 500000000. After nine digits
      // the scale is 0, and further digits are read but add nothing.
      int64_t scale = 100000000;
      while (!c.Done() && c.s[c.i] >= '0' && c.s[c.i] <= '9') {
        nanos += (c.s[c.i] - '0') * scale;
        scale /= 10;
        ++c.i;
      }
      if (c.i == start) return Fail(Bad(text));
    }
  }
  if (blank && !has_seconds) return Fail(Bad(text));
  if (hh > 23 || mm > 59 || ss > 59) return Fail(Bad(text));
  // Without a zone this stays 0, and the time counts as UTC.
  int64_t offset = 0;
  if (!c.Done()) {
    // RFC 3339 lets a blank stand for the "T" (and "z" for "Z") in a full date-time with its zone.
    if (c.Eat('Z') || c.Eat('z')) {
    } else if (c.Peek('+') || c.Peek('-')) {
      int sign = c.s[c.i] == '-' ? -1 : 1;
      ++c.i;
      int oh, om = 0;
      if (!c.Digits(2, oh)) return Fail(Bad(text));
      if (c.Eat(':')) {
        if (!c.Digits(2, om)) return Fail(Bad(text));
      } else if (!c.Done()) {
        if (!c.Digits(2, om)) return Fail(Bad(text));
      }
      if (oh > 23 || om > 59) return Fail(Bad(text));
      offset = sign * (oh * 3600 + om * 60);
    } else {
      return Fail(Bad(text));
    }
    if (!c.Done()) return Fail(Bad(text));
  }
  int64_t days = DaysFromCivil(d.year, d.month, d.day);
  DateTime t;
  // Local time less its offset is UTC: 12:00 at +05:30 loses 19800 seconds and becomes 06:30.
  t.seconds = days * 86400 + hh * 3600 + mm * 60 + ss - offset;
  t.nanos = static_cast<int32_t>(nanos);
  return t;
}

std::string FormatDateTime(const DateTime& t) {
  // Rounds down before 1970 too, which keeps rem within 0 to 86399: second -1 gives day -1 and rem
  // 86399, 23:59:59 on 1969-12-31.
  int64_t days = t.seconds >= 0 ? t.seconds / 86400 : -((-t.seconds + 86399) / 86400);
  int64_t rem = t.seconds - days * 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", y, m, d, rem / 3600, rem / 60 % 60, rem % 60,
                     t.nanos / 1000000);
}

std::string FormatRFC3339(const DateTime& t) {
  std::string s = FormatDateTime(t);
  // With a four-digit year the first 19 characters end after the seconds, so the fraction is cut
  // off, not rounded.
  return s.substr(0, 19) + "Z";
}

Result<Date> ParseDate(std::string_view text) {
  Cursor c{text};
  Date d;
  if (!ReadDate(c, d) || !c.Done()) return Fail(fmt::format("cannot parse \"{}\" as a date", text));
  return d;
}

std::string FormatDate(const Date& d) { return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day); }

}  // namespace tessel::lib::datetime
