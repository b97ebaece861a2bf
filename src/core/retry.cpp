/*
 * Sends a request repeatedly until it succeeds, fails for good or runs out of tries.
 * RetryableClient::Do runs the loop: it sends through the inner HTTPClient, asks the CheckRetry
 * policy for a verdict, asks Backoff for a wait, and sleeps in a way that the request's context
 * can interrupt. The body is rewound between tries and kept open by a wrapper until Do returns.
 * The default policies, the parsing of Retry-After dates and the temporary change of client time
 * limits are here too.
 */
#include "core/retry.h"

#include <cmath>
#include <ctime>
#include <thread>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/logger.h"
#include "core/utils.h"

namespace tessel::core {
namespace {

using Kind = TransportError::Kind;

// The \z anchor ties the match to the end of the message, so the phrase followed by other text
// does not count.
const RE2& RedirectsErrorRe() {
  static const RE2 re(R"(stopped after \d+ redirects\z)");
  return re;
}

bool NonIdempotent(std::string_view method) { return method == "POST" || method == "PATCH"; }

// Gives a cancelled or expired context the same form as other transport failures, with method and
// URL.
Error ContextFailure(const HttpRequest& req, const Error& ctx_err) {
  return TransportFailure(req.method, req.url.String(), ContextTransportError(ctx_err));
}

// Reads at most 4096 bytes in total, then closes. A short answer is consumed to its end, while a
// long one cannot hold up the retry. The buffer is overwritten on each read because the data is
// discarded.
void DrainAndClose(HttpResponse& resp) {
  if (!resp.body) return;
  char buf[4096];
  size_t left = sizeof buf;
  while (left > 0) {
    auto n = resp.body->Read(buf, left);
    if (!n || *n == 0) break;
    left -= *n;
  }
  resp.body->Close();
}

// Case-sensitive, zero-based as tm_mon expects; -1 makes the date parser reject the text.
int MonthIndex(std::string_view m) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i)
    if (m == kMonths[i]) return i;
  return -1;
}

// Lets every try send the same body: the transport closes what it sent, this keeps it open.
class KeepOpen : public Reader {
 public:
  explicit KeepOpen(std::shared_ptr<Reader> r) : r_(std::move(r)) {}
  Result<size_t> Read(char* buf, size_t n) override { return r_->Read(buf, n); }
  std::optional<int64_t> Size() const override { return r_->Size(); }
  bool Rewind() override { return r_->Rewind(); }
  std::string Name() const override { return r_->Name(); }

 private:
  std::shared_ptr<Reader> r_;
};

// Closes the caller's body on every way out of Do, whether by answer, error or cancelled wait.
struct CloseAtEnd {
  std::shared_ptr<Reader> r;
  ~CloseAtEnd() {
    if (r) r->Close();
  }
};

}  // namespace

void httpLogger::Printf(std::string_view line) {
  auto logger = GetLogger();
  // The level is tested first, so redaction costs nothing when debug logging is off.
  if (logger && logger->IsLogLevelEnabled(LevelDebug)) logger->Log(LevelDebug, RedactSecrets(line));
}

