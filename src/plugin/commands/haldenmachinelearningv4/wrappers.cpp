// The `ml` group's hand-written adjustments of its generated commands: the waits of the three
// creates, the model-resource columns, and the release switch that runs the older content
// interface's runners for function code and model content on releases up to 3.0.1.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "plugin/commands/haldenmachinelearningorielv4/haldenmachinelearningorielv4.h"
#include "plugin/commands/haldenmachinelearningv4/haldenmachinelearningv4.h"
#include "plugin/commands/haldenmachinelearningv4/wait.h"
#include "sdk/config/config.h"
#include "utils/extended_utils.h"
#include "utils/table_fields.h"

namespace tessel::plugin::commands::haldenmachinelearningv4 {
namespace {

namespace legacy = ::tessel::plugin::commands::haldenmachinelearningorielv4;
using lib::cli::Args;
using lib::cli::Command;
using legacy::RunnerValues;

// ---- the release switch ----

// A runner value taken from the text of the command's flag of that name.
struct Fill {
  std::string_view flag;
  std::string RunnerValues::*text = nullptr;
};

struct Switch {
  std::string_view id;
  legacy::LegacyCommand which;
  std::array<Fill, 5> fills;
  // Tested as the command's own run tests them, so that the legacy path asks for the same input.
  std::array<std::string_view, 2> required;
  // A flag the legacy runner visits, set from another flag's text when that text is not empty.
  std::string_view added_flag = {};
  std::string_view added_from = {};
};

constexpr Fill kSpace{"space-id", &RunnerValues::SpaceID};
constexpr Fill kProject{"project-id", &RunnerValues::ProjectID};
constexpr Fill kRev{"rev", &RunnerValues::Rev};
constexpr Fill kOutput{"output-file", &RunnerValues::OutputFilename};

constexpr Switch kSwitches[] = {
    {"ml-function-upload-code",
     legacy::LegacyCommand::kUploadFunctionContent,
     {Fill{"function-id", &RunnerValues::FunctionID}, kSpace, kProject, Fill{"upload-code", &RunnerValues::UploadContent}},
     {"function-id", "upload-code"},
     "upload-content",
     "upload-code"},
    {"ml-function-download-code",
     legacy::LegacyCommand::kListFunctionContent,
     {Fill{"function-id", &RunnerValues::FunctionID}, kSpace, kProject, kRev, kOutput},
     {"function-id", "output-file"}},
    {"ml-model-download-content",
     legacy::LegacyCommand::kListModelContent,
     {Fill{"model-id", &RunnerValues::ModelID}, kSpace, kProject, kRev, kOutput},
     {"model-id", "output-file"}},
};

std::string Text(const Command& command, std::string_view name) {
  const lib::cli::Flag* flag = command.Lookup(name);
  return flag == nullptr ? std::string() : flag->GetString();
}

// The legacy run of the command, with the runner values of this command line.
void SwitchToLegacy(utils::Utils& u, pattern::Runner& runner, Command& command, const Switch& s) {
  auto values = std::make_shared<RunnerValues>();
  values->utils = &u;
  for (const Fill& f : s.fills)
    if (f.text != nullptr) (*values).*f.text = Text(command, f.flag);
  for (std::string_view name : s.required) values->RequiredFlags.emplace_back(name);
  if (!s.added_flag.empty()) {
    const std::string text = Text(command, s.added_from);
    if (command.LocalFlag(s.added_flag) == nullptr) {
      auto added = command.AddFlag({.name = s.added_flag, .def = text});
      if (!added) u.Fail(added.error(), "Internal error");
    }
    if (!text.empty()) {
      if (auto st = command.SetFlag(s.added_flag, text); !st) u.Fail(st.error(), "Internal error");
    }
  }
  runner.run = [which = s.which, values](pattern::Runner&, Command& cmd) { legacy::RunCommand(which, *values, cmd); };
}

void InstallLegacySwitch(pattern::ServiceRuntime& runtime) {
  for (const Switch& s : kSwitches) {
    pattern::Runner* runner = runtime.Find(s.id);
    if (runner == nullptr || runner->command == nullptr) continue;
    lib::cli::Hook before = runner->command->pre_run();
    runner->command->SetPreRun([before = std::move(before), runner, &s](Command& cmd, const Args& args) -> Status {
      if (before) {
        if (auto st = before(cmd, args); !st) return st;
      }
      runner->run = nullptr;
      if (IsLegacyContentRelease(runner->utils())) SwitchToLegacy(runner->utils(), *runner, cmd, s);
      return Ok();
    });
  }
}

// ---- the model-resource columns ----

void RegisterModelResourceColumns() {
  static const bool done = [] {
    // "Created" shows the creation time the header names.
    std::vector<utils::TableField> columns = {
        utils::Column("ID", {"ID"}),         utils::Column("Name", {"Name"}),     utils::Column("Description", {"Description"}),
        utils::Column("Created", {"CreatedAt"}), utils::Column("Revision", {"Rev"}), utils::Column("Type", {"Type"}),
        utils::Column("Tags", {"Tags"}),
    };
    (void)utils::TryRegisterCustomTableFieldsGetter(
        ml::ModelResource::Info(), [columns](const std::vector<utils::TableField>&) { return columns; });
    return true;
  }();
  (void)done;
}

void InstallModelColumns(pattern::ServiceRuntime& runtime) {
  for (std::string_view id : {"ml-model-create-revision", "ml-model-list-revisions"}) {
    pattern::Runner* runner = runtime.Find(id);
    if (runner == nullptr || runner->command == nullptr) continue;
    lib::cli::Hook before = runner->command->pre_run();
    runner->command->SetPreRun([before = std::move(before)](Command& cmd, const Args& args) -> Status {
      RegisterModelResourceColumns();
      return before ? before(cmd, args) : Ok();
    });
  }
}

}  // namespace

bool IsLegacyContentRelease(utils::Utils& u) {
  auto* shared = dynamic_cast<utils::ExtendedUtils*>(&u);
  if (shared == nullptr) u.Fail(Error("the release test needs the shared utilities object"), "Internal error");
  const sdk::config::Profile* recorded = ActiveProfile();
  std::optional<sdk::config::Profile> profile;
  if (recorded != nullptr) profile = *recorded;
  const bool legacy_release = utils::ActiveProfile(profile ? &*profile : nullptr, *shared).IsOriel301();
  // Keep a probed release, so that the probe is made once.
  if (profile && profile->Properties.Version != recorded->Properties.Version) SetActiveProfile(&*profile);
  return legacy_release;
}

void ApplyWrappers(pattern::ServiceRuntime& runtime) {
  InstallCreateWaits(runtime);
  InstallModelColumns(runtime);
  InstallLegacySwitch(runtime);
}

std::unique_ptr<Command> GetAllCommands(utils::Utils& u) {
  std::unique_ptr<Command> root = GetHaldenMachineLearningV4Command(u);
  AddWaitCommands(*root, u);
  return root;
}

}  // namespace tessel::plugin::commands::haldenmachinelearningv4
