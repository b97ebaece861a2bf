#include "plugin/commands/activation_standin.h"

#include <map>
#include <string>

#include <fmt/format.h>

#include "plugin/commands/shared_utils.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::standin {
namespace {

std::map<std::string, sdk::config::ActiveService, std::less<>>& Active() {
  static std::map<std::string, sdk::config::ActiveService, std::less<>> active;
  return active;
}

}  // namespace

Status InitService(const Package& package, sdk::config::Configuration& configuration) {
  if (!package.every_call && Active().contains(package.service)) return Ok();
  auto active = configuration.ActivateServiceByTypeAndName(package.type, package.service, util());
  if (!active) return std::unexpected(active.error());
  Active()[std::string(package.service)] = std::move(*active);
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

void ResetForTesting() { Active().clear(); }

}  // namespace tessel::plugin::commands::standin
