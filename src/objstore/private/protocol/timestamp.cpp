/*
 * Writes times in the three wire forms and reads them back. Writing breaks the seconds since 1970
 * into a Civil, a UTC date by parts, and prints that; the unix form skips this step and prints a
 * decimal number. Reading a date tries a table of layouts in turn: each gets a new Scan over the
 * same text, Run steps the scan and fills a Civil, and FromCivil turns the first full match into
 * seconds. When no layout fits, the reasons the scans kept are joined into one error.
 */
#include "objstore/private/protocol/timestamp.h"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "lib/text/fold.h"

namespace tessel::objstore::protocol {
namespace {

using lib::datetime::CivilFromDays;
using lib::datetime::DaysFromCivil;

// Indexed by weekday with Sunday as 0, the numbering FormatTime computes, so the order matters for
// written dates.
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};
// Zero-based: the month number is the index plus one.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The defaults are the epoch in UTC, so a layout that reads no fraction or no zone leaves nanos
// and offset at a meaningful 0.
struct Civil {
  int64_t year = 1970;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;
  int64_t offset = 0;  // seconds east of UTC
};

// Rounds towards minus infinity where plain division cuts towards zero: FloorDiv(-1, 86400) is -1,
// not 0. Times before 1970 need this to fall on the right day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

Civil ToCivil(const Time& t) {
  Civil c;
  int64_t days = FloorDiv(t.seconds, 86400);
  // Because the day was floored, rem lies between 0 and 86399. For t.seconds = -1 the day is -1
  // and rem is 86399, which is 23:59:59 on 1969-12-31.
  int64_t rem = t.seconds - days * 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  c.year = y;
  c.month = static_cast<int>(m);
  c.day = static_cast<int>(d);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem / 60 % 60);
  c.second = static_cast<int>(rem % 60);
  c.nanos = t.nanos;
  return c;
}

