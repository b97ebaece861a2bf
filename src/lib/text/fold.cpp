#include "lib/text/fold.h"

#include <utf8proc.h>

namespace tessel::lib::text {
namespace {

// The next code point of `s`, advancing it; U+FFFD for a byte that starts none.
utf8proc_int32_t Next(std::string_view& s) {
  utf8proc_int32_t cp = 0;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                        static_cast<utf8proc_ssize_t>(s.size()), &cp);
  if (n <= 0) {
    cp = 0xFFFD;
    n = 1;
  }
  s.remove_prefix(static_cast<size_t>(n));
  return cp;
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const utf8proc_int32_t x = Next(a);
    const utf8proc_int32_t y = Next(b);
    if (x == y) continue;
    if (utf8proc_tolower(x) == utf8proc_tolower(y)) continue;
    if (utf8proc_toupper(x) == utf8proc_toupper(y)) continue;
    return false;
  }
  return a.empty() && b.empty();
}

}  // namespace tessel::lib::text
