#pragma once
// The pattern's view of the shared utilities: the calls the command helper and the runner make
// through the extended utilities when the object is of that kind, else a plain fallback.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "utils/utils.h"

namespace tessel::core {
class Authenticator;
class BaseService;
}  // namespace tessel::core

namespace tessel::utils {
class ExtendedUtils;
}

namespace tessel::plugin::commands::pattern {

// The shared utilities object, which the groups that inject commands, read the host context or
// unpack archives need; with the plain kind the command ends ("Internal error", naming `who`).
utils::ExtendedUtils& RequireExtended(utils::Utils& u, std::string_view who);

// Sent as X-Original-User-Agent with the plug-in version.
inline constexpr std::string_view kProgramIdentifier = "tessel";

// Null with the plain utilities: the client then reads the service's
// external properties for its authenticator.
Result<std::shared_ptr<core::Authenticator>> GetAuthenticator(utils::Utils& u, std::string_view service_name);
// The region's URL through the client's table; empty when it has none.
std::string GetServiceURL(utils::Utils& u, Result<std::string> (*for_region)(std::string_view region));
Status PostProcessServiceConfiguration(utils::Utils& u, core::BaseService& service, std::string_view service_name);
// "required flag(s) "a", "b" not set" for the names the user did not give.
Status ValidateRequiredFlags(utils::Utils& u, std::span<const std::string> names, lib::cli::Command& command,
                             std::string_view service_name);
void InitializeLogger(utils::Utils& u, bool quiet);

}  // namespace tessel::plugin::commands::pattern
