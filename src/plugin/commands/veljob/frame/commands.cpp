// Builds the job tool's sub-commands from their rows, and the argument checks the rows name.
#include "plugin/commands/veljob/frame/commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "lib/cli/used_value.h"
#include "core/context.h"
#include "i18n/i18n.h"
#include "lib/io/stdio.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/numbers.h"
#include "plugin/commands/veljob/frame/pool.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/veljob_commands.h"
#include "sdk/velderv3/velderv3.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

using lib::cli::Args;
using lib::cli::Command;

lib::cli::FlagKind CliKind(FlagKind kind) {
  switch (kind) {
    case FlagKind::kText: return lib::cli::FlagKind::kText;
    case FlagKind::kBool: return lib::cli::FlagKind::kBool;
    case FlagKind::kInt: return lib::cli::FlagKind::kInt;
    case FlagKind::kTextList: return lib::cli::FlagKind::kTextArray;
  }
  return lib::cli::FlagKind::kText;
}

// Turns a row's target into a typed pointer. The two shared targets are tested first, since their
// values would otherwise be used as offsets into the runner. The casts are unchecked: the row's
// kind must match the real type of the field at that offset, and the pointer is good only while
// the runner lives.
lib::cli::FlagTarget Target(const FlagDecl& f, void* runner, Utilities& u) {
  if (f.target == kOutputFormatTarget) return u.ExposeOutputFormatVar();
  if (f.target == kJmesQueryTarget) return u.ExposeJMESQueryVar();
  char* field = static_cast<char*>(runner) + f.target;
  switch (f.kind) {
    case FlagKind::kText: return reinterpret_cast<std::string*>(field);
    case FlagKind::kBool: return reinterpret_cast<bool*>(field);
    case FlagKind::kInt: return reinterpret_cast<std::int64_t*>(field);
    case FlagKind::kTextList: return reinterpret_cast<std::vector<std::string>*>(field);
  }
  return {};
}

// Does not return, which lets callers use a result directly after testing it for an error.
[[noreturn]] void Internal(const Error& e, Utilities& u) { u.Fail(e, "Internal error"); }

// The set names joined as the messages show them.
std::string Joined(const VelFlagSet& set) { return fmt::format("{}", fmt::join(set.Flags, ",")); }

// The test of --output shared by both checks; `choices` is how the message names the values.
Status CheckOutput(const Command& command, bool table_allowed, std::string_view choices) {
  // An --output that was not given passes at once, so a default is never judged here.
  if (!command.Changed("output")) return Ok();
  const auto value = command.GetString("output");
  const std::string output = value ? *value : std::string();
  if (output == "json" || (table_allowed && output == "table")) return Ok();
  if (output == "file") {
    // Only the presence of --file-name is tested here, not its value.
    if (command.Changed("file-name")) return Ok();
    return Fail("Must specify file-name when --output set to 'file'");
  }
  return Fail(fmt::format("Valid value for output is {}, but '{}' is specified", choices, output));
}

// The flag sets, in order: the first that fails ends the check; then --output.
Status CheckFlagSets(const VelFlagSets* sets, const Command& command) {
  if (sets != nullptr) {
    for (const VelFlagSet& set : *sets) {
      // Counts the flags given, not their values. With a set of two flags, giving both yields
      // "Only one of", giving neither yields "At least one of" if the set is required, and giving
      // one moves on to the next set.
      int given = 0;
      for (std::string_view name : set.Flags) given += command.Changed(name) ? 1 : 0;
      if (given > 1) return Fail(fmt::format("Only one of {} must be specified", Joined(set)));
      if (given == 0 && set.Required) return Fail(fmt::format("At least one of {} must be specified", Joined(set)));
    }
  }
  return CheckOutput(command, true, "'json' or 'file' or 'table'");
}

// A row's own check; the parser refuses a selecting flag given empty after it.
Status CheckRow(const LeafDecl& leaf, const Command& command) {
  // The kinds differ in what they skip: kActiveRun does not look at the row's flag sets, and kNone
  // skips the --output test as well.
  switch (leaf.check) {
    case ArgCheckKind::kArgCheck: return CheckFlagSets(leaf.exclusive, command);
    case ArgCheckKind::kActiveRun: return ArgCheckActiveRun(command, {});
    case ArgCheckKind::kNone: break;
  }
  return Ok();
}

// Exact match over the table; null when no row has the name.
const LeafDecl* LeafNamed(std::string_view name) {
  for (const LeafDecl& leaf : Leaves())
    if (leaf.name == name) return &leaf;
  return nullptr;
}

}  // namespace

