#pragma once
// The host CLI's login and settings ("config.json" of its configuration directory) and the
// records its accessors hand out.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clisdk/cindral/configuration/persistor.h"
#include "lib/json/json.h"
#include "lib/model/model.h"

namespace tessel::clisdk::coreconfig {

using lib::model::DateTime;
using lib::model::RecordInfo;

// Version of the frame that writes the record ("%d.%d.%d"; empty when all three are zero).
struct FrameVersion {
  int64_t Major = 1;
  int64_t Minor = 0;
  int64_t Build = 0;
  std::string String() const;
};
inline constexpr FrameVersion kFrameVersion{};

struct Account {
  std::optional<std::string> GUID;
  std::optional<std::string> Name;
  std::optional<std::string> Owner;
  static const RecordInfo& Info();
};

struct Authn {
  std::optional<std::string> Name;
  std::optional<std::string> ID;
  static const RecordInfo& Info();
};

struct Profile {
  std::optional<std::string> ID;
  std::optional<std::string> Name;
  std::shared_ptr<::tessel::clisdk::coreconfig::Authn> ComputeResource;
  std::shared_ptr<::tessel::clisdk::coreconfig::Authn> User;
  static const RecordInfo& Info();
};

struct ResourceGroup {
  std::optional<std::string> GUID;
  std::optional<std::string> Name;
  std::optional<std::string> State;
  std::optional<bool> Default;
  std::optional<std::string> QuotaID;
  static const RecordInfo& Info();
};

struct PluginRepo {
  std::optional<std::string> Name;
  std::optional<std::string> URL;
  static const RecordInfo& Info();
};

// Values of the composite accessors (not stored as records).
struct Region {
  std::string MCCPID;
  std::string Name;
  bool operator==(const Region&) const = default;
};

struct Endpoints {
  std::string PublicEndpoint;
  std::string PrivateEndpoint;
  std::string PrivateVPCEndpoint;
  bool operator==(const Endpoints&) const = default;
};

struct QvConfigData : configuration::DataInterface {
  std::optional<std::string> APIEndpoint;
  std::optional<bool> IsPrivate;
  std::optional<bool> IsAccessFromVPC;
  std::optional<std::string> ConsoleEndpoint;
  std::optional<std::string> ConsolePrivateEndpoint;
  std::optional<std::string> ConsolePrivateVPCEndpoint;
  std::optional<std::string> CloudType;
  std::optional<std::string> CloudName;
  std::optional<std::string> CRIType;
  std::optional<std::string> Region;
  std::optional<std::string> RegionID;
  std::optional<std::string> IAMEndpoint;
  std::optional<std::string> IAMPrivateEndpoint;
  std::optional<std::string> IAMPrivateVPCEndpoint;
  std::optional<std::string> IAMToken;
  std::optional<std::string> IAMRefreshToken;
  std::optional<bool> IsLoggedInAsCRI;
  std::shared_ptr<::tessel::clisdk::coreconfig::Account> Account;
  std::shared_ptr<::tessel::clisdk::coreconfig::Profile> Profile;
  std::shared_ptr<::tessel::clisdk::coreconfig::ResourceGroup> ResourceGroup;
  std::optional<DateTime> LoginAt;
  std::optional<bool> DunmereTargeted;
  std::optional<std::string> DunmereEnvID;
  std::optional<std::vector<::tessel::clisdk::coreconfig::PluginRepo>> PluginRepos;
  std::optional<bool> SSLDisabled;
  std::optional<std::string> Locale;
  std::optional<int64_t> MessageOfTheDayTime;
  std::optional<int64_t> LastSessionUpdateTime;
  std::optional<std::string> Trace;
  std::optional<std::string> ColorEnabled;
  std::optional<int64_t> HTTPTimeout;
  std::optional<std::string> CLIInfoEndpoint;
  std::optional<bool> CheckCLIVersionDisabled;
  std::optional<bool> UsageStatsDisabled;
  std::optional<bool> UsageStatsEnabled;
  std::optional<DateTime> UsageStatsEnabledLastUpdate;
  std::optional<std::string> SDKVersion;
  std::optional<int64_t> UpdateCheckInterval;
  std::optional<int64_t> UpdateRetryCheckInterval;
  std::optional<int64_t> UpdateNotificationInterval;

  // The document the record was read from (any keys); never part of the typed encoding.
  json::Value raw = json::Value::MakeObject();

  static const RecordInfo& Info();

  // Every field, in table order, absent ones at their empty value.
  json::Value Document();
  // The typed document, indented by two spaces, no line break at the end.
  Result<std::string> Marshal() override;
  // Keys matched without regard to case; on success the whole document becomes `raw`.
  Status Unmarshal(std::string_view bytes) override;
  // Every typed write records the frame's version.
  void BeforeTypedWrite();
};

// An empty record with an empty document.
QvConfigData NewQvConfigData();

}  // namespace tessel::clisdk::coreconfig
