#include "plugin/commands/activation_standin.h"

#include <iostream>
#include <map>
#include <string>

#include <fmt/format.h>

#include "plugin/commands/shared_utils.h"
#include "sdk/projectv2/projectv2.h"
#include "sdk/spacev2/spacev2.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::standin {
namespace {

std::map<std::string, sdk::config::ActiveService, std::less<>>& Active() {
  static std::map<std::string, sdk::config::ActiveService, std::less<>> active;
  return active;
}

sdk::config::Profile*& SpacesProfile() {
  static sdk::config::Profile* profile = nullptr;
  return profile;
}

[[noreturn]] void NotInitialized(std::string_view service) {
  std::cerr << "Unable to setup " << service << " API client: service not initialized.\n";
  throw utils::ProcessExit{1};
}

}  // namespace

Status InitService(const Package& package, sdk::config::Configuration& configuration) {
  if (!package.every_call && Active().contains(package.service)) return Ok();
  auto active = configuration.ActivateServiceByTypeAndName(package.type, package.service, util());
  if (!active) return std::unexpected(active.error());
  Active()[std::string(package.service)] = std::move(*active);
  if (package.service == kSpaces.service) SpacesProfile() = configuration.FindCurrentProfile();
  return Ok();
}

void InitServiceOrDie(const Package& package, sdk::config::Configuration& configuration) {
  const std::string_view type = package.context_type.empty() ? package.type : package.context_type;
  util().HandleError(InitService(package, configuration), fmt::format("Error activating {} service", type));
}

const sdk::config::ActiveService* ActiveServiceOf(const Package& package) {
  auto it = Active().find(package.service);
  return it == Active().end() ? nullptr : &it->second;
}

void SetSpacesActiveProfile(sdk::config::Profile* profile) { SpacesProfile() = profile; }
sdk::config::Profile* SpacesActiveProfile() { return SpacesProfile(); }

std::shared_ptr<sdk::projectv2::ProjectV2> ProjectsApiClient() {
  const sdk::config::ActiveService* active = ActiveServiceOf(kProjects);
  if (active == nullptr || !active->Authenticator) NotInitialized("Projects");
  sdk::projectv2::ProjectV2Options options;
  options.ServiceName = "project";
  options.URL = active->URL;
  options.Authenticator = active->Authenticator;
  auto client = sdk::projectv2::NewProjectV2UsingExternalConfig(options);
  if (!client) util().Fail(client.error(), "Unable to setup Projects API client.");
  return *client;
}

std::shared_ptr<sdk::spacev2::SpaceV2> SpacesApiClient() {
  const sdk::config::ActiveService* active = ActiveServiceOf(kSpaces);
  if (active == nullptr || !active->Authenticator) NotInitialized("Spaces");
  sdk::spacev2::SpaceV2Options options;
  options.ServiceName = "space";
  options.URL = active->URL;
  options.Authenticator = active->Authenticator;
  auto client = sdk::spacev2::NewSpaceV2UsingExternalConfig(options);
  if (!client) util().Fail(client.error(), "Unable to setup Spaces API client.");
  return *client;
}

void ResetForTesting() {
  Active().clear();
  SpacesProfile() = nullptr;
}

}  // namespace tessel::plugin::commands::standin
