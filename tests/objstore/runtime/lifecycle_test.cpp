// The request lifecycle against the local test platform: addressing, bodies resent from their
// start, retries counted on the server, transport failures, cancellation during the back-off,
// the core steps and the debug lines of each stage.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/http.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/platform_suite.h"
#include "fakeplatform/test_env.h"
#include "objstore/sorvane/client/client.h"
#include "objstore/sorvane/corehandlers/handlers.h"
#include "objstore/sorvane/credentials/credentials.h"
#include "objstore/sorvane/defaults/defaults.h"
#include "objstore/sorvane/request/validation.h"

namespace tessel::objstore {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using request::Request;
using sorvaneerr::AsError;

std::string Code(const sorvaneerr::ErrorRef& e) {
  const auto* c = AsError(e);
  return c ? c->Code() : std::string("<none>");
}

// A stream that can neither seek nor tell its length.
class PlainReader : public core::Reader {
 public:
  explicit PlainReader(std::string d) : r_(std::move(d)) {}
  Result<size_t> Read(char* b, size_t n) override { return r_.Read(b, n); }

 private:
  core::StringReader r_;
};

// Binding to port 0 makes the system choose a free port, which getsockname then reports. The
// socket never listens and is closed again, so a connection to that port is refused as long as no
// other program takes it.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The port is stored in network byte order and has to be turned round before it goes into a URL.
  return ntohs(a.sin_port);
}

class Lifecycle : public fake::PlatformSuite {
 protected:
  void SetUp() override {
    PlatformSuite::SetUp();
    delays_.clear();
    lines_.clear();
  }

  // A client over the default lists whose waits between attempts are recorded, not slept.
  std::shared_ptr<client::Client> Client(std::string endpoint = "", std::optional<int> retries = 3,
                                         sorvane::LogLevelType level = sorvane::LogLevelOff) {
    // The client starts from the default settings and handler lists, so these tests exercise what
    // a real client runs. Only the region, the log level, the sleep and the logger are replaced,
    // and the retry count if one is given.
    sorvane::Config cfg = defaults::Config();
    cfg.WithRegion("us-south").WithLogLevel(level);
    // Without a count the default configuration's -1 stays in place, for which the retry table
    // further down expects three retries.
    if (retries) cfg.WithMaxRetries(*retries);
    // Both this function and the logger below write into the fixture, so a client must not be used
    // after its test has ended.
    cfg.WithSleepDelay([this](std::chrono::nanoseconds d) { delays_.push_back(d); });
    cfg.WithLogger(std::make_shared<sorvane::LoggerFunc>(
        [this](std::span<const std::string> v) { lines_.insert(lines_.end(), v.begin(), v.end()); }));
    client::ClientInfo info;
    info.ServiceName = "s3";
    info.Endpoint = endpoint.empty() ? platform_->http_url() : endpoint;
    auto handlers = defaults::Handlers();
    // The default Validate list checks only the endpoint settings; checking the input is added
    // here, behind it.
    handlers.Validate.PushBackNamed(corehandlers::ValidateParametersHandler());
    return client::New(cfg, info, handlers);
  }
  static std::shared_ptr<request::Operation> Op(std::string name, std::string method, std::string path) {
    auto op = std::make_shared<request::Operation>();
    op->Name = std::move(name);
    op->HTTPMethod = std::move(method);
    op->HTTPPath = std::move(path);
    return op;
  }
  // Counts what the server received. Retries are judged by this and not only by the request's own
  // counter.
  static size_t Count(std::string_view method, std::string_view path) {
    return platform_->Requests(method, path).size();
  }

  // One entry for each wait between attempts, in order, so its size is also the number of
  // back-offs.
  std::vector<std::chrono::nanoseconds> delays_;
  std::vector<std::string> lines_;
};

TEST_F(Lifecycle, AddressAndUserAgent) {
  home_->Set("SORVANE_EXECUTION_ENV", "batch");
  platform_->AddRoute("GET", "/base/bucket/key", {fake::Answer::Text(200, "ok")});
  // The endpoint ends in a slash and the operation's path begins with one; the join must leave a
  // single slash. The endpoint's own path is kept in front, and the query written in the
  // operation's path arrives as a query.
  auto r = Client(platform_->http_url() + "/base/")->NewRequest(Op("GetObjectAcl", "GET", "/bucket/key?acl"), {}, {});
  ASSERT_EQ(r->Send(), nullptr);
  auto got = platform_->Requests("GET", "/base/bucket/key");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "/base/bucket/key?acl");
  // The library's text comes first and the execution environment is appended to it, following the
  // order of the default Build handlers.
  EXPECT_EQ(got[0].header("User-Agent"), corehandlers::UserAgentText() + " exec-env/batch");
  EXPECT_THAT(corehandlers::UserAgentText(), StartsWith("velorin-quarnel-sdk/1.10.0 ("));
  EXPECT_EQ(r->HTTPResponse->status, 200);
  home_->Set("SORVANE_EXECUTION_ENV", "");
}

