#pragma once
// The host CLI's view of the command tree: one namespace per group and sub-group (after
// those of its sub-groups), one command per leaf with its options.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/cli/command.h"
#include "plugin/frame.h"

namespace tessel::plugin {

using NamespacesAndCommands = std::pair<std::vector<frame::Namespace>, std::vector<frame::Command>>;

NamespacesAndCommands GetNamespaceAndCommandMetadata(std::string_view name);
NamespacesAndCommands getMetadataForCommands(const std::vector<const lib::cli::Command*>& commands,
                                             const std::string& parent_namespace);
NamespacesAndCommands getCommandMetadata(const lib::cli::Command& command, const std::string& parent_namespace);
frame::Command getPluginCommand(const lib::cli::Command& command, const std::string& ns);

// The options a command holds for the metadata: those it declares, and, when the group
// processing gave it the output-file pair, also the persistent options of its group.
std::vector<const lib::cli::Flag*> MetadataFlags(const lib::cli::Command& command);

}  // namespace tessel::plugin
