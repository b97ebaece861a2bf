/*
 * Builds a Flag from a FlagSpec, converts the texts given for it into a typed value, and lays out
 * the flag list for help. Flag::Make checks the spec and applies the default, and Set takes later
 * values; both go through Assign, which parses by kind and writes through Target(). The value
 * lives in the caller's bound variable or, without one, in State, which is created on first need,
 * so reading an untouched flag yields shared empty values. ValueString and ZeroText must agree on
 * how a zero value looks, because the listing leaves out defaults that equal the zero text.
 */
#include "lib/cli/flag.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>

#include "lib/text/quote.h"
#include "lib/text/trim.h"

namespace tessel::lib::cli {
namespace {

// Getters return references, so the fallbacks for a missing value need to outlive the call; a
// temporary would leave the caller with a dangling reference.
const std::string kEmpty;
const std::vector<std::string> kEmptyList;
const StringMap kEmptyMap;

// Index of the FlagTarget alternative that matches a kind.
constexpr std::size_t TargetIndex(FlagKind kind) {
  // a list kept whole binds a list of texts, as a comma-separated one does
  if (kind == FlagKind::kTextArray) kind = FlagKind::kTextList;
  // Alternative 0 is the unbound case, so a kind sits one place higher in the variant. The order
  // of FlagKind and that of the FlagTarget alternatives have to change together.
  return static_cast<std::size_t>(kind) + 1;
}

// Accepts a whole decimal number with an optional sign. std::from_chars takes a minus but no plus,
// so one plus is stripped first: "+5" gives 5.
Result<std::int64_t> ParseInt(std::string_view s) {
  std::string_view digits = s;
  bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  // With the plus gone, a second sign must be refused here, or "+-5" would reach from_chars as
  // "-5" and pass.
  if (digits.empty() || digits.front() == '+' || (plus && digits.front() == '-')) return Fail("invalid syntax");
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec == std::errc::result_out_of_range) return Fail("value out of range");
  // from_chars stops at the first character it cannot use and still reports success, so "12x" is
  // caught by comparing the end pointer.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return Fail("invalid syntax");
  return v;
}

// Same sign handling as ParseInt, since from_chars refuses a leading plus for floating point too.
// A number beyond the range of double, such as "1e999", is reported as out of range.
Result<double> ParseFloat(std::string_view s) {
  std::string_view digits = s;
  bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || (plus && digits.front() == '-')) return Fail("invalid syntax");
  double v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec == std::errc::result_out_of_range) return Fail("value out of range");
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return Fail("invalid syntax");
  // NaN and the infinities are no numbers a service can take; they would go out as "NaN".
  if (!std::isfinite(v)) return Fail("invalid syntax");
  return v;
}

// The accepted spellings are a closed list: "tRUE", "yes" and an empty text all fail.
Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return Fail("invalid syntax");
}

