/*
 * Answers the host CLI: the metadata joins the parsed program version with the namespaces and
 * commands read from the command tree, and a run creates the terminal before it hands context and
 * arguments to commands::Execute.
 */
#include "plugin/plugin.h"

#include "plugin/commands/root.h"
#include "plugin/metadata.h"
#include "plugin/version/version.h"

namespace tessel::plugin {

frame::PluginMetadata Plugin::GetMetadata() {
  // A malformed version text throws utils::ProcessExit here, before the command tree is read.
  const version::PluginVersion v = version::GetPluginVersion();
  frame::PluginMetadata m;
  m.Name = Name();
  m.Version = {v.major, v.minor, v.build};
  m.MinCliVersion = {0, 0, 0};
  auto [namespaces, commands] = GetNamespaceAndCommandMetadata("tessel");
  // The aliases of the first namespace, the program's own, which has none.
  m.Aliases = namespaces.empty() ? std::vector<std::string>() : namespaces.front().Aliases;
  m.Namespaces = std::move(namespaces);
  m.Commands = std::move(commands);
  m.SDKVersion = {0, 0, 0};
  m.DelegateBashCompletion = false;
  m.PrivateEndpointSupported = false;
  m.IsAccessFromVPC = false;
  m.IsCobraPlugin = true;
  return m;
}

void Plugin::Run(frame::PluginContext& context, const std::vector<std::string>& args) {
  ui_ = clisdk::terminal::NewStdUI();
  commands::Execute(context, args);
}

}  // namespace tessel::plugin
