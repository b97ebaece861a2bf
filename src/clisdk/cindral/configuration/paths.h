#pragma once
// Where the host CLI keeps its configuration. Every path is computed afresh from the
// environment of the moment; an empty variable counts as unset.
#include <string>
#include <string_view>

namespace tessel::clisdk::configuration {

inline constexpr std::string_view kConfigDirNew = ".dovarodozezi";
inline constexpr std::string_view kConfigDirOld = ".cindral";

// The value of HOME, possibly empty.
std::string UserHomeDir();
// DOVARODOZEZI_HOME, else CINDRAL_HOME, else UserHomeDir().
std::string homeDir();
std::string defaultConfigDirNew();
std::string defaultConfigDirOld();
// DOVARODOZEZI_CONFIG_HOME itself; else the new default directory when anything exists there;
// else the old one.
std::string ConfigDir();
std::string ConfigFilePath();
// The same below a ConfigDir() already found, as its every file is.
std::string ConfigFilePathIn(std::string_view config_dir);
std::string PluginRepoDir();
std::string PluginDir(std::string_view plugin_name);
// The legacy platform's configuration lives below the configuration directory.
std::string CFHome();
std::string CFConfigDir();
std::string CFConfigFilePath();
std::string CFConfigFilePathIn(std::string_view config_dir);

// Lexical cleaning: repeated separators, "." and resolvable ".." removed, no trailing
// separator; "" becomes ".".
std::string CleanPath(std::string_view path);
// The parts joined with "/" and cleaned; empty parts are skipped.
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace tessel::clisdk::configuration
