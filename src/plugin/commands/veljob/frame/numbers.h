#pragma once
// The job tool's text forms of numbers and of untyped JSON values, each made here once.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "lib/json/json.h"

namespace tessel::plugin::commands::veljob::utils {

enum class NumberForm {
  kFixed6,      // six decimals: 5 -> "5.000000"
  kShortest21,  // shortest digits, exponent form below 1e-4 and from 1e21
  kShortest6,   // shortest digits, exponent form below 1e-4 and from 1e6 ("1.234567e+06")
  kJSON,        // as the JSON writer writes it
};
std::string FormatNumber(double value, NumberForm form);
// A whole number in the same form; its digits are exact (never through a double).
std::string FormatNumber(int64_t value, NumberForm form);

// The generic text form of a JSON value: a text as it is, true/false, numbers in kShortest6,
// a list "[a b]", an object "map[k:v ...]" with sorted keys, null "<nil>". `number` chooses
// the form of numbers.
std::string GenericText(const json::Value& v, NumberForm number = NumberForm::kShortest6);

// The error of a decimal whole number that does not fit: `strconv.Atoi: parsing "<text>": value out of range`.
std::string AtoiRangeError(std::string_view text);
// The error of a text that is no decimal whole number: `strconv.Atoi: parsing "<text>": invalid syntax`.
std::string AtoiSyntaxError(std::string_view text);
// An optional sign and decimal digits; false for anything else or a value that does not fit.
bool ParseWhole(std::string_view text, int64_t& out);
// The same reading, failing with the text's syntax or range error.
std::expected<int64_t, std::string> ReadWhole(std::string_view text);
// The same reading, `fallback` for a text it refuses.
int64_t WholeOr(std::string_view text, int64_t fallback);
// An optional sign, then digits in the base their prefix names: "0x" 16, "0o" 8, "0b" 2 (either
// case), a leading "0" 8, else 10. False for anything else, the prefix alone included; digits
// that do not fit give the nearest 64-bit end.
bool ParsePrefixedWhole(std::string_view text, int64_t& out);
// The whole part of a number, toward zero; beyond the 64-bit range the nearest end, NaN 0 (a
// cast would be undefined there).
int64_t WholePart(double value);
// A switch: "1", "t", "T", "true", "TRUE", "True" and "0", "f", "F", "false", "FALSE", "False";
// false for any other text.
bool ParseSwitch(std::string_view text, bool& out);

}  // namespace tessel::plugin::commands::veljob::utils