// The month must already be 1 to 12, since it indexes the table unchecked. February has 28 days in
// 1900 but 29 in 2000.
int DaysIn(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// A cursor over the text being read; every step reports what it expected.
class Scan {
 public:
  // Keeps a view, not a copy, so the text must outlive the scan.
  explicit Scan(std::string_view s) : s_(s) {}
  bool done() const { return i_ == s_.size(); }
  std::string_view rest() const { return s_.substr(i_); }

  bool Lit(std::string_view lit) {
    // substr cuts the length at the end of the text, so a text that stops early simply compares
    // unequal. The cursor stays put on a mismatch.
    if (s_.substr(i_, lit.size()) != lit) return Fail(fmt::format("expected \"{}\"", lit));
    i_ += lit.size();
    return true;
  }
  // Exactly n digits, or, with n_max > n, between n and n_max.
  bool Num(int n, int n_max, int64_t& out) {
    size_t start = i_;
    out = 0;
    // Stops after n_max digits even if more follow; the next literal or the end check then rejects
    // the rest. "123" read as a two-digit day gives 12 and leaves "3".
    while (i_ < s_.size() && static_cast<int>(i_ - start) < n_max && s_[i_] >= '0' && s_[i_] <= '9')
      out = out * 10 + (s_[i_++] - '0');
    if (static_cast<int>(i_ - start) < n) return Fail("expected a number");
    return true;
  }
  template <size_t N>
  bool Name(const std::array<std::string_view, N>& names, int& out) {
    for (size_t k = 0; k < N; ++k) {
      std::string_view n = names[k];
      if (s_.size() - i_ >= n.size() && lib::text::EqualFoldAscii(s_.substr(i_, n.size()), n)) {
        // A long name must not be taken for its short prefix and vice versa.
        i_ += n.size();
        out = static_cast<int>(k);
        return true;
      }
    }
    return Fail("expected a day or month name");
  }
  bool Fail(std::string why) {
    // The first reason wins and quotes the text still unread at that point. The false result lets
    // a step fail with a single return.
    if (err_.empty()) err_ = fmt::format("{} at \"{}\"", why, rest());
    return false;
  }
  const std::string& err() const { return err_; }
  size_t pos() const { return i_; }
  // The NUL at the end stops the digit and letter loops without a bounds test. skip() checks
  // nothing itself, so call it only after peek() has seen a character.
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void skip() { ++i_; }

 private:
  std::string_view s_;
  size_t i_ = 0;
  std::string err_;
};

// Checks the form only; "25:00:00" passes here and is refused by the range checks at the end of
// Run.
bool ClockTime(Scan& s, Civil& c) {
  int64_t h, m, sec;
  if (!s.Num(2, 2, h) || !s.Lit(":") || !s.Num(2, 2, m) || !s.Lit(":") || !s.Num(2, 2, sec)) return false;
  c.hour = static_cast<int>(h);
  c.minute = static_cast<int>(m);
  c.second = static_cast<int>(sec);
  return true;
}

// 69 becomes 1969 and 68 becomes 2068.
int64_t TwoDigitYear(int64_t y) { return y >= 69 ? 1900 + y : 2000 + y; }

// The layouts of header dates. Returns false with the reason in s.err().
enum class Layout {
  kHeader,          // Mon, 2 Jan 2006 15:04:05 GMT
  kHeaderPadded,    // Mon,  2 Jan 2006 15:04:05 GMT (an extra space before the day allowed)
  kHeaderShortYear, // Mon,  2 Jan 06 15:04:05 GMT
  kDashed,          // Monday, 02-Jan-06 15:04:05 ZONE
  kCLibrary,        // Mon Jan  2 15:04:05 2006
  kIsoFractionZ,    // 2006-01-02T15:04:05.999999999Z
  kIsoFractionBare, // 2006-01-02T15:04:05.999999999
  kIsoFractionZone, // 2006-01-02T15:04:05.999999999Z07:00
  kIsoZone,         // 2006-01-02T15:04:05Z07:00
};

// The layout selects the steps in Run, while the text only appears in error messages, so a change
// to one needs the same change in the other.
struct LayoutInfo {
  Layout layout;
  const char* text;
};

constexpr LayoutInfo kRFC822Layouts[] = {
    {Layout::kHeader, "ddd, d MMM yyyy hh:mm:ss GMT"},
    {Layout::kHeaderPadded, "ddd, _d MMM yyyy hh:mm:ss GMT"},
    {Layout::kHeaderShortYear, "ddd, _d MMM yy hh:mm:ss GMT"},
    {Layout::kDashed, "dddd, dd-MMM-yy hh:mm:ss ZONE"},
    {Layout::kCLibrary, "ddd MMM _d hh:mm:ss yyyy"},
};
constexpr LayoutInfo kISO8601Layouts[] = {
    {Layout::kIsoFractionZ, "yyyy-MM-ddThh:mm:ss[.fffffffff]Z"},
    {Layout::kIsoFractionBare, "yyyy-MM-ddThh:mm:ss[.fffffffff]"},
    {Layout::kIsoFractionZone, "yyyy-MM-ddThh:mm:ss[.fffffffff](Z|+hh:mm|-hh:mm)"},
    {Layout::kIsoZone, "yyyy-MM-ddThh:mm:ss(Z|+hh:mm|-hh:mm)"},
};

// "Z" leaves c.offset at its default 0; "+05:30" sets it to 19800.
bool Offset(Scan& s, Civil& c) {
  if (s.peek() == 'Z') {
    s.skip();
    return true;
  }
  char sign = s.peek();
  if (sign != '+' && sign != '-') return s.Fail("expected \"Z\" or an offset");
  s.skip();
  int64_t h, m;
  if (!s.Num(2, 2, h) || !s.Lit(":") || !s.Num(2, 2, m)) return false;
  if (h > 23 || m > 59) return s.Fail("offset out of range");
  c.offset = (sign == '-' ? -1 : 1) * (h * 3600 + m * 60);
  return true;
}

// The fraction may be absent, but a "." needs at least one digit after it. Digits past the ninth
// are read and dropped, and shorter fractions are padded: ".5" becomes 500000000 nanoseconds.
bool Fraction(Scan& s, Civil& c) {
  if (s.peek() != '.') return true;
  s.skip();
  size_t start = s.pos();
  int32_t nanos = 0;
  int digits = 0;
  while (s.peek() >= '0' && s.peek() <= '9') {
    if (digits < 9) {
      nanos = nanos * 10 + (s.peek() - '0');
      ++digits;
    }
    s.skip();
  }
  if (s.pos() == start) return s.Fail("expected fraction digits");
  for (; digits < 9; ++digits) nanos *= 10;
  c.nanos = nanos;
  return true;
}

// A zone abbreviation: the local zone database is not consulted, so every abbreviation counts
// as UTC (what an unknown one means anyway).
bool ZoneAbbreviation(Scan& s) {
  size_t start = s.pos();
  while ((s.peek() >= 'A' && s.peek() <= 'Z') || (s.peek() >= 'a' && s.peek() <= 'z')) s.skip();
  // "GMT" is long enough, a lone "Z" is not.
  if (s.pos() - start < 3) return s.Fail("expected a zone abbreviation");
  return true;
}

// Each chain of && stops at the first step that fails, so the scan's reason belongs to that step.
// On false, c may be partly filled and must be dropped.
bool Run(Layout l, Scan& s, Civil& c) {
  int wd = 0, mon = 0;
  int64_t day = 0, year = 0;
  // Takes one space beyond the literal one before it, so both "Jan  2" and "Jan 12" read.
  auto padded_day = [&](int min_digits) {
    if (s.peek() == ' ') s.skip();
    return s.Num(min_digits, 2, day);
  };
  bool ok = true;
  switch (l) {
    case Layout::kHeader:
      ok = s.Name(kShortDays, wd) && s.Lit(", ") && s.Num(1, 2, day) && s.Lit(" ") && s.Name(kMonths, mon) &&
           s.Lit(" ") && s.Num(4, 4, year) && s.Lit(" ") && ClockTime(s, c) && s.Lit(" GMT");
      break;
    case Layout::kHeaderPadded:
    case Layout::kHeaderShortYear:
      ok = s.Name(kShortDays, wd) && s.Lit(", ") && padded_day(1) && s.Lit(" ") && s.Name(kMonths, mon) &&
           s.Lit(" ") && s.Num(l == Layout::kHeaderPadded ? 4 : 2, l == Layout::kHeaderPadded ? 4 : 2, year) &&
           s.Lit(" ") && ClockTime(s, c) && s.Lit(" GMT");
      if (ok && l == Layout::kHeaderShortYear) year = TwoDigitYear(year);
      break;
    case Layout::kDashed:
      ok = s.Name(kLongDays, wd) && s.Lit(", ") && s.Num(2, 2, day) && s.Lit("-") && s.Name(kMonths, mon) &&
           s.Lit("-") && s.Num(2, 2, year) && s.Lit(" ") && ClockTime(s, c) && s.Lit(" ") && ZoneAbbreviation(s);
      if (ok) year = TwoDigitYear(year);
      break;
    case Layout::kCLibrary:
      ok = s.Name(kShortDays, wd) && s.Lit(" ") && s.Name(kMonths, mon) && s.Lit(" ") && padded_day(1) &&
           s.Lit(" ") && ClockTime(s, c) && s.Lit(" ") && s.Num(4, 4, year);
      break;
    case Layout::kIsoFractionZ:
    case Layout::kIsoFractionBare:
    case Layout::kIsoFractionZone:
    case Layout::kIsoZone: {
      int64_t m = 0;
      ok = s.Num(4, 4, year) && s.Lit("-") && s.Num(2, 2, m) && s.Lit("-") && s.Num(2, 2, day) && s.Lit("T") &&
           ClockTime(s, c);
      // Brought to the zero-based form that Name gives, so all layouts share the code below. Month
      // "00" becomes -1 here and fails the range check.
      mon = static_cast<int>(m) - 1;
      if (ok && l != Layout::kIsoZone) ok = Fraction(s, c);
      if (ok && l == Layout::kIsoFractionZ) ok = s.Lit("Z");
      if (ok && (l == Layout::kIsoFractionZone || l == Layout::kIsoZone)) ok = Offset(s, c);
      break;
    }
  }
  if (!ok) return false;
  // This also tells the ISO layouts apart: the one without a zone reads "2006-01-02T15:04:05Z" up
  // to the "Z" and fails here.
  if (!s.done()) return s.Fail("extra text");
  c.year = year;
  c.month = mon + 1;
  c.day = static_cast<int>(day);
  // The month must be checked before the day, because DaysIn indexes its table with it.
  if (c.month < 1 || c.month > 12) return s.Fail("month out of range");
  if (c.day < 1 || c.day > DaysIn(c.year, c.month)) return s.Fail("day out of range");
  // No lower bounds are needed, as Num reads no sign. A leap second written as 60 is refused.
  if (c.hour > 23 || c.minute > 59 || c.second > 59) return s.Fail("time out of range");
  return true;
}

// The offset is subtracted to reach UTC: 01:30:00 at +02:00 on 1970-01-01 is 5400 - 7200 = -1800
// seconds.
Time FromCivil(const Civil& c) {
  int64_t days = DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day));
  return Time{days * 86400 + c.hour * 3600 + c.minute * 60 + c.second - c.offset, c.nanos};
}

