// The lexer: token rules tried in a fixed order at each position, literals typed on the way.
#include <array>
#include <cstdio>

#include "objstore/internal/ini/ini.h"
#include "lib/text/utf8.h"

namespace tessel::objstore::ini {
namespace {

ErrorRef Fail(std::string msg) { return std::make_shared<ParseError>(std::move(msg)); }

std::string Utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) lib::text::AppendUtf8(out, c);
  return out;
}


// Length of the line break at the start of s: 1 for LF, 2 for CR LF, else 0.
size_t LineBreak(std::u32string_view s) {
  if (!s.empty() && s[0] == U'\n') return 1;
  if (s.size() > 1 && s[0] == U'\r' && s[1] == U'\n') return 2;
  return 0;
}

bool IsDecimal(char32_t c) { return c >= U'0' && c <= U'9'; }

enum class Format { None, Binary, Octal, Hex, Point, Exponent };

bool IsDigitOf(Format f, char32_t c) {
  switch (f) {
    case Format::Binary: return c == U'0' || c == U'1';
    case Format::Octal: return c >= U'0' && c <= U'7';
    case Format::Hex: return IsDecimal(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
    default: return IsDecimal(c);
  }
}

// Whether a literal starting here reads as a number.
bool isNumberValue(std::u32string_view s) {
  Format format = Format::None;
  bool negative = false, marker = false;
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char32_t c = s[i];
    if (c == U'-') {
      if (negative || count != 0) return false;
      if (format == Format::None) negative = true;
      marker = true;
    } else if (c == U'.') {
      if (format != Format::None) return false;
      format = Format::Point;
      marker = true;
    } else if (c == U'e' || c == U'E') {
      if (format != Format::None) return false;
      format = Format::Exponent;
      marker = true;
      count = 0;
      continue;
    } else if ((c == U'b' && format != Format::Hex) || c == U'o' || c == U'x') {
      if (i == 0 || format != Format::None) return false;
      format = c == U'b' ? Format::Binary : c == U'o' ? Format::Octal : Format::Hex;
      marker = true;
    } else if (i > 0 && (LineBreak(s.substr(i)) > 0 || IsWhitespace(c))) {
      return !marker;
    } else {
      if (!IsDigitOf(format, c)) return false;
      marker = false;
    }
    ++count;
  }
  return !marker;
}

struct Lexed {
  Token token;
  size_t n = 0;
};
using LexResult = std::expected<Lexed, ErrorRef>;

LexResult getNumericalValue(std::u32string_view s) {
  if (!IsDecimal(s[0])) return std::unexpected(Fail("invalid digit value"));
  int base = 10;
  bool hex = false;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    const char32_t c = s[i];
    if (IsWhitespace(c) || LineBreak(s.substr(i)) > 0) break;
    if (c == U'x' || c == U'o' || (c == U'b' && !hex)) {
      if (i != 1) {
        std::string letter;
        lib::text::AppendUtf8(letter, c);
        return std::unexpected(Fail("incorrect base format found " + letter + " at " + std::to_string(i) + " index"));
      }
      base = c == U'x' ? 16 : c == U'o' ? 8 : 2;
      hex = c == U'x';
    }
  }
  Token t{.t = TokenType::Literal, .base = base, .raw = Utf8(s.substr(0, i))};
  t.valueType = t.raw.find_first_of(".eE") != std::string::npos ? ValueType::FLOAT : ValueType::INT;
  return Lexed{std::move(t), i};
}

char32_t Lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

