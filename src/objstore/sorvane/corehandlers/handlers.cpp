/*
 * Supplies the standard steps a request passes through: checking endpoint and parameters, fixing
 * the body length, renewing an old signature, sending, judging the answer and preparing a retry.
 * The steps share no state but the Request, where they report failure through Error and leave the
 * answer in HTTPResponse. Send must run before ValidateResponse, which reads that answer, and
 * AfterRetry comes after both because it clears Error when another attempt is due.
 */
#include "objstore/sorvane/corehandlers/handlers.h"

#include <cctype>
#include <charconv>
#include <cstdio>

#include <fmt/format.h>

#include "core/utils.h"
#include "lib/props/props.h"
#include "objstore/sorvane/credentials/credentials.h"
#include "objstore/sorvane/request/retry.h"

namespace tessel::objstore::corehandlers {
namespace {

using request::Request;
using sorvaneerr::FromError;
using sorvaneerr::New;

constexpr auto kSignatureLifetime = std::chrono::minutes(5);

// Clang also defines __GNUC__, so it has to be tested first or it would be reported as gcc.
std::string RuntimeText() {
#if defined(__clang__)
  return fmt::format("clang{}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  return fmt::format("gcc{}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  return "c++";
#endif
}

constexpr std::string_view kOS =
#if defined(__APPLE__)
    "darwin";
#elif defined(__linux__)
    "linux";
#else
    "unknown";
#endif

constexpr std::string_view kArch =
#if defined(__x86_64__)
    "amd64";
#elif defined(__aarch64__)
    "arm64";
#elif defined(__i386__)
    "386";
#else
    "unknown";
#endif

// Compares pointers: credentials count as anonymous when they are null or the very object
// AnonymousCredentials returns.
bool IsAnonymous(const sorvane::CredentialsRef& c) { return c == nullptr || c == credentials::AnonymousCredentials(); }

// Real credentials are fetched here, so a failure to obtain them ends the check with their error.
// A region is demanded for anonymous requests and for providers of type "v4" or no type; other
// types skip that test but still need an endpoint.
void ValidateEndpoint(Request& r) {
  bool check_region = true;
  if (!IsAnonymous(r.Config.Credentials)) {
    auto got = r.Config.Credentials->GetWithContext(*r.Context());
    if (got.error) {
      r.Error = got.error;
      return;
    }
    check_region = got.value.ProviderType.empty() || got.value.ProviderType == "v4";
  }
  if (check_region && r.ClientInfo.SigningRegion.empty() && sorvane::StringValue(r.Config.Region).empty())
    r.Error = sorvaneerr::ErrMissingRegion();
  else if (r.ClientInfo.Endpoint.empty())
    r.Error = sorvaneerr::ErrMissingEndpoint();
}

void ValidateParameters(Request& r) {
  if (!r.ParamsFilled() || !r.Params.CanValidate()) return;
  if (auto err = r.Params.Validate()) r.Error = std::move(err);
}

void AddHostExecEnv(Request& r) {
  auto env = lib::props::Lookup("SORVANE_EXECUTION_ENV");
  if (env && !env->empty()) request::AddToUserAgent(r, "exec-env/" + *env);
}

// A Content-Length header that parses wins over measuring, but must agree with the bytes left in
// the body: "10" with 7 bytes left is a SerializationError. Text that is not a number leaves the
// length at 0, so the header is removed. Without a header, the length is measured from the body's
// current position.
void BuildContentLength(Request& r) {
  int64_t length = 0;
  if (auto cl = r.HTTPRequest.header.Get("Content-Length")) {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), n);
    const bool parsed = ec == std::errc() && end == cl->data() + cl->size();
    if (parsed) length = n;
    // A body of known length that disagrees would break the framing of the connection.
    if (parsed && r.Body && r.HTTPRequest.body) {
      auto actual = sorvane::SeekerLen(*r.Body);
      if (actual && *actual >= 0 && *actual != length) {
        r.Error = New("SerializationError", "request body does not match its length",
                      FromError(tessel::Error(core::BodyLengthMismatch(length, *actual))));
        return;
      }
    }
  } else if (r.Body) {
    auto n = sorvane::SeekerLen(*r.Body);
    if (!n) {
      r.Error = New("SerializationError", "failed to get request body's length", FromError(n.error()));
      return;
    }
    length = *n;
  }
  if (length > 0) {
    r.HTTPRequest.content_length = length;
    r.HTTPRequest.header.Set("Content-Length", std::to_string(length));
  } else {
    // No known length: the transport sends a present body in chunks.
    r.HTTPRequest.content_length.reset();
    r.HTTPRequest.header.Del("Content-Length");
  }
}

void ValidateReqSig(Request& r) {
  if (IsAnonymous(r.Config.Credentials)) return;
  // A request never signed is dated by its own Time. Signed at 12:00:00, it goes out unchanged
  // until just before 12:05:00 and is signed again from then on.
  auto signed_at = r.LastSignedAt.value_or(r.Time);
  if (signed_at + kSignatureLifetime > request::Clock::now()) return;
  // Standard error: standard output carries results and downloads.
  std::fputs("request expired, resigning\n", stderr);
  std::fflush(stderr);
  r.Sign();
}

bool BeginsWithStatus(std::string_view s) {
  // The casts matter because isdigit is undefined for negative char values.
  return s.size() >= 3 && std::isdigit(static_cast<unsigned char>(s[0])) &&
         std::isdigit(static_cast<unsigned char>(s[1])) && std::isdigit(static_cast<unsigned char>(s[2]));
}

void HandleSendError(Request& r, const tessel::Error& err) {
  if (r.HTTPResponse && r.HTTPResponse->body) r.HTTPResponse->body->Close();
  // A status the client could not follow (a redirect without a location) is an answer.
  if (const auto* t = err.As<core::TransportError>(); t != nullptr && BeginsWithStatus(t->cause)) {
    core::HttpResponse resp;
    // A cause starting with "302" becomes 3*100 + 0*10 + 2 = 302. Error stays untouched here;
    // ValidateResponse turns a status of 300 or more into an error.
    resp.status = (t->cause[0] - '0') * 100 + (t->cause[1] - '0') * 10 + (t->cause[2] - '0');
    resp.reason = std::string(core::StatusText(resp.status));
    resp.body = core::MakeStringReader({});
    r.HTTPResponse = std::move(resp);
    return;
  }
  // Status 0 with an empty body stands for no answer, so later steps find a response to look at
  // and ValidateResponse still rejects it.
  if (!r.HTTPResponse) {
    core::HttpResponse resp;
    resp.status = 0;
    resp.body = core::MakeStringReader({});
    r.HTTPResponse = std::move(resp);
  }
  r.Error = New("RequestError", "send request failed", FromError(err));
  // An ended context replaces the send error and forbids a retry, since a new attempt would run
  // under the same ended context.
  if (auto ended = r.Context()->Err()) {
    r.Error = New("RequestCanceled", "request context canceled", FromError(*ended));
    r.Retryable = false;
  }
}

void Send(Request& r) {
  const auto& configured = r.Config.HTTPClient ? r.Config.HTTPClient : sorvane::DefaultHTTPClient();
  r.HTTPRequest.follow_redirects = !r.DisableFollowRedirects;
  // Drops the answer of an earlier attempt, so a failure now cannot be paired with an old status.
  r.HTTPResponse.reset();
  Result<core::HttpResponse> res = [&]() -> Result<core::HttpResponse> {
    if (!r.DisableFollowRedirects) return configured->Do(r.HTTPRequest);
    // One round trip straight through the transport, without the client's own time limit.
    const auto& transport = configured->transport ? configured->transport : sorvane::DefaultHTTPClient()->transport;
    return transport->RoundTrip(r.HTTPRequest);
  }();
  if (res) {
    r.HTTPResponse = std::move(*res);
    return;
  }
  HandleSendError(r, res.error());
}

void ValidateResponse(Request& r) {
  if (!r.HTTPResponse || r.HTTPResponse->status == 0 || r.HTTPResponse->status >= 300)
    r.Error = New("UnknownError", "unknown error", r.Error);
}

// Settles the verdict, waits, then readies the next attempt. The delay is computed before
// RetryCount grows, so the first retry uses count 0. If the context ends during the wait, the
// early return keeps the count and leaves RequestCanceled in Error.
void AfterRetry(Request& r) {
  if (!r.Retryable || sorvane::BoolValue(r.Config.EnforceShouldRetryCheck)) r.Retryable = r.Retryer->ShouldRetry(r);
  if (!r.WillRetry()) return;
  r.RetryDelay = r.Retryer->RetryRules(r);
  // A configured SleepDelay replaces the context-aware wait, so a context ending meanwhile is not
  // noticed at this point.
  if (r.Config.SleepDelay) {
    r.Config.SleepDelay(r.RetryDelay);
  } else if (auto ended = sorvane::SleepWithContext(*r.Context(), r.RetryDelay)) {
    r.Error = New("RequestCanceled", "request context canceled", FromError(*ended));
    r.Retryable = false;
    return;
  }
  // Asked before Error is cleared, while the failure is still on the request; expiring the
  // credentials makes the next attempt obtain new ones.
  if (r.IsErrorExpired() && r.Config.Credentials) r.Config.Credentials->Expire();
  r.RetryCount++;
  r.Error = nullptr;
}


}  // namespace

