#include "plugin/commands/pattern/utilities_view.h"

#include <fmt/format.h>

#include "core/base_service.h"

namespace tessel::plugin::commands::pattern {

Result<std::shared_ptr<core::Authenticator>> GetAuthenticator(utils::Utils&, std::string_view) {
  return std::shared_ptr<core::Authenticator>();
}

std::string GetServiceURL(utils::Utils&, Result<std::string> (*for_region)(std::string_view region)) {
  if (for_region == nullptr) return {};
  auto url = for_region("");
  return url ? *url : std::string();
}

Status PostProcessServiceConfiguration(utils::Utils&, core::BaseService&, std::string_view) { return Ok(); }

Status ValidateRequiredFlags(utils::Utils&, std::span<const std::string> names, const lib::cli::Command& command,
                             std::string_view) {
  std::string missing;
  for (const std::string& name : names) {
    const lib::cli::Flag* flag = command.Lookup(name);
    if (flag != nullptr && flag->changed()) continue;
    if (!missing.empty()) missing += ", ";
    missing += fmt::format("\"{}\"", name);
  }
  if (missing.empty()) return Ok();
  return std::unexpected(Error(fmt::format("required flag(s) {} not set", missing)));
}

void InitializeLogger(utils::Utils& u, bool quiet) { u.SetQuiet(quiet); }

}  // namespace tessel::plugin::commands::pattern
