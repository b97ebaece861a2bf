/*
 * Drives Prompt and the TerminalUI methods built on it with scripted input, and compares the
 * complete output. Answer loads the input text, Make builds a prompt over the fixture's streams,
 * and Resolve reads lines until one fits the destination, whose current value serves as the
 * default. Because the input is no terminal, the expected output contains the echoed answers as
 * well as questions and retry messages. Tests that reuse the streams clear the output between
 * steps.
 */
#include "clisdk/cindral/terminal/prompt.h"

#include <sstream>

#include "clisdk/cindral/terminal/ui.h"
#include "terminal_fixture.h"

namespace tessel::clisdk::terminal {
namespace {

// Prompts over in-memory streams: the input is no terminal, so answers are echoed.
class PromptTest : public testing::TerminalTest {
 protected:
  // Replaces the whole buffer, so unread lines from an earlier step cannot answer a later prompt.
  void Answer(const std::string& input) { in.str(input); }
  Prompt Make(const std::string& message, PromptOptions o = {}, std::vector<std::string> choices = {}) {
    return Prompt(message, std::move(choices), std::move(o), in, out);
  }
  std::istringstream in;
  std::ostringstream out, err;
  // Declared after the streams because members are initialised in order and this one is built from
  // them.
  TerminalUI ui{in, out, err};
};

PromptOptions Required() {
  PromptOptions o;
  o.Required = true;
  return o;
}
PromptOptions NoLoop() {
  PromptOptions o;
  o.NoLoop = true;
  return o;
}

// The capital letter marks the current value, which an empty answer keeps. A required prompt shows
// neither letter as default and refuses an empty answer.
TEST_F(PromptTest, BooleanShowsItsDefaultAndAsksAgainAfterAWrongAnswer) {
  bool value = true;
  Answer("\n");
  ASSERT_TRUE(Make("Delete?").Resolve(&value));
  EXPECT_TRUE(value);
  EXPECT_EQ(out.str(), "Delete? [Y/n]> \n");

  out.str("");
  value = false;
  // Case does not matter: "YeS" is accepted, while "maybe" prints the hint and repeats the
  // question.
  Answer("maybe\nYeS\n");
  ASSERT_TRUE(Make("Delete?").Resolve(&value));
  EXPECT_TRUE(value);
  EXPECT_EQ(out.str(), "Delete? [y/N]> maybe\nPlease enter 'y', 'n', 'yes' or 'no'.\nDelete? [y/N]> YeS\n");

  out.str("");
  // Blanks around the answer are trimmed, and the echo shows the trimmed "n". The value was true
  // before, so false proves it was stored.
  Answer("\n  n \n");
  ASSERT_TRUE(Make("Delete?", Required()).Resolve(&value));
  EXPECT_FALSE(value);
  EXPECT_EQ(out.str(), "Delete? [y/n]> \nPlease enter value.\nDelete? [y/n]> n\n");
}

// Only the ">" mark and the retry message carry colour; the question and the echoed answer stay
// plain.
TEST_F(PromptTest, RetryMessagesAreColouredAndTheMarkToo) {
  SetColorsEnabled(true);
  bool value = false;
  Answer("x\ny\n");
  ASSERT_TRUE(Make("Go", Required()).Resolve(&value));
  EXPECT_EQ(out.str(),
            "Go [y/n]\x1b[36;1m>\x1b[0m x\n\x1b[31;1mPlease enter 'y', 'n', 'yes' or 'no'.\x1b[0m\n"
            "Go [y/n]\x1b[36;1m>\x1b[0m y\n");
}

// The type of the destination picks the parser and the retry message. Each row hides its type in a
// lambda so that one loop can run them all, and the results are checked after it.
TEST_F(PromptTest, ValuesOfEachKind) {
  struct Case {
    const char* name;
    std::string input;
    std::function<Status(Prompt&)> resolve;
    std::string expected_out;
  };
  std::string text = "old";
  int64_t i64 = 5;
  int8_t i8 = 0;
  uint16_t u16 = 1;
  double d = 0.5;
  float f = 0;
  // The kind held at the start decides how the answer is parsed.
  PromptValue any = int32_t{7};
  const Case cases[] = {
      {"text keeps its value on an empty answer", "\n", [&](Prompt& p) { return p.Resolve(&text); }, "Name (old)> \n"},
      {"integer", " -42\r\n", [&](Prompt& p) { return p.Resolve(&i64); }, "Name (5)> -42\n"},
      {"narrow integer keeps the low bits", "300\n", [&](Prompt& p) { return p.Resolve(&i8); }, "Name (0)> 300\n"},
      {"unsigned refuses a sign", "-1\n+1\n2\n", [&](Prompt& p) { return p.Resolve(&u16); },
       "Name (1)> -1\nPlease enter a valid number.\nName (1)> +1\nPlease enter a valid number.\nName (1)> 2\n"},
      {"double", "1e3\n", [&](Prompt& p) { return p.Resolve(&d); }, "Name (0.5)> 1e3\n"},
      {"float", "abc\n+0.1\n", [&](Prompt& p) { return p.Resolve(&f); },
       "Name (0)> abc\nPlease enter a valid floating number.\nName (0)> +0.1\n"},
      {"variant converts to its held kind", "x\n9\n", [&](Prompt& p) { return p.Resolve(&any); },
       "Name (7)> x\nPlease enter a valid number.\nName (7)> 9\n"},
  };
  for (const auto& c : cases) {
    out.str("");
    Answer(c.input);
    Prompt p = Make("Name");
    auto st = c.resolve(p);
    // The error is read only when the status failed.
    EXPECT_TRUE(st) << c.name << ": " << (st ? "" : st.error().message());
    EXPECT_EQ(out.str(), c.expected_out) << c.name;
  }
  EXPECT_EQ(text, "old");
  EXPECT_EQ(i64, -42);
  // 300 is 256 + 44, so the low eight bits leave 44.
  EXPECT_EQ(i8, static_cast<int8_t>(300));
  EXPECT_EQ(u16, 2);
  EXPECT_EQ(d, 1000.0);
  EXPECT_EQ(f, 0.1f);
  // std::get throws if the variant had changed its kind, so this checks the type as well as the
  // number.
  EXPECT_EQ(std::get<int32_t>(any), 9);
}

// With NoLoop the first bad answer ends the prompt, and callers can tell the reasons apart with
// IsInputError instead of comparing text.
TEST_F(PromptTest, NoLoopReturnsTheInputErrorItself) {
  int32_t n = 0;
  Answer("12abc\n");
  auto st = Make("Count", NoLoop()).Resolve(&n);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "input is not a number");
  EXPECT_TRUE(IsInputError(st.error(), InputError::NotNumber));
  EXPECT_FALSE(IsInputError(st.error(), InputError::Empty));

