/*
 * Builds the backup command group and keeps the process-wide state that create and restore share.
 * GetBackupCommand turns a static table of rows into subcommands; running one goes through RunRow,
 * which checks the flags, fills a backupRestoreWorker from them and calls the worker method named
 * in the row. InitServiceOrDie activates the service and stores a copy of the current profile,
 * from which IsPublicCloud is answered. The shared utilities pointer has to be set by one of these
 * two functions before a command runs.
 */
#include "plugin/commands/backup/backup.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "i18n/i18n.h"
#include "plugin/commands/backup/worker.h"
#include "utils/flag_texts.h"
#include "utils/messages.h"

namespace tessel::plugin::commands::backup {
namespace {

using lib::cli::Args;
using lib::cli::Command;
using lib::cli::FlagKind;
using lib::cli::FlagSpec;

struct State {
  std::optional<sdk::config::ActiveService> active;
  std::optional<sdk::config::Profile> profile;
  Utilities* u = nullptr;
};

// The function-local static is created on first use, so it does not depend on the order in which
// other statics are initialised.
State& Package() {
  static State state;
  return state;
}

// Dereferences without a check: GetBackupCommand or InitServiceOrDie must have run first.
Utilities& U() { return *Package().u; }

// The host's plug-in configuration answers for required flags under this name.
constexpr std::string_view kRequiredFlagsService = "copy";

// One command of the group: its use, description id, flags (before the two output flags every
// command of the group declares) and required flags.
struct CommandRow {
  std::string_view use;
  std::string_view dir_flag;  // the backup folder
  std::string_view short_id;
  std::vector<FlagSpec> flags;
  // A function rather than a stored list, because the answer for restore depends on the profile
  // that is active when the command runs.
  std::vector<std::string> (*required)();
  void (*fill)(backupRestoreWorker& w, const Command& command);
  void (backupRestoreWorker::*run)();
};

// An absent flag and one set to an empty text look the same to the caller.
std::string Text(const Command& command, std::string_view name) { return command.GetString(name).value_or(""); }

std::vector<std::string> CreateRequired() { return {"output-path"}; }
// On the public cloud the result is path and storage, elsewhere path alone. restoreProjects parses
// the storage value as a CRN in the first case and ignores it in the second.
std::vector<std::string> RestoreRequired() {
  std::vector<std::string> names{"path"};
  if (IsPublicCloud()) names.emplace_back("storage");
  return names;
}

void FillCreate(backupRestoreWorker& w, const Command& command) { w.path = Text(command, "output-path"); }
void FillRestore(backupRestoreWorker& w, const Command& command) {
  w.path = Text(command, "path");
  w.storage = Text(command, "storage");
  w.mlInstance = Text(command, "ml-instance");
}

std::string_view Catalogue(std::string_view id) { return i18n::StaticText(id); }

FlagSpec TextFlag(std::string_view name, std::string_view id) {
  return {.name = name, .usage = Catalogue(id), .static_texts = true};
}
FlagSpec ContinueFlag() {
  return {.kind = FlagKind::kBool,
          .name = "continue",
          .usage = Catalogue("backup-restore-continue-flag-description"),
          .static_texts = true};
}

// Built once and kept for the life of the process, because the run callbacks set in BuildRow hold
// pointers to these rows.
const std::vector<CommandRow>& Rows() {
  static const std::vector<CommandRow> rows = {
      {"create", "output-path", "backup-create-short-description",
       {TextFlag("output-path", "backup-create-output-path-flag-description"), ContinueFlag()}, &CreateRequired,
       &FillCreate, &backupRestoreWorker::CreateBackup},
      {"restore", "path", "backup-restore-short-description",
       {TextFlag("path", "backup-restore-path-flag-description"),
        TextFlag("storage", "backup-restore-storage-flag-description"),
        TextFlag("ml-instance", "backup-restore-ml-instance-flag-description"), ContinueFlag()},
       &RestoreRequired, &FillRestore, &backupRestoreWorker::RestoreBackup},
  };
  return rows;
}

std::unique_ptr<Command> MakeCommand(const lib::cli::CommandSpec& spec, Utilities& u) {
  auto made = Command::Make(spec);
  // The dereference below relies on Fail not returning.
  if (!made) u.Fail(made.error(), "Internal error");
  return std::move(*made);
}

// The flags are checked before a worker is made. Ok is returned whenever the worker method comes
// back, so trouble with single scopes has to be reported by the worker itself and not through this
// status.
Status RunRow(const CommandRow& row, Command& command) {
  Utilities& u = U();
  const std::vector<std::string> required = row.required();
  u.HandleError(u.ValidateRequiredFlags(required, command, kRequiredFlagsService), "Error executing command");
  // An empty folder name would put the files at the root once joined with their names.
  if (Text(command, row.dir_flag).empty()) {
    u.Fail(Error(utils::EmptyFlagText(row.dir_flag)), "Error executing command");
  }
  backupRestoreWorker worker;
  row.fill(worker, command);
  worker.continueRequested = command.GetBool("continue").value_or(false);
  worker.utils = &u;
  (worker.*row.run)();
  return Ok();
}

std::unique_ptr<Command> BuildRow(const CommandRow& row, Utilities& u) {
  // A copy, so that adding the output flags leaves the shared row as it is.
  std::vector<FlagSpec> flags = row.flags;
  flags.push_back({.name = "output",
                   .usage = "Choose an output format - can be `json`, `yaml`, or `table`.",
                   .def = "table",
                   .persistent = true,
                   .target = u.ExposeOutputFormatVar(),
                   .static_texts = true});
  flags.push_back({.name = "jmes-query",
                   .shorthand = "j",
                   .usage = "Provide a JMESPath query to customize output.",
                   .persistent = true,
                   .target = u.ExposeJMESQueryVar(),
                   .static_texts = true});
  auto command = MakeCommand({.use = row.use, .short_desc = Catalogue(row.short_id), .flags = flags,
                              .static_texts = true},
                             u);
  const CommandRow* r = &row;
  command->SetRun([r](Command& running, const Args&) -> Status { return RunRow(*r, running); });
  return command;
}

}  // namespace

BackupSettings& GetBackupSettings() {
  static BackupSettings settings;
  return settings;
}

// The limit in whole seconds, as the wait helpers take it: the default of six hours gives 21600.
int32_t WaitLimitSeconds() { return static_cast<int32_t>(GetBackupSettings().wait_limit.count()); }

std::unique_ptr<Command> GetBackupCommand(Utilities& u) {
  Package().u = &u;
  const FlagSpec group_flags[] = {
      {.name = "output", .usage = Catalogue("output-global-flag-description"), .def = "table", .persistent = true,
       .target = u.ExposeOutputFormatVar(), .static_texts = true},
      {.name = "jmes-query", .shorthand = "j", .usage = Catalogue("jmes-query-global-flag-description"),
       .persistent = true, .target = u.ExposeJMESQueryVar(), .static_texts = true},
      {.kind = FlagKind::kBool, .name = "quiet", .shorthand = "q", .usage = Catalogue("quiet-global-flag-description"),
       .persistent = true, .static_texts = true},
  };
  auto group = MakeCommand({.use = "backup [command] [options]",
                            .short_desc = Catalogue("backup-short-description"),
                            .long_desc = Catalogue("backup-long-description"),
                            .flags = group_flags,
                            .disable_flags_in_use_line = true,
                            .static_texts = true},
                           u);
  // The callback looks the utilities up through U() when it runs, so it uses whichever object was
  // set last.
  group->SetPersistentPreRun([](Command& command, const Args&) -> Status {
    U().InitializeLogger(command.GetBool("quiet").value_or(false));
    return Ok();
  });
  for (const CommandRow& row : Rows()) group->AddCommand(BuildRow(row, u));
  return group;
}

void InitServiceOrDie(sdk::config::Configuration& configuration, Utilities& u) {
  State& state = Package();
  // Set ahead of the early return: a second call still replaces the utilities, while the
  // activation and the profile stay as they are.
  state.u = &u;
  if (state.active) return;
  auto active = configuration.ActivateServiceByTypeAndName(sdk::config::kTypeHaldenStudio, "backup", u);
  if (!active) u.Fail(active.error(), fmt::format("Error activating {} service", sdk::config::kTypeHaldenStudio));
  state.active = std::move(*active);
  SetActiveProfile(configuration.FindCurrentProfile());
}

// Null until the service is activated. The pointer leads into the package state, so it must not be
// kept across ResetPackageState.
const sdk::config::ActiveService* ActiveService() { return Package().active ? &*Package().active : nullptr; }
const sdk::config::Profile* ActiveProfile() { return Package().profile ? &*Package().profile : nullptr; }
// Without a current profile the answer is false, and restore then neither requires nor uses a
// storage CRN.
bool IsPublicCloud() { return ActiveProfile() != nullptr && ActiveProfile()->IsPublicCloud(); }

// Keeps a copy, so the caller's profile need not outlive the call; null clears the stored one.
void SetActiveProfile(const sdk::config::Profile* profile) {
  if (profile == nullptr)
    Package().profile.reset();
  else
    Package().profile = *profile;
}

// The utilities pointer is kept, so U() still works, and the next InitServiceOrDie activates the
// service again.
void ResetPackageState() {
  Package().active.reset();
  Package().profile.reset();
}

}  // namespace tessel::plugin::commands::backup
