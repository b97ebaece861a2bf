#include "clisdk/cindral/configuration/core_config/qv_config.h"

#include <utf8proc.h>

#include <cstdlib>

#include "clisdk/cindral/authentication/iam.h"
#include "clisdk/cindral/authentication/vpc.h"
#include "clisdk/cindral/configuration/core_config/refresh_client.h"
#include "clisdk/cindral/configuration/core_config/token_info.h"
#include "clisdk/common/records/records.h"
#include "clisdk/common/settings/settings.h"
#include "lib/text/fold.h"
#include "lib/props/props.h"

namespace tessel::clisdk::coreconfig {
namespace {

// Store first, as for the host home.
std::string Env(const char* name) { return lib::props::Lookup(name).value_or(""); }

// Code points of a UTF-8 text; a byte that starts no valid sequence reads as U+FFFD.
std::vector<utf8proc_int32_t> CodePoints(std::string_view s) {
  std::vector<utf8proc_int32_t> out;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      cp = 0xFFFD;
      n = 1;
    }
    out.push_back(cp);
    p += n;
    left -= n;
  }
  return out;
}

int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

DateTime ToDateTime(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::floor<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t s = ns / 1000000000;
  int64_t n = ns % 1000000000;
  if (n < 0) {
    n += 1000000000;
    --s;
  }
  return DateTime{s, static_cast<int32_t>(n)};
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) { return lib::text::EqualFold(a, b); }