TEST_F(Lifecycle, SeekableBodyResentFromItsStart) {
  // Two failures and then a success make three attempts, enough to see the body rewound more than
  // once.
  platform_->AddRoute("PUT", "/b/offset",
                      {fake::Answer::Text(500, "a"), fake::Answer::Text(500, "b"), fake::Answer::Text(200, "")});
  auto r = Client()->NewRequest(Op("PutObject", "PUT", "/b/offset"), {}, {});
  auto body = std::make_shared<sorvane::BytesReader>("01234abcdefghij");
  // The body starts 5 bytes in, so 10 of its 15 bytes are to be sent. Rewinding to 0 would resend
  // the skipped "01234", and not rewinding at all would send nothing.
  ASSERT_TRUE(body->Seek(5, sorvane::Whence::kStart));
  r->SetReaderBody(body);
  // The start is taken from the reader's position when the body is set, so the seek has to come
  // first.
  EXPECT_EQ(r->BodyStart, 5);
  ASSERT_EQ(r->Send(), nullptr);
  auto got = platform_->Requests("PUT", "/b/offset");
  ASSERT_EQ(got.size(), 3u);
  for (const auto& g : got) {
    EXPECT_EQ(g.body, "abcdefghij");
    EXPECT_EQ(g.header("Content-Length"), "10");
  }
  EXPECT_EQ(r->RetryCount, 2);
  ASSERT_EQ(delays_.size(), 2u);
  // The first wait falls between 30 and 60 ms and the second in twice that range. The waits vary
  // within these bounds, so only the bounds are checked.
  EXPECT_GE(delays_[0], 30ms);
  EXPECT_LT(delays_[0], 60ms);
  EXPECT_GE(delays_[1], 60ms);
  EXPECT_LT(delays_[1], 120ms);
}

TEST_F(Lifecycle, UnseekableBodyNeverRetried) {
  platform_->AddRoute("PUT", "/b/stream", {fake::Answer::Text(500, "no")});
  auto r = Client()->NewRequest(Op("PutObject", "PUT", "/b/stream"), {}, {});
  // Reading the stream uses it up, so a second attempt could not send the same bytes. The 500 is
  // therefore final even though three retries are allowed.
  r->SetStreamingBody(std::make_shared<PlainReader>("streamed bytes"));
  auto err = r->Send();
  EXPECT_EQ(Code(err), "UnknownError");
  auto got = platform_->Requests("PUT", "/b/stream");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "streamed bytes");
  // With no way to learn the length beforehand, the request goes out without this header.
  EXPECT_FALSE(got[0].header("Content-Length"));
  // No wait was recorded, so the retry was ruled out before the back-off and not after it.
  EXPECT_TRUE(delays_.empty());
}

// A declared length frames a stream of unknown length: a longer one is cut at it, a shorter one
// fails at its end instead of waiting for bytes that never come; neither is tried again.
TEST_F(Lifecycle, DeclaredLengthFramesAStream) {
  struct Case {
    const char* name;
    const char* declared;
    size_t sent;
    const char* failure;  // "": success
    const char* received;
  } cases[] = {
      {"longer stream cut", "10", 231, "", "xxxxxxxxxx"},
      {"shorter stream fails", "231", 10, "http: ContentLength=231 with Body length 10", nullptr},
  };
  // The 3 s stall limit is longer than the 2500 ms allowed for a send below. A request that ended
  // only because the stall limit struck would thus fail the time check.
  core::SetTransportTimeouts({.connect = 5s, .stall = 3s});  // the wait it must not need
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->Clear();
    platform_->AddRoute("PUT", "/b/framed", {fake::Answer::Text(200, "")});
    auto r = Client()->NewRequest(Op("PutObject", "PUT", "/b/framed"), {}, {});
    r->SetStreamingBody(std::make_shared<PlainReader>(std::string(c.sent, 'x')));
    // The length is declared through the header, as the stream itself cannot supply one.
    r->HTTPRequest.header.Set("Content-Length", c.declared);
    const auto start = std::chrono::steady_clock::now();
    auto err = r->Send();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    if (*c.failure) {
      ASSERT_NE(err, nullptr);
      EXPECT_THAT(err->ErrorText(), HasSubstr(c.failure));
      EXPECT_EQ(r->RetryCount, 0);
    } else {
      EXPECT_EQ(err, nullptr) << err->ErrorText();
      auto got = platform_->Requests("PUT", "/b/framed");
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].body, c.received);
    }
  }
  // The timeouts apply to all transports in the process, so the default values are set again for
  // the tests that follow.
  core::SetTransportTimeouts({});
}

