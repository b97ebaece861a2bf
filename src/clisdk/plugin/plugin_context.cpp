/*
 * Answers a plug-in's questions about its host from the host configuration behind a shared
 * ReadWriter, from environment variables and from process-wide settings. createPluginContext
 * builds a pluginContext, which forwards host operations to the ReadWriter, hands out a cfContext
 * over the same ReadWriter and owns the plug-in's own store. compareVersion decides where the API
 * endpoint is read from, and HasAPIEndpoint and GetEndpoint build on that choice.
 */
#include "clisdk/plugin/plugin_context.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "clisdk/cindral/authentication/uaa.h"
#include "clisdk/cindral/configuration/core_config/repository.h"
#include "clisdk/common/rest/client.h"
#include "lib/props/props.h"

namespace tessel::clisdk::plugin {
namespace {

struct SettingsHolder {
  std::mutex mu;
  ContextSettings settings;
};

SettingsHolder& Holder() {
  // Never deleted, so code that still runs during static destruction finds a live mutex and
  // settings.
  static SettingsHolder* h = new SettingsHolder();
  return *h;
}

// Unset and empty both come back as an empty string, which the callers take as "no value". An
// empty name is not looked up, so an EnvVar may leave one of its names blank.
std::string Lookup(std::string_view name) {
  if (name.empty()) return {};
  return lib::props::Lookup(name).value_or("");
}

// A variable set to an empty string does not override the configuration.
std::string envOrConfig(const EnvVar& env, std::string config_value) {
  std::string v = env.Get();
  return v.empty() ? config_value : v;
}

// A part of a version text as a decimal number; anything else counts as 0.
int64_t VersionPart(std::string_view part) {
  int64_t n = 0;
  auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), n, 10);
  // The whole part must be a number: "3-rc" counts as 0, not 3, and so does an empty or
  // overflowing part.
  if (ec != std::errc() || ptr != part.data() + part.size()) return 0;
  return n;
}

// Gives at least one part, and keeps empty ones: "1..2" has three. The parts are views into the
// argument and must not outlive its text.
std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

class cfContext : public CFContext {
 public:
  explicit cfContext(std::shared_ptr<coreconfig::ReadWriter> rw) : rw_(std::move(rw)) {}

  std::string APIEndpoint() const override { return cf().APIEndpoint(); }
  std::string APIVersion() const override { return cf().APIVersion(); }
  coreconfig::OrganizationFields CurrentOrganization() const override { return cf().CurrentOrganization(); }
  coreconfig::SpaceFields CurrentSpace() const override { return cf().CurrentSpace(); }
  std::string DopplerEndpoint() const override { return cf().DopplerEndpoint(); }
  bool HasAPIEndpoint() const override { return cf().HasAPIEndpoint(); }
  bool HasTargetedOrganization() const override { return cf().HasTargetedOrganization(); }
  bool HasTargetedSpace() const override { return cf().HasTargetedSpace(); }
  bool IsLoggedIn() const override { return cf().IsLoggedIn(); }
  std::string UAAEndpoint() const override { return cf().UAAEndpoint(); }
  std::string UAARefreshToken() const override { return cf().UAARefreshToken(); }
  std::string UAAToken() const override { return cf().UAAToken(); }
  std::string UserEmail() const override { return cf().UserEmail(); }
  std::string UserGUID() const override { return cf().UserGUID(); }
  std::string Username() const override { return cf().Username(); }

  // Trades the stored refresh token for a new pair and stores both, so later UAAToken calls see
  // the new one. Type "bearer" with access token "abc" is stored and returned as "bearer abc". On
  // a failed request the stored tokens stay as they were.
  Result<std::string> RefreshUAAToken() const override {
    coreconfig::CFConfig& c = cf();
    if (!c.HasAPIEndpoint()) return Fail("CloudFoundry API endpoint is not set");
    using authentication::UAAClient;
    const UAAClient client = UAAClient::NewClient(UAAClient::DefaultConfig(c.AuthenticationEndpoint()), rest::NewClient());
    auto token = client.GetToken(authentication::RefreshTokenRequest(c.UAARefreshToken()));
    if (!token) return std::unexpected(token.error());
    std::string text = fmt::format("{} {}", token->TokenType.value_or(""), token->AccessToken.value_or(""));
    c.SetUAAToken(text);
    c.SetUAARefreshToken(token->RefreshToken.value_or(""));
    return text;
  }

 private:
  coreconfig::CFConfig& cf() const { return rw_->CFConfig(); }
  std::shared_ptr<coreconfig::ReadWriter> rw_;
};

class pluginContext : public PluginContext {
 public:
  pluginContext(std::string pluginPath, std::shared_ptr<coreconfig::ReadWriter> rw)
      : readWriter_(std::move(rw)),
        cfConfig_(std::make_unique<cfContext>(readWriter_)),
        pluginConfig_(NewPluginConfig(pluginPath)),
        pluginPath_(std::move(pluginPath)) {}

// Each entry of the host operation list gives return type, name, parameters and arguments, and
// becomes one override that calls the ReadWriter method of the same name.
#define TESSEL_PLUGIN_CONTEXT_FORWARD(R, N, P, A) \
  R N P const override { return readWriter_->N A; }
  TESSEL_PLUGIN_CONTEXT_HOST_OPERATIONS(TESSEL_PLUGIN_CONTEXT_FORWARD)
#undef TESSEL_PLUGIN_CONTEXT_FORWARD

