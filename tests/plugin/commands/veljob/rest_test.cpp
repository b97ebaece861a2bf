// The raw REST layer against the local test platform over HTTPS: answers and their error texts,
// the URL join, path values as one segment, a failing authenticator, the trace dumps and the
// reuse of one connection.
#include <gtest/gtest.h>

#include <ctime>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "core/authenticators.h"
#include "core/http.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/service.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

// Runs fn and returns what it printed on standard output. Googletest allows one capture at a time,
// so calls must not be nested. A check that fails inside fn prints into the captured text too.
std::string Captured(const std::function<void()>& fn) {
  // Text that stdio still buffers from before the call would otherwise be written during the
  // capture and be taken for fn's.
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  fn();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

// Fails as a token source that cannot reach its server would.
class FailingAuthenticator : public core::Authenticator {
 public:
  Status Authenticate(core::HttpRequest&) override { return Fail("token server unreachable"); }
  std::string AuthenticationType() const override { return "bearerToken"; }
  Status Validate() const override { return Ok(); }
};

// One platform and one home directory serve the whole suite. SetUp clears the platform so that
// routes and recorded requests do not carry over, but idle connections do, which
// CallsInARowShareOneConnection allows for.
class RawLayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new fake::TempHome();
    platform_ = new fake::Platform();
    // A failed start leaves this function here, so the CA file is set only once the platform runs.
    // The HTTPS tests need it to accept the platform's certificate.
    ASSERT_TRUE(platform_->Start());
    core::SetDefaultCAFile(platform_->ca_file());
  }
  // Undoes the setup in reverse: the default CA file is withdrawn while the platform that supplied
  // it still exists.
  static void TearDownTestSuite() {
    core::SetDefaultCAFile("");
    delete platform_;
    delete home_;
  }
  void SetUp() override {
    platform_->Clear();
    ::unsetenv("VelJobTrace");
    ::unsetenv("VelJobHTTPTrace");
    // Unsetting the variables is not enough. A trace switch that is on stays on without looking at
    // its variable again, so a test that traced would make later ones print too and change their
    // captured output.
    VelJobTrace() = false;
    VelJobHTTPTrace() = false;
  }
  void TearDown() override {
    ::unsetenv("VelJobTrace");
    ::unsetenv("VelJobHTTPTrace");
    VelJobTrace() = false;
    VelJobHTTPTrace() = false;
  }
  // The service gets no credentials of its own, as the tests hand an authenticator to the pipeline
  // call. A failure is recorded and gives null, and callers dereference the result directly, so
  // url has to be one that NewVelJob accepts.
  static std::shared_ptr<VelJob> Service(const std::string& url) {
    auto made = NewVelJob({.URL = url, .Authenticator = core::NewNoAuthAuthenticator()});
    EXPECT_TRUE(made) << made.error().message();
    return made ? *made : nullptr;
  }
  // The trace test searches its output for this token text. Change both together, or that check
  // would pass without testing the masking.
  static std::shared_ptr<core::Authenticator> Bearer() {
    auto made = core::NewBearerTokenAuthenticator("tok-123");
    return made ? *made : nullptr;
  }
  // Sends one GET and reads the whole answer. An empty url means the platform's HTTPS address;
  // another value replaces the base, as the join and unreachable-host tests do.
  static RawAnswer Get(std::string_view path, const TextMap& values = {}, std::string url = "") {
    auto service = Service(url.empty() ? platform_->https_url() : url);
    RawRequest request = getBuilder(*service, "GET", {{"Accept", "application/json"}}, {}, path, values);
    return pipelineGetRestAPI(Bearer(), request);
  }
  inline static fake::TempHome* home_ = nullptr;
  inline static fake::Platform* platform_ = nullptr;
};

