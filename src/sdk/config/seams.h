#pragma once
// What the configuration model asks of its neighbours, behind small replaceable functions: the
// host CLI's login (read through a plug-in context), the identity-integration probe and the
// authenticator factory of the HTTP core. The probe and the factory default to the real ones;
// the host login defaults to "no host login" until the plug-in context is connected. Tests
// replace them.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/error.h"

namespace tessel::core {
class Authenticator;
}

namespace tessel::sdk::config {

// What a plug-in context tells of the host login.
struct HostLogin {
  std::string APIEndpoint;
  std::string RegionName;       // name of the current region
  std::string PluginDirectory;  // <host configuration directory>/plugins/<plug-in name>
  bool IsLoggedIn = false;
  std::string IAMToken;  // "Bearer ..." as the host stores it
};

class HostLoginReader {
 public:
  virtual ~HostLoginReader() = default;
  // Reads the host configuration under the home that DOVARODOZEZI_HOME names (property store
  // first, then the environment), else the default home. A host configuration that cannot be
  // read ends the process, as for every plug-in context.
  virtual HostLogin Read(std::string_view plugin_name) = 0;
};

void SetHostLoginReader(std::shared_ptr<HostLoginReader> reader);
std::shared_ptr<HostLoginReader> GetHostLoginReader();

// Whether a platform URL logs users in through an identity provider, and the provider's base URL.
using IamIntegrationProbe = std::function<std::pair<bool, std::string>(std::string_view platform_url)>;
void SetIamIntegrationProbe(IamIntegrationProbe probe);
std::pair<bool, std::string> ProbeIamIntegration(std::string_view platform_url);

// The HTTP core's factory: the authenticator built from a service name's exported properties.
using AuthenticatorFactory =
    std::function<Result<std::shared_ptr<core::Authenticator>>(std::string_view service_name)>;
void SetAuthenticatorFactory(AuthenticatorFactory factory);
Result<std::shared_ptr<core::Authenticator>> AuthenticatorFromEnvironment(std::string_view service_name);

}  // namespace tessel::sdk::config
