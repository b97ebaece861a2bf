#include "clisdk/cindral/configuration/core_config/qv_config_data.h"

#include <fmt/format.h>

#include "clisdk/common/records/records.h"
#include "lib/model/codec.h"

namespace tessel::clisdk::coreconfig {

using lib::model::F;
using lib::model::FieldInfo;
using lib::model::MakeRecordInfo;

std::string FrameVersion::String() const {
  if (Major == 0 && Minor == 0 && Build == 0) return {};
  return fmt::format("{}.{}.{}", Major, Minor, Build);
}

const RecordInfo& Account::Info() {
  static constexpr FieldInfo fields[] = {
      F<&Account::GUID>("GUID", "GUID"),
      F<&Account::Name>("Name", "Name"),
      F<&Account::Owner>("Owner", "Owner"),
  };
  static const RecordInfo info = MakeRecordInfo<Account>("Account", fields);
  return info;
}

const RecordInfo& Authn::Info() {
  static constexpr FieldInfo fields[] = {
      F<&Authn::Name>("Name", "Name"),
      F<&Authn::ID>("ID", "ID"),
  };
  static const RecordInfo info = MakeRecordInfo<Authn>("Authn", fields);
  return info;
}

const RecordInfo& Profile::Info() {
  static constexpr FieldInfo fields[] = {
      F<&Profile::ID>("ID", "ID"),
      F<&Profile::Name>("Name", "Name"),
      F<&Profile::ComputeResource>("ComputeResource", "ComputeResource"),
      F<&Profile::User>("User", "User"),
  };
  static const RecordInfo info = MakeRecordInfo<Profile>("Profile", fields);
  return info;
}

const RecordInfo& ResourceGroup::Info() {
  static constexpr FieldInfo fields[] = {
      F<&ResourceGroup::GUID>("GUID", "GUID"),
      F<&ResourceGroup::Name>("Name", "Name"),
      F<&ResourceGroup::State>("State", "State"),
      F<&ResourceGroup::Default>("Default", "Default"),
      F<&ResourceGroup::QuotaID>("QuotaID", "QuotaID"),
  };
  static const RecordInfo info = MakeRecordInfo<ResourceGroup>("ResourceGroup", fields);
  return info;
}

const RecordInfo& PluginRepo::Info() {
  static constexpr FieldInfo fields[] = {
      F<&PluginRepo::Name>("Name", "Name"),
      F<&PluginRepo::URL>("URL", "URL"),
  };
  static const RecordInfo info = MakeRecordInfo<PluginRepo>("PluginRepo", fields);
  return info;
}

const RecordInfo& QvConfigData::Info() {
  using D = QvConfigData;
  static constexpr FieldInfo fields[] = {
      F<&D::APIEndpoint>("APIEndpoint", "APIEndpoint"),
      F<&D::IsPrivate>("IsPrivate", "IsPrivate"),
      F<&D::IsAccessFromVPC>("IsAccessFromVPC", "IsAccessFromVPC"),
      F<&D::ConsoleEndpoint>("ConsoleEndpoint", "ConsoleEndpoint"),
      F<&D::ConsolePrivateEndpoint>("ConsolePrivateEndpoint", "ConsolePrivateEndpoint"),
      F<&D::ConsolePrivateVPCEndpoint>("ConsolePrivateVPCEndpoint", "ConsolePrivateVPCEndpoint"),
      F<&D::CloudType>("CloudType", "CloudType"),
      F<&D::CloudName>("CloudName", "CloudName"),
      F<&D::CRIType>("CRIType", "CRIType"),
      F<&D::Region>("Region", "Region"),
      F<&D::RegionID>("RegionID", "RegionID"),
      F<&D::IAMEndpoint>("IAMEndpoint", "IAMEndpoint"),
      F<&D::IAMPrivateEndpoint>("IAMPrivateEndpoint", "IAMPrivateEndpoint"),
      F<&D::IAMPrivateVPCEndpoint>("IAMPrivateVPCEndpoint", "IAMPrivateVPCEndpoint"),
      F<&D::IAMToken>("IAMToken", "IAMToken"),
      F<&D::IAMRefreshToken>("IAMRefreshToken", "IAMRefreshToken"),
      F<&D::IsLoggedInAsCRI>("IsLoggedInAsCRI", "IsLoggedInAsCRI"),
      F<&D::Account>("Account", "Account"),
      F<&D::Profile>("Profile", "Profile"),
      F<&D::ResourceGroup>("ResourceGroup", "ResourceGroup"),
      F<&D::LoginAt>("LoginAt", "LoginAt"),
      F<&D::DunmereTargeted>("DunmereTargeted", "DunmereTargeted"),
      F<&D::DunmereEnvID>("DunmereEnvID", "DunmereEnvID"),
      F<&D::PluginRepos>("PluginRepos", "PluginRepos"),
      F<&D::SSLDisabled>("SSLDisabled", "SSLDisabled"),
      F<&D::Locale>("Locale", "Locale"),
      F<&D::MessageOfTheDayTime>("MessageOfTheDayTime", "MessageOfTheDayTime"),
      F<&D::LastSessionUpdateTime>("LastSessionUpdateTime", "LastSessionUpdateTime"),
      F<&D::Trace>("Trace", "Trace"),
      F<&D::ColorEnabled>("ColorEnabled", "ColorEnabled"),
      F<&D::HTTPTimeout>("HTTPTimeout", "HTTPTimeout"),
      F<&D::CLIInfoEndpoint>("CLIInfoEndpoint", "CLIInfoEndpoint"),
      F<&D::CheckCLIVersionDisabled>("CheckCLIVersionDisabled", "CheckCLIVersionDisabled"),
      F<&D::UsageStatsDisabled>("UsageStatsDisabled", "UsageStatsDisabled"),
      F<&D::UsageStatsEnabled>("UsageStatsEnabled", "UsageStatsEnabled"),
      F<&D::UsageStatsEnabledLastUpdate>("UsageStatsEnabledLastUpdate", "UsageStatsEnabledLastUpdate"),
      F<&D::SDKVersion>("SDKVersion", "SDKVersion"),
      F<&D::UpdateCheckInterval>("UpdateCheckInterval", "UpdateCheckInterval"),
      F<&D::UpdateRetryCheckInterval>("UpdateRetryCheckInterval", "UpdateRetryCheckInterval"),
      F<&D::UpdateNotificationInterval>("UpdateNotificationInterval", "UpdateNotificationInterval"),
  };
  static const RecordInfo info = MakeRecordInfo<QvConfigData>("QvConfigData", fields);
  return info;
}

json::Value QvConfigData::Document() { return records::EncodeAll(Info(), this); }

Result<std::string> QvConfigData::Marshal() { return json::Write(Document(), {.indent = 2}); }

Status QvConfigData::Unmarshal(std::string_view bytes) {
  auto doc = json::Parse(bytes);
  if (!doc) return std::unexpected(doc.error());
  // Decoded into a copy, so a failure leaves the record as it was.
  QvConfigData next = *this;
  if (auto s = records::Decode(Info(), *doc, &next); !s) return s;
  next.raw = doc->is_object() ? std::move(*doc) : json::Value::MakeObject();
  *this = std::move(next);
  return Ok();
}

void QvConfigData::BeforeTypedWrite() { SDKVersion = kFrameVersion.String(); }

QvConfigData NewQvConfigData() { return QvConfigData{}; }

}  // namespace tessel::clisdk::coreconfig
