#pragma once
// A number as the decimal it is: exact comparisons and arithmetic on kept texts. Internal to the
// JSON module.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json/json.h"

namespace tessel::json::decimal {

// A number as sign, significant digits and exponent: 0.<digits> times ten to <exp>, zero with
// no digits. Two numbers are equal exactly when these are.
struct Decimal {
  bool neg = false;
  std::string digits;
  int64_t exp = 0;
  bool operator==(const Decimal&) const = default;
};

// Of a valid JSON number literal, or of to_chars' scientific form.
inline Decimal ToDecimal(std::string_view lit) {
  Decimal d;
  size_t i = 0;
  if (i < lit.size() && lit[i] == '-') {
    d.neg = true;
    ++i;
  }
  int64_t point = 0;
  bool frac = false;
  for (; i < lit.size() && lit[i] != 'e' && lit[i] != 'E'; ++i) {
    const char c = lit[i];
    if (c == '.') {
      frac = true;
      continue;
    }
    if (d.digits.empty() && c == '0') {
      if (frac) --point;
      continue;
    }
    d.digits.push_back(c);
    if (!frac) ++point;
  }
  int64_t e = 0;
  bool eneg = false;
  if (i < lit.size()) {
    ++i;
    if (i < lit.size() && (lit[i] == '-' || lit[i] == '+')) eneg = lit[i++] == '-';
    // Exponents past any double's reach only need to stay ordered.
    for (; i < lit.size(); ++i) e = std::min<int64_t>(e * 10 + (lit[i] - '0'), int64_t{1} << 50);
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) return Decimal{};
  d.exp = point + (eneg ? -e : e);
  return d;
}

// Exact: a double's whole decimal expansion has at most 767 significant digits.
inline std::optional<Decimal> DecimalOf(const Value& v) {
  char buf[832];
  std::to_chars_result r{};
  switch (v.type()) {
    case Type::Int: r = std::to_chars(buf, buf + sizeof buf, v.as_int()); break;
    case Type::UInt: r = std::to_chars(buf, buf + sizeof buf, v.as_uint()); break;
    case Type::Double:
      if (!std::isfinite(v.as_double())) return std::nullopt;
      r = std::to_chars(buf, buf + sizeof buf, v.as_double(), std::chars_format::scientific, 800);
      break;
    case Type::RawNumber: return ToDecimal(v.as_raw_number());
    default: return std::nullopt;
  }
  return ToDecimal(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

}  // namespace tessel::json::decimal
