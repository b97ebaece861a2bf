/*
 * Turns a cron expression into an English phrase. cronParse splits it into fields,
 * getItemDescription sorts a field's comma-separated items into steps, single values and ranges,
 * and a printer for each field appends its words to one shared string. The time of day comes
 * first, then weekday, day of month and month. The first bad field ends the work with an error,
 * and the text built so far is dropped.
 */
#include "plugin/commands/veljob/frame/cron.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "lib/io/stdio.h"
#include "plugin/commands/veljob/frame/numbers.h"
#include "plugin/commands/veljob/frame/tokens.h"

namespace tessel::plugin::commands::veljob::utils {
namespace {

// The values Min, Min + Freq and so on up to Max inclusive. Freq must be above zero, or the loop
// in printHoursAndMinutes that expands it would not end.
struct CronFreq {
  int64_t Min = 0, Max = 0, Freq = 0;
};
struct CronRange {
  int64_t Min = 0, Max = 0;
};
// All three lists empty means "*", no restriction, and the printers then add nothing. The order
// between the forms is not kept: "5,1-3" prints its range before the 5.
struct CronField {
  std::vector<CronFreq> steps;
  std::vector<int64_t> singles;
  std::vector<CronRange> ranges;
};

constexpr std::string_view kBadStart = "Incorrect Start Value or Interval";
constexpr std::string_view kBadInterval = "Incorrect Interval";
constexpr std::string_view kBadRange = "Incorrect Format for minutes";

// Sunday is both 0 and 7. Other values give an empty name instead of reading past the table;
// ranges are accepted up to 59, so such values can arrive here.
std::string_view DayName(int64_t v) {
  static constexpr std::array<std::string_view, 8> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  return v >= 0 && v < int64_t(kDays.size()) ? kDays[size_t(v)] : std::string_view();
}

// Months count from 1, hence the shift by one; 0 or 13 gives an empty name.
std::string_view MonthName(int64_t v) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return v >= 1 && v <= 12 ? kMonths[size_t(v - 1)] : std::string_view();
}

Result<int64_t> Whole(re2::StringPiece piece) {
  std::string_view text(piece.data(), piece.size());
  auto n = ReadWhole(text);
  if (!n) return Fail(n.error());
  return *n;
}

// The item grammar. A step of zero or below would expand without end, so every step form
// refuses it with its own text.
Result<CronField> getItemDescription(std::string_view field, int64_t low, int64_t high) {
  // The order of the tests matters. This pattern is anchored, so "10-20/5" is not taken as a start
  // of 20 with step 5. The range with a step must be tried before the plain range, which would
  // also match "10-20/5" and lose the step.
  static const RE2 kStartStep(R"(^(\d+)/(\d+))");
  static const RE2 kRangeStep(R"((\d+)-(\d+)/(\d+))");
  static const RE2 kRange(R"((\d+)-(\d+))");
  CronField out;
  for (std::string_view item : SplitAll(field, ',')) {
    re2::StringPiece in(item.data(), item.size()), a, b, c;
    if (item.starts_with("*/")) {
      auto step = Whole(re2::StringPiece(item.data() + 2, item.size() - 2));
      if (!step) return Fail(step.error());
      if (*step <= 0) return Fail(std::string(kBadStart));
      out.steps.push_back({low, high, *step});
    } else if (RE2::PartialMatch(in, kStartStep, &a, &b)) {
      auto start = Whole(a);
      if (!start) return Fail(start.error());
      auto step = Whole(b);
      if (!step) return Fail(step.error());
      if (*start > high || *start < 0 || *step <= 0 || *step > high) return Fail(std::string(kBadStart));
      // A start without an end runs to the field's upper limit: "5/20" in minutes becomes 5 to 59
      // by 20, that is 5, 25 and 45.
      out.steps.push_back({*start, high, *step});
    } else if (RE2::PartialMatch(in, kRangeStep, &a, &b, &c)) {
      auto from = Whole(a);
      if (!from) return Fail(from.error());
      auto to = Whole(b);
      if (!to) return Fail(to.error());
      auto step = Whole(c);
      if (!step) return Fail(step.error());
      if (*to < *from || *from < low || *to > high || *step < low || *step <= 0 || *step > high)
        return Fail(std::string(kBadInterval));
      out.steps.push_back({*from, *to, *step});
    } else if (RE2::PartialMatch(in, kRange, &a, &b)) {
      auto from = Whole(a);
      if (!from) return Fail(from.error());
      auto to = Whole(b);
      if (!to) return Fail(to.error());
      // 0 to 59 holds for every field: the services' schedules rely on it.
      if (*to < *from || *from < 0 || *to > 59) return Fail(std::string(kBadRange));
      out.ranges.push_back({*from, *to});
    } else if (item == "*") {
    } else {
      // Whatever matched no other form must read as a whole number, or its error ends the parse.
      auto v = Whole(in);
      if (!v) return Fail(v.error());
      out.singles.push_back(*v);
    }
  }
  return out;
}

// A step over the full 0 to 59 is worded without its bounds. This may run several times for one
// expression, once for each hour step or range.
void printMinutes(const CronField& m, std::string& out) {
  for (const auto& s : m.steps) {
    if (s.Min == 0 && s.Max == 59) out += fmt::format(" every {} minutes,", s.Freq);
    else out += fmt::format(" every {} minutes from {} to {},", s.Freq, s.Min, s.Max);
  }
  for (const auto& r : m.ranges) out += fmt::format(" from {} to {},", r.Min, r.Max);
  if (!m.singles.empty()) {
    out += " hourly at ";
    for (int64_t v : m.singles) out += fmt::format("{} mins", v);
  }
}

// Hour steps and ranges are each followed by the whole minutes phrase. Single hours are instead
// paired with each expanded minute: minutes "0,30" with hours "9,17" give "09:00 09:30 17:00
// 17:30".
void printHoursAndMinutes(const CronField& m, const CronField& h, std::string& out) {
  for (const auto& s : h.steps) {
    if (s.Min == 0 && s.Max == 23) out += fmt::format("Every {} hours,", s.Freq);
    else out += fmt::format("Every {} hours from {} to {},", s.Freq, s.Min, s.Max);
    printMinutes(m, out);
  }
  for (const auto& r : h.ranges) {
    out += fmt::format(" from {} to {} hours,", r.Min, r.Max);
    printMinutes(m, out);
  }
  // Each minute and hour once, in the order first named: the pairs below are at most the
  // distinct values' product, however often a schedule repeats them.
  std::vector<int64_t> minutes;
  std::set<int64_t> seen;
  auto add = [&](int64_t v) {
    if (seen.insert(v).second) minutes.push_back(v);
  };
  for (const auto& s : m.steps)
    for (int64_t v = s.Min; v <= s.Max; v += s.Freq) add(v);
  for (const auto& r : m.ranges)
    for (int64_t v = r.Min; v <= r.Max; ++v) add(v);
  for (int64_t v : m.singles) add(v);
  if (!h.singles.empty() && !minutes.empty()) {
    out += " at ";
    std::set<int64_t> hours;
    for (int64_t hour : h.singles) {
      if (!hours.insert(hour).second) continue;
      for (int64_t minute : minutes) out += fmt::format("{:02d}:{:02d} ", hour, minute);
    }
    // Nothing below applies once the minutes have been spelled out with the hours.
    return;
  }
  if (h.singles.empty() && h.steps.empty() && h.ranges.empty()) printMinutes(m, out);
  // Single hours get here only when the minute field is "*", as any minute value would have led to
  // the return above: hour 9 gives " daily at 9 hrs".
  if (minutes.empty() && !h.singles.empty()) {
    out += " daily at ";
    for (int64_t v : h.singles) out += fmt::format("{} hrs", v);
  }
}

// The full week is 1 to 7, the bounds cronParse passes; "1-5" gives " from Mon to Fri,".
void printWeeks(const CronField& f, std::string& out) {
  for (const auto& s : f.steps) {
    if (s.Min == 1 && s.Max == 7) out += fmt::format(" every {} days of week,", s.Freq);
    else out += fmt::format(" every {} days from {} to {},", s.Freq, DayName(s.Min), DayName(s.Max));
  }
  for (const auto& r : f.ranges) out += fmt::format(" from {} to {},", DayName(r.Min), DayName(r.Max));
  if (!f.singles.empty()) {
    out += " on ";
    for (int64_t v : f.singles) out += fmt::format("{} ", DayName(v));
  }
}

void printDOM(const CronField& f, std::string& out) {
  for (const auto& s : f.steps) {
    if (s.Min == 1 && s.Max == 31) out += fmt::format(" every {} days,", s.Freq);
    else out += fmt::format(" every {} days from {} to {},", s.Freq, s.Min, s.Max);
  }
  for (const auto& r : f.ranges) out += fmt::format(" from day {} to {},", r.Min, r.Max);
  if (!f.singles.empty()) {
    out += " on day ";
    for (int64_t v : f.singles) out += fmt::format("{} ", v);
  }
}

// Single months have no lead-in word: "6" adds just "Jun ".
void printMonths(const CronField& f, std::string& out) {
  for (const auto& s : f.steps) {
    if (s.Min == 1 && s.Max == 12) out += fmt::format(" every {} months, ", s.Freq);
    else out += fmt::format(" every {} months from {} to {},", s.Freq, MonthName(s.Min), MonthName(s.Max));
  }
  for (const auto& r : f.ranges) out += fmt::format(" from {} to {},", MonthName(r.Min), MonthName(r.Max));
  for (int64_t v : f.singles) out += fmt::format("{} ", MonthName(v));
}

}  // namespace

