#pragma once
// The `skerry` group: the generated tree with its wait commands, and the activation.
#include <memory>

#include "lib/cli/command.h"
#include "plugin/commands/haldengaugewellv2/haldengaugewellv2_commands.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::haldengaugewellv2 {

// The root `skerry` with its groups and the wait command of each resource that has one.
std::unique_ptr<lib::cli::Command> GetAllCommands(utils::Utils& u);

// The wait commands by the path of the group each goes under ("data-set distribution").
std::map<std::string, std::unique_ptr<lib::cli::Command>> GetWaitCommands(utils::Utils& u);

// The columns of monitor definitions and subscriptions in tables; once per process.
void RegisterTableFields();

}  // namespace tessel::plugin::commands::haldengaugewellv2
