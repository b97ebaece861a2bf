#pragma once
// The legacy platform's account-service token client: renews the platform login.
#include <string>

#include "clisdk/cindral/authentication/token_request.h"
#include "clisdk/cindral/authentication/tokens.h"
#include "clisdk/common/rest/client.h"
#include "lib/base/error.h"

namespace tessel::clisdk::authentication {

class UAAClient {
 public:
  struct Config {
    std::string UAAEndpoint;  // base URL; the token operation is "/oauth/token" below it
    std::string ClientID;
    std::string ClientSecret;
  };

  // The endpoint and the platform's public client with an empty secret (settings).
  static Config DefaultConfig(std::string uaa_endpoint);
  static UAAClient NewClient(Config config, rest::Client client);

  Result<UAAToken> GetToken(const TokenRequest& request) const;

  const Config& config() const { return config_; }

 private:
  UAAClient(Config config, rest::Client client) : config_(std::move(config)), client_(std::move(client)) {}
  Config config_;
  rest::Client client_;
};

// Only an error status is mapped, by the body's "error"; anything else comes back as it was.
Error MapUAAError(const Error& e);

}  // namespace tessel::clisdk::authentication