TEST_F(Lifecycle, RetriesCountedOnTheServer) {
  // The number of requests is the retries used plus the first attempt. Each pair in delays bounds
  // one wait, from the first value up to but not including the second.
  struct Case {
    const char* name;
    std::vector<fake::Answer> answers;
    std::optional<int> retries;
    size_t requests;
    int status;
    std::vector<std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds>> delays;
  } cases[] = {
      {"500 until the retries run out", {fake::Answer::Text(500, "x")}, 2, 3, 500, {{30ms, 60ms}, {60ms, 120ms}}},
      {"default of three retries", {fake::Answer::Text(500, "x")}, std::nullopt, 4, 500,
       {{30ms, 60ms}, {60ms, 120ms}, {120ms, 240ms}}},
      {"503 with Retry-After, then 429",
       {{.status = 503, .headers = {{"Retry-After", "1"}}}, fake::Answer::Text(429, ""), fake::Answer::Text(200, "")},
       3, 3, 200, {{1500ms, 2s}, {1s, 2s}}},
      {"no retries", {fake::Answer::Text(500, "x")}, 0, 1, 500, {}},
      {"404 is final", {fake::Answer::Text(404, "x")}, 3, 1, 404, {}},
  };
  int n = 0;
  for (auto& c : cases) {
    // Each row has a path of its own, so the count on the server starts at zero. A route gives its
    // answers in turn and repeats the last one, so a single 500 lasts for all the attempts.
    std::string path = "/retry/" + std::to_string(n++);
    platform_->AddRoute("GET", path, c.answers);
    delays_.clear();
    auto r = Client("", c.retries)->NewRequest(Op("GetObject", "GET", path), {}, {});
    auto err = r->Send();
    EXPECT_EQ(Count("GET", path), c.requests) << c.name;
    EXPECT_EQ(r->HTTPResponse->status, c.status) << c.name;
    EXPECT_EQ(err == nullptr, c.status == 200) << c.name;
    // The number of waits must match before the loop indexes both lists. Ordinary failures start
    // at 30 to 60 ms and double. The throttled row fits a base of 500 ms to 1 s: plus the second
    // from Retry-After that is 1500 ms to 2 s, and doubled for the next attempt 1 to 2 s.
    ASSERT_EQ(delays_.size(), c.delays.size()) << c.name;
    for (size_t i = 0; i < c.delays.size(); ++i) {
      EXPECT_GE(delays_[i], c.delays[i].first) << c.name << " #" << i;
      EXPECT_LT(delays_[i], c.delays[i].second) << c.name << " #" << i;
    }
  }
}

TEST_F(Lifecycle, TransportFailures) {
  // Refused: retried as far as allowed, then the send error with its cause.
  std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort());
  auto r = Client(refused, 2, sorvane::LogLevelDebugErrors)->NewRequest(Op("GetObject", "GET", "/k"), {}, {});
  auto err = r->Send();
  EXPECT_EQ(Code(err), "RequestError");
  EXPECT_THAT(err->ErrorText(), StartsWith("RequestError: send request failed\ncaused by: Get \"" + refused + "/k\": dial tcp"));
  EXPECT_THAT(err->ErrorText(), HasSubstr("connection refused"));
  EXPECT_EQ(r->RetryCount, 2);
  // A response object exists even when no answer came, with status 0 marking that case. Handlers
  // can read the status without testing for a missing response.
  EXPECT_EQ(r->HTTPResponse->status, 0);
  std::vector<std::string> failures;
  for (const auto& l : lines_)
    if (l.starts_with("DEBUG: Send Request")) failures.push_back(l);
  // Two retries make three attempts, numbered from 0, so the last line reads "attempt 2/2".
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0], "DEBUG: Send Request s3/GetObject failed, attempt 0/2, error " + err->ErrorText());
  EXPECT_THAT(failures[2], StartsWith("DEBUG: Send Request s3/GetObject failed, attempt 2/2, error "));

  // A connection cut in the middle of the body fails the decoding step that reads it.
  platform_->AddRoute("GET", "/b/cut", {{.status = 200, .body = std::string(4000, 'z'), .close_mid_body = true}});
  lines_.clear();
  auto cut = Client("", 1, sorvane::LogLevelDebugErrors)->NewRequest(Op("GetObject", "GET", "/b/cut"), {}, {});
  // The default Unmarshal list is empty, so without this handler the cut would go unnoticed. It
  // puts the read error into the request, as a decoder would.
  cut->Handlers.Unmarshal.PushBackNamed({"read body", [](Request& req) {
                                           auto all = core::ReadAll(*req.HTTPResponse->body);
                                           if (!all)
                                             req.Error = sorvaneerr::New("SerializationError", "failed to read body",
                                                                         sorvaneerr::FromError(all.error()));
                                         }});
  err = cut->Send();
  EXPECT_EQ(Code(err), "SerializationError");
  EXPECT_EQ(Count("GET", "/b/cut"), 2u);  // a cut-short answer counts as worth one more try
  failures.clear();
  for (const auto& l : lines_)
    if (l.starts_with("DEBUG: Unmarshal Response")) failures.push_back(l);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_THAT(failures[0], StartsWith("DEBUG: Unmarshal Response s3/GetObject failed, attempt 0/1, error "
                                      "SerializationError: failed to read body\ncaused by: "));
  EXPECT_THAT(failures[1], StartsWith("DEBUG: Unmarshal Response s3/GetObject failed, attempt 1/1, error "));
}

