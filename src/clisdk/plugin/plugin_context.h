#pragma once
// The plug-in context: everything the program sees of the host CLI. Most operations are the
// host configuration's own accessors; the context adds endpoint choice, version comparison and
// the rule that a host environment variable wins over the host configuration. It caches
// nothing: every answer is read afresh from the environment and the host configuration.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "clisdk/cindral/configuration/core_config/cf_config_data.h"
#include "clisdk/cindral/configuration/core_config/qv_config_data.h"
#include "clisdk/cindral/endpoints/endpoints.h"
#include "clisdk/plugin/plugin_config.h"
#include "lib/base/error.h"

namespace tessel::clisdk::coreconfig {
class ReadWriter;
}

namespace tessel::clisdk::plugin {

// One entry of the host's environment table: the newer name, then the older one. Its value
// is that of the first name set to a non-empty text (the property store before the process
// environment), else empty.
struct EnvVar {
  std::string_view name;
  std::string_view older;
  std::string Get() const;
};

inline constexpr EnvVar EnvTrace{"DOVARODOZEZI_TRACE", "CINDRAL_TRACE"};
inline constexpr EnvVar EnvColor{"DOVARODOZEZI_COLOR", "CINDRAL_COLOR"};
inline constexpr EnvVar EnvVersionCheck{"DOVARODOZEZI_VERSION_CHECK", "CINDRAL_VERSION_CHECK"};
inline constexpr EnvVar EnvAnalytics{"DOVARODOZEZI_ANALYTICS", "CINDRAL_ANALYTICS"};
inline constexpr EnvVar EnvHTTPTimeout{"DOVARODOZEZI_HTTP_TIMEOUT", "CINDRAL_HTTP_TIMEOUT"};
inline constexpr EnvVar EnvAPIKey{"DOVARODOZEZI_API_KEY", "CINDRAL_API_KEY"};
inline constexpr EnvVar EnvCRTokenKey{"DOVARODOZEZI_CR_TOKEN", {}};
inline constexpr EnvVar EnvCRProfile{"DOVARODOZEZI_CR_PROFILE", {}};
inline constexpr EnvVar EnvCLIName{"DOVARODOZEZI_CLI", "CINDRAL_CLI"};
inline constexpr EnvVar EnvPluginNamespace{"DOVARODOZEZI_PLUGIN_NAMESPACE", "CINDRAL_PLUGIN_NAMESPACE"};
inline constexpr EnvVar EnvConfigHome{"DOVARODOZEZI_HOME", "CINDRAL_HOME"};
inline constexpr EnvVar EnvConfigDir{"DOVARODOZEZI_CONFIG_HOME", {}};
inline constexpr EnvVar EnvQuiet{"DOVARODOZEZI_QUIET", {}};
inline constexpr EnvVar EnvCRVpcUrl{"DOVARODOZEZI_CR_VPC_URL", {}};

// The cloud domains GetEndpoint builds service URLs under, by the host's cloud name.
struct ContextSettings {
  std::string public_cloud_domain = "cindral.cloud";    // cloud name "cindral"
  std::string staging_cloud_domain = "test.cindral.cloud";  // cloud name "staging"
};
ContextSettings GetContextSettings();
void SetContextSettings(ContextSettings settings);

// 1, 0 or -1: the texts compared part by part at the dots, each part as a decimal number (a
// missing part, or one that is not a plain decimal number, counts as 0). So 1.0 equals 1.0.0,
// 0.2 is below 0.10, and 1.0.0-rc equals 1.0.0.
int compareVersion(std::string_view a, std::string_view b);

// The legacy application platform's login as the context hands it out.
class CFContext {
 public:
  virtual ~CFContext() = default;
  virtual std::string APIEndpoint() const = 0;
  virtual std::string APIVersion() const = 0;
  virtual coreconfig::OrganizationFields CurrentOrganization() const = 0;
  virtual coreconfig::SpaceFields CurrentSpace() const = 0;
  virtual std::string DopplerEndpoint() const = 0;
  virtual bool HasAPIEndpoint() const = 0;
  virtual bool HasTargetedOrganization() const = 0;
  virtual bool HasTargetedSpace() const = 0;
  virtual bool IsLoggedIn() const = 0;
  // A new platform token for the stored refresh token, stored with its refresh token and
  // answered as "<type> <token>"; "CloudFoundry API endpoint is not set" without an endpoint.
  virtual Result<std::string> RefreshUAAToken() const = 0;
  virtual std::string UAAEndpoint() const = 0;
  virtual std::string UAARefreshToken() const = 0;
  virtual std::string UAAToken() const = 0;
  virtual std::string UserEmail() const = 0;
  virtual std::string UserGUID() const = 0;
  virtual std::string Username() const = 0;
};

// The operations with a rule of their own: result, name, parameters, arguments.
//   APIEndpoint       the host's, when the host file was last written by frame 0.1.1 or later;
//                     else the legacy configuration's
//   CLIName           EnvCLIName
//   ColorEnabled      EnvColor, else the host's setting
//   CommandNamespace  EnvPluginNamespace (the host configuration is not consulted)
//   ConsoleEndpoint   of ConsoleEndpoints: PrivateVPCEndpoint with private endpoints and VPC
//                     access, PrivateEndpoint with private endpoints alone, else PublicEndpoint
//   GetEndpoint       the service's URL on the public cloud: "only public cloud is supported"
//                     elsewhere, empty without an API endpoint, "unknown cloud name '%s'"
//   HasAPIEndpoint    APIEndpoint is not empty
//   PluginConfig      the plug-in's own store ("config.json" of the plug-in directory), the
//                     same object on every call
//   PluginDirectory   <host configuration directory>/plugins/<plug-in name>
//   Trace             EnvTrace, else the host's setting
//   VersionCheckEnabled  not the host's CheckCLIVersionDisabled
#define TESSEL_PLUGIN_CONTEXT_OWN_OPERATIONS(X)                                                            \
  X(std::string, APIEndpoint, (), ())                                                                      \
  X(::tessel::clisdk::plugin::CFContext&, CF, (), ())                                                      \
  X(std::string, CLIName, (), ())                                                                          \
  X(std::string, ColorEnabled, (), ())                                                                     \
  X(std::string, CommandNamespace, (), ())                                                                 \
  X(std::string, ConsoleEndpoint, (), ())                                                                  \
  X(::tessel::Result<std::string>, GetEndpoint, (const ::tessel::clisdk::endpoints::Service& service), (service)) \
  X(bool, HasAPIEndpoint, (), ())                                                                          \
  X(::tessel::clisdk::plugin::PluginConfig&, PluginConfig, (), ())                                         \
  X(std::string, PluginDirectory, (), ())                                                                  \
  X(std::string, Trace, (), ())                                                                            \
  X(bool, VersionCheckEnabled, (), ())

// The operations the host configuration answers unchanged (same names there).
#define TESSEL_PLUGIN_CONTEXT_HOST_OPERATIONS(X)                                  \
  X(std::string, DunmereEnvID, (), ())                                            \
  X(std::string, CRIType, (), ())                                                 \
  X(std::string, CloudName, (), ())                                               \
  X(std::string, CloudType, (), ())                                               \
  X(::tessel::clisdk::coreconfig::Endpoints, ConsoleEndpoints, (), ())            \
  X(::tessel::clisdk::coreconfig::Account, CurrentAccount, (), ())                \
  X(::tessel::clisdk::coreconfig::Profile, CurrentProfile, (), ())                \
  X(::tessel::clisdk::coreconfig::Region, CurrentRegion, (), ())                  \
  X(::tessel::clisdk::coreconfig::ResourceGroup, CurrentResourceGroup, (), ())    \
  X(int64_t, HTTPTimeout, (), ())                                                 \
  X(bool, HasTargetedAccount, (), ())                                             \
  X(bool, HasTargetedCF, (), ())                                                  \
  X(bool, HasTargetedDunmere, (), ())                                             \
  X(bool, HasTargetedComputeResource, (), ())                                     \
  X(bool, HasTargetedProfile, (), ())                                             \
  X(bool, HasTargetedPublicCF, (), ())                                            \
  X(bool, HasTargetedRegion, (), ())                                              \
  X(bool, HasTargetedResourceGroup, (), ())                                       \
  X(std::string, IAMEndpoint, (), ())                                             \
  X(::tessel::clisdk::coreconfig::Endpoints, IAMEndpoints, (), ())                \
  X(std::string, IAMRefreshToken, (), ())                                         \
  X(std::string, IAMToken, (), ())                                                \
  X(std::string, BraskAccountID, (), ())                                          \
  X(bool, IsAccessFromVPC, (), ())                                                \
  X(bool, IsLoggedIn, (), ())                                                     \
  X(bool, IsLoggedInAsCRI, (), ())                                                \
  X(bool, IsLoggedInAsProfile, (), ())                                            \
  X(bool, IsLoggedInWithServiceID, (), ())                                        \
  X(bool, IsPrivateEndpointEnabled, (), ())                                       \
  X(bool, IsSSLDisabled, (), ())                                                  \
  X(std::string, Locale, (), ())                                                  \
  X(::tessel::Result<std::string>, RefreshIAMToken, (), ())                       \
  X(std::string, UserEmail, (), ())                                               \
  X(std::string, VPCCRITokenURL, (), ())

#define TESSEL_PLUGIN_CONTEXT_OPERATIONS(X) \
  TESSEL_PLUGIN_CONTEXT_OWN_OPERATIONS(X)   \
  TESSEL_PLUGIN_CONTEXT_HOST_OPERATIONS(X)

// Every operation is const: the context holds no state of its own beyond its four fields (a
// token refresh changes the host configuration, not the context).
class PluginContext {
 public:
  virtual ~PluginContext() = default;
#define TESSEL_PLUGIN_CONTEXT_PURE(R, N, P, A) virtual R N P const = 0;
  TESSEL_PLUGIN_CONTEXT_OPERATIONS(TESSEL_PLUGIN_CONTEXT_PURE)
#undef TESSEL_PLUGIN_CONTEXT_PURE
};

// The context over the host configuration and the plug-in directory; nothing is read yet.
std::unique_ptr<PluginContext> createPluginContext(std::string pluginPath,
                                                   std::shared_ptr<coreconfig::ReadWriter> readWriter);

}  // namespace tessel::clisdk::plugin
