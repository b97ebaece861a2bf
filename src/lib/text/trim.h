#pragma once
// The one trim: the characters of a set cut from the ends of a text. The default set is the
// C locale's white space.
#include <string_view>

namespace tessel::lib::text {

inline constexpr std::string_view kSpaces = " \t\n\v\f\r";

constexpr std::string_view TrimLeft(std::string_view s, std::string_view set = kSpaces) {
  const size_t from = s.find_first_not_of(set);
  return from == std::string_view::npos ? std::string_view() : s.substr(from);
}

constexpr std::string_view TrimRight(std::string_view s, std::string_view set = kSpaces) {
  const size_t last = s.find_last_not_of(set);
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

constexpr std::string_view Trim(std::string_view s, std::string_view set = kSpaces) {
  return TrimRight(TrimLeft(s, set), set);
}

}  // namespace tessel::lib::text
