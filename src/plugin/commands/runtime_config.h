#pragma once
// The configuration of the process, settled once before a command runs: which file is read,
// the made-up configurations of a pod or a host-CLI login when there is none, the current
// profile, and the daily refresh of a private profile's platform information.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/base/error.h"
#include "plugin/commands/runtime.h"
#include "sdk/config/config.h"

namespace tessel::plugin::commands {

inline constexpr const char* kZeroConfigProfile = "zeroConfigProfile";
inline constexpr const char* kZeroConfigUser = "zeroConfigUser";

// The whole start-up sequence over the option values in `rc`; the chosen configuration ends
// up in rc.configuration. Matches ConfigurationStep.
Status setRuntimeConfiguration(RuntimeConfiguration& rc);

// Chooses the path (recorded in rc.orielconfigFlag outside execution mode) and reads it.
Result<sdk::config::Configuration> getConfigFromFile(RuntimeConfiguration& rc);
// A missing file gives a fresh configuration; any other failure "file <path> ignored due to <cause>".
Result<sdk::config::Configuration> validateConfigPath(const std::string& path);
// The context of the command's scope (--oriel-scope, else ORIEL_SCOPE); empty when none.
std::string getContextFromOrielScope(const RuntimeConfiguration& rc);
// The profile of a pod of the cluster when USER_ACCESS_TOKEN is set.
std::optional<sdk::config::Profile> getProfileFromInClusterEnvironment();

// Called at the end of the sequence when a current profile was found: the shared utilities
// make their client factory from the configuration.
using ClientFactoryHook = std::function<void(const std::shared_ptr<sdk::config::Configuration>& configuration)>;
void SetClientFactoryHook(ClientFactoryHook hook);

}  // namespace tessel::plugin::commands
