#pragma once
// The one shared utilities object of the process, as every group and hook receives it.
#include <memory>

#include "utils/extended_utils.h"

namespace tessel::plugin::commands {

using SharedUtils = utils::ExtendedUtils;

// Made on first use over the package terminal; its client factory starts when the
// configuration step has chosen a current profile.
SharedUtils& util();

// The package terminal: standard streams, replaced by the output-file terminal when
// --output-file is given.
std::shared_ptr<clisdk::terminal::UI> PackageTerminal();
void SetPackageTerminal(std::shared_ptr<clisdk::terminal::UI> ui);

}  // namespace tessel::plugin::commands
