#pragma once
// Stand-ins for the service activation of the command packages that are not built yet: each
// package's InitServiceOrDie activates its service type under its service name and keeps the
// result. Each command package replaces its entry when it lands.
#include <memory>
#include <string_view>

#include "lib/base/error.h"
#include "sdk/config/config.h"

namespace tessel::plugin::commands::standin {

struct Package {
  std::string_view type;          // service type of the activation
  std::string_view service;       // name the variables are exported under
  bool every_call = false;        // activates again on each call instead of once per process
  std::string_view context_type;  // type named in the failure context; empty: `type`
};


// Activates the package's service in the configuration (once per process unless every_call);
// a failure ends the process with "Error activating <type> service".
void InitServiceOrDie(const Package& package, sdk::config::Configuration& configuration);
// The activation without ending the process.
Status InitService(const Package& package, sdk::config::Configuration& configuration);
// The package's activated service, or null.
const sdk::config::ActiveService* ActiveServiceOf(const Package& package);

// Tests only: forgets every activation.
void ResetForTesting();

}  // namespace tessel::plugin::commands::standin