// Turns one row into a runnable command. The check and run steps keep a pointer to the row and a
// reference to the utilities, so both must outlive the command. The runner is made before the
// flags because their targets point into it. A row that cannot be built ends the program through
// Internal instead of being left out.
std::unique_ptr<Command> BuildLeaf(const LeafDecl& leaf, Utilities& u) {
  std::vector<lib::cli::KeyValue> annotations;
  annotations.reserve(leaf.annotations.size());
  for (const auto& a : leaf.annotations) annotations.push_back({a.key, a.value});
  auto made = Command::Make({.use = leaf.use,
                             .short_desc = i18n::StaticText(leaf.short_id),
                             .long_desc = i18n::StaticText(leaf.long_id),
                             .annotations = annotations,
                             .silence_usage = leaf.silence_usage,
                             .disable_flags_in_use_line = true,
                             .static_texts = true});
  if (!made) Internal(made.error(), u);
  std::unique_ptr<Command> command = std::move(*made);
  // The runner lives as long as the command's run step, which owns it.
  std::shared_ptr<void> runner(leaf.runner.make(&u), leaf.runner.destroy);
  for (const FlagDecl& f : leaf.flags) {
    auto added = command->AddFlag({.kind = CliKind(f.kind),
                                   .name = f.name,
                                   .shorthand = f.shorthand,
                                   .usage = i18n::StaticText(f.desc_id),
                                   .def = f.def,
                                   .persistent = f.persistent,
                                   .required = f.required,
                                   .selects = f.selects,
                                   .target = Target(f, runner.get(), u),
                                   .static_texts = true});
    if (!added) Internal(added.error(), u);
    if (f.scope) lib::cli::Mark(**added, lib::cli::kScopeAnnotation);
  }
  // A row without a check takes any words.
  command->SetArgsCheck([row = &leaf](const Command& cmd, const Args&) { return CheckRow(*row, cmd); });
  // The kind is looked up once, while building, so a row naming an unknown kind fails for every
  // use of the tool and not just when that command runs. An empty name is allowed and means the
  // row has no kind.
  const AssetKind* kind = KindNamed(leaf.kind);
  if (!leaf.kind.empty() && kind == nullptr)
    Internal(Error(fmt::format("{}: no asset kind {}", leaf.name, leaf.kind)), u);
  const LeafDecl* row = &leaf;
  command->SetRun([row, kind, runner, &u](Command& cmd, const Args& args) -> Status {
    // Decided by the null run function, not by the row's pending flag. The call at the end of this
    // step relies on Fail not returning here.
    if (row->runner.run == nullptr) {
      u.Fail(Error(fmt::format("The \"{}\" command is not available in this version of tessel.", row->name)),
             "Error running veljob");
    }
    // A part a wing left unregistered ends every command naming the kind, before any request.
    if (auto missing = MissingPart()) u.Fail(*missing, "Internal error");
    // Every leaf's --output is bound to the one shared format, which holds the default of the
    // leaf built last; a leaf's own --output left unset stands for its own default.
    for (const FlagDecl& f : row->flags)
      if (f.target == kOutputFormatTarget && !f.def.empty() && !cmd.Changed(f.name))
        *u.ExposeOutputFormatVar() = std::string(f.def);
    // Following, pool and progress lines reach a pipe as they are made; an interrupt keeps them.
    lib::io::LineFlushed lines;
    // The flags have already been written into the runner through their targets, so the run
    // function reads its options there; the command and args are passed for what else it needs.
    return row->runner.run(runner.get(), kind, cmd, args);
  });
  return command;
}

// Null both for an unknown command and for a row without sets; CheckFlagSets takes null as "no
// sets" and still tests --output.
const VelFlagSets* VelJobExclusiveFlags(std::string_view command) {
  const LeafDecl* leaf = LeafNamed(command);
  return leaf != nullptr ? leaf->exclusive : nullptr;
}

// Adds one for each row whose pointer is set, so rows are counted, not the sets inside them.
std::size_t VelJobExclusiveFlagsSize() {
  std::size_t n = 0;
  for (const LeafDecl& leaf : Leaves()) n += leaf.exclusive != nullptr;
  return n;
}

// Finds the sets by the command's name, while the check installed by BuildLeaf passes the row's
// own sets. Both end in CheckFlagSets, so a rule changed there holds for both.
Status ArgCheck(const Command& command, const Args&) {
  return CheckFlagSets(VelJobExclusiveFlags(command.name()), command);
}

// At most one of the five sort switches may be given, and giving none is fine. This is tested
// before --output, so a command line wrong in both ways reports the sort flags. Unlike ArgCheck,
// it refuses "table" as an output.
Status ArgCheckActiveRun(const Command& command, const Args&) {
  int sorts = 0;
  for (std::string_view name : {"sort-by-time", "sort-by-jobname", "sort-by-assettype", "sort-by-duration", "sort-by-state"})
    sorts += command.Changed(name) ? 1 : 0;
  if (sorts > 1) return Fail("Only one of sort flags must be specified");
  return CheckOutput(command, false, "'json' or 'file'");
}

// Each command gets its own runner but shares the one utilities object, which must outlive them
// all.
std::vector<std::unique_ptr<Command>> GetVelJobCommands(Utilities& u) {
  std::vector<std::unique_ptr<Command>> commands;
  commands.reserve(Leaves().size());
  for (const LeafDecl& leaf : Leaves()) commands.push_back(BuildLeaf(leaf, u));
  return commands;
}

// Stores the utilities in the package-wide slot before any sub-command is built. A second call
// replaces the stored pointer, while commands built earlier keep the reference they were given.
std::unique_ptr<Command> GetVelJobCommand(Utilities& u) {
  Service() = &u;
  auto made = Command::Make({.use = "veljob [command] [options]",
                             .short_desc = i18n::StaticText("veljob-short-description"),
                             .long_desc = i18n::StaticText("veljob-long-description"),
                             .disable_flags_in_use_line = true,
                             .static_texts = true});
  // Internal ends the program, so the result is known to hold a command when it is moved out
  // below.
  if (!made) Internal(made.error(), u);
  std::unique_ptr<Command> group = std::move(*made);
  for (auto& command : GetVelJobCommands(u)) group->AddCommand(std::move(command));
  return group;
}

}  // namespace tessel::plugin::commands::veljob
