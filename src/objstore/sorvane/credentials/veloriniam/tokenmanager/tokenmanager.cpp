#include "objstore/sorvane/credentials/veloriniam/tokenmanager/tokenmanager.h"

#include <thread>

#include "core/authenticators.h"
#include "core/utils.h"
#include "lib/json/json.h"
#include "objstore/sorvane/credentials/settings.h"

namespace tessel::objstore::credentials::veloriniam::tokenmanager {

namespace {

using namespace std::chrono_literals;
using sorvaneerr::FromError;
using sorvaneerr::Plain;

constexpr const char* kClientName = "defaultVelorinCImplementation";
constexpr const char* kManagerName = "defaultTMImplementation";

struct Exchange {
  const char* grant_type;
  const char* value_name;
};
constexpr Exchange kAPIKeyExchange{"urn:velorin:params:oauth:grant-type:apikey", "apikey"};
constexpr Exchange kRefreshExchange{"refresh_token", "refresh_token"};

std::string StatusLine(const core::HttpResponse& r) {
  return r.reason.empty() ? std::to_string(r.status) : std::to_string(r.status) + " " + r.reason;
}

bool Success(const DoResult& r) { return !r.error && r.response && r.response->status >= 200 && r.response->status < 300; }

DoResult Send(core::HttpClient& client, core::HttpRequest& req) {
  auto got = client.Do(req);
  if (!got) return {nullptr, FromError(got.error())};
  return {std::make_shared<core::HttpResponse>(std::move(*got)), nullptr};
}

std::string TransactionIds(const DoResult& r) {
  if (!r.response) return "[]";
  const auto* values = r.response->header.Values("Transaction-Id");
  std::string out = "[";
  if (values)
    for (size_t i = 0; i < values->size(); ++i) out += (i ? " " : "") + (*values)[i];
  return out + "]";
}

TimePoint FromUnix(int64_t seconds) { return TimePoint{} + std::chrono::seconds(seconds); }

}  // namespace

std::chrono::nanoseconds Scale(std::chrono::nanoseconds d, double factor) {
  return std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(d.count()) * factor));
}

std::function<std::shared_ptr<VelorinClientDo>(const sorvane::Config&)> DefaultVelorinClient =
    [](const sorvane::Config& c) -> std::shared_ptr<VelorinClientDo> { return defaultVelorinClient(c); };

std::function<std::shared_ptr<API>(const sorvane::Config&, std::string, std::string, TimeoutFunc, TimeoutFunc, Clock,
                                   std::shared_ptr<VelorinClientDo>)>
    NewTokenManagerFromAPIKey = [](const sorvane::Config& config, std::string api_key, std::string endpoint,
                                   TimeoutFunc advisory, TimeoutFunc mandatory, Clock clock,
                                   std::shared_ptr<VelorinClientDo> client) -> std::shared_ptr<API> {
  return std::make_shared<defaultTMImplementation>(config, std::move(api_key), std::move(endpoint), std::move(advisory),
                                                   std::move(mandatory), std::move(clock), std::move(client));
};

TimeoutFunc DefaultAdvisoryTimeoutFunc = [](std::chrono::nanoseconds lifetime) { return Scale(lifetime, 0.25); };
TimeoutFunc DefaultMandatoryTimeoutFunc = [](std::chrono::nanoseconds lifetime) { return Scale(lifetime, 0.17); };
std::function<ErrorRef(ErrorRef)> ErrFetchingIAMTokenFn = [](ErrorRef cause) -> ErrorRef {
  return sorvaneerr::New("ErrFetchingIAMToken", "error fetching token", std::move(cause));
};

// ---- the default client ----

std::shared_ptr<defaultVelorinCImplementation> newVelorinClient(
    const sorvane::Config& config, std::chrono::nanoseconds initial,
    std::function<std::chrono::nanoseconds(std::chrono::nanoseconds)> progression) {
  auto c = std::make_shared<defaultVelorinCImplementation>();
  c->Client = config.HTTPClient ? config.HTTPClient : sorvane::DefaultHTTPClient();
  c->MaxRetries = config.MaxRetries && *config.MaxRetries > 0 ? *config.MaxRetries : 0;
  c->InitialBackOff = initial < 0ns ? 0ns : initial;
  c->BackOffProgression = progression ? std::move(progression) : [](std::chrono::nanoseconds) { return 0ns; };
  c->Sleep = GetCredentialSettings()->sleep;
  if (config.Logger && config.LogLevel) {
    c->logger = config.Logger;
    c->logLevel = config.LogLevel;
  }
  return c;
}

std::shared_ptr<defaultVelorinCImplementation> defaultVelorinClient(const sorvane::Config& config) {
  return newVelorinClient(config, 500ms, [](std::chrono::nanoseconds last) { return Scale(last, 1.75); });
}

