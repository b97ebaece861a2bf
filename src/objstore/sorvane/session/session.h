#pragma once
// The configuration root of the object-storage client: the caller's settings merged over the
// defaults, the environment and the shared files, with credentials resolved when the caller
// gave none and a CA bundle or client certificate installed on a transport of its own. Once
// made, a session is only read; service clients ask it for their client configuration.
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/io.h"
#include "objstore/sorvane/client/client.h"
#include "objstore/sorvane/config.h"
#include "objstore/sorvane/credentials/credentials.h"
#include "objstore/sorvane/endpoints/endpoints.h"
#include "objstore/sorvane/request/handlers.h"
#include "objstore/sorvane/session/shared_config.h"

namespace tessel::objstore::session {

enum class SharedConfigState : int {
  SharedConfigStateFromEnv = 0,  // SORVANE_SDK_LOAD_CONFIG decides
  SharedConfigDisable = 1,
  SharedConfigEnable = 2,
};

struct Options {
  sorvane::Config Config;
  std::string Profile;  // non-empty: replaces the profile variables
  session::SharedConfigState SharedConfigState = SharedConfigState::SharedConfigStateFromEnv;
  // Given (even empty): the files to read, in order, instead of the default ones.
  std::optional<std::vector<std::string>> SharedConfigFiles;
  // Accepted and not used.
  std::function<std::pair<std::string, ErrorRef>()> AssumeRoleTokenProvider;
  std::chrono::nanoseconds AssumeRoleDuration{0};
  // PEM streams; each wins over the file its variable names. Read at creation, never closed.
  std::shared_ptr<core::Reader> CustomCABundle;
  std::shared_ptr<core::Reader> ClientTLSCert;
  std::shared_ptr<core::Reader> ClientTLSKey;
  // All empty: the default lists.
  request::Handlers Handlers;
};

class Session;
// Creation once the environment is read (NewSessionWithOptions reads it).
std::pair<std::shared_ptr<Session>, ErrorRef> newSession(Options opts, envConfig env);

class Session : public client::ConfigProvider {
 public:
  std::shared_ptr<sorvane::Config> Config;  // the merged configuration; never changed after creation
  request::Handlers Handlers;

  // A new session over a copy of the configuration with the given ones merged in.
  std::shared_ptr<Session> Copy(std::initializer_list<const sorvane::Config*> cfgs = {}) const;
  client::Config ClientConfig(std::string_view service, std::initializer_list<const sorvane::Config*> cfgs) override;
  client::Config ClientConfig(std::string_view service) { return ClientConfig(service, {}); }
  client::Config ClientConfigNoResolveEndpoint(std::initializer_list<const sorvane::Config*> cfgs = {}) const;

  const Options& options() const { return options_; }

 private:
  friend std::pair<std::shared_ptr<Session>, ErrorRef> newSession(Options opts, envConfig env);
  void initHandlers();
  endpoints::Resolution resolveEndpoint(std::string_view service, const std::string& region,
                                        const std::string& resolved_region, const sorvane::Config& cfg) const;
  Options options_;
};

using SessionRef = std::shared_ptr<Session>;

// The configurations merged in order into the options' configuration.
std::pair<SessionRef, ErrorRef> NewSession(std::initializer_list<const sorvane::Config*> cfgs = {});
std::pair<SessionRef, ErrorRef> NewSessionWithOptions(Options opts);

// A provider that holds one error: every retrieval fails with it, and it is always expired.
class credProviderError : public credentials::Provider {
 public:
  explicit credProviderError(ErrorRef err) : Err(std::move(err)) {}
  credentials::Retrieved Retrieve() override { return {credentials::Value{}, Err}; }
  bool IsExpired() override { return true; }
  ErrorRef Err;
};

// Fills the members the caller left unset from the environment and the profile, and resolves
// credentials when the caller gave none.
ErrorRef mergeConfigSrcs(sorvane::Config& cfg, const sorvane::Config& user_cfg, const envConfig& env,
                         const sharedConfig& shared, const Options& opts);
// The region without its "fips" marks; empty when it has none.
std::string normalizeRegion(const sorvane::Config& cfg);

}  // namespace tessel::objstore::session
