/*
 * Passes calls on to the wrapped authenticator and decides by the kind of error, not its text,
 * whether Authenticate runs again. The wrapped pointer must not be null, since Authenticate,
 * Validate and AuthenticationType go straight through it.
 */
#include "sdk/common/retryable_authenticator.h"

#include <thread>

#include "core/auth/token_lifecycle.h"
#include "core/authenticators.h"
#include "core/http.h"
#include "sdk/common/refreshable_token_authenticator.h"

namespace tessel::sdk::common {

RetryableAuthenticator::RetryableAuthenticator(std::shared_ptr<core::Authenticator> wrapped, int retries,
                                               std::chrono::milliseconds pause)
    : numberOfRetries(retries), timeBetweenRetries(pause), WrappedAuthenticator(std::move(wrapped)) {}

std::shared_ptr<RetryableAuthenticator> NewRetryableAuthenticator(std::shared_ptr<core::Authenticator> wrapped,
                                                                  int numberOfRetries,
                                                                  std::chrono::milliseconds timeBetweenRetries) {
  return std::make_shared<RetryableAuthenticator>(std::move(wrapped), numberOfRetries, timeBetweenRetries);
}

bool IsRetryableAuthenticationFailure(const Error& err) {
  if (err.As<core::TransportError>() != nullptr) return true;
  const auto* auth = err.As<core::AuthenticationError>();
  if (auth == nullptr) return false;
  const int64_t status = auth->Response ? auth->Response->StatusCode : 0;
  // No answer at all: only a transport failure underneath may go better on the next try.
  if (status == 0) return auth->Err.As<core::TransportError>() != nullptr;
  // For example, 429 and 503 earn another try, while 400 and 401 end the loop in Authenticate.
  return status == 429 || (status >= 500 && status <= 599);
}

// The number counts all tries, not the extra ones: 3 means at most three calls, and 0 or -1 still
// means one.
Status RetryableAuthenticator::Authenticate(core::HttpRequest& request) {
  // At least one try: a request never leaves without its credentials having been asked for.
  const int tries = numberOfRetries < 1 ? 1 : numberOfRetries;
  std::optional<Error> last;
  for (int i = 0; i < tries; ++i) {
    auto st = WrappedAuthenticator->Authenticate(request);
    if (st) return Ok();
    last = st.error();
    // A wrong password, a refused plain-http URL or a missing file stays so: report it at once.
    if (!IsRetryableAuthenticationFailure(*last)) return Fail(*last);
    // Blocks the calling thread, after the last failed try as well: three failures with a pause of
    // 2 s sleep 6 s in total.
    std::this_thread::sleep_for(timeBetweenRetries);
  }
  // The loop runs at least once and gets here only after a failure, so an error is always present.
  return Fail(*last);
}

std::string RetryableAuthenticator::AuthenticationType() const { return WrappedAuthenticator->AuthenticationType(); }

Status RetryableAuthenticator::Validate() const {
  // Callers arriving together wait for the first one's answer. A failure is kept as well, so later
  // changes to the wrapped authenticator do not alter the result.
  std::call_once(validateOnce_, [this] {
    auto st = WrappedAuthenticator->Validate();
    if (!st) validationResult = st.error();
    alreadyValidated = true;
  });
  if (validationResult) return Fail(*validationResult);
  return Ok();
}

Result<std::string> RetryableAuthenticator::ExtractTokenFromAuthenticator() {
  core::Authenticator* wrapped = WrappedAuthenticator.get();
  if (auto* holder = dynamic_cast<core::TokenAuthenticator*>(wrapped)) {
    if (auto token = holder->CachedAccessToken()) return *token;
    return Fail(Error(""));
  }
  if (auto* bearer = dynamic_cast<core::BearerTokenAuthenticator*>(wrapped)) return bearer->BearerToken;
  // Asks through the getter, not the field, because Authenticate on another thread may be
  // replacing the token under its lock.
  if (auto* refreshable = dynamic_cast<RefreshableTokenAuthenticator*>(wrapped)) return refreshable->GetBearerToken();
  return Fail(Error(""));
}

}  // namespace tessel::sdk::common