core::HttpRequest copyRequest(const core::HttpRequest& r) {
  core::HttpRequest out;
  out.method = r.method;
  if (auto u = core::URL::Parse(r.url.String())) out.url = *u;
  out.header = r.header;
  if (auto* s = dynamic_cast<const core::StringReader*>(r.body.get())) {
    out.body = core::MakeStringReader(s->data());
    out.content_length = static_cast<int64_t>(s->data().size());
  } else {
    out.body = r.body;
    if (out.body) out.body->Rewind();
    out.content_length = r.content_length;
  }
  out.follow_redirects = r.follow_redirects;
  return out;
}

DoResult defaultVelorinCImplementation::Do(core::HttpRequest& request) {
  const bool debug = logger && sorvane::Matches(logLevel, sorvane::LogLevelDebug);
  const bool errors = logger && sorvane::Matches(logLevel, sorvane::LogLevelDebugErrors);
  const bool retries = logger && sorvane::Matches(logLevel, sorvane::LogLevelDebugRetries);
  const std::string url = request.url.Redacted();
  const core::HttpRequest original = copyRequest(request);
  if (debug) sorvane::Log(*logger, "<DEBUG>", kClientName, request.method, url);
  DoResult r = Send(*Client, request);
  if (Success(r)) return r;
  auto logFailure = [&](const DoResult& res, const std::string* retry) {
    const std::string status = res.response ? StatusLine(*res.response) : "";
    const std::string err = res.error ? res.error->ErrorText() : "<nil>";
    if (retry) {
      sorvane::Log(*logger, "<DEBUG>", kClientName, request.method, url, "Retry:", *retry, "Status:", status, "Error:", err);
    } else {
      sorvane::Log(*logger, "<DEBUG>", kClientName, request.method, url, "Status:", status, "Error:", err);
    }
  };
  if (errors) logFailure(r, nullptr);
  std::chrono::nanoseconds wait = InitialBackOff;
  for (int n = 1; n <= MaxRetries; ++n) {
    if (retries) sorvane::Log(*logger, "<DEBUG>", kClientName, request.method, url, "Retry:", n);
    if (Sleep) {
      Sleep(wait);
    } else {
      std::this_thread::sleep_for(wait);
    }
    if (r.response && r.response->body) r.response->body->Close();  // a retried attempt's answer is discarded
    core::HttpRequest again = copyRequest(original);
    r = Send(*Client, again);
    if (Success(r)) return r;
    if (errors) {
      const std::string nth = std::to_string(n);
      logFailure(r, &nth);
    }
    wait = BackOffProgression(wait);
  }
  return r;
}

// ---- requests and answers ----

std::expected<core::HttpRequest, ErrorRef> buildRequest(const std::string& endpoint, const std::string& grant_type,
                                                        const core::QueryValues& form) {
  core::QueryValues values{{"grant_type", grant_type}, {"response_type", "cloud_iam"}};
  for (const auto& [name, value] : form) {
    std::erase_if(values, [&](const auto& v) { return v.first == name; });
    values.emplace_back(name, value);
  }
  auto url = core::URL::Parse(endpoint);
  if (!url) return std::unexpected(FromError(url.error()));
  core::HttpRequest req;
  req.method = "POST";
  req.url = *url;
  const std::string body = core::EncodeQuery(values);
  req.content_length = static_cast<int64_t>(body.size());
  req.body = core::MakeStringReader(body);
  auto settings = GetCredentialSettings();
  if (auto st = core::SetAuthorization(req, "Basic " + core::Base64Encode(settings->client_id + ":" + settings->client_secret));
      !st)
    return std::unexpected(FromError(st.error()));
  req.header.Set("Accept", "application/json");
  req.header.Set("Cache-Control", "no-Cache");
  req.header.Set("Content-Type", "application/x-www-form-urlencoded");
  return req;
}

std::pair<std::optional<token::Token>, ErrorRef> processResponse(core::HttpResponse& response) {
  auto body = core::ReadAll(*response.body);
  response.body->Close();
  if (!body) return {std::nullopt, FromError(body.error())};
  const int status = response.status;
  if (status >= 200 && status < 300) {
    auto doc = json::Parse(*body);
    if (!doc) return {std::nullopt, FromError(doc.error())};
    std::shared_ptr<token::Token> t;
    if (auto st = sorvane::credentials::records::UnmarshalToken(&*doc, &t); !st) return {std::nullopt, FromError(st.error())};
    if (!t) return {std::nullopt, Plain("the token answer holds no token")};
    return {*t, nullptr};
  }
  if (status == 400 || status == 401 || status == 403) {
    auto doc = json::Parse(*body);
    if (!doc) return {std::nullopt, FromError(doc.error())};
    std::shared_ptr<sorvane::credentials::records::Error> e;
    if (auto st = sorvane::credentials::records::UnmarshalError(&*doc, &e); !st) return {std::nullopt, FromError(st.error())};
    return {std::nullopt, std::make_shared<token::Error>(e ? *e : sorvane::credentials::records::Error{})};
  }
  return {std::nullopt, Plain("Response: Bad Status Code: " + StatusLine(response))};
}

