#pragma once
// The instance-metadata token client: on a virtual server of the public cloud, an instance
// identity token from the metadata service, exchanged for an identity-service access token of
// a trusted profile.
#include <string>

#include "clisdk/cindral/authentication/tokens.h"
#include "clisdk/common/rest/client.h"
#include "lib/base/error.h"

namespace tessel::clisdk::authentication {

inline constexpr std::string_view kVPCAPIVersion = "2022-03-01";
inline constexpr int64_t kInstanceIdentityLifetime = 300;  // seconds asked for

class VPCClient {
 public:
  struct Config {
    std::string URL;
    std::string InstanceIdentityTokenEndpoint;  // empty: URL + "/instance_identity/v1/token"
    std::string IAMTokenEndpoint;               // empty: URL + "/instance_identity/v1/iam_token"
    std::string Version;
  };

  static Config DefaultConfig(std::string metadata_url);
  static VPCClient NewClient(Config config, rest::Client client);

  Result<InstanceIdentityToken> GetInstanceIdentityToken() const;
  // A "Bearer" token without a refresh token.
  Result<IAMToken> GetIAMAccessToken(const IAMAccessTokenRequest& request) const;

  const Config& config() const { return config_; }

 private:
  VPCClient(Config config, rest::Client client) : config_(std::move(config)), client_(std::move(client)) {}
  Config config_;
  rest::Client client_;
};

// "A Profile ID and Profile CRN cannot both be specified." when both are given.
Result<IAMAccessTokenRequest> NewIAMAccessTokenRequest(std::string profile_id, std::string profile_crn,
                                                       std::string instance_identity_token);

// Seconds since 1970 of an RFC 3339 date-time (fraction dropped), or why it is not one.
Result<int64_t> ParseRFC3339Seconds(std::string_view text);

}  // namespace tessel::clisdk::authentication
