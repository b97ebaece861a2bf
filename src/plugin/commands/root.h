#pragma once
// The root command, its help system and the execution of the command tree.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "plugin/commands/groups.h"
#include "plugin/frame.h"

namespace tessel::plugin::commands {

// Builds the command tree and the help system once; later calls do nothing. The group table
// must outlive the tree.
void Init();
void Init(std::span<const GroupSpec> groups);

// The root of the tree built by Init.
lib::cli::Command& rootCommand();
// The catalogue's short description of the program, kept for the plug-in metadata.
std::string_view PluginShortDescription();

// Runs the command line: the host namespace words after the first go in front of the
// arguments, parser errors are rewritten, and any error ends the process with the failure
// report "Error executing command" and status 1.
void Execute(frame::PluginContext& context, std::vector<std::string> args);

Error translateParserError(const Error& error);
Status translateParserError(const Status& status);
std::vector<std::string> extract(std::string_view pattern, std::string_view text);
bool isNamespaceCommand(std::string_view word, const lib::cli::Command& command);
std::string getFullNamespace(const lib::cli::Command& command);

// The help layout: usage text and help of a command.
std::string UsageText(const lib::cli::Command& command);
std::string HelpText(const lib::cli::Command& command);

}  // namespace tessel::plugin::commands
