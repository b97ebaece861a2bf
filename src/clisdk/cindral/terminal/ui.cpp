/*
 * Writes each message as one flushed line to the output or error stream, and turns questions into
 * Prompt objects that read the input stream and write to the output stream. Print and Say pass
 * their text on unchanged, while the message methods escape control characters first and add
 * colour after. The question methods resolve a prompt into a local variable and return either its
 * value or the prompt's error. The quiet flag is read at each call, so a change applies from the
 * next message on.
 */
#include "clisdk/cindral/terminal/ui.h"

#include <ostream>

#include "clisdk/cindral/terminal/colors.h"
#include "clisdk/cindral/terminal/fd_stream.h"
#include "clisdk/cindral/terminal/width.h"
#include "clisdk/i18n/i18n.h"
#include "core/reasons.h"

namespace tessel::clisdk::terminal {
namespace {

// The length is given explicitly because a view need not end in a zero byte. Flushing after each
// line keeps output and error lines in order when both streams reach one terminal.
void WriteLine(std::ostream& os, std::string_view text) {
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
  os.put('\n');
  os.flush();
}

}  // namespace

std::unique_ptr<TerminalUI> NewUI(std::istream& in, std::ostream& out, std::ostream& err_out) {
  return std::make_unique<TerminalUI>(in, out, err_out);
}

// The functions are passed, not their results, so the three stream pointers stay null and In, Out
// and ErrOut call the function at each use.
std::unique_ptr<TerminalUI> NewStdUI() { return std::make_unique<TerminalUI>(&Input, &Output, &ErrOutput); }

void TerminalUI::Print(std::string_view text) { WriteLine(Out(), text); }
void TerminalUI::Say(std::string_view text) { WriteLine(Out(), text); }
// Messages, unlike results, may carry a service's text into the terminal: their control
// characters are written visibly.
void TerminalUI::Verbose(std::string_view text) {
  if (!quiet_) WriteLine(Out(), EscapeMessageControls(text));
}
void TerminalUI::Error(std::string_view text) { WriteLine(ErrOut(), EscapeMessageControls(text)); }
void TerminalUI::Info(std::string_view text) {
  if (!quiet_) WriteLine(ErrOut(), EscapeMessageControls(text));
}
void TerminalUI::Warn(std::string_view text) {
  // Escaping comes before colouring; the other way round, the colour's own escape characters would
  // be written visibly.
  if (!quiet_) WriteLine(ErrOut(), WarningColor(EscapeMessageControls(text)));
}
void TerminalUI::Ok() {
  if (!quiet_) WriteLine(Out(), SuccessColor(i18n::T("OK")));
}
// Every failure report passes here: what a service or the user gave reaches it unmasked from
// any caller, so the one redaction is applied to the whole text, once.
void TerminalUI::Failed(std::string_view message) {
  // Redaction sees the raw message, before escaping rewrites characters in it. Both branches below
  // write this same text.
  const std::string shown = EscapeMessageControls(core::ShownReport(message));
  if (quiet_) {
    WriteLine(ErrOut(), shown);
    return;
  }
  std::string text = FailureColor(i18n::T("FAILED"));
  text += '\n';
  text += shown;
  // WriteLine adds a second line feed, so a blank line follows the report.
  text += '\n';
  WriteLine(ErrOut(), text);
}

terminal::Prompt TerminalUI::Prompt(std::string_view message, std::optional<PromptOptions> options) {
  return terminal::Prompt(std::string(message), {}, options.value_or(PromptOptions{}), In(), Out());
}

terminal::Prompt TerminalUI::ChoicesPrompt(std::string_view message, std::vector<std::string> choices,
                                           std::optional<PromptOptions> options) {
  return terminal::Prompt(std::string(message), std::move(choices), options.value_or(PromptOptions{}), In(), Out());
}

Result<std::string> TerminalUI::Ask(std::string_view message) {
  PromptOptions o;
  o.HideDefault = true;
  o.NoLoop = true;
  std::string answer;
  auto st = Prompt(message, o).Resolve(&answer);
  if (!st) return std::unexpected(st.error());
  return answer;
}

Result<std::string> TerminalUI::AskForPassword(std::string_view message) {
  PromptOptions o;
  o.HideDefault = true;
  o.NoLoop = true;
  o.HideInput = true;
  std::string answer;
  auto st = Prompt(message, o).Resolve(&answer);
  if (!st) return std::unexpected(st.error());
  return answer;
}

Result<bool> TerminalUI::Confirm(std::string_view message) { return ConfirmWithDefault(false, message); }

Result<bool> TerminalUI::ConfirmWithDefault(bool default_value, std::string_view message) {
  PromptOptions o;
  o.HideDefault = true;
  o.NoLoop = true;
  // Starting from the default means a Resolve that succeeds without storing anything yields
  // default_value.
  bool answer = default_value;
  auto st = Prompt(message, o).Resolve(&answer);
  if (!st) return std::unexpected(st.error());
  return answer;
}

Result<int> TerminalUI::SelectOne(const std::vector<std::string>& choices, std::string_view message) {
  PromptOptions o;
  o.HideDefault = true;
  std::string answer;
  // The prompt gets a copy of the choices, as the originals are still needed to turn the answer
  // text back into an index.
  auto st = ChoicesPrompt(message, choices, o).Resolve(&answer);
  if (!st) return std::unexpected(st.error());
  for (size_t i = 0; i < choices.size(); ++i)
    if (choices[i] == answer) return static_cast<int>(i);
  return -1;
}

std::unique_ptr<terminal::Table> TerminalUI::Table(std::vector<std::string> headers) {
  // The table keeps a pointer to this stream, so the stream must outlive it.
  return std::make_unique<PrintableTable>(Out(), std::move(headers));
}

}  // namespace tessel::clisdk::terminal
