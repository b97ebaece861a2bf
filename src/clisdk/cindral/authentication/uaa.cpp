#include "clisdk/cindral/authentication/uaa.h"

#include "clisdk/cindral/authentication/errors.h"
#include "clisdk/common/records/records.h"
#include "clisdk/common/settings/settings.h"
#include "lib/json/json.h"

namespace tessel::clisdk::authentication {

UAAClient::Config UAAClient::DefaultConfig(std::string uaa_endpoint) {
  const auto s = settings::Get();
  return Config{std::move(uaa_endpoint), s.uaa_client_id, s.uaa_client_secret};
}

UAAClient UAAClient::NewClient(Config config, rest::Client client) { return UAAClient(std::move(config), std::move(client)); }

Error MapUAAError(const Error& e) {
  const auto* resp = e.As<rest::ErrorResponse>();
  if (resp == nullptr) return e;
  auto doc = json::Parse(resp->Message);
  uaaAPIError body;
  if (!doc || !records::Decode(*doc, body)) return e;
  const std::string code = body.ErrorCode.value_or("");
  if (code.empty()) return e;
  std::string description = body.Description.value_or("");
  if (code == "invalid-token") return NewInvalidTokenError(description);
  if (code == "invalid_grant") return NewInvalidGrantTypeError(description);
  return NewServerError(resp->StatusCode, code, description);
}

Result<UAAToken> UAAClient::GetToken(const TokenRequest& request) const {
  FormValues values;
  if (auto s = SetValue(&request, values); !s) return std::unexpected(s.error());
  if (request.ResponseTypes().empty()) values["response_type"] = {std::string(kResponseTypeUAA)};

  const std::string endpoint = config_.UAAEndpoint + "/oauth/token";
  UAAToken token;
  if (auto st = PostTokenForm(client_, endpoint, config_.ClientID, config_.ClientSecret, {{"scope", {""}}}, values,
                              rest::Target::Into(token), &MapUAAError);
      !st)
    return std::unexpected(st.error());
  return token;
}

}  // namespace tessel::clisdk::authentication
