#include "lib/cli/flag.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

namespace tessel::lib::cli {
namespace {

const std::string kEmpty;
const std::vector<std::string> kEmptyList;
const StringMap kEmptyMap;

// Index of the FlagTarget alternative that matches a kind.
constexpr std::size_t TargetIndex(FlagKind kind) { return static_cast<std::size_t>(kind) + 1; }

Result<std::int64_t> ParseInt(std::string_view s) {
  std::string_view digits = s;
  bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || (plus && digits.front() == '-')) return Fail("invalid syntax");
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec == std::errc::result_out_of_range) return Fail("value out of range");
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return Fail("invalid syntax");
  return v;
}

Result<double> ParseFloat(std::string_view s) {
  std::string_view digits = s;
  bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || (plus && digits.front() == '-')) return Fail("invalid syntax");
  double v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec == std::errc::result_out_of_range) return Fail("value out of range");
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return Fail("invalid syntax");
  return v;
}

Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return Fail("invalid syntax");
}

Result<StringMap> ParsePairs(std::string_view s) {
  std::vector<std::string> pairs;
  auto equals = std::count(s.begin(), s.end(), '=');
  if (equals == 0) return Fail(fmt::format("{} must be formatted as key=value", s));
  if (equals == 1) {
    // One pair: commas belong to the value.
    std::string_view one = s;
    while (!one.empty() && one.front() == '"') one.remove_prefix(1);
    while (!one.empty() && one.back() == '"') one.remove_suffix(1);
    pairs.emplace_back(one);
  } else {
    auto rec = ReadCsvRecord(s);
    if (!rec) return std::unexpected(rec.error());
    pairs = std::move(*rec);
  }
  StringMap out;
  for (const auto& pair : pairs) {
    auto eq = pair.find('=');
    if (eq == std::string::npos) return Fail(fmt::format("{} must be formatted as key=value", pair));
    out[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  return out;
}

bool ValidName(std::string_view name) {
  if (name.empty() || name.front() == '-') return false;
  for (char c : name) {
    if (c == '=' || static_cast<unsigned char>(c) <= ' ') return false;
  }
  return true;
}

}  // namespace

// ---- text helpers ----

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string QuoteChar(char ch) {
  auto c = static_cast<unsigned char>(ch);
  if (c == '\'') return "'\\''";
  if (c == '\\') return "'\\\\'";
  if (c < 0x20 || c >= 0x7f) return fmt::format("'\\x{:02x}'", c);
  return std::string{'\'', ch, '\''};
}

std::string FormatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[64];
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
  if (exp < -4 || exp >= 6) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += "0";
    out += std::to_string(a);
    return out;
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  auto int_len = static_cast<std::size_t>(exp) + 1;
  if (digits.size() <= int_len) {
    out += digits;
    out.append(int_len - digits.size(), '0');
  } else {
    out += digits.substr(0, int_len) + "." + digits.substr(int_len);
  }
  return out;
}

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
      if (!closed || (i < n && text[i] != ',')) return Fail("extraneous or missing \" in quoted field");
    } else {
      while (i < n && text[i] != ',') {
        if (text[i] == '"') return Fail("bare \" in non-quoted field");
        field.push_back(text[i++]);
      }
    }
    fields.push_back(std::move(field));
    if (i >= n) break;
    ++i;  // the comma
  }
  return fields;
}

