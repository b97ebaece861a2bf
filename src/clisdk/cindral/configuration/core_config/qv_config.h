#pragma once
// The host configuration store: one QvConfigData over the host's "config.json", with one
// getter and one setter per field or group of fields. Accessors never fail; load and save
// failures go to the store's error handler.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clisdk/cindral/configuration/store.h"
#include "clisdk/cindral/authentication/tokens.h"
#include "clisdk/cindral/configuration/core_config/qv_config_data.h"
#include "lib/base/error.h"

namespace tessel::clisdk::coreconfig {

using configuration::ErrorHandler;
using PluginRepoLookup = std::pair<::tessel::clisdk::coreconfig::PluginRepo, bool>;
using Clock = std::function<std::chrono::system_clock::time_point()>;

// The accessors, declared once: value type, getter, setter and the field's JSON key.
#define TESSEL_QV_PLAIN_ACCESSORS(X)                                                              \
  X(std::string, APIEndpoint, SetAPIEndpoint, "APIEndpoint")                                      \
  X(bool, IsPrivateEndpointEnabled, SetPrivateEndpointEnabled, "IsPrivate")                       \
  X(bool, IsAccessFromVPC, SetAccessFromVPC, "IsAccessFromVPC")                                   \
  X(std::string, CloudType, SetCloudType, "CloudType")                                            \
  X(std::string, CloudName, SetCloudName, "CloudName")                                            \
  X(std::string, CRIType, SetCRIType, "CRIType")                                                  \
  X(bool, IsLoggedInAsCRI, SetIsLoggedInAsCRI, "IsLoggedInAsCRI")                                 \
  X(::tessel::clisdk::coreconfig::Account, CurrentAccount, SetAccount, "Account")                 \
  X(::tessel::clisdk::coreconfig::Profile, CurrentProfile, SetProfile, "Profile")                 \
  X(::tessel::clisdk::coreconfig::ResourceGroup, CurrentResourceGroup, SetResourceGroup, "ResourceGroup") \
  X(DateTime, LoginAt, SetLoginAt, "LoginAt")                                                     \
  X(std::string, DunmereEnvID, SetDunmereEnvID, "DunmereEnvID")                                   \
  X(int64_t, HTTPTimeout, SetHTTPTimeout, "HTTPTimeout")                                          \
  X(std::string, CLIInfoEndpoint, SetCLIInfoEndpoint, "CLIInfoEndpoint")                          \
  X(bool, CheckCLIVersionDisabled, SetCheckCLIVersionDisabled, "CheckCLIVersionDisabled")         \
  X(bool, UsageStatsDisabled, SetUsageStatsDisabled, "UsageStatsDisabled")                        \
  X(int64_t, UpdateCheckInterval, SetUpdateCheckInterval, "UpdateCheckInterval")                  \
  X(int64_t, UpdateRetryCheckInterval, SetUpdateRetryCheckInterval, "UpdateRetryCheckInterval")   \
  X(int64_t, UpdateNotificationInterval, SetUpdateNotificationInterval, "UpdateNotificationInterval")

// Settings the repository also hands to the legacy configuration.
#define TESSEL_QV_SHARED_SETTINGS(X)                     \
  X(bool, IsSSLDisabled, SetSSLDisabled, "SSLDisabled") \
  X(std::string, Locale, SetLocale, "Locale")           \
  X(std::string, Trace, SetTrace, "Trace")              \
  X(std::string, ColorEnabled, SetColorEnabled, "ColorEnabled")

// Getters without a plain setter.
#define TESSEL_QV_GETTERS(X)                                             \
  X(std::string, SDKVersion, "SDKVersion")                               \
  X(DateTime, UsageStatsEnabledLastUpdate, "UsageStatsEnabledLastUpdate") \
  X(std::string, IAMToken, "IAMToken")                                   \
  X(std::string, IAMRefreshToken, "IAMRefreshToken")                     \
  X(int64_t, LastSessionUpdateTime, "LastSessionUpdateTime")

// Setters whose getter has a rule of its own.
#define TESSEL_QV_SETTERS(X) X(bool, SetDunmereTargeted, "DunmereTargeted")

// Token setters: they write the stored document, keeping every key it holds.
#define TESSEL_QV_RAW_SETTERS(X) \
  X(SetIAMToken, "IAMToken")     \
  X(SetIAMRefreshToken, "IAMRefreshToken")

// Operations with a rule of their own: result, name, parameters, arguments, constness.
#define TESSEL_QV_OPERATIONS(X)                                                                    \
  X(bool, HasAPIEndpoint, (), (), const)                                                           \
  X(Endpoints, ConsoleEndpoints, (), (), const)                                                    \
  X(void, SetConsoleEndpoints, (const Endpoints& e), (e), )                                        \
  X(::tessel::clisdk::coreconfig::Region, CurrentRegion, (), (), const)                            \
  X(bool, HasTargetedRegion, (), (), const)                                                        \
  X(void, SetRegion, (const ::tessel::clisdk::coreconfig::Region& r), (r), )                       \
  X(Endpoints, IAMEndpoints, (), (), const)                                                        \
  X(void, SetIAMEndpoints, (const Endpoints& e), (e), )                                            \
  X(bool, HasTargetedAccount, (), (), const)                                                       \
  X(bool, HasTargetedProfile, (), (), const)                                                       \
  X(bool, HasTargetedComputeResource, (), (), const)                                               \
  X(bool, HasTargetedResourceGroup, (), (), const)                                                 \
  X(std::string, UserDisplayText, (), (), const)                                                   \
  X(std::string, IAMID, (), (), const)                                                             \
  X(std::string, BraskAccountID, (), (), const)                                                    \
  X(std::vector<::tessel::clisdk::coreconfig::PluginRepo>, PluginRepos, (), (), const)             \
  X(PluginRepoLookup, PluginRepo, (std::string_view name), (name), const)                          \
  X(void, SetPluginRepo, (const ::tessel::clisdk::coreconfig::PluginRepo& r), (r), )               \
  X(void, UnsetPluginRepo, (std::string_view name), (name), )                                      \
  X(bool, CheckMessageOfTheDay, (), (), const)                                                     \
  X(void, SetMessageOfTheDayTime, (), (), )                                                        \
  X(void, SetLastSessionUpdateTime, (), (), )                                                      \
  X(bool, UsageStatsEnabled, (), (), const)                                                        \
  X(void, SetUsageStatsEnabled, (bool on), (on), )                                                 \
  X(std::string, IAMEndpoint, (), (), const)                                                       \
  X(std::string, VPCCRITokenURL, (), (), const)                                                    \
  X(Result<std::string>, RefreshIAMToken, (), (), )

class qvConfig : public configuration::Store<QvConfigData> {
 public:
  qvConfig(QvConfigData data, std::shared_ptr<configuration::Persistor> persistor, ErrorHandler onError)
      : Store(std::move(data), std::move(persistor), std::move(onError)) {}

#define TESSEL_QV_PAIR(T, G, S, K) \
  T G() const { return get<T>(K); } \
  void S(const T& v) { set<T>(K, v); }
#define TESSEL_QV_GET(T, G, K) \
  T G() const { return get<T>(K); }
#define TESSEL_QV_SET(T, S, K) \
  void S(const T& v) { set<T>(K, v); }
#define TESSEL_QV_RAW(S, K) \
  void S(const std::string& v) { setRaw(K, v); }
  TESSEL_QV_PLAIN_ACCESSORS(TESSEL_QV_PAIR)
  TESSEL_QV_SHARED_SETTINGS(TESSEL_QV_PAIR)
  TESSEL_QV_GETTERS(TESSEL_QV_GET)
  TESSEL_QV_SETTERS(TESSEL_QV_SET)
  TESSEL_QV_RAW_SETTERS(TESSEL_QV_RAW)
#undef TESSEL_QV_PAIR
#undef TESSEL_QV_GET
#undef TESSEL_QV_SET
#undef TESSEL_QV_RAW

#define TESSEL_QV_DECLARE(R, N, P, A, C) R N P C;
  TESSEL_QV_OPERATIONS(TESSEL_QV_DECLARE)
#undef TESSEL_QV_DECLARE

  bool HasTargetedDunmere() const { return get<bool>("DunmereTargeted"); }
  std::string UserEmail() const;
  // Decides from the stored tokens; an expired access token with a refresh token is renewed.
  bool IsLoggedIn();
  // Ends the login; endpoints, region and settings stay. One write.
  void ClearSession();
  // Forgets the API target; tokens, account, profile, group and settings stay. One write.
  void UnsetAPI();

  // The time source of the time-stamping setters and the message-of-the-day test.
  void SetClock(Clock clock) { clock_ = std::move(clock); }

 private:
  Result<authentication::IAMToken> fetchNewIAMTokenUsingVPCAuth();
  std::chrono::system_clock::time_point now() const { return clock_ ? clock_() : std::chrono::system_clock::now(); }

  Clock clock_;
};

// A store over the persistor with an empty record; nothing is read before its first access.
std::shared_ptr<qvConfig> createCindralConfigFromPersistor(std::shared_ptr<configuration::Persistor> persistor,
                                                           ErrorHandler onError);

// Names equal under Unicode simple case folding.
bool EqualFold(std::string_view a, std::string_view b);
// Lower case, code point by code point.
std::string ToLower(std::string_view s);

}  // namespace tessel::clisdk::coreconfig
