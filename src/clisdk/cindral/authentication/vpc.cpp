#include "clisdk/cindral/authentication/vpc.h"

#include <fmt/format.h>

#include "core/url.h"
#include "lib/datetime/datetime.h"
#include "lib/json/json.h"
#include "lib/text/quote.h"

namespace tessel::clisdk::authentication {
namespace {

bool Digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// date "T" time, seconds required, optional fraction, "Z" or a numeric offset.
bool IsRFC3339(std::string_view s) {
  if (!Digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2) || s[7] != '-' || !Digits(s, 8, 2) ||
      s[10] != 'T' || !Digits(s, 11, 2) || s[13] != ':' || !Digits(s, 14, 2) || s[16] != ':' || !Digits(s, 17, 2))
    return false;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    size_t j = i + 1;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    if (j == i + 1) return false;
    i = j;
  }
  if (i < s.size() && s[i] == 'Z') return i + 1 == s.size();
  return i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && Digits(s, i + 1, 2) && s[i + 3] == ':' &&
         Digits(s, i + 4, 2);
}

}  // namespace

Result<int64_t> ParseRFC3339Seconds(std::string_view text) {
  if (!IsRFC3339(text)) return Fail(fmt::format("parsing time {}: not an RFC 3339 date-time", lib::text::QuoteShown(text)));
  auto t = lib::datetime::ParseDateTime(text);
  if (!t) return Fail(fmt::format("parsing time {}: {}", lib::text::QuoteShown(text), t.error().message()));
  return t->seconds;
}

VPCClient::Config VPCClient::DefaultConfig(std::string metadata_url) {
  Config c;
  c.InstanceIdentityTokenEndpoint = metadata_url + "/instance_identity/v1/token";
  c.IAMTokenEndpoint = metadata_url + "/instance_identity/v1/iam_token";
  c.URL = std::move(metadata_url);
  c.Version = std::string(kVPCAPIVersion);
  return c;
}

VPCClient VPCClient::NewClient(Config config, rest::Client client) { return VPCClient(std::move(config), std::move(client)); }

Result<IAMAccessTokenRequest> NewIAMAccessTokenRequest(std::string profile_id, std::string profile_crn,
                                                       std::string instance_identity_token) {
  if (!profile_id.empty() && !profile_crn.empty())
    return Fail("A Profile ID and Profile CRN cannot both be specified.");
  IAMAccessTokenRequest r;
  r.AccessToken = std::move(instance_identity_token);
  r.Body = std::make_shared<TrustedProfileByIdOrCRN>();
  if (!profile_id.empty()) r.Body->ID = std::move(profile_id);
  if (!profile_crn.empty()) r.Body->CRN = std::move(profile_crn);
  return r;
}

Result<InstanceIdentityToken> VPCClient::GetInstanceIdentityToken() const {
  const std::string endpoint = config_.InstanceIdentityTokenEndpoint.empty()
                                   ? config_.URL + "/instance_identity/v1/token"
                                   : config_.InstanceIdentityTokenEndpoint;
  rest::Request req = rest::PutRequest(endpoint);
  req.Set("Metadata-Flavor", "velorin");
  req.Query("version", config_.Version);
  req.Body(json::Value(json::Object{{"expires_in", json::Value(kInstanceIdentityLifetime)}}));
  InstanceIdentityToken token;
  auto r = client_.DoWithContext(nullptr, req, rest::Target::Into(token));
  if (!r.ok()) return std::unexpected(*r.Err);
  return token;
}

Result<IAMToken> VPCClient::GetIAMAccessToken(const IAMAccessTokenRequest& request) const {
  const std::string endpoint =
      config_.IAMTokenEndpoint.empty() ? config_.URL + "/instance_identity/v1/iam_token" : config_.IAMTokenEndpoint;
  rest::Request req = rest::PostRequest(endpoint);
  req.Set("Authorization", "Bearer " + request.AccessToken);
  req.Query("version", config_.Version);
  if (request.Body) {
    const std::string id = request.Body->ID.value_or("");
    const std::string crn = request.Body->CRN.value_or("");
    if (!id.empty())
      req.Body(json::Value(json::Object{{"trusted_profile", json::Value(json::Object{{"id", json::Value(id)}})}}));
    else if (!crn.empty())
      req.Body(json::Value(json::Object{{"trusted_profile", json::Value(json::Object{{"crn", json::Value(crn)}})}}));
  }
  getIAMAccessTokenResponse answer;
  auto r = client_.DoWithContext(nullptr, req, rest::Target::Into(answer));
  if (!r.ok()) return std::unexpected(*r.Err);
  auto expiry = ParseRFC3339Seconds(answer.ExpiresAt.value_or(""));
  if (!expiry) return Fail(fmt::format("Error parsing access token expiration {}", expiry.error().message()));
  IAMToken token;
  token.AccessToken = answer.AccessToken.value_or("");
  token.Expiry = *expiry;
  token.TokenType = "Bearer";
  return token;
}

}  // namespace tessel::clisdk::authentication
