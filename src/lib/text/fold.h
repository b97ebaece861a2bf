#pragma once
// Texts compared without regard to case: code point by code point under Unicode simple case
// folding (a code point and its one-to-one lower or upper case are one); bytes that are no
// UTF-8 compare as U+FFFD.
//
// The ASCII fold beside it is the rule of protocol words (header names, schemes, keys and
// enumerations on the wire): A-Z and a-z are one, every other byte is itself.
#include <string>
#include <string_view>

namespace tessel::lib::text {

bool EqualFold(std::string_view a, std::string_view b);

constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

inline std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

constexpr bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

constexpr bool StartsWithFoldAscii(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFoldAscii(s.substr(0, prefix.size()), prefix);
}

// The header-name form: upper case first and after each "-", lower case elsewhere
// ("content-TYPE" is "Content-Type").
inline std::string HeaderCaseAscii(std::string_view s) {
  std::string out(s);
  bool upper = true;
  for (char& c : out) {
    c = upper ? UpperAscii(c) : LowerAscii(c);
    upper = c == '-';
  }
  return out;
}

}  // namespace tessel::lib::text
