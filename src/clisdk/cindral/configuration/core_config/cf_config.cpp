#include "clisdk/cindral/configuration/core_config/cf_config.h"

#include "clisdk/cindral/authentication/uaa.h"
#include "clisdk/cindral/configuration/core_config/qv_config.h"
#include "clisdk/cindral/configuration/core_config/refresh_client.h"
#include "clisdk/cindral/configuration/core_config/token_info.h"
#include "clisdk/common/records/records.h"
#include "clisdk/common/settings/settings.h"

namespace tessel::clisdk::coreconfig {

std::shared_ptr<cfConfig> createCFConfigFromPersistor(std::shared_ptr<configuration::Persistor> persistor,
                                                      ErrorHandler onError) {
  const auto s = settings::Get();
  CFConfigData data;
  data.UAAOAuthClient = s.uaa_client_id;
  data.UAAOAuthClientSecret = s.uaa_client_secret;
  if (!persistor->Exists()) {
    PluginRepo community;
    community.Name = s.cf_community_repo_name;
    community.URL = s.cf_community_repo_url;
    data.PluginRepos = std::vector<PluginRepo>{community};
  }
  return std::make_shared<cfConfig>(std::move(data), std::move(persistor), std::move(onError));
}

bool cfConfig::HasAPIEndpoint() const {
  return read([](const CFConfigData& d) { return !d.APIVersion.value_or("").empty() && !d.Target.value_or("").empty(); });
}

bool cfConfig::HasTargetedOrganization() const {
  const auto org = CurrentOrganization();
  return !org.GUID->empty() && !org.Name->empty();
}

bool cfConfig::HasTargetedSpace() const {
  const auto space = CurrentSpace();
  return !space.GUID->empty() && !space.Name->empty();
}

std::string cfConfig::UserEmail() const { return NewUAATokenInfo(UAAToken()).Email; }
std::string cfConfig::UserGUID() const { return NewUAATokenInfo(UAAToken()).UserGUID; }
std::string cfConfig::Username() const { return NewUAATokenInfo(UAAToken()).Username; }

void cfConfig::UnsetAPI() {
  write([](CFConfigData& d) {
    for (auto* field : {&d.APIVersion, &d.Target, &d.AuthorizationEndpoint, &d.UaaEndpoint, &d.RoutingAPIEndpoint,
                        &d.DopplerEndpoint})
      *field = "";
  });
}

void cfConfig::ClearSession() {
  write([](CFConfigData& d) {
    d.AccessToken = "";
    d.RefreshToken = "";
    d.OrganizationFields.reset();
    d.SpaceFields.reset();
    d.LoginAt = records::ZeroTime();
  });
}

Result<authentication::UAAToken> cfConfig::refreshToken(const std::string& refresh_token) const {
  using authentication::UAAClient;
  const UAAClient client = UAAClient::NewClient(UAAClient::DefaultConfig(AuthenticationEndpoint()), RefreshClient());
  auto token = client.GetToken(authentication::RefreshTokenRequest(refresh_token));
  if (!token) return std::unexpected(token.error());
  if (NewUAATokenInfo(token->AccessToken.value_or("")).UserGUID.empty()) return Fail("could not refresh token");
  return token;
}

bool cfConfig::IsLoggedIn() {
  const std::string token = UAAToken();
  const std::string refresh = UAARefreshToken();
  if (token.empty() && refresh.empty()) return false;
  if (!NewUAATokenInfo(token).hasExpired()) return true;
  if (refresh.empty()) return false;
  auto fresh = refreshToken(refresh);
  if (!fresh) return false;
  SetUAAToken(fresh->TokenType.value_or("") + " " + fresh->AccessToken.value_or(""));
  SetUAARefreshToken(fresh->RefreshToken.value_or(""));
  return !NewUAATokenInfo(UAAToken()).hasExpired();
}

void cfConfigWrapper::UnsetAPI() {
  cf_->UnsetAPI();
  qv_->SetDunmereEnvID("");
  qv_->SetDunmereTargeted(false);
}

}  // namespace tessel::clisdk::coreconfig
