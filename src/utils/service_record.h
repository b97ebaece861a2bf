#pragma once
// A command's client, made once when its run begins from the command's record of its service
// (sdk::config::ActiveService): the record the activation made, whose reading of the service's
// external properties and authenticator the hook's clients take too; a service this command
// did not activate (a package's hand-made client, the plain utilities) gets a record of its
// own here, from a plain reading.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "utils/utils.h"

namespace tessel::core {
class Authenticator;
class BaseService;
}  // namespace tessel::core
namespace tessel::sdk::config {
struct ActiveService;
}  // namespace tessel::sdk::config

namespace tessel::utils {

// What a package's binding tells of its service and how its client is made.
struct ServiceSpec {
  std::string_view name;
  std::string user_agent;              // sent as X-Original-User-Agent
  std::vector<std::string> required;   // flags the command must have, each checked on its own
  // The region's URL from the client's table; null: none.
  Result<std::string> (*url_for_region)(std::string_view region) = nullptr;
  // A client addressed per instance: the flag naming it and the URL template filled with it.
  std::string_view instance_flag;
  Result<std::string> (*instance_url)(std::string instance) = nullptr;
  // Makes the client from its URL (the region's or the instance's; the properties' URL wins
  // later) and the record's authenticator; ends the command itself on a failure of its own inputs.
  std::function<Result<std::shared_ptr<core::BaseService>>(const std::string& url,
                                                           const std::shared_ptr<core::Authenticator>& authenticator)>
      make;
  bool url_check = true;  // a client left without a URL ends the command
  // The record the command's activation made of the service; null: none.
  const sdk::config::ActiveService* active = nullptr;
};

// Makes the client of `command`, the running one (null: none, as for a package's hand-made
// client); each failure ends the command with its step's text.
void ResolveService(Utils& u, const ServiceSpec& spec, const lib::cli::Command* command);

// "required flag(s) "a", "b" not set" for the names the user did not give; with the plain
// utilities (some in-process tests) the flags given, without the plug-in configuration.
Status ValidateRequiredFlags(Utils& u, std::span<const std::string> names, lib::cli::Command& command,
                             std::string_view service_name);

}  // namespace tessel::utils