TEST_F(RawLayer, AnswersAndTheirErrorTexts) {
  struct Case {
    const char* name;
    fake::Answer answer;
    int status;       // of the error; -1: no error
    std::string text;  // of the error
  };
  const std::string page = "<html><body><h1>502 Bad Gateway</h1></body></html>";
  // The error text is made of the messages in the "errors" list, run together without a separator.
  // Entries with no string message (a code, a number, a bare string) add nothing, so the first
  // case gives "ab". With no such list the text is the status, a fixed phrase and the body as
  // sent, which leaves a trailing blank when the body is empty.
  const Case cases[] = {
      {"two messages", fake::Answer::Json(404, R"({"errors":[{"message":"a"},{"code":"x"},{"message":"b"},{"message":3},"c"]})"),
       404, "ab"},
      {"an empty error body", fake::Answer::Text(500, ""), 500, "500: Error from http request "},
      {"a gateway page", fake::Answer::Text(502, page), 502, "502: Error from http request " + page},
      {"an object without errors", fake::Answer::Json(409, R"({"message":"m"})"), 409,
       R"(409: Error from http request {"message":"m"})"},
      {"an empty success", fake::Answer::Text(200, ""), -1, ""},
      {"a success", fake::Answer::Json(200, R"({"ok":true})"), -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->AddRoute("GET", "/answer", {c.answer});
    RawAnswer a = Get("/answer");
    EXPECT_EQ(a.body, c.answer.body) << "the body comes back with an error status too";
    if (c.status < 0) {
      // The streamed part of a googletest check is evaluated only when the check fails, so the
      // error is dereferenced only when there is one.
      EXPECT_FALSE(a.error) << a.error->message();
      continue;
    }
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->message(), c.text);
    const HTTPRequestError* detail = AsHTTPRequestError(*a.error);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->StatusCode, c.status);
    EXPECT_EQ(detail->Response, c.answer.body);
  }
  // An error body is read as every error body is: its head is kept, printed and handed back.
  platform_->AddRoute("GET", "/big-error", {fake::Answer::Text(500, std::string(3 << 20, 'e'))});
  RawAnswer big = Get("/big-error");
  ASSERT_TRUE(big.error);
  EXPECT_EQ(big.body.size(), core::kErrorBodyReadLimit);
  ASSERT_NE(AsHTTPRequestError(*big.error), nullptr);
  EXPECT_EQ(AsHTTPRequestError(*big.error)->Response.size(), core::kErrorBodyReadLimit);
  EXPECT_TRUE(big.error->message() == "500: Error from http request " + std::string(core::kErrorBodyReadLimit, 'e'));
}

// A 429 or 503 answer's Retry-After (seconds or a date, at most kMaxRetryAfter) lengthens the
// pause before the exchange is tried again; other answers and unreadable values leave it.
TEST_F(RawLayer, RetryAfterOfBusyAnswers) {
  using namespace std::chrono;
  char date[64];
  // The date is one minute ahead in whole seconds and is made once, before the earlier cases use
  // up some of that time. The pause found for it is 60 s less the time gone by, so the case
  // accepts 55 s to 61 s.
  const std::time_t later = std::time(nullptr) + 60;
  std::tm tm{};
  gmtime_r(&later, &tm);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  struct Case {
    int status;
    std::string retry_after;
    seconds least, most;  // the pause before a retry with a 1 s default
  };
  // The header can lengthen the default but not shorten it: "7" turns 1 s into 7 s, while "0"
  // leaves 1 s. The huge number ends at kMaxRetryAfter instead of overflowing.
  const Case cases[] = {
      {429, "7", 7s, 7s},       {503, "7", 7s, 7s},       {500, "7", 1s, 1s},
      {429, "99999999999", seconds(kMaxRetryAfter), seconds(kMaxRetryAfter)},
      {429, date, 55s, 61s},    {503, "soon", 1s, 1s},    {429, "0", 1s, 1s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry_after + " " + std::to_string(c.status));
    fake::Answer busy = fake::Answer::Json(c.status, R"({"errors":[{"message":"busy"}]})");
    busy.headers.push_back({"Retry-After", c.retry_after});
    platform_->AddRoute("GET", "/busy", {busy});
    RawAnswer whole = Get("/busy");
    ASSERT_TRUE(whole.error);
    auto service = Service(platform_->https_url());
    RawRequest request = getBuilder(*service, "GET", {}, {}, "/busy");
    // Both forms of the call must put the header's value into their error, since PauseBeforeRetry
    // is given nothing but the error and the default.
    StreamedAnswer streamed = pipelineGetRestAPI(Bearer(), request, RawSink{.block = [](std::string_view) { return Ok(); }});
    ASSERT_TRUE(streamed.error);
    for (const Error& e : {*whole.error, *streamed.error}) {
      const auto pause = PauseBeforeRetry(e, 1s);
      EXPECT_GE(pause, c.least);
      EXPECT_LE(pause, c.most);
    }
  }
  EXPECT_EQ(PauseBeforeRetry(Error("no answer"), 2s), 2s);
}

