/*
 * Collects the fields of a token request and posts them as a form. A TokenRequest gathers
 * parameters and response types, SetValue flattens it into form values, and PostTokenForm sends
 * those with the client's credentials in the Authorization header.
 */
#include "clisdk/cindral/authentication/token_request.h"

#include "core/authenticators.h"
#include "core/url.h"
#include "lib/codec/codec.h"

namespace tessel::clisdk::authentication {

void TokenRequest::SetTokenParam(std::string_view name, std::string value) {
  params_[std::string(name)] = {std::move(value)};
}

void TokenRequest::WithOption(const TokenOption& option) {
  // Calling an empty std::function would throw, so an empty option is skipped.
  if (option) option(*this);
}

TokenRequest NewTokenRequest(GrantType grant_type) { return TokenRequest(std::move(grant_type)); }

TokenRequest RefreshTokenRequest(std::string refresh_token, const std::vector<TokenOption>& options) {
  TokenRequest r{GrantType(kGrantRefreshToken)};
  r.SetTokenParam("refresh_token", std::move(refresh_token));
  // Options run after the token is set, so one that sets "refresh_token" replaces it.
  for (const auto& o : options) r.WithOption(o);
  return r;
}

Status SetValue(const TokenRequest* request, FormValues& values) {
  if (request == nullptr) return Fail("authentication: token request is nil");
  values["grant_type"] = {request->grantType()};
  std::string types;
  // The types "cloud_iam" and "uaa" give "cloud_iam,uaa"; no types give an empty string, which is
  // still written.
  for (const auto& t : request->ResponseTypes()) {
    if (!types.empty()) types += ",";
    types += t;
  }
  values["response_type"] = {types};
  // Parameters come last, so one named "grant_type" or "response_type" overrides the value written
  // above.
  for (const auto& [name, list] : request->params())
    if (!list.empty()) values[name] = {list.back()};
  return Ok();
}

Status PostTokenForm(const rest::Client& client, const std::string& endpoint, std::string_view client_id,
                     std::string_view client_secret, const FormValues& leading, const FormValues& values,
                     const rest::Target& into, Error (*map_error)(const Error&)) {
  auto target = core::URL::Parse(endpoint);
  if (!target) return std::unexpected(target.error());
  // Checked before the credentials are put into a request, so a refused endpoint is never sent
  // them.
  if (auto st = core::CheckCredentialURL(*target); !st) return std::unexpected(st.error());
  rest::Request req = rest::PostRequest(endpoint);
  req.Set("Authorization", BasicAuthorization(client_id, client_secret));
  // A name present in both maps is added twice, the leading value first; nothing is replaced here.
  for (const FormValues* fields : {&leading, &values})
    for (const auto& [name, list] : *fields)
      for (const auto& v : list) req.Field(name, v);
  auto r = client.DoWithContext(nullptr, req, into);
  // `map_error` is called without a null check, so callers must pass a function.
  if (!r.ok()) return std::unexpected(map_error(*r.Err));
  return Ok();
}

}  // namespace tessel::clisdk::authentication

namespace tessel::clisdk::authentication {

// The id "a" and the secret "b" are joined as "a:b" and give "Basic YTpi".
std::string BasicAuthorization(std::string_view id, std::string_view secret) {
  return "Basic " + lib::codec::Base64Encode(std::string(id) + ":" + std::string(secret));
}

}  // namespace tessel::clisdk::authentication
