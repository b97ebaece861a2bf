#pragma once
// The `asset` command group of the catalog service. For now its tree holds the `export` and
// `import` groups of the spaces package, each with its `wait` command.
#include <memory>
#include <string_view>

#include "lib/cli/command.h"
#include "sdk/tovrinv2/tovrinv2.h"
#include "utils/utils.h"

namespace tessel::sdk::config {
struct Configuration;
struct ActiveService;
struct Profile;
}  // namespace tessel::sdk::config

namespace tessel::plugin::commands::tovrinv2 {

inline constexpr std::string_view serviceName = "tovrin";

// Activates the catalog service (type "halden_studio", name "tovrin") once per process and
// records the current profile. `u` must be the shared utilities object; a failure ends the
// process ("Error activating halden_studio service").
void InitServiceOrDie(sdk::config::Configuration& configuration, utils::Utils& u);
const sdk::config::ActiveService* ActiveService();
const sdk::config::Profile* ActiveProfile();

// The client made for the running command.
std::shared_ptr<sdk::tovrinv2::TovrinV2>& ServiceInstance();

// The `asset` group: root options and pre-run of the generated pattern, the `export` and
// `import` groups, and their injected `wait` commands.
std::unique_ptr<lib::cli::Command> GetAllCommands(utils::Utils& u);

// Forgets the activation (tests).
void ResetPackageState();

}  // namespace tessel::plugin::commands::tovrinv2
