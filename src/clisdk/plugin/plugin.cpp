#include "clisdk/plugin/plugin.h"

#include <algorithm>
#include <ostream>

#include <fmt/format.h>

#include "clisdk/cindral/configuration/core_config/repository.h"
#include "clisdk/cindral/configuration/paths.h"
#include "clisdk/i18n/i18n.h"
#include "lib/base/process_exit.h"
#include "lib/cli/command.h"
#include "lib/cli/flag.h"
#include "lib/io/stdio.h"
#include "lib/json/json.h"

namespace tessel::clisdk::plugin {
namespace {

// Writes the metadata records: keys in field order, every field, empty lists as null.
class Encoder {
 public:
  std::string Finish() { return std::move(out_); }

  void Object(const PluginMetadata& m) {
    Open();
    Text("Name", m.Name);
    List("Aliases", m.Aliases);
    Version("Version", m.Version);
    Version("MinCliVersion", m.MinCliVersion);
    List("Namespaces", m.Namespaces);
    List("Commands", m.Commands);
    Version("SDKVersion", m.SDKVersion);
    Bool("DelegateBashCompletion", m.DelegateBashCompletion);
    Bool("PrivateEndpointSupported", m.PrivateEndpointSupported);
    Bool("IsAccessFromVPC", m.IsAccessFromVPC);
    Bool("IsCobraPlugin", m.IsCobraPlugin);
    Close();
  }

  void Object(const plugin::Namespace& n) {
    Open();
    Text("ParentName", n.ParentName);
    Text("Name", n.Name);
    List("Aliases", n.Aliases);
    Text("Description", n.Description);
    Text("Stage", n.Stage);
    Close();
  }

  void Object(const plugin::Command& c) {
    Open();
    Text("Namespace", c.Namespace);
    Text("Name", c.Name);
    Text("Alias", c.Alias);
    List("Aliases", c.Aliases);
    Text("Description", c.Description);
    Text("Usage", c.Usage);
    List("Flags", c.Flags);
    Bool("Hidden", c.Hidden);
    Text("Stage", c.Stage);
    Close();
  }

  void Object(const plugin::Flag& f) {
    Open();
    Text("Name", f.Name);
    Text("Description", f.Description);
    Bool("HasValue", f.HasValue);
    Bool("Hidden", f.Hidden);
    Close();
  }

 private:
  void Open() {
    out_ += '{';
    first_ = true;
  }
  void Close() {
    out_ += '}';
    first_ = false;
  }
  void Key(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    json::WriteString(out_, key);
    out_ += ':';
  }
  void Text(std::string_view key, std::string_view value) {
    Key(key);
    json::WriteString(out_, value);
  }
  void Bool(std::string_view key, bool value) {
    Key(key);
    out_ += value ? "true" : "false";
  }
  void Version(std::string_view key, const VersionType& v) {
    Key(key);
    out_ += fmt::format("{{\"Major\":{},\"Minor\":{},\"Build\":{}}}", v.Major, v.Minor, v.Build);
  }
  void Element(const std::string& text) { json::WriteString(out_, text); }
  template <class T>
  void Element(const T& record) {
    Object(record);
  }
  template <class T>
  void List(std::string_view key, const std::vector<T>& items) {
    Key(key);
    if (items.empty()) {
      out_ += "null";
      return;
    }
    out_ += '[';
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out_ += ',';
      Element(items[i]);
    }
    out_ += ']';
    first_ = false;
  }

  std::string out_;
  bool first_ = true;
};

std::vector<std::string> WithAliases(const std::string& name, const std::vector<std::string>& aliases) {
  std::vector<std::string> out{name};
  out.insert(out.end(), aliases.begin(), aliases.end());
  return out;
}

[[noreturn]] void ConfigurationError(const Error& e) {
  ExitWithText("configuration error: " + e.message() + "\n");
}

}  // namespace

std::string VersionType::String() const { return fmt::format("{}.{}.{}", Major, Minor, Build); }

std::vector<std::string> PluginMetadata::NameAndAliases() const { return WithAliases(Name, Aliases); }
std::vector<std::string> Namespace::NameAndAliases() const { return WithAliases(Name, Aliases); }
std::vector<std::string> Command::NameAndAliases() const {
  if (Aliases.empty() && !Alias.empty()) return {Name, Alias};
  return WithAliases(Name, Aliases);
}

std::vector<Flag> ConvertParserFlagsToPluginFlags(std::span<const lib::cli::Flag* const> flags) {
  std::vector<const lib::cli::Flag*> sorted(flags.begin(), flags.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const lib::cli::Flag* a, const lib::cli::Flag* b) { return a->name() < b->name(); });
  std::vector<Flag> out;
  out.reserve(sorted.size());
  for (const lib::cli::Flag* f : sorted) {
    Flag flag;
    flag.Name = f->shorthand() != 0 ? fmt::format("{},{}", f->shorthand(), f->name()) : std::string(f->name());
    flag.Description = std::string(f->usage());
    flag.HasValue = f->TypeName() != "bool";
    flag.Hidden = f->hidden();
    out.push_back(std::move(flag));
  }
  return out;
}

std::vector<Flag> ConvertCobraFlagsToPluginFlags(const lib::cli::Command& command) {
  const std::vector<lib::cli::Flag*> own = command.LocalFlags();
  std::vector<const lib::cli::Flag*> flags(own.begin(), own.end());
  return ConvertParserFlagsToPluginFlags(flags);
}

std::string MetadataJson(const PluginMetadata& metadata) {
  Encoder e;
  e.Object(metadata);
  return e.Finish();
}

std::unique_ptr<PluginContext> InitPluginContext(std::string_view plugin_name, configuration::StartLoads* loads) {
  std::shared_ptr<coreconfig::ReadWriter> host = coreconfig::NewCoreConfig(&ConfigurationError, loads);
  return createPluginContext(configuration::PluginDir(plugin_name), std::move(host));
}

void StartWithArgs(Plugin& plugin, const std::vector<std::string>& args, configuration::StartLoads* loads) {
  if (args.size() == 1 && args[0] == "SendMetadata") {
    PluginMetadata metadata = plugin.GetMetadata();
    metadata.SDKVersion = Version;
    const std::string bytes = MetadataJson(metadata);
    if (!lib::io::Print(bytes) || !lib::io::FlushOut()) ExitWithText(lib::io::OutFailure() + "\n");
    return;
  }
  const std::string name = plugin.Name();
  std::unique_ptr<PluginContext> context = InitPluginContext(name, loads);
  i18n::T = i18n::MustTfunc({context->Locale()});
  plugin.Run(*context, args);
}

}  // namespace tessel::clisdk::plugin