  PromptOptions o = NoLoop();
  // Required turns the empty answer into an error, where otherwise the current value would be
  // kept.
  o.Required = true;
  std::string s;
  Answer("\n");
  st = Make("Name", o).Resolve(&s);
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsInputError(st.error(), InputError::Empty));
  EXPECT_EQ(ErrInputNotBool().message(), "input must be 'y', 'n', 'yes' or 'no'");
  EXPECT_EQ(ErrInputNotFloatNumber().message(), "input is not a floating point number");
  EXPECT_EQ(ErrInputOutOfRange().message(), "input is out of range");
}

TEST_F(PromptTest, ValidationRunsOnNonEmptyAnswersBeforeConversion) {
  PromptOptions o;
  int calls = 0;
  // A rejected answer shows the validator's own message and the question again: "ab" has 2 bytes
  // and fails, "abc" passes, which makes two calls.
  o.ValidateFunc = [&](std::string_view a) -> Status {
    ++calls;
    if (a.size() < 3) return Fail("too short");
    return Ok();
  };
  std::string s = "d";
  Answer("ab\nabc\n");
  ASSERT_TRUE(Make("Name", o).Resolve(&s));
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(out.str(), "Name (d)> ab\ntoo short\nName (d)> abc\n");
}

// The default is shown as the position of the current value, so "green" appears as (2). A number
// outside the list and text that is no number get the same message, and the whole menu is printed
// again.
TEST_F(PromptTest, ChoicesAreNumberedAndAnsweredByNumber) {
  std::vector<std::string> choices{"red", "green", "blue"};
  std::string colour = "green";
  Answer("4\nx\n3\n");
  ASSERT_TRUE(Make("Colour", {}, choices).Resolve(&colour));
  EXPECT_EQ(colour, "blue");
  const std::string menu = "Colour\n1. red\n2. green\n3. blue\nEnter a number (2)> ";
  EXPECT_EQ(out.str(), menu + "4\nPlease enter a number between 1 to 3.\n" + menu +
                           "x\nPlease enter a number between 1 to 3.\n" + menu + "3\n");

  out.str("");
  // A value that is not among the choices has no position, so the parentheses are empty.
  colour = "none";
  Answer("+2\n");
  ASSERT_TRUE(Make("Colour", {}, choices).Resolve(&colour));
  EXPECT_EQ(colour, "green");
  EXPECT_EQ(out.str(), "Colour\n1. red\n2. green\n3. blue\nEnter a number ()> +2\n");

  out.str("");
  // The previous step left "green" in place, and an empty answer keeps it.
  Answer("\n");
  ASSERT_TRUE(Make("Colour", {}, choices).Resolve(&colour));
  EXPECT_EQ(colour, "green");

  PromptOptions o = NoLoop();
  // Numbering starts at 1, so 0 is already out of range.
  Answer("0\n");
  auto st = Make("Colour", o, choices).Resolve(&colour);
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsInputError(st.error(), InputError::OutOfRange));
}

