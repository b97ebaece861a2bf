#include "utils/service_record.h"

#include <fmt/format.h>

#include <optional>

#include "core/auth/authenticator_factory.h"
#include "core/base_service.h"
#include "core/service_properties.h"
#include "core/utils.h"
#include "i18n/i18n.h"
#include "sdk/config/config.h"
#include "utils/extended_utils.h"

namespace tessel::utils {
namespace {

// The plain utilities (some in-process tests) lack the host context and the plug-in store;
// the one shared object of the program is always the extended kind.
ExtendedUtils* Extended(Utils& u) { return dynamic_cast<ExtendedUtils*>(&u); }

// The region's URL through the client's table, else for "private.<region>"; with the plain
// utilities the URL for no region. Empty when there is none.
std::string GetServiceURL(Utils& u, Result<std::string> (*for_region)(std::string_view region)) {
  if (for_region == nullptr) return {};
  if (auto* x = Extended(u)) {
    return x->GetServiceURL([for_region](std::string_view region) { return for_region(region); });
  }
  auto url = for_region("");
  return url ? *url : std::string();
}

// No URL for the service: the failure report "Service API endpoint must be set." naming the
// service's <NAME>_URL on standard error (also under --quiet), then status 1.
[[noreturn]] void FailMissingURL(Utils& u, std::string_view service_name) {
  u.ui().Failed(i18n::T("missing-url-message", {{"URL_VARIABLE", core::ServicePrefix(service_name) + "URL"}}));
  u.NonZeroExit();
}

void RequireFlags(Utils& u, const ServiceSpec& spec, const lib::cli::Command* command) {
  if (command == nullptr) return;
  for (const std::string& name : spec.required) {
    if (auto st = ValidateRequiredFlags(u, std::span(&name, 1), const_cast<lib::cli::Command&>(*command), spec.name);
        !st) {
      u.HandleError(st, i18n::T("root-command-error"));
    }
  }
}

// The instance flag's text: given, or stored in the plug-in configuration (the required-flag
// check has copied a stored value into the flag).
std::string GivenInstance(const ServiceSpec& spec, const lib::cli::Command* command) {
  if (spec.instance_flag.empty() || command == nullptr) return {};
  const lib::cli::Flag* flag = command->Lookup(spec.instance_flag);
  return flag != nullptr ? flag->GetString() : std::string();
}

// A record of the service's own for a command that did not activate it: a plain reading, and
// the authenticator the shared utilities make from it (the plain utilities: the client's own
// rule, the factory over the properties).
sdk::config::ActiveService OwnRecord(Utils& u, const ServiceSpec& spec) {
  sdk::config::ActiveService record;
  record.Name = std::string(spec.name);
  auto properties = core::GetServiceProperties(spec.name);
  if (!properties) u.HandleError(OptError(properties.error()), i18n::T("credentials-error"));
  if (*properties) record.Properties = std::move(**properties);
  if (auto* x = Extended(u)) {
    auto auth = x->GetAuthenticator(spec.name, record.Properties);
    if (!auth) u.HandleError(OptError(auth.error()), i18n::T("credentials-error"));
    record.Authenticator = *auth;
  } else {
    auto auth = core::AuthenticatorFromProperties(record.Properties, spec.name);
    if (!auth) u.HandleError(OptError(auth.error()), i18n::T("config-error"));
    record.Authenticator = *auth;
  }
  return record;
}

std::string FindURL(Utils& u, const ServiceSpec& spec, const std::string& given_instance) {
  if (spec.instance_flag.empty()) return GetServiceURL(u, spec.url_for_region);
  auto url = spec.instance_url(given_instance);
  if (!url) u.HandleError(OptError(url.error()), i18n::T("construct-url-error"));
  return *url;
}

std::shared_ptr<core::BaseService> MakeInstance(Utils& u, const ServiceSpec& spec,
                                                const sdk::config::ActiveService& record, const std::string& url) {
  auto made = spec.make(url, record.Authenticator);
  if (!made) u.HandleError(OptError(made.error()), i18n::T("config-error"));
  std::shared_ptr<core::BaseService> instance = *made;
  // The properties apply first; the URL wins over theirs until the post-processing below puts
  // theirs back.
  Status configured = instance->ConfigureService(record.Properties);
  if (configured && !url.empty()) configured = instance->SetServiceURL(url);
  if (!configured) u.HandleError(OptError(configured.error()), i18n::T("config-error"));
  if (auto* x = Extended(u)) {
    if (auto st = x->PostProcessServiceConfiguration(*instance, record.Properties); !st) {
      u.HandleError(st, i18n::T("config-error"));
    }
  }
  core::Headers headers;
  headers.Set("X-Original-User-Agent", spec.user_agent);
  instance->SetDefaultHeaders(std::move(headers));
  return instance;
}

// A configured URL wins over the template; a given instance that the activated service does not
// name is then not where the requests go, which the user is told.
void WarnIgnoredInstance(Utils& u, const ServiceSpec& spec, const sdk::config::ActiveService& record,
                         const core::BaseService& instance, const std::string& url, const std::string& given) {
  const std::string used = instance.GetServiceURL();
  if (given.empty() || used == url) return;
  auto active = record.Properties.find("INSTANCE_ID");
  if (active != record.Properties.end() && given == active->second) return;
  u.Warn(i18n::T("instance-url-override-warning", {{"FLAG", std::string(spec.instance_flag)},
                                                   {"INSTANCE", given},
                                                   {"URL", core::RedactSecrets(used)}}));
}

}  // namespace

void ResolveService(Utils& u, const ServiceSpec& spec, const lib::cli::Command* command) {
  RequireFlags(u, spec, command);
  const std::string given = GivenInstance(spec, command);
  std::optional<sdk::config::ActiveService> own;
  if (spec.active == nullptr) own = OwnRecord(u, spec);
  const sdk::config::ActiveService& record = spec.active != nullptr ? *spec.active : *own;
  const std::string url = FindURL(u, spec, given);
  std::shared_ptr<core::BaseService> instance = MakeInstance(u, spec, record, url);
  WarnIgnoredInstance(u, spec, record, *instance, url, given);
  if (spec.url_check && instance->GetServiceURL().empty()) FailMissingURL(u, spec.name);
}

Status ValidateRequiredFlags(Utils& u, std::span<const std::string> names, lib::cli::Command& command,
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

}  // namespace tessel::utils
