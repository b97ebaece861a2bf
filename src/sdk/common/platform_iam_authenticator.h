#pragma once
// Login to a private installation that hands its login to an identity provider: user name and
// password buy an identity token there, which the platform exchanges for its own token.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/auth/token_lifecycle.h"
#include "core/authenticators.h"
#include "lib/model/model.h"

namespace tessel::sdk::common {

// The identity provider's answer.
struct IamTokenServerResponse {
  std::optional<std::string> AccessToken;
  std::optional<std::string> RefreshToken;
  std::optional<std::string> TokenType;
  std::optional<int64_t> ExpiresIn;
  static const lib::model::RecordInfo& Info();
};

// The platform's answer.
struct AccessTokenResponse {
  std::optional<std::string> AccessToken;
  static const lib::model::RecordInfo& Info();
};

using iamTokenData = core::TokenRecord;

const core::TokenKind& OrielIamTokenKind();

class OrielIamAuthenticator final : public core::LifecycleAuthenticator {
 public:
  OrielIamAuthenticator();
  ~OrielIamAuthenticator() override;

  std::string AuthenticationType() const override { return "oriel"; }
  Status Validate() const override;

  // The identity token for the user's name and password.
  Result<IamTokenServerResponse> RequestIamToken(const std::shared_ptr<core::Context>& ctx = nullptr);
  // The platform token for an identity token.
  Result<AccessTokenResponse> RequestAccessToken(const std::string& identity_token,
                                                 const std::shared_ptr<core::Context>& ctx = nullptr);

  std::string Username;
  std::string Password;
  std::string URL;                // the platform
  std::string CommonServicesURL;  // the identity provider
  bool DisableSSLVerification = false;

 private:
  Result<std::string> sendRequest(core::HttpRequest& request);
};

Result<std::shared_ptr<OrielIamAuthenticator>> NewOrielIamAuthenticator(std::string username, std::string password,
                                                                        std::string url,
                                                                        std::string commonServicesURL,
                                                                        bool disableSSLVerification);
Result<std::shared_ptr<OrielIamAuthenticator>> NewOrielIamAuthenticatorFromMap(const core::PropertyMap* properties);

// The record of one exchange, timed from now: expiry after "expires_in", refresh after 80 % of it.
Result<std::shared_ptr<core::TokenRecord>> newIamTokenData(const IamTokenServerResponse* identity,
                                                           const AccessTokenResponse* platform);

// Probes a platform URL: whether its login goes to an identity provider, and the provider's
// base URL (scheme and host). Never fails; every problem answers false.
std::pair<bool, std::string> IsIamIntegrationEnabled(std::string_view platformURL);

}  // namespace tessel::sdk::common
