// The program with the project group replaced by a small fixed tree of the shape the
// generated groups have (group options, a sub-group, scope options, annotations), so that
// the command core's parsing, help, pre-run chain and scope step can be exercised end to end
// before any service group is built. Each leaf reports what it was run with.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "lib/cli/command.h"
#include "plugin/commands/groups.h"
#include "plugin/commands/root.h"
#include "plugin/commands/runtime.h"
#include "plugin/commands/shared_utils.h"
#include "plugin/frame.h"
#include "plugin/plugin.h"
#include "utils/utils.h"

namespace {

using tessel::Ok;
using tessel::Status;
using tessel::lib::cli::Args;
using tessel::lib::cli::Command;
using tessel::lib::cli::CommandSpec;
using tessel::lib::cli::FlagKind;
using tessel::lib::cli::FlagSpec;
using tessel::lib::cli::KeyValue;
namespace commands = tessel::plugin::commands;

// Serves as the run callback of the leaves built by Make. It prints four lines (path, arguments,
// flags, scope) through the shared utilities, and the scope line shows what the runtime holds at
// that moment, so it reflects what the steps before the run have set.
Status Report(Command& cmd, const Args& args) {
  auto& ui = commands::util().ui();
  ui.Say("ran: " + cmd.CommandPath());
  std::string a;
  // The blank goes in front once some text has been collected, so {"a", "b"} prints as "a b". An
  // empty first argument leaves no trace: {"", "x"} prints as "x".
  for (const auto& s : args) a += (a.empty() ? "" : " ") + s;
  ui.Say("args: " + a);
  std::string flags;
  cmd.Visit([&](tessel::lib::cli::Flag& f) { flags += (flags.empty() ? "" : " ") + f.name() + "=" + f.ValueString(); });
  ui.Say("flags: " + flags);
  const auto* scope = commands::util().GetOrielScope();
  ui.Say("scope: " + (scope ? scope->String() : std::string("none")));
  return Ok();
}

// A refused spec ends the process with status 2, which main does not return itself, so a broken
// fixture can be told from a failing command. Groups pass run = false and so get no run callback.
std::unique_ptr<Command> Make(const CommandSpec& spec, bool run = true) {
  auto made = Command::Make(spec);
  if (!made) {
    std::cerr << "fixture: " << made.error().message() << "\n";
    std::exit(2);
  }
  if (run) (*made)->SetRun(&Report);
  return std::move(*made);
}

constexpr std::string_view kMemberAliases[] = {"members"};

// Has the signature that GroupSpec::make takes, since main stores its address there. The use line
// comes from the table entry, while the texts, options and leaves are fixed here.
std::unique_ptr<Command> MakeProject(const commands::GroupSpec& spec, commands::SharedUtils& util) {
  // The first two options write straight into variables owned by the shared utilities. "quiet" has
  // no target, so the pre-run below has to read it by name and pass it on.
  const FlagSpec group_flags[] = {
      {.name = "output", .usage = "Choose an output format - can be 'table', 'yaml' or 'json'.", .def = "table",
       .persistent = true, .target = util.ExposeOutputFormatVar()},
      {.name = "jmes-query", .shorthand = "j", .usage = "Provide a JMESPath query to customize output.",
       .persistent = true, .target = util.ExposeJMESQueryVar()},
      {.kind = FlagKind::kBool, .name = "quiet", .shorthand = "q", .usage = "Suppresses verbose messages.",
       .persistent = true},
  };
  auto group = Make({.use = spec.use,
                     .short_desc = tessel::i18n::StaticText("project-short-description"),
                     .long_desc = tessel::i18n::StaticText("project-long-description"),
                     .flags = group_flags,
                     .disable_flags_in_use_line = true},
                    false);
  // A lookup that fails counts as not quiet. The marker on standard error makes the pre-run chain
  // visible, together with the one the member group prints.
  group->SetPersistentPreRun([](Command& cmd, const Args&) -> Status {
    commands::util().SetQuiet(cmd.GetBool("quiet").value_or(false));
    std::cerr << "[project pre-run]\n";
    return Ok();
  });

  // Defaults are given as text whatever the kind, so the integer option has "100" and not 100.
  // Neither option names a scope.
  const FlagSpec list_flags[] = {
      {.name = "start", .usage = "Token of the page to start from."},
      {.kind = FlagKind::kInt, .name = "limit", .usage = "Number of projects to show.", .def = "100"},
  };
  group->AddCommand(Make({.use = "list", .short_desc = "List projects", .flags = list_flags}));

  // Here the scope option is itself required, whereas update below takes either of two scope
  // options and requires neither.
  const FlagSpec get_flags[] = {{.name = "project-id", .usage = "The `ID` of the project.", .required = true}};
  group->AddCommand(Make({.use = "get", .short_desc = "Get a project", .flags = get_flags}));

  const KeyValue async[] = {{"x-cli-generate-async-handler", "true"}};
  const FlagSpec update_flags[] = {
      {.name = "space-id", .usage = "The space ID."},
      {.name = "project-id", .usage = "The project ID."},
  };
  group->AddCommand(Make({.use = "update",
                          .short_desc = "Update a project",
                          .example = "  tessel project update --project-id 1",
                          .annotations = async,
                          .flags = update_flags}));

  // The scope option sits on the sub-group as a persistent one. Its two leaves declare no options
  // of their own, so a project ID can reach them just through this declaration.
  const FlagSpec member_flags[] = {{.name = "project-id", .usage = "The project ID.", .persistent = true}};
  auto member = Make({.use = "member [command] [options]",
                      .short_desc = "Manage project members",
                      .aliases = kMemberAliases,
                      .flags = member_flags,
                      .disable_flags_in_use_line = true},
                     false);
  // A second pre-run below the project's, with its own marker: for "project member list" the
  // markers show which of the two ran and in what order.
  member->SetPersistentPreRun([](Command&, const Args&) -> Status {
    std::cerr << "[member pre-run]\n";
    return Ok();
  });
  member->AddCommand(Make({.use = "list", .short_desc = "List members"}));
  // Spelled "true" here and "True" on delete below, so both spellings of the value are present in
  // the tree.
  const KeyValue skip_output[] = {{"skip_output_flags", "true"}};
  member->AddCommand(Make({.use = "get", .short_desc = "Get a member", .annotations = skip_output}));
  group->AddCommand(std::move(member));

  // This leaf has a required option and a list option but no scope option, which sets it apart
  // from update and delete.
  const KeyValue skip_raw[] = {{"skip_raw_output_flags", "true"}};
  const FlagSpec create_flags[] = {
      {.name = "name", .usage = "The project name.", .required = true},
      {.kind = FlagKind::kTextList, .name = "tags", .usage = "Tags of the project."},
  };
  group->AddCommand(
      Make({.use = "create", .short_desc = "Create a project", .annotations = skip_raw, .flags = create_flags}));

  // Two annotations on one leaf: the scope may be absent, and the output options are skipped. The
  // three options below cover the three kinds of scope.
  const KeyValue optional_scope[] = {{"velorin_tessel_oriel_scope_required", "false"}, {"skip_output_flags", "True"}};
  // The catalog text holds angle brackets and an ampersand, characters that a printer which
  // escapes its output would change.
  const FlagSpec delete_flags[] = {
      {.name = "space-id", .usage = "The space ID."},
      {.name = "project-id", .usage = "The project ID."},
      {.name = "catalog-id", .usage = "The catalog ID (<id> & more)."},
  };
  group->AddCommand(Make(
      {.use = "delete", .short_desc = "Delete a project", .annotations = optional_scope, .flags = delete_flags}));
  return group;
}

// The project group's hook without the activation, which the fixture's commands do not need.
void ProjectHook() { commands::enforceProfileFlagUnderOrielCli(); }

}  // namespace

int main(int argc, char** argv) {
  // A copy of the table, so the replacements below stay local to this program. It is declared
  // outside the try block and therefore outlives both Init and the run.
  std::vector<commands::GroupSpec> groups(commands::ServiceGroups().begin(), commands::ServiceGroups().end());
  for (auto& g : groups) {
    // The entry is found by name, and the other groups keep the functions from the table.
    if (g.name == "project") {
      g.make = &MakeProject;
      g.hook = &ProjectHook;
    }
  }
  try {
    // The altered table has to be handed over before the plugin starts, or the run would not see
    // the fixture's functions.
    commands::Init(groups);
    tessel::plugin::Plugin plugin;
    // The program's own name is dropped: "prog project list" passes {"project", "list"}.
    tessel::plugin::frame::StartWithArgs(plugin, std::vector<std::string>(argv + 1, argv + argc));
  } catch (const tessel::utils::ProcessExit& exit) {
    // An exit requested deep inside a command arrives here as an exception. Codes are folded to
    // two values: 0 stays 0, and 3, for example, becomes 1.
    std::cout.flush();
    return exit.code == 0 ? 0 : 1;
  }
  std::cout.flush();
  return 0;
}