// A whole read cut short fails with the answer's status, and the error keeps the bytes that
// came before the cut (the body itself is empty). An error answer's body is read to the head
// that is kept, so its cut comes within that head; one past it loses nothing kept.
TEST_F(RawLayer, WholeReadKeepsTheBytesReadWhenTheReadFails) {
  for (const int status : {200, 503}) {
    SCOPED_TRACE(status);
    const std::string sent(status == 200 ? size_t{4} << 20 : core::kErrorBodyReadLimit, 'k');
    platform_->AddRoute("GET", "/cut-whole", {fake::Answer{.status = status, .body = sent, .close_mid_body = true}});
    RawAnswer a = Get("/cut-whole");
    ASSERT_TRUE(a.error);
    EXPECT_TRUE(a.error->message().ends_with(" Error reading response")) << a.error->message();
    EXPECT_EQ(a.body, "");
    const HTTPRequestError* detail = AsHTTPRequestError(*a.error);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->StatusCode, status);
    EXPECT_FALSE(detail->Response.empty()) << "the bytes read so far are kept";
    EXPECT_LT(detail->Response.size(), sent.size());
    EXPECT_TRUE(sent.starts_with(detail->Response));
  }
  platform_->AddRoute("GET", "/cut-whole",
                      {fake::Answer{.status = 503, .body = std::string(4 << 20, 'k'), .close_mid_body = true}});
  // Here the cut lies beyond kErrorBodyReadLimit. The read has ended before it, so the failure is
  // that of the 503 status and the body comes back filled to the limit, not empty as above.
  RawAnswer past = Get("/cut-whole");
  ASSERT_TRUE(past.error);
  EXPECT_EQ(past.body, std::string(core::kErrorBodyReadLimit, 'k'));
  ASSERT_NE(AsHTTPRequestError(*past.error), nullptr);
  EXPECT_EQ(AsHTTPRequestError(*past.error)->StatusCode, 503);
}

