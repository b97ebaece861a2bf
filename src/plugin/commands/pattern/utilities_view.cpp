#include "plugin/commands/pattern/utilities_view.h"

#include <fmt/format.h>

#include "core/base_service.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::pattern {
namespace {

// The plain utilities (some in-process tests) lack the host context and the plug-in store;
// the one shared object of the program is always the extended kind.
utils::ExtendedUtils* Extended(utils::Utils& u) { return dynamic_cast<utils::ExtendedUtils*>(&u); }

}  // namespace

utils::ExtendedUtils& RequireExtended(utils::Utils& u, std::string_view who) {
  auto* extended = Extended(u);
  if (extended == nullptr) u.Fail(Error(fmt::format("{} needs the shared utilities object", who)), "Internal error");
  return *extended;
}

Result<std::shared_ptr<core::Authenticator>> GetAuthenticator(utils::Utils& u, std::string_view service_name) {
  if (auto* x = Extended(u)) return x->GetAuthenticator(service_name);
  return std::shared_ptr<core::Authenticator>();
}

std::string GetServiceURL(utils::Utils& u, Result<std::string> (*for_region)(std::string_view region)) {
  if (for_region == nullptr) return {};
  if (auto* x = Extended(u)) {
    return x->GetServiceURL([for_region](std::string_view region) { return for_region(region); });
  }
  auto url = for_region("");
  return url ? *url : std::string();
}

Status PostProcessServiceConfiguration(utils::Utils& u, core::BaseService& service, std::string_view service_name) {
  if (auto* x = Extended(u)) return x->PostProcessServiceConfiguration(service, service_name);
  return Ok();
}

Status ValidateRequiredFlags(utils::Utils& u, std::span<const std::string> names, lib::cli::Command& command,
                             std::string_view service_name) {
  if (auto* x = Extended(u)) return x->ValidateRequiredFlags(names, command, service_name);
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

void InitializeLogger(utils::Utils& u, bool quiet) {
  if (auto* x = Extended(u)) {
    x->InitializeLogger(quiet);
    return;
  }
  u.SetQuiet(quiet);
}

}  // namespace tessel::plugin::commands::pattern