  std::string APIEndpoint() const override {
    // Hosts from 0.1.1 on are asked directly, older ones through their CF configuration. "0.1"
    // counts as 0.1.0 and an empty version as 0, so both take the older way.
    if (compareVersion(readWriter_->SDKVersion(), "0.1.1") >= 0) return readWriter_->APIEndpoint();
    return readWriter_->CFConfig().APIEndpoint();
  }

  CFContext& CF() const override { return *cfConfig_; }
  std::string CLIName() const override { return EnvCLIName.Get(); }
  std::string ColorEnabled() const override { return envOrConfig(EnvColor, readWriter_->ColorEnabled()); }
  std::string CommandNamespace() const override { return EnvPluginNamespace.Get(); }

  std::string ConsoleEndpoint() const override {
    const coreconfig::Endpoints e = readWriter_->ConsoleEndpoints();
    // VPC access matters only while private endpoints are enabled; otherwise the public address is
    // given.
    if (readWriter_->IsPrivateEndpointEnabled())
      return readWriter_->IsAccessFromVPC() ? e.PrivateVPCEndpoint : e.PrivateEndpoint;
    return e.PublicEndpoint;
  }

  Result<std::string> GetEndpoint(const endpoints::Service& service) const override {
    if (readWriter_->CloudType() != "public") return Fail("only public cloud is supported");
    // No API endpoint is not an error: the answer is an empty string. The cloud type is tested
    // first, so a cloud that is not public fails even then.
    if (APIEndpoint().empty()) return std::string();
    const ContextSettings settings = GetContextSettings();
    const std::string cloud = readWriter_->CloudName();
    std::string domain;
    if (cloud == "cindral") {
      domain = settings.public_cloud_domain;
    } else if (cloud == "staging") {
      domain = settings.staging_cloud_domain;
    } else {
      return Fail(fmt::format("unknown cloud name '{}'", cloud));
    }
    return endpoints::Endpoint(service, domain, readWriter_->CurrentRegion().Name, readWriter_->IsPrivateEndpointEnabled(),
                               readWriter_->IsAccessFromVPC());
  }

  // Goes through APIEndpoint above, so both agree on the source whatever the host's version.
  bool HasAPIEndpoint() const override { return !APIEndpoint().empty(); }
  plugin::PluginConfig& PluginConfig() const override { return *pluginConfig_; }
  std::string PluginDirectory() const override { return pluginPath_; }
  std::string Trace() const override { return envOrConfig(EnvTrace, readWriter_->Trace()); }
  bool VersionCheckEnabled() const override { return !readWriter_->CheckCLIVersionDisabled(); }

 private:
  // Members are built in this order, not in that of the initializer list: cfConfig_ needs
  // readWriter_ filled, and pluginConfig_ must read the path before pluginPath_ moves it away.
  std::shared_ptr<coreconfig::ReadWriter> readWriter_;
  std::unique_ptr<cfContext> cfConfig_;
  std::unique_ptr<plugin::PluginConfig> pluginConfig_;
  std::string pluginPath_;
};

}  // namespace

// The older name counts only when the first is unset or empty.
std::string EnvVar::Get() const {
  if (std::string v = Lookup(name); !v.empty()) return v;
  return Lookup(older);
}

// Returns a copy made under the lock, so a later SetContextSettings cannot alter what the caller
// holds. GetEndpoint fetches the settings on each call and so sees the latest.
ContextSettings GetContextSettings() {
  SettingsHolder& h = Holder();
  std::lock_guard<std::mutex> l(h.mu);
  return h.settings;
}

void SetContextSettings(ContextSettings settings) {
  SettingsHolder& h = Holder();
  std::lock_guard<std::mutex> l(h.mu);
  h.settings = std::move(settings);
}

// Compares part by part as numbers, with missing parts as 0: "1.10" is above "1.9", and "1.2"
// equals "1.2.0".
int compareVersion(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> left = SplitDots(a);
  const std::vector<std::string_view> right = SplitDots(b);
  const size_t n = std::max(left.size(), right.size());
  for (size_t i = 0; i < n; ++i) {
    const int64_t l = i < left.size() ? VersionPart(left[i]) : 0;
    const int64_t r = i < right.size() ? VersionPart(right[i]) : 0;
    if (l > r) return 1;
    if (l < r) return -1;
  }
  return 0;
}

// readWriter must not be null, since the context's methods use it without a test.
std::unique_ptr<PluginContext> createPluginContext(std::string pluginPath,
                                                   std::shared_ptr<coreconfig::ReadWriter> readWriter) {
  return std::make_unique<pluginContext>(std::move(pluginPath), std::move(readWriter));
}

}  // namespace tessel::clisdk::plugin
