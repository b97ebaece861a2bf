// A small iterative JSON scanner, run only after a failed parse, that finds the first fault
// and describes it in plain words with its byte offset.
#include <charconv>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "lib/codec/codec.h"
#include "lib/json/syntax.h"
#include "lib/json/utf8.h"

namespace tessel::json {

namespace {

bool IsJsonSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsJsonDigit(unsigned char c) { return c >= '0' && c <= '9'; }


// Walks the text by byte offset. The helpers take the offset by reference and move it only on
// success; on a fault they leave the message in err_ and answer false, which Run turns into its
// result. Text and options are borrowed, so both must outlive the scanner.
class Scanner {
 public:
  Scanner(std::string_view s, const ParseOptions& o)
      : s_(s), p_(reinterpret_cast<const unsigned char*>(s.data())), n_(s.size()), o_(o) {}

  std::string Run();

 private:
  enum class Expect { Value, ValueOrArrayEnd, KeyOrObjectEnd, Key, Colon, ObjectNext, ArrayNext, Done };

  // Needs at < n_, since InvalidText reads the byte there; the rest of the input goes along so
  // that a multi-byte character can be named whole.
  std::string Invalid(size_t at, std::string_view context) const { return InvalidText(p_ + at, n_ - at, at, context); }

  bool Fail(std::string e) {
    err_ = std::move(e);
    return false;
  }

  // Reads digit by digit, checking for the end before each one, so a text cut after two good
  // digits is an unexpected end while a bad digit before the cut is named itself. For 00e9 cp goes
  // 0, 0, 14, 233.
  bool Hex4(size_t at, uint32_t& cp) {
    cp = 0;
    for (size_t k = 0; k < 4; ++k) {
      if (at + k >= n_) return Fail(kEndOfInput);
      int h = lib::codec::HexValue(p_[at + k]);
      if (h < 0) return Fail(Invalid(at + k, "in \\u hexadecimal character escape"));
      cp = cp * 16 + static_cast<uint32_t>(h);
    }
    return true;
  }

  // i at the opening quote; on success i is past the closing one.
  bool String(size_t& i) {
    size_t j = i + 1;
    while (true) {
      if (j >= n_) return Fail(kEndOfInput);
      const unsigned char c = p_[j];
      if (c == '"') {
        i = j + 1;
        return true;
      }
      if (c == '\\') {
        if (j + 1 >= n_) return Fail(kEndOfInput);
        const unsigned char d = p_[j + 1];
        // strchr also finds the terminating zero of its list, so without the d != 0 test a
        // backslash followed by a NUL byte would pass as a simple escape.
        if (d != 0 && std::strchr("\"\\/bfnrt", d) != nullptr) {
          j += 2;
          continue;
        }
        if (d != 'u') return Fail(Invalid(j + 1, "in string escape code"));
        uint32_t cp;
        if (!Hex4(j + 2, cp)) return false;
        // The offset is that of the first escape's backslash, even when the second half of the
        // pair is at fault.
        const std::string surrogate = fmt::format("invalid surrogate escape in string literal at offset {}", j);
        if (cp >= 0xDC00 && cp <= 0xDFFF) return Fail(surrogate);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A high surrogate must be followed directly by a low one. The first escape fills j to j
          // + 5, and each later byte is tested for presence before its value, so a text cut inside
          // the pair reports the end of input.
          if (j + 6 >= n_) return Fail(kEndOfInput);
          if (p_[j + 6] != '\\') return Fail(surrogate);
          if (j + 7 >= n_) return Fail(kEndOfInput);
          if (p_[j + 7] != 'u') return Fail(surrogate);
          uint32_t lo;
          if (!Hex4(j + 8, lo)) return false;
          if (lo < 0xDC00 || lo > 0xDFFF) return Fail(surrogate);
          // Two escapes of six bytes each.
          j += 12;
          continue;
        }
        j += 6;
        continue;
      }
      if (c < 0x20) return Fail(Invalid(j, "in string literal"));
      if (c < 0x80) {
        ++j;
        continue;
      }
      size_t len = Utf8SequenceLength(p_ + j, n_ - j);
      if (len == 0 && !o_.keep_bad_utf8) return Fail(fmt::format("invalid UTF-8 in string literal at offset {}", j));
      // A kept bad byte is stepped over alone, as the next byte may have its own meaning: in C3 22
      // the quote still closes the string.
      j += len == 0 ? 1 : len;
    }
  }

  // Expects i at a minus or a digit and leaves it at the first byte that cannot continue the
  // number; whether that byte may follow is for Run to judge.
  bool Number(size_t& i) {
    size_t j = i;
    if (p_[j] == '-') {
      ++j;
      if (j >= n_) return Fail(kEndOfInput);
      if (!IsJsonDigit(p_[j])) return Fail(Invalid(j, "in numeric literal"));
    }
    // A leading zero stands alone: in 01 the number ends after the 0, and Run then faults the 1 as
    // "after top-level value" at offset 1.
    if (p_[j] == '0') {
      ++j;
    } else {
      while (j < n_ && IsJsonDigit(p_[j])) ++j;
    }
    if (j < n_ && p_[j] == '.') {
      ++j;
      if (j >= n_) return Fail(kEndOfInput);
      if (!IsJsonDigit(p_[j])) return Fail(Invalid(j, "after decimal point in numeric literal"));
      while (j < n_ && IsJsonDigit(p_[j])) ++j;
    }
    if (j < n_ && (p_[j] == 'e' || p_[j] == 'E')) {
      ++j;
      if (j < n_ && (p_[j] == '+' || p_[j] == '-')) ++j;
      if (j >= n_) return Fail(kEndOfInput);
      if (!IsJsonDigit(p_[j])) return Fail(Invalid(j, "in exponent of numeric literal"));
      while (j < n_ && IsJsonDigit(p_[j])) ++j;
    }
    i = j;
    return true;
  }

