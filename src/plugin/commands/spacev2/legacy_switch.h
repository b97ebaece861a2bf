#pragma once
// The legacy-release switch: on platform releases up to and including 3.0.1 the space
// commands and the export and import commands run a runner of the older machine-learning
// spaces interface in place of their own run step. The release is read from the spaces
// package's active profile when the command runs; on later releases nothing changes.
#include <string_view>

#include "lib/cli/command.h"
#include "plugin/commands/pattern/pattern.h"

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
void ApplyExportImportLegacySwitch(lib::cli::Command& command, std::string_view command_id);

}  // namespace tessel::plugin::commands::spacev2
