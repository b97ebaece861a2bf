#pragma once
// The identity service's token operation: POST <base>/identity/token with a URL-encoded form,
// answer asked for as JSON, optionally authorised by a client id and secret.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/auth/token_request.h"
#include "core/context.h"

namespace tessel::core {

inline constexpr const char* kIamTokenPath = "/identity/token";
inline constexpr const char* kGrantTypeApiKey = "urn:velorin:params:oauth:grant-type:apikey";
inline constexpr const char* kGrantTypeRefreshToken = "refresh_token";
inline constexpr const char* kGrantTypeCRToken = "urn:velorin:params:oauth:grant-type:cr-token";

struct IamTokenRequest {
  std::string base_url;
  std::vector<std::pair<std::string, std::string>> form;
  std::map<std::string, std::string> headers;  // replace the standard ones of the same name
  std::string client_id;                       // Basic authorisation when both are set
  std::string client_secret;
  std::shared_ptr<Context> ctx;
};

// Empty: the public identity service; a trailing "/identity/token" is cut off.
std::string NormalizeIamURL(std::string_view url);

// Builds and sends one token request. Failures before an answer (URL, build, transport, a
// credential URL that is not https) are returned as they are.
Result<TokenAnswer> SendIamTokenRequest(HttpClient& client, const IamTokenRequest& request);

}  // namespace tessel::core
