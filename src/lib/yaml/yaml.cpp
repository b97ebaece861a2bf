#include "lib/yaml/yaml.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "lib/text/controls.h"

namespace tessel::lib::yaml {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i. Invalid bytes
// give -1 and advance by one.
int32_t DecodeAt(std::string_view s, size_t& i) {
  utf8proc_int32_t cp = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0) {
    ++i;
    return -1;
  }
  i += static_cast<size_t>(n);
  return cp;
}

std::vector<int32_t> CodePoints(std::string_view s) {
  std::vector<int32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(DecodeAt(s, i));
  return out;
}

bool IsLetter(int32_t cp) {
  if (cp < 0) return false;
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool IsDigit(int32_t cp) { return cp >= '0' && cp <= '9'; }

// Compares two runs of decimal digits by value (any length).
int CompareDigits(const std::vector<int32_t>& a, size_t ab, size_t ae, const std::vector<int32_t>& b, size_t bb,
                  size_t be) {
  while (ab < ae && a[ab] == '0') ++ab;
  while (bb < be && b[bb] == '0') ++bb;
  if (ae - ab != be - bb) return ae - ab < be - bb ? -1 : 1;
  for (; ab < ae; ++ab, ++bb)
    if (a[ab] != b[bb]) return a[ab] < b[bb] ? -1 : 1;
  return 0;
}

}  // namespace

bool NaturalLess(std::string_view as, std::string_view bs) {
  const auto a = CodePoints(as);
  const auto b = CodePoints(bs);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] == b[i]) continue;
    const bool al = IsLetter(a[i]);
    const bool bl = IsLetter(b[i]);
    if (al && bl) return a[i] < b[i];
    if (al || bl) return bl;
    // Both non-letters: compare the digit runs that start here. Inside a number whose earlier
    // digits are not all zero, leading zeros of the rest count as digits.
    bool inside = false;
    if (a[i] == '0' || b[i] == '0') {
      for (size_t j = i; j-- > 0 && IsDigit(a[j]);) {
        if (a[j] != '0') {
          inside = true;
          break;
        }
      }
    }
    size_t ae = i, be = i;
    while (ae < a.size() && IsDigit(a[ae])) ++ae;
    while (be < b.size() && IsDigit(b[be])) ++be;
    int c = 0;
    if (inside) {
      // Same length runs compare digit by digit; otherwise the longer run is the larger value.
      if (ae - i != be - i) c = ae - i < be - i ? -1 : 1;
      else c = CompareDigits(a, i, ae, b, i, be);
    } else {
      c = CompareDigits(a, i, ae, b, i, be);
    }
    if (c != 0) return c < 0;
    if (ae != be) return ae < be;
    return a[i] < b[i];
  }
  return a.size() < b.size();
}

std::string FormatFloat(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  bool neg = false;
  if (!sci.empty() && sci[0] == '-') {
    neg = true;
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  // Trailing zeros of the mantissa carry nothing.
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += eb;
  } else if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else {
    const size_t whole = static_cast<size_t>(exp) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
    } else {
      out.append(digits, 0, whole);
      out += '.';
      out.append(digits, whole, std::string::npos);
    }
  }
  return out;
}

std::string FormatYamlFloat(double d) {
  std::string out = FormatFloat(d);
  if (const size_t e = out.find('e'); e != std::string::npos && out.find('.') == std::string::npos) out.insert(e, ".0");
  return out;
}

std::string FormatYamlNumber(std::string_view literal) {
  std::string out(literal);
  const size_t e = out.find_first_of("eE");
  if (e == std::string::npos) return out;
  if (e + 1 < out.size() && out[e + 1] != '-' && out[e + 1] != '+') out.insert(e + 1, "+");
  if (out.find('.') == std::string::npos) out.insert(e, ".0");
  return out;
}