// Tries three layouts in turn. The scan's %n stores how far it got, and comparing that with the
// text's size rejects trailing characters. The weekday must be present but is not compared with
// the date.
std::optional<int64_t> ParseHTTPDate(std::string_view text) {
  std::string s(text);
  char wday[16] = {0}, mon[4] = {0}, zone[8] = {0};
  int day = 0, year = 0, hh = 0, mm = 0, ss = 0, consumed = 0;
  std::tm tm{};
  auto finish = [&](int y) -> std::optional<int64_t> {
    int mi = MonthIndex(mon);
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (mi < 0 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
    tm.tm_year = y - 1900;
    tm.tm_mon = mi;
    tm.tm_mday = day;
    tm.tm_hour = hh;
    tm.tm_min = mm;
    tm.tm_sec = ss;
    // timegm reads the fields as UTC; mktime would shift the result by the machine's time zone.
    return static_cast<int64_t>(timegm(&tm));
  };
  // Mon, 02 Jan 2006 15:04:05 GMT
  if (std::sscanf(s.c_str(), "%15[A-Za-z], %2d %3s %4d %2d:%2d:%2d %7s%n", wday, &day, mon, &year, &hh, &mm, &ss, zone,
                  &consumed) == 8 &&
      consumed == static_cast<int>(s.size()) && std::string_view(zone) == "GMT")
    return finish(year);
  // Monday, 02-Jan-06 15:04:05 GMT
  consumed = 0;
  // Two-digit years pivot at 70: 06 means 2006 and 94 means 1994.
  if (std::sscanf(s.c_str(), "%15[A-Za-z], %2d-%3s-%2d %2d:%2d:%2d %7s%n", wday, &day, mon, &year, &hh, &mm, &ss, zone,
                  &consumed) == 8 &&
      consumed == static_cast<int>(s.size()) && std::string_view(zone) == "GMT")
    return finish(year < 70 ? 2000 + year : 1900 + year);
  // Mon Jan  2 15:04:05 2006
  consumed = 0;
  // This layout has no zone and is taken as UTC. %d skips the padding space before a one-digit
  // day.
  if (std::sscanf(s.c_str(), "%15[A-Za-z] %3s %d %2d:%2d:%2d %4d%n", wday, mon, &day, &hh, &mm, &ss, &year, &consumed) ==
          7 &&
      consumed == static_cast<int>(s.size()))
    return finish(year);
  return std::nullopt;
}

// Leaves out leading zero units but keeps the inner ones: 90000 ms gives "1m30s" and 3661500 ms
// gives "1h1m1.5s".
std::string FormatDuration(Duration d) {
  int64_t ms = d.count();
  if (ms == 0) return "0s";
  std::string sign = ms < 0 ? "-" : "";
  if (ms < 0) ms = -ms;
  if (ms < 1000) return fmt::format("{}{}ms", sign, ms);
  auto secs = [](int64_t v) {
    std::string out = std::to_string(v / 1000);
    if (int64_t frac = v % 1000; frac != 0) {
      // Padding to three digits keeps the fraction's place value: 1050 ms gives "050", trimmed to
      // "05", hence "1.05s" and not "1.5s".
      std::string f = fmt::format("{:03d}", frac);
      while (!f.empty() && f.back() == '0') f.pop_back();
      out += "." + f;
    }
    return out + "s";
  };
  int64_t h = ms / 3600000, m = (ms / 60000) % 60, rest = ms % 60000;
  if (h > 0) return fmt::format("{}{}h{}m{}", sign, h, m, secs(rest));
  if (m > 0) return fmt::format("{}{}m{}", sign, m, secs(rest));
  return sign + secs(rest);
}

// A finished context comes first and overrides even a good answer. Redirect loops, unsupported
// schemes and unknown authorities would fail again the same way, so they are final; other failures
// are retried. Among answers, 429 and the 5xx range except 501 are retried, and no error is set
// for them, so the last answer reaches the caller once the tries run out.
RetryDecision DovarodOzeziSDKRetryPolicy(const HttpRequest& request, const HttpResponse* answer, const Error* failure) {
  if (request.ctx)
    if (auto err = request.ctx->Err()) return RetryDecision{false, ContextFailure(request, *err)};
  if (failure != nullptr) {
    const auto* te = failure->As<TransportError>();
    bool redirects = RE2::PartialMatch(failure->message(), RedirectsErrorRe()) ||
                     (te && te->kind == Kind::kTooManyRedirects);
    bool scheme = failure->message().find("unsupported protocol scheme") != std::string::npos ||
                  (te && te->kind == Kind::kUnsupportedScheme);
    bool authority = te && te->kind == Kind::kUnknownAuthority;
    if (redirects || scheme || authority) return RetryDecision{false, *failure};
    return RetryDecision{true, std::nullopt};
  }
  if (answer != nullptr) {
    int s = answer->status;
    if (s == 429 || (s >= 500 && s <= 599 && s != 501)) return RetryDecision{true, std::nullopt};
  }
  return RetryDecision{false, std::nullopt};
}

// A usable Retry-After takes precedence over the exponential wait. An unreadable one is ignored.
Duration DovarodOzeziSDKBackoffPolicy(Duration min, Duration max, int attempt, const HttpResponse* answer) {
  if (answer != nullptr) {
    if (auto ra = answer->header.Get("Retry-After")) {
      // Whatever the server asks for, the wait never exceeds the configured maximum.
      const std::string& v = *ra;
      bool digits = !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
      if (digits) {
        // Twelve digits still fit when converted to milliseconds; longer numbers could overflow,
        // and they are far above a sensible maximum anyway.
        if (v.size() > 12) return max;
        Duration d = std::chrono::seconds(std::stoll(v));
        return std::min(d, max);
      }
      if (auto when = ParseHTTPDate(v)) {
        int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        int64_t wait = *when * 1000 - now_ms;
        // A date already past means no wait at all; the minimum is not applied.
        if (wait <= 0) return Duration(0);
        return std::min(Duration(wait), max);
      }
    }
  }
  // Doubles per attempt: with 1000 and 30000 ms the waits are 1, 2, 4, 8 and 16 s, then 30 s.
  double mult = std::pow(2.0, attempt) * static_cast<double>(min.count());
  // The negated test also catches NaN, and it runs before the cast, which is undefined for a
  // double too large for int64_t.
  if (!(mult <= static_cast<double>(max.count()))) return max;
  return Duration(static_cast<int64_t>(mult));
}

std::shared_ptr<RetryableClient> NewRetryableClientWithHTTPClient(std::shared_ptr<HttpClient> client) {
  auto rc = std::make_shared<RetryableClient>();
  rc->HTTPClient = client ? std::move(client) : DefaultHTTPClient();
  rc->CheckRetry = DovarodOzeziSDKRetryPolicy;
  rc->Backoff = DovarodOzeziSDKBackoffPolicy;
  return rc;
}

// The pointer is borrowed from the client's transport, so it must not outlive it.
RetryableClient* isRetryableClient(const HttpClient* client) {
  if (client == nullptr) return nullptr;
  auto* rt = dynamic_cast<RetryTransport*>(client->transport.get());
  return rt ? rt->client().get() : nullptr;
}

Result<HttpResponse> RetryableClient::Do(HttpRequest& request) {
  // Every try sends the whole body again; one that cannot be rewound (a pipe, a stream being
  // made) goes once, as holding it whole to send again could take any amount of memory.
  const bool once = request.body && !request.body->Rewind();
  // Takes the original reader before the next line wraps it, because KeepOpen does not forward
  // Close.
  CloseAtEnd body_guard{request.body};
  if (request.body) request.body = std::make_shared<KeepOpen>(request.body);
  // Redacted on its own: a masked query value would otherwise run to the line's end.
  const std::string url = request.url.Redacted();
  httpLogger::Printf(fmt::format("[DEBUG] {} {}", request.method, url));
  auto check = CheckRetry ? CheckRetry : CheckRetryFn(DovarodOzeziSDKRetryPolicy);
  auto backoff = Backoff ? Backoff : BackoffFn(DovarodOzeziSDKBackoffPolicy);

  for (int attempt = 0;; ++attempt) {
    // The first try needs no rewind, as the test for once above has already done it.
    if (attempt > 0 && request.body) request.body->Rewind();
    Result<HttpResponse> res = HTTPClient->Do(request);
    // Both pointers look into res and are valid only while this try's result lives.
    const HttpResponse* answer = res ? &*res : nullptr;
    const Error* failure = res ? nullptr : &res.error();
    RetryDecision d = check(request, answer, failure);
    if (failure != nullptr)
      httpLogger::Printf(fmt::format("[ERR] {} {} request failed: {}", request.method, url, failure->message()));

    if (d.retry && NonIdempotent(request.method) && !RetryNonIdempotent) {
      // Only a failure before any byte left may be sent again.
      const auto* te = failure ? failure->As<TransportError>() : nullptr;
      // With an answer there is no transport error, so te is null: a POST answered with 503 is
      // returned, not sent again.
      if (!te || te->maybe_received) d.retry = false;
    }
    if (d.err) {
      // The policy's error replaces the answer, so nobody else will close its body.
      if (res && res->body) res->body->Close();
      return Fail(*d.err);
    }
    // RetryMax counts the repeats, not the tries: 4 allows five sends. The last result is returned
    // as it is, with its body still open for the caller.
    int remain = RetryMax - attempt;
    if (!d.retry || remain <= 0 || once) return res;

    Duration wait = backoff(RetryWaitMin, RetryWaitMax, attempt, answer);
    std::string desc = fmt::format("{} {}", request.method, url);
    if (answer != nullptr) desc += fmt::format(" (status: {})", answer->status);
    // Released before the wait, so the old answer is not held open during the sleep.
    if (res) DrainAndClose(*res);
    httpLogger::Printf(fmt::format("[DEBUG] {}: retrying in {} ({} left)", desc, FormatDuration(wait), remain));
    if (request.ctx) {
      // An interrupted sleep ends the request with the context's error, or with a cancellation if
      // it reports none.
      if (!request.ctx->SleepFor(wait)) {
        auto err = request.ctx->Err();
        return Fail(ContextFailure(request, err ? *err : Error(kContextCanceled)));
      }
    } else {
      std::this_thread::sleep_for(wait);
    }
  }
}

// Stores the old limits before changing them. The inner client is added only if it is a different
// object, and the shared pointers keep both alive until the destructor runs. A null client leaves
// saved_ empty, so nothing is changed or restored.
ScopedTimeLimit::ScopedTimeLimit(const std::shared_ptr<HttpClient>& client, Duration limit) {
  if (!client) return;
  saved_.emplace_back(client, client->timeout);
  if (auto* retry = dynamic_cast<RetryTransport*>(client->transport.get()))
    if (const auto& inner = retry->client()->HTTPClient; inner && inner != client)
      saved_.emplace_back(inner, inner->timeout);
  for (auto& [c, previous] : saved_) c->timeout = limit;
}

// Restores in reverse order of saving.
ScopedTimeLimit::~ScopedTimeLimit() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) it->first->timeout = it->second;
}

}  // namespace tessel::core
