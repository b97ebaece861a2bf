#include "plugin/commands/tovrinv2/tovrinv2.h"

#include <map>
#include <optional>
#include <string>

#include "core/base_service.h"
#include "plugin/commands/pattern/pattern.h"
#include "plugin/commands/spacev2/exports.h"
#include "sdk/config/config.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::tovrinv2 {
namespace {

namespace pattern = ::tessel::plugin::commands::pattern;

std::optional<sdk::config::ActiveService> g_active;
std::optional<sdk::config::Profile> g_profile;

Result<std::shared_ptr<core::BaseService>> CreateInstance(std::string url, std::shared_ptr<core::Authenticator> auth) {
  sdk::tovrinv2::TovrinV2Options options;
  options.URL = std::move(url);
  options.Authenticator = std::move(auth);
  auto client = sdk::tovrinv2::NewTovrinV2UsingExternalConfig(options);
  if (!client) return std::unexpected(client.error());
  ServiceInstance() = *client;
  return (*client)->Service;
}

Result<std::string> URLForRegion(std::string_view region) {
  return sdk::tovrinv2::TovrinV2().GetServiceURLForRegion(region);
}

// The catalog's own commands are not built yet: the root carries only what the spaces
// package lends it.
const pattern::ServiceDecl kService = {
    .group = "tovrin",
    .service_name = serviceName,
    .service_type = "halden_studio",
    .api_name = "Tovrin",
    .url_check = true,
    .bad_url_message_id = "tovrin-bad-url-error-message",
    .children = {},
    .client = {&CreateInstance, &URLForRegion}};

pattern::ServiceRuntime& Runtime() {
  static pattern::ServiceRuntime runtime;
  return runtime;
}

utils::ExtendedUtils& Shared(utils::Utils& u) {
  auto* extended = dynamic_cast<utils::ExtendedUtils*>(&u);
  if (extended == nullptr) u.Fail(Error("the asset group needs the shared utilities object"), "Internal error");
  return *extended;
}

}  // namespace

std::shared_ptr<sdk::tovrinv2::TovrinV2>& ServiceInstance() {
  static std::shared_ptr<sdk::tovrinv2::TovrinV2> instance;
  return instance;
}

void InitServiceOrDie(sdk::config::Configuration& configuration, utils::Utils& u) {
  if (g_active) return;
  utils::ExtendedUtils& shared = Shared(u);
  auto active = configuration.ActivateServiceByTypeAndName(kService.service_type, serviceName, shared);
  if (!active) u.Fail(active.error(), "Error activating halden_studio service");
  g_active = std::move(*active);
  if (const sdk::config::Profile* profile = configuration.FindCurrentProfile()) g_profile = *profile;
}

const sdk::config::ActiveService* ActiveService() { return g_active ? &*g_active : nullptr; }
const sdk::config::Profile* ActiveProfile() { return g_profile ? &*g_profile : nullptr; }

std::unique_ptr<lib::cli::Command> GetAllCommands(utils::Utils& u) {
  utils::ExtendedUtils& shared = Shared(u);
  std::unique_ptr<lib::cli::Command> root = pattern::BuildService(kService, u, Runtime(), nullptr);
  root->AddCommand(spacev2::GetExportGroup(u));
  root->AddCommand(spacev2::GetImportGroup(u));
  root->SetUse("asset [command] [options]");
  std::map<std::string, std::unique_ptr<lib::cli::Command>> waits;
  waits["export"] = spacev2::GetAssetExportsWaitCommand(u);
  waits["import"] = spacev2::GetAssetImportsWaitCommand(u);
  shared.InjectCommands(*root, std::move(waits));
  return root;
}

void ResetPackageState() {
  g_active.reset();
  g_profile.reset();
  ServiceInstance().reset();
}

}  // namespace tessel::plugin::commands::tovrinv2
