#include "plugin/commands/root.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <fmt/format.h>

#include "i18n/i18n.h"
#include "lib/base/process_exit.h"
#include "lib/io/stdio.h"
#include "lib/text/trim.h"
#include "plugin/commands/host_context.h"
#include "plugin/commands/runtime.h"
#include "plugin/commands/shared_utils.h"
#include "plugin/version/version.h"
#include "utils/messages.h"
#include "utils/utils.h"

namespace tessel::plugin::commands {
namespace {

using lib::cli::Args;
using lib::cli::Command;

struct RootState {
  std::unique_ptr<Command> root;
  // The plain utilities of the final failure report and the suggestion lines.
  std::unique_ptr<utils::Utils> u;
};

RootState& State() {
  static RootState state;
  return state;
}

std::string RightPad(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

// The longest name-and-aliases text among the children, hidden ones included, plus 2.
std::size_t getNameAndAliasPadding(const Command& command) {
  std::size_t width = 0;
  for (const auto& c : command.children()) width = std::max(width, c->NameAndAliases().size());
  return width + 2;
}

void Header(std::string& out, std::string_view id) {
  out += i18n::StaticText(id);
  out += ":\n";
}

Status UsageFunction(Command& command) {
  command.OutOrStderr() << UsageText(command);
  return Ok();
}

std::string VersionLine(const Command& command) { return fmt::format(" {} version {}\n", command.name(), command.version()); }

void HelpFunction(Command& command, const Args& args) {
  if (args.empty() || isNamespaceCommand(args.back(), command) || args.back() == "help" || args.back() == "-h" ||
      args.back() == "--help") {
    command.WriteOut(HelpText(command));
    return;
  }
  const std::string& word = args.back();
  PackageTerminal()->Failed(
      i18n::T("unregistered-command", {{"COMMAND", word}, {"NAMESPACE", getFullNamespace(command)}}));
  std::vector<std::string> suggestions = command.SuggestionsFor(word);
  if (!suggestions.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < suggestions.size(); ++i) joined += (i ? ", " : "") + suggestions[i];
    State().u->ui().Verbose(i18n::T("suggestions", {{"SUGGESTIONS", joined}}));
  }
  throw utils::ProcessExit{1};
}

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

struct Rewrite {
  std::string_view prefix;
  std::string_view pattern;
  std::string_view id;
  std::string_view names[2];
};

constexpr Rewrite kRewrites[] = {
    {"required flag(s)", "required flag(s) {} not set", "missing-required-flags-error", {"FLAGS", ""}},
    {"flag needs an argument:", "flag needs an argument: {}", "missing-flags-argument-error", {"FLAG", ""}},
    {"unknown shorthand flag:", "unknown shorthand flag: {} in {}", "unknown-shorthand-flag-error",
     {"UNKNOWN_SHORTHAND", "GIVEN_SHORTHANDS"}},
    {"unknown flag:", "unknown flag: {}", "unknown-flag-error", {"FLAG", ""}},
};

}  // namespace

void Init() { Init(ServiceGroups()); }

void Init(std::span<const GroupSpec> groups) {
  RootState& state = State();
  if (state.root) return;
  utils::SetMessageFunction(&i18n::T);
  state.u = std::make_unique<utils::Utils>(clisdk::terminal::NewStdUI());

  const version::PluginVersion v = version::GetPluginVersion();
  auto made = Command::Make({.use = "tessel [command] [options]",
                             .short_desc = i18n::StaticText("plugin-short-description"),
                             .long_desc = i18n::StaticText("plugin-long-description"),
                             .disable_flags_in_use_line = true,
                             .static_texts = true});
  if (!made) util().Fail(made.error(), "Internal error");
  Command& root = **made;
  state.root = std::move(*made);
  root.SetVersion(fmt::format("{}.{}.{}", v.major, v.minor, v.build));
  root.SetSilenceErrors(true);

  getAllServiceCommands(root, groups);

  if (auto help = root.AddFlag({.kind = lib::cli::FlagKind::kBool,
                                .name = "help",
                                .shorthand = "h",
                                .usage = i18n::StaticText("show-help"),
                                .persistent = true,
                                .static_texts = true});
      !help) {
    util().Fail(help.error(), "Internal error");
  }
  if (Command* help = root.InitDefaultHelpCommand()) {
    help->SetHidden(true);
    help->SetShort(lib::cli::Text::Static(i18n::StaticText("show-help")));
  }
  root.SetUsageFunc(&UsageFunction);
  root.SetHelpFunc(&HelpFunction);
  root.SetVersionFunc(&VersionLine);
}

Command& rootCommand() {
  if (!State().root) Init();
  return *State().root;
}

std::string_view PluginShortDescription() { return i18n::StaticText("plugin-short-description"); }

void Execute(frame::PluginContext& context, std::vector<std::string> args) {
  util().SetContext(HostContextOf(context));
  util().SetCommandName(args);
  if (std::vector<std::string> words = SplitWords(context.CommandNamespace()); words.size() > 1) {
    args.insert(args.begin(), words.begin() + 1, words.end());
  }
  try {
    lib::cli::ExecuteResult result = rootCommand().Execute(args);
    // The message is made only for a failure: every command passes here. One that lost its
    // output (standard output closed) is reported as main reports lost output.
    if (!result.status && lib::io::OutError() != 0) ExitWithText(lib::io::OutFailure() + "\n");
    if (!result.status) State().u->HandleError(translateParserError(result.status), i18n::T("root-command-error"));
  } catch (const utils::ProcessExit& exit) {
    // A failed command leaves no output file behind.
    (void)util().CommitOutputFile(exit.code);
    throw;
  }
  State().u->HandleError(util().CommitOutputFile(0), "Error writing output file");
}

std::vector<std::string> extract(std::string_view pattern, std::string_view text) {
  std::vector<std::string> literals;
  for (std::size_t start = 0;;) {
    std::size_t at = pattern.find("{}", start);
    std::string_view piece = pattern.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (!piece.empty()) literals.emplace_back(piece);
    if (at == std::string_view::npos) break;
    start = at + 2;
  }
  std::string marked(text);
  for (const auto& literal : literals) {
    std::string next;
    for (std::size_t start = 0;;) {
      std::size_t at = marked.find(literal, start);
      if (at == std::string::npos) {
        next.append(marked, start, std::string::npos);
        break;
      }
      next.append(marked, start, at - start);
      next += "***";
      start = at + literal.size();
    }
    marked = std::move(next);
  }
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    std::size_t at = marked.find("***", start);
    std::string part = marked.substr(start, at == std::string::npos ? std::string::npos : at - start);
    if (!part.empty()) parts.push_back(std::move(part));
    if (at == std::string::npos) break;
    start = at + 3;
  }
  return parts;
}

