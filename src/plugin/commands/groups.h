#pragma once
// The command groups under the root, declared as one table in their fixed order, and the
// assembly that gives every group its pre-run chain: the group pre-run ending in the
// activation hook, the per-command --output-file/--output-path, --oriel-scope and --async
// options, and the wrapped pre-run with its fix-up steps.
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "plugin/commands/shared_utils.h"

namespace tessel::plugin::commands {

struct GroupSpec;

// Builds a group's tree. A group is built only when the command line names it, or when the
// whole tree is needed (metadata); constructors read no configuration.
using GroupConstructor = std::unique_ptr<lib::cli::Command> (*)(const GroupSpec& spec, SharedUtils& util);
// Activates the services a group needs; ends the process on failure.
using ActivationHook = void (*)();

enum class GroupKind : std::uint8_t {
  kService,  // group pre-run with the activation hook, sub-commands processed
  kPlain,    // added as it is (config, version)
};

struct GroupSpec {
  std::string_view name;
  std::string_view use;
  std::span<const std::string_view> aliases;
  std::string_view short_id;    // catalogue id of the short description
  std::string_view short_text;  // a fixed short description, when there is no id
  std::string_view switch_var;  // the group exists only when this variable is not empty
  bool absent_in_execution_mode = false;
  bool override_use_and_aliases = false;  // use and aliases replace the constructor's
  GroupKind kind = GroupKind::kService;
  GroupConstructor make = nullptr;
  ActivationHook hook = nullptr;
};

// The groups of the program, in assembly order.
std::span<const GroupSpec> ServiceGroups();

// The least stand-in of a group whose service is not built yet: the group command with its
// use text, aliases and short description, nothing else.
std::unique_ptr<lib::cli::Command> MakeStandInGroup(const GroupSpec& spec, SharedUtils& util);

// The short description of a group, borrowed from the catalogue or the table.
std::string_view GroupShortDescription(const GroupSpec& spec);

// Registers the initializer on the root, defines the global options and lists the present
// groups on the root in table order (name, use, aliases and short description from the
// table): nothing is made for a group until the command line names it, or help, completion or
// metadata list the root's children; then a stand-in group is built whole and every other
// group is a deferred command whose builder is BuildGroup. A failure to build a group ends
// the process ("Internal error"). The table must outlive the tree (listed groups keep a
// pointer to their row).
void getAllServiceCommands(lib::cli::Command& root, std::span<const GroupSpec> groups);
// Builds one group through its constructor, then addRootCommand unless plain.
std::unique_ptr<lib::cli::Command> BuildGroup(const GroupSpec& spec);

// Installs the group pre-run (the group's own persistent pre-run, then the hook) and
// processes the group's tree.
lib::cli::Command& addRootCommand(lib::cli::Command& group, ActivationHook hook);
void processSubCommands(lib::cli::Command& command);

// The persistent pre-runs of a command and of all its ancestors, nearest first; their
// errors are ignored.
void callPreRunInChain(lib::cli::Command* command, const lib::cli::Args& args);

// The fix-up steps every wrapped pre-run runs first.
void discardEmptyTagsInCreateCommands(lib::cli::Command& command);
void initKestrelPluginInCancelJobsCommand(lib::cli::Command& command);
void disablePagination(lib::cli::Command& command);

// In execution mode without --profile: "Plugin init error" / required flag(s) "profile" not set.
void enforceProfileFlagUnderOrielCli();

// Whether processing gave the command the --output-file/--output-path pair (the plug-in
// metadata then lists its group's persistent options with its own).
bool ReceivedOutputFlags(const lib::cli::Command& command);
// The visible copies of that pair which help lists among the global options (the pair
// itself is hidden from the command's own options).
std::span<const lib::cli::Flag* const> OutputFlagsForHelp();

}  // namespace tessel::plugin::commands