// Refused are a bool with a list of choices, a null pointer, and a variant that holds no usable
// kind. The empty output at the end shows that the destination is checked before the question is
// written.
TEST_F(PromptTest, DestinationsThatCannotHoldTheAnswerFailBeforeAnythingIsWritten) {
  bool b = false;
  auto st = Make("Pick", {}, {"a"}).Resolve(&b);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Pick (unsupported destination type: *bool)");
  // The cast gives the null pointer a type, which selects the overload for strings.
  st = Make("Name").Resolve(static_cast<std::string*>(nullptr));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Name (invalid destination: nil)");
  PromptValue empty;
  st = Make("Name").Resolve(&empty);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Name (invalid destination: pointer to an interface of an unknown type <nil>)");
  EXPECT_EQ(out.str(), "");
}

TEST_F(PromptTest, ADeadInputEndsThePromptAndAPartialLineIsNotUsed) {
  std::string s = "keep";
  // There is no line feed, so input ends in the middle of a line; the fragment is dropped and the
  // old value survives.
  Answer("partial");
  auto st = Make("Name").Resolve(&s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Could not read from input: EOF");
  EXPECT_EQ(s, "keep");
  bool b = false;
  // Even a required prompt must stop here, or it would ask forever on input that has ended.
  Answer("");
  st = Make("Sure", Required()).Resolve(&b);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Could not read from input: EOF");
}

TEST_F(PromptTest, UIPromptsFromAPipe) {
  // One line for each of the five calls below; the empty fourth line takes the default of
  // ConfirmWithDefault.
  Answer("alice\nsecret\nyes\n\n2\n");
  EXPECT_EQ(*ui.Ask("User {}", 1), "alice");
  EXPECT_EQ(*ui.AskForPassword("Password"), "secret");
  EXPECT_EQ(*ui.Confirm("Sure"), true);
  EXPECT_EQ(*ui.ConfirmWithDefault(true, "Again"), true);
  // The user counts from 1 and the result from 0, so answer 2 gives index 1.
  EXPECT_EQ(*ui.SelectOne({"a", "b"}, "Pick"), 1);
  // A hidden answer is not echoed; only the line feed follows.
  EXPECT_EQ(out.str(), "User 1> alice\nPassword> \nSure> yes\nAgain> \nPick\n1. a\n2. b\nEnter a number> 2\n");

  Answer("3\n");
  // The third choice has the same text as the first, and the index of the first match is returned.
  EXPECT_EQ(*ui.SelectOne({"a", "b", "a"}, "Pick"), 0);
  Answer("\n");
  // An empty answer selects nothing, which is reported as -1 and not as an error.
  EXPECT_EQ(*ui.SelectOne({"a", "b"}, "Pick"), -1);
  Answer("nope\n");
  // Confirm does not ask again: a wrong answer comes back as an error.
  auto c = ui.Confirm("Sure");
  ASSERT_FALSE(c);
  EXPECT_TRUE(IsInputError(c.error(), InputError::NotBool));
  Answer("");
  EXPECT_FALSE(ui.SelectOne({"a"}, "Pick"));
  EXPECT_EQ(err.str(), "");
}

// Trimming takes the outer blanks only; the inner one and the multi-byte characters pass through
// unchanged.
TEST_F(PromptTest, AnswersKeepTheirBytes) {
  std::string s;
  Answer("  Grüße 日本 \n");
  ASSERT_TRUE(Make("Name").Resolve(&s));
  EXPECT_EQ(s, "Grüße 日本");
}

}  // namespace
}  // namespace tessel::clisdk::terminal
