#pragma once
// Which failures are worth another attempt, which say the service is throttling, and which
// say the credentials have expired.
#include <span>
#include <string_view>

#include "core/http.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::objstore::request {

inline constexpr std::string_view kRetryableCodes[] = {"RequestError", "RequestTimeout", "ResponseTimeout",
                                                       "RequestTimeoutException"};
inline constexpr std::string_view kThrottleCodes[] = {
    "ProvisionedThroughputExceededException", "ThrottledException", "Throttling", "ThrottlingException",
    "RequestLimitExceeded", "RequestThrottled", "RequestThrottledException", "TooManyRequestsException",
    "PriorRequestNotComplete", "TransactionInProgressException", "EC2ThrottledException"};
inline constexpr std::string_view kCredsExpiredCodes[] = {"ExpiredToken", "ExpiredTokenException", "RequestExpired"};
// Codes whose wrapped error decides whether they are retryable.
inline constexpr std::string_view kValidParentCodes[] = {"SerializationError", "ReadError"};

// Status codes: a failure that is retryable / throttling by its status alone.
inline constexpr int kRetryableStatus[] = {500};
inline constexpr int kThrottleStatus[] = {429, 502, 503, 504};

// "ResponseTimeout" "read on body has reached the timeout limit", made once.
const std::shared_ptr<const sorvaneerr::Error>& TimeoutErr();

bool IsErrorRetryable(const sorvaneerr::ErrorRef& err);
bool IsErrorThrottle(const sorvaneerr::ErrorRef& err);
bool IsErrorExpiredCreds(const sorvaneerr::ErrorRef& err);
// The error is a coded error whose code is one of the codes.
bool IsErrCode(const sorvaneerr::ErrorRef& err, std::span<const std::string> codes);
bool IsCodeRetryable(std::string_view code);
bool IsCodeThrottle(std::string_view code);
bool IsCodeExpiredCreds(std::string_view code);

// How a failure of the transport counts, by its kind and libcurl code.
enum class NetVerdict {
  kDial,        // no connection could be made: retried
  kTemporary,   // a time limit: retried
  kResetWrite,  // reset or broken pipe while sending: retried
  kResetRead,   // reset while reading the answer: not retried
  kCancelled,   // the caller's own cancellation: not retried
  kOther,       // any other failure: retried
};
NetVerdict ClassifyTransport(const core::TransportError& e);
bool NetVerdictRetryable(NetVerdict v);

}  // namespace tessel::objstore::request
