#include "clisdk/cindral/terminal/ui.h"

#include <sstream>

#include "terminal_fixture.h"

namespace tessel::clisdk::terminal {
namespace {

class UITest : public testing::TerminalTest {
 protected:
  std::istringstream in;
  std::ostringstream out, err;
  TerminalUI ui{in, out, err};
};

TEST_F(UITest, WritesEachOperationToItsStream) {
  ui.Print("print");
  ui.Say("100%");
  ui.Say("{} stays");
  ui.Say("{} and {}", 1, "two");
  ui.Verbose("verbose {}", 3);
  ui.Error("error");
  ui.Info("info");
  ui.Warn("warn {}", "x");
  ui.Ok();
  ui.Failed("Error executing command:\n{}", "boom");
  EXPECT_EQ(out.str(), "print\n100%\n{} stays\n1 and two\nverbose 3\nOK\n");
  EXPECT_EQ(err.str(), "error\ninfo\nwarn x\nFAILED\nError executing command:\nboom\n\n");
  EXPECT_EQ(&ui.Writer(), &out);
}

TEST_F(UITest, QuietSilencesTheChattyLines) {
  EXPECT_FALSE(ui.Quiet());
  ui.SetQuiet(true);
  EXPECT_TRUE(ui.Quiet());
  ui.Print("print");
  ui.Say("say");
  ui.Verbose("verbose");
  ui.Error("error");
  ui.Info("info");
  ui.Warn("warn");
  ui.Ok();
  ui.Failed("message");
  auto table = ui.Table({"H"});
  table->Add({"row"});
  table->Print();
  EXPECT_EQ(out.str(), "print\nsay\nH\nrow\n");
  EXPECT_EQ(err.str(), "error\nmessage\n");
}

TEST_F(UITest, ColoursTheMarkers) {
  SetColorsEnabled(true);
  ui.Ok();
  ui.Failed("m");
  ui.Warn("w");
  EXPECT_EQ(out.str(), "\x1b[32;1mOK\x1b[0m\n");
  EXPECT_EQ(err.str(), "\x1b[31;1mFAILED\x1b[0m\nm\n\n\x1b[35;1mw\x1b[0m\n");
}

// A service's text in a message cannot set the title, clear the screen or move the cursor;
// line feeds and tabs stay, results are written as they are.
TEST_F(UITest, MessagesShowControlCharactersVisibly) {
  struct Case {
    std::string in;
    std::string shown;
  } cases[] = {
      {"title \x1b]0;pwned\x07 clear \x1b[2J", "title \\x1b]0;pwned\\x07 clear \\x1b[2J"},
      {"red \x1b[31mx\x1b[0m", "red \\x1b[31mx\\x1b[0m"},
      {"cr\rback\bdel\x7f", "cr\\rback\\x08del\\x7f"},
      {"csi \xc2\x9b" "2J nel \xc2\x85", "csi \\u009b2J nel \\u0085"},
      // a byte that is no UTF-8 is shown too: a lone 0x9b is a CSI to an 8-bit terminal
      {"lines\nand\ttabs, caf\xc3\xa9, bad \xff", "lines\nand\ttabs, caf\xc3\xa9, bad \\xff"},
      {"lone \x9b" "2J", "lone \\x9b2J"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::ostringstream o, e;
    TerminalUI t{in, o, e};
    t.Failed(c.in);
    t.Warn(c.in);
    t.Info(c.in);
    t.Error(c.in);
    t.Verbose(c.in);
    t.Print(c.in);
    EXPECT_EQ(e.str(), "FAILED\n" + c.shown + "\n\n" + c.shown + "\n" + c.shown + "\n" + c.shown + "\n");
    EXPECT_EQ(o.str(), c.shown + "\n" + c.in + "\n");
    std::ostringstream qo, qe;
    TerminalUI q{in, qo, qe};
    q.SetQuiet(true);
    q.Failed(c.in);
    EXPECT_EQ(qe.str(), c.shown + "\n");
  }
}

TEST_F(UITest, WorksThroughTheInterface) {
  UI& base = ui;
  base.Say("{}-{}", 1, 2);
  base.Print("plain {}");
  EXPECT_EQ(out.str(), "1-2\nplain {}\n");
}

}  // namespace
}  // namespace tessel::clisdk::terminal
