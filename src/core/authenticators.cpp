#include "core/authenticators.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "core/utils.h"
#include "lib/text/fold.h"

namespace tessel::core {
namespace {
std::string Prop(const PropertyMap& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}
constexpr const char* kNilMap = "The 'properties' map cannot be nil.";

std::optional<in_addr> Ipv4(std::string_view host) {
  in_addr a{};
  std::string h(host);
  if (inet_pton(AF_INET, h.c_str(), &a) == 1) return a;
  return std::nullopt;
}

std::optional<in6_addr> Ipv6(std::string_view host) {
  in6_addr a{};
  std::string h(host);
  if (inet_pton(AF_INET6, h.c_str(), &a) == 1) return a;
  return std::nullopt;
}

bool IsLinkLocalHost(std::string_view host) {
  if (auto a = Ipv4(host)) {
    const auto* b = reinterpret_cast<const unsigned char*>(&a->s_addr);
    return b[0] == 169 && b[1] == 254;
  }
  if (auto a = Ipv6(host)) return a->s6_addr[0] == 0xfe && (a->s6_addr[1] & 0xc0) == 0x80;
  return false;
}
}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (lib::text::EqualFoldAscii(host, "localhost")) return true;
  if (auto a = Ipv4(host)) return reinterpret_cast<const unsigned char*>(&a->s_addr)[0] == 127;
  if (auto a = Ipv6(host)) {
    static const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
    return std::equal(std::begin(a->s6_addr), std::end(a->s6_addr), std::begin(loopback.s6_addr));
  }
  return false;
}

Status CheckCredentialURL(const URL& url, bool allow_link_local) {
  if (url.scheme == "https") return Ok();
  const std::string host = url.Hostname();
  if (url.scheme == "http" && (IsLoopbackHost(host) || (allow_link_local && IsLinkLocalHost(host)))) return Ok();
  return Fail(fmt::format("credentials are sent only over https, not to {}", url.Redacted()));
}

Status SetAuthorization(HttpRequest& request, std::string value) {
  if (auto st = CheckCredentialURL(request.url); !st) return st;
  request.header.Set("Authorization", std::move(value));
  return Ok();
}

Status BasicAuthenticator::Authenticate(HttpRequest& request) {
  return SetAuthorization(request, "Basic " + Base64Encode(Username + ":" + Password));
}

Status BasicAuthenticator::Validate() const {
  if (Username.empty()) return Fail(RequiredPropertyMessage("Username"));
  if (Password.empty()) return Fail(RequiredPropertyMessage("Password"));
  if (HasBadFirstOrLastChar(Username)) return Fail(InvalidPropertyMessage("Username"));
  if (HasBadFirstOrLastChar(Password)) return Fail(InvalidPropertyMessage("Password"));
  return Ok();
}

Status BearerTokenAuthenticator::Authenticate(HttpRequest& request) {
  return SetAuthorization(request, "Bearer " + BearerToken);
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
