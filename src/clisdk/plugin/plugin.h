#pragma once
// Start-up as a host-CLI plug-in: the metadata records the host asks for with the single
// argument "SendMetadata", their JSON form, the conversion of a command's flags into metadata
// flags, and StartWithArgs, which either answers the metadata request or builds the plug-in
// context over the host's configuration and runs the plug-in.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clisdk/plugin/plugin_context.h"

namespace tessel::clisdk::configuration {
class StartLoads;
}

namespace tessel::lib::cli {
class Command;
class Flag;
}  // namespace tessel::lib::cli

namespace tessel::clisdk::plugin {

struct VersionType {
  int64_t Major = 0;
  int64_t Minor = 0;
  int64_t Build = 0;
  std::string String() const;  // "1.0.0"
};

// The frame's own version, written as SDKVersion into every metadata answer.
inline constexpr VersionType Version{1, 0, 0};

struct Namespace {
  std::string ParentName;  // name path of the enclosing namespace
  std::string Name;
  std::vector<std::string> Aliases;
  std::string Description;
  std::string Stage;
  std::vector<std::string> NameAndAliases() const;
};

struct Flag {
  std::string Name;  // "q,quiet" or "output"
  std::string Description;
  bool HasValue = false;
  bool Hidden = false;
};

struct Command {
  std::string Namespace;  // name path of the namespace the command belongs to
  std::string Name;
  std::string Alias;  // the older single-alias form
  std::vector<std::string> Aliases;
  std::string Description;
  std::string Usage;
  std::vector<Flag> Flags;
  bool Hidden = false;
  std::string Stage;
  // The name, then Aliases; when Aliases is empty, the name and Alias (if any).
  std::vector<std::string> NameAndAliases() const;
};

struct PluginMetadata {
  std::string Name;  // also the plug-in's directory name under the host
  std::vector<std::string> Aliases;
  VersionType Version;
  VersionType MinCliVersion;  // 0.0.0: no lower bound
  std::vector<plugin::Namespace> Namespaces;
  std::vector<plugin::Command> Commands;
  VersionType SDKVersion;  // replaced by the frame's Version before writing
  bool DelegateBashCompletion = false;
  bool PrivateEndpointSupported = false;
  bool IsAccessFromVPC = false;
  bool IsCobraPlugin = false;  // commands and flags come from the nested command-line parser
  std::vector<std::string> NameAndAliases() const;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual PluginMetadata GetMetadata() = 0;
  // The plug-in's name; a plug-in overrides it when its metadata is costly to make.
  virtual std::string Name() { return GetMetadata().Name; }
  virtual void Run(PluginContext& context, const std::vector<std::string>& args) = 0;
};

// One Flag per flag, in name order: "<shorthand>,<name>" or the name alone, the usage text,
// HasValue for every kind but a switch ("bool"), the hidden mark (hidden flags are kept).
std::vector<Flag> ConvertParserFlagsToPluginFlags(std::span<const lib::cli::Flag* const> flags);
// The same over the flags the command declares itself.
std::vector<Flag> ConvertCobraFlagsToPluginFlags(const lib::cli::Command& command);

// One compact JSON object: keys in field order, every field present, empty lists as null,
// versions as objects of three integers, "<", ">" and "&" written as \u escapes.
std::string MetadataJson(const PluginMetadata& metadata);

// Opens the host configuration (read on first use; a load or save failure later ends the
// process with "configuration error: <text>" and status 1) and makes the context for the
// plug-in directory of the named plug-in. `loads`: the look and read of the host files the
// start made already, shared.
std::unique_ptr<PluginContext> InitPluginContext(std::string_view plugin_name,
                                                 configuration::StartLoads* loads = nullptr);

// Exactly one argument, byte for byte "SendMetadata": writes the metadata JSON (SDKVersion set
// to Version) to standard output without a line break and returns; nothing else is touched.
// Otherwise builds the context, sets the frame's message function for the host's locale and
// runs the plug-in with the arguments unchanged. A failed write of the metadata ends the
// process with the write error on standard error and status 1.
void StartWithArgs(Plugin& plugin, const std::vector<std::string>& args, configuration::StartLoads* loads = nullptr);

}  // namespace tessel::clisdk::plugin