namespace {


// Printable in YAML's sense (tab and breaks excluded: they need escapes or block style).
bool IsPrintable(int32_t cp) {
  if (cp < 0) return false;
  if (cp >= 0x20 && cp <= 0x7E) return true;
  if (lib::text::IsControl(cp)) return false;
  if (cp == 0x85 || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
  if (cp >= 0xA0 && cp <= 0xD7FF) return true;
  if (cp >= 0xE000 && cp <= 0xFFFD) return true;
  return cp >= 0x10000 && cp <= 0x10FFFF;
}

bool AllOf(std::string_view s, bool (*pred)(char)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) { return pred(c); });
}
bool Dec(char c) { return (c >= '0' && c <= '9') || c == '_'; }
bool Oct(char c) { return (c >= '0' && c <= '7') || c == '_'; }
bool Hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '_'; }
bool Bin(char c) { return c == '0' || c == '1' || c == '_'; }

bool LooksLikeNumber(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.empty()) return false;
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  if (s.size() > 2 && s[0] == '0') {
    char k = s[1];
    if (k == 'x' || k == 'X') return AllOf(s.substr(2), Hex);
    if (k == 'b' || k == 'B') return AllOf(s.substr(2), Bin);
    if (k == 'o' || k == 'O') return AllOf(s.substr(2), Oct);
  }
  // Sexagesimal (1:30, 1:30.5), as older readers take them.
  if (s.find(':') != std::string_view::npos) {
    if (!Dec(s[0]) || s[0] == '_') return false;
    bool digits_seen = false;
    for (size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if (Dec(c)) digits_seen = true;
      else if (c == ':' && digits_seen) digits_seen = false;
      else if (c == '.') return AllOf(s.substr(i + 1), Dec) || i + 1 == s.size();
      else return false;
    }
    return digits_seen;
  }
  // Decimal integers and floats: digits [. digits] [e [sign] digits], or . digits ...
  size_t i = 0;
  bool mant = false;
  while (i < s.size() && Dec(s[i])) {
    mant = mant || s[i] != '_';
    ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && Dec(s[i])) {
      mant = mant || s[i] != '_';
      ++i;
    }
  }
  if (!mant) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  return i == s.size();
}

bool LooksLikeDate(std::string_view s) {
  auto digits = [&](size_t from, size_t n) {
    if (from + n > s.size()) return false;
    for (size_t k = from; k < from + n; ++k)
      if (s[k] < '0' || s[k] > '9') return false;
    return true;
  };
  return digits(0, 4) && s.size() >= 8 && s[4] == '-' && digits(5, 1);
}

// Would a plain scalar with this text read as something other than a text?
bool ResolvesToOtherType(std::string_view s) {
  static constexpr std::string_view kWords[] = {
      "~",    "null", "Null", "NULL", "y",     "Y",     "yes",   "Yes", "YES", "n",   "N",   "no",
      "No",   "NO",   "true", "True", "TRUE",  "false", "False", "FALSE", "on", "On", "ON", "off",
      "Off",  "OFF",  "<<",   "="};
  for (auto w : kWords)
    if (s == w) return true;
  return LooksLikeNumber(s) || LooksLikeDate(s);
}

bool IsBlank(int32_t cp) { return cp == ' ' || cp == '\t'; }

// May the text stand as a plain scalar in block context, syntax-wise? Every character it
// looks at is ASCII, so the bytes are read: no byte of a longer UTF-8 sequence is one of them.
bool PlainAllowed(std::string_view s) {
  if (s.empty()) return false;
  if (s.starts_with("---") || s.starts_with("...")) return false;
  if (s.front() == ' ' || s.back() == ' ') return false;
  const auto followed_by_blank = [&](size_t i) { return i + 1 >= s.size() || IsBlank(s[i + 1]); };
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 0) {
      switch (c) {
        case '#': case ',': case '[': case ']': case '{': case '}': case '&': case '*': case '!':
        case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
          return false;
        case '?': case ':': case '-':
          if (followed_by_blank(i)) return false;
          break;
        default:
          break;
      }
    } else {
      if (c == ':' && followed_by_blank(i)) return false;
      if (c == '#' && IsBlank(s[i - 1])) return false;
    }
  }
  return true;
}

}  // namespace