std::chrono::nanoseconds getTTL(int64_t expiration, const Clock& clock) {
  if (expiration <= 0) return 0ns;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(FromUnix(expiration) - clock());
}

std::optional<std::chrono::nanoseconds> waitingTime(std::chrono::nanoseconds lifetime, int64_t expiration,
                                                    const TimeoutFunc& advisory, const TimeoutFunc& mandatory,
                                                    const Clock& clock) {
  if (expiration == 0) return std::nullopt;
  std::chrono::nanoseconds lead = minimumDelta;
  if (advisory) {
    if (auto a = advisory(lifetime); a > minimumDelta) lead = a;
  }
  if (mandatory) {
    if (auto m = mandatory(lifetime); m > lead) lead = m;
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(FromUnix(expiration) - clock()) - lead;
}

// ---- the token manager ----

defaultTMImplementation::defaultTMImplementation(const sorvane::Config& config, std::string api_key, std::string endpoint,
                                                 TimeoutFunc advisory, TimeoutFunc mandatory, Clock clock,
                                                 std::shared_ptr<VelorinClientDo> c)
    : authEndPoint(std::move(endpoint)),
      client(c ? std::move(c) : DefaultVelorinClient(config)),
      advisoryRefreshTimeout(advisory ? std::move(advisory) : DefaultAdvisoryTimeoutFunc),
      mandatoryRefreshTimeout(mandatory ? std::move(mandatory) : DefaultMandatoryTimeoutFunc),
      timeProvider(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {
  if (config.Logger && config.LogLevel) {
    logger = config.Logger;
    logLevel = config.LogLevel;
  }
  initFunc = [key = std::move(api_key), endpoint = authEndPoint, cl = client]() -> std::pair<std::optional<token::Token>, ErrorRef> {
    auto req = buildRequest(endpoint, kAPIKeyExchange.grant_type, {{kAPIKeyExchange.value_name, key}});
    if (!req) return {std::nullopt, req.error()};
    DoResult r = cl->Do(*req);
    if (r.error) {
      if (r.response && r.response->body) r.response->body->Close();
      return {std::nullopt, r.error};
    }
    if (!r.response) return {std::nullopt, Plain("no answer")};
    return processResponse(*r.response);
  };
}

defaultTMImplementation::~defaultTMImplementation() {
  std::unique_ptr<timer::Timer> t;
  {
    std::unique_lock lk(mutex);
    enableBackgroundRefresh = Switch::Off;
    t = std::move(timer);
  }
  t.reset();  // waits for a firing that is running; it finds the switch off
}

template <class... A>
void defaultTMImplementation::debug(const A&... values) const {
  if (logger && sorvane::Matches(logLevel, sorvane::LogLevelDebug)) sorvane::Log(*logger, "<DEBUG>", kManagerName, values...);
}

TokenResult defaultTMImplementation::init() {
  debug("INIT");
  auto [tok, err] = initFunc();
  if (err) {
    ErrorRef wrapped = ErrFetchingIAMTokenFn(err);
    debug("INIT FAILED", wrapped->ErrorText());
    return {token::Token{}, wrapped};
  }
  Cache = *tok;
  tokenTTL = getTTL(Cache->Expiration.value_or(0), timeProvider);
  if (enableBackgroundRefresh == Switch::Unset) enableBackgroundRefresh = Switch::On;
  resetTimer();
  debug("INIT SUCCEEDED");
  return {*Cache, nullptr};
}

ErrorRef defaultTMImplementation::refresh() {
  stopTimer();
  struct Rearm {
    defaultTMImplementation* self;
    ~Rearm() { self->resetTimer(); }
  } rearm{this};
  auto req = buildRequest(authEndPoint, kRefreshExchange.grant_type,
                          {{kRefreshExchange.value_name, Cache ? Cache->RefreshToken.value_or("") : ""}});
  if (!req) return ErrFetchingIAMTokenFn(req.error());
  DoResult r = client->Do(*req);
  if (r.error) {
    if (r.response && r.response->body) r.response->body->Close();
    return ErrFetchingIAMTokenFn(r.error);
  }
  if (!r.response) return ErrFetchingIAMTokenFn(Plain("no answer"));
  auto [tok, err] = processResponse(*r.response);
  if (!err) {
    Cache = *tok;
    tokenTTL = getTTL(Cache->Expiration.value_or(0), timeProvider);
    return nullptr;
  }
  if (r.response->status == 400) {
    debug("REFRESH TOKEN INVALID. NEW TOKEN INITIALIZED", err->ErrorText(), TransactionIds(r));
    return init().error;
  }
  debug("REFRESH TOKEN EXCHANGE FAILED", err->ErrorText(), TransactionIds(r));
  return ErrFetchingIAMTokenFn(err);
}

bool defaultTMImplementation::usableLocked() const {
  auto wait = waitingTime(tokenTTL, Cache->Expiration.value_or(0), nullptr, mandatoryRefreshTimeout, timeProvider);
  return !wait || *wait > minimumDelta;
}

TokenResult defaultTMImplementation::refreshLoopLocked() {
  for (int refreshes = 0;; ++refreshes) {
    if (usableLocked() || refreshes == kMaxRefreshesPerGet) return {*Cache, nullptr};
    if (ErrorRef err = refresh()) {
      debug("GET OPERATION", "REFRESH FAILED", err->ErrorText());
      return {token::Token{}, err};
    }
  }
}

TokenResult defaultTMImplementation::Get() {
  auto since = std::chrono::steady_clock::now();
  auto waited = [&] {
    auto d = std::chrono::steady_clock::now() - since;
    since = std::chrono::steady_clock::now();
    return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) + "us";
  };
  bool cached = false;
  {
    std::shared_lock lk(mutex);
    debug("GET OPERATION", "ACQUIRED RLOCK IN", waited());
    if (Cache && usableLocked()) return {*Cache, nullptr};
    cached = Cache.has_value();
  }
  std::unique_lock lk(mutex);
  if (cached) {
    debug("GET OPERATION", "TOKEN REFRESH - ACQUIRED FULL LOCK IN", waited());
    return refreshLoopLocked();
  }
  debug("GET OPERATION", "TOKEN MANAGER NOT INITIALIZED - ACQUIRED FULL LOCK IN", waited());
  if (Cache) return refreshLoopLocked();
  return init();
}

ErrorRef defaultTMImplementation::Refresh() {
  std::unique_lock lk(mutex);
  debug("MANUAL TRIGGER BACKGROUND REFRESH");
  // Before any token there is nothing to refresh: the API-key exchange gets the first one.
  if (!Cache) return init().error;
  return refresh();
}

void defaultTMImplementation::backgroundRefreshFunc() {
  auto since = std::chrono::steady_clock::now();
  std::unique_lock lk(mutex);
  debug("BACKGROUND REFRESH", "ACQUIRED FULL LOCK IN",
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - since).count()) +
            "us");
  if (enableBackgroundRefresh != Switch::On || !Cache) return;
  auto wait = waitingTime(tokenTTL, Cache->Expiration.value_or(0), advisoryRefreshTimeout, mandatoryRefreshTimeout,
                          timeProvider);
  debug("BACKGROUND REFRESH", "TOKEN TTL", wait ? std::to_string(wait->count()) + "ns" : std::string("none"));
  if (wait && *wait < minimumDelta) {
    debug("BACKGROUND REFRESH", "TOKEN NEED UPDATE");
    refresh();
  } else {
    debug("BACKGROUND REFRESH", "TOKEN UPDATE SKIPPED");
    resetTimer();
  }
}

