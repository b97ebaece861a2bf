#pragma once
// The platform login authenticator: logs in to a private installation with a user name and a
// password or API key, and sends the platform token as a bearer token.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/auth/token_lifecycle.h"
#include "core/auth_tokens.h"
#include "core/authenticators.h"

namespace tessel::core {

inline constexpr const char* kAuthTypeOriel = "oriel";

class OrielAuthenticator final : public LifecycleAuthenticator {
 public:
  OrielAuthenticator();
  ~OrielAuthenticator() override;

  std::string AuthenticationType() const override { return kAuthTypeOriel; }
  Status Validate() const override;

  // One login, without caching.
  Result<orielTokenServerResponse> requestToken(const std::shared_ptr<Context>& ctx = nullptr);

  std::string URL;
  std::string Username;
  std::string Password;
  std::string APIKey;
  bool DisableSSLVerification = false;
  std::map<std::string, std::string> Headers;
};

// The common constructor: fills the fields and validates.
Result<std::shared_ptr<OrielAuthenticator>> NewOrielAuthenticator(std::string url, std::string username,
                                                                  std::string password, std::string apikey,
                                                                  bool disable_ssl_verification,
                                                                  std::map<std::string, std::string> headers = {});
Result<std::shared_ptr<OrielAuthenticator>> NewOrielAuthenticatorFromMap(const PropertyMap* properties);

// The record of a platform token: expiry = "exp", refresh 20 % of the lifetime ("exp" - "iat")
// before it.
Result<std::shared_ptr<TokenRecord>> newOrielTokenData(std::string_view token);

}  // namespace tessel::core