ScalarStyle StyleOf(std::string_view text, bool is_key) {
  if (text.empty()) return ScalarStyle::DoubleQuoted;
  // Character by character: a long text is not widened into code points.
  bool has_newline = false, only_newlines = true;
  for (size_t i = 0; i < text.size();) {
    const int32_t c = DecodeAt(text, i);
    if (c == '\n') {
      has_newline = true;
      continue;
    }
    only_newlines = false;
    if (!IsPrintable(c)) return ScalarStyle::DoubleQuoted;
  }
  if (has_newline) {
    if (is_key || only_newlines || text.front() == ' ') return ScalarStyle::DoubleQuoted;
    return ScalarStyle::Literal;
  }
  if (ResolvesToOtherType(text)) return ScalarStyle::DoubleQuoted;
  if (!PlainAllowed(text)) return ScalarStyle::SingleQuoted;
  return ScalarStyle::Plain;
}

namespace {

constexpr size_t kBlock = size_t{1} << 20;

// Hands the text written so far to the stream once it passes kBlock bytes, so that a long
// scalar goes out a block at a time; without a stream the text is the whole document.
struct Spill {
  std::ostream* os = nullptr;
  void operator()(std::string& out) const {
    if (os == nullptr || out.size() < kBlock) return;
    os->write(out.data(), static_cast<std::streamsize>(out.size()));
    out.clear();
  }
};

void AppendDoubleQuoted(std::string& out, std::string_view s, const Spill& spill) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    spill(out);
    const size_t start = i;
    const int32_t cp = DecodeAt(s, i);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    char buf[16];
    if (cp < 0) {
      out += "\\ufffd";
    } else if (IsPrintable(cp)) {
      out.append(s.substr(start, i - start));
    } else if (cp <= 0xFF) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    }
  }
  out += '"';
}

