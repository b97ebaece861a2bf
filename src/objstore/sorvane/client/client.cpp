/*
 * Assembles a service client from its settings, description and handler lists, and decides whether
 * a failed request is retried and after what delay. New picks the retryer before it moves the
 * settings into the client, because the choice reads them, and runs the caller's options last so
 * they can replace what was set up. ShouldRetry gives the verdict and RetryRules computes the
 * wait, but the sleeping is left to the caller.
 */
#include "objstore/sorvane/client/client.h"

#include <cxxabi.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <typeinfo>

#include <fmt/format.h>

#include "core/utils.h"
#include "objstore/internal/sdkrand/sdkrand.h"

namespace tessel::objstore::client {
namespace {

using std::chrono::nanoseconds;

// The demangler returns a malloc buffer the caller must free, so its text is copied first; on
// failure the raw name serves.
std::string TypeName(const std::type_info& t) {
  int status = 0;
  char* name = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name != nullptr ? name : t.name();
  std::free(name);
  return out;
}

// d plus a random share of d: a value in [d, 2d).
int64_t Jitter(int64_t d) {
  if (d < 1) return d;
  return d + sdkrand::SeededRand().Int63n(d);
}

// Accepts whole seconds, and just for status 429 or 503: "12" gives 12, while "120" or a number
// too large for 64 bits gives 30. A date, "5s" or "-1" gives nothing, so no extra wait is added.
std::optional<int64_t> RetryAfterSeconds(const request::Request& r) {
  if (!r.HTTPResponse || (r.HTTPResponse->status != 429 && r.HTTPResponse->status != 503)) return std::nullopt;
  auto v = r.HTTPResponse->header.Get("Retry-After");
  if (!v || v->empty()) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec == std::errc::result_out_of_range && end == v->data() + v->size()) return kMaxRetryAfter.count();
  if (ec != std::errc() || end != v->data() + v->size() || n < 0) return std::nullopt;
  // Whatever the service asks for, the wait for it never exceeds the core's longest wait.
  return std::min<int64_t>(n, kMaxRetryAfter.count());
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  return a + b;
}

}  // namespace

nanoseconds DefaultRetryer::RetryRules(request::Request& r) {
  if (NumMaxRetries == 0) return nanoseconds(0);
  nanoseconds min_delay = MinRetryDelay.count() ? MinRetryDelay : kDefaultRetryerMinRetryDelay;
  nanoseconds max_delay = MaxRetryDelay.count() ? MaxRetryDelay : kDefaultRetryerMaxRetryDelay;
  int64_t extra = 0;
  if (r.IsErrorThrottle()) {
    min_delay = MinThrottleDelay.count() ? MinThrottleDelay : kDefaultRetryerMinThrottleDelay;
    max_delay = MaxThrottleDelay.count() ? MaxThrottleDelay : kDefaultRetryerMaxThrottleDelay;
    // The header's wait comes on top of the back-off: 10 s on a first throttled retry gives 10.5
    // to 11 s by default.
    if (auto secs = RetryAfterSeconds(r)) {
      constexpr int64_t kNanos = 1'000'000'000;
      extra = *secs > std::numeric_limits<int64_t>::max() / kNanos ? std::numeric_limits<int64_t>::max() : *secs * kNanos;
    }
  }
  const int64_t min_ns = min_delay.count();
  const int64_t max_ns = max_delay.count();
  // With the 30 ms default, count 0 gives 30 to 60 ms and count 3 gives 240 to 480 ms. A result
  // above the maximum is redrawn from half of it, so a 300 s limit yields 150 to 300 s and waits
  // stay spread out.
  const int n = r.RetryCount;
  int64_t delay = 0;
  // 2^n times a value below twice the minimum stays inside 63 bits while this holds.
  if (min_ns > 0 && static_cast<int>(std::log2(static_cast<double>(min_ns))) + 1 < 63 - n && n >= 0) {
    delay = (int64_t{1} << n) * Jitter(min_ns);
    if (delay > max_ns) delay = Jitter(max_ns / 2);
  } else {
    delay = Jitter(max_ns / 2);
  }
  return nanoseconds(SaturatingAdd(delay, extra));
}

bool DefaultRetryer::ShouldRetry(request::Request& r) {
  if (NumMaxRetries == 0) return false;
  // A verdict already set on the request outranks the classification of its error.
  if (r.Retryable) return *r.Retryable;
  return r.IsErrorRetryable() || r.IsErrorThrottle();
}

std::unique_ptr<request::Request> Client::NewRequest(std::shared_ptr<request::Operation> op, request::Record params,
                                                     request::Record data) const {
  return request::New(Config, ClientInfo, Handlers, Retryer, std::move(op), std::move(params), std::move(data));
}

void Client::AddDebugHandlers() {
  // Both are added whatever the log level, since they check the request's own level when they run.
  Handlers.Send.PushFrontNamed(LogHTTPRequestHandler());
  Handlers.Send.PushBackNamed(LogHTTPResponseHandler());
}

std::shared_ptr<Client> New(sorvane::Config cfg, client::ClientInfo info, const request::Handlers& handlers,
                            const std::vector<Option>& options) {
  auto c = std::make_shared<Client>();
  c->Handlers = handlers.Copy();
  if (auto r = std::dynamic_pointer_cast<request::Retryer>(cfg.Retryer)) {
    c->Retryer = std::move(r);
  } else {
    if (cfg.Retryer && cfg.Logger) {
      const auto& held = *cfg.Retryer;
      sorvane::Log(*cfg.Logger, fmt::format("WARNING: {} does not implement request.Retryer; using DefaultRetryer instead",
                                            TypeName(typeid(held))));
    }
    auto d = std::make_shared<DefaultRetryer>();
    // Unset and -1 both give the default of 3; an explicit 0 stays and turns retries off.
    int max = cfg.MaxRetries.value_or(-1);
    d->NumMaxRetries = max == -1 ? kDefaultRetryerMaxNumRetries : max;
    c->Retryer = std::move(d);
  }
  c->Config = std::move(cfg);
  c->ClientInfo = std::move(info);
  c->AddDebugHandlers();
  for (const auto& o : options) o(*c);
  return c;
}

}  // namespace tessel::objstore::client
