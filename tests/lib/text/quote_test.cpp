#include "lib/text/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessel::lib::text {
namespace {

// A quoted value is kept whole up to the bound; past it, its head is shown, cut where a
// character starts (never inside one, never inside an escape), and its whole size follows.
TEST(Quote, ALongValueIsCutAfterItsFirstBytesWithItsSize) {
  const std::string e_acute = "\xc3\xa9";  // two bytes
  struct Case {
    std::string name, value, want;
  } cases[] = {
      {"just under the bound", std::string(255, 'a'), "\"" + std::string(255, 'a') + "\""},
      {"at the bound", std::string(256, 'a'), "\"" + std::string(256, 'a') + "\""},
      {"one past the bound", std::string(257, 'a'), "\"" + std::string(256, 'a') + "\"\u2026 (257 bytes)"},
      {"ten megabytes", std::string(10'000'000, 'x'), "\"" + std::string(256, 'x') + "\"\u2026 (10000000 bytes)"},
      {"a character across the bound", std::string(255, 'a') + e_acute + "b",
       "\"" + std::string(255, 'a') + "\"\u2026 (258 bytes)"},
      {"a character ending at the bound, then more", std::string(254, 'a') + e_acute + "b",
       "\"" + std::string(254, 'a') + e_acute + "\"\u2026 (257 bytes)"},
      {"escapes before the bound count as their bytes", std::string(256, '\n') + "z",
       "\"" + [] {
         std::string s;
         for (int i = 0; i < 256; ++i) s += "\\n";
         return s;
       }() + "\"\u2026 (257 bytes)"},
      {"a bad byte at the bound", std::string(255, 'a') + "\xff" + "b",
       "\"" + std::string(255, 'a') + "\\xff\"\u2026 (257 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QuoteShown(c.value), c.want);
  }
}

// The other forms of the one rule: a path shown whole up to its own bound and cut past it, a
// value handed on whole at any size; each escapes as the shown form does.
TEST(Quote, PathsAreCutFurtherOnAndValuesHandedOnNever) {
  std::string name;  // 100 letters of three bytes
  for (int i = 0; i < 100; ++i) name += "\xe5\x90\x8d";
  struct Case {
    std::string name, got, want;
  } cases[] = {
      {"a path of 300 bytes", QuotePath("/" + std::string(299, 'p')), "\"/" + std::string(299, 'p') + "\""},
      {"a path at its bound", QuotePath(std::string(4096, 'p')), "\"" + std::string(4096, 'p') + "\""},
      {"a path past its bound", QuotePath(std::string(4097, 'p')),
       "\"" + std::string(4096, 'p') + "\"\u2026 (4097 bytes)"},
      {"a path's escapes", QuotePath("a\nb\xff"), "\"a\\nb\\xff\""},
      {"a name of 300 bytes handed on", QuoteWhole(name), "\"" + name + "\""},
      {"ten megabytes handed on", QuoteWhole(std::string(10'000'000, 'x')), "\"" + std::string(10'000'000, 'x') + "\""},
      {"escapes handed on", QuoteWhole(std::string(300, '"')), [] {
         std::string s = "\"";
         for (int i = 0; i < 300; ++i) s += "\\\"";
         return s + "\"";
       }()},
      {"the same name shown", QuoteShown(name), "\"" + name.substr(0, 255) + "\"\u2026 (300 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
}  // namespace tessel::lib::text