// Reads "?" as "*". For example, "0 9 ? * 1-5" gives " at 09:00 " from the first two fields, then
// " from Mon to Fri,"; the day and month fields add nothing.
Result<std::string> cronParse(std::string_view expression) {
  std::string text(expression);
  for (char& c : text)
    if (c == '?') c = '*';
  auto fields = SplitAll(text, ' ');
  // Fields after the fifth are ignored. Too few is the one error that is also printed here,
  // besides being returned.
  if (fields.size() < 5) {
    constexpr std::string_view kInvalid = "Invalid Cron Format";
    (void)lib::io::Print(fmt::format("{}\n", kInvalid));
    return Fail(std::string(kInvalid));
  }
  auto minutes = getItemDescription(fields[0], 0, 59);
  if (!minutes) return Fail(minutes.error());
  auto hours = getItemDescription(fields[1], 0, 23);
  if (!hours) return Fail(hours.error());
  std::string out;
  printHoursAndMinutes(*minutes, *hours, out);
  struct Later {
    size_t index;
    int64_t low, high;
    void (*print)(const CronField&, std::string&);
  };
  static constexpr Later kLater[] = {{4, 1, 7, printWeeks}, {2, 1, 31, printDOM}, {3, 1, 12, printMonths}};
  for (const auto& l : kLater) {
    auto f = getItemDescription(fields[l.index], l.low, l.high);
    if (!f) return Fail(f.error());
    l.print(*f, out);
  }
  return out;
}

}  // namespace tessel::plugin::commands::veljob::utils