// Reads key=value pairs. The number of equals signs decides how commas are read, and a key given
// twice keeps its last value.
Result<StringMap> ParsePairs(std::string_view s) {
  std::vector<std::string> pairs;
  auto equals = std::count(s.begin(), s.end(), '=');
  // Empty input ends here too, so a map cannot be set from an empty text.
  if (equals == 0) return Fail(fmt::format("{} must be formatted as key=value", s));
  // "a=1,2" has one equals sign and gives a the value "1,2", without passing through the CSV
  // reader.
  if (equals == 1) {
    // One pair: commas belong to the value.
    std::string_view one = lib::text::Trim(s, "\"");
    pairs.emplace_back(one);
  } else {
    // With several equals signs commas separate pairs, and a value holding a comma needs its pair
    // quoted: a=1,"b=2,3" gives a the value "1" and b "2,3".
    auto rec = ReadCsvRecord(s);
    if (!rec) return std::unexpected(rec.error());
    pairs = std::move(*rec);
  }
  StringMap out;
  for (const auto& pair : pairs) {
    // The split is at the first equals sign, so "a=b=c" gives a the value "b=c". An empty key is
    // accepted.
    auto eq = pair.find('=');
    if (eq == std::string::npos) return Fail(fmt::format("{} must be formatted as key=value", pair));
    out[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  return out;
}

// Refuses an empty name, a leading dash, an equals sign, and spaces or control characters. The
// unsigned cast lets bytes above 0x7f through, which a signed char would make negative and so
// refuse.
bool ValidName(std::string_view name) {
  if (name.empty() || name.front() == '-') return false;
  for (char c : name) {
    if (c == '=' || static_cast<unsigned char>(c) <= ' ') return false;
  }
  return true;
}

}  // namespace

// ---- text helpers ----

std::string QuoteChar(char ch) {
  // Quotes and backslashes get a backslash, and bytes outside printable ASCII become hex, so a
  // newline shows as '\x0a'. The unsigned value keeps high bytes at two hex digits.
  auto c = static_cast<unsigned char>(ch);
  if (c == '\'') return "'\\''";
  if (c == '\\') return "'\\\\'";
  if (c < 0x20 || c >= 0x7f) return fmt::format("'\\x{:02x}'", c);
  return std::string{'\'', ch, '\''};
}

// Writes the shortest digits that read back as the same double, plain for decimal exponents from
// -4 to 5 and in exponent form outside that range.
std::string FormatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision to_chars yields the shortest round-trip form, at most 24 characters for a
  // double, so the buffer cannot run out and the error code is not looked at.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci is [-]d[.ddd]e[+-]XX
  bool negative = !sci.empty() && sci.front() == '-';
  if (negative) sci.erase(0, 1);
  auto e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  int exp = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  std::string out = negative ? "-" : "";
  // 1500000 has the digits "15" and exponent 6 and becomes "1.5e+06"; the exponent gets at least
  // two digits.
  if (exp < -4 || exp >= 6) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += "0";
    out += std::to_string(a);
    return out;
  }
  // 0.00012 has the digits "12" and exponent -4, so three zeros go between the point and the
  // digits.
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  // The digits before the point number one more than the exponent. 1234.5 (digits "12345",
  // exponent 3) is split after four, while 100000 (digit "1", exponent 5) is filled up with five
  // zeros.
  auto int_len = static_cast<std::size_t>(exp) + 1;
  if (digits.size() <= int_len) {
    out += digits;
    out.append(int_len - digits.size(), '0');
  } else {
    out += digits.substr(0, int_len) + "." + digits.substr(int_len);
  }
  return out;
}

