#pragma once
// The `space` command group: the generated commands of the spaces service and their
// wrappers (space list's hidden --name and longer time-out, the patches made from single
// fields by space update and space member update).
#include <chrono>

#include "plugin/commands/spacev2/spacev2_commands.h"

namespace tessel::plugin::commands::spacev2 {

// The client time-out while `space list` fetches one page; a setting for tests.
inline std::chrono::milliseconds spaceListTimeout{std::chrono::seconds(120)};

}  // namespace tessel::plugin::commands::spacev2
