#pragma once
// The `ml` command group as the program mounts it: the generated groups with their wrappers,
// the three `wait` commands, and the release switch of the content commands.
#include <memory>

#include "lib/cli/command.h"
#include "plugin/commands/haldenmachinelearningv4/haldenmachinelearningv4_commands.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::haldenmachinelearningv4 {

// The installed `ml` tree: the ten mounted groups, then `wait` under deployment, model and training.
std::unique_ptr<lib::cli::Command> GetAllCommands(utils::Utils& u);

// True on a platform release up to 3.0.1, read from the package's active profile (false on the
// public cloud); no current profile ends the command ("Error finding current profile"), a
// release that cannot be read too ("Configuration error").
bool IsLegacyContentRelease(utils::Utils& u);

}  // namespace tessel::plugin::commands::haldenmachinelearningv4
