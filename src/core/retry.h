#pragma once
// The optional retry layer: a retrying client that a service puts in front of its HTTP client.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/http.h"
#include "lib/base/error.h"

namespace tessel::core {

using Duration = std::chrono::milliseconds;

struct RetryDecision {
  bool retry = false;
  std::optional<Error> err;  // the policy's own error: returned instead of the answer
};

// Arguments: the request (for its context and method), the answer or the failure.
using CheckRetryFn =
    std::function<RetryDecision(const HttpRequest&, const HttpResponse*, const Error*)>;
using BackoffFn = std::function<Duration(Duration min, Duration max, int attempt, const HttpResponse*)>;

class RetryableClient {
 public:
  std::shared_ptr<HttpClient> HTTPClient;
  int RetryMax = 4;
  Duration RetryWaitMin{1000};
  Duration RetryWaitMax{30000};
  CheckRetryFn CheckRetry;
  BackoffFn Backoff;
  // POST and PATCH are sent again after the server may have seen them only when set.
  bool RetryNonIdempotent = false;

  Result<HttpResponse> Do(HttpRequest& request);
};

std::shared_ptr<RetryableClient> NewRetryableClientWithHTTPClient(std::shared_ptr<HttpClient> client);

// The transport of a plain client that sends through a retrying client.
class RetryTransport : public Transport {
 public:
  explicit RetryTransport(std::shared_ptr<RetryableClient> client) : client_(std::move(client)) {}
  Result<HttpResponse> RoundTrip(HttpRequest& request) override { return client_->Do(request); }
  const std::shared_ptr<RetryableClient>& client() const { return client_; }

 private:
  std::shared_ptr<RetryableClient> client_;
};

// Sets the whole-request time limit of a client, and of the client a retrying one sends through,
// while it lives, and puts the earlier limits back however the scope is left. A zero limit lifts
// it for a body transfer, which the stall time-out then guards.
class ScopedTimeLimit {
 public:
  ScopedTimeLimit(const std::shared_ptr<HttpClient>& client, Duration limit);
  ~ScopedTimeLimit();
  ScopedTimeLimit(const ScopedTimeLimit&) = delete;
  ScopedTimeLimit& operator=(const ScopedTimeLimit&) = delete;

 private:
  std::vector<std::pair<std::shared_ptr<HttpClient>, Duration>> saved_;
};

// The retrying client behind a plain client, or null.
RetryableClient* isRetryableClient(const HttpClient* client);

RetryDecision DovarodOzeziSDKRetryPolicy(const HttpRequest& request, const HttpResponse* answer, const Error* failure);
Duration DovarodOzeziSDKBackoffPolicy(Duration min, Duration max, int attempt, const HttpResponse* answer);

// Reads an HTTP date (IMF-fixdate, RFC 850 or asctime form) as seconds since the epoch.
std::optional<int64_t> ParseHTTPDate(std::string_view text);
// "1s", "1.5s", "250ms", "2m0s".
std::string FormatDuration(Duration d);

// The retry layer's logger: the line passes through RedactSecrets and is logged at debug level.
struct httpLogger {
  static void Printf(std::string_view line);
};

}  // namespace tessel::core