std::string ToLower(std::string_view s) {
  std::string out;
  for (utf8proc_int32_t cp : CodePoints(s)) {
    utf8proc_uint8_t buf[4];
    const auto n = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

std::shared_ptr<qvConfig> createCindralConfigFromPersistor(std::shared_ptr<configuration::Persistor> persistor,
                                                           ErrorHandler onError) {
  return std::make_shared<qvConfig>(NewQvConfigData(), std::move(persistor), std::move(onError));
}

bool qvConfig::HasAPIEndpoint() const { return !APIEndpoint().empty(); }

Endpoints qvConfig::ConsoleEndpoints() const {
  return read([](const QvConfigData& d) {
    return Endpoints{d.ConsoleEndpoint.value_or(""), d.ConsolePrivateEndpoint.value_or(""),
                     d.ConsolePrivateVPCEndpoint.value_or("")};
  });
}

void qvConfig::SetConsoleEndpoints(const Endpoints& e) {
  write([&](QvConfigData& d) {
    d.ConsoleEndpoint = e.PublicEndpoint;
    d.ConsolePrivateEndpoint = e.PrivateEndpoint;
    d.ConsolePrivateVPCEndpoint = e.PrivateVPCEndpoint;
  });
}

Region qvConfig::CurrentRegion() const {
  return read([](const QvConfigData& d) { return coreconfig::Region{d.RegionID.value_or(""), d.Region.value_or("")}; });
}

bool qvConfig::HasTargetedRegion() const { return !CurrentRegion().Name.empty(); }

void qvConfig::SetRegion(const coreconfig::Region& r) {
  write([&](QvConfigData& d) {
    d.RegionID = r.MCCPID;
    d.Region = r.Name;
  });
}

Endpoints qvConfig::IAMEndpoints() const {
  return read([](const QvConfigData& d) {
    return Endpoints{d.IAMEndpoint.value_or(""), d.IAMPrivateEndpoint.value_or(""), d.IAMPrivateVPCEndpoint.value_or("")};
  });
}

void qvConfig::SetIAMEndpoints(const Endpoints& e) {
  write([&](QvConfigData& d) {
    d.IAMEndpoint = e.PublicEndpoint;
    d.IAMPrivateEndpoint = e.PrivateEndpoint;
    d.IAMPrivateVPCEndpoint = e.PrivateVPCEndpoint;
  });
}

bool qvConfig::HasTargetedAccount() const { return !CurrentAccount().GUID->empty(); }
bool qvConfig::HasTargetedProfile() const { return !CurrentProfile().ID->empty(); }
bool qvConfig::HasTargetedComputeResource() const { return !CurrentProfile().ComputeResource->ID->empty(); }
bool qvConfig::HasTargetedResourceGroup() const {
  const auto g = CurrentResourceGroup();
  return !g.GUID->empty() && !g.Name->empty();
}

std::string qvConfig::UserEmail() const {
  return read([](const QvConfigData& d) { return NewIAMTokenInfo(d.IAMToken.value_or("")).UserEmail; });
}

std::string qvConfig::UserDisplayText() const {
  return read([](const QvConfigData& d) {
    const IAMTokenInfo info = NewIAMTokenInfo(d.IAMToken.value_or(""));
    return info.UserEmail.empty() ? info.Subject : info.UserEmail;
  });
}

std::string qvConfig::IAMID() const {
  return read([](const QvConfigData& d) { return NewIAMTokenInfo(d.IAMToken.value_or("")).IAMID; });
}

std::string qvConfig::BraskAccountID() const { return NewIAMTokenInfo(IAMToken()).Accounts.BraskAccountID; }

std::vector<coreconfig::PluginRepo> qvConfig::PluginRepos() const {
  return get<std::vector<coreconfig::PluginRepo>>("PluginRepos");
}

PluginRepoLookup qvConfig::PluginRepo(std::string_view name) const {
  for (auto& r : PluginRepos())
    if (EqualFold(*r.Name, name)) return {std::move(r), true};
  return {records::Copy(coreconfig::PluginRepo{}), false};
}

void qvConfig::SetPluginRepo(const coreconfig::PluginRepo& r) {
  write([&](QvConfigData& d) {
    auto list = records::Get<std::vector<coreconfig::PluginRepo>>(QvConfigData::Info(), &d, "PluginRepos");
    list.push_back(r);
    records::Set(QvConfigData::Info(), &d, "PluginRepos", std::move(list));
  });
}

void qvConfig::UnsetPluginRepo(std::string_view name) {
  const std::string wanted = ToLower(name);
  write([&](QvConfigData& d) {
    if (!d.PluginRepos) return;
    auto& list = *d.PluginRepos;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (ToLower(it->Name.value_or("")) == wanted) {
        list.erase(it);
        return;
      }
    }
  });
}

bool qvConfig::CheckMessageOfTheDay() const {
  const int64_t last = get<int64_t>("MessageOfTheDayTime");
  if (last <= 0) return true;
  const auto since = now() - std::chrono::system_clock::time_point(std::chrono::seconds(last));
  return std::chrono::duration<double, std::ratio<3600>>(since).count() > 24.0;
}

void qvConfig::SetMessageOfTheDayTime() { set<int64_t>("MessageOfTheDayTime", UnixSeconds(now())); }

void qvConfig::SetLastSessionUpdateTime() { set<int64_t>("LastSessionUpdateTime", UnixSeconds(now())); }

bool qvConfig::UsageStatsEnabled() const {
  return read([](const QvConfigData& d) {
    const DateTime last = d.UsageStatsEnabledLastUpdate.value_or(records::ZeroTime());
    return last != records::ZeroTime() && d.UsageStatsEnabled.value_or(false);
  });
}

void qvConfig::SetUsageStatsEnabled(bool on) {
  const DateTime at = ToDateTime(now());
  write([&](QvConfigData& d) {
    d.UsageStatsEnabled = on;
    d.UsageStatsEnabledLastUpdate = at;
  });
}

void qvConfig::ClearSession() {
  write([](QvConfigData& d) {
    d.IAMToken = "";
    d.IAMRefreshToken = "";
    d.CRIType = "";
    d.Account.reset();
    d.Profile.reset();
    d.ResourceGroup.reset();
    d.IsLoggedInAsCRI = false;
    d.LoginAt = records::ZeroTime();
  });
}

void qvConfig::UnsetAPI() {
  write([](QvConfigData& d) {
    for (auto* field : {&d.APIEndpoint, &d.Region, &d.RegionID, &d.ConsoleEndpoint, &d.ConsolePrivateEndpoint,
                        &d.ConsolePrivateVPCEndpoint, &d.IAMEndpoint, &d.IAMPrivateEndpoint, &d.IAMPrivateVPCEndpoint,
                        &d.CloudName, &d.CloudType})
      *field = "";
    d.SSLDisabled = false;
    d.IsPrivate = false;
    d.IsAccessFromVPC = false;
  });
}

std::string qvConfig::IAMEndpoint() const {
  return read([](const QvConfigData& d) {
    if (!d.IsPrivate.value_or(false)) return d.IAMEndpoint.value_or("");
    return d.IsAccessFromVPC.value_or(false) ? d.IAMPrivateVPCEndpoint.value_or("") : d.IAMPrivateEndpoint.value_or("");
  });
}

std::string qvConfig::VPCCRITokenURL() const {
  if (std::string v = Env("DOVARODOZEZI_CR_VPC_URL"); !v.empty()) return v;
  return settings::Get().vpc_metadata_url;
}

bool qvConfig::IsLoggedIn() {
  const std::string token = IAMToken();
  const std::string refresh = IAMRefreshToken();
  if (token.empty() && refresh.empty()) return false;
  if (NewIAMTokenInfo(token).hasExpired() && !refresh.empty()) {
    if (!RefreshIAMToken()) return false;
    return !NewIAMTokenInfo(IAMToken()).hasExpired();
  }
  return !NewIAMTokenInfo(token).hasExpired();
}

Result<authentication::IAMToken> qvConfig::fetchNewIAMTokenUsingVPCAuth() {
  using authentication::VPCClient;
  const VPCClient client = VPCClient::NewClient(VPCClient::DefaultConfig(VPCCRITokenURL()), RefreshClient());
  auto identity = client.GetInstanceIdentityToken();
  if (!identity) return std::unexpected(identity.error());
  const std::string profile_id = *CurrentProfile().ID;
  if (profile_id.empty()) return Fail("Trusted profile not set in configuration");
  auto request = authentication::NewIAMAccessTokenRequest(profile_id, "", identity->AccessToken.value_or(""));
  if (!request) return std::unexpected(request.error());
  return client.GetIAMAccessToken(*request);
}

Result<std::string> qvConfig::RefreshIAMToken() {
  Result<authentication::IAMToken> token;
  if (IsLoggedInAsCRI() && CRIType() == "VPC") {
    token = fetchNewIAMTokenUsingVPCAuth();
  } else {
    std::string endpoint = Env("IAM_ENDPOINT");
    if (endpoint.empty()) endpoint = IAMEndpoint();
    if (endpoint.empty()) return Fail("IAM endpoint is not set");
    using authentication::IAMClient;
    const IAMClient client = IAMClient::NewClient(IAMClient::DefaultConfig(endpoint), RefreshClient());
    token = client.GetToken(authentication::RefreshTokenRequest(IAMRefreshToken()));
  }
  if (!token) return std::unexpected(token.error());
  const std::string stored = token->TokenType.value_or("") + " " + token->AccessToken.value_or("");
  SetIAMToken(stored);
  SetIAMRefreshToken(token->RefreshToken.value_or(""));
  SetLastSessionUpdateTime();
  return stored;
}

}  // namespace tessel::clisdk::coreconfig