void AppendSingleQuoted(std::string& out, std::string_view s, const Spill& spill) {
  out += '\'';
  for (char c : s) {
    spill(out);
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
}

void AppendPlain(std::string& out, std::string_view s, const Spill& spill) {
  while (!s.empty()) {
    // Up to the block's end; past it (no stream takes the blocks) the rest at once.
    const size_t n = out.size() < kBlock ? std::min(s.size(), kBlock - out.size()) : s.size();
    out.append(s.substr(0, n));
    s.remove_prefix(n);
    spill(out);
  }
}

void Pad(std::string& out, int n) { out.append(static_cast<size_t>(n), ' '); }

// Block indicator and the lines of a literal scalar; the lines are indented by `indent`.
void AppendLiteral(std::string& out, std::string_view s, int indent, const Spill& spill) {
  size_t trailing = 0;
  while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
  out += trailing == 0 ? "|-" : trailing == 1 ? "|" : "|+";
  out += '\n';
  std::string_view body = s.substr(0, s.size() - (trailing > 0 ? 1 : 0));
  size_t start = 0;
  for (;;) {
    size_t nl = body.find('\n', start);
    std::string_view line = body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty()) Pad(out, indent);
    AppendPlain(out, line, spill);
    out += '\n';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

// A scalar text (no line break appended, except after a literal block, which ends its lines).
void AppendText(std::string& out, std::string_view s, bool is_key, int indent, const Spill& spill) {
  switch (StyleOf(s, is_key)) {
    case ScalarStyle::Plain: AppendPlain(out, s, spill); break;
    case ScalarStyle::SingleQuoted: AppendSingleQuoted(out, s, spill); break;
    case ScalarStyle::DoubleQuoted: AppendDoubleQuoted(out, s, spill); break;
    case ScalarStyle::Literal: AppendLiteral(out, s, indent, spill); break;
  }
}

bool IsLiteral(const json::Value& v) { return v.is_string() && StyleOf(v.as_string(), false) == ScalarStyle::Literal; }

// A scalar or empty container, then the line break.
void AppendScalarLine(std::string& out, const json::Value& v, int block_indent, const Spill& spill) {
  switch (v.type()) {
    case json::Type::Null: out += "null"; break;
    case json::Type::Bool: out += v.as_bool() ? "true" : "false"; break;
    case json::Type::Int: out += std::to_string(v.as_int()); break;
    case json::Type::UInt: out += std::to_string(v.as_uint()); break;
    case json::Type::Double: out += FormatYamlFloat(v.as_double()); break;
    case json::Type::RawNumber: out += FormatYamlNumber(v.as_raw_number()); break;
    case json::Type::String:
      if (IsLiteral(v)) {
        AppendLiteral(out, v.as_string(), block_indent, spill);
        return;
      }
      AppendText(out, v.as_string(), false, block_indent, spill);
      break;
    case json::Type::Array: out += "[]"; break;
    case json::Type::Object: out += "{}"; break;
  }
  out += '\n';
}

// The document written in blocks: to a stream when there is one (each block once it passes
// kBlock bytes, a long scalar a block at a time), else into one text. Arrays that `lazy` names are
// written element by element as each is made.
class Emitter {
 public:
  Emitter(std::ostream* os, const json::LazyArrays* lazy) : os_(os), spill_{os}, lazy_(lazy) {
    if (os_ != nullptr) out.reserve(kBlock + 4096);
  }
  std::string out;

  void Document(const json::Value& value) {
    if (value.is_object() && IsBlock(value))
      Mapping(value.as_object(), 0, false);
    else if (value.is_array() && IsBlock(value))
      Sequence(value, 0, false);
    else
      AppendScalarLine(out, value, 2, spill_);
    Flush();
  }
  void Flush() {
    if (os_ == nullptr || out.empty()) return;
    os_->write(out.data(), static_cast<std::streamsize>(out.size()));
    out.clear();
  }

 private:
  size_t LazySize(const json::Value& v) const { return lazy_ != nullptr && v.is_array() ? lazy_->Size(v) : 0; }
  bool IsBlock(const json::Value& v) const {
    return (v.is_object() && !v.as_object().empty()) || (v.is_array() && (!v.as_array().empty() || LazySize(v) > 0));
  }
  void MaybeFlush() { spill_(out); }
  // A stream that took no more (a reader gone) is written no further.
  bool Stopped() const { return os_ != nullptr && !*os_; }

  void ValueAfterKey(const json::Value& v, int indent) {
    if (v.is_object() && !v.as_object().empty()) {
      out += '\n';
      Mapping(v.as_object(), indent + 2, false);
    } else if (v.is_array() && IsBlock(v)) {
      out += '\n';
      Sequence(v, indent, false);
    } else {
      out += ' ';
      AppendScalarLine(out, v, indent + 2, spill_);
    }
  }

  void Mapping(const json::Object& o, int indent, bool first_inline) {
    std::vector<const json::Object::Member*> members;
    members.reserve(o.size());
    for (const auto& m : o) members.push_back(&m);
    std::stable_sort(members.begin(), members.end(),
                     [](const auto* a, const auto* b) { return NaturalLess(a->first, b->first); });
    bool first = true;
    for (const auto* m : members) {
      if (Stopped()) return;
      if (!(first && first_inline)) Pad(out, indent);
      first = false;
      AppendText(out, m->first, true, indent, spill_);
      out += ':';
      ValueAfterKey(m->second, indent);
    }
  }

  void Item(const json::Value& item, int indent, bool first_inline) {
    if (!first_inline) Pad(out, indent);
    out += "- ";
    if (item.is_object() && !item.as_object().empty())
      Mapping(item.as_object(), indent + 2, true);
    else if (item.is_array() && IsBlock(item))
      Sequence(item, indent + 2, true);
    else
      AppendScalarLine(out, item, indent + 2, spill_);
    MaybeFlush();
  }

  void Sequence(const json::Value& a, int indent, bool first_inline) {
    if (const size_t n = LazySize(a); n > 0) {
      for (size_t i = 0; i < n && !Stopped(); ++i) Item(lazy_->At(a, i), indent, first_inline && i == 0);
      return;
    }
    bool first = true;
    for (const auto& item : a.as_array()) {
      if (Stopped()) return;
      Item(item, indent, first && first_inline);
      first = false;
    }
  }

  std::ostream* os_;
  Spill spill_;
  const json::LazyArrays* lazy_;
};

}  // namespace

std::string Marshal(const json::Value& value) {
  Emitter e(nullptr, nullptr);
  e.Document(value);
  return std::move(e.out);
}

void WriteTo(std::ostream& os, const json::Value& value, const json::LazyArrays* lazy) {
  Emitter e(&os, lazy);
  e.Document(value);
}

}  // namespace tessel::lib::yaml
