#include "clisdk/cindral/configuration/core_config/cf_config_data.h"

#include <fmt/format.h>

#include "clisdk/common/records/records.h"
#include "lib/model/codec.h"

namespace tessel::clisdk::coreconfig {

using lib::model::F;
using lib::model::FieldInfo;
using lib::model::MakeRecordInfo;

const RecordInfo& QuotaFields::Info() {
  using Q = QuotaFields;
  static constexpr FieldInfo fields[] = {
      F<&Q::GUID>("GUID", "guid"),
      F<&Q::Name>("Name", "name"),
      F<&Q::MemoryLimitInMB>("MemoryLimitInMB", "memory_limit"),
      F<&Q::InstanceMemoryLimitInMB>("InstanceMemoryLimitInMB", "instance_memory_limit"),
      F<&Q::RoutesLimit>("RoutesLimit", "total_routes"),
      F<&Q::ServicesLimit>("ServicesLimit", "total_services"),
      F<&Q::NonBasicServicesAllowed>("NonBasicServicesAllowed", "non_basic_services_allowed"),
      F<&Q::AppInstanceLimit>("AppInstanceLimit", "app_instance_limit"),
  };
  static const RecordInfo info = MakeRecordInfo<QuotaFields>("QuotaFields", fields);
  return info;
}

const RecordInfo& OrganizationFields::Info() {
  static constexpr FieldInfo fields[] = {
      F<&OrganizationFields::GUID>("GUID", "GUID"),
      F<&OrganizationFields::Name>("Name", "Name"),
      F<&OrganizationFields::QuotaDefinition>("QuotaDefinition", "QuotaDefinition"),
  };
  static const RecordInfo info = MakeRecordInfo<OrganizationFields>("OrganizationFields", fields);
  return info;
}

const RecordInfo& SpaceFields::Info() {
  static constexpr FieldInfo fields[] = {
      F<&SpaceFields::GUID>("GUID", "GUID"),
      F<&SpaceFields::Name>("Name", "Name"),
      F<&SpaceFields::AllowSSH>("AllowSSH", "AllowSSH"),
  };
  static const RecordInfo info = MakeRecordInfo<SpaceFields>("SpaceFields", fields);
  return info;
}

const RecordInfo& CFConfigData::Info() {
  using D = CFConfigData;
  static constexpr FieldInfo fields[] = {
      F<&D::AccessToken>("AccessToken", "AccessToken"),
      F<&D::APIVersion>("APIVersion", "APIVersion"),
      F<&D::AsyncTimeout>("AsyncTimeout", "AsyncTimeout"),
      F<&D::AuthorizationEndpoint>("AuthorizationEndpoint", "AuthorizationEndpoint"),
      F<&D::ColorEnabled>("ColorEnabled", "ColorEnabled"),
      F<&D::ConfigVersion>("ConfigVersion", "ConfigVersion"),
      F<&D::DopplerEndpoint>("DopplerEndpoint", "DopplerEndpoint"),
      F<&D::Locale>("Locale", "Locale"),
      F<&D::LogCacheEndPoint>("LogCacheEndPoint", "LogCacheEndPoint"),
      F<&D::MinCLIVersion>("MinCLIVersion", "MinCLIVersion"),
      F<&D::MinRecommendedCLIVersion>("MinRecommendedCLIVersion", "MinRecommendedCLIVersion"),
      F<&D::OrganizationFields>("OrganizationFields", "OrganizationFields"),
      F<&D::PluginRepos>("PluginRepos", "PluginRepos"),
      F<&D::RefreshToken>("RefreshToken", "RefreshToken"),
      F<&D::RoutingAPIEndpoint>("RoutingAPIEndpoint", "RoutingAPIEndpoint"),
      F<&D::SpaceFields>("SpaceFields", "SpaceFields"),
      F<&D::SSHOAuthClient>("SSHOAuthClient", "SSHOAuthClient"),
      F<&D::SSLDisabled>("SSLDisabled", "SSLDisabled"),
      F<&D::Target>("Target", "Target"),
      F<&D::Trace>("Trace", "Trace"),
      F<&D::UaaEndpoint>("UaaEndpoint", "UaaEndpoint"),
      F<&D::LoginAt>("LoginAt", "LoginAt"),
      F<&D::UAAGrantType>("UAAGrantType", "UAAGrantType"),
      F<&D::UAAOAuthClient>("UAAOAuthClient", "UAAOAuthClient"),
      F<&D::UAAOAuthClientSecret>("UAAOAuthClientSecret", "UAAOAuthClientSecret"),
  };
  static const RecordInfo info = MakeRecordInfo<CFConfigData>("CFConfigData", fields);
  return info;
}

json::Value CFConfigData::Document() {
  if (ConfigVersion.value_or(0) != kCFConfigVersion3) ConfigVersion = kCFConfigVersion;
  static const records::EncodeOptions opts{{"QuotaFields.guid"}};
  return records::EncodeAll(Info(), this, opts);
}

Result<std::string> CFConfigData::Marshal() { return json::Write(Document(), {.indent = 2}); }

Status CFConfigData::Unmarshal(std::string_view bytes) {
  auto doc = json::Parse(bytes);
  if (!doc) return std::unexpected(doc.error());
  CFConfigData next = *this;
  if (auto s = records::Decode(Info(), *doc, &next); !s) return s;
  const int64_t version = next.ConfigVersion.value_or(0);
  if (version == kCFConfigVersion3 || version == kCFConfigVersion) {
    next.raw = doc->is_object() ? std::move(*doc) : json::Value::MakeObject();
    next.unknownVersion.reset();
    *this = std::move(next);
  } else {
    *this = CFConfigData{};
    unknownVersion = version;
  }
  return Ok();
}

std::optional<std::string> CFConfigData::NotUnderstood() const {
  if (!unknownVersion) return std::nullopt;
  return fmt::format("its configuration version {} is not understood", *unknownVersion);
}

}  // namespace tessel::clisdk::coreconfig
