#pragma once
// The identity-service token client: exchanges a refresh token for a new access token.
#include <string>

#include "clisdk/cindral/authentication/token_request.h"
#include "clisdk/cindral/authentication/tokens.h"
#include "clisdk/common/rest/client.h"
#include "lib/base/error.h"

namespace tessel::clisdk::authentication {

class IAMClient {
 public:
  struct Config {
    std::string IAMEndpoint;
    std::string TokenEndpoint;  // empty: IAMEndpoint + "/identity/token"
    std::string SessionEndpoint;
    std::string ClientID;
    std::string ClientSecret;
    std::string UAAClientID;  // sent only when the "uaa" response type is asked for
    std::string UAAClientSecret;
  };

  // The endpoint, its token and session endpoints, and the built-in clients (settings).
  static Config DefaultConfig(std::string iam_endpoint);
  static IAMClient NewClient(Config config, rest::Client client);

  // The token, or the identity service's failure as a typed error.
  Result<IAMToken> GetToken(const TokenRequest& request) const;

  const Config& config() const { return config_; }

 private:
  IAMClient(Config config, rest::Client client) : config_(std::move(config)), client_(std::move(client)) {}
  Config config_;
  rest::Client client_;
};

// Only an error status is mapped, by the body's "errorCode"; anything else comes back as it was.
Error MapIAMError(const Error& e);

}  // namespace tessel::clisdk::authentication
