#include "sdk/common/platform_iam_authenticator.h"

#include <fmt/format.h>

#include "core/auth/auth_settings.h"
#include "core/auth/iam_authenticator.h"
#include "core/auth/token_request.h"
#include "core/request_builder.h"
#include "core/utils.h"
#include "lib/model/codec.h"

namespace tessel::sdk::common {
namespace {

using lib::model::F;

std::mutex orielIamRequestTokenMutex;
std::mutex orielIamNeedsRefreshMutex;

constexpr int kMaxProbeRequests = 10;

// The target of a redirect, relative to the URL that answered with it.
Result<core::URL> ResolveLocation(const core::URL& base, std::string_view location) {
  std::string text(location);
  if (text.starts_with("//")) {
    text = base.scheme + ":" + text;
  } else if (text.starts_with("/")) {
    text = base.scheme + "://" + base.host + text;
  } else if (auto parsed = core::URL::Parse(text); parsed && !parsed->scheme.empty()) {
    return parsed;
  } else if (text.starts_with("?")) {
    text = base.scheme + "://" + base.host + base.path + text;
  } else {
    std::string dir = base.path.substr(0, base.path.rfind('/') + 1);
    if (dir.empty()) dir = "/";
    text = base.scheme + "://" + base.host + dir + text;
  }
  return core::URL::Parse(text);
}

bool IsRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// The Referer of a redirected request: the URL that redirected, without user info; none when
// the redirect leaves https for plain http.
std::string RefererFor(const core::URL& from, const core::URL& to) {
  if (from.scheme == "https" && to.scheme == "http") return {};
  core::URL u = from;
  u.userinfo.clear();
  u.has_userinfo = false;
  return u.String();
}

}  // namespace

const lib::model::RecordInfo& IamTokenServerResponse::Info() {
  using C = IamTokenServerResponse;
  static const lib::model::FieldInfo fields[] = {
      F<&C::AccessToken>("AccessToken", "access_token"),
      F<&C::RefreshToken>("RefreshToken", "refresh_token"),
      F<&C::TokenType>("TokenType", "token_type"),
      F<&C::ExpiresIn>("ExpiresIn", "expires_in"),
  };
  static const auto info = lib::model::MakeRecordInfo<C>("IamTokenServerResponse", fields);
  return info;
}

const lib::model::RecordInfo& AccessTokenResponse::Info() {
  static const lib::model::FieldInfo fields[] = {
      F<&AccessTokenResponse::AccessToken>("AccessToken", "accessToken"),
  };
  static const auto info = lib::model::MakeRecordInfo<AccessTokenResponse>("AccessTokenResponse", fields);
  return info;
}

const core::TokenKind& OrielIamTokenKind() {
  static const core::TokenKind kind{"orielIam", &orielIamRequestTokenMutex, &orielIamNeedsRefreshMutex, false, false};
  return kind;
}

OrielIamAuthenticator::OrielIamAuthenticator()
    : LifecycleAuthenticator(
          OrielIamTokenKind(),
          [this](const std::shared_ptr<core::Context>& ctx) -> Result<std::shared_ptr<core::TokenRecord>> {
            auto identity = RequestIamToken(ctx);
            if (!identity) return Fail(identity.error());
            auto platform = RequestAccessToken(identity->AccessToken.value_or(""), ctx);
            if (!platform) return Fail(platform.error());
            return newIamTokenData(&*identity, &*platform);
          }) {}

OrielIamAuthenticator::~OrielIamAuthenticator() { lifecycle_.Shutdown(); }

Status OrielIamAuthenticator::Validate() const {
  if (Username.empty()) return Fail(core::RequiredPropertyMessage("Username"));
  if (Password.empty()) return Fail(core::RequiredPropertyMessage("Password"));
  if (URL.empty()) return Fail(core::RequiredPropertyMessage("URL"));
  return Ok();
}

Result<std::string> OrielIamAuthenticator::sendRequest(core::HttpRequest& request) {
  if (auto st = core::CheckCredentialURL(request.url); !st) return Fail(st.error());
  auto answer = core::SendTokenRequest(tokenClient(DisableSSLVerification), request, "");
  if (!answer) return Fail(answer.error());
  if (!answer->ok()) return Fail(core::AnswerError(*answer, answer->body));
  return std::move(answer->body);
}

Result<IamTokenServerResponse> OrielIamAuthenticator::RequestIamToken(const std::shared_ptr<core::Context>& ctx) {
  core::RequestBuilder builder("POST");
  builder.WithContext(ctx);
  if (auto st = builder.ConstructHTTPURL(CommonServicesURL, {"idprovider", "v1", "auth", "identitytoken"}); !st)
    return Fail(st.error());
  builder.AddHeader("Content-Type", "application/x-www-form-urlencoded");
  builder.AddHeader("Accept", "application/json");
  builder.AddFormData("grant_type", "", "", std::string("password"));
  builder.AddFormData("scope", "", "", std::string("openid"));
  builder.AddFormData("username", "", "", Username);
  builder.AddFormData("password", "", "", Password);
  auto built = builder.Build();
  if (!built) return Fail(built.error());
  auto body = sendRequest(*built);
  if (!body) return Fail(body.error());
  // An answer that is no JSON leaves the fields empty; it is not an error here.
  IamTokenServerResponse response;
  (void)core::DecodeRecordBody(*body, response);
  return response;
}

Result<AccessTokenResponse> OrielIamAuthenticator::RequestAccessToken(const std::string& identity_token,
                                                                      const std::shared_ptr<core::Context>& ctx) {
  core::RequestBuilder builder("GET");
  builder.WithContext(ctx);
  if (auto st = builder.ConstructHTTPURL(URL, {"v1", "preauth", "validateAuth"}); !st) return Fail(st.error());
  builder.AddHeader("Accept", "application/json");
  builder.AddHeader("username", Username);
  builder.AddHeader("iam-token", identity_token);
  auto built = builder.Build();
  if (!built) return Fail(built.error());
  auto body = sendRequest(*built);
  if (!body) return Fail(body.error());
  AccessTokenResponse response;
  (void)core::DecodeRecordBody(*body, response);
  return response;
}

Result<std::shared_ptr<core::TokenRecord>> newIamTokenData(const IamTokenServerResponse* identity,
                                                           const AccessTokenResponse* platform) {
  if (identity == nullptr || platform == nullptr) return Fail("Error while trying to parse access token!");
  // The platform token is taken to live as long as the identity token.
  const int64_t expires_in = identity->ExpiresIn.value_or(0);
  const int64_t now = core::AuthNowSeconds();
  const int64_t refresh_after = core::TruncSeconds(static_cast<double>(expires_in) * 0.8);
  return std::make_shared<core::TokenRecord>(platform->AccessToken.value_or(""), "", core::AddSeconds(now, refresh_after),
                                             core::AddSeconds(now, expires_in));
}

Result<std::shared_ptr<OrielIamAuthenticator>> NewOrielIamAuthenticator(std::string username, std::string password,
                                                                        std::string url,
                                                                        std::string commonServicesURL,
                                                                        bool disableSSLVerification) {
  auto a = std::make_shared<OrielIamAuthenticator>();
  a->Username = std::move(username);
  a->Password = std::move(password);
  a->URL = std::move(url);
  a->CommonServicesURL = std::move(commonServicesURL);
  a->DisableSSLVerification = disableSSLVerification;
  if (auto st = a->Validate(); !st) return Fail(st.error());
  return a;
}

Result<std::shared_ptr<OrielIamAuthenticator>> NewOrielIamAuthenticatorFromMap(const core::PropertyMap* properties) {
  if (properties == nullptr) return Fail(core::kNilPropertiesMessage);
  return NewOrielIamAuthenticator(core::PropertyValue(*properties, "USERNAME"),
                                  core::PropertyValue(*properties, "PASSWORD"),
                                  core::PropertyValue(*properties, "AUTH_URL"),
                                  core::PropertyValue(*properties, "COMMON_SERVICES_URL"),
                                  core::PropertyFlag(*properties, "AUTH_DISABLE_SSL"));
}

std::pair<bool, std::string> IsIamIntegrationEnabled(std::string_view platformURL) {
  const std::pair<bool, std::string> no{false, {}};
  if (platformURL.empty()) return no;
  auto start = core::URL::Parse(platformURL);
  if (!start) return no;

  // A client of its own: certificates always verified, no proxy, redirects followed here so
  // that the Referer of the final request is known.
  core::TransportSettings settings;
  settings.proxy_from_environment = false;
  settings.max_redirects = 0;
  core::HttpClient client(std::make_shared<core::CurlTransport>(settings));
  auto ctx = core::Context::WithTimeout(core::GetAuthSettings()->probe_timeout);

  core::URL current = *start;
  std::string referer;
  for (int sent = 1;; ++sent) {
    core::HttpRequest request;
    request.method = "GET";
    request.url = current;
    request.ctx = ctx;
    if (!referer.empty()) request.header.Set("Referer", referer);
    auto answer = client.Do(request);
    if (!answer) return no;
    if (answer->body) answer->body->Close();
    auto location = answer->header.Get("Location");
    if (!IsRedirect(answer->status) || !location || location->empty()) break;
    if (sent >= kMaxProbeRequests) return no;  // too many redirects
    auto next = ResolveLocation(current, *location);
    if (!next) return no;
    referer = RefererFor(current, *next);
    current = std::move(*next);
  }

  if (referer.find("idprovider/v1/auth/authorize") == std::string::npos &&
      referer.find("oidc/endpoint/OP/authorize") == std::string::npos)
    return no;
  auto provider = core::URL::Parse(referer);
  // The identity provider learns passwords: it passes only the rule every credential follows.
  if (!provider || !core::CheckCredentialURL(*provider)) return no;
  return {true, provider->scheme + "://" + provider->host};
}

}  // namespace tessel::sdk::common
