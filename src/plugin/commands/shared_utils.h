#pragma once
// The one shared utilities object of the process, as every group and hook receives it.
#include "plugin/commands/extended_standin.h"

namespace tessel::plugin::commands {

using SharedUtils = ExtendedUtilsStandIn;

// Made on first use over the package terminal.
SharedUtils& util();

// The package terminal: standard streams, replaced by the output-file terminal when
// --output-file is given.
std::shared_ptr<clisdk::terminal::UI> PackageTerminal();
void SetPackageTerminal(std::shared_ptr<clisdk::terminal::UI> ui);

}  // namespace tessel::plugin::commands
