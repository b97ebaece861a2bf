/*
 * Turns numbers and untyped JSON values into text, and decimal or prefixed text back into 64-bit
 * whole numbers. Doubles and whole numbers take separate routes to a digit string and a decimal
 * exponent, then meet in Layout, which alone decides between plain and exponent form. GenericText
 * walks a JSON value recursively and hands its numbers to those formatters. On the reading side
 * ParseWhole is the base that ReadWhole and WholeOr wrap, while ParsePrefixedWhole stands apart
 * because it clamps where ParseWhole refuses. No state is shared between calls.
 */
#include "plugin/commands/veljob/frame/numbers.h"
#include "lib/text/fold.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace tessel::plugin::commands::veljob::utils {
namespace {

// Significant digits (no trailing zeros) and decimal exponent of the first digit, laid out by
// the threshold: exponent form when exp < -4 or exp >= threshold.
std::string Layout(bool negative, std::string digits, int exp, int threshold) {
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = negative ? "-" : "";
  // With threshold 6, digits "1234567" and exp 6 give "1.234567e+06"; with threshold 21 the same
  // input falls through to "1234567". A single digit gets no point, as in "1e+06", and the
  // exponent is padded to two digits.
  if (exp < -4 || exp >= threshold) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out.append(".").append(digits, 1);
    out += fmt::format("e{}{:02d}", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return out;
  }
  // The first digit stands at place -exp after the point, so -exp - 1 zeros precede it: digits
  // "12" with exp -4 give "0.00012".
  if (exp < 0) return out + "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  const auto whole = static_cast<size_t>(exp) + 1;
  // Puts back the zeros trimmed above: 1200 arrives as "12" with exp 3, so whole is 4 and two
  // zeros are added.
  if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0');
  return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

int Threshold(NumberForm form) { return form == NumberForm::kShortest21 ? 21 : 6; }

}  // namespace

std::string FormatNumber(double value, NumberForm form) {
  if (form == NumberForm::kFixed6) return fmt::format("{:.6f}", value);
  if (form == NumberForm::kJSON) return json::FormatDouble(value);
  // NaN and infinity must leave before the scientific split below, since their text has no 'e' to
  // find. The two forms above have returned already, so these spellings belong to the shortest
  // forms alone.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  char buf[64];
  // Without a precision to_chars writes the fewest digits that read back as the same double. The
  // longest such text is about 24 characters, so the buffer cannot overflow and the error code
  // needs no check.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp = 0;
  std::string_view ex = sci.substr(e + 1);
  // from_chars accepts a leading '-' but not a '+', and the scientific form writes "e+06"; left in
  // place, the plus would leave exp at 0.
  if (!ex.empty() && ex.front() == '+') ex.remove_prefix(1);
  std::from_chars(ex.data(), ex.data() + ex.size(), exp);
  return Layout(negative, std::move(digits), exp, Threshold(form));
}

namespace {
// A whole number from its decimal text.
std::string FormatWhole(std::string digits, NumberForm form) {
  if (form == NumberForm::kFixed6) return digits + ".000000";
  if (form == NumberForm::kJSON) return digits;
  const bool negative = digits.front() == '-';
  if (negative) digits.erase(0, 1);
  if (digits == "0") return "0";
  // Counted before Layout trims trailing zeros, which leaves the exponent true: "1500000" has exp
  // 6 and becomes "1.5e+06" in kShortest6.
  const int exp = static_cast<int>(digits.size()) - 1;
  return Layout(negative, std::move(digits), exp, Threshold(form));
}
}  // namespace

std::string FormatNumber(int64_t value, NumberForm form) { return FormatWhole(std::to_string(value), form); }

std::string GenericText(const json::Value& v, NumberForm number) {
  switch (v.type()) {
    case json::Type::Null: return "<nil>";
    case json::Type::Bool: return v.as_bool() ? "true" : "false";
    case json::Type::Int: return FormatNumber(v.as_int(), number);
    // Goes through text because an unsigned value may exceed the int64_t range that FormatNumber
    // takes.
    case json::Type::UInt: return FormatWhole(std::to_string(v.as_uint()), number);
    case json::Type::Double: return FormatNumber(v.as_double(), number);
    case json::Type::RawNumber: return v.as_raw_number();  // no form of ours holds it as sent
    case json::Type::String: return v.as_string();
    case json::Type::Array: {
      std::string out = "[";
      bool first = true;
      for (const auto& e : v.as_array()) {
        if (!first) out += ' ';
        first = false;
        out += GenericText(e, number);
      }
      return out + "]";
    }
    case json::Type::Object: {
      std::vector<std::pair<std::string_view, const json::Value*>> members;
      for (const auto& [k, e] : v.as_object()) members.emplace_back(k, &e);
      // Keys compare byte by byte, so the text does not depend on the order of the members in the
      // object. The list holds only views and pointers into `v`, which outlives it.
      std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, e] : members) {
        if (!first) out += ' ';
        first = false;
        out += fmt::format("{}:{}", k, GenericText(*e, number));
      }
      return out + "]";
    }
  }
  return {};
}

