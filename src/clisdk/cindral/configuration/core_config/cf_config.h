#pragma once
// The legacy application platform's configuration store and the interface the host
// configuration repository hands out for it.
#include <memory>
#include <string>

#include "clisdk/cindral/authentication/tokens.h"
#include "clisdk/cindral/configuration/core_config/cf_config_data.h"
#include "clisdk/cindral/configuration/store.h"
#include "lib/base/error.h"

namespace tessel::clisdk::coreconfig {

class qvConfig;
using configuration::ErrorHandler;

// Getter and setter pairs of the interface: value type, getter, setter, JSON key.
#define TESSEL_CF_PAIRS(X)                                                                            \
  X(std::string, APIEndpoint, SetAPIEndpoint, "Target")                                               \
  X(std::string, APIVersion, SetAPIVersion, "APIVersion")                                             \
  X(std::string, AuthenticationEndpoint, SetAuthenticationEndpoint, "AuthorizationEndpoint")          \
  X(::tessel::clisdk::coreconfig::OrganizationFields, CurrentOrganization, SetOrganization, "OrganizationFields") \
  X(::tessel::clisdk::coreconfig::SpaceFields, CurrentSpace, SetSpace, "SpaceFields")                 \
  X(std::string, DopplerEndpoint, SetDopplerEndpoint, "DopplerEndpoint")                              \
  X(DateTime, LoginAt, SetLoginAt, "LoginAt")                                                         \
  X(std::string, MinCFCLIVersion, SetMinCFCLIVersion, "MinCLIVersion")                                \
  X(std::string, MinRecommendedCFCLIVersion, SetMinRecommendedCFCLIVersion, "MinRecommendedCLIVersion") \
  X(std::string, RoutingAPIEndpoint, SetRoutingAPIEndpoint, "RoutingAPIEndpoint")                     \
  X(std::string, SSHOAuthClient, SetSSHOAuthClient, "SSHOAuthClient")                                 \
  X(std::string, UAAEndpoint, SetUAAEndpoint, "UaaEndpoint")

// Getters of the interface whose setters are the store's own or none.
#define TESSEL_CF_GETTERS(X)                       \
  X(int64_t, AsyncTimeout, "AsyncTimeout")         \
  X(std::string, ColorEnabled, "ColorEnabled")     \
  X(std::string, Locale, "Locale")                 \
  X(std::string, Trace, "Trace")                   \
  X(std::string, UAARefreshToken, "RefreshToken")  \
  X(std::string, UAAToken, "AccessToken")

// Token setters of the interface (stored-document writes).
#define TESSEL_CF_RAW_SETTERS(X)         \
  X(SetUAARefreshToken, "RefreshToken") \
  X(SetUAAToken, "AccessToken")

// Accessors of the store alone, called by the repository.
#define TESSEL_CF_STORE_GETTERS(X) X(bool, IsSSLDisabled, "SSLDisabled")
#define TESSEL_CF_STORE_SETTERS(X)                 \
  X(std::string, SetColorEnabled, "ColorEnabled") \
  X(std::string, SetLocale, "Locale")             \
  X(bool, SetSSLDisabled, "SSLDisabled")          \
  X(std::string, SetTrace, "Trace")

// Operations with a rule of their own: result, name, parameters, arguments, constness.
#define TESSEL_CF_OPERATIONS(X)                     \
  X(bool, HasAPIEndpoint, (), (), const)            \
  X(bool, HasTargetedOrganization, (), (), const)   \
  X(bool, HasTargetedSpace, (), (), const)          \
  X(bool, IsLoggedIn, (), (), )                     \
  X(std::string, UserEmail, (), (), const)          \
  X(std::string, UserGUID, (), (), const)           \
  X(std::string, Username, (), (), const)           \
  X(void, UnsetAPI, (), (), )                       \
  X(void, ClearSession, (), (), )

// The 41 operations of the legacy configuration.
class CFConfig {
 public:
  virtual ~CFConfig() = default;
#define TESSEL_CF_PURE_PAIR(T, G, S, K) \
  virtual T G() const = 0;              \
  virtual void S(const T& v) = 0;
#define TESSEL_CF_PURE_GET(T, G, K) virtual T G() const = 0;
#define TESSEL_CF_PURE_RAW(S, K) virtual void S(const std::string& v) = 0;
#define TESSEL_CF_PURE_OP(R, N, P, A, C) virtual R N P C = 0;
  TESSEL_CF_PAIRS(TESSEL_CF_PURE_PAIR)
  TESSEL_CF_GETTERS(TESSEL_CF_PURE_GET)
  TESSEL_CF_RAW_SETTERS(TESSEL_CF_PURE_RAW)
  TESSEL_CF_OPERATIONS(TESSEL_CF_PURE_OP)
#undef TESSEL_CF_PURE_PAIR
#undef TESSEL_CF_PURE_GET
#undef TESSEL_CF_PURE_RAW
#undef TESSEL_CF_PURE_OP
};

class cfConfig : public CFConfig, public configuration::Store<CFConfigData> {
 public:
  cfConfig(CFConfigData data, std::shared_ptr<configuration::Persistor> persistor, ErrorHandler onError)
      : Store(std::move(data), std::move(persistor), std::move(onError)) {}

#define TESSEL_CF_PAIR(T, G, S, K)                  \
  T G() const override { return get<T>(K); }        \
  void S(const T& v) override { set<T>(K, v); }
#define TESSEL_CF_GET(T, G, K) \
  T G() const override { return get<T>(K); }
#define TESSEL_CF_RAW(S, K) \
  void S(const std::string& v) override { setRaw(K, v); }
#define TESSEL_CF_STORE_GET(T, G, K) \
  T G() const { return get<T>(K); }
#define TESSEL_CF_STORE_SET(T, S, K) \
  void S(const T& v) { set<T>(K, v); }
#define TESSEL_CF_OP(R, N, P, A, C) R N P C override;
  TESSEL_CF_PAIRS(TESSEL_CF_PAIR)
  TESSEL_CF_GETTERS(TESSEL_CF_GET)
  TESSEL_CF_RAW_SETTERS(TESSEL_CF_RAW)
  TESSEL_CF_STORE_GETTERS(TESSEL_CF_STORE_GET)
  TESSEL_CF_STORE_SETTERS(TESSEL_CF_STORE_SET)
  TESSEL_CF_OPERATIONS(TESSEL_CF_OP)
#undef TESSEL_CF_PAIR
#undef TESSEL_CF_GET
#undef TESSEL_CF_RAW
#undef TESSEL_CF_STORE_GET
#undef TESSEL_CF_STORE_SET
#undef TESSEL_CF_OP

