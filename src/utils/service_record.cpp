#include "utils/service_record.h"

#include <fmt/format.h>

#include "core/auth/authenticator_factory.h"
#include "core/base_service.h"
#include "core/held_properties.h"
#include "core/utils.h"
#include "i18n/i18n.h"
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

void RequireFlags(Utils& u, const ServiceRecord& record, const lib::cli::Command* command) {
  if (command == nullptr) return;
  for (const std::string& name : record.required) {
    if (auto st = ValidateRequiredFlags(u, std::span(&name, 1), const_cast<lib::cli::Command&>(*command), record.name);
        !st) {
      u.HandleError(st, i18n::T("root-command-error"));
    }
  }
}

// The instance flag's text: given, or stored in the plug-in configuration (the required-flag
// check has copied a stored value into the flag).
std::string GivenInstance(const ServiceRecord& record, const lib::cli::Command* command) {
  if (record.instance_flag.empty() || command == nullptr) return {};
  const lib::cli::Flag* flag = command->Lookup(record.instance_flag);
  return flag != nullptr ? flag->GetString() : std::string();
}

void ReadProperties(Utils& u, ServiceRecord& record) {
  auto properties = core::ReadServiceProperties(record.name);
  if (!properties) u.HandleError(OptError(properties.error()), i18n::T("credentials-error"));
  if (*properties) record.properties = std::move(**properties);
}

void FindAuthenticator(Utils& u, ServiceRecord& record) {
  if (auto* x = Extended(u)) {
    auto auth = x->GetAuthenticator(record.name, record.properties);
    if (!auth) u.HandleError(OptError(auth.error()), i18n::T("credentials-error"));
    record.authenticator = *auth;
  }
}

void FindURL(Utils& u, const ServiceSpec& spec, ServiceRecord& record) {
  if (record.instance_flag.empty()) {
    record.url = GetServiceURL(u, spec.url_for_region);
    return;
  }
  auto url = spec.instance_url(record.given_instance);
  if (!url) u.HandleError(OptError(url.error()), i18n::T("construct-url-error"));
  record.url = *url;
}

void MakeInstance(Utils& u, const ServiceSpec& spec, ServiceRecord& record) {
  if (!record.authenticator) {
    // The plain utilities: the client's own rule, the factory over the properties.
    auto auth = core::AuthenticatorFromProperties(record.properties);
    if (!auth) u.HandleError(OptError(auth.error()), i18n::T("config-error"));
    record.authenticator = *auth;
  }
  auto made = spec.make(record);
  if (!made) u.HandleError(OptError(made.error()), i18n::T("config-error"));
  record.instance = *made;
  // The properties apply first; the record's URL wins over theirs until the post-processing
  // below puts theirs back.
  Status configured = record.instance->ConfigureService(record.properties);
  if (configured && !record.url.empty()) configured = record.instance->SetServiceURL(record.url);
  if (!configured) u.HandleError(OptError(configured.error()), i18n::T("config-error"));
  if (auto* x = Extended(u)) {
    if (auto st = x->PostProcessServiceConfiguration(*record.instance, record.properties); !st) {
      u.HandleError(st, i18n::T("config-error"));
    }
  }
  core::Headers headers;
  headers.Set("X-Original-User-Agent", record.user_agent);
  record.instance->SetDefaultHeaders(std::move(headers));
}

// A configured URL wins over the template; a given instance that the activated service does not
// name is then not where the requests go, which the user is told.
void WarnIgnoredInstance(Utils& u, const ServiceRecord& record) {
  const std::string used = record.instance->GetServiceURL();
  if (record.given_instance.empty() || used == record.url) return;
  auto active = record.properties.find("INSTANCE_ID");
  if (active != record.properties.end() && record.given_instance == active->second) return;
  u.Warn(i18n::T("instance-url-override-warning", {{"FLAG", record.instance_flag},
                                                   {"INSTANCE", record.given_instance},
                                                   {"URL", core::RedactSecrets(used)}}));
}

}  // namespace

ServiceRecord ResolveService(Utils& u, const ServiceSpec& spec, const lib::cli::Command* command) {
  ServiceRecord record{.name = std::string(spec.name),
                       .user_agent = spec.user_agent,
                       .required = spec.required,
                       .instance_flag = std::string(spec.instance_flag)};
  RequireFlags(u, record, command);
  record.given_instance = GivenInstance(record, command);
  ReadProperties(u, record);
  FindAuthenticator(u, record);
  FindURL(u, spec, record);
  MakeInstance(u, spec, record);
  WarnIgnoredInstance(u, record);
  if (spec.url_check && record.instance->GetServiceURL().empty()) FailMissingURL(u, record.name);
  return record;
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
