#pragma once
// The operating system's text for an error number, worded as the platform's tools print it
// after "open <path>: ": the first letter in lower case ("no such file or directory"). Made
// here only, since messages and tests key on it.
#include <cstring>
#include <string>

#include "lib/text/fold.h"

namespace tessel {

inline std::string OsErrorText(int err) {
  std::string s = std::strerror(err);
  // A first word in capitals ("EOF") keeps them.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z'))) {
    s[0] = lib::text::LowerAscii(s[0]);
  }
  return s;
}

}  // namespace tessel