const std::string& UserAgentText() {
  static const std::string text = [] {
    return fmt::format("{}/{} ({}; {}; {})", kSDKName, kSDKVersion, RuntimeText(), kOS, kArch);
  }();
  return text;
}

// Like the accessors below, builds its handler on first use and returns the same object
// afterwards, so the reference stays valid until the program shuts down.
const request::NamedHandler& ValidateEndpointHandler() {
  static const request::NamedHandler h{std::string(kValidateEndpointHandler), ValidateEndpoint};
  return h;
}
const request::NamedHandler& ValidateParametersHandler() {
  static const request::NamedHandler h{std::string(kValidateParametersHandler), ValidateParameters};
  return h;
}
const request::NamedHandler& SDKVersionUserAgentHandler() {
  static const request::NamedHandler h{std::string(kSDKVersionUserAgentHandler),
                               request::MakeAddToUserAgentHandler(kSDKName, kSDKVersion,
                                                                  {RuntimeText(), std::string(kOS), std::string(kArch)})};
  return h;
}
const request::NamedHandler& AddHostExecEnvUserAgentHander() {
  static const request::NamedHandler h{std::string(kAddHostExecEnvUserAgentHander), AddHostExecEnv};
  return h;
}
const request::NamedHandler& BuildContentLengthHandler() {
  static const request::NamedHandler h{std::string(kBuildContentLengthHandler), BuildContentLength};
  return h;
}
const request::NamedHandler& ValidateReqSigHandler() {
  static const request::NamedHandler h{std::string(kValidateReqSigHandler), ValidateReqSig};
  return h;
}
const request::NamedHandler& SendHandler() {
  static const request::NamedHandler h{std::string(kSendHandler), Send};
  return h;
}
const request::NamedHandler& ValidateResponseHandler() {
  static const request::NamedHandler h{std::string(kValidateResponseHandler), ValidateResponse};
  return h;
}
const request::NamedHandler& AfterRetryHandler() {
  static const request::NamedHandler h{std::string(kAfterRetryHandler), AfterRetry};
  return h;
}

}  // namespace tessel::objstore::corehandlers
