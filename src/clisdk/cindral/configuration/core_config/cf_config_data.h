#pragma once
// The legacy application platform's configuration (".cf/config.json" below the host's
// configuration directory).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clisdk/cindral/configuration/core_config/qv_config_data.h"
#include "clisdk/cindral/configuration/persistor.h"
#include "lib/json/json.h"
#include "lib/model/model.h"

namespace tessel::clisdk::coreconfig {

// File versions the record understands; any other is read as an empty record.
inline constexpr int64_t kCFConfigVersion3 = 3;
inline constexpr int64_t kCFConfigVersion = 4;

struct QuotaFields {
  std::optional<std::string> GUID;                 // guid, left out when empty
  std::optional<std::string> Name;                 // name
  std::optional<int64_t> MemoryLimitInMB;          // memory_limit
  std::optional<int64_t> InstanceMemoryLimitInMB;  // instance_memory_limit
  std::optional<int64_t> RoutesLimit;              // total_routes
  std::optional<int64_t> ServicesLimit;            // total_services
  std::optional<bool> NonBasicServicesAllowed;     // non_basic_services_allowed
  std::optional<int64_t> AppInstanceLimit;         // app_instance_limit
  static const RecordInfo& Info();
};

struct OrganizationFields {
  std::optional<std::string> GUID;
  std::optional<std::string> Name;
  std::shared_ptr<::tessel::clisdk::coreconfig::QuotaFields> QuotaDefinition;
  static const RecordInfo& Info();
};

struct SpaceFields {
  std::optional<std::string> GUID;
  std::optional<std::string> Name;
  std::optional<bool> AllowSSH;
  static const RecordInfo& Info();
};

struct CFConfigData : configuration::DataInterface {
  std::optional<std::string> AccessToken;
  std::optional<std::string> APIVersion;
  std::optional<int64_t> AsyncTimeout;
  std::optional<std::string> AuthorizationEndpoint;
  std::optional<std::string> ColorEnabled;
  std::optional<int64_t> ConfigVersion;
  std::optional<std::string> DopplerEndpoint;
  std::optional<std::string> Locale;
  std::optional<std::string> LogCacheEndPoint;
  std::optional<std::string> MinCLIVersion;
  std::optional<std::string> MinRecommendedCLIVersion;
  std::shared_ptr<::tessel::clisdk::coreconfig::OrganizationFields> OrganizationFields;
  std::optional<std::vector<::tessel::clisdk::coreconfig::PluginRepo>> PluginRepos;
  std::optional<std::string> RefreshToken;
  std::optional<std::string> RoutingAPIEndpoint;
  std::shared_ptr<::tessel::clisdk::coreconfig::SpaceFields> SpaceFields;
  std::optional<std::string> SSHOAuthClient;
  std::optional<bool> SSLDisabled;
  std::optional<std::string> Target;
  std::optional<std::string> Trace;
  std::optional<std::string> UaaEndpoint;
  std::optional<DateTime> LoginAt;
  std::optional<std::string> UAAGrantType;
  std::optional<std::string> UAAOAuthClient;
  std::optional<std::string> UAAOAuthClientSecret;

  json::Value raw = json::Value::MakeObject();
  // Set when the file read held a version other than 3 or 4 (a missing one counts as 0).
  std::optional<int64_t> unknownVersion;

  static const RecordInfo& Info();

  // Every field; a version other than 3 becomes 4 first (in the record).
  json::Value Document();
  Result<std::string> Marshal() override;
  // Versions 3 and 4 are read; any other leaves an empty record and document.
  Status Unmarshal(std::string_view bytes) override;
  // Why the file must not be written back.
  std::optional<std::string> NotUnderstood() const;
};

}  // namespace tessel::clisdk::coreconfig