bool HasPrefixFold(std::u32string_view s, std::u32string_view word) {
  if (s.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (Lower(s[i]) != word[i]) return false;
  return true;
}

LexResult newLitToken(std::u32string_view s) {
  if (s[0] == U'"') {
    for (size_t i = 1; i < s.size(); ++i)
      if (s[i] == U'"' && s[i - 1] != U'\\')
        return Lexed{Token{.t = TokenType::Literal, .valueType = ValueType::QUOTED_STRING, .raw = Utf8(s.substr(0, i + 1))},
                     i + 1};
    return std::unexpected(Fail("missing '\"' in string value"));
  }
  if (isNumberValue(s)) return getNumericalValue(s);
  for (std::u32string_view word : {std::u32string_view(U"true"), std::u32string_view(U"false")})
    if (HasPrefixFold(s, word))
      return Lexed{Token{.t = TokenType::Literal, .valueType = ValueType::BOOL, .raw = Utf8(s.substr(0, word.size()))},
                   word.size()};
  size_t i = 0;
  for (; i < s.size(); ++i) {
    const char32_t c = s[i];
    if (c == U' ' || c == U'=' || c == U':' || c == U'[' || c == U']' || LineBreak(s.substr(i)) > 0) break;
  }
  return Lexed{Token{.t = TokenType::Literal, .valueType = ValueType::STRING, .raw = Utf8(s.substr(0, i))}, i};
}

LexResult Single(TokenType t, std::u32string_view s, size_t n) { return Lexed{Token{.t = t, .raw = Utf8(s.substr(0, n))}, n}; }

LexResult newWSToken(std::u32string_view s) {
  size_t n = 0;
  while (n < s.size() && IsWhitespace(s[n])) ++n;
  return Single(TokenType::WS, s, n);
}
LexResult newCommaToken(std::u32string_view s) { return Single(TokenType::Comma, s, 1); }
LexResult newCommentToken(std::u32string_view s) {
  size_t n = 0;
  while (n < s.size() && LineBreak(s.substr(n)) == 0) ++n;
  return Single(TokenType::Comment, s, n);
}
LexResult newNewlineToken(std::u32string_view s) { return Single(TokenType::NewLine, s, LineBreak(s)); }
LexResult newSepToken(std::u32string_view s) { return Single(TokenType::Sep, s, 1); }
LexResult newOpToken(std::u32string_view s) { return Single(TokenType::Op, s, 1); }

// The token rules in the order they are tried; the last applies to anything.
struct TokenRule {
  bool (*applies)(std::u32string_view);
  LexResult (*read)(std::u32string_view);
};
constexpr std::array<TokenRule, 7> kTokenRules{{
    {[](std::u32string_view s) { return IsWhitespace(s[0]); }, newWSToken},
    {[](std::u32string_view s) { return s[0] == U','; }, newCommaToken},
    {[](std::u32string_view s) { return s[0] == U'#' || s[0] == U';'; }, newCommentToken},
    {[](std::u32string_view s) { return LineBreak(s) > 0; }, newNewlineToken},
    {[](std::u32string_view s) { return s[0] == U'[' || s[0] == U']'; }, newSepToken},
    {[](std::u32string_view s) { return s[0] == U'=' || s[0] == U':'; }, newOpToken},
    {[](std::u32string_view) { return true; }, newLitToken},
}};

LexResult NextToken(std::u32string_view s) {
  for (const TokenRule& rule : kTokenRules)
    if (rule.applies(s)) return rule.read(s);
  return std::unexpected(Fail("no token rule"));  // unreachable: the last rule applies to all
}

}  // namespace

// White_Space without LF and CR.
bool IsWhitespace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0B: case 0x0C: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TokenTypeName(TokenType t) {
  static constexpr std::array<std::string_view, 8> kNames{"none", "literal", "sep", "comma", "op", "ws", "newline", "comment"};
  const auto i = static_cast<size_t>(t);
  return i < kNames.size() ? kNames[i] : std::string_view();
}

std::string_view ValueTypeName(ValueType v) {
  static constexpr std::array<std::string_view, 6> kNames{"NONE", "FLOAT", "INT", "STRING", "", "BOOL"};
  const auto i = static_cast<size_t>(v);
  return i < kNames.size() ? kNames[i] : std::string_view();
}

std::u32string DecodeRunes(std::string_view b) {
  std::u32string out;
  out.reserve(b.size());
  size_t i = 0;
  while (i < b.size()) {
    const auto c0 = static_cast<unsigned char>(b[i]);
    if (c0 < 0x80) {
      out += c0;
      ++i;
      continue;
    }
    size_t len = 0;
    char32_t cp = 0, min = 0;
    if (c0 >= 0xC2 && c0 <= 0xDF) { len = 2; cp = c0 & 0x1F; min = 0x80; }
    else if (c0 >= 0xE0 && c0 <= 0xEF) { len = 3; cp = c0 & 0x0F; min = 0x800; }
    else if (c0 >= 0xF0 && c0 <= 0xF4) { len = 4; cp = c0 & 0x07; min = 0x10000; }
    bool ok = len > 0 && i + len <= b.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const auto ck = static_cast<unsigned char>(b[i + k]);
      if ((ck & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (ck & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    out += cp;
    i += len;
  }
  return out;
}

std::expected<size_t, ErrorRef> countTokens(std::u32string_view runes) {
  size_t count = 0;
  while (!runes.empty()) {
    auto tok = NextToken(runes);
    if (!tok) return std::unexpected(tok.error());
    runes.remove_prefix(tok->n);
    ++count;
  }
  return count + 1;
}

std::expected<std::vector<Token>, ErrorRef> iniLexer::TokenizeText(std::string_view text) const {
  // Editors on some systems begin a UTF-8 file with a byte-order mark; it is no part of the text.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::u32string runes = DecodeRunes(text);
  auto count = countTokens(runes);
  if (!count) return std::unexpected(count.error());
  std::vector<Token> tokens;
  tokens.reserve(*count);
  std::u32string_view rest = runes;
  while (!rest.empty()) {
    auto tok = NextToken(rest);
    if (!tok) return std::unexpected(tok.error());
    rest.remove_prefix(tok->n);
    tokens.push_back(std::move(tok->token));
  }
  return tokens;
}

std::expected<std::vector<Token>, ErrorRef> iniLexer::Tokenize(core::Reader& r) const {
  auto text = core::ReadAll(r);
  if (!text) return std::unexpected(sorvaneerr::New("FailedRead", "unable to read file", sorvaneerr::FromError(text.error())));
  return TokenizeText(*text);
}

}  // namespace tessel::objstore::ini
