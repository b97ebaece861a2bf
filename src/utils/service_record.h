#pragma once
// A command's service, resolved once when its run begins: the service's external properties,
// the URL and authenticator its client is made with, the client, and the user agent it
// announces. One builder makes the record; each step of the making reads what the record
// holds so far, so the properties are read once for the whole command.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/service_properties.h"
#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "utils/utils.h"

namespace tessel::core {
class Authenticator;
class BaseService;
}  // namespace tessel::core

namespace tessel::utils {

struct ServiceRecord {
  std::string name;
  std::string user_agent;              // sent as X-Original-User-Agent
  std::vector<std::string> required;   // flags the command must have, each checked on its own
  std::string instance_flag;           // a client addressed per instance: the flag naming it
  std::string given_instance;          // that flag's text (given, or stored for the service)
  core::ServiceProperties properties;  // empty when no source holds one
  std::string url;                     // the region's or the instance's; the properties' URL wins
  std::shared_ptr<core::Authenticator> authenticator;
  std::shared_ptr<core::BaseService> instance;
};

// What a package's binding tells of its service: the record's declared part and the makers.
struct ServiceSpec {
  std::string_view name;
  std::string user_agent;
  std::vector<std::string> required;
  // The region's URL from the client's table; null: none.
  Result<std::string> (*url_for_region)(std::string_view region) = nullptr;
  // A client addressed per instance: the flag naming it and the URL template filled with it.
  std::string_view instance_flag;
  Result<std::string> (*instance_url)(std::string instance) = nullptr;
  // Makes the client from the record's URL and authenticator; ends the command itself on a
  // failure of its own inputs.
  std::function<Result<std::shared_ptr<core::BaseService>>(const ServiceRecord& record)> make;
  bool url_check = true;  // a client left without a URL ends the command
};

// The record of `command`, the running one (null: none, as for a package's hand-made client);
// each failure ends the command with its step's text.
ServiceRecord ResolveService(Utils& u, const ServiceSpec& spec, const lib::cli::Command* command);

// "required flag(s) "a", "b" not set" for the names the user did not give; with the plain
// utilities (some in-process tests) the flags given, without the plug-in configuration.
Status ValidateRequiredFlags(Utils& u, std::span<const std::string> names, lib::cli::Command& command,
                             std::string_view service_name);

}  // namespace tessel::utils
