#include "plugin/frame/frame_standin.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iostream>

#include <fmt/format.h>

#include "clisdk/i18n/i18n.h"
#include "lib/cli/flag.h"
#include "lib/json/json.h"
#include "utils/utils.h"

namespace tessel::plugin::frame {
namespace {

std::string FirstEnv(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

class EnvironmentContext : public PluginContext {
 public:
  std::string CommandNamespace() const override {
    return FirstEnv({"DOVARODOZEZI_PLUGIN_NAMESPACE", "CINDRAL_PLUGIN_NAMESPACE"});
  }
  std::string Locale() const override { return {}; }
  std::string Trace() const override { return FirstEnv({"DOVARODOZEZI_TRACE", "CINDRAL_TRACE"}); }
};

class JsonOut {
 public:
  void Key(std::string_view key) {
    out_ += first_ ? "" : ",";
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
  template <class T, class Fn>
  void List(std::string_view key, const std::vector<T>& items, Fn item) {
    Key(key);
    if (items.empty()) {
      out_ += "null";
      return;
    }
    out_ += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out_ += ',';
      Open();
      item(*this, items[i]);
      Close();
    }
    out_ += ']';
  }
  void Texts(std::string_view key, const std::vector<std::string>& items) {
    Key(key);
    if (items.empty()) {
      out_ += "null";
      return;
    }
    out_ += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out_ += ',';
      json::WriteString(out_, items[i]);
    }
    out_ += ']';
  }
  void Open() {
    out_ += '{';
    first_ = true;
  }
  void Close() {
    out_ += '}';
    first_ = false;
  }
  std::string& str() { return out_; }

 private:
  std::string out_;
  bool first_ = true;
};

}  // namespace

std::string VersionType::String() const { return fmt::format("{}.{}.{}", Major, Minor, Build); }

std::vector<Flag> ConvertParserFlagsToPluginFlags(std::span<const lib::cli::Flag* const> flags) {
  std::vector<const lib::cli::Flag*> sorted(flags.begin(), flags.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const lib::cli::Flag* a, const lib::cli::Flag* b) { return a->name() < b->name(); });
  std::vector<Flag> out;
  out.reserve(sorted.size());
  for (const lib::cli::Flag* f : sorted) {
    Flag flag;
    flag.Name = f->shorthand() != 0 ? fmt::format("{},{}", f->shorthand(), f->name()) : f->name();
    flag.Description = std::string(f->usage());
    flag.HasValue = f->TypeName() != "bool";
    flag.Hidden = f->hidden();
    out.push_back(std::move(flag));
  }
  return out;
}

std::string MetadataJson(const PluginMetadata& m) {
  JsonOut j;
  j.Open();
  j.Text("Name", m.Name);
  j.Texts("Aliases", m.Aliases);
  j.Version("Version", m.Version);
  j.Version("MinCliVersion", m.MinCliVersion);
  j.List("Namespaces", m.Namespaces, [](JsonOut& o, const Namespace& n) {
    o.Text("ParentName", n.ParentName);
    o.Text("Name", n.Name);
    o.Texts("Aliases", n.Aliases);
    o.Text("Description", n.Description);
    o.Text("Stage", n.Stage);
  });
  j.List("Commands", m.Commands, [](JsonOut& o, const Command& c) {
    o.Text("Namespace", c.Namespace);
    o.Text("Name", c.Name);
    o.Text("Alias", c.Alias);
    o.Texts("Aliases", c.Aliases);
    o.Text("Description", c.Description);
    o.Text("Usage", c.Usage);
    o.List("Flags", c.Flags, [](JsonOut& f, const Flag& flag) {
      f.Text("Name", flag.Name);
      f.Text("Description", flag.Description);
      f.Bool("HasValue", flag.HasValue);
      f.Bool("Hidden", flag.Hidden);
    });
    o.Bool("Hidden", c.Hidden);
    o.Text("Stage", c.Stage);
  });
  j.Version("SDKVersion", m.SDKVersion);
  j.Bool("DelegateBashCompletion", m.DelegateBashCompletion);
  j.Bool("PrivateEndpointSupported", m.PrivateEndpointSupported);
  j.Bool("IsAccessFromVPC", m.IsAccessFromVPC);
  j.Bool("IsCobraPlugin", m.IsCobraPlugin);
  j.Close();
  return std::move(j.str());
}

std::unique_ptr<PluginContext> InitPluginContext(std::string_view) { return std::make_unique<EnvironmentContext>(); }

void StartWithArgs(Plugin& plugin, const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "SendMetadata") {
    PluginMetadata metadata = plugin.GetMetadata();
    metadata.SDKVersion = kFrameVersion;
    const std::string json = MetadataJson(metadata);
    std::cout.flush();
    errno = 0;
    if (std::fwrite(json.data(), 1, json.size(), stdout) != json.size() || std::fflush(stdout) != 0) {
      std::cerr << "write /dev/stdout: " << std::strerror(errno) << "\n";
      throw utils::ProcessExit{1};
    }
    return;
  }
  const std::string name = plugin.GetMetadata().Name;
  std::unique_ptr<PluginContext> context = InitPluginContext(name);
  clisdk::i18n::T = clisdk::i18n::MustTfunc({context->Locale()});
  plugin.Run(*context, args);
}

}  // namespace tessel::plugin::frame
