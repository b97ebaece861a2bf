// Retry classification, the default retryer's delays, the client base, and the request's
// address: URL joining and the host that is sent.
#include <gtest/gtest.h>

#include "core/http.h"
#include "objstore/internal/sdkrand/sdkrand.h"
#include "objstore/sorvane/client/client.h"
#include "objstore/sorvane/request/retry.h"

namespace tessel::objstore {
namespace {

using namespace std::chrono_literals;
using request::Request;
using sorvaneerr::ErrorRef;
using sorvaneerr::New;
using sorvaneerr::Plain;
using Kind = core::TransportError::Kind;

// Makes an ErrorRef from a hand-built TransportError, with no connection attempted. Rows keep the
// meaningless cause "x", so kind and curl_code decide the outcome.
ErrorRef Transport(Kind kind, int curl_code = 0, std::string cause = "x") {
  core::TransportError t;
  t.kind = kind;
  t.curl_code = curl_code;
  t.cause = std::move(cause);
  return sorvaneerr::FromError(core::TransportFailure("GET", "http://127.0.0.1:1/k", t));
}

// Under RequestError the cause decides: plain text such as "something odd" is retryable, while a
// coded cause in no list, such as "Other", is not.
ErrorRef SendFailed(ErrorRef cause) { return New("RequestError", "send request failed", std::move(cause)); }

// The request has empty config and handlers and a null retryer. It is not sent; tests set the
// response, error and counters on it directly.
std::unique_ptr<Request> Req(std::string endpoint = "http://127.0.0.1:1", std::string path = "") {
  client::ClientInfo info;
  info.Endpoint = std::move(endpoint);
  auto op = std::make_shared<request::Operation>();
  op->Name = "GetObject";
  op->HTTPMethod = "GET";
  op->HTTPPath = std::move(path);
  return request::New({}, info, {}, nullptr, op, {}, {});
}

TEST(Classification, ErrorValues) {
  // RequestCanceled is final even over the retryable RequestTimeout, whereas SerializationError
  // and RequestError depend on what they wrap. The two transport resets differ in curl_code alone:
  // 55 while sending is retryable, 56 while reading is not, and both results hold under either
  // wrapper.
  struct Case {
    const char* name;
    ErrorRef err;
    bool retryable;
  } cases[] = {
      {"no error", nullptr, false},
      {"canceled, whatever the cause", New("RequestCanceled", "request context canceled", New("RequestTimeout", "t", nullptr)), false},
      {"code in no list", New("NoSuchKey", "m", nullptr), false},
      {"retryable code", New("RequestTimeout", "m", nullptr), true},
      {"expired credentials", New("ExpiredToken", "m", nullptr), true},
      {"serialization over a retryable code", New("SerializationError", "m", New("RequestTimeout", "t", nullptr)), true},
      {"serialization over broken pipe", New("SerializationError", "m", Plain("write: broken pipe")), true},
      {"serialization over a read reset", New("SerializationError", "m", Plain("read: connection reset by peer")), true},
      {"serialization over a code in no list", New("SerializationError", "m", New("Other", "o", nullptr)), false},
      {"request error over a plain cause", SendFailed(Plain("something odd")), true},
      {"request error over a code in no list", SendFailed(New("Other", "o", nullptr)), false},
      // One row per kind of transport failure.
      {"refused", SendFailed(Transport(Kind::kConnectionRefused)), true},
      {"no such host", SendFailed(Transport(Kind::kNoSuchHost)), true},
      {"connect time-out", SendFailed(Transport(Kind::kConnectTimeout)), true},
      {"reset while sending", SendFailed(Transport(Kind::kConnection, 55)), true},
      {"reset while reading", SendFailed(Transport(Kind::kConnection, 56)), false},
      {"empty reply", SendFailed(Transport(Kind::kConnection, 52)), true},
      {"cut short body", SendFailed(Transport(Kind::kConnection, 18)), true},
      {"cancelled", SendFailed(Transport(Kind::kCancelled)), false},
      {"deadline", SendFailed(Transport(Kind::kDeadlineExceeded)), true},
      {"stalled", SendFailed(Transport(Kind::kStalled)), true},
      {"read reset nested under serialization", New("SerializationError", "m", Transport(Kind::kConnection, 56)), false},
      {"send reset nested under serialization", New("SerializationError", "m", Transport(Kind::kConnection, 55)), true},
  };
  for (const auto& c : cases) EXPECT_EQ(request::IsErrorRetryable(c.err), c.retryable) << c.name;

  EXPECT_TRUE(request::IsErrorRetryable(request::TimeoutErr()));
  EXPECT_TRUE(request::IsErrorThrottle(New("Throttling", "m", nullptr)));
  EXPECT_FALSE(request::IsErrorThrottle(New("throttling", "m", nullptr)));  // codes are exact
  EXPECT_TRUE(request::IsErrorExpiredCreds(New("ExpiredToken", "m", nullptr)));
  EXPECT_FALSE(request::IsErrorExpiredCreds(New("RequestTimeout", "m", nullptr)));
}

TEST(Classification, Requests) {
  // The two answers are independent, so each row states both. Status 503 and 429 count as
  // throttling and not as retryable, 500 is the reverse, and 501 leaves the answer to the error
  // code.
  struct Case {
    const char* name;
    int status;
    const char* code;
    // Codes given on the request itself. At status 400, "Flaky" is retryable through the first
    // list and "SlowDown" is throttling through the second.
    std::vector<std::string> retry_codes;
    std::vector<std::string> throttle_codes;
    bool retryable;
    bool throttle;
  } cases[] = {
      {"500 with a code in no list", 500, "UnknownError", {}, {}, true, false},
      {"501 by the error alone", 501, "UnknownError", {}, {}, false, false},
      {"503 throttles", 503, "UnknownError", {}, {}, false, true},
      {"429 throttles", 429, "UnknownError", {}, {}, false, true},
      {"own throttle code", 400, "SlowDown", {}, {"SlowDown"}, false, true},
      {"own retry code", 400, "Flaky", {"Flaky"}, {}, true, false},
  };
  for (const auto& c : cases) {
    auto r = Req();
    r->HTTPResponse = core::HttpResponse{.status = c.status};
    r->Error = New(c.code, "m", nullptr);
    r->RetryErrorCodes = c.retry_codes;
    r->ThrottleErrorCodes = c.throttle_codes;
    EXPECT_EQ(r->IsErrorRetryable(), c.retryable) << c.name;
    EXPECT_EQ(r->IsErrorThrottle(), c.throttle) << c.name;
  }
}

TEST(DefaultRetryer, DelayBounds) {
  // Delays are drawn at random; a fixed seed before the first draw keeps a failing row repeatable.
  sdkrand::SeededRand().Seed(7);
  // The bounds are a base range doubled per retry already made. An ordinary failure starts at 30
  // to 60 ms, so count 2 gives 30 ms x 4 = 120 ms up to 240 ms; a throttled one starts at 500 ms
  // to 1 s. Retry-After is added on top: "2" at count 0 gives 2.5 s to 3 s. At count 14 the lower
  // bound would be 30 ms x 16384 = 491.52 s, so the range is held at 150 s to 300 s.
  struct Case {
    const char* name;
    int status;
    const char* retry_after;  // nullptr: no header
    int count;
    std::chrono::nanoseconds lo, hi;  // [lo, hi)
  } cases[] = {
      {"first retry", 500, nullptr, 0, 30ms, 60ms},
      {"third retry", 500, nullptr, 2, 120ms, 240ms},
      {"throttled", 502, nullptr, 1, 1s, 2s},
      {"503 adds Retry-After", 503, "2", 0, 2500ms, 3s},
      {"429 adds Retry-After", 429, "1", 0, 1500ms, 2s},
      {"502 ignores Retry-After", 502, "2", 0, 500ms, 1s},
      {"a day is capped at 30 s", 503, "86400", 0, 30500ms, 31s},
      {"too large for the clock: capped too", 503, "9223372036", 0, 30500ms, 31s},
      {"too large for 64 bits: capped too", 429, "92233720368547758070", 0, 30500ms, 31s},
      {"a date is no number", 503, "Wed, 21 Oct 2015 07:28:00 GMT", 0, 500ms, 1s},
      {"capped from 14 on", 500, nullptr, 14, 150s, 300s},
      {"product not formed from 38 on", 500, nullptr, 38, 150s, 300s},
      {"huge counts", 500, nullptr, 100000, 150s, 300s},
  };
  for (const auto& c : cases) {
    auto r = Req();
    r->HTTPResponse = core::HttpResponse{.status = c.status};
    if (c.retry_after) r->HTTPResponse->header.Set("Retry-After", c.retry_after);
    r->Error = New("UnknownError", "unknown error", nullptr);
    r->RetryCount = c.count;
    client::DefaultRetryer d;
    // Must not be 0, which would make the delay zero. RetryRules does not compare the count with
    // this limit: counts 14, 38 and 100000 still get a delay.
    d.NumMaxRetries = 3;
    // One draw could fall inside the bounds by luck, so each row is sampled 200 times.
    for (int i = 0; i < 200; ++i) {
      auto delay = d.RetryRules(*r);
      ASSERT_GE(delay, c.lo) << c.name;
      ASSERT_LT(delay, c.hi) << c.name;
    }
  }
  // No retries allowed: no wait, whatever the header says.
  auto r = Req();
  r->HTTPResponse = core::HttpResponse{.status = 503};
  r->HTTPResponse->header.Set("Retry-After", "86400");
  r->Error = New("UnknownError", "unknown error", nullptr);
  client::DefaultRetryer d;
  d.NumMaxRetries = 0;
  EXPECT_EQ(d.RetryRules(*r), 0ns);
}

// One request is changed step by step, so the order of the checks matters. While Retryable is
// absent, status and code decide; once set, it overrides them: false stops a 500, true lets a 404
// through.
TEST(DefaultRetryer, ShouldRetry) {
  auto r = Req();
  r->HTTPResponse = core::HttpResponse{.status = 500};
  r->Error = New("UnknownError", "m", nullptr);
  client::DefaultRetryer d;
  EXPECT_FALSE(d.ShouldRetry(*r));  // no retries allowed
  d.NumMaxRetries = 3;
  EXPECT_TRUE(d.ShouldRetry(*r));
  r->Retryable = false;
  EXPECT_FALSE(d.ShouldRetry(*r));
  r->HTTPResponse->status = 404;
  r->Retryable = true;
  EXPECT_TRUE(d.ShouldRetry(*r));
}

// Fits the config's retryer field without being a request::Retryer, so the client falls back to
// DefaultRetryer. Its qualified name is part of the warning expected below; renaming or moving it
// changes that text.
struct Foreign : sorvane::RequestRetryer {};

TEST(ClientBase, RetryerChoice) {
  struct Case {
    const char* name;
    // Unset and -1 both mean the default of 3 retries, while 0 is taken literally. The limit also
    // reaches the fallback for a foreign retryer, which gets 2.
    std::optional<int> max;
    bool foreign;
    bool logger;
    int retries;
    size_t warnings;
  } cases[] = {
      {"unset", std::nullopt, false, false, 3, 0},
      {"minus one", -1, false, true, 3, 0},
      {"zero", 0, false, true, 0, 0},
      {"five", 5, false, true, 5, 0},
      {"foreign value with a logger", 2, true, true, 2, 1},
      {"foreign value without a logger", 2, true, false, 2, 0},
  };
  for (const auto& c : cases) {
    // Declared before cfg and cl because the logger they hold appends to it by reference.
    std::vector<std::string> lines;
    sorvane::Config cfg;
    cfg.MaxRetries = c.max;
    if (c.foreign) cfg.Retryer = std::make_shared<Foreign>();
    if (c.logger)
      cfg.WithLogger(std::make_shared<sorvane::LoggerFunc>(
          [&](std::span<const std::string> v) { lines.insert(lines.end(), v.begin(), v.end()); }));
    auto cl = client::New(cfg, {}, {});
    EXPECT_EQ(cl->MaxRetries(), c.retries) << c.name;
    ASSERT_EQ(lines.size(), c.warnings) << c.name;
    if (c.warnings) {
      EXPECT_EQ(lines[0],
                "WARNING: tessel::objstore::(anonymous namespace)::Foreign does not implement request.Retryer; using "
                "DefaultRetryer instead");
    }
    EXPECT_EQ(cl->Handlers.Send.Names(),
              (std::vector<std::string>{"sorvanesdk.client.LogRequest", "sorvanesdk.client.LogResponse"}));
  }
  // A retryer of the right type is used as it is: the pointer checks require the same object on
  // the client and on the request it makes.
  auto own = std::make_shared<client::DefaultRetryer>();
  own->NumMaxRetries = 9;
  sorvane::Config cfg;
  cfg.Retryer = own;
  auto cl = client::New(cfg, {}, {}, {[](client::Client& c) { c.ClientInfo.ServiceName = "s3"; }});
  EXPECT_EQ(cl->Retryer, own);
  EXPECT_EQ(cl->ClientInfo.ServiceName, "s3");
  auto r = cl->NewRequest(std::make_shared<request::Operation>(), {}, {});
  EXPECT_EQ(r->Retryer, own);
  // A request without a retryer is never retried.
  EXPECT_EQ(Req()->Retryer->MaxRetries(), 0);
}

// WillRetry needs Retryable set to true and a count below the limit: with a limit of 2, count 0
// passes and count 2 does not. An absent Retryable means no here, while ShouldRetry then judges
// the status and code.
TEST(Request, WillRetry) {
  auto r = Req();
  auto retryer = std::make_shared<client::DefaultRetryer>();
  retryer->NumMaxRetries = 2;
  r->Retryer = retryer;
  r->Error = New("RequestError", "m", nullptr);
  EXPECT_FALSE(r->WillRetry());  // Retryable absent
  r->Retryable = true;
  EXPECT_TRUE(r->WillRetry());
  r->RetryCount = 2;
  EXPECT_FALSE(r->WillRetry());
}

// Joining leaves one slash between endpoint and path, whether or not the endpoint ends in one. A
// non-empty operation path discards the endpoint's query; an empty one leaves the endpoint
// untouched. Placeholders are still unfilled and unescaped at this stage.
TEST(Request, EndpointAndOperationPath) {
  struct Case {
    const char* endpoint;
    const char* path;
    const char* url;
  } cases[] = {
      {"http://h/base/", "/{Bucket}?acl", "http://h/base/{Bucket}?acl"},
      {"http://h/base", "/{Bucket}/{Key+}", "http://h/base/{Bucket}/{Key+}"},
      {"http://h/?x=1", "/op", "http://h/op"},
      {"http://h/p?x=1", "", "http://h/p?x=1"},
      {"http://h", "/k?versions", "http://h/k?versions"},
  };
  for (const auto& c : cases) {
    auto r = Req(c.endpoint, c.path);
    ASSERT_EQ(r->Error, nullptr) << c.endpoint;
    EXPECT_EQ(r->HTTPRequest.url.String(), c.url) << c.endpoint << " + " << c.path;
  }
  // With a malformed endpoint New still returns a request, and the failure is found in its Error.
  auto bad = Req("http://[::1", "/k");
  ASSERT_NE(bad->Error, nullptr);
  EXPECT_EQ(sorvaneerr::AsError(bad->Error)->Code(), "InvalidEndpointURL");
  EXPECT_TRUE(bad->Error->ErrorText().starts_with("InvalidEndpointURL: invalid endpoint uri\ncaused by: parse "));
  auto post = request::New({}, {.Endpoint = "http://h"}, {}, nullptr, std::make_shared<request::Operation>(), {}, {});
  EXPECT_EQ(post->HTTPRequest.method, "POST");
}

// The port is dropped only if it is the default of its own scheme, so https loses 443 but keeps
// 8443. With nothing to strip, SanitizeHostForHeader leaves host empty.
TEST(Request, HostWithoutDefaultPort) {
  struct Case {
    const char* url;
    const char* host;  // the host that is sent; empty: left alone
  } cases[] = {
      {"https://h:443/", "h"},
      {"HTTPS://h:443/", "h"},
      {"https://h:8443/", ""},
      {"http://h:80/", "h"},
      {"http://[::1]:80/", "::1"},
      {"http://[::1]/", ""},
      {"http://h/", ""},
  };
  for (const auto& c : cases) {
    core::HttpRequest req;
    req.url = *core::URL::Parse(c.url);
    // Set after parsing, so that the capital scheme reaches the function whatever URL::Parse does
    // with its case.
    if (std::string_view(c.url).starts_with("HTTPS")) req.url.scheme = "HTTPS";
    request::SanitizeHostForHeader(req);
    EXPECT_EQ(req.host, c.host) << c.url;
    EXPECT_EQ(req.url.String().empty(), false);
  }
}

}  // namespace
}  // namespace tessel::objstore
