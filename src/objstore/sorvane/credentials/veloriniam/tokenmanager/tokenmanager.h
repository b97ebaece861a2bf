#pragma once
// The identity-service token manager: exchanges an API key for a bearer token, keeps it, and
// refreshes it before it runs out (in the background on a timer, and for a caller that finds it
// too close to its expiry). Every token request is made under the exclusive lock, so at most
// one is in flight per manager.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "core/http.h"
#include "objstore/internal/sync/timer/timer.h"
#include "objstore/sorvane/config.h"
#include "objstore/sorvane/credentials/veloriniam/token/token.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::objstore::credentials::veloriniam::tokenmanager {

using sorvaneerr::ErrorRef;
using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;
using TimeoutFunc = std::function<std::chrono::nanoseconds(std::chrono::nanoseconds)>;

struct DoResult {
  std::shared_ptr<core::HttpResponse> response;  // may be set together with an error
  ErrorRef error;
};

// What sends a token request; it receives the fully built request.
class VelorinClientDo {
 public:
  virtual ~VelorinClientDo() = default;
  virtual DoResult Do(core::HttpRequest& request) = 0;
};

// Sends through an HTTP client, trying again after a growing wait when the send fails or the
// status is outside 200 to 299.
class defaultVelorinCImplementation : public VelorinClientDo {
 public:
  DoResult Do(core::HttpRequest& request) override;

  std::shared_ptr<core::HttpClient> Client;
  int MaxRetries = 0;  // retries after the first attempt
  std::chrono::nanoseconds InitialBackOff{0};
  std::function<std::chrono::nanoseconds(std::chrono::nanoseconds)> BackOffProgression;
  std::function<void(std::chrono::nanoseconds)> Sleep;  // empty: a real sleep
  sorvane::LoggerRef logger;
  sorvane::OptLogLevel logLevel;
};

std::shared_ptr<defaultVelorinCImplementation> newVelorinClient(
    const sorvane::Config& config, std::chrono::nanoseconds initial,
    std::function<std::chrono::nanoseconds(std::chrono::nanoseconds)> progression);
std::shared_ptr<defaultVelorinCImplementation> defaultVelorinClient(const sorvane::Config& config);
// A new request with the same method, URL, headers and body, bound to no caller context.
core::HttpRequest copyRequest(const core::HttpRequest& r);

struct TokenResult {
  token::Token token;
  ErrorRef error;
};

class API {
 public:
  virtual ~API() = default;
  virtual TokenResult Get() = 0;
  virtual ErrorRef Refresh() = 0;
  virtual void StartBackgroundRefresh() = 0;
  virtual void StopBackgroundRefresh() = 0;
};

// The form-encoded POST of one exchange. An endpoint that does not parse, or that would carry
// the key in the clear to another host, fails here.
std::expected<core::HttpRequest, ErrorRef> buildRequest(const std::string& endpoint, const std::string& grant_type,
                                                        const core::QueryValues& form);
// The token of a 2xx answer; the error record of 400, 401, 403; else "Response: Bad Status Code".
std::pair<std::optional<token::Token>, ErrorRef> processResponse(core::HttpResponse& response);
// How long until a refresh is due: (expiration − now) − the lead; none without an expiration.
std::optional<std::chrono::nanoseconds> waitingTime(std::chrono::nanoseconds lifetime, int64_t expiration,
                                                    const TimeoutFunc& advisory, const TimeoutFunc& mandatory,
                                                    const Clock& clock);
std::chrono::nanoseconds getTTL(int64_t expiration, const Clock& clock);

class defaultTMImplementation : public API {
 public:
  defaultTMImplementation(const sorvane::Config& config, std::string api_key, std::string endpoint, TimeoutFunc advisory,
                          TimeoutFunc mandatory, Clock clock, std::shared_ptr<VelorinClientDo> client);
  ~defaultTMImplementation() override;

  TokenResult Get() override;
  ErrorRef Refresh() override;
  void StartBackgroundRefresh() override;
  void StopBackgroundRefresh() override;

 private:
  enum class Switch { Unset, On, Off };
  TokenResult init();
  ErrorRef refresh();
  bool usableLocked() const;
  TokenResult refreshLoopLocked();
  void backgroundRefreshFunc();
  void resetTimer();
  void stopTimer();
  template <class... A>
  void debug(const A&... values) const;

  std::string authEndPoint;
  std::shared_ptr<VelorinClientDo> client;
  TimeoutFunc advisoryRefreshTimeout;
  TimeoutFunc mandatoryRefreshTimeout;
  Clock timeProvider;
  std::chrono::nanoseconds tokenTTL{0};
  std::optional<token::Token> Cache;
  Switch enableBackgroundRefresh = Switch::Unset;
  mutable std::shared_mutex mutex;
  std::function<std::pair<std::optional<token::Token>, ErrorRef>()> initFunc;
  sorvane::LoggerRef logger;
  sorvane::OptLogLevel logLevel;
  std::unique_ptr<timer::Timer> timer;  // last: dropped first
};

// Replaceable functions and values.
extern std::function<std::shared_ptr<VelorinClientDo>(const sorvane::Config&)> DefaultVelorinClient;
extern std::function<std::shared_ptr<API>(const sorvane::Config&, std::string api_key, std::string endpoint,
                                          TimeoutFunc advisory, TimeoutFunc mandatory, Clock clock,
                                          std::shared_ptr<VelorinClientDo> client)>
    NewTokenManagerFromAPIKey;
extern TimeoutFunc DefaultAdvisoryTimeoutFunc;
extern TimeoutFunc DefaultMandatoryTimeoutFunc;
extern std::function<ErrorRef(ErrorRef)> ErrFetchingIAMTokenFn;
inline constexpr std::chrono::seconds minimumDelta{3};
inline constexpr std::chrono::seconds minimumWait{1};
// Refreshes one Get makes at most when the service keeps issuing tokens that are already due.
inline constexpr int kMaxRefreshesPerGet = 3;

// A duration times a factor, in floating point on its nanoseconds, cut toward zero.
std::chrono::nanoseconds Scale(std::chrono::nanoseconds d, double factor);

}  // namespace tessel::objstore::credentials::veloriniam::tokenmanager
