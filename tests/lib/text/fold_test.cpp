// The ASCII folds of protocol words: only A-Z and a-z change, every other byte stays itself.
#include <gtest/gtest.h>

#include <string>

#include "lib/text/fold.h"

namespace tessel::lib::text {
namespace {

TEST(FoldAscii, OnlyAsciiLettersChange) {
  struct Case {
    std::string in, lower, upper, header;
  };
  const Case cases[] = {
      {"content-TYPE", "content-type", "CONTENT-TYPE", "Content-Type"},
      {"x-a-b", "x-a-b", "X-A-B", "X-A-B"},
      {"--a", "--a", "--A", "--A"},
      {"", "", "", ""},
      // "@", "[", "`" and "{" border the letters; bytes above ASCII are no letters here
      {"@[`{", "@[`{", "@[`{", "@[`{"},
      {"\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9", "\xc3\x89T\xc3\xa9", "\xc3\x89t\xc3\xa9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LowerAscii(c.in), c.lower) << c.in;
    EXPECT_EQ(UpperAscii(c.in), c.upper) << c.in;
    EXPECT_EQ(HeaderCaseAscii(c.in), c.header) << c.in;
  }
}

TEST(FoldAscii, EqualAndPrefix) {
  struct Case {
    std::string_view s, word;
    bool equal, prefix;
  };
  const Case cases[] = {
      {"X-Auth-Token", "x-auth", false, true},
      {"x-au", "x-auth", false, false},
      {"TRUE", "true", true, true},
      {"truest", "true", false, true},
      {"\xc3\x89", "\xc3\xa9", false, false},
      {"@", "`", false, false},
      {"abc", "", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFoldAscii(c.s, c.word), c.equal) << c.s << " " << c.word;
    EXPECT_EQ(StartsWithFoldAscii(c.s, c.word), c.prefix) << c.s << " " << c.word;
  }
}

}  // namespace
}  // namespace tessel::lib::text
