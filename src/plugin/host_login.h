#pragma once
// The host CLI as the rest of the program meets it at start: the program catalogue bound to
// the host's locale, and the configuration model's reader of the host login, answered
// through a plug-in context. Header-only: only the entry point and tests include it.
#include <memory>
#include <string_view>
#include <utility>

#include "clisdk/cindral/configuration/core_config/repository.h"
#include "clisdk/plugin/plugin.h"
#include "i18n/i18n.h"
#include "sdk/config/seams.h"

namespace tessel::plugin {

// Reads the host login under the home of the moment (DOVARODOZEZI_HOME from the property store
// first), through a plug-in context made for the named plug-in; a host file the start's `loads`
// read already is not read again.
class HostLoginFromContext : public sdk::config::HostLoginReader {
 public:
  explicit HostLoginFromContext(std::shared_ptr<clisdk::configuration::StartLoads> loads = nullptr)
      : loads_(std::move(loads)) {}

  sdk::config::HostLogin Read(std::string_view plugin_name) override {
    std::unique_ptr<clisdk::plugin::PluginContext> context = clisdk::plugin::InitPluginContext(plugin_name, loads_.get());
    sdk::config::HostLogin login;
    login.APIEndpoint = context->APIEndpoint();
    login.RegionName = context->CurrentRegion().Name;
    login.PluginDirectory = context->PluginDirectory();
    // Asked before the token: an expired token is renewed on the way.
    login.IsLoggedIn = context->IsLoggedIn();
    login.IAMToken = context->IAMToken();
    return login;
  }

 private:
  std::shared_ptr<clisdk::configuration::StartLoads> loads_;
};

inline void InstallHostLoginReader(std::shared_ptr<clisdk::configuration::StartLoads> loads = nullptr) {
  sdk::config::SetHostLoginReader(std::make_shared<HostLoginFromContext>(std::move(loads)));
}

// Binds the program catalogue to the host's configured locale (else the system's). A host
// configuration that cannot be read only costs the locale here; the plug-in context reports it.
// `loads`: the start's shared look and read of the host files, handed on to the context.
inline void BindHostLocale(clisdk::configuration::StartLoads* loads = nullptr) {
  std::shared_ptr<clisdk::coreconfig::ReadWriter> host = clisdk::coreconfig::NewCoreConfig([](const Error&) {}, loads);
  i18n::SystemDetector detector;
  i18n::BindMessageFunction(i18n::Init(host->Locale(), detector));
}

}  // namespace tessel::plugin