  // The end is tested before each letter, so nul is an unexpected end, while nulx faults the x at
  // offset 3, expecting 'l'.
  bool Literal(size_t& i, std::string_view word) {
    for (size_t k = 0; k < word.size(); ++k) {
      if (i + k >= n_) return Fail(kEndOfInput);
      if (p_[i + k] != static_cast<unsigned char>(word[k]))
        return Fail(Invalid(i + k, fmt::format("in literal {} (expecting '{}')", word, word[k])));
    }
    i += word.size();
    return true;
  }

  std::string_view s_;
  const unsigned char* p_;
  size_t n_;
  const ParseOptions& o_;
  std::string err_;
};

// One pass over the text that returns at the first fault, or an empty string when there is none.
// Nesting lives in a vector rather than in recursion, so deep input does not use up the call
// stack.
std::string Scanner::Run() {
  // The opening bracket of each container still open; the last one decides whether a comma leads
  // to a key or a value.
  std::vector<char> stack;
  Expect e = Expect::Value;
  size_t i = 0;
  auto after_value = [&] {
    if (stack.empty()) return Expect::Done;
    return stack.back() == '{' ? Expect::ObjectNext : Expect::ArrayNext;
  };
  while (true) {
    // Tested before the space is skipped, so that nothing after the top-level value is looked at
    // when trailing text is allowed.
    if (e == Expect::Done && o_.allow_trailing) return {};
    while (i < n_ && IsJsonSpace(p_[i])) ++i;
    if (i == n_) return e == Expect::Done ? std::string() : std::string(kEndOfInput);
    const unsigned char c = p_[i];
    switch (e) {
      case Expect::Done: return Invalid(i, "after top-level value");
      case Expect::Colon:
        if (c != ':') return Invalid(i, "after object key");
        ++i;
        e = Expect::Value;
        continue;
      case Expect::ObjectNext:
        if (c == ',') {
          ++i;
          // Key rather than KeyOrObjectEnd, so a trailing comma is a fault: {"a":1,} fails at the
          // closing brace, offset 7.
          e = Expect::Key;
        } else if (c == '}') {
          ++i;
          stack.pop_back();
          e = after_value();
        } else {
          return Invalid(i, "after object key:value pair");
        }
        continue;
      case Expect::ArrayNext:
        if (c == ',') {
          ++i;
          e = Expect::Value;
        } else if (c == ']') {
          ++i;
          stack.pop_back();
          e = after_value();
        } else {
          return Invalid(i, "after array element");
        }
        continue;
      case Expect::KeyOrObjectEnd:
        if (c == '}') {
          ++i;
          stack.pop_back();
          e = after_value();
          continue;
        }
        [[fallthrough]];
      case Expect::Key:
        if (c != '"') return Invalid(i, "looking for beginning of object key string");
        if (!String(i)) return err_;
        e = Expect::Colon;
        continue;
      case Expect::ValueOrArrayEnd:
        if (c == ']') {
          ++i;
          stack.pop_back();
          e = after_value();
          continue;
        }
        [[fallthrough]];
      case Expect::Value:
        if (c == '{' || c == '[') {
          // Compared before the push, so max_depth containers may be open at once: with a limit of
          // 1, [] passes and [[]] fails. This message carries no offset.
          if (stack.size() >= o_.max_depth) return fmt::format("exceeded maximum nesting depth {}", o_.max_depth);
          stack.push_back(static_cast<char>(c));
          ++i;
          // Only these two states accept a closing bracket right after the opening one, which is
          // what lets {} and [] through.
          e = c == '{' ? Expect::KeyOrObjectEnd : Expect::ValueOrArrayEnd;
          continue;
        }
        bool ok;
        if (c == '"') {
          ok = String(i);
        } else if (c == '-' || IsJsonDigit(c)) {
          ok = Number(i);
        } else if (c == 't') {
          ok = Literal(i, "true");
        } else if (c == 'f') {
          ok = Literal(i, "false");
        } else if (c == 'n') {
          ok = Literal(i, "null");
        } else {
          return Invalid(i, "looking for beginning of value");
        }
        if (!ok) return err_;
        e = after_value();
        continue;
    }
  }
}

}  // namespace

// Needs n of at least 1.
std::string InvalidText(const unsigned char* p, size_t n, size_t offset, std::string_view context) {
  const unsigned char c = p[0];
  std::string what;
  // DEL (0x7F) is left out of the printable range and comes out as '\x7f' below.
  if (c >= 0x20 && c < 0x7F) {
    what = c == '\'' ? "character '\\''" : fmt::format("character '{}'", static_cast<char>(c));
  } else if (c < 0x80) {
    switch (c) {
      case '\n': what = "character '\\n'"; break;
      case '\r': what = "character '\\r'"; break;
      case '\t': what = "character '\\t'"; break;
      default: what = fmt::format("character '\\x{:02x}'", c);
    }
  } else if (size_t len = Utf8SequenceLength(p, n)) {
    // The bytes EF BB BF, for example, are named U+FEFF.
    what = fmt::format("character U+{:04X}", Utf8Decode(p, len));
  } else {
    what = fmt::format("byte 0x{:02x}", c);
  }
  return fmt::format("invalid {} {} at offset {}", what, context, offset);
}

std::string FindSyntaxError(std::string_view text, const ParseOptions& opts) { return Scanner(text, opts).Run(); }

}  // namespace tessel::json
