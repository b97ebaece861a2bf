#pragma once
// The terminal UI: every line the program writes for a person goes through it. Results
// and informational lines go to the output stream, warnings, notices and failure reports to
// the error stream, prompts read from the input stream. The quiet switch silences the
// chatty lines (Verbose, Info, Warn, Ok and the "FAILED" framing); results, tables and
// prompts are always written.
//
// Each text operation takes either a finished text, written verbatim, or a fmt format and
// one or more values.
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "clisdk/cindral/terminal/prompt.h"
#include "clisdk/cindral/terminal/table.h"
#include "lib/base/error.h"

namespace tessel::clisdk::terminal {

class UI {
 public:
  virtual ~UI() = default;

  virtual Result<std::string> Ask(std::string_view message) = 0;
  virtual Result<std::string> AskForPassword(std::string_view message) = 0;
  virtual terminal::Prompt ChoicesPrompt(std::string_view message, std::vector<std::string> choices,
                                         std::optional<PromptOptions> options = std::nullopt) = 0;
  virtual Result<bool> Confirm(std::string_view message) = 0;
  virtual Result<bool> ConfirmWithDefault(bool default_value, std::string_view message) = 0;
  virtual void Failed(std::string_view message) = 0;
  virtual void Info(std::string_view text) = 0;
  virtual void Ok() = 0;
  virtual void Print(std::string_view text) = 0;
  virtual terminal::Prompt Prompt(std::string_view message, std::optional<PromptOptions> options = std::nullopt) = 0;
  virtual bool Quiet() const = 0;
  virtual void Say(std::string_view text) = 0;
  // Index of the first choice equal to the answer, -1 when none is.
  virtual Result<int> SelectOne(const std::vector<std::string>& choices, std::string_view message) = 0;
  virtual void SetQuiet(bool quiet) = 0;
  virtual std::unique_ptr<terminal::Table> Table(std::vector<std::string> headers) = 0;
  virtual void Verbose(std::string_view text) = 0;
  virtual void Warn(std::string_view text) = 0;
  virtual std::ostream& Writer() = 0;

#define TESSEL_UI_FORMATTED(Name, Ret)                                                      \
  template <class A0, class... A>                                                           \
  Ret Name(fmt::format_string<A0, A...> format, A0&& a0, A&&... a) {                        \
    return Name(std::string_view(fmt::format(format, std::forward<A0>(a0), std::forward<A>(a)...))); \
  }
  TESSEL_UI_FORMATTED(Ask, Result<std::string>)
  TESSEL_UI_FORMATTED(AskForPassword, Result<std::string>)
  TESSEL_UI_FORMATTED(Confirm, Result<bool>)
  TESSEL_UI_FORMATTED(Failed, void)
  TESSEL_UI_FORMATTED(Info, void)
  TESSEL_UI_FORMATTED(Print, void)
  TESSEL_UI_FORMATTED(Say, void)
  TESSEL_UI_FORMATTED(Verbose, void)
  TESSEL_UI_FORMATTED(Warn, void)
#undef TESSEL_UI_FORMATTED
  template <class A0, class... A>
  Result<bool> ConfirmWithDefault(bool default_value, fmt::format_string<A0, A...> format, A0&& a0, A&&... a) {
    return ConfirmWithDefault(default_value,
                              std::string_view(fmt::format(format, std::forward<A0>(a0), std::forward<A>(a)...)));
  }
  template <class A0, class... A>
  Result<int> SelectOne(const std::vector<std::string>& choices, fmt::format_string<A0, A...> format, A0&& a0,
                        A&&... a) {
    return SelectOne(choices, std::string_view(fmt::format(format, std::forward<A0>(a0), std::forward<A>(a)...)));
  }
};

// The UI over three streams (any streams: a terminal, a file, in-memory buffers), or over
// functions that give them when first written or read (the standard streams, which cost a start
// to make: a command that writes nothing through the UI never makes them).
class TerminalUI : public UI {
 public:
  using InSource = std::istream& (*)();
  using OutSource = std::ostream& (*)();
  TerminalUI(std::istream& in, std::ostream& out, std::ostream& err_out) : in_(&in), out_(&out), err_(&err_out) {}
  TerminalUI(InSource in, OutSource out, OutSource err_out) : in_source_(in), out_source_(out), err_source_(err_out) {}

  using UI::Ask;
  using UI::AskForPassword;
  using UI::Confirm;
  using UI::ConfirmWithDefault;
  using UI::Failed;
  using UI::Info;
  using UI::Print;
  using UI::Say;
  using UI::SelectOne;
  using UI::Verbose;
  using UI::Warn;

  Result<std::string> Ask(std::string_view message) override;
  Result<std::string> AskForPassword(std::string_view message) override;
  terminal::Prompt ChoicesPrompt(std::string_view message, std::vector<std::string> choices,
                                 std::optional<PromptOptions> options = std::nullopt) override;
  Result<bool> Confirm(std::string_view message) override;
  Result<bool> ConfirmWithDefault(bool default_value, std::string_view message) override;
  void Failed(std::string_view message) override;
  void Info(std::string_view text) override;
  void Ok() override;
  void Print(std::string_view text) override;
  terminal::Prompt Prompt(std::string_view message, std::optional<PromptOptions> options = std::nullopt) override;
  bool Quiet() const override { return quiet_; }
  void Say(std::string_view text) override;
  Result<int> SelectOne(const std::vector<std::string>& choices, std::string_view message) override;
  void SetQuiet(bool quiet) override { quiet_ = quiet; }
  std::unique_ptr<terminal::Table> Table(std::vector<std::string> headers) override;
  void Verbose(std::string_view text) override;
  void Warn(std::string_view text) override;
  std::ostream& Writer() override { return Out(); }

  // A line on the error stream, written also under quiet.
  void Error(std::string_view text);
  template <class A0, class... A>
  void Error(fmt::format_string<A0, A...> format, A0&& a0, A&&... a) {
    Error(std::string_view(fmt::format(format, std::forward<A0>(a0), std::forward<A>(a)...)));
  }

  std::istream& In() const { return in_ ? *in_ : in_source_(); }
  std::ostream& Out() const { return out_ ? *out_ : out_source_(); }
  std::ostream& ErrOut() const { return err_ ? *err_ : err_source_(); }

 private:
  std::istream* in_ = nullptr;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  InSource in_source_ = nullptr;
  OutSource out_source_ = nullptr;
  OutSource err_source_ = nullptr;
  bool quiet_ = false;
};

std::unique_ptr<TerminalUI> NewUI(std::istream& in, std::ostream& out, std::ostream& err_out);
// Standard input, Output() and ErrOutput().
std::unique_ptr<TerminalUI> NewStdUI();

}  // namespace tessel::clisdk::terminal
