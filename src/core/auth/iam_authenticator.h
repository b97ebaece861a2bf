#pragma once
// The identity-service API-key authenticator: exchanges an API key (or a refresh token) for an
// access token at the identity service and sends it as a bearer token.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/auth/token_lifecycle.h"
#include "core/auth_tokens.h"
#include "core/authenticators.h"

namespace tessel::core {

inline constexpr const char* kAuthTypeIam = "iam";

class IamAuthenticator final : public LifecycleAuthenticator {
 public:
  IamAuthenticator();
  ~IamAuthenticator() override;

  std::string AuthenticationType() const override { return kAuthTypeIam; }
  Status Validate() const override;

  // One token request, without caching.
  Result<IamTokenServerResponse> RequestToken(const std::shared_ptr<Context>& ctx = nullptr);

  // The refresh token, read under the instance lock (every stored record replaces it).
  std::string GetRefreshToken() const;

  std::string ApiKey;
  std::string RefreshToken;  // read with GetRefreshToken once requests run
  std::string URL;           // empty: the public identity service; normalised at first use
  std::string ClientId;
  std::string ClientSecret;
  bool DisableSSLVerification = false;  // read once, when the token client is built
  std::string Scope;
  std::map<std::string, std::string> Headers;

 private:
  const std::string& url();

  std::once_flag url_once_;
};

Result<std::shared_ptr<IamAuthenticator>> NewIamAuthenticatorFromMap(const PropertyMap* properties);

// The record of an identity-service answer: refresh time = expiration - 20 % of the lifetime.
Result<std::shared_ptr<TokenRecord>> newIamTokenData(const IamTokenServerResponse* response);

// "Exactly one of %s or %s must be specified."
std::string ExactlyOneOfMessage(std::string_view a, std::string_view b);
// "At least one of %s or %s must be specified."
std::string AtLeastOneOfMessage(std::string_view a, std::string_view b);
// "At most one of %s or %s may be specified."
std::string AtMostOneOfMessage(std::string_view a, std::string_view b);
inline constexpr const char* kNilPropertiesMessage = "The 'properties' map cannot be nil.";

// A boolean property: the usual true spellings are true, anything else false.
bool PropertyFlag(const PropertyMap& properties, const char* key);
std::string PropertyValue(const PropertyMap& properties, const char* key);

}  // namespace tessel::core