template <size_t N>
sorvaneerr::ErrorRef TryLayouts(const LayoutInfo (&layouts)[N], std::string_view text, Time& out) {
  std::string errs = "parse errors:";
  for (const auto& l : layouts) {
    // A new scan and Civil for each layout, so that a failed attempt leaves no fields behind for
    // the next. out is written only on a match.
    Scan s(text);
    Civil c;
    if (Run(l.layout, s, c)) {
      out = FromCivil(c);
      return nullptr;
    }
    errs += fmt::format("\n * \"{}\": {}", l.text, s.err());
  }
  return sorvaneerr::Plain("unable to parse time string, " + errs);
}

// Exponents such as "1e3" are read too. from_chars takes no leading "+", so it is removed first.
sorvaneerr::ErrorRef ParseUnix(std::string_view text, Time& out) {
  std::string_view num = text;
  if (!num.empty() && num.front() == '+') num.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
  if (num.empty() || ec != std::errc() || p != num.data() + num.size())
    return sorvaneerr::Plain(fmt::format("strconv: parsing \"{}\": invalid syntax", text));
  // Beyond this the seconds no longer fit a 64-bit count (and infinities or NaN never do).
  if (!std::isfinite(v) || std::fabs(v) > 9.2e18)
    return sorvaneerr::Plain(fmt::format("strconv: parsing \"{}\": value out of range", text));
  double whole = std::trunc(v);
  int64_t ms = static_cast<int64_t>(std::round((v - whole) * 1000.0));  // halves away from zero
  // Carries milliseconds outside 0 to 999 into the seconds. 1.9996 rounds to 1 s and 1000 ms,
  // giving 2 s and 0 ms; -1.5 splits into -1 s and -500 ms, giving -2 s and 500 ms.
  int64_t secs = static_cast<int64_t>(whole) + FloorDiv(ms, 1000);
  ms -= FloorDiv(ms, 1000) * 1000;
  out = Time{secs, static_cast<int32_t>(ms * 1000000)};
  return nullptr;
}

