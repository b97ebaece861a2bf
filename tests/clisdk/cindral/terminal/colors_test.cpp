/*
 * Covers when colours are used, the escapes each named colour writes, and their removal by
 * Decolorize. The decision is tested as a plain function of its inputs, while the setting and the
 * switch are process-wide state that the tests change and put back.
 */
#include "clisdk/cindral/terminal/colors.h"

#include "terminal_fixture.h"

namespace tessel::clisdk::terminal {
namespace {

using ColorsTest = testing::TerminalTest;

// An exact "true" or "false" setting wins over everything. Other spellings such as "TRUE" or "yes"
// count as unset, then the user's preference decides, and last whether the output is a terminal.
TEST(ColorDecision, FollowsSettingPreferenceAndTerminal) {
  struct Case {
    const char* setting;
    const char* user_asked;
    bool terminal;
    bool on;
  };
  const Case cases[] = {
      {"", "", true, true},        {"", "", false, false},        {"false", "", true, false},
      {"false", "true", true, false}, {"true", "", false, true},  {"TRUE", "", false, false},
      {"TRUE", "", true, true},    {"", "false", true, false},    {"true", "false", false, true},
      {"", "true", false, true},   {"yes", "", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecideColors(c.setting, c.user_asked, c.terminal), c.on)
        << "[" << c.setting << "] [" << c.user_asked << "] " << c.terminal;
}

TEST_F(ColorsTest, ColorSettingIsTheFirstNonEmptyVariable) {
  // Set but empty, so the lookup must move on to the next name.
  setenv("DOVARODOZEZI_COLOR", "", 1);
  setenv("CINDRAL_COLOR", "false", 1);
  EXPECT_EQ(ColorSetting(), "false");
  EXPECT_FALSE(DecideColors(ColorSetting(), "", true));
  setenv("DOVARODOZEZI_COLOR", "true", 1);
  EXPECT_EQ(ColorSetting(), "true");
  unsetenv("DOVARODOZEZI_COLOR");
  unsetenv("CINDRAL_COLOR");
}

TEST_F(ColorsTest, NamedColoursWriteTheirCodes) {
  SetColorsEnabled(true);
  EXPECT_EQ(SuccessColor("OK"), "\x1b[32;1mOK\x1b[0m");
  EXPECT_EQ(FailureColor("x"), "\x1b[31;1mx\x1b[0m");
  EXPECT_EQ(HeaderColor("x"), "\x1b[1mx\x1b[0m");
  EXPECT_EQ(PromptColor("x"), "\x1b[36;1mx\x1b[0m");
  EXPECT_EQ(TableContentHeaderColor("x"), "\x1b[36;1mx\x1b[0m");
  EXPECT_EQ(WarningColor("x"), "\x1b[35;1mx\x1b[0m");
  // Set after colours were enabled, so the variable has to be consulted at each call.
  setenv("NO_COLOR", "", 1);  // present, even empty: no escapes
  EXPECT_EQ(SuccessColor("OK"), "OK");
  unsetenv("NO_COLOR");
  SetColorsEnabled(false);
  EXPECT_EQ(WarningColor("x"), "x");
}

// An escape is removed with at most two numbers of one or two digits each, ending in m, K or |.
// Anything longer stays byte for byte.
TEST(Decolorize, RemovesOnlyColourEscapes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"\x1b[31;1mred\x1b[0m", "red"},
      {"\x1b[mplain", "plain"},
      {"a\x1b[Kb\x1b[|c", "abc"},
      {"\x1b[38;5;1mx", "\x1b[38;5;1mx"},  // three numbers: not a colour escape of this kind
      {"\x1b[123mx", "\x1b[123mx"},
      {"\x1b[1;234mx", "\x1b[1;234mx"},
      {"\x1b[12;34mx", "x"},
      {"\x1b", "\x1b"},
      {"no escapes", "no escapes"},
  };
  // Labels skip the first byte, so most rows do not start by sending a raw escape to the log. Each
  // input has at least one byte, which keeps the pointer valid.
  for (const auto& c : cases) EXPECT_EQ(Decolorize(c.in), c.out) << c.in + 1;
}

}  // namespace
}  // namespace tessel::clisdk::terminal
