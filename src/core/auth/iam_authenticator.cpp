#include "core/auth/iam_authenticator.h"

#include <fmt/format.h>

#include "core/auth/auth_settings.h"
#include "core/auth/iam_token_operation.h"
#include "core/auth/token_request.h"
#include "core/request_builder.h"
#include "core/service_properties.h"
#include "core/utils.h"

namespace tessel::core {

std::string ExactlyOneOfMessage(std::string_view a, std::string_view b) {
  return fmt::format("Exactly one of {} or {} must be specified.", a, b);
}
std::string AtLeastOneOfMessage(std::string_view a, std::string_view b) {
  return fmt::format("At least one of {} or {} must be specified.", a, b);
}
std::string AtMostOneOfMessage(std::string_view a, std::string_view b) {
  return fmt::format("At most one of {} or {} may be specified.", a, b);
}

std::string PropertyValue(const PropertyMap& properties, const char* key) {
  auto it = properties.find(key);
  return it == properties.end() ? std::string() : it->second;
}

bool PropertyFlag(const PropertyMap& properties, const char* key) {
  return ParseTruthValue(PropertyValue(properties, key)).value_or(false);
}

IamAuthenticator::IamAuthenticator()
    : LifecycleAuthenticator(
          IamTokenKind(),
          [this](const std::shared_ptr<Context>& ctx) -> Result<std::shared_ptr<TokenRecord>> {
            auto response = RequestToken(ctx);
            if (!response) return Fail(response.error());
            return newIamTokenData(&*response);
          },
          // Every stored record brings the refresh token for the next exchange, even an empty one.
          [this](const TokenRecord& record) { RefreshToken = record.RefreshToken; }) {}

IamAuthenticator::~IamAuthenticator() { lifecycle_.Shutdown(); }

Status IamAuthenticator::Validate() const {
  if (ApiKey.empty() && GetRefreshToken().empty()) return Fail(ExactlyOneOfMessage("ApiKey", "RefreshToken"));
  if (HasBadFirstOrLastChar(ApiKey)) return Fail(InvalidPropertyMessage("ApiKey"));
  if (ClientId.empty() && !ClientSecret.empty()) return Fail(RequiredPropertyMessage("ClientId"));
  if (!ClientId.empty() && ClientSecret.empty()) return Fail(RequiredPropertyMessage("ClientSecret"));
  return Ok();
}

const std::string& IamAuthenticator::url() {
  std::call_once(url_once_, [this] { URL = NormalizeIamURL(URL); });
  return URL;
}

std::string IamAuthenticator::GetRefreshToken() const {
  return lifecycle_.Locked([this] { return RefreshToken; });
}

Result<IamTokenServerResponse> IamAuthenticator::RequestToken(const std::shared_ptr<Context>& ctx) {
  IamTokenRequest req;
  req.base_url = url();
  req.form.emplace_back("response_type", "cloud_iam");
  const std::string refresh_token = GetRefreshToken();
  if (!ApiKey.empty()) {
    req.form.emplace_back("grant_type", kGrantTypeApiKey);
    req.form.emplace_back("apikey", ApiKey);
  } else if (!refresh_token.empty()) {
    req.form.emplace_back("grant_type", kGrantTypeRefreshToken);
    req.form.emplace_back("refresh_token", refresh_token);
  } else {
    return Fail(ExactlyOneOfMessage("ApiKey", "RefreshToken"));
  }
  if (!Scope.empty()) req.form.emplace_back("scope", Scope);
  req.headers = Headers;
  req.client_id = ClientId;
  req.client_secret = ClientSecret;
  req.ctx = ctx;

  auto answer = SendIamTokenRequest(tokenClient(DisableSSLVerification), req);
  if (!answer) return Fail(answer.error());
  if (answer->ok()) {
    // An answer that does not decode leaves fields empty; the lifecycle then misses the token.
    IamTokenServerResponse response;
    (void)DecodeRecordBody(answer->body, response);
    return response;
  }
  std::string text = answer->body.empty()
                         ? fmt::format("unexpected status code {} received from IAM token server {}", answer->status,
                                       answer->url)
                         : answer->body;
  return Fail(AnswerError(*answer, std::move(text)));
}

Result<std::shared_ptr<TokenRecord>> newIamTokenData(const IamTokenServerResponse* response) {
  if (response == nullptr) return Fail("Error while trying to parse access token!");
  const int64_t expires_in = response->ExpiresIn.value_or(0);
  const int64_t expiration = response->Expiration.value_or(0);
  const int64_t early = TruncSeconds(static_cast<double>(expires_in) * 0.2);
  return std::make_shared<TokenRecord>(response->AccessToken.value_or(""), response->RefreshToken.value_or(""),
                                       SubSeconds(expiration, early), expiration);
}

Result<std::shared_ptr<IamAuthenticator>> NewIamAuthenticatorFromMap(const PropertyMap* properties) {
  if (properties == nullptr) return Fail(kNilPropertiesMessage);
  auto a = std::make_shared<IamAuthenticator>();
  a->ApiKey = PropertyValue(*properties, "APIKEY");
  a->RefreshToken = PropertyValue(*properties, "REFRESH_TOKEN");
  a->URL = PropertyValue(*properties, "AUTH_URL");
  a->ClientId = PropertyValue(*properties, "CLIENT_ID");
  a->ClientSecret = PropertyValue(*properties, "CLIENT_SECRET");
  a->DisableSSLVerification = PropertyFlag(*properties, "AUTH_DISABLE_SSL");
  a->Scope = PropertyValue(*properties, "SCOPE");
  if (auto st = a->Validate(); !st) return Fail(st.error());
  return a;
}

}  // namespace tessel::core
