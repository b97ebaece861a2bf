#pragma once
// The token request shared by the host's token clients: an OAuth 2 grant type, further form
// parameters and the token kinds asked for.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "clisdk/common/rest/client.h"
#include "lib/base/error.h"

namespace tessel::clisdk::authentication {

using GrantType = std::string;
using ResponseType = std::string;

inline constexpr std::string_view kGrantRefreshToken = "refresh_token";
inline constexpr std::string_view kResponseTypeUAA = "uaa";
inline constexpr std::string_view kResponseTypeCloudIAM = "cloud_iam";

// Form values by name, in the order they were set.
using FormValues = std::map<std::string, std::vector<std::string>>;

class TokenRequest;
using TokenOption = std::function<void(TokenRequest&)>;

class TokenRequest {
 public:
  explicit TokenRequest(GrantType grant_type) : grant_type_(std::move(grant_type)) {}

  const GrantType& grantType() const { return grant_type_; }
  void SetTokenParam(std::string_view name, std::string value);
  void WithOption(const TokenOption& option);
  const std::vector<ResponseType>& ResponseTypes() const { return response_types_; }
  void SetResponseTypes(std::vector<ResponseType> types) { response_types_ = std::move(types); }
  const FormValues& params() const { return params_; }

 private:
  GrantType grant_type_;
  FormValues params_;
  std::vector<ResponseType> response_types_;
};

TokenRequest NewTokenRequest(GrantType grant_type);
// "refresh_token" with the parameter "refresh_token", then each option in order.
TokenRequest RefreshTokenRequest(std::string refresh_token, const std::vector<TokenOption>& options = {});

// Writes the request into the form values, each name's values replaced: "grant_type",
// "response_type" (the types joined by ","), then every parameter (its last value). An absent
// request fails with "authentication: token request is nil".
Status SetValue(const TokenRequest* request, FormValues& values);

// Posts `leading`, then `values`, as form fields to a token endpoint with the client's Basic
// authorisation, the answer into `into`. The endpoint must pass the rule of every credential; a
// failed call's error comes back through `map_error`.
Status PostTokenForm(const rest::Client& client, const std::string& endpoint, std::string_view client_id,
                     std::string_view client_secret, const FormValues& leading, const FormValues& values,
                     const rest::Target& into, Error (*map_error)(const Error&));

}  // namespace tessel::clisdk::authentication

namespace tessel::clisdk::authentication {
// "Basic " and the standard Base64 form (with padding) of "<id>:<secret>".
std::string BasicAuthorization(std::string_view id, std::string_view secret);
}  // namespace tessel::clisdk::authentication
