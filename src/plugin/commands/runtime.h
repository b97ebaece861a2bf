#pragma once
// The command core's record of the running process: the global option values, the loaded
// configuration and the scope of the running command.
#include <memory>
#include <optional>
#include <string>

#include "lib/base/error.h"
#include "sdk/common/orielpath/orielpath.h"

namespace tessel::sdk::config {
struct Configuration;
}

namespace tessel::plugin::commands {

struct RuntimeConfiguration {
  std::string orielconfigFlag;  // --oriel-config / --orielconfig
  std::string contextFlag;      // --context
  std::string orielScopeFlag;   // --oriel-scope of the running command
  std::string profileFlag;      // --profile
  std::shared_ptr<sdk::config::Configuration> configuration;  // set by the configuration step
  std::optional<sdk::common::orielpath::OrielScope> orielScope;  // set by the scope step
};

RuntimeConfiguration& runtimeConfig();

// ORIEL_CLI_EXECUTION_MODE is exactly "TRUE": the program runs under the platform's own tool.
bool ExecutionMode();

// Reads the configuration, chooses the current profile and keeps the configuration in
// runtimeConfig. The configuration model installs its own; until then the step does nothing.
using ConfigurationStep = Status (*)(RuntimeConfiguration& config);
void SetConfigurationStep(ConfigurationStep step);
ConfigurationStep GetConfigurationStep();

// The initializer run once before a runnable command: the trace log (TESSEL_TRACE), the
// output-file terminal, then the configuration step ("Error initializing configuration").
Status initRuntimeConfiguration();

}  // namespace tessel::plugin::commands
