#include "clisdk/cindral/terminal/ui.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "clisdk/cindral/terminal/width.h"
#include "i18n/catalogue.h"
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

// What a service or the user gave is masked in a failure report from any caller, once: a text
// already masked, or a JSON text holding nothing secret, is printed as it came.
TEST_F(UITest, FailureReportsAreRedactedOnce) {
  const std::pair<const char*, const char*> cases[] = {
      {"GET http://pu:S3KR1T@127.0.0.1:9/oriel-api/v1/me: the service answered with HTTP status 404 Not Found",
       "GET http://127.0.0.1:9/oriel-api/v1/me: the service answered with HTTP status 404 Not Found"},
      {"Unable to read Oriel version, verify profile URL \"http://pu:S3KR1T@h:1\". Error message: \"x\".",
       "Unable to read Oriel version, verify profile URL \"http://h:1\". Error message: \"x\"."},
      {"[not found] denied: password=S3KR1T&user=u", "[not found] denied: password=[redacted]&user=u"},
      // The program's own words about a secret are no secret.
      {"Error parsing flag 'secret' as 'model Secret':\nthe value of flag 'secret' is not valid",
       "Error parsing flag 'secret' as 'model Secret':\nthe value of flag 'secret' is not valid"},
      {"o failed validation:\nKey: 'O.Key' Error:Field validation for 'Key' failed on the 'required' tag",
       "o failed validation:\nKey: 'O.Key' Error:Field validation for 'Key' failed on the 'required' tag"},
      {"denied:\nkey: S3KR1T\nkey: 'x' and more", "denied:\nkey: [redacted]\nkey: [redacted]"},
      {"Error:\n{\n  \"password\": \"S3KR1T\",\n  \"n\": 1\n}", "Error:\n{\"password\":\"[redacted]\",\"n\":1}"},
      {"Error:\n{\n  \"trace\": \"t-1\",\n  \"n\": [1, 2]\n}", "Error:\n{\n  \"trace\": \"t-1\",\n  \"n\": [1, 2]\n}"},
  };
  for (const auto& [in, shown] : cases) {
    std::ostringstream o, e, again;
    TerminalUI t{this->in, o, e};
    t.Failed(in);
    EXPECT_EQ(e.str(), std::string("FAILED\n") + shown + "\n\n") << in;
    TerminalUI twice{this->in, o, again};
    twice.Failed(shown);
    EXPECT_EQ(again.str(), e.str()) << "a second pass changed " << shown;
  }
}

// The literals of a line of code, their escapes read.
std::vector<std::string> Literals(std::string_view line) {
  std::vector<std::string> out;
  for (size_t i = line.find('"'); i != std::string_view::npos; i = line.find('"', i + 1)) {
    std::string text;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        const char n = line[++i];
        text += n == 'n' ? '\n' : n == 't' ? '\t' : n;
      } else {
        text += line[i];
      }
    }
    out.push_back(std::move(text));
  }
  return out;
}

// A text with each operand ("{{.NAME}}", "{}", "{:d}", "%s") given the sample.
std::string Filled(std::string_view text, std::string_view sample) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    size_t end = std::string_view::npos;
    if (text.substr(i).starts_with("{{")) {
      end = text.find("}}", i);
      if (end != std::string_view::npos) end += 2;
    } else if (text[i] == '{') {
      end = text.find_first_of("{}", i + 1);
      end = end != std::string_view::npos && text[end] == '}' ? end + 1 : std::string_view::npos;
    } else if (text[i] == '%') {
      end = text.find_first_not_of("-+ #0123456789.", i + 1);
      end = end != std::string_view::npos && std::string_view("sdvqxf").find(text[end]) != std::string_view::npos
                ? end + 1
                : std::string_view::npos;
    }
    if (end == std::string_view::npos) {
      out += text[i];
      continue;
    }
    out += sample;
    i = end - 1;
  }
  return out;
}

// The program's own texts are no service's: every message of the catalogue (help aside) and
// every literal of the code's failure calls, with sample operands, is printed as it is.
TEST_F(UITest, EveryCatalogueTextAndFailureContextPrintsUnchanged) {
  std::vector<std::string> texts;
  for (size_t c = 0; c < i18n::kEmbeddedCatalogueCount; ++c)
    for (const i18n::CatalogueEntry& entry : i18n::kEmbeddedCatalogues[c].entries)
      if (!entry.id.ends_with("-description")) texts.emplace_back(entry.translation);  // help is no report
  const size_t catalogue = texts.size();
  const char* root = std::getenv("TESSEL_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  for (const auto& file : std::filesystem::recursive_directory_iterator(std::string(root) + "/src")) {
    if (file.path().extension() != ".cpp") continue;
    std::ifstream in(file.path());
    for (std::string line; std::getline(in, line);) {
      if (line.find("Fail") == std::string::npos && line.find("Error(") == std::string::npos &&
          line.find("validation") == std::string::npos)
        continue;
      for (std::string& text : Literals(line)) texts.push_back(std::move(text));
    }
  }
  ASSERT_GT(catalogue, 30u);
  ASSERT_GT(texts.size(), catalogue + 300);
  size_t changed = 0;
  for (const char* sample : {"p-1", "https://h.example:8443/v2/x?limit=10", "my project"}) {
    for (const std::string& text : texts) {
      const std::string filled = Filled(text, sample);
      std::ostringstream o, e;
      TerminalUI t{this->in, o, e};
      t.Failed(filled);
      if (e.str() != "FAILED\n" + EscapeMessageControls(filled) + "\n\n" && ++changed < 20) {
        ADD_FAILURE() << "changed: " << filled << "\nshown: " << e.str();
      }
    }
  }
  EXPECT_EQ(changed, 0u);
}

}  // namespace
}  // namespace tessel::clisdk::terminal
