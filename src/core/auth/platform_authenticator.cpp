#include "core/auth/platform_authenticator.h"

#include <fmt/format.h>

#include "core/auth/iam_authenticator.h"
#include "core/auth/jwt.h"
#include "core/auth/token_request.h"
#include "core/request_builder.h"
#include "core/utils.h"
#include "lib/model/model.h"

namespace tessel::core {

OrielAuthenticator::OrielAuthenticator()
    : LifecycleAuthenticator(
          OrielTokenKind(),
          [this](const std::shared_ptr<Context>& ctx) -> Result<std::shared_ptr<TokenRecord>> {
            auto response = requestToken(ctx);
            if (!response) return Fail(response.error());
            return newOrielTokenData(response->Token.value_or(""));
          }) {}

OrielAuthenticator::~OrielAuthenticator() { lifecycle_.Shutdown(); }

Status OrielAuthenticator::Validate() const {
  if (Username.empty()) return Fail(RequiredPropertyMessage("Username"));
  if (APIKey.empty() == Password.empty()) return Fail(ExactlyOneOfMessage("APIKey", "Password"));
  if (URL.empty()) return Fail(RequiredPropertyMessage("URL"));
  return Ok();
}

Result<orielTokenServerResponse> OrielAuthenticator::requestToken(const std::shared_ptr<Context>& ctx) {
  RequestBuilder builder("POST");
  builder.WithContext(ctx);
  if (auto st = builder.ResolveRequestURL(URL, "/v1/authorize"); !st) return Fail(st.error());
  for (const auto& [name, value] : Headers) builder.AddHeader(name, value);
  builder.AddHeader("Content-Type", "application/json");
  orielRequestBody body;
  body.Username = Username;
  if (!Password.empty()) body.Password = Password;
  if (!APIKey.empty()) body.APIKey = APIKey;
  if (auto st = builder.SetBodyContentJSON(lib::model::EncodeRecord(orielRequestBody::Info(), &body)); !st)
    return Fail(st.error());
  auto built = builder.Build();
  if (!built) return Fail(built.error());
  if (auto st = CheckCredentialURL(built->url); !st) return Fail(st.error());

  auto answer = SendTokenRequest(tokenClient(DisableSSLVerification), *built, "Oriel token service");
  if (!answer) return Fail(answer.error());
  if (!answer->ok()) return Fail(AnswerError(*answer, answer->body));
  orielTokenServerResponse response;
  if (auto st = DecodeRecordBody(answer->body, response); !st)
    return Fail(fmt::format("error unmarshalling authentication response: {}", st.error().message()));
  return response;
}

Result<std::shared_ptr<TokenRecord>> newOrielTokenData(std::string_view token) {
  auto claims = parseJWT(token);
  if (!claims) return Fail(claims.error());
  const int64_t exp = claims->ExpiresAt.value_or(0);
  const int64_t iat = claims->IssuedAt.value_or(0);
  const int64_t early = TruncSeconds((static_cast<double>(exp) - static_cast<double>(iat)) * 0.2);
  return std::make_shared<TokenRecord>(std::string(token), "", SubSeconds(exp, early), exp);
}

Result<std::shared_ptr<OrielAuthenticator>> NewOrielAuthenticator(std::string url, std::string username,
                                                                  std::string password, std::string apikey,
                                                                  bool disable_ssl_verification,
                                                                  std::map<std::string, std::string> headers) {
  auto a = std::make_shared<OrielAuthenticator>();
  a->URL = std::move(url);
  a->Username = std::move(username);
  a->Password = std::move(password);
  a->APIKey = std::move(apikey);
  a->DisableSSLVerification = disable_ssl_verification;
  a->Headers = std::move(headers);
  if (auto st = a->Validate(); !st) return Fail(st.error());
  return a;
}

Result<std::shared_ptr<OrielAuthenticator>> NewOrielAuthenticatorFromMap(const PropertyMap* properties) {
  if (properties == nullptr) return Fail(kNilPropertiesMessage);
  return NewOrielAuthenticator(PropertyValue(*properties, "AUTH_URL"), PropertyValue(*properties, "USERNAME"),
                               PropertyValue(*properties, "PASSWORD"), PropertyValue(*properties, "APIKEY"),
                               PropertyFlag(*properties, "AUTH_DISABLE_SSL"));
}

}  // namespace tessel::core
