#include "core/auth/iam_token_operation.h"

#include "core/auth/auth_settings.h"
#include "core/request_builder.h"

namespace tessel::core {

std::string NormalizeIamURL(std::string_view url) {
  if (url.empty()) return GetAuthSettings()->iam_url;
  std::string out(url);
  const std::string_view suffix = kIamTokenPath;
  if (out.size() >= suffix.size() && std::string_view(out).substr(out.size() - suffix.size()) == suffix)
    out.resize(out.size() - suffix.size());
  return out;
}

Result<TokenAnswer> SendIamTokenRequest(HttpClient& client, const IamTokenRequest& request) {
  RequestBuilder builder("POST");
  builder.WithContext(request.ctx);
  if (auto st = builder.ResolveRequestURL(request.base_url, kIamTokenPath); !st) return Fail(st.error());
  builder.AddHeader("Content-Type", "application/x-www-form-urlencoded");
  builder.AddHeader("Accept", "application/json");
  for (const auto& [name, value] : request.form) builder.AddFormData(name, "", "", value);
  for (const auto& [name, value] : request.headers) builder.AddHeader(name, value);
  auto built = builder.Build();
  if (!built) return Fail(built.error());
  HttpRequest& req = *built;
  if (!request.client_id.empty() && !request.client_secret.empty())
    req.header.Set("Authorization", BasicAuthorization(request.client_id, request.client_secret));
  if (auto st = CheckCredentialURL(req.url); !st) return Fail(st.error());
  return SendTokenRequest(client, req, "IAM 'get token'");
}

}  // namespace tessel::core
