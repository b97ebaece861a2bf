/*
 * Authorizes a request with the token its configured credentials return. Sign fetches the
 * credentials, checks both token parts, fills in the service instance header if needed and then
 * sets Authorization. It returns nothing, so each failure goes through Fail, which leaves the
 * error in the request.
 */
#include "objstore/sorvane/signer/veloriniam/veloriniam.h"

#include <string>

#include "core/authenticators.h"
#include "objstore/sorvane/credentials/credentials.h"
#include "objstore/sorvane/request/request.h"

namespace tessel::objstore::signer::veloriniam {
namespace {

constexpr const char* kName = "veloriniam.SignRequestHandler";

// True means the logger is set as well as the level, so callers may dereference Logger without a
// further test.
bool Logs(const request::Request& r) { return sorvane::Matches(r.Config.LogLevel, sorvane::LogLevelDebug) && r.Config.Logger; }

// Also drops the signed header values, so a failed request does not keep those of an earlier
// signing.
void Fail(request::Request& r, sorvaneerr::ErrorRef err) {
  r.Error = std::move(err);
  r.SignedHeaderVals.clear();
}

// Keeps the type readable in the log and leaves the token out: "Bearer" becomes "Bearer <masked>".
std::string MaskToken(const std::string& type) { return type + " <masked>"; }

}  // namespace

const std::shared_ptr<const sorvaneerr::Error>& ErrTokenTypeNotSet() {
  static const auto e = sorvaneerr::New(kName, "Token Type Not Set", nullptr);
  return e;
}

const std::shared_ptr<const sorvaneerr::Error>& ErrAccessTokenNotSet() {
  static const auto e = sorvaneerr::New(kName, "Access Token Not Set", nullptr);
  return e;
}

void Sign(request::Request& r) {
  const bool logs = Logs(r);
  if (!r.Config.Credentials) return;  // no credentials: as anonymous, unsigned
  std::shared_ptr<core::Context> ctx = r.HTTPRequest.ctx ? r.HTTPRequest.ctx : core::Context::Background();
  credentials::Retrieved got = r.Config.Credentials->GetWithContext(*ctx);
  if (got.error) {
    if (logs) sorvane::Log(*r.Config.Logger, "<DEBUG>", kName, "CREDENTIAL GET ERROR", got.error->ErrorText());
    // The provider's error is passed on unwrapped, so its own code and text reach the caller.
    return Fail(r, got.error);
  }
  const credentials::Value& v = got.value;
  if (v.Token.TokenType.empty()) {
    if (logs) sorvane::Log(*r.Config.Logger, "<DEBUG>", ErrTokenTypeNotSet()->ErrorText());
    return Fail(r, ErrTokenTypeNotSet());
  }
  if (v.Token.AccessToken.empty()) {
    if (logs) sorvane::Log(*r.Config.Logger, "<DEBUG>", ErrAccessTokenNotSet()->ErrorText());
    return Fail(r, ErrAccessTokenNotSet());
  }
  auto have = r.HTTPRequest.header.Get(kServiceInstanceHeader);
  // A non-empty header already on the request wins over the credentials; an empty one counts as
  // absent.
  if ((!have || have->empty()) && !v.ServiceInstanceID.empty()) {
    if (logs) sorvane::Log(*r.Config.Logger, "<DEBUG>", "Setting the 'velorin-service-instance-id' from the Credentials");
    r.HTTPRequest.header.Set(kServiceInstanceHeader, v.ServiceInstanceID);
  }
  // A token goes only over https or to a loopback host.
  if (auto st = core::SetAuthorization(r.HTTPRequest, v.Token.TokenType + " " + v.Token.AccessToken); !st) {
    if (logs) sorvane::Log(*r.Config.Logger, "<DEBUG>", kName, st.error().message());
    return Fail(r, sorvaneerr::New(kName, "the token is not sent over plain http",
                                   sorvaneerr::FromError(st.error())));
  }
  if (logs)
    sorvane::Log(*r.Config.Logger, "<DEBUG>", kName, "Set Header Authorization",
                 MaskToken(v.Token.TokenType));
}

const request::NamedHandler& SignRequestHandler() {
  static const request::NamedHandler h{kName, Sign};
  return h;
}

}  // namespace tessel::objstore::signer::veloriniam
