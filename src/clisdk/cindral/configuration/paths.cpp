#include "clisdk/cindral/configuration/paths.h"

#include <cstdlib>
#include <vector>

#include "clisdk/cindral/configuration/persistor.h"
#include "lib/props/props.h"

namespace tessel::clisdk::configuration {
namespace {

// The property store first: the configuration model points DOVARODOZEZI_HOME at a profile's
// host home there while it reads that login.
std::string Env(const char* name) { return lib::props::Lookup(name).value_or(""); }

// The legacy platform's folder below the configuration folder.
std::string CFDirBelow(std::string_view config_dir) { return JoinPath(config_dir, ".cf"); }

}  // namespace

namespace {

// A path in its clean form already: no empty, "." or ".." part and no trailing separator.
bool IsClean(std::string_view path) {
  if (path == "/") return true;
  if (path.empty() || path.back() == '/') return false;
  for (size_t i = path.front() == '/' ? 1 : 0; i <= path.size();) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == "." || part == "..") return false;
    i = j + 1;
  }
  return true;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  // The paths of a start are clean: taken whole, without the parts' copies.
  if (IsClean(path)) return std::string(path);
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return CleanPath(joined);
}

std::string UserHomeDir() { return Env("HOME"); }

std::string homeDir() {
  for (const char* name : {"DOVARODOZEZI_HOME", "CINDRAL_HOME"})
    if (std::string v = Env(name); !v.empty()) return v;
  return UserHomeDir();
}

std::string defaultConfigDirNew() { return JoinPath(homeDir(), kConfigDirNew); }
std::string defaultConfigDirOld() { return JoinPath(homeDir(), kConfigDirOld); }

std::string ConfigDir() {
  if (std::string v = Env("DOVARODOZEZI_CONFIG_HOME"); !v.empty()) return v;
  if (std::string fresh = defaultConfigDirNew(); FileExists(fresh)) return fresh;
  return defaultConfigDirOld();
}

std::string ConfigFilePath() { return ConfigFilePathIn(ConfigDir()); }
std::string ConfigFilePathIn(std::string_view config_dir) { return JoinPath(config_dir, "config.json"); }
std::string PluginRepoDir() { return JoinPath(ConfigDir(), "plugins"); }
std::string PluginDir(std::string_view plugin_name) { return JoinPath(PluginRepoDir(), plugin_name); }
std::string CFHome() { return ConfigDir(); }
std::string CFConfigDir() { return CFDirBelow(CFHome()); }
std::string CFConfigFilePath() { return CFConfigFilePathIn(CFHome()); }
std::string CFConfigFilePathIn(std::string_view config_dir) { return JoinPath(CFDirBelow(config_dir), "config.json"); }

}  // namespace tessel::clisdk::configuration
