/*
 * Holds the process-wide state of the command core in function-local statics and one step pointer,
 * and runs the start-up sequence over it. The initializer sets up tracing, then the terminal, then
 * calls the installed step with the shared option record. That step can reach back into the shared
 * utilities through the client factory hook, which util() registers when it first builds them.
 */
#include "plugin/commands/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "clisdk/cindral/terminal/ui.h"
#include "core/logger.h"
#include "plugin/commands/runtime_config.h"
#include "plugin/commands/shared_utils.h"

namespace tessel::plugin::commands {
namespace {

ConfigurationStep g_configuration_step = &setRuntimeConfiguration;

std::shared_ptr<clisdk::terminal::UI>& Terminal() {
  static std::shared_ptr<clisdk::terminal::UI> ui = clisdk::terminal::NewStdUI();
  return ui;
}

}  // namespace

RuntimeConfiguration& runtimeConfig() {
  static RuntimeConfiguration config;
  return config;
}

bool ExecutionMode() {
  const char* v = std::getenv("ORIEL_CLI_EXECUTION_MODE");
  return v != nullptr && std::string_view(v) == "TRUE";
}

// A null step puts setRuntimeConfiguration back, so the initializer can call the pointer without a
// test.
void SetConfigurationStep(ConfigurationStep step) { g_configuration_step = step ? step : &setRuntimeConfiguration; }
ConfigurationStep GetConfigurationStep() { return g_configuration_step; }

std::shared_ptr<clisdk::terminal::UI> PackageTerminal() { return Terminal(); }
void SetPackageTerminal(std::shared_ptr<clisdk::terminal::UI> ui) { Terminal() = std::move(ui); }

SharedUtils& util() {
  static SharedUtils& shared = []() -> SharedUtils& {
    static SharedUtils made(Terminal());
    // The lambda needs no capture because made is static and outlives the registration.
    SetClientFactoryHook([](const std::shared_ptr<sdk::config::Configuration>& configuration) {
      made.StartClientFactory(configuration);
    });
    return made;
  }();
  return shared;
}

Status initRuntimeConfiguration() {
  if (const char* trace = std::getenv("TESSEL_TRACE"); trace != nullptr && *trace != '\0') {
    auto writer = std::make_shared<core::LineWriter>(stderr, "", core::LineWriter::kStandard);
    core::SetLogger(core::NewLogger(core::LevelDebug, writer, writer));
  }
  if (!util().GetOutputFilename().empty()) {
    auto ui = util().NewOutputFileUI();
    // Both holders are switched: util() was built with the earlier terminal and would otherwise
    // keep using it.
    SetPackageTerminal(ui);
    util().ReplaceUI(ui);
  }
  if (auto st = g_configuration_step(runtimeConfig()); !st) {
    util().HandleError(st, "Error initializing configuration");
  }
  return Ok();
}

}  // namespace tessel::plugin::commands