std::string WriteCsvRecord(std::span<const std::string> fields) {
  std::string out;
  bool first = true;
  for (const auto& f : fields) {
    if (!first) out.push_back(',');
    first = false;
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

// ---- Flag ----

Result<std::unique_ptr<Flag>> Flag::Make(const FlagSpec& spec) {
  if (!ValidName(spec.name)) return Fail(fmt::format("invalid flag name {}", Quote(spec.name)));
  if (spec.shorthand.size() > 1 || (spec.shorthand.size() == 1 &&
                                    (static_cast<unsigned char>(spec.shorthand[0]) <= ' ' ||
                                     static_cast<unsigned char>(spec.shorthand[0]) >= 0x7f ||
                                     spec.shorthand[0] == '-' || spec.shorthand[0] == '='))) {
    return Fail(fmt::format("{} shorthand of flag {} is not one ASCII letter", Quote(spec.shorthand),
                            Quote(spec.name)));
  }
  if (spec.target.index() != 0 && spec.target.index() != TargetIndex(spec.kind)) {
    return Fail(fmt::format("flag {}: the bound variable does not match the flag's type", Quote(spec.name)));
  }
  std::unique_ptr<Flag> f(new Flag());
  f->name_ = spec.name;
  f->usage_ = spec.usage;
  f->kind_ = spec.kind;
  f->shorthand_ = spec.shorthand.empty() ? 0 : spec.shorthand[0];
  f->persistent_ = spec.persistent;
  f->hidden_ = spec.hidden;
  f->target_ = spec.target;
  switch (spec.kind) {
    case FlagKind::kText: f->own_.emplace<std::string>(); break;
    case FlagKind::kInt: f->own_.emplace<std::int64_t>(0); break;
    case FlagKind::kFloat: f->own_.emplace<double>(0.0); break;
    case FlagKind::kBool: f->own_.emplace<bool>(false); break;
    case FlagKind::kTextList: f->own_.emplace<std::vector<std::string>>(); break;
    case FlagKind::kTextMap: f->own_.emplace<StringMap>(); break;
  }
  if (spec.def.empty()) {
    // A bound variable starts from the flag's default, as an unbound value does.
    switch (spec.kind) {
      case FlagKind::kText:
        if (auto* p = std::get_if<std::string*>(&f->target_)) (*p)->clear();
        f->def_value_.clear();
        break;
      case FlagKind::kInt:
        if (auto* p = std::get_if<std::int64_t*>(&f->target_)) **p = 0;
        f->def_value_ = "0";
        break;
      case FlagKind::kFloat:
        if (auto* p = std::get_if<double*>(&f->target_)) **p = 0;
        f->def_value_ = "0";
        break;
      case FlagKind::kBool:
        if (auto* p = std::get_if<bool*>(&f->target_)) **p = false;
        f->def_value_ = "false";
        break;
      case FlagKind::kTextList:
        if (auto* p = std::get_if<std::vector<std::string>*>(&f->target_)) (*p)->clear();
        f->def_value_ = "[]";
        break;
      case FlagKind::kTextMap:
        if (auto* p = std::get_if<StringMap*>(&f->target_)) (*p)->clear();
        f->def_value_ = "[]";
        break;
    }
  } else {
    if (auto st = f->Assign(spec.def, false); !st) {
      return Fail(fmt::format("flag {}: default {}: {}", Quote(spec.name), Quote(spec.def), st.error().message()));
    }
    f->def_value_ = f->ValueString();
  }
  std::string_view no_opt = spec.no_opt_def_val;
  if (no_opt.empty() && spec.kind == FlagKind::kBool) no_opt = "true";
  if (!no_opt.empty()) f->extra().no_opt_def_val = no_opt;
  if (!spec.deprecated.empty()) f->SetDeprecated(std::string(spec.deprecated));
  if (!spec.shorthand_deprecated.empty()) f->extra().shorthand_deprecated = spec.shorthand_deprecated;
  if (spec.required) f->SetRequired(true);
  return f;
}

std::string_view TypeName(FlagKind kind) {
  switch (kind) {
    case FlagKind::kText: return "string";
    case FlagKind::kInt: return "int64";
    case FlagKind::kFloat: return "float64";
    case FlagKind::kBool: return "bool";
    case FlagKind::kTextList: return "stringSlice";
    case FlagKind::kTextMap: return "stringToString";
  }
  return "string";
}

Flag::Extra& Flag::extra() {
  if (!extra_) extra_ = std::make_unique<Extra>();
  return *extra_;
}

const std::string& Flag::NoOptDefVal() const { return extra_ ? extra_->no_opt_def_val : kEmpty; }
void Flag::SetNoOptDefVal(std::string value) { extra().no_opt_def_val = std::move(value); }
const std::string& Flag::Deprecated() const { return extra_ ? extra_->deprecated : kEmpty; }
void Flag::SetDeprecated(std::string message) {
  extra().deprecated = std::move(message);
  hidden_ = true;
}
const std::string& Flag::ShorthandDeprecated() const { return extra_ ? extra_->shorthand_deprecated : kEmpty; }
void Flag::SetShorthandDeprecated(std::string message) { extra().shorthand_deprecated = std::move(message); }

const std::string* Flag::Annotation(std::string_view key) const {
  if (!extra_) return nullptr;
  auto it = extra_->annotations.find(std::string(key));
  return it == extra_->annotations.end() ? nullptr : &it->second;
}
void Flag::SetAnnotation(std::string_view key, std::string value) {
  extra().annotations[std::string(key)] = std::move(value);
}
const StringMap& Flag::Annotations() const { return extra_ ? extra_->annotations : kEmptyMap; }
bool Flag::IsRequired() const {
  const std::string* v = Annotation(kRequiredAnnotation);
  return v != nullptr && *v == "true";
}
void Flag::SetRequired(bool required) {
  if (required) {
    SetAnnotation(kRequiredAnnotation, "true");
  } else if (extra_) {
    extra_->annotations.erase(std::string(kRequiredAnnotation));
  }
}

bool Flag::DefaultIsZero() const {
  switch (kind_) {
    case FlagKind::kText: return def_value_.empty();
    case FlagKind::kInt:
    case FlagKind::kFloat: return def_value_ == "0";
    case FlagKind::kBool: return def_value_ == "false";
    case FlagKind::kTextList:
    case FlagKind::kTextMap: return def_value_ == "[]";
  }
  return true;
}

Status Flag::Assign(std::string_view value, bool append) {
  switch (kind_) {
    case FlagKind::kText: {
      auto* p = std::get_if<std::string*>(&target_);
      (p ? **p : std::get<std::string>(own_)).assign(value);
      return Ok();
    }
    case FlagKind::kInt: {
      auto v = ParseInt(value);
      if (!v) return std::unexpected(v.error());
      auto* p = std::get_if<std::int64_t*>(&target_);
      (p ? **p : std::get<std::int64_t>(own_)) = *v;
      return Ok();
    }
    case FlagKind::kFloat: {
      auto v = ParseFloat(value);
      if (!v) return std::unexpected(v.error());
      auto* p = std::get_if<double*>(&target_);
      (p ? **p : std::get<double>(own_)) = *v;
      return Ok();
    }
    case FlagKind::kBool: {
      auto v = ParseBool(value);
      if (!v) return std::unexpected(v.error());
      auto* p = std::get_if<bool*>(&target_);
      (p ? **p : std::get<bool>(own_)) = *v;
      return Ok();
    }
    case FlagKind::kTextList: {
      std::vector<std::string> items;
      if (!value.empty()) {
        auto rec = ReadCsvRecord(value);
        if (!rec) return std::unexpected(rec.error());
        items = std::move(*rec);
      }
      auto* p = std::get_if<std::vector<std::string>*>(&target_);
      auto& dest = p ? **p : std::get<std::vector<std::string>>(own_);
      if (append) {
        dest.insert(dest.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
      } else {
        dest = std::move(items);
      }
      return Ok();
    }
    case FlagKind::kTextMap: {
      auto pairs = ParsePairs(value);
      if (!pairs) return std::unexpected(pairs.error());
      auto* p = std::get_if<StringMap*>(&target_);
      auto& dest = p ? **p : std::get<StringMap>(own_);
      if (append) {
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
  bool append = changed_ && (kind_ == FlagKind::kTextList || kind_ == FlagKind::kTextMap);
  if (auto st = Assign(value, append); !st) return st;
  changed_ = true;
  return Ok();
}

const std::string& Flag::GetString() const {
  if (kind_ != FlagKind::kText) return kEmpty;
  if (auto* p = std::get_if<std::string*>(&target_)) return **p;
  return std::get<std::string>(own_);
}
std::int64_t Flag::GetInt() const {
  if (kind_ != FlagKind::kInt) return 0;
  if (auto* p = std::get_if<std::int64_t*>(&target_)) return **p;
  return std::get<std::int64_t>(own_);
}
double Flag::GetFloat() const {
  if (kind_ != FlagKind::kFloat) return 0;
  if (auto* p = std::get_if<double*>(&target_)) return **p;
  return std::get<double>(own_);
}
bool Flag::GetBool() const {
  if (kind_ != FlagKind::kBool) return false;
  if (auto* p = std::get_if<bool*>(&target_)) return **p;
  return std::get<bool>(own_);
}
const std::vector<std::string>& Flag::GetStrings() const {
  if (kind_ != FlagKind::kTextList) return kEmptyList;
  if (auto* p = std::get_if<std::vector<std::string>*>(&target_)) return **p;
  return std::get<std::vector<std::string>>(own_);
}
const StringMap& Flag::GetStringMap() const {
  if (kind_ != FlagKind::kTextMap) return kEmptyMap;
  if (auto* p = std::get_if<StringMap*>(&target_)) return **p;
  return std::get<StringMap>(own_);
}

std::string Flag::ValueString() const {
  switch (kind_) {
    case FlagKind::kText: return GetString();
    case FlagKind::kInt: return std::to_string(GetInt());
    case FlagKind::kFloat: return FormatFloat(GetFloat());
    case FlagKind::kBool: return GetBool() ? "true" : "false";
    case FlagKind::kTextList: return "[" + WriteCsvRecord(GetStrings()) + "]";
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
  const std::string& usage = flag.usage();
  auto open = usage.find('`');
  if (open != std::string::npos) {
    auto close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string word = usage.substr(open + 1, close - open - 1);
      return {word, usage.substr(0, open) + word + usage.substr(close + 1)};
    }
  }
  std::string word;
  switch (flag.kind()) {
    case FlagKind::kText: word = "string"; break;
    case FlagKind::kInt: word = "int"; break;
    case FlagKind::kFloat: word = "float"; break;
    case FlagKind::kBool: break;
    case FlagKind::kTextList: word = "strings"; break;
    case FlagKind::kTextMap: word = "stringToString"; break;
  }
  return {word, usage};
}

std::string FlagUsages(std::span<const Flag* const> flags) {
  std::vector<const Flag*> visible;
  visible.reserve(flags.size());
  for (const Flag* f : flags) {
    if (f != nullptr && !f->hidden()) visible.push_back(f);
  }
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
    if (f->shorthand() != 0 && f->ShorthandDeprecated().empty()) {
      line.head = fmt::format("  -{}, --{}", f->shorthand(), f->name());
    } else {
      line.head = fmt::format("      --{}", f->name());
    }
    auto [word, usage] = UnquoteUsage(*f);
    if (!word.empty()) line.head += " " + word;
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
        line.tail += " (default " + Quote(f->DefValue()) + ")";
      } else {
        line.tail += " (default " + f->DefValue() + ")";
      }
    }
    if (!f->Deprecated().empty()) line.tail += " (DEPRECATED: " + f->Deprecated() + ")";
    lines.push_back(std::move(line));
  }
  std::string out;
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
