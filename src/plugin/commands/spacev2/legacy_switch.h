#pragma once
// The legacy-release switch: on platform releases up to and including 3.0.1 the space
// commands and the export and import commands run a runner of the older machine-learning
// spaces interface in place of their own run step. The release is read from the spaces
// package's active profile when the command runs; on later releases nothing changes.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "lib/cli/command.h"
#include "plugin/commands/pattern/pattern.h"
#include "utils/utils.h"

namespace tessel::sdk::haldenmachinelearningorielv4 {
class HaldenMachineLearningOrielV4;
struct MemberResource;
}  // namespace tessel::sdk::haldenmachinelearningorielv4
namespace tessel::sdk::spacev2 {
struct MemberResource;
}

namespace tessel::plugin::commands::spacev2 {

// Chains the switch into the pre-run of the ten space and member commands of the built tree
// (space list, create, delete, get, update; member list, create, delete, get, update).
// Called once from ApplyWrappers, after the other wrappers.
void InstallSpaceLegacySwitch(pattern::ServiceRuntime& runtime);

// The legacy step of an export or import command's pre-run. `command_id` names the command:
// "space-export-list", "space-export-start", "space-export-cancel", "space-export-get",
// "space-export-download", "space-export-wait", "space-import-list", "space-import-start",
// "space-import-cancel", "space-import-get", "space-import-wait" (the "space-" prefix may be
// left out). On a release up to 3.0.1 it replaces the command's run action by the legacy
// runner for this process; failures end the process. Otherwise it does nothing.
void ApplyExportImportLegacySwitch(utils::Utils& u, lib::cli::Command& command, std::string_view command_id);

// True on a release up to 3.0.1, read from the spaces package's active profile (probed when
// it does not know its release; a failed probe ends the command with "Configuration error").
// False while no profile was recorded, as in a tree run without its activation hook.
bool IsLegacySpacesRelease(utils::Utils& u);

// Runs the wrapped legacy sender with the HTTP client of the legacy client limited to
// `timeout` (0: no limit); the previous limit is put back on every way out.
struct V4RequestSenderWithCustomTimeout {
  pattern::Sender sender;
  std::chrono::milliseconds timeout{0};

  pattern::SendOutcome Send(void* options) const;
  pattern::SendOutcome operator()(void* options) const { return Send(options); }
};

// The legacy interface addresses a member by the id of its member record and adds members
// one at a time; this helper finds members by identity and adds them one by one.
struct KestrelV4SpacesHelper {
  std::string SpaceID;
  std::shared_ptr<sdk::haldenmachinelearningorielv4::HaldenMachineLearningOrielV4> ServiceInstance;
  utils::Utils* u = nullptr;

  // Failures end the command ("Error creating space member"); sets the member's state to
  // "active" once added.
  void AddMemberKestrelv4(sdk::spacev2::MemberResource& member) const;
  // The first member of that identity; failures end the command ("Error getting space
  // member", "Error getting space member list").
  std::shared_ptr<sdk::haldenmachinelearningorielv4::MemberResource> GetMemberByIdentityKestrelv4(
      const std::string& identity) const;
};

// Builds the legacy client for the running command (the legacy command helper over the
// command's flags) and a helper for the space.
KestrelV4SpacesHelper NewKestrelV4SpacesHelper(utils::Utils& u, std::string space_id, lib::cli::Command& command);

// The legacy runs of the member commands, given the command's flags.
void MembersGetKestrelv4Run(utils::Utils& u, lib::cli::Command& command);
void MembersCreateKestrelv4Run(utils::Utils& u, lib::cli::Command& command);
void MembersDeleteKestrelv4Run(utils::Utils& u, lib::cli::Command& command, const lib::cli::Args& args);
void MembersUpdateKestrelv4Run(utils::Utils& u, lib::cli::Command& command, const lib::cli::Args& args);

}  // namespace tessel::plugin::commands::spacev2
