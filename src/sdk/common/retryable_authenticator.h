#pragma once
// Wraps the authenticator a command uses and repeats a failed Authenticate a fixed number of
// times with a pause; also hands out the wrapped authenticator's current token.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base_service.h"
#include "lib/base/error.h"

namespace tessel::sdk::common {

// An authenticator that can hand out its current token.
class AuthenticatorWithTokenInfo : public core::Authenticator {
 public:
  virtual Result<std::string> ExtractTokenFromAuthenticator() = 0;
};

class RetryableAuthenticator final : public AuthenticatorWithTokenInfo {
 public:
  RetryableAuthenticator(std::shared_ptr<core::Authenticator> wrapped, int numberOfRetries,
                         std::chrono::milliseconds timeBetweenRetries);

  // Tries up to numberOfRetries times, pausing after each failed try. Only a failure that may
  // pass on the next try is tried again: a transport failure, or a token answer of 429 or 5xx.
  Status Authenticate(core::HttpRequest& request) override;
  std::string AuthenticationType() const override;
  // The wrapped authenticator's Validate, asked once; its answer is kept.
  Status Validate() const override;
  // The wrapped authenticator's current token; an error with an empty text when it keeps none.
  Result<std::string> ExtractTokenFromAuthenticator() override;

  int numberOfRetries;
  std::chrono::milliseconds timeBetweenRetries;
  std::shared_ptr<core::Authenticator> WrappedAuthenticator;

 private:
  mutable std::once_flag validateOnce_;
  mutable bool alreadyValidated = false;
  mutable std::optional<Error> validationResult;
};

std::shared_ptr<RetryableAuthenticator> NewRetryableAuthenticator(std::shared_ptr<core::Authenticator> wrapped,
                                                                  int numberOfRetries,
                                                                  std::chrono::milliseconds timeBetweenRetries);

// True for failures worth another try, told by the error's kind: a transport failure (also
// inside an authentication error without an answer), or a token answer of 429 or 5xx.
bool IsRetryableAuthenticationFailure(const Error& err);

}  // namespace tessel::sdk::common
