#pragma once
// The version command.
#include <memory>
#include <string>

#include "lib/cli/command.h"
#include "plugin/commands/groups.h"

namespace tessel::plugin::commands {

// "1.4.34 (20230810152601)\n", or in execution mode the five-line block.
std::string VersionText();
std::unique_ptr<lib::cli::Command> getVersionCommand(const GroupSpec& spec, SharedUtils& u);

}  // namespace tessel::plugin::commands
