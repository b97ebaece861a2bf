#pragma once
// Stand-in for the host-CLI plug-in frame until the frame's own start-up lands: the
// metadata records and their JSON form, the plug-in interface, a plug-in context read from
// the environment, and StartWithArgs. Code reaches these through plugin/frame.h only, so
// the real frame replaces this directory by changing that one header.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::lib::cli {
class Flag;
}

namespace tessel::plugin::frame {

struct VersionType {
  std::int64_t Major = 0;
  std::int64_t Minor = 0;
  std::int64_t Build = 0;
  std::string String() const;  // "1.0.0"
};

struct Namespace {
  std::string ParentName;
  std::string Name;
  std::vector<std::string> Aliases;
  std::string Description;
  std::string Stage;
};

struct Flag {
  std::string Name;  // "j,jmes-query" or "output"
  std::string Description;
  bool HasValue = false;
  bool Hidden = false;
};

struct Command {
  std::string Namespace;
  std::string Name;
  std::string Alias;
  std::vector<std::string> Aliases;
  std::string Description;
  std::string Usage;
  std::vector<Flag> Flags;
  bool Hidden = false;
  std::string Stage;
};

struct PluginMetadata {
  std::string Name;
  std::vector<std::string> Aliases;
  VersionType Version;
  VersionType MinCliVersion;
  std::vector<Namespace> Namespaces;
  std::vector<Command> Commands;
  VersionType SDKVersion;
  bool DelegateBashCompletion = false;
  bool PrivateEndpointSupported = false;
  bool IsAccessFromVPC = false;
  bool IsCobraPlugin = false;  // built on a nested command-line parser
};

// The frame's own version, written into every metadata answer.
inline constexpr VersionType kFrameVersion{1, 0, 0};

// What the program sees of the host CLI.
class PluginContext {
 public:
  virtual ~PluginContext() = default;
  // The host namespace words the plug-in was started under ("tessel project"), or empty.
  virtual std::string CommandNamespace() const = 0;
  virtual std::string Locale() const = 0;
  virtual std::string Trace() const = 0;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual PluginMetadata GetMetadata() = 0;
  virtual void Run(PluginContext& context, const std::vector<std::string>& args) = 0;
};

// One record per flag, by flag name: "<shorthand>,<name>" or the name, the description,
// whether it takes a value (every kind but a switch), the hidden mark.
std::vector<Flag> ConvertParserFlagsToPluginFlags(std::span<const lib::cli::Flag* const> flags);

// Compact JSON in field order; empty lists as null; <, > and & as \u escapes.
std::string MetadataJson(const PluginMetadata& metadata);

// A context over the environment (DOVARODOZEZI_PLUGIN_NAMESPACE / CINDRAL_PLUGIN_NAMESPACE,
// DOVARODOZEZI_TRACE / CINDRAL_TRACE); no host configuration is read.
std::unique_ptr<PluginContext> InitPluginContext(std::string_view plugin_name);

// The single argument "SendMetadata" writes the metadata JSON to standard output (no line
// break) and returns; anything else builds the context and runs the plug-in.
void StartWithArgs(Plugin& plugin, const std::vector<std::string>& args);

}  // namespace tessel::plugin::frame