TEST_F(Lifecycle, CancelledDuringTheBackOff) {
  platform_->AddRoute("GET", "/b/cancel", {fake::Answer::Text(500, "x")});
  // With an injected sleep that cancels: the next attempt stops before anything is sent.
  auto ctx = core::Context::WithCancel();
  auto c = Client();
  // The sleep function is replaced on the client before the request is made from it. Cancelling
  // here puts the cancellation exactly between two attempts, with no timing involved.
  c->Config.SleepDelay = [&](std::chrono::nanoseconds) { ctx->Cancel(); };
  auto r = c->NewRequest(Op("GetObject", "GET", "/b/cancel"), {}, {});
  r->SetContext(*ctx);
  auto err = r->Send();
  EXPECT_EQ(Code(err), "RequestCanceled");
  EXPECT_EQ(err->ErrorText(), "RequestCanceled: request context canceled\ncaused by: context canceled");
  // The cancelled request is marked as not retryable, so the remaining retries are not spent on
  // it. One request on the server confirms that the second attempt was never sent.
  EXPECT_EQ(r->Retryable, false);
  EXPECT_EQ(Count("GET", "/b/cancel"), 1u);

  // Without one: the context-aware wait ends early and the request is not tried again.
  platform_->Clear();
  auto slow = std::make_shared<client::DefaultRetryer>();
  slow->NumMaxRetries = 3;
  // A shortest wait of 60 s ensures that a send which finishes within the 20 s bound below had its
  // back-off cut short.
  slow->MinRetryDelay = 60s;
  auto c2 = Client();
  // Removing the injected function makes the request use its own wait, the one that watches the
  // context.
  c2->Config.SleepDelay = nullptr;
  c2->Retryer = slow;
  auto ctx2 = core::Context::WithCancel();
  auto r2 = c2->NewRequest(Op("GetObject", "GET", "/b/cancel"), {}, {});
  r2->SetContext(*ctx2);
  std::thread canceller([&] {
    // Cancelling before the first request arrives would test something else, so the thread waits
    // for it and then leaves 50 ms for the answer to come back and the back-off to begin.
    platform_->WaitForRequests(1, 5s);
    std::this_thread::sleep_for(50ms);
    ctx2->Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  err = r2->Send();
  // The thread refers to ctx2 and has to end before a failing check could leave the test.
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_EQ(Code(err), "RequestCanceled");
  EXPECT_EQ(r2->Retryable, false);
  EXPECT_EQ(Count("GET", "/b/cancel"), 1u);
}

TEST_F(Lifecycle, BadEndpointSendsNothing) {
  // The bracket of the address is never closed, so the URL cannot be parsed and the request
  // carries an error from its creation.
  auto r = Client("http://[::1")->NewRequest(Op("GetObject", "GET", "/k"), {}, {});
  int completed = 0;
  r->Handlers.Complete.PushBack([&](Request&) { ++completed; });
  auto err = r->Send();
  EXPECT_EQ(Code(err), "InvalidEndpointURL");
  // The Complete handlers run once even if nothing was sent, so clean-up placed there can rely on
  // being called.
  EXPECT_EQ(completed, 1);
  ASSERT_TRUE(r->HTTPResponse);
  EXPECT_EQ(r->HTTPResponse->status, 0);
  EXPECT_TRUE(platform_->Requests().empty());
}

TEST_F(Lifecycle, ValidationBeforeSending) {
  // A Record may hold any type with such a Validate method. With a bucket the set stays empty and
  // AsValidationError gives null, meaning valid.
  struct Input {
    std::optional<std::string> Bucket;
    sorvaneerr::ErrorRef Validate() const {
      request::ErrInvalidParams p("GetObjectInput");
      if (!Bucket) p.Add(request::NewErrParamRequired("Bucket"));
      return request::AsValidationError(std::move(p));
    }
  };
  // A region is asked of anonymous requests and key pairs alike, and only the "oauth" credentials
  // go without. A null creds leaves the default, which is anonymous, and a null input gives an
  // empty Record with nothing to validate.
  struct Case {
    const char* name;
    std::string region;
    sorvane::CredentialsRef creds;
    std::string endpoint;
    std::shared_ptr<Input> input;
    std::string code;  // "": sent
  } cases[] = {
      {"invalid input", "r", nullptr, "", std::make_shared<Input>(), "InvalidParameter"},
      {"valid input", "r", nullptr, "", std::make_shared<Input>(Input{"b"}), ""},
      {"anonymous without region", "", nullptr, "", nullptr, "MissingRegion"},
      {"key pair without region", "", credentials::NewStaticCredentials("id", "secret", ""), "", nullptr,
       "MissingRegion"},
      {"empty key pair", "r", credentials::NewStaticCredentials("", "", ""), "", nullptr, "EmptyStaticCreds"},
      {"bearer token needs no region", "",
       std::make_shared<credentials::Credentials>(std::make_shared<credentials::StaticProvider>(
           credentials::Value{.AccessKeyID = "a", .SecretAccessKey = "b", .ProviderType = "oauth"})),
       "", nullptr, ""},
  };
  platform_->AddRoute("GET", "/v/k", {fake::Answer::Text(200, "")});
  for (const auto& c : cases) {
    // Clear forgets the recorded requests but keeps the routes, so the route added before the loop
    // still answers.
    platform_->Clear();
    auto cl = Client(c.endpoint, 0, sorvane::LogLevelDebugErrors);
    // Client always sets a region, so the row's value, which may be empty, is put in afterwards.
    cl->Config.Region = c.region;
    if (c.creds) cl->Config.Credentials = c.creds;
    lines_.clear();
    auto r = cl->NewRequest(Op("GetObject", "GET", "/v/k"), c.input ? request::Record(c.input) : request::Record(), {});
    auto err = r->Send();
    EXPECT_EQ(err ? Code(err) : "", c.code) << c.name;
    // A row with an error code must not reach the server at all, while the valid ones are sent
    // once.
    EXPECT_EQ(platform_->Requests().size(), c.code.empty() ? 1u : 0u) << c.name;
    if (c.code.empty()) continue;
    // A request that fails before sending logs the three stages it passed, none retrying.
    ASSERT_EQ(lines_.size(), 3u) << c.name;
    // Signing includes building and building includes validation, so one error is reported by each
    // on the way out, innermost first. All three lines carry the same error text.
    const char* stages[] = {"Validate Request", "Build Request", "Sign Request"};
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(lines_[i], std::string("DEBUG: ") + stages[i] + " s3/GetObject failed, not retrying, error " + err->ErrorText())
          << c.name;
  }
  auto r = Client()->NewRequest(Op("GetObject", "GET", "/v/k"), request::Record(std::make_shared<Input>()), {});
  EXPECT_EQ(r->Send()->ErrorText(),
            "InvalidParameter: 1 validation error(s) found.\n- missing required field, GetObjectInput.Bucket.\n");
  auto missing = Client()->NewRequest(Op("GetObject", "GET", "/v/k"), {}, {});
  // The endpoint is removed from the request itself, because Client would replace an empty one by
  // the platform's address.
  missing->ClientInfo.Endpoint.clear();
  // Compared by reference: Send hands back the shared error object unwrapped.
  EXPECT_EQ(missing->Send(), sorvaneerr::ErrMissingEndpoint());
}

TEST_F(Lifecycle, Redirects) {
  platform_->AddRoute("GET", "/r/nowhere", {fake::Answer::Text(301, "")});
  platform_->AddRoute("GET", "/r/moved", {{.status = 302, .redirect_to = "/r/target"}});
  platform_->AddRoute("GET", "/r/target", {fake::Answer::Text(200, "here")});
  // A redirect that is followed shows only the target's answer. With no_follow the 302 is itself
  // the final answer and counts as a failure, and the target must see no request. A 301 that names
  // no target ends the same way.
  struct Case {
    const char* path;
    bool no_follow;
    int status;
    std::string code;
    size_t target_hits;
  } cases[] = {
      {"/r/nowhere", false, 301, "UnknownError", 0},
      {"/r/moved", false, 200, "", 1},
      {"/r/moved", true, 302, "UnknownError", 0},
  };
  for (const auto& c : cases) {
    platform_->Clear();
    auto r = Client("", 0)->NewRequest(Op("GetObject", "GET", c.path), {}, {});
    r->DisableFollowRedirects = c.no_follow;
    auto err = r->Send();
    EXPECT_EQ(r->HTTPResponse->status, c.status) << c.path;
    EXPECT_EQ(err ? Code(err) : "", c.code) << c.path;
    EXPECT_EQ(Count("GET", "/r/target"), c.target_hits) << c.path;
  }
}

// A transport that fails the way a client does on a redirect it cannot follow.
class NoLocationTransport : public core::Transport {
 public:
  Result<core::HttpResponse> RoundTrip(core::HttpRequest& r) override {
    core::TransportError t;
    // The text begins with the status code, and this is the only place where the code appears,
    // since no response is returned.
    t.cause = "301 response missing Location header";
    return Fail(core::TransportFailure(r.method, r.url.String(), t));
  }
};

TEST_F(Lifecycle, StatusInASendErrorIsAnAnswer) {
  auto cl = Client("", 3);
  cl->Config.HTTPClient = std::make_shared<core::HttpClient>(std::make_shared<NoLocationTransport>());
  auto r = cl->NewRequest(Op("GetObject", "GET", "/k"), {}, {});
  auto err = r->Send();
  // The status is recovered from the error's text. The reason phrase is not part of that text, so
  // it comes from the code.
  EXPECT_EQ(r->HTTPResponse->status, 301);
  EXPECT_EQ(r->HTTPResponse->reason, "Moved Permanently");
  // From there on it is treated as an answer with a bad status: the send error does not show as
  // the cause, and a 301 is not retried although three retries are allowed.
  EXPECT_EQ(err->ErrorText(), "UnknownError: unknown error");
  EXPECT_EQ(r->RetryCount, 0);
}

TEST_F(Lifecycle, CoreSteps) {
  // Content length from the header or the body; a body of known length must agree with the header.
  struct Case {
    const char* header;  // nullptr: none
    std::string body;
    std::optional<int64_t> length;
    const char* refused = "";  // the cause's text when the body disagrees
  } cases[] = {{"0", "abc", std::nullopt, "http: ContentLength=0 with Body length 3"},
               {"abc", "abc", std::nullopt},
               {"12", "abc", std::nullopt, "http: ContentLength=12 with Body length 3"},
               {"3", "abc", 3},
               {"0", "", std::nullopt},
               {nullptr, "", std::nullopt},
               {nullptr, "abcd", 4}};
  for (const auto& c : cases) {
    auto r = Client()->NewRequest(Op("PutObject", "PUT", "/k"), {}, {});
    r->SetStringBody(c.body);
    if (c.header) r->HTTPRequest.header.Set("Content-Length", c.header);
    // The handler is called directly, outside its list, so no other step can touch the length.
    corehandlers::BuildContentLengthHandler().Fn(*r);
    if (*c.refused) {
      EXPECT_EQ(Code(r->Error), "SerializationError") << c.header;
      EXPECT_THAT(r->Error ? r->Error->ErrorText() : "", HasSubstr(c.refused));
      // A refused request has no length worth checking.
      continue;
    }
    EXPECT_EQ(r->Error, nullptr) << (c.header ? c.header : "-") << "/" << c.body;
    EXPECT_EQ(r->HTTPRequest.content_length, c.length) << (c.header ? c.header : "-") << "/" << c.body;
    // The header must say the same as content_length, which includes being absent when there is no
    // length. A leftover "0" or "abc" would fail here.
    EXPECT_EQ(r->HTTPRequest.header.Get("Content-Length"),
              c.length ? std::optional<std::string>(std::to_string(*c.length)) : std::nullopt);
  }
  // An old signature is signed again, with a line on standard error.
  struct Sig {
    std::chrono::seconds age;
    bool anonymous;
    int signs;
  } sigs[] = {{301s, false, 2}, {240s, false, 1}, {3600s, true, 1}};
  for (const auto& s : sigs) {
    auto cl = Client();
    if (!s.anonymous) cl->Config.Credentials = credentials::NewStaticCredentials("id", "secret", "");
    auto r = cl->NewRequest(Op("GetObject", "GET", "/k"), {}, {});
    int signs = 0;
    // Placed at the end of the Sign list, the counter also sees a signing that the handler below
    // starts by itself.
    r->Handlers.Sign.PushBack([&](Request&) { ++signs; });
    ASSERT_EQ(r->Sign(), nullptr);
    // The signing time is moved back instead of waiting for it to pass.
    r->Time = request::Clock::now() - s.age;
    // Standard error is captured just around the handler, so the text compared below is the
    // handler's alone.
    testing::internal::CaptureStderr();
    corehandlers::ValidateReqSigHandler().Fn(*r);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(signs, s.signs) << s.age.count();
    EXPECT_EQ(err, s.signs == 2 ? "request expired, resigning\n" : "") << s.age.count();
  }
  // Status checks.
  for (int status : {0, 200, 299, 300, 404}) {
    auto r = Client()->NewRequest(Op("GetObject", "GET", "/k"), {}, {});
    // Status 0 stands for no answer and fails like the codes from 300 up; 299 is the last that
    // passes.
    r->HTTPResponse = core::HttpResponse{.status = status};
    corehandlers::ValidateResponseHandler().Fn(*r);
    EXPECT_EQ(r->Error != nullptr, status == 0 || status >= 300) << status;
  }
  // Presigning works on a copy.
  auto r = Client()->NewRequest(Op("GetObject", "GET", "/k"), {}, {});
  // A presigned URL must live for some time, so a zero duration is refused.
  EXPECT_EQ(Code(r->Presign(0s).error), "InvalidPresignExpireError");
  auto p = r->Presign(15min);
  EXPECT_EQ(p.error, nullptr);
  // The URL carries no signature because the default Sign list only works out the content length.
  EXPECT_EQ(p.url, platform_->http_url() + "/k");
  // The 15 minutes were set on the copy, so the original still has no expiry and can be sent as an
  // ordinary request.
  EXPECT_EQ(r->ExpireTime, 0ns);
  // The default lists.
  auto h = defaults::Handlers();
  EXPECT_EQ(h.Validate.Names(), std::vector<std::string>{"core.ValidateEndpointHandler"});
  EXPECT_EQ(h.Build.Names(),
            (std::vector<std::string>{"core.SDKVersionUserAgentHandler", "core.AddHostExecEnvUserAgentHander"}));
  EXPECT_EQ(h.Sign.Names(), std::vector<std::string>{"core.BuildContentLengthHandler"});
  // The order matters: the age of the signature has to be checked, and the signature renewed if
  // needed, before the request is sent.
  EXPECT_EQ(h.Send.Names(), (std::vector<std::string>{"core.ValidateReqSigHandler", "core.SendHandler"}));
  EXPECT_EQ(h.ValidateResponse.Names(), std::vector<std::string>{"core.ValidateResponseHandler"});
  EXPECT_EQ(h.AfterRetry.Names(), std::vector<std::string>{"core.AfterRetryHandler"});
  EXPECT_TRUE(h.Unmarshal.Names().empty());
  home_->Set("SORVANE_REGION", "eu-de");
  EXPECT_EQ(defaults::Config().Region, "eu-de");
  // -1 means that no count was chosen, unlike 0, which turns retries off.
  EXPECT_EQ(defaults::Config().MaxRetries, -1);
  EXPECT_EQ(defaults::Config().Credentials, credentials::AnonymousCredentials());
}

TEST_F(Lifecycle, DebugLinesOfEachStage) {
  // One failed attempt and one good one make every kind of debug line appear.
  platform_->AddRoute("PUT", "/d/obj", {{.status = 500, .headers = {{"X-Amz-Request-Id", "r1"}}, .body = "boom"},
                                        fake::Answer::Text(200, "done")});
  auto cl = Client("", 3, sorvane::LogLevelDebugHTTPBody | sorvane::LogLevelDebugErrors | sorvane::LogLevelDebugRetries);
  auto r = cl->NewRequest(Op("PutObject", "PUT", "/d/obj"), {}, {});
  // Three headers whose values are secret. They are set on the request itself, so they would show
  // in the dump of each attempt if the log did not replace them.
  r->HTTPRequest.header.Set("X-Amz-Security-Token", "session-secret");
  r->HTTPRequest.header.Set("X-Amz-Server-Side-Encryption-Customer-Key", "key-secret");
  r->HTTPRequest.header.Set("Authorization", "AWS4-HMAC-SHA256 Credential=x");
  r->SetStringBody("payload");
  // The default Unmarshal list reads no body, so these handlers take a decoder's place for the
  // good and the failed answer.
  r->Handlers.Unmarshal.PushBackNamed({"read", [](Request& req) { (void)core::ReadAll(*req.HTTPResponse->body); }});
  r->Handlers.UnmarshalError.PushFrontNamed({"read", [](Request& req) { (void)core::ReadAll(*req.HTTPResponse->body); }});
  ASSERT_EQ(r->Send(), nullptr);
  ASSERT_EQ(platform_->Requests("PUT", "/d/obj").size(), 2u);
  EXPECT_EQ(platform_->Requests("PUT", "/d/obj")[1].body, "payload");

  // Returns one line of a logged block, counted from 0 and cut at '\n', so a header line keeps its
  // '\r'. An unended last line runs to the end of the text. A number past the last line starts
  // again from the top, as npos + 1 is 0.
  auto block = [](const std::string& e, size_t line) {
    size_t at = 0;
    for (size_t i = 0; i < line; ++i) at = e.find('\n', at) + 1;
    return e.substr(at, e.find('\n', at) - at);
  };
  // Every line is checked and not just the request blocks, as an error or a response could repeat
  // a value.
  for (const auto& l : lines_) {
    EXPECT_THAT(l, Not(HasSubstr("session-secret")));
    EXPECT_THAT(l, Not(HasSubstr("key-secret")));
    EXPECT_THAT(l, Not(HasSubstr("Credential=x")));
  }
  // Per attempt: request block, response block, response body; between them the failure and
  // the retry line.
  ASSERT_EQ(lines_.size(), 8u);
  EXPECT_EQ(block(lines_[0], 0), "DEBUG: Request s3/PutObject Details:");
  EXPECT_EQ(block(lines_[0], 1), "---[ REQUEST POST-SIGN ]-----------------------------");
  EXPECT_EQ(block(lines_[0], 2), "PUT /d/obj HTTP/1.1\r");
  EXPECT_THAT(lines_[0], HasSubstr("X-Amz-Security-Token: [redacted]\r\n"));
  EXPECT_THAT(lines_[0], HasSubstr("X-Amz-Server-Side-Encryption-Customer-Key: [redacted]\r\n"));
  // "payload" has 7 bytes. The header is in the dump because the block is written after the Sign
  // step, where the length is set.
  EXPECT_THAT(lines_[0], HasSubstr("Content-Length: 7\r\n"));
  EXPECT_THAT(lines_[0], testing::EndsWith("\r\n\r\npayload\n" + std::string(53, '-')));
  EXPECT_EQ(block(lines_[1], 0), "DEBUG: Response s3/PutObject Details:");
  EXPECT_EQ(block(lines_[1], 1), "---[ RESPONSE ]--------------------------------------");
  EXPECT_EQ(block(lines_[1], 2), "HTTP/1.1 500 Internal Server Error\r");
  EXPECT_THAT(lines_[1], HasSubstr("X-Amz-Request-Id: r1\r\n"));
  EXPECT_EQ(lines_[2], "boom");
  EXPECT_EQ(lines_[3], "DEBUG: Validate Response s3/PutObject failed, attempt 0/3, error UnknownError: unknown error");
  // The failure line speaks of attempt 0 and this one of attempt 1: the counter goes up between
  // them.
  EXPECT_EQ(lines_[4], "DEBUG: Retrying Request s3/PutObject, attempt 1");
  EXPECT_EQ(block(lines_[5], 0), "DEBUG: Request s3/PutObject Details:");
  EXPECT_EQ(block(lines_[6], 2), "HTTP/1.1 200 OK\r");
  EXPECT_EQ(lines_[7], "done");

  // Headers only without the body switch; the response head still comes after decoding.
  platform_->Clear();
  lines_.clear();
  // Clear does not rewind the route, which goes on repeating its last answer, the 200. This client
  // therefore makes one attempt and logs two blocks, with no failure or retry line.
  auto quiet = Client("", 3, sorvane::LogLevelDebug)->NewRequest(Op("PutObject", "PUT", "/d/obj"), {}, {});
  quiet->SetStringBody("payload");
  ASSERT_EQ(quiet->Send(), nullptr);
  ASSERT_EQ(lines_.size(), 2u);
  // Without the body switch the request block ends with its headers, and the response's body gets
  // no line of its own.
  EXPECT_THAT(lines_[0], Not(HasSubstr("payload")));
  EXPECT_EQ(block(lines_[1], 0), "DEBUG: Response s3/PutObject Details:");
}

}  // namespace
}  // namespace tessel::objstore
