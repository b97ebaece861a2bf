/*
 * Picks the signer for a request by the provider type of its credentials and runs it. The handler
 * built by RouterStep holds an immutable table from provider type to signing step; on each call
 * the router fetches the credentials, looks up their ProviderType and calls the step found.
 * Requests with no credentials, or with the anonymous ones, go on unsigned and without an error. A
 * failed fetch or an unknown type sets r.Error and clears the signed header values.
 */
#include "objstore/sorvane/signer/router.h"

#include <memory>

#include "objstore/sorvane/credentials/credentials.h"
#include "objstore/sorvane/request/request.h"
#include "objstore/sorvane/signer/veloriniam/veloriniam.h"

namespace tessel::objstore::signer {
namespace {

constexpr const char* kRouterName = "signer.requestsignerrouter";
constexpr const char* kComponent = "SignerRouter";

class RequestSignerRouter {
 public:
  explicit RequestSignerRouter(SignerTable signers) : signers_(std::move(signers)) {}

  void DelegateRequestToSigner(request::Request& r) const {
    const bool logs = sorvane::Matches(r.Config.LogLevel, sorvane::LogLevelDebug) && r.Config.Logger;
    // Anonymous credentials are recognised by pointer, so they must be the very object
    // AnonymousCredentials() returns; any other object goes on to the lookup.
    if (!r.Config.Credentials || r.Config.Credentials == credentials::AnonymousCredentials()) {
      if (logs) sorvane::Log(*r.Config.Logger, "<DEBUG>", kComponent, "AnonymousCredentials");
      return;
    }
    std::shared_ptr<core::Context> ctx = r.HTTPRequest.ctx ? r.HTTPRequest.ctx : core::Context::Background();
    // From this value the router reads just the provider type; the v4 step fetches the credentials
    // again when it signs.
    credentials::Retrieved got = r.Config.Credentials->GetWithContext(*ctx);
    if (got.error) {
      if (logs) sorvane::Log(*r.Config.Logger, "<DEBUG>", kComponent, "CREDENTIAL GET ERROR", got.error->ErrorText());
      r.Error = got.error;
      r.SignedHeaderVals.clear();
      return;
    }
    const std::string& type = got.value.ProviderType;
    if (logs) sorvane::Log(*r.Config.Logger, "<DEBUG>", kComponent, "Provider Type", type);
    auto it = signers_.find(type);
    if (it == signers_.end()) {
      auto err = sorvaneerr::New("SignerRouterMissingHandler", "No Handler Found for Type " + type, nullptr);
      if (logs) sorvane::Log(*r.Config.Logger, "<DEBUG>", kComponent, "No Handler Found", err->ErrorText());
      r.Error = err;
      r.SignedHeaderVals.clear();
      return;
    }
    if (logs) sorvane::Log(*r.Config.Logger, "<DEBUG>", kComponent, "Delegating to", it->second.Name);
    it->second.Fn(r);
  }

 private:
  SignerTable signers_;
};

request::NamedHandler RouterStep(SignerTable table) {
  // Copies of the handler share this one router, which lives as long as the last of them.
  auto router = std::make_shared<const RequestSignerRouter>(std::move(table));
  return {kRouterName, [router](request::Request& r) { router->DelegateRequestToSigner(r); }};
}

}  // namespace

const SignerTable& DefaultSignerHandlerForProviderType() {
  static const SignerTable table = {
      {"", v4::SignRequestHandler()},
      {"v4", v4::SignRequestHandler()},
      {"oauth", veloriniam::SignRequestHandler()},
  };
  return table;
}

const request::NamedHandler& SignRequestHandler() {
  static const request::NamedHandler h = RouterStep(DefaultSignerHandlerForProviderType());
  return h;
}

request::NamedHandler CustomRequestSignerRouter(std::vector<v4::Option> opts) {
  // Works on a copy, so the default table keeps its own v4 steps; the "oauth" entry is carried
  // over and does not see the options.
  SignerTable table = DefaultSignerHandlerForProviderType();
  auto options = std::make_shared<const std::vector<v4::Option>>(std::move(opts));
  request::NamedHandler v4_step{v4::SignRequestHandler().Name, [options](request::Request& r) {
                                  v4::SignSDKRequestWithCurrentTime(r, [] { return v4::Clock::now(); }, *options);
                                }};
  table[""] = v4_step;
  table["v4"] = v4_step;
  return RouterStep(std::move(table));
}

}  // namespace tessel::objstore::signer