// Splits one comma-separated record; line breaks do not end it and stay in the field. Empty text
// yields one empty field, not none, so a caller that wants an empty list has to test for that
// first.
Result<std::vector<std::string>> ReadCsvRecord(std::string_view text) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (true) {
    std::string field;
    if (i < n && text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        if (text[i] == '"') {
          // A doubled quote inside a quoted field stands for one quote and does not close it:
          // "a""b" reads as a"b.
          if (i + 1 < n && text[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        field.push_back(text[i++]);
      }
      // After the closing quote only a comma or the end may follow, so "a"b is an error.
      if (!closed || (i < n && text[i] != ',')) return Fail("extraneous or missing \" in quoted field");
    } else {
      while (i < n && text[i] != ',') {
        if (text[i] == '"') return Fail("bare \" in non-quoted field");
        field.push_back(text[i++]);
      }
    }
    fields.push_back(std::move(field));
    if (i >= n) break;
    // Stepping past the comma before looping makes a trailing comma count: "a," gives "a" and an
    // empty field.
    ++i;  // the comma
  }
  return fields;
}

// The inverse of ReadCsvRecord for a list with at least one field. No fields and a single empty
// field both come out as empty text, so the two look alike once written.
std::string WriteCsvRecord(std::span<const std::string> fields) {
  std::string out;
  bool first = true;
  for (const auto& f : fields) {
    if (!first) out.push_back(',');
    first = false;
    // Commas and quotes have to be quoted for the record to read back the same. Empty fields stay
    // bare, since the reader takes nothing between two commas as an empty field.
    bool quote = !f.empty() && (f == "\\." || f.find_first_of(",\"\r\n") != std::string::npos ||
                                f.front() == ' ' || f.front() == '\t');
    if (!quote) {
      out += f;
      continue;
    }
    out.push_back('"');
    for (char c : f) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  return out;
}

// ---- Text ----

void Text::Copy(std::string_view s) {
  // Expects a Text that holds no buffer, because data_ is overwritten below without a release.
  // Empty input allocates nothing and leaves the members as they are.
  if (s.empty()) return;
  // The copy has no terminating zero; size_ is its only bound.
  char* p = new char[s.size()];
  std::copy(s.begin(), s.end(), p);
  data_ = p;
  size_ = s.size();
  owned_ = true;
}

// ---- Flag ----

using Storage = std::variant<std::string, std::int64_t, double, bool, std::vector<std::string>, StringMap>;

// The parts of a flag that many flags do without, made on first need by state(). The constructor
// picks the alternative of own by kind, which the casts from Target()'s untyped pointer depend on;
// a bound flag leaves own unused.
struct Flag::State {
  explicit State(FlagKind kind) {
    switch (kind) {
      case FlagKind::kText: own.emplace<std::string>(); break;
      case FlagKind::kInt: own.emplace<std::int64_t>(0); break;
      case FlagKind::kFloat: own.emplace<double>(0.0); break;
      case FlagKind::kBool: own.emplace<bool>(false); break;
      case FlagKind::kTextList:
      case FlagKind::kTextArray: own.emplace<std::vector<std::string>>(); break;
      case FlagKind::kTextMap: own.emplace<StringMap>(); break;
    }
  }
  Storage own;
  std::optional<std::string> def_value;  // absent: the kind's zero value
  std::optional<std::string> no_opt_def_val;
  std::string deprecated;
  std::string shorthand_deprecated;
  StringMap annotations;
};

namespace {

// The text ValueString gives for the kind's zero value. An empty list or map is written as
// brackets around nothing, hence "[]" for both.
const std::string& ZeroText(FlagKind kind) {
  static const std::string kZero = "0", kFalse = "false", kList = "[]";
  switch (kind) {
    case FlagKind::kText: return kEmpty;
    case FlagKind::kInt:
    case FlagKind::kFloat: return kZero;
    case FlagKind::kBool: return kFalse;
    case FlagKind::kTextList:
    case FlagKind::kTextArray:
    case FlagKind::kTextMap: return kList;
  }
  return kEmpty;
}

// Drops the type of the bound pointer; kind_ is what restores it later. A null pointer in a typed
// alternative also yields null, and the flag then uses its own storage.
void* TargetPointer(const FlagTarget& t) {
  return std::visit(
      [](auto p) -> void* {
        if constexpr (std::is_same_v<decltype(p), std::monostate>) {
          return nullptr;
        } else {
          return static_cast<void*>(p);
        }
      },
      t);
}

}  // namespace

Flag::Flag() = default;
Flag::~Flag() = default;

Flag::State& Flag::state() {
  if (!state_) state_ = std::make_unique<State>(kind_);
  return *state_;
}

// The writing side: creates State when no variable is bound, so it does not return null.
void* Flag::Target() {
  if (target_ != nullptr) return target_;
  State& st = state();
  return std::visit([](auto& v) -> void* { return &v; }, st.own);
}

// The reading side cannot create State and returns null when there is neither a bound variable nor
// a State; the getters turn that into a zero or empty value.
const void* Flag::Target() const {
  if (target_ != nullptr) return target_;
  if (!state_) return nullptr;
  return std::visit([](const auto& v) -> const void* { return &v; }, state_->own);
}

// Checks the spec before anything is built. A bound variable is overwritten already here, with the
// default, and not first when the flag is given.
Result<std::unique_ptr<Flag>> Flag::Make(const FlagSpec& spec) {
  if (!ValidName(spec.name)) return Fail(fmt::format("invalid flag name {}", text::QuoteShown(spec.name)));
  if (spec.shorthand.size() > 1 || (spec.shorthand.size() == 1 &&
                                    (static_cast<unsigned char>(spec.shorthand[0]) <= ' ' ||
                                     static_cast<unsigned char>(spec.shorthand[0]) >= 0x7f ||
                                     spec.shorthand[0] == '-' || spec.shorthand[0] == '='))) {
    return Fail(fmt::format("{} shorthand of flag {} is not one ASCII letter", text::QuoteShown(spec.shorthand),
                            text::QuoteShown(spec.name)));
  }
  // The later casts of target_ go by kind_ alone, so a variable of another type has to be turned
  // away here. Index 0 means nothing is bound.
  if (spec.target.index() != 0 && spec.target.index() != TargetIndex(spec.kind)) {
    return Fail(fmt::format("flag {}: the bound variable does not match the flag's type", text::QuoteShown(spec.name)));
  }
  std::unique_ptr<Flag> f(new Flag());
  f->name_ = spec.name;
  // A static text is referred to, not copied, so it has to outlive the flag.
  f->usage_ = spec.static_texts ? Text::Static(spec.usage) : Text(spec.usage);
  f->kind_ = spec.kind;
  f->shorthand_ = spec.shorthand.empty() ? 0 : spec.shorthand[0];
  f->persistent_ = spec.persistent;
  f->hidden_ = spec.hidden;
  f->required_ = spec.required;
  f->selects_ = spec.selects;
  f->target_ = TargetPointer(spec.target);
  // An empty default means the zero value and bypasses Assign, which refuses empty text for
  // numbers, bools and maps and would add one empty item to a kTextArray.
  if (spec.def.empty()) {
    // A bound variable starts from the flag's default, as an unbound value does.
    if (f->target_ != nullptr) {
      switch (spec.kind) {
        case FlagKind::kText: static_cast<std::string*>(f->target_)->clear(); break;
        case FlagKind::kInt: *static_cast<std::int64_t*>(f->target_) = 0; break;
        case FlagKind::kFloat: *static_cast<double*>(f->target_) = 0; break;
        case FlagKind::kBool: *static_cast<bool*>(f->target_) = false; break;
        case FlagKind::kTextList:
        case FlagKind::kTextArray: static_cast<std::vector<std::string>*>(f->target_)->clear(); break;
        case FlagKind::kTextMap: static_cast<StringMap*>(f->target_)->clear(); break;
      }
    }
  } else {
    // Assign is used rather than Set so that changed_ stays false: the flag does not count as
    // given, and the first real value replaces a default list.
    if (auto st = f->Assign(spec.def, false); !st) {
      return Fail(fmt::format("flag {}: default {}: {}", text::QuoteShown(spec.name), text::QuoteShown(spec.def), st.error().message()));
    }
    // The default is kept as ValueString shows it, not as written: "+5" becomes "5" and a bool's
    // "T" becomes "true". One that equals the zero text is not stored, since DefValue falls back
    // to it.
    std::string shown = f->ValueString();
    if (shown != ZeroText(spec.kind)) f->state().def_value = std::move(shown);
  }
  if (!spec.no_opt_def_val.empty()) f->state().no_opt_def_val = std::string(spec.no_opt_def_val);
  // Comes after hidden_ was taken from the spec, because SetDeprecated hides the flag and the
  // spec's value would undo that.
  if (!spec.deprecated.empty()) f->SetDeprecated(std::string(spec.deprecated));
  if (!spec.shorthand_deprecated.empty()) f->state().shorthand_deprecated = spec.shorthand_deprecated;
  return f;
}

// These differ from the value words UnquoteUsage falls back to: kInt is "int64" here and "int"
// there.
std::string_view TypeName(FlagKind kind) {
  switch (kind) {
    case FlagKind::kText: return "string";
    case FlagKind::kInt: return "int64";
    case FlagKind::kFloat: return "float64";
    case FlagKind::kBool: return "bool";
    case FlagKind::kTextList: return "stringSlice";
    case FlagKind::kTextMap: return "stringToString";
    case FlagKind::kTextArray: return "stringArray";
  }
  return "string";
}

// A stored text wins, even an empty one; without it a bool implies "true" and the other kinds have
// none, shown by an empty result.
const std::string& Flag::NoOptDefVal() const {
  static const std::string kTrue = "true";
  if (state_ && state_->no_opt_def_val) return *state_->no_opt_def_val;
  return kind_ == FlagKind::kBool ? kTrue : kEmpty;
}
void Flag::SetNoOptDefVal(std::string value) { state().no_opt_def_val = std::move(value); }
const std::string& Flag::Deprecated() const { return state_ ? state_->deprecated : kEmpty; }
// Hides the flag whatever the message; setting an empty message later does not show it again.
void Flag::SetDeprecated(std::string message) {
  state().deprecated = std::move(message);
  hidden_ = true;
}
const std::string& Flag::ShorthandDeprecated() const { return state_ ? state_->shorthand_deprecated : kEmpty; }
void Flag::SetShorthandDeprecated(std::string message) { state().shorthand_deprecated = std::move(message); }

// The required mark is held in required_ rather than in the map, so this key is answered without a
// State. Other results are views into the map and last until that entry changes.
std::optional<std::string_view> Flag::Annotation(std::string_view key) const {
  if (key == kRequiredAnnotation) {
    if (required_) return std::string_view("true");
    return std::nullopt;
  }
  if (!state_) return std::nullopt;
  auto it = state_->annotations.find(std::string(key));
  if (it == state_->annotations.end()) return std::nullopt;
  return std::string_view(it->second);
}

void Flag::SetAnnotation(std::string_view key, std::string value) {
  if (key == kRequiredAnnotation) {
    // A value other than "true" clears the mark.
    required_ = value == "true";
    return;
  }
  state().annotations[std::string(key)] = std::move(value);
}

const std::string& Flag::DefValue() const {
  if (state_ && state_->def_value) return *state_->def_value;
  return ZeroText(kind_);
}

bool Flag::DefaultIsZero() const { return DefValue() == ZeroText(kind_); }

// Parses value by kind and stores it. Kinds that can fail parse into a local first, so a refused
// text leaves the old value in place. append matters just for lists and maps, and changed_ is left
// to the caller.
Status Flag::Assign(std::string_view value, bool append) {
  switch (kind_) {
    case FlagKind::kText:
      static_cast<std::string*>(Target())->assign(value);
      return Ok();
    case FlagKind::kInt: {
      auto v = ParseInt(value);
      if (!v) return std::unexpected(v.error());
      *static_cast<std::int64_t*>(Target()) = *v;
      return Ok();
    }
    case FlagKind::kFloat: {
      auto v = ParseFloat(value);
      if (!v) return std::unexpected(v.error());
      *static_cast<double*>(Target()) = *v;
      return Ok();
    }
    case FlagKind::kBool: {
      auto v = ParseBool(value);
      if (!v) return std::unexpected(v.error());
      *static_cast<bool*>(Target()) = *v;
      return Ok();
    }
    case FlagKind::kTextList: {
      std::vector<std::string> items;
      // The CSV reader would turn empty text into one empty item. Skipping it makes an empty value
      // add nothing when appending and clear the list otherwise.
      if (!value.empty()) {
        auto rec = ReadCsvRecord(value);
        if (!rec) return std::unexpected(rec.error());
        items = std::move(*rec);
      }
      auto& dest = *static_cast<std::vector<std::string>*>(Target());
      if (append) {
        dest.insert(dest.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
      } else {
        dest = std::move(items);
      }
      return Ok();
    }
    // The text is one item, commas included: "a,b" adds a single item here but two to a kTextList.
    // An empty text is an item as well.
    case FlagKind::kTextArray: {
      auto& dest = *static_cast<std::vector<std::string>*>(Target());
      if (!append) dest.clear();
      dest.emplace_back(value);
      return Ok();
    }
    case FlagKind::kTextMap: {
      auto pairs = ParsePairs(value);
      if (!pairs) return std::unexpected(pairs.error());
      auto& dest = *static_cast<StringMap*>(Target());
      if (append) {
        // Merging overwrites keys already present and keeps the rest.
        for (auto& [k, v] : *pairs) dest[k] = std::move(v);
      } else {
        dest = std::move(*pairs);
      }
      return Ok();
    }
  }
  return Ok();
}

Status Flag::Set(std::string_view value) {
  // The first value replaces the default and later ones add to it: a list with default x, set to
  // "a" and then "b,c", holds a, b, c. Single-valued kinds are replaced each time.
  bool append = changed_ && (kind_ == FlagKind::kTextList || kind_ == FlagKind::kTextArray || kind_ == FlagKind::kTextMap);
  if (auto st = Assign(value, append); !st) return st;
  // Reached on success alone, so after a refused first value the next one still replaces the
  // default.
  changed_ = true;
  return Ok();
}

// Like the getters below, checks the kind before the cast: asking for the wrong type gives the
// empty or zero value, not a misread variable.
const std::string& Flag::GetString() const {
  const void* t = kind_ == FlagKind::kText ? Target() : nullptr;
  return t ? *static_cast<const std::string*>(t) : kEmpty;
}
std::int64_t Flag::GetInt() const {
  const void* t = kind_ == FlagKind::kInt ? Target() : nullptr;
  return t ? *static_cast<const std::int64_t*>(t) : 0;
}
double Flag::GetFloat() const {
  const void* t = kind_ == FlagKind::kFloat ? Target() : nullptr;
  return t ? *static_cast<const double*>(t) : 0.0;
}
bool Flag::GetBool() const {
  const void* t = kind_ == FlagKind::kBool ? Target() : nullptr;
  return t ? *static_cast<const bool*>(t) : false;
}
const std::vector<std::string>& Flag::GetStrings() const {
  const void* t = kind_ == FlagKind::kTextList || kind_ == FlagKind::kTextArray ? Target() : nullptr;
  return t ? *static_cast<const std::vector<std::string>*>(t) : kEmptyList;
}
const StringMap& Flag::GetStringMap() const {
  const void* t = kind_ == FlagKind::kTextMap ? Target() : nullptr;
  return t ? *static_cast<const StringMap*>(t) : kEmptyMap;
}

// The value as text, also used for the stored default. Map entries are joined to key=value before
// quoting, so a with value "1,2" shows as ["a=1,2"].
std::string Flag::ValueString() const {
  switch (kind_) {
    case FlagKind::kText: return GetString();
    case FlagKind::kInt: return std::to_string(GetInt());
    case FlagKind::kFloat: return FormatFloat(GetFloat());
    case FlagKind::kBool: return GetBool() ? "true" : "false";
    case FlagKind::kTextList:
    case FlagKind::kTextArray: return "[" + WriteCsvRecord(GetStrings()) + "]";
    case FlagKind::kTextMap: {
      std::vector<std::string> pairs;
      for (const auto& [k, v] : GetStringMap()) pairs.push_back(k + "=" + v);
      return "[" + WriteCsvRecord(pairs) + "]";
    }
  }
  return {};
}

// ---- listing ----

UnquotedUsage UnquoteUsage(const Flag& flag) {
  std::string_view usage = flag.usage();
  // The first backquoted word in the usage names the value and loses its quotes: "write to `file`"
  // gives "file" and "write to file". A lone backquote stays in the text.
  auto open = usage.find('`');
  if (open != std::string_view::npos) {
    auto close = usage.find('`', open + 1);
    if (close != std::string_view::npos) {
      std::string word(usage.substr(open + 1, close - open - 1));
      return {word, std::string(usage.substr(0, open)) + word + std::string(usage.substr(close + 1))};
    }
  }
  std::string word;
  switch (flag.kind()) {
    case FlagKind::kText: word = "string"; break;
    case FlagKind::kInt: word = "int"; break;
    case FlagKind::kFloat: word = "float"; break;
    case FlagKind::kBool: break;
    case FlagKind::kTextList: word = "strings"; break;
    case FlagKind::kTextArray: word = "stringArray"; break;
    case FlagKind::kTextMap: word = "stringToString"; break;
  }
  return {word, std::string(usage)};
}

// Works in two passes: the first builds the left parts and finds the widest, the second pads them
// so the descriptions line up. Null and hidden flags are skipped, and no visible flag gives empty
// text.
std::string FlagUsages(std::span<const Flag* const> flags) {
  std::vector<const Flag*> visible;
  visible.reserve(flags.size());
  for (const Flag* f : flags) {
    if (f != nullptr && !f->hidden()) visible.push_back(f);
  }
  // Stable, so flags of the same name keep the order they were passed in.
  std::stable_sort(visible.begin(), visible.end(),
                   [](const Flag* a, const Flag* b) { return a->name() < b->name(); });
  struct Line {
    std::string head;
    std::string tail;
  };
  std::vector<Line> lines;
  lines.reserve(visible.size());
  std::size_t width = 0;
  for (const Flag* f : visible) {
    Line line;
    // A deprecated shorthand is left out. The six spaces of the other form take the width of "
    // -x, ", which keeps the long names aligned.
    if (f->shorthand() != 0 && f->ShorthandDeprecated().empty()) {
      line.head = fmt::format("  -{}, --{}", f->shorthand(), f->name());
    } else {
      line.head = fmt::format("      --{}", f->name());
    }
    auto [word, usage] = UnquoteUsage(*f);
    // A switch shows no value word.
    if (!word.empty() && !f->IsSwitch()) line.head += " " + word;
    // Shows what the flag means when given without a value: [="x"] for a text, [=5] for a number.
    // A bool's usual "true" goes without saying.
    const std::string& no_opt = f->NoOptDefVal();
    if (!no_opt.empty()) {
      if (f->kind() == FlagKind::kText) {
        line.head += "[=\"" + no_opt + "\"]";
      } else if (f->kind() != FlagKind::kBool || no_opt != "true") {
        line.head += "[=" + no_opt + "]";
      }
    }
    width = std::max(width, line.head.size());
    line.tail = std::move(usage);
    if (!f->DefaultIsZero()) {
      if (f->kind() == FlagKind::kText) {
        line.tail += " (default " + text::QuoteShown(f->DefValue()) + ")";
      } else {
        line.tail += " (default " + f->DefValue() + ")";
      }
    }
    if (!f->Deprecated().empty()) line.tail += " (DEPRECATED: " + f->Deprecated() + ")";
    lines.push_back(std::move(line));
  }
  std::string out;
  // Leaves three spaces after the widest left part: with widths 14 and 20 the descriptions start
  // at column 23, after 9 and 3 spaces. Widths are counted in bytes.
  const std::size_t column = width + 3;
  const std::string indent = "\n" + std::string(column, ' ');
  for (const auto& line : lines) {
    out += line.head;
    out.append(column - line.head.size(), ' ');
    // Continuation lines of a description start in the description column.
    std::size_t start = 0;
    while (true) {
      auto nl = line.tail.find('\n', start);
      if (nl == std::string::npos) {
        out.append(line.tail, start, std::string::npos);
        break;
      }
      out.append(line.tail, start, nl - start);
      out += indent;
      start = nl + 1;
    }
    out.push_back('\n');
  }
  return out;
}

}  // namespace tessel::lib::cli
