// The three forms of outside text on the terminal: a cell, a message and a log event's field.
#include <gtest/gtest.h>

#include <string>

#include "lib/text/controls.h"
#include "lib/text/quote.h"

namespace tessel::lib::text {
namespace {

TEST(Controls, EachFormKeepsOnlyWhatItSays) {
  struct Case {
    std::string in;
    std::string cell, message, but_tab;
  };
  const Case cases[] = {
      {"plain ü €", "plain ü €", "plain ü €", "plain ü €"},
      {"a\tb", "a\\tb", "a\tb", "a\tb"},
      {"a\nb", "a\\nb", "a\nb", "a\\nb"},
      {"a\r\nb", "a\\r\\nb", "a\\r\nb", "a\\r\\nb"},
      {"\x1b]0;PWNED\x07", "\\x1b]0;PWNED\\x07", "\\x1b]0;PWNED\\x07", "\\x1b]0;PWNED\\x07"},
      {"\x1b[2J\x7f", "\\x1b[2J\\x7f", "\\x1b[2J\\x7f", "\\x1b[2J\\x7f"},
      // C1 controls, the CSI among them; U+00A0 is none
      {"\xc2\x9b" "1\xc2\x85\xc2\xa0", "\\u009b1\\u0085\xc2\xa0", "\\u009b1\\u0085\xc2\xa0", "\\u009b1\\u0085\xc2\xa0"},
      // a byte that is no UTF-8, a lone 8-bit CSI among them: every form shows it
      {"a\xff" "b", "a\\xffb", "a\\xffb", "a\\xffb"},
      {"\x9b" "2J", "\\x9b2J", "\\x9b2J", "\\x9b2J"},
      {std::string("\0z", 2), "\\x00z", "\\x00z", "\\x00z"},
      // bidirectional controls reorder the line: every form shows them
      {"a\u202eb\u2066c\u200f\u061c", "a\\u202eb\\u2066c\\u200f\\u061c", "a\\u202eb\\u2066c\\u200f\\u061c",
       "a\\u202eb\\u2066c\\u200f\\u061c"},
      {"\u202a\u202d\u2069\u200e", "\\u202a\\u202d\\u2069\\u200e", "\\u202a\\u202d\\u2069\\u200e",
       "\\u202a\\u202d\\u2069\\u200e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapeControls(c.in), c.cell);
    EXPECT_EQ(EscapeMessageControls(c.in), c.message);
    EXPECT_EQ(EscapeControlsButTab(c.in), c.but_tab);
  }
}

// One definition: what the escapes show, HoldsControl finds and Quote writes as an escape.
TEST(Controls, OneDefinitionForEscapesHoldsControlAndQuote) {
  const std::string controls[] = {"\x1b", "\x07", "\x7f", "\xc2\x85", "\xc2\x9b", "\u061c", "\u200e",
                                  "\u200f", "\u202a", "\u202e", "\u2066", "\u2069", "\xff"};
  for (const std::string& c : controls) {
    SCOPED_TRACE(EscapeControls(c));
    EXPECT_TRUE(HoldsControl("x" + c));
    EXPECT_NE(EscapeControls(c), c);
    EXPECT_FALSE(HoldsControl(QuoteShown(c)));
    if (static_cast<unsigned char>(c[0]) >= 0x80) { EXPECT_EQ(QuoteShown(c), "\"" + EscapeControls(c) + "\""); }
  }
  for (const std::string plain : {"plain", "caf\u00e9", "\u00a0", "\u2028x"}) EXPECT_FALSE(HoldsControl(plain)) << plain;
}

}  // namespace
}  // namespace tessel::lib::text
