/*
 * Exchanges a token request for an IAMToken and turns a refused exchange into a typed error.
 * GetToken has SetValue fill the form, adds what depends on the response types, and lets
 * PostTokenForm send it with MapIAMError as the translator of failures.
 */
#include "clisdk/cindral/authentication/iam.h"

#include <algorithm>

#include "clisdk/cindral/authentication/errors.h"
#include "clisdk/common/records/records.h"
#include "clisdk/common/settings/settings.h"
#include "lib/json/json.h"

namespace tessel::clisdk::authentication {

IAMClient::Config IAMClient::DefaultConfig(std::string iam_endpoint) {
  const auto s = settings::Get();
  Config c;
  c.TokenEndpoint = iam_endpoint + "/identity/token";
  c.SessionEndpoint = iam_endpoint + "/v1/sessions";
  // The move comes last because both paths above are built from the same string.
  c.IAMEndpoint = std::move(iam_endpoint);
  c.ClientID = s.iam_client_id;
  c.ClientSecret = s.iam_client_secret;
  c.UAAClientID = s.uaa_client_id;
  c.UAAClientSecret = s.uaa_client_secret;
  return c;
}

IAMClient IAMClient::NewClient(Config config, rest::Client client) { return IAMClient(std::move(config), std::move(client)); }

// Errors without a response, with a body that does not parse or decode, or with an empty code are
// returned unchanged.
Error MapIAMError(const Error& e) {
  const auto* resp = e.As<rest::ErrorResponse>();
  if (resp == nullptr) return e;
  auto doc = json::Parse(resp->Message);
  iamAPIError body;
  if (!doc || !records::Decode(*doc, body)) return e;
  const std::string code = body.ErrorCode.value_or("");
  if (code.empty()) return e;
  // The details win over the message, and an empty string counts as absent. Details "" and message
  // "bad" give "bad".
  std::string message = body.ErrorDetails.value_or("");
  if (message.empty()) message = body.ErrorMessage.value_or("");
  if (code == "QVNIM0407E") return NewInvalidTokenError(message);
  if (code == "QVNIM0408E") return NewRefreshTokenExpiryError(message);
  if (code == "QVNIM0439E") return NewSessionInactiveError(message);
  if (code == "QVNIM0400E") {
    // The requirements may be missing; the error then carries an empty code and message.
    const Requirement req = body.Requirements ? *body.Requirements : Requirement{};
    return NewExternalAuthenticationError(req.ErrorCode.value_or(""), req.ErrorMessage.value_or(""));
  }
  return NewServerError(resp->StatusCode, code, message);
}

Result<IAMToken> IAMClient::GetToken(const TokenRequest& request) const {
  FormValues values;
  if (auto s = SetValue(&request, values); !s) return std::unexpected(s.error());
  const auto& types = request.ResponseTypes();
  if (std::find(types.begin(), types.end(), kResponseTypeUAA) != types.end()) {
    // Set after SetValue, so these replace parameters of the same name.
    values["uaa_client_id"] = {config_.UAAClientID};
    values["uaa_client_secret"] = {config_.UAAClientSecret};
  }
  // With no types SetValue has written an empty "response_type"; this replaces it, and also one
  // set as a parameter.
  if (types.empty()) values["response_type"] = {std::string(kResponseTypeCloudIAM)};

  const std::string endpoint =
      config_.TokenEndpoint.empty() ? config_.IAMEndpoint + "/identity/token" : config_.TokenEndpoint;
  IAMToken token;
  if (auto st = PostTokenForm(client_, endpoint, config_.ClientID, config_.ClientSecret, {}, values,
                              rest::Target::Into(token), &MapIAMError);
      !st)
    return std::unexpected(st.error());
  return token;
}

}  // namespace tessel::clisdk::authentication
