#pragma once
// YAML text of the program's JSON values, as printed by `--output yaml`: block style, mapping
// keys in natural order, two-space indentation of nested mappings, sequence entries at the
// indentation of the key that holds them, and texts quoted only where a plain scalar would
// read as something else (another type, or broken syntax). Integers stay exact.
#include <iosfwd>
#include <string>
#include <string_view>

#include "lib/json/json.h"
#include "lib/json/stream.h"

namespace tessel::lib::yaml {

// Natural order of keys: at the first differing character two letters compare by code point,
// a non-letter comes before a letter, runs of digits compare by numeric value; a key that is
// the beginning of another comes first.
bool NaturalLess(std::string_view a, std::string_view b);

// One YAML document ending with a line break.
std::string Marshal(const json::Value& value);
// The same text written to a stream in blocks of about 1 MiB, never held whole; the arrays
// `lazy` names are written element by element as each is made (json::LazyArrays).
void WriteTo(std::ostream& os, const json::Value& value, const json::LazyArrays* lazy = nullptr);

// A double in its shortest form that reads back exactly; exponent form with a sign and at
// least two exponent digits ("1e+06", "1.69e+12", "1e-05") when the decimal exponent is below
// -4 or at least 6. Infinities and NaN as ".inf", "-.inf", ".nan".
std::string FormatFloat(double d);
// The same as the writer writes it: an exponent form always holds a point ("1.0e+06",
// "1.0e-07"), so that a YAML 1.1 reader reads a number and not a text.
std::string FormatYamlFloat(double d);
// A JSON number literal kept as its text, in the form a YAML 1.1 reader reads as a number: an
// exponent gets a point and a sign ("1e400" as "1.0e+400"), all else stays as it is.
std::string FormatYamlNumber(std::string_view literal);

// How a text is written as a scalar.
enum class ScalarStyle { Plain, SingleQuoted, DoubleQuoted, Literal };
ScalarStyle StyleOf(std::string_view text, bool is_key);

}  // namespace tessel::lib::yaml
