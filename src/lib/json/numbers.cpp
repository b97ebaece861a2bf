// Exact order and arithmetic of numbers: a kept text counts by the value it is written as, never
// by its nearest double, so that 2^64+1 orders above 2^64 and 1e-400 above 0.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <compare>
#include <string>
#include <vector>

#include "lib/json/decimal.h"
#include "lib/json/json.h"

namespace tessel::json {
namespace {

using decimal::Decimal;

template <class T>
std::partial_ordering Order(T x, T y) {
  return x < y ? std::partial_ordering::less : y < x ? std::partial_ordering::greater : std::partial_ordering::equivalent;
}

// An integer against a double, neither rounded.
template <class I>
std::partial_ordering OrderIntDouble(I i, double d) {
  if (std::isnan(d)) return std::partial_ordering::unordered;
  constexpr double kLow = std::is_signed_v<I> ? -9223372036854775808.0 : 0.0;
  constexpr double kHigh = std::is_signed_v<I> ? 9223372036854775808.0 : 18446744073709551616.0;
  if (d < kLow) return std::partial_ordering::greater;
  if (d >= kHigh) return std::partial_ordering::less;
  const double whole = std::trunc(d);
  const auto c = Order(i, static_cast<I>(whole));
  if (c != 0) return c;
  return Order(0.0, d - whole);
}

std::partial_ordering OrderDecimals(const Decimal& x, const Decimal& y) {
  const int sx = x.digits.empty() ? 0 : x.neg ? -1 : 1;
  const int sy = y.digits.empty() ? 0 : y.neg ? -1 : 1;
  if (sx != sy || sx == 0) return Order(sx, sy);
  // Both of one sign: the magnitudes, by exponent and then digit by digit.
  std::partial_ordering mag = x.exp != y.exp ? Order(x.exp, y.exp) : Order(x.digits.compare(y.digits), 0);
  if (sx < 0) mag = 0 <=> mag;
  return mag;
}

// The integer or decimal literal of ±digits times ten to `low` (digits without leading zeros),
// read back by the rule of every number.
Value FromDigits(bool neg, std::string digits, int64_t low) {
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    ++low;
  }
  if (digits.empty() || digits == "0") return Value(int64_t{0});
  const int64_t n = static_cast<int64_t>(digits.size());
  std::string lit = neg ? "-" : "";
  if (low == 0 || (low > 0 && n + low <= 21)) {
    lit += digits;
    lit.append(static_cast<size_t>(low), '0');
  } else if (low < 0 && n + low > 0) {
    lit += digits.substr(0, static_cast<size_t>(n + low));
    lit += '.';
    lit += digits.substr(static_cast<size_t>(n + low));
  } else if (low < 0 && n + low > -6) {
    lit += "0.";
    lit.append(static_cast<size_t>(-(n + low)), '0');
    lit += digits;
  } else {
    lit += digits[0];
    if (n > 1) {
      lit += '.';
      lit += digits.substr(1);
    }
    lit += 'e';
    lit += std::to_string(n - 1 + low);
  }
  return NumberFromText(lit);
}

// The decimal a number is written as: a double by its shortest form, the digits it prints as.
std::optional<Decimal> WrittenDecimal(const Value& v) {
  if (v.type() != Type::Double) return decimal::DecimalOf(v);
  const double d = v.as_double();
  if (!std::isfinite(d)) return std::nullopt;
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  return decimal::ToDecimal(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

// Digits of a sum kept below its largest term: a term beyond them changes no digit a reader
// of the sum could see, and a sum of 1e-999999 and 1 is not a million digits long.
constexpr int64_t kSumDigits = 2048;

// A sum as ±digits times ten to `low`.
struct Digits {
  bool neg = false;
  std::string digits;
  int64_t low = 0;
};

// The exact sum of decimals, its terms cut below kSumDigits places under the largest.
Digits SumDecimals(const std::vector<Decimal>& terms) {
  int64_t high = INT64_MIN;
  for (const Decimal& t : terms)
    if (!t.digits.empty()) high = std::max(high, t.exp);
  if (high == INT64_MIN) return {};
  const int64_t cut = high - kSumDigits;
  int64_t low = high;
  for (const Decimal& t : terms)
    if (!t.digits.empty()) low = std::min(low, std::max(cut, t.exp - static_cast<int64_t>(t.digits.size())));
  // One column per power of ten from `low` up, the positive and the negative terms apart.
  const size_t width = static_cast<size_t>(high - low) + 1;
  std::vector<uint64_t> pos(width + 21, 0), neg(width + 21, 0);
  for (const Decimal& t : terms) {
    auto& col = t.neg ? neg : pos;
    for (size_t k = 0; k < t.digits.size(); ++k) {
      const int64_t place = t.exp - 1 - static_cast<int64_t>(k);
      if (place < low) break;
      col[static_cast<size_t>(place - low)] += static_cast<uint64_t>(t.digits[k] - '0');
    }
  }
  for (auto* col : {&pos, &neg}) {
    uint64_t carry = 0;
    for (auto& c : *col) {
      c += carry;
      carry = c / 10;
      c %= 10;
    }
  }
  // The larger magnitude less the smaller, most significant column first.
  bool negative = false;
  for (size_t k = pos.size(); k-- > 0;) {
    if (pos[k] != neg[k]) {
      negative = neg[k] > pos[k];
      break;
    }
  }
  const auto& big = negative ? neg : pos;
  const auto& small = negative ? pos : neg;
  std::string digits(big.size(), '0');
  int borrow = 0;
  for (size_t k = 0; k < big.size(); ++k) {
    int d = static_cast<int>(big[k]) - static_cast<int>(small[k]) - borrow;
    borrow = d < 0;
    if (d < 0) d += 10;
    digits[big.size() - 1 - k] = static_cast<char>('0' + d);
  }
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  return {negative, std::move(digits), low};
}

// Significant digits of a quotient that does not end: past what a double carries, so that the
// double read from them is the nearest one.
constexpr size_t kQuotientDigits = 25;

// sum / count: exact where the quotient ends within the sum's digits and kQuotientDigits more;
// else those digits, or 17 where no double holds the quotient (as many as a double shows).
Value Quotient(Digits sum, uint64_t count) {
  if (sum.digits.empty()) return Value(int64_t{0});
  const size_t room = std::max(sum.digits.size(), size_t{17}) + kQuotientDigits;
  std::string q;
  unsigned __int128 rest = 0;
  int64_t low = sum.low;
  for (size_t k = 0;; ++k) {
    if (k < sum.digits.size()) {
      rest = rest * 10 + static_cast<unsigned>(sum.digits[k] - '0');
    } else {
      if (rest == 0 || q.size() >= room) break;
      rest *= 10;
      --low;
    }
    const auto d = static_cast<unsigned>(rest / count);
    rest %= count;
    if (!q.empty() || d != 0) q.push_back(static_cast<char>('0' + d));
  }
  if (rest == 0) return FromDigits(sum.neg, std::move(q), low);
  Value near = FromDigits(sum.neg, q, low);
  if (!near.is_raw_number()) return near;
  // Rounded half up to 17 digits.
  const bool up = q[17] >= '5';
  low += static_cast<int64_t>(q.size() - 17);
  q.resize(17);
  if (up) {
    size_t k = q.size();
    while (k > 0 && q[k - 1] == '9') q[--k] = '0';
    if (k == 0)
      q.insert(q.begin(), '1');
    else
      ++q[k - 1];
  }
  return FromDigits(sum.neg, std::move(q), low);
}

// The decimals of xs as written; none where one is an infinity or a NaN.
std::optional<std::vector<Decimal>> Terms(const Array& xs) {
  std::vector<Decimal> terms;
  terms.reserve(xs.size());
  for (const Value& x : xs) {
    auto dec = WrittenDecimal(x);
    if (!dec) return std::nullopt;
    terms.push_back(std::move(*dec));
  }
  return terms;
}

}  // namespace

std::partial_ordering CompareNumbers(const Value& a, const Value& b) {
  const Type x = a.type(), y = b.type();
  if (x != Type::RawNumber && y != Type::RawNumber) {
    if (x == Type::Double && y == Type::Double) return a.as_double() <=> b.as_double();
    if (x == Type::Double) return 0 <=> CompareNumbers(b, a);
    if (y == Type::Double)
      return x == Type::Int ? OrderIntDouble(a.as_int(), b.as_double()) : OrderIntDouble(a.as_uint(), b.as_double());
    if (x == Type::Int && y == Type::Int) return Order(a.as_int(), b.as_int());
    if (x == Type::UInt && y == Type::UInt) return Order(a.as_uint(), b.as_uint());
    if (x == Type::UInt) return 0 <=> CompareNumbers(b, a);
    if (a.as_int() < 0) return std::partial_ordering::less;
    return Order(static_cast<uint64_t>(a.as_int()), b.as_uint());
  }
  // A kept text is finite: only a double can be an infinity or a NaN.
  for (const auto& [v, sign] : {std::pair{&a, 1}, std::pair{&b, -1}}) {
    if (v->type() != Type::Double || std::isfinite(v->as_double())) continue;
    const double d = v->as_double();
    if (std::isnan(d)) return std::partial_ordering::unordered;
    return (d > 0) == (sign > 0) ? std::partial_ordering::greater : std::partial_ordering::less;
  }
  return OrderDecimals(*decimal::DecimalOf(a), *decimal::DecimalOf(b));
}

Value WholeNumber(const Value& v, bool up) {
  switch (v.type()) {
    case Type::Int:
    case Type::UInt: return v;
    case Type::RawNumber: break;
    default: {
      const double d = up ? std::ceil(v.as_double()) : std::floor(v.as_double());
      if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return Value(static_cast<int64_t>(d));
      return Value(d);
    }
  }
  const Decimal dec = decimal::ToDecimal(v.as_raw_number());
  const int64_t n = static_cast<int64_t>(dec.digits.size());
  if (n == 0) return Value(int64_t{0});
  if (dec.exp >= n) return v;  // whole already
  // The whole part, one more away from zero when rounding goes that way.
  std::string whole = dec.exp > 0 ? dec.digits.substr(0, static_cast<size_t>(dec.exp)) : "0";
  if (up != dec.neg) {
    size_t k = whole.size();
    while (k > 0 && whole[k - 1] == '9') whole[--k] = '0';
    if (k == 0)
      whole.insert(whole.begin(), '1');
    else
      ++whole[k - 1];
  }
  return FromDigits(dec.neg, std::move(whole), 0);
}

Value SumNumbers(const Array& xs) {
  // Integers add up exactly while they can, then doubles, as long as no kept text is met and
  // the double sum stays in range; otherwise (integers only among them too) the sum is exact, a
  // kept text where no double holds it.
  int64_t isum = 0;
  size_t i = 0;
  for (; i < xs.size(); ++i) {
    int64_t next = 0;
    if (xs[i].type() != Type::Int || __builtin_add_overflow(isum, xs[i].as_int(), &next)) break;
    isum = next;
  }
  if (i == xs.size()) return Value(isum);
  const bool kept = std::any_of(xs.begin(), xs.end(), [](const Value& x) { return x.is_raw_number(); });
  const bool integers = std::all_of(xs.begin(), xs.end(), [](const Value& x) { return x.is_integer(); });
  if (!kept && !integers) {
    long double sum = static_cast<long double>(isum);
    for (; i < xs.size(); ++i) {
      switch (xs[i].type()) {
        case Type::Int: sum += static_cast<long double>(xs[i].as_int()); break;
        case Type::UInt: sum += static_cast<long double>(xs[i].as_uint()); break;
        default: sum += static_cast<long double>(xs[i].as_double());
      }
    }
    const double d = static_cast<double>(sum);
    if (std::isfinite(d) || !std::isfinite(sum)) return Value(d);
  }
  auto terms = Terms(xs);
  if (!terms) {
    // An infinity or a NaN made by an earlier step.
    for (const Value& x : xs)
      if (!WrittenDecimal(x)) return Value(x.as_double());
  }
  Digits sum = SumDecimals(*terms);
  if (sum.digits.empty()) return Value(int64_t{0});
  return FromDigits(sum.neg, std::move(sum.digits), sum.low);
}

Value AverageNumbers(const Array& xs) {
  if (xs.empty()) return Value();
  // Exact where the sum is: a kept text among them, or integers past int64; else on doubles.
  const bool kept = std::any_of(xs.begin(), xs.end(), [](const Value& x) { return x.is_raw_number(); });
  const Value sum = kept ? Value() : SumNumbers(xs);
  if (!kept && !sum.is_raw_number() && !(sum.type() == Type::UInt)) {
    long double total = 0;
    for (const Value& x : xs) {
      switch (x.type()) {
        case Type::Int: total += static_cast<long double>(x.as_int()); break;
        case Type::UInt: total += static_cast<long double>(x.as_uint()); break;
        default: total += static_cast<long double>(x.as_double());
      }
    }
    return Value(static_cast<double>(total / static_cast<long double>(xs.size())));
  }
  auto terms = Terms(xs);
  if (!terms) return sum;  // an infinity or a NaN made by an earlier step
  return Quotient(SumDecimals(*terms), xs.size());
}

}  // namespace tessel::json