  // A new platform token for the refresh token, from the authorisation endpoint; nothing is
  // stored.
  Result<authentication::UAAToken> refreshToken(const std::string& refresh_token) const;
};

// A new store: the platform's public client preset, and the community plug-in repository when
// the file does not exist yet. Nothing is read before the first access.
std::shared_ptr<cfConfig> createCFConfigFromPersistor(std::shared_ptr<configuration::Persistor> persistor,
                                                      ErrorHandler onError);

// The legacy configuration as the repository hands it out: forgetting its API target also
// clears the host's enterprise-environment target.
class cfConfigWrapper : public CFConfig {
 public:
  cfConfigWrapper(std::shared_ptr<cfConfig> cf, std::shared_ptr<qvConfig> qv) : cf_(std::move(cf)), qv_(std::move(qv)) {}

#define TESSEL_CF_FWD_PAIR(T, G, S, K)              \
  T G() const override { return cf_->G(); }         \
  void S(const T& v) override { cf_->S(v); }
#define TESSEL_CF_FWD_GET(T, G, K) \
  T G() const override { return cf_->G(); }
#define TESSEL_CF_FWD_RAW(S, K) \
  void S(const std::string& v) override { cf_->S(v); }
  TESSEL_CF_PAIRS(TESSEL_CF_FWD_PAIR)
  TESSEL_CF_GETTERS(TESSEL_CF_FWD_GET)
  TESSEL_CF_RAW_SETTERS(TESSEL_CF_FWD_RAW)
#undef TESSEL_CF_FWD_PAIR
#undef TESSEL_CF_FWD_GET
#undef TESSEL_CF_FWD_RAW

  bool HasAPIEndpoint() const override { return cf_->HasAPIEndpoint(); }
  bool HasTargetedOrganization() const override { return cf_->HasTargetedOrganization(); }
  bool HasTargetedSpace() const override { return cf_->HasTargetedSpace(); }
  bool IsLoggedIn() override { return cf_->IsLoggedIn(); }
  std::string UserEmail() const override { return cf_->UserEmail(); }
  std::string UserGUID() const override { return cf_->UserGUID(); }
  std::string Username() const override { return cf_->Username(); }
  void ClearSession() override { cf_->ClearSession(); }
  void UnsetAPI() override;

 private:
  std::shared_ptr<cfConfig> cf_;
  std::shared_ptr<qvConfig> qv_;
};

}  // namespace tessel::clisdk::coreconfig