void defaultTMImplementation::resetTimer() {
  if (enableBackgroundRefresh != Switch::On) return;
  std::optional<std::chrono::nanoseconds> wait;
  if (Cache)
    wait = waitingTime(tokenTTL, Cache->Expiration.value_or(0), advisoryRefreshTimeout, mandatoryRefreshTimeout,
                       timeProvider);
  if (!wait) {
    timer.reset();
    return;
  }
  if (timer) {
    timer->Reset(std::max<std::chrono::nanoseconds>(*wait, minimumWait));
    return;
  }
  auto fire = [this] { backgroundRefreshFunc(); };
  auto factory = GetCredentialSettings()->timer;
  timer = factory ? factory(*wait, fire) : timer::NewTimer(*wait, fire);
}

void defaultTMImplementation::stopTimer() {
  if (timer) timer->Stop();
}

void defaultTMImplementation::StopBackgroundRefresh() {
  std::unique_lock lk(mutex);
  stopTimer();
  enableBackgroundRefresh = Switch::Off;
  debug("STOP BACKGROUND REFRESH");
}

void defaultTMImplementation::StartBackgroundRefresh() {
  std::unique_lock lk(mutex);
  enableBackgroundRefresh = Switch::On;
  resetTimer();
  debug("START BACKGROUND REFRESH");
}

}  // namespace tessel::objstore::credentials::veloriniam::tokenmanager