// Being noreturn, it can end functions that must return a value.
[[noreturn]] void UnknownFormat(std::string_view name) {
  throw std::logic_error("unknown timestamp format name, " + std::string(name));
}

}  // namespace

std::string FormatDouble(double v) {
  // Without an exponent the extremes of a double take well over 300 characters, hence the large
  // buffer.
  char buf[400];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, p);
}

std::string FormatTime(std::string_view format, const Time& t) {
  const int64_t ms = t.nanos / 1000000;
  if (format == kUnixTimeFormatName) {
    // 1 s and 500000000 ns make 1500 ms, written as "1.5".
    return FormatDouble(static_cast<double>(t.seconds * 1000 + ms) / 1000.0);
  }
  Civil c = ToCivil(t);
  if (format == kRFC822TimeFormatName) {
    int64_t days = FloorDiv(t.seconds, 86400);
    int wd = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    // This form has no place for a fraction, so the milliseconds are dropped.
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kShortDays[wd], c.day, kMonths[c.month - 1], c.year,
                       c.hour, c.minute, c.second);
  }
  if (format == kISO8601TimeFormatName) {
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute,
                                  c.second);
    if (ms != 0) {
      // 120 ms is written as ".12" and 5 ms as ".005". As ms is not 0, the trimming below stops at
      // a digit.
      std::string frac = fmt::format("{:03}", ms);
      while (frac.back() == '0') frac.pop_back();
      out += '.';
      out += frac;
    }
    out += 'Z';
    return out;
  }
  UnknownFormat(format);
}

sorvaneerr::ErrorRef ParseTime(std::string_view format, std::string_view text, Time& out) {
  if (format == kRFC822TimeFormatName) return TryLayouts(kRFC822Layouts, text, out);
  if (format == kISO8601TimeFormatName) return TryLayouts(kISO8601Layouts, text, out);
  if (format == kUnixTimeFormatName) return ParseUnix(text, out);
  UnknownFormat(format);
}

// No ISO layout can start with a letter, as they all begin with the year, so the switch costs no
// valid text. An empty text goes on to ParseTime and gets its error there.
sorvaneerr::ErrorRef ParseVelorinTime(std::string_view format, std::string_view text, Time& out) {
  if (format == kISO8601TimeFormatName && !text.empty() &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')))
    return ParseTime(kRFC822TimeFormatName, text, out);
  return ParseTime(format, text, out);
}

}  // namespace tessel::objstore::protocol