// An answer quoted after a prefix is shown as a dump shows the body; the rest of the line stays.
TEST_F(RawLayer, AnAnswerInADebugLineIsShownAsABody) {
  ::setenv("VelJobTrace", "1", 1);
  // A JSON answer is rewritten while it is masked, so the blanks after its colons and commas
  // disappear. Text with a secret's name before a colon loses the value, and plain words are left
  // alone.
  const struct {
    std::string body, shown;
  } cases[] = {
      {"password: E2E00005Q", "resp password: [redacted] end\n"},
      {R"({"token": "E2E00006Q", "id": 1})", R"(resp {"token":"[redacted]","id":1} end)" "\n"},
      {"x-api-key:E2E00007Q", "resp x-api-key:[redacted] end\n"},
      {"plain words", "resp plain words end\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Captured([&] { printDebug("resp", DebugAnswer{c.body}, "end"); }), c.shown);
  }
}

TEST_F(RawLayer, GatewayPageShowsInTheDebugLine) {
  ::setenv("VelJobTrace", "1", 1);
  const std::string out = Captured([] {
    // The words "Bad Gateway" in the answer make the debug line report 502, although 503 is passed
    // here and 0 below. The error's own text is the cause where there is one, and "502 Bad
    // Gateway" without one.
    Error e = MakeHTTPRequestError(503, Error("cause"), "upstream said Bad Gateway");
    EXPECT_EQ(e.message(), "cause");
    Error bare = MakeHTTPRequestError(0, std::nullopt, "Bad Gateway");
    EXPECT_EQ(bare.message(), "502 Bad Gateway");
  });
  EXPECT_EQ(out, "Received Response Code: 502, Response: 502 Bad Gateway\n\n"
                 "Received Response Code: 502, Response: 502 Bad Gateway\n\n");
}

TEST_F(RawLayer, OneSlashAtTheJoinAndValuesAsOneSegment) {
  platform_->AddRoute("GET", "/base/v2/x", {fake::Answer::Json(200, "{}")});
  platform_->AddRoute("GET", "/v2/jobs/*", {fake::Answer::Json(200, "{}")});
  // Base and path are tried with and without the slash at the join, so four requests must reach
  // the one registered path. A doubled or missing slash would miss the route.
  for (std::string base : {platform_->https_url() + "/base", platform_->https_url() + "/base/"})
    for (std::string path : {"/v2/x", "v2/x"}) {
      SCOPED_TRACE(base + " + " + path);
      RawAnswer a = Get(path, {}, base);
      EXPECT_FALSE(a.error) << a.error->message();
    }
  auto got = platform_->Requests("GET", "/base/v2/x");
  EXPECT_EQ(got.size(), 4u);

  // These values hold characters that would change the shape of a URL. The slash becomes %2F, the
  // blank %20, the question mark %3F and the percent sign %25, so "a/b c?d%e" stays one segment
  // and starts no query.
  RawAnswer a = Get("/v2/jobs/{job_id}/runs/{run_id}", {{"job_id", "a/b c?d%e"}, {"run_id", "r 1"}});
  ASSERT_FALSE(a.error) << a.error->message();
  auto jobs = platform_->Requests();
  ASSERT_FALSE(jobs.empty());
  EXPECT_EQ(jobs.back().target, "/v2/jobs/a%2Fb%20c%3Fd%25e/runs/r%201");
  EXPECT_FALSE(jobs.back().has_query);
}

TEST_F(RawLayer, FailingAuthenticatorSendsNothing) {
  auto service = Service(platform_->https_url());
  RawRequest request = getBuilder(*service, "GET", {}, {}, "/anything");
  // The pipeline stops before sending when authentication fails. The error still has an HTTP
  // detail, with status 0 because no answer came, and keeps the authenticator's text unaltered.
  RawAnswer a = pipelineGetRestAPI(std::make_shared<FailingAuthenticator>(), request);
  ASSERT_TRUE(a.error);
  EXPECT_EQ(a.error->message(), "token server unreachable");
  ASSERT_NE(AsHTTPRequestError(*a.error), nullptr);
  EXPECT_EQ(AsHTTPRequestError(*a.error)->StatusCode, 0);
  EXPECT_TRUE(platform_->Requests().empty());
}

TEST_F(RawLayer, ABuilderThatFailedFailsWhenSent) {
  auto service = Service(platform_->https_url());
  // The empty job_id makes the build fail. getBuilder keeps that error in the request, and the
  // pipeline reports it with the same text instead of sending, so a caller may build and send
  // without a check in between.
  RawRequest request = getBuilder(*service, "GET", {}, {}, "/v2/jobs/{job_id}", {{"job_id", ""}});
  ASSERT_TRUE(request.error);
  RawAnswer a = pipelineGetRestAPI(Bearer(), request);
  ASSERT_TRUE(a.error);
  EXPECT_EQ(a.error->message(), request.error->message());
  EXPECT_TRUE(platform_->Requests().empty());
}

TEST_F(RawLayer, TraceDumpsBothWaysWithTheTokenRedacted) {
  platform_->AddRoute("POST", "/search", {fake::Answer::Json(200, R"({"rows":1})")});
  struct Case {
    const char* value;
    bool dumps;
  };
  // The order matters: "yes" does not switch tracing on and has to come first, because after
  // "TRUE" the switch stays on and a later round would print dumps whatever its variable said.
  for (const Case& c : {Case{"yes", false}, Case{"TRUE", true}}) {
    SCOPED_TRACE(c.value);
    ::setenv("VelJobHTTPTrace", c.value, 1);
    const std::string out = Captured([] {
      auto service = Service(platform_->https_url());
      RawRequest request = getBuilder(*service, "POST", {{"Content-Type", "application/json"}}, {{"q", "1"}}, "/search");
      // An ASSERT in a lambda leaves just the lambda, so the output checks below still run. The
      // body is a JSON string, which is why the dump is searched for the word with its quotes.
      ASSERT_TRUE(request.builder.SetBodyContentJSON(json::Value("query")));
      RawAnswer a = pipelineGetRestAPI(Bearer(), request);
      EXPECT_FALSE(a.error);
    });
    if (!c.dumps) {
      EXPECT_EQ(out, "");
      continue;
    }
    EXPECT_NE(out.find("POST /search?q=1 HTTP/1.1\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Authorization: [redacted]"), std::string::npos) << out;
    EXPECT_EQ(out.find("tok-123"), std::string::npos) << out;
    EXPECT_NE(out.find("\"query\""), std::string::npos) << out;
    EXPECT_NE(out.find("HTTP/1.1 200"), std::string::npos) << out;
    // The line with nil in angle brackets closes the dump of a received answer.
    // UnreachableHostWithTracing relies on it being absent when no answer came.
    EXPECT_TRUE(out.ends_with("{\"rows\":1} \n <nil>\n")) << out;
  }
  // Unset later: the switch stays as it was.
  ::unsetenv("VelJobHTTPTrace");
  Service(platform_->https_url());
  getBuilder(*Service(platform_->https_url()), "GET", {}, {}, "/");
  EXPECT_TRUE(VelJobHTTPTrace().load());
}

// The raw layer's dumps are the core's: secrets masked member by member, a hostile answer's
// control characters written visibly; the caller still gets the body as sent.
TEST_F(RawLayer, TraceDumpsMaskSecretsAndShowControlsVisibly) {
  // The name "credentials" covers what is inside it, so "user" is masked although its own name is
  // harmless. "api_key" shows that a number is masked like a string.
  const std::string answer = R"({"rows":1,"credentials":{"user":"SEC-1"},"nested":{"api_key":12345678}})";
  // The dump writes the escape and bell bytes, which a terminal would act on, as \x1b and \x07,
  // and leaves the line break as it is.
  const std::string text = "\x1b]0;pwned\x07\nnext";
  platform_->AddRoute("POST", "/search", {{.status = 200,
                                           .headers = {{"X-Evil", "a\x1b[2Jb"}, {"Content-Type", "application/json"}},
                                           .body = answer}});
  platform_->AddRoute("GET", "/text", {{.status = 500, .headers = {{"Content-Type", "text/plain"}}, .body = text}});
  ::setenv("VelJobHTTPTrace", "1", 1);
  RawAnswer json_answer, text_answer;
  const std::string out = Captured([&] {
    auto service = Service(platform_->https_url());
    RawRequest request =
        getBuilder(*service, "POST", {{"Content-Type", "application/json"}, {"X-Api-Key", "SEC-2"}}, {}, "/search");
    // The array under "password" is replaced as a whole by one redacted text. The dumped request
    // shows "password" before "query", the reverse of this source text, while the dumped answer
    // keeps its members in the order sent.
    ASSERT_TRUE(request.builder.SetBodyContentJSON(*json::Parse(R"({"query":"q","password":["SEC-3"]})")));
    json_answer = pipelineGetRestAPI(Bearer(), request);
    text_answer = Get("/text");
  });
  EXPECT_EQ(json_answer.body, answer);
  EXPECT_EQ(text_answer.body, text);
  for (const char* secret : {"SEC-1", "SEC-2", "SEC-3", "12345678", "\x1b", "\x07"})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret << "\n" << out;
  for (const char* shown : {"X-Api-Key: [redacted]\r\n", R"({"password":"[redacted]","query":"q"})",
                            "X-Evil: a\\x1b[2Jb\r\n",
                            R"({"rows":1,"credentials":{"user":"[redacted]"},"nested":{"api_key":"[redacted]"}})" " \n <nil>",
                            "\\x1b]0;pwned\\x07\nnext \n <nil>\n"})
    EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
}

TEST_F(RawLayer, UnreachableHostWithTracing) {
  ::setenv("VelJobHTTPTrace", "1", 1);
  RawAnswer a;
  // The test counts on no listener at this local port. The connection fails, so the request is
  // dumped, no answer is, and the error's status is 0.
  const std::string out = Captured([&] { a = Get("/v1/x", {}, "http://127.0.0.1:1"); });
  ASSERT_TRUE(a.error);
  EXPECT_TRUE(a.error->message().ends_with(" Error from http request")) << a.error->message();
  EXPECT_EQ(AsHTTPRequestError(*a.error)->StatusCode, 0);
  EXPECT_TRUE(a.body.empty());
  EXPECT_NE(out.find("GET /v1/x HTTP/1.1\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("<nil>"), std::string::npos) << "no answer dump: " << out;
}

TEST_F(RawLayer, CallsInARowShareOneConnection) {
  platform_->AddRoute("GET", "/ping", {fake::Answer::Json(200, "{}")});
  // A connection of an earlier case may still be idle in the pool.
  for (int i = 0; i < 2; ++i) ASSERT_FALSE(Get("/ping").error);
  // Get makes a new service and authenticator for each call, so an unchanged count shows that the
  // connection is held outside both. The two calls above are in the log as well, hence 52 requests
  // at the end.
  const size_t before = platform_->AcceptedConnections();
  for (int i = 0; i < 50; ++i) ASSERT_FALSE(Get("/ping").error) << i;
  EXPECT_EQ(platform_->AcceptedConnections(), before);
  EXPECT_EQ(platform_->Requests("GET", "/ping").size(), 52u);
}

TEST_F(RawLayer, ContextCancelsTheRequest) {
  platform_->AddRoute("GET", "/slow", {fake::Answer{.status = 200, .body = "{}", .delay_ms = 5000}});
  auto ctx = core::Context::WithCancel();
  // Cancelled before the request is built, so the call fails on the context and not on the answer,
  // which the route would hold back for 5 s.
  ctx->Cancel();
  auto service = Service(platform_->https_url());
  RawRequest request = getBuilder(*service, "GET", {}, {}, "/slow");
  RawAnswer a = pipelineGetRestAPI(Bearer(), request, ctx);
  ASSERT_TRUE(a.error);
  EXPECT_NE(a.error->message().find("context canceled"), std::string::npos) << a.error->message();
}

// Names starting with a dot are included, so a leftover hidden temporary would show. A directory
// that cannot be opened gives an empty set, just like an empty one.
std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

// Binary mode keeps the bytes unaltered. A missing file gives "", the same as an empty one.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The streamed form: a large body to a file and to a function in blocks of at most 1 MiB, the
// bytes as stored (a gzip body stays gzip), a cut body leaving no file under its name, and an
// error body read only up to its bound.
TEST_F(RawLayer, StreamedAnswers) {
  std::string large(24 << 20, '\0');
  // The pattern takes in each of the 256 byte values, zero bytes and line breaks included, and
  // repeats after 8192 bytes. For i = 2 it is 15838 >> 5 = 494, of which the low byte, 238, is
  // stored.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) >> 5);
  // The length is given because the literal has zero bytes in it; without it the string would end
  // at the first of them, after three bytes.
  const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x4b\x04\x00\x43\xbe\xb7\xe8\x01\x00\x00\x00", 21);
  platform_->AddRoute("GET", "/large", {fake::Answer{.status = 200, .body = large}});
  platform_->AddRoute("GET", "/gzip",
                      {fake::Answer{.status = 200, .headers = {{"Content-Encoding", "gzip"}}, .body = gzip}});
  platform_->AddRoute("GET", "/cut", {fake::Answer{.status = 200, .body = std::string(4 << 20, 'c'), .close_mid_body = true}});
  platform_->AddRoute("GET", "/refused",
                      {fake::Answer::Json(403, R"({"errors":[{"message":"no access"}]})")});
  platform_->AddRoute("GET", "/big-error", {fake::Answer::Text(500, std::string(200 << 10, 'e'))});
  auto service = Service(platform_->https_url());
  const std::string dir = home_->path() + "/streamed";
  std::filesystem::create_directories(dir);
  auto streamed = [&](std::string_view path, const RawSink& sink) {
    RawRequest request = getBuilder(*service, "GET", {}, {}, path);
    return pipelineGetRestAPI(Bearer(), request, sink);
  };
  {
    auto file = ::tessel::utils::AtomicFile::Create(dir + "/large.bin", ::tessel::utils::Holds::kBytes);
    ASSERT_TRUE(file);
    StreamedAnswer a = streamed("/large", {.file = file->get()});
    ASSERT_FALSE(a.error) << a.error->message();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.bytes, static_cast<int64_t>(large.size()));
    // The test does not commit the file itself, yet it can be read under its name here: the
    // pipeline finishes the file when the transfer succeeds.
    EXPECT_TRUE(ReadText(dir + "/large.bin") == large);
  }
  {
    size_t biggest = 0;
    std::string got;
    StreamedAnswer a = streamed("/large", {.block = [&](std::string_view b) {
                                             biggest = std::max(biggest, b.size());
                                             got.append(b);
                                             return Ok();
                                           }});
    ASSERT_FALSE(a.error) << a.error->message();
    EXPECT_LE(biggest, size_t{1} << 20);
    EXPECT_TRUE(got == large);
  }
  {
    auto file = ::tessel::utils::AtomicFile::Create(dir + "/g.gz", ::tessel::utils::Holds::kBytes);
    ASSERT_TRUE(file);
    StreamedAnswer a = streamed("/gzip", {.file = file->get()});
    ASSERT_FALSE(a.error) << a.error->message();
    EXPECT_EQ(ReadText(dir + "/g.gz"), gzip) << "stored as sent, not decoded";
    // The request asks for "identity" and the platform sends gzip all the same. Decoding it would
    // leave a file whose content no longer matches its name.
    EXPECT_EQ(platform_->Requests("GET", "/gzip").back().header("Accept-Encoding"), std::optional<std::string>("identity"));
  }
  {
    auto file = ::tessel::utils::AtomicFile::Create(dir + "/cut.bin", ::tessel::utils::Holds::kBytes);
    ASSERT_TRUE(file);
    StreamedAnswer a = streamed("/cut", {.file = file->get()});
    ASSERT_TRUE(a.error);
    EXPECT_TRUE(a.error->message().ends_with(" Error reading response")) << a.error->message();
    ASSERT_NE(AsHTTPRequestError(*a.error), nullptr);
    // The status is 200 although the call failed, because the head of the answer arrived and the
    // body broke off. A caller cannot take the status alone for success.
    EXPECT_EQ(AsHTTPRequestError(*a.error)->StatusCode, 200);
    // The AtomicFile object is still alive here, so the temporary was removed by the failed call
    // and not by the destructor.
    EXPECT_EQ(Entries(dir), (std::set<std::string>{"g.gz", "large.bin"})) << "no file under its name, no temporary";
    size_t kept = 0;
    // Unlike a file, a block function has already been given its bytes when the cut comes. The
    // call fails, and its byte count tells how many were handed over.
    StreamedAnswer b = streamed("/cut", {.block = [&](std::string_view block) {
                                           kept += block.size();
                                           return Ok();
                                         }});
    ASSERT_TRUE(b.error);
    EXPECT_EQ(static_cast<int64_t>(kept), b.bytes) << "the bytes read so far are the caller's";
    EXPECT_GT(kept, 0u);
  }
  {
    auto file = ::tessel::utils::AtomicFile::Create(dir + "/refused.bin", ::tessel::utils::Holds::kBytes);
    ASSERT_TRUE(file);
    StreamedAnswer a = streamed("/refused", {.file = file->get()});
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.status, 403);
    const HTTPRequestError* e = AsHTTPRequestError(*a.error);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->StatusCode, 403);
    EXPECT_EQ(a.error->message(), "no access");
    EXPECT_FALSE(Entries(dir).contains("refused.bin"));
    // This sink fails if it is called. The error that comes back is the one of the 500 answer, so
    // an error body goes into the error detail and not to the sink.
    StreamedAnswer big = streamed("/big-error", {.block = [](std::string_view) { return Fail("not for errors"); }});
    ASSERT_TRUE(big.error);
    ASSERT_NE(AsHTTPRequestError(*big.error), nullptr);
    EXPECT_EQ(AsHTTPRequestError(*big.error)->Response.size(), core::kErrorBodyReadLimit);
    EXPECT_TRUE(big.error->message() == "500: Error from http request " + std::string(core::kErrorBodyReadLimit, 'e'));
  }
  // Each block is handed on as it arrives, not once the body is in: the first while the rest is
  // still held back by the platform.
  platform_->AddRoute("GET", "/trickle",
                      {fake::Answer{.status = 200, .chunked = {{"first", 0}, {"second", 2000}}}});
  {
    const auto t0 = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::duration> first_at;
    std::string got;
    StreamedAnswer a = streamed("/trickle", {.block = [&](std::string_view b) {
                                               // If the body were collected first, this time would
                                               // be about 2000 ms. The limit of 1000 ms leaves room
                                               // for a slow connection setup and still tells the
                                               // two apart.
                                               if (!first_at) first_at = std::chrono::steady_clock::now() - t0;
                                               got.append(b);
                                               return Ok();
                                             }});
    ASSERT_FALSE(a.error) << a.error->message();
    EXPECT_EQ(got, "firstsecond");
    ASSERT_TRUE(first_at);
    EXPECT_LT(*first_at, std::chrono::milliseconds(1000));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
  }
  // A sink that fails ends the transfer with its error.
  StreamedAnswer full = streamed("/large", {.block = [](std::string_view) { return Fail("no space left on device"); }});
  ASSERT_TRUE(full.error);
  EXPECT_EQ(full.error->message(), "no space left on device");
}

TEST(PrintDebug, PlainFormsJoinedByBlanks) {
  ::setenv("VelJobTrace", "true", 1);
  const std::string out = Captured([] {
    // One blank separates the arguments, also around an empty string, so "status" and 3 end up two
    // blanks apart. An empty optional prints as nil in angle brackets, an Error as its message.
    printDebug("status", "", 3, 1.5, std::optional<Error>(), Error("e"));
    ::setenv("VelJobTrace", "0", 1);
    printDebug("still on");  // once on, the variable is not read again
  });
  EXPECT_EQ(out, "status  3 1.5 <nil> e\nstill on\n");
  // Turning the switch off by hand makes the next call read the variable again. It is "0" by now,
  // so tracing stays off.
  VelJobTrace() = false;
  const std::string off = Captured([] { printDebug("off"); });
  EXPECT_EQ(off, "");
  ::unsetenv("VelJobTrace");
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