Error translateParserError(const Error& error) {
  const std::string& text = error.message();
  for (const Rewrite& r : kRewrites) {
    if (!text.starts_with(r.prefix)) continue;
    std::vector<std::string> pieces;
    const std::string_view lead = r.pattern.substr(0, r.pattern.find("{}"));
    if (text.find(lead) != std::string::npos) {
      pieces = extract(r.pattern, text);
    } else if (std::string rest(lib::text::TrimRight(text.substr(r.prefix.size()))); !rest.empty()) {
      // Only the prefix is there: whatever follows it is the one value.
      pieces.push_back(rest.substr(rest.find_first_not_of(' ')));
    }
    i18n::TemplateData data;
    for (std::size_t i = 0; i < 2; ++i) {
      if (!r.names[i].empty()) data.emplace(std::string(r.names[i]), i < pieces.size() ? pieces[i] : std::string());
    }
    return Error(i18n::T(r.id, data));
  }
  return error;
}

Status translateParserError(const Status& status) {
  if (status) return status;
  return std::unexpected(translateParserError(status.error()));
}

bool isNamespaceCommand(std::string_view word, const Command& command) {
  return word == command.name() || command.HasAlias(word);
}

std::string getFullNamespace(const Command& command) { return command.CommandPath(); }

std::string UsageText(const Command& command) {
  std::string out;
  Header(out, "name-header-help-menu");
  out += fmt::format("  {} - {}\n", command.name(), command.long_desc());

  out += '\n';
  Header(out, "usage-header-help-menu");
  out += "   " + command.UseLine() + "\n";

  if (!command.aliases().empty()) {
    out += '\n';
    Header(out, "aliases-header-help-menu");
    out += "  " + command.NameAndAliases() + "\n";
  }
  if (command.HasExample()) {
    out += '\n';
    Header(out, "examples-header-help-menu");
    out += std::string(command.example()) + "\n";
  }
  const bool has_children = command.HasAvailableSubCommands();
  if (has_children) {
    out += '\n';
    Header(out, "commands-header-help-menu");
    const std::size_t width = getNameAndAliasPadding(command);
    for (const Command* c : command.AvailableCommands()) {
      out += "  " + RightPad(c->NameAndAliases(), width) + " " + std::string(c->short_desc()) + "\n";
    }
  }
  if (command.HasAvailableLocalFlags()) {
    out += '\n';
    Header(out, "options-header-help-menu");
    out += std::string(lib::text::TrimRight(command.LocalFlagUsages())) + "\n";
  }
  std::vector<const lib::cli::Flag*> inherited;
  for (const lib::cli::Flag* f : command.InheritedFlags()) inherited.push_back(f);
  if (ReceivedOutputFlags(command)) {
    for (const lib::cli::Flag* f : OutputFlagsForHelp()) inherited.push_back(f);
  }
  if (std::any_of(inherited.begin(), inherited.end(), [](const lib::cli::Flag* f) { return !f->hidden(); })) {
    out += '\n';
    Header(out, "global-options-header-help-menu");
    out += std::string(lib::text::TrimRight(lib::cli::FlagUsages(inherited))) + "\n";
  }
  if (command.HasHelpSubCommands()) {
    out += '\n';
    Header(out, "additional-help-topics-header-help-menu");
    for (const Command* c : command.HelpTopicCommands()) {
      out += "  " + RightPad(c->CommandPath(), c->CommandPathPadding()) + " " + std::string(c->short_desc()) + "\n";
    }
  }
  if (has_children) {
    out += '\n';
    out += i18n::T("final-usage-line-help-menu", {{"COMMAND_PATH", command.CommandPath()}}) + "\n";
  }
  return out;
}

std::string HelpText(const Command& command) {
  if (command.Runnable() || command.HasSubCommands()) return UsageText(command);
  return std::string(lib::text::TrimRight(command.long_desc().empty() ? command.short_desc() : command.long_desc())) + "\n";
}

}  // namespace tessel::plugin::commands
