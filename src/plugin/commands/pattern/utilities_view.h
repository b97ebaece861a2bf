#pragma once
// The pattern's view of the shared utilities: the calls the runner makes through the extended
// utilities when the object is of that kind, else a plain fallback.
#include <string_view>

#include "utils/utils.h"

namespace tessel::utils {
class ExtendedUtils;
}

namespace tessel::plugin::commands::pattern {

// The shared utilities object, which the groups that inject commands, read the host context or
// unpack archives need; with the plain kind the command ends ("Internal error", naming `who`).
utils::ExtendedUtils& RequireExtended(utils::Utils& u, std::string_view who);

// Sent as X-Original-User-Agent with the plug-in version.
inline constexpr std::string_view kProgramIdentifier = "tessel";

void InitializeLogger(utils::Utils& u, bool quiet);

}  // namespace tessel::plugin::commands::pattern
