#include "core/authenticators.h"

#include "core/utils.h"

namespace tessel::core {
namespace {
std::string Prop(const PropertyMap& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}
constexpr const char* kNilMap = "The 'properties' map cannot be nil.";
}  // namespace

Status BasicAuthenticator::Authenticate(HttpRequest& request) {
  request.header.Set("Authorization", "Basic " + Base64Encode(Username + ":" + Password));
  return Ok();
}

Status BasicAuthenticator::Validate() const {
  if (Username.empty()) return Fail(RequiredPropertyMessage("Username"));
  if (Password.empty()) return Fail(RequiredPropertyMessage("Password"));
  if (HasBadFirstOrLastChar(Username)) return Fail(InvalidPropertyMessage("Username"));
  if (HasBadFirstOrLastChar(Password)) return Fail(InvalidPropertyMessage("Password"));
  return Ok();
}

Status BearerTokenAuthenticator::Authenticate(HttpRequest& request) {
  request.header.Set("Authorization", "Bearer " + BearerToken);
  return Ok();
}

Status BearerTokenAuthenticator::Validate() const {
  if (BearerToken.empty()) return Fail(RequiredPropertyMessage("BearerToken"));
  return Ok();
}

Result<std::shared_ptr<BasicAuthenticator>> NewBasicAuthenticator(std::string username, std::string password) {
  auto a = std::make_shared<BasicAuthenticator>(std::move(username), std::move(password));
  if (auto st = a->Validate(); !st) return Fail(st.error());
  return a;
}

Result<std::shared_ptr<BasicAuthenticator>> NewBasicAuthenticatorFromMap(const PropertyMap* properties) {
  if (properties == nullptr) return Fail(kNilMap);
  return NewBasicAuthenticator(Prop(*properties, "USERNAME"), Prop(*properties, "PASSWORD"));
}

Result<std::shared_ptr<BearerTokenAuthenticator>> NewBearerTokenAuthenticator(std::string token) {
  if (token.empty()) return Fail(RequiredPropertyMessage("BearerToken"));
  return std::make_shared<BearerTokenAuthenticator>(std::move(token));
}

Result<std::shared_ptr<BearerTokenAuthenticator>> NewBearerTokenAuthenticatorFromMap(const PropertyMap* properties) {
  if (properties == nullptr) return Fail(kNilMap);
  return NewBearerTokenAuthenticator(Prop(*properties, "BEARER_TOKEN"));
}

std::shared_ptr<NoAuthAuthenticator> NewNoAuthAuthenticator() { return std::make_shared<NoAuthAuthenticator>(); }

}  // namespace tessel::core
