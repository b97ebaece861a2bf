// Fuzz entry for the JSON module: whatever the input, the reader must not crash, its error
// scan must agree with the parser, and every value it accepts must survive writing and
// reading back unchanged in each output form.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/json/json.h"
#include "lib/json/syntax.h"

namespace {

using namespace tessel::json;

[[noreturn]] void Die(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "json fuzz check failed: %s\ninput (%zu bytes): %.*s\ndetail: %s\n", what, input.size(),
               static_cast<int>(input.size() > 2000 ? 2000 : input.size()), input.data(), detail.c_str());
  std::abort();
}

// Value equality, except that a whole double written without a fraction reads back as an
// integer, or past 64 bits as a number kept as its text: either must then round to the same
// double.
bool SameAfterRoundTrip(const Value& a, const Value& b) {
  if (a.type() == Type::Double && (b.is_integer() || b.is_raw_number())) return b.as_double() == a.as_double();
  if (a.is_array() && b.is_array()) {
    const Array &x = a.as_array(), &y = b.as_array();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (!SameAfterRoundTrip(x[i], y[i])) return false;
    return true;
  }
  if (a.is_object() && b.is_object()) {
    if (a.as_object().size() != b.as_object().size()) return false;
    for (const auto& [k, v] : a.as_object()) {
      const Value* w = b.Find(k);
      if (w == nullptr || !SameAfterRoundTrip(v, *w)) return false;
    }
    return true;
  }
  return a == b;
}

void CheckRoundTrip(std::string_view input, const Value& v) {
  const std::string forms[] = {ToCompact(v), *ToRequestBody(v), ToOutput(v)};  // read values are finite
  for (const std::string& text : forms) {
    auto back = Parse(text);
    if (!back.has_value()) Die("written text does not parse", input, text + " -> " + back.error().message());
    if (!SameAfterRoundTrip(v, *back)) Die("value changed by write and re-parse", input, text);
  }
  // Writing is deterministic and idempotent on the re-read value.
  auto again = Parse(forms[0]);
  if (ToCompact(*again) != forms[0]) Die("compact form not stable", input, forms[0]);
}

void CheckParse(std::string_view input, const ParseOptions& opts) {
  auto v = Parse(input, opts);
  const std::string scan = FindSyntaxError(input, opts);
  if (v.has_value()) {
    if (!scan.empty()) Die("parser accepted what the scan rejects", input, scan);
    CheckRoundTrip(input, *v);
  } else {
    if (scan.empty()) Die("parser rejected what the scan accepts", input, v.error().message());
    if (v.error().message() != scan) Die("error text differs from the scan", input, v.error().message());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ParseOptions strict;
  strict.max_depth = 64;  // keeps recursive comparison and destruction shallow
  CheckParse(input, strict);
  ParseOptions first = strict;
  first.allow_trailing = true;
  CheckParse(input, first);

  // Any bytes written as a string give valid JSON that reads back as one string.
  std::string quoted;
  WriteString(quoted, input);
  auto s = Parse(quoted);
  if (!s.has_value() || !s->is_string()) Die("written string does not parse", input, quoted);
  return 0;
}
