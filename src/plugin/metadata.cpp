#include "plugin/metadata.h"

#include <algorithm>

#include "plugin/commands/groups.h"
#include "plugin/commands/root.h"

namespace tessel::plugin {
namespace {

using lib::cli::Command;

std::vector<const Command*> Children(const Command& command) {
  std::vector<const Command*> out;
  out.reserve(command.children().size());
  for (const auto& c : command.children()) out.push_back(c.get());
  return out;
}

void Append(NamespacesAndCommands& into, NamespacesAndCommands&& from) {
  std::move(from.first.begin(), from.first.end(), std::back_inserter(into.first));
  std::move(from.second.begin(), from.second.end(), std::back_inserter(into.second));
}

}  // namespace

std::vector<const lib::cli::Flag*> MetadataFlags(const Command& command) {
  std::vector<const lib::cli::Flag*> out;
  const bool with_group = commands::ReceivedOutputFlags(command);
  for (const lib::cli::Flag* f : command.LocalFlags()) {
    if (!f->persistent() || with_group) out.push_back(f);
  }
  if (with_group) {
    // Up to the group root; the root's global options are not repeated per command.
    for (const Command* p = command.parent(); p != nullptr && p->parent() != nullptr; p = p->parent()) {
      for (const lib::cli::Flag* f : p->PersistentFlags()) {
        bool shadowed = std::any_of(out.begin(), out.end(), [&](const lib::cli::Flag* g) { return g->name() == f->name(); });
        if (!shadowed) out.push_back(f);
      }
    }
  }
  return out;
}

frame::Command getPluginCommand(const Command& command, const std::string& ns) {
  frame::Command out;
  out.Namespace = ns;
  out.Name = command.name();
  out.Description = std::string(command.short_desc());
  out.Usage = std::string(command.use());
  out.Aliases = command.aliases();
  const auto flags = MetadataFlags(command);
  out.Flags = frame::ConvertParserFlagsToPluginFlags(flags);
  out.Hidden = command.hidden() || command.name() == "help";
  return out;
}

NamespacesAndCommands getCommandMetadata(const Command& command, const std::string& parent_namespace) {
  NamespacesAndCommands out;
  if (!command.HasSubCommands()) {
    out.second.push_back(getPluginCommand(command, parent_namespace));
    return out;
  }
  out = getMetadataForCommands(Children(command), parent_namespace + " " + command.name());
  frame::Namespace own;
  own.ParentName = parent_namespace;
  own.Name = command.name();
  own.Description = std::string(command.short_desc());
  own.Aliases = command.aliases();
  out.first.push_back(std::move(own));
  return out;
}

NamespacesAndCommands getMetadataForCommands(const std::vector<const Command*>& commands,
                                             const std::string& parent_namespace) {
  NamespacesAndCommands out;
  for (const Command* c : commands) Append(out, getCommandMetadata(*c, parent_namespace));
  return out;
}

NamespacesAndCommands GetNamespaceAndCommandMetadata(std::string_view name) {
  NamespacesAndCommands out;
  frame::Namespace own;
  own.Name = std::string(name);
  own.Description = std::string(commands::PluginShortDescription());
  out.first.push_back(std::move(own));
  Command& root = commands::rootCommand();
  root.BuildDeferred();
  Append(out, getMetadataForCommands(Children(root), std::string(name)));
  frame::Command version;
  version.Namespace = root.name();
  version.Name = "--version";
  version.Aliases = {"-v"};
  version.Hidden = true;
  out.second.push_back(std::move(version));
  return out;
}

}  // namespace tessel::plugin
