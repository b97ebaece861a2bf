#pragma once
// The authenticators without a token server: basic, bearer token and none.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/base_service.h"

namespace tessel::core {

// The one rule for every credential (a basic pair, a bearer token, a password, an API key, a
// refresh token): it goes only over https, or over plain http to a loopback host (tests, local
// installations), or, for a kind that lives there, to a link-local host (the instance metadata
// service). Switching certificate checks off does not loosen it.
Status CheckCredentialURL(const URL& url, bool allow_link_local = false);
bool IsLoopbackHost(std::string_view host);
// Puts a credential into the request's "Authorization" header when the request's URL passes
// the rule; otherwise the request is left untouched and the refusal returned.
Status SetAuthorization(HttpRequest& request, std::string value);

inline constexpr const char* kAuthTypeBasic = "basic";
inline constexpr const char* kAuthTypeBearerToken = "bearerToken";
inline constexpr const char* kAuthTypeNoAuth = "noAuth";

class BasicAuthenticator : public Authenticator {
 public:
  BasicAuthenticator(std::string username, std::string password)
      : Username(std::move(username)), Password(std::move(password)) {}
  Status Authenticate(HttpRequest& request) override;
  std::string AuthenticationType() const override { return kAuthTypeBasic; }
  Status Validate() const override;

  std::string Username;
  std::string Password;
};

class BearerTokenAuthenticator : public Authenticator {
 public:
  explicit BearerTokenAuthenticator(std::string token) : BearerToken(std::move(token)) {}
  Status Authenticate(HttpRequest& request) override;
  std::string AuthenticationType() const override { return kAuthTypeBearerToken; }
  Status Validate() const override;

  std::string BearerToken;
};

class NoAuthAuthenticator : public Authenticator {
 public:
  Status Authenticate(HttpRequest&) override { return Ok(); }
  std::string AuthenticationType() const override { return kAuthTypeNoAuth; }
  Status Validate() const override { return Ok(); }
};

using PropertyMap = std::map<std::string, std::string>;

Result<std::shared_ptr<BasicAuthenticator>> NewBasicAuthenticator(std::string username, std::string password);
// A null map fails with "The 'properties' map cannot be nil."
Result<std::shared_ptr<BasicAuthenticator>> NewBasicAuthenticatorFromMap(const PropertyMap* properties);
Result<std::shared_ptr<BearerTokenAuthenticator>> NewBearerTokenAuthenticator(std::string token);
Result<std::shared_ptr<BearerTokenAuthenticator>> NewBearerTokenAuthenticatorFromMap(const PropertyMap* properties);
std::shared_ptr<NoAuthAuthenticator> NewNoAuthAuthenticator();

}  // namespace tessel::core
