#pragma once
// The config group: users, profiles and the deprecated contexts and services.
#include <memory>
#include <string_view>

#include "lib/cli/command.h"
#include "plugin/commands/groups.h"
#include "plugin/commands/shared_utils.h"

namespace tessel::plugin::commands {

// The configuration section of the program's documentation, named after the deprecation texts.
inline constexpr std::string_view kConfigDocumentationURL = "https://docs.oriel.cindral.cloud/tessel/configuration";
inline constexpr std::string_view kContextsDeprecation =
    "Functionality of contexts is replaced by profiles. More information: ";
inline constexpr std::string_view kServicesDeprecation =
    "Functionality of services is replaced by profile properties. More information: ";

std::unique_ptr<lib::cli::Command> getConfigCommand(const GroupSpec& spec, SharedUtils& u);

// The column tables of the configuration records; done once.
void RegisterConfigTableFields();

}  // namespace tessel::plugin::commands