std::string AtoiRangeError(std::string_view text) {
  return fmt::format("strconv.Atoi: parsing \"{}\": value out of range", text);
}

std::string AtoiSyntaxError(std::string_view text) {
  return fmt::format("strconv.Atoi: parsing \"{}\": invalid syntax", text);
}

std::expected<int64_t, std::string> ReadWhole(std::string_view text) {
  int64_t out = 0;
  if (ParseWhole(text, out)) return out;
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Reached only after ParseWhole refused the text, so digits alone can only mean a value too
  // large: "99999999999999999999" is a range error, while "12x", "+-5" and the empty text are
  // syntax errors.
  bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  return std::unexpected(all_digits ? AtoiRangeError(text) : AtoiSyntaxError(text));
}

bool ParseWhole(std::string_view text, int64_t& out) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars reads a '-' by itself, so without this check "+-5" would pass as -5.
    if (!text.empty() && text.front() == '-') return false;
  }
  if (text.empty()) return false;
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be consumed. `out` counts only when this returns true: "12x" stores 12
  // before it is refused.
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

int64_t WholeOr(std::string_view text, int64_t fallback) {
  int64_t v = 0;
  return ParseWhole(text, v) ? v : fallback;
}

bool ParsePrefixedWhole(std::string_view text, int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // The size check keeps a lone "0" decimal instead of taking it for a prefix with nothing after
  // it.
  if (text.size() > 1 && text[0] == '0') {
    const char p = lib::text::LowerAscii(text[1]);
    base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 8;
    // A bare leading zero drops one character and a lettered prefix two: "017" and "0o17" both
    // leave "17" in base 8, which is 15. "09" leaves "9", no octal digit, and is refused below.
    text.remove_prefix(base == 8 && p != 'o' ? 1 : 2);
  }
  // Unsigned, so that from_chars takes no second sign.
  uint64_t magnitude = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // Tested before the range, so bad syntax is never clamped; on overflow from_chars still moves
  // past all the digits. The empty check catches "0x", where the end pointer would match.
  if (text.empty() || r.ptr != text.data() + text.size()) return false;
  constexpr uint64_t kMost = uint64_t{std::numeric_limits<int64_t>::max()};
  if (r.ec == std::errc::result_out_of_range || magnitude > kMost + (negative ? 1 : 0)) {
    out = negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  } else if (negative) {
    // The magnitude of the lowest value, 2^63, does not fit int64_t, so it cannot be cast and then
    // negated like the others.
    out = magnitude == kMost + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  } else {
    out = static_cast<int64_t>(magnitude);
  }
  return true;
}

bool ParseSwitch(std::string_view text, bool& out) {
  static constexpr std::string_view kOn[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view kOff[] = {"0", "f", "F", "false", "FALSE", "False"};
  // Exact spellings only: "tRUE" or " true" matches neither list, and `out` then keeps the
  // caller's value.
  for (std::string_view v : kOn)
    if (text == v) return out = true, true;
  for (std::string_view v : kOff)
    if (text == v) return out = false, true;
  return false;
}

int64_t WholePart(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double; anything from it up does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (value >= kLimit) return std::numeric_limits<int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

}  // namespace tessel::plugin::commands::veljob::utils
