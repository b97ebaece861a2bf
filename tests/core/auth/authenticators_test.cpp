// What sets each core token kind apart: its request, its answer handling, its error texts.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/auth/auth_test_support.h"
#include "core/auth/authenticator_factory.h"
#include "core/auth/container_authenticator.h"
#include "core/auth/iam_authenticator.h"
#include "core/auth/jwt.h"
#include "core/auth/platform_authenticator.h"
#include "core/auth/token_request.h"
#include "core/auth/vpc_authenticator.h"
#include "core/url.h"
#include "core/utils.h"
#include "lib/datetime/datetime.h"
#include "lib/files/files.h"

namespace tessel::authtest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Decodes a form body into an ordered map, so that a test can compare all fields at once and an
// unexpected extra field fails too.
std::map<std::string, std::string> Form(const fake::RecordedRequest& r) {
  core::QueryValues values;
  // EXPECT and not ASSERT, since an ASSERT returns without a value and works only in void
  // functions.
  EXPECT_TRUE(core::ParseQuery(r.body, &values));
  std::map<std::string, std::string> out;
  for (auto& [k, v] : values) out[k] = v;
  return out;
}

// Builds an identity-service answer. The extra text goes inside the object after the last member,
// so it must begin with a comma. The lifetime is always 3600, whatever expiration is given, and
// the doubled braces are fmt's way to write a literal one.
std::string IamBody(int64_t expiration, const std::string& token = "access", const std::string& extra = "") {
  return fmt::format(R"({{"access_token":"{}","expires_in":3600,"expiration":{}{}}})", token, expiration, extra);
}

// Turns either outcome into one string for a single comparison. The "ok: " prefix keeps a token
// from being mistaken for an error text.
std::string Text(const Result<std::string>& r) { return r ? "ok: " + *r : r.error().message(); }

// ---- identity-service API key --------------------------------------------------------------

class IamTest : public AuthTest {
 protected:
  // Fills in the platform's address only when the case gives none, so a case can bring its own. A
  // failed build is recorded as a test failure and gives a null pointer.
  std::shared_ptr<core::IamAuthenticator> Make(core::PropertyMap p) {
    if (!p.contains("AUTH_URL")) p["AUTH_URL"] = platform.http_url();
    auto a = core::NewIamAuthenticatorFromMap(&p);
    EXPECT_TRUE(a) << a.error().message();
    return a ? *a : nullptr;
  }
  // Calling it again replaces the earlier answer, which lets a test change what the service says
  // between two exchanges.
  void Answer(int status, std::string body) {
    platform.AddRoute("POST", "/identity/token", {fake::Answer::Json(status, std::move(body))});
  }
};

// Compares the whole form, so each row also proves what is not sent: with both a key and a refresh
// token, only the key goes out. Client id and secret travel as a Basic header, not in the form.
TEST_F(IamTest, RequestShape) {
  struct Case {
    std::string name;
    core::PropertyMap props;
    std::map<std::string, std::string> headers;
    std::map<std::string, std::string> form;
    std::optional<std::string> authorization;
    std::string accept = "application/json";
  };
  const std::string apikey_grant = "urn:velorin:params:oauth:grant-type:apikey";
  // The last row's address already ends in the token path. The request still arrives at
  // /identity/token, so the path is not appended a second time.
  const std::vector<Case> cases = {
      {"api key", {{"APIKEY", "k1"}}, {}, {{"response_type", "cloud_iam"}, {"grant_type", apikey_grant}, {"apikey", "k1"}}, std::nullopt},
      {"refresh token", {{"REFRESH_TOKEN", "r1"}}, {},
       {{"response_type", "cloud_iam"}, {"grant_type", "refresh_token"}, {"refresh_token", "r1"}}, std::nullopt},
      {"both: the key wins", {{"APIKEY", "k1"}, {"REFRESH_TOKEN", "r1"}}, {},
       {{"response_type", "cloud_iam"}, {"grant_type", apikey_grant}, {"apikey", "k1"}}, std::nullopt},
      {"scope and client", {{"APIKEY", "k1"}, {"SCOPE", "a b"}, {"CLIENT_ID", "cid"}, {"CLIENT_SECRET", "cs"}}, {},
       {{"response_type", "cloud_iam"}, {"grant_type", apikey_grant}, {"apikey", "k1"}, {"scope", "a b"}},
       "Basic " + core::Base64Encode("cid:cs")},
      {"extra headers replace", {{"APIKEY", "k1"}}, {{"Accept", "text/plain"}, {"X-Extra", "1"}},
       {{"response_type", "cloud_iam"}, {"grant_type", apikey_grant}, {"apikey", "k1"}}, std::nullopt, "text/plain"},
      {"token path in the URL", {{"APIKEY", "k1"}, {"AUTH_URL", platform.http_url() + "/identity/token"}}, {},
       {{"response_type", "cloud_iam"}, {"grant_type", apikey_grant}, {"apikey", "k1"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the requests recorded for the previous row; the count of one below would fail
    // otherwise.
    platform.Clear();
    Answer(200, IamBody(now + 3600));
    auto a = Make(c.props);
    a->Headers = c.headers;
    ASSERT_TRUE(a->GetToken());
    auto reqs = platform.Requests("POST", "/identity/token");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(reqs[0].header("Accept"), c.accept);
    // An absent header is an empty optional, so rows without client credentials also prove that no
    // Authorization header is sent.
    EXPECT_EQ(reqs[0].header("Authorization"), c.authorization);
    EXPECT_EQ(Form(reqs[0]), c.form);
    if (c.headers.contains("X-Extra")) {
      EXPECT_EQ(reqs[0].header("X-Extra"), "1");
    }
  }
}

// Builds the authenticator directly, because Make would fill in AUTH_URL. The address then comes
// from the settings and is also visible in URL afterwards.
TEST_F(IamTest, EmptyURLMeansThePublicIdentityService) {
  Settings([&](core::AuthSettings& s) { s.iam_url = platform.http_url(); });
  Answer(200, IamBody(now + 3600));
  core::PropertyMap p{{"APIKEY", "k"}};
  auto a = *core::NewIamAuthenticatorFromMap(&p);
  EXPECT_EQ(Text(a->GetToken()), "ok: access");
  EXPECT_EQ(a->URL, platform.http_url());
}

// The refresh time is the expiration less a fifth of the lifetime, cut to whole seconds: 3600
// gives 720 and so 9280, and 7 gives 1 and so 9999. Near the ends of int64 the result is clamped,
// as the plain subtraction would overflow.
TEST_F(IamTest, RecordTimes) {
  struct Case {
    int64_t expires_in, expiration, refresh_time;
  };
  // Times of an answer at the ends of int64 stop there.
  for (const auto& c : std::vector<Case>{{3600, 10000, 9280},
                                         {7, 10000, 9999},
                                         {0, 0, 0},
                                         {INT64_MAX, INT64_MIN + 1, INT64_MIN},
                                         {INT64_MIN, INT64_MAX, INT64_MAX}}) {
    core::IamTokenServerResponse r;
    r.AccessToken = "a";
    r.ExpiresIn = c.expires_in;
    r.Expiration = c.expiration;
    auto rec = core::newIamTokenData(&r);
    ASSERT_TRUE(rec);
    EXPECT_EQ((*rec)->RefreshTime.load(), c.refresh_time) << c.expires_in;
    EXPECT_EQ((*rec)->Expiration, c.expiration);
  }
  // A null answer gives an error, not a crash.
  EXPECT_EQ(core::newIamTokenData(nullptr).error().message(), "Error while trying to parse access token!");
}

// A failed status gives the body itself as the error, character for character; the percent signs
// check that it is never used as a format string. Only an empty body is replaced by a text with
// status and address. A 200 without a usable token has one text, whether or not it is JSON.
TEST_F(IamTest, AnswerShapes) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string want;
  };
  const std::string url = platform.http_url() + "/identity/token";
  const std::vector<Case> cases = {
      {"error without body", 400, "", "unexpected status code 400 received from IAM token server " + url},
      {"error body is the text", 400, R"({"errorMessage":"bad key 100% %s"})", R"({"errorMessage":"bad key 100% %s"})"},
      {"success without token", 200, R"({"expires_in":3600})", "Error while trying to get access token"},
      {"success that is no JSON", 200, "<html>", "Error while trying to get access token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.status, c.body);
    auto a = Make({{"APIKEY", "k"}});
    EXPECT_EQ(Text(a->GetToken()), c.want);
  }
}

// Without "expiration" the record counts as expired from the start. The caller still gets the
// token just fetched, but the next call fetches again; expires_in is not used to work out an
// expiry.
TEST_F(IamTest, AnswerWithoutExpirationIsUsedOnce) {
  Answer(200, R"({"access_token":"short","expires_in":3600})");
  auto a = Make({{"APIKEY", "k"}});
  EXPECT_EQ(Text(a->GetToken()), "ok: short");
  EXPECT_EQ(Text(a->GetToken()), "ok: short");
  EXPECT_EQ(platform.Requests("POST", "/identity/token").size(), 2u);
}

// The refresh token follows the latest answer, even when that answer has none. The clock is moved
// by hand, so each exchange happens at a known moment.
TEST_F(IamTest, EveryStoredRecordReplacesTheRefreshToken) {
  Answer(200, IamBody(now + 3600, "first", R"(,"refresh_token":"r2")"));
  auto a = Make({{"REFRESH_TOKEN", "r1"}});
  ASSERT_TRUE(a->GetToken());
  EXPECT_EQ(a->GetRefreshToken(), "r2");

  // An answer without a refresh token empties it; the next exchange then has nothing to send.
  Answer(200, IamBody(now + 10, "second"));
  // Moves the clock to the very second at which "first" expires, and a token no longer counts as
  // valid then. The body of "second" was made before this step, so it expires at start plus 10,
  // long past; it is handed out once all the same.
  Advance(3600);
  EXPECT_EQ(Text(a->GetToken()), "ok: second");
  EXPECT_EQ(a->GetRefreshToken(), "");
  Advance(10);
  // With the refresh token emptied, the check fails before anything is sent, so the request count
  // below stays at 2.
  EXPECT_EQ(Text(a->GetToken()), "Exactly one of ApiKey or RefreshToken must be specified.");
  EXPECT_EQ(platform.Requests("POST", "/identity/token").size(), 2u);
}

// The fixture makes the platform's CA the default one, which is why the first row passes without
// further settings. The self-signed certificate is not covered by it and passes only with
// AUTH_DISABLE_SSL "true"; the wrong-host row stays refused with the value "yes".
TEST_F(IamTest, CertificatesAreVerifiedUnlessSwitchedOff) {
  platform.AddRoute("POST", "/identity/token", {fake::Answer::Json(200, IamBody(now + 3600))});
  struct Case {
    std::string name;
    std::string url;
    std::string disable;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{{"test CA", platform.https_url(), "", true},
                                         {"self-signed", platform.self_signed_url(), "", false},
                                         {"self-signed, checks off", platform.self_signed_url(), "true", true},
                                         {"wrong host", platform.wrong_host_url(), "yes", false}}) {
    SCOPED_TRACE(c.name);
    auto a = Make({{"APIKEY", "k"}, {"AUTH_URL", c.url}, {"AUTH_DISABLE_SSL", c.disable}});
    // The second GetToken only builds the failure message; gtest evaluates the streamed part only
    // when the check fails.
    EXPECT_EQ(a->GetToken().has_value(), c.ok) << Text(a->GetToken());
  }
}

// The refusal comes from the scheme and host, before any connection: the name ends in the reserved
// .invalid and could not be resolved anyway. The other tests may use plain http because the
// platform listens on loopback.
TEST_F(IamTest, CredentialsGoOnlyOverHttps) {
  // Switching certificate checks off does not let the key travel in clear.
  for (const char* disable : {"", "true"}) {
    SCOPED_TRACE(disable);
    auto a = Make({{"APIKEY", "k"}, {"AUTH_URL", "http://iam.example.invalid"}, {"AUTH_DISABLE_SSL", disable}});
    EXPECT_EQ(Text(a->GetToken()),
              "credentials are sent only over https, not to http://iam.example.invalid/identity/token");
  }
}

// The log holds a trace of the request itself, so the key's absence shows that the trace is
// masked, not merely that nothing was logged.
TEST_F(IamTest, DebugLogNamesTheOperationButNotTheKey) {
  ScopedLogger log;
  Answer(200, IamBody(now + 3600));
  auto a = Make({{"APIKEY", "secret-api-key-value"}});
  ASSERT_TRUE(a->GetToken());
  const std::string text = log.Text();
  EXPECT_THAT(text, HasSubstr("Invoking IAM 'get token' operation: " + platform.http_url() + "/identity/token"));
  EXPECT_THAT(text, HasSubstr("Returned from IAM 'get token' operation, received status code 200"));
  EXPECT_THAT(text, HasSubstr("Request:\nPOST /identity/token HTTP/1.1"));
  EXPECT_THAT(text, Not(HasSubstr("secret-api-key-value")));
}

TEST_F(IamTest, DebugLogLeavesOutTheUserInformationOfTheURL) {
  ScopedLogger log;
  Answer(200, IamBody(now + 3600));
  const std::string url = platform.http_url();
  // Cuts off the scheme, three characters past the start of "://", and puts the user information
  // between it and the host. The logged address must be the plain one again.
  auto a = Make({{"APIKEY", "k"}, {"AUTH_URL", "http://tok-user:tok-pass@" + url.substr(url.find("://") + 3)}});
  ASSERT_TRUE(a->GetToken());
  const std::string text = log.Text();
  EXPECT_THAT(text, HasSubstr("Invoking IAM 'get token' operation: " + url + "/identity/token"));
  EXPECT_THAT(text, Not(HasSubstr("tok-pass")));
  EXPECT_THAT(text, Not(HasSubstr("tok-user")));
}

// ---- container --------------------------------------------------------------------------

class ContainerTest : public AuthTest {
 protected:
  // Without CR_TOKEN_FILENAME the authenticator uses the token file of the settings, which the
  // fixture points to a file that does not exist. A test therefore has to name a file or change
  // that setting.
  std::shared_ptr<core::ContainerAuthenticator> Make(core::PropertyMap p) {
    if (!p.contains("AUTH_URL")) p["AUTH_URL"] = platform.http_url();
    auto a = core::NewContainerAuthenticatorFromMap(&p);
    EXPECT_TRUE(a) << a.error().message();
    return a ? *a : nullptr;
  }
  // Writes the file anew and returns its path. The stream is a temporary that closes at the end of
  // its statement, so the content is complete on return. Calls with the default name overwrite the
  // same file.
  std::string TokenFile(const std::string& content, const std::string& name = "cr") {
    std::ofstream(home.File(name)) << content;
    return home.File(name);
  }
};

// The file's content is sent byte for byte, including a final line break. Profile id and name are
// both sent when both are given, and unlike the API key exchange there is no response_type field.
TEST_F(ContainerTest, RequestShape) {
  const std::string grant = "urn:velorin:params:oauth:grant-type:cr-token";
  struct Case {
    std::string name;
    core::PropertyMap props;
    std::map<std::string, std::string> form;
    std::optional<std::string> authorization;
  };
  const std::string file = TokenFile("cr-token\n");
  const std::vector<Case> cases = {
      {"profile id alone; the line break stays", {{"IAM_PROFILE_ID", "pid"}},
       {{"grant_type", grant}, {"cr_token", "cr-token\n"}, {"profile_id", "pid"}}, std::nullopt},
      {"both profiles, scope, client", {{"IAM_PROFILE_ID", "pid"}, {"IAM_PROFILE_NAME", "pn"}, {"SCOPE", "s"},
                                        {"CLIENT_ID", "c"}, {"CLIENT_SECRET", "x"}},
       {{"grant_type", grant}, {"cr_token", "cr-token\n"}, {"profile_id", "pid"}, {"profile_name", "pn"}, {"scope", "s"}},
       "Basic " + core::Base64Encode("c:x")},
  };
  // Takes each row by value, since the token file's path is added to its properties.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    platform.Clear();
    platform.AddRoute("POST", "/identity/token", {fake::Answer::Json(200, IamBody(now + 3600))});
    c.props["CR_TOKEN_FILENAME"] = file;
    ASSERT_EQ(Text(Make(c.props)->GetToken()), "ok: access");
    auto reqs = platform.Requests("POST", "/identity/token");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(Form(reqs[0]), c.form);
    EXPECT_EQ(reqs[0].header("Authorization"), c.authorization);
  }
}

// The token file may be replaced while the program runs, so its content must not be kept between
// exchanges. The rewrite below goes to the same path, as both calls use the default name.
TEST_F(ContainerTest, TokenFileIsReadForEveryExchange) {
  Settings([&](core::AuthSettings& s) { s.cr_token_file = TokenFile("default-file-token"); });
  platform.AddRoute("POST", "/identity/token", {fake::Answer::Json(200, IamBody(now + 3600))});
  auto a = Make({{"IAM_PROFILE_NAME", "p"}});
  ASSERT_TRUE(a->GetToken());
  TokenFile("rotated");
  // Exactly the lifetime of the first token, so the next call has to fetch before it returns. The
  // second request is therefore already recorded when the list is read.
  Advance(3600);
  ASSERT_TRUE(a->GetToken());
  auto reqs = platform.Requests("POST", "/identity/token");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(Form(reqs[0])["cr_token"], "default-file-token");
  EXPECT_EQ(Form(reqs[1])["cr_token"], "rotated");
}

// Covers failures before the exchange and refusals by the service. Each one is an
// AuthenticationError with a Response that is never null; status 0 there means that no answer was
// received.
TEST_F(ContainerTest, Failures) {
  struct Case {
    std::string name;
    std::string file;
    int status;
    std::string body;
    std::string want;
    int64_t want_status;
  };
  const std::string url = platform.http_url() + "/identity/token";
  const std::string missing = home.File("missing");
  // All rows are built before the first one runs. The empty file has its own name because the
  // TokenFile("t") calls in later rows would otherwise overwrite it.
  const std::vector<Case> cases = {
      {"no token file", missing, 200, "",
       "unable to retrieve compute resource token value: the token file named by CR_TOKEN_FILENAME: open " + missing +
           ": no such file or directory",
       0},
      {"empty token file", TokenFile("", "empty"), 200, "", "unable to retrieve compute resource token value: reason unknown", 0},
      {"401 without body", TokenFile("t"), 401, "",
       "IAM 'get token' error, status code 401 received from '" + url + "': IAM error response not available", 401},
      {"400 with body", TokenFile("t"), 400, "nope %d",
       "IAM 'get token' error, status code 400 received from '" + url + "': nope %d", 400},
      // A refusal that repeats the request shows it as a trace does.
      {"401 repeating the key as JSON", TokenFile("t"), 401, R"({"request":{"api_key":"S1"},"password":"S2","n":1})",
       "IAM 'get token' error, status code 401 received from '" + url +
           R"(': {"request":{"api_key":"[redacted]"},"password":"[redacted]","n":1})",
       401},
      {"401 repeating the key as text", TokenFile("t"), 401, "denied for api_key=S3 password: S4",
       "IAM 'get token' error, status code 401 received from '" + url + "': denied for api_key=[redacted]", 401},
  };
  // The first two rows fail while reading the file, so the route set for them is never asked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform.AddRoute("POST", "/identity/token", {fake::Answer::Text(c.status, c.body)});
    auto token = Make({{"IAM_PROFILE_ID", "p"}, {"CR_TOKEN_FILENAME", c.file}})->GetToken();
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(), c.want);
    const auto* ae = token.error().As<core::AuthenticationError>();
    ASSERT_NE(ae, nullptr);
    ASSERT_NE(ae->Response, nullptr);
    EXPECT_EQ(ae->Response->StatusCode, c.want_status);
  }
}

// The token file is read under the bound of every file the program reads whole: exactly the
// bound is sent, one byte more is refused before any exchange, and a device ends at the bound;
// the failure names the file and the variable that named it.
TEST_F(ContainerTest, TokenFileUnderTheFileBound) {
  // Puts the process-wide file settings back in its destructor, so this also happens when a failed
  // ASSERT leaves the test early.
  struct Restore {
    lib::files::Settings saved = lib::files::GetSettings();
    ~Restore() { lib::files::SetSettings(saved); }
  } restore;
  const uint64_t every_file = restore.saved.max_file_bytes;
  // One file of exactly 1024 bytes and one of 1025, under different names so that both exist at
  // once. Against a bound of 1024 they lie on either side of the limit.
  const std::string at = TokenFile(std::string(1024, 't'), "at"), over = TokenFile(std::string(1025, 't'), "over");
  const std::string failed = "unable to retrieve compute resource token value: the token file named by ";
  auto too_large = [](const std::string& path, uint64_t bound) {
    return fmt::format("read {}: file too large (more than {} bytes; at most {} bytes are read)", path, bound, bound);
  };
  struct Case {
    std::string name;
    std::string file;
    uint64_t bound;
    std::string service;  // empty: built from the properties alone
    std::string want;     // empty: the whole file is sent
  };
  // The variable in the message is built from the service name: "asset-files" becomes ASSET_FILES,
  // followed by the key. With an empty service only the bare key can be named. /dev/zero never
  // ends, so its row would not return if reading did not stop at the bound.
  const std::vector<Case> cases = {
      {"a device, under the real bound", "/dev/zero", every_file, "project",
       failed + "PROJECT_CR_TOKEN_FILENAME: " + too_large("/dev/zero", every_file)},
      {"exactly the bound", at, 1024, "project", ""},
      {"one byte past the bound", over, 1024, "project", failed + "PROJECT_CR_TOKEN_FILENAME: " + too_large(over, 1024)},
      {"another service's variable", over, 1024, "asset-files",
       failed + "ASSET_FILES_CR_TOKEN_FILENAME: " + too_large(over, 1024)},
      {"no service known: the key", over, 1024, "", failed + "CR_TOKEN_FILENAME: " + too_large(over, 1024)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the saved settings in every row, so one row's bound does not carry over. It has
    // to be set before GetToken, which is when the file is read.
    lib::files::Settings bound = restore.saved;
    bound.max_file_bytes = c.bound;
    lib::files::SetSettings(bound);
    platform.Clear();
    platform.AddRoute("POST", "/identity/token", {fake::Answer::Json(200, IamBody(now + 3600))});
    const core::PropertyMap p = {{"AUTH_TYPE", "container"}, {"IAM_PROFILE_NAME", "prof"},
                                 {"CR_TOKEN_FILENAME", c.file}, {"AUTH_URL", platform.http_url()}};
    auto made = core::AuthenticatorFromProperties(p, c.service);
    ASSERT_TRUE(made) << made.error().message();
    // The factory picks the class by AUTH_TYPE and returns the base type, so the cast also proves
    // that "container" led to the right one.
    auto* a = dynamic_cast<core::ContainerAuthenticator*>(made->get());
    ASSERT_NE(a, nullptr);
    auto token = a->GetToken();
    auto sent = platform.Requests("POST", "/identity/token");
    if (c.want.empty()) {
      ASSERT_TRUE(token) << token.error().message();
      ASSERT_EQ(sent.size(), 1u);
      // Compares the full content, because a file silently cut at the bound would also give a
      // successful exchange.
      EXPECT_EQ(Form(sent[0])["cr_token"], std::string(c.bound, 't'));
      continue;
    }
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(), c.want);
    EXPECT_TRUE(sent.empty());
  }
}

// Walks through the three ways a token is served: fetched while the caller waits, taken from the
// cache, and taken from the cache with a renewal started in the background.
TEST_F(ContainerTest, DebugLinesOfTheLifecycle) {
  ScopedLogger log;
  platform.AddRoute("POST", "/identity/token", {fake::Answer::Json(200, IamBody(now + 3600))});
  auto a = Make({{"IAM_PROFILE_ID", "p"}, {"CR_TOKEN_FILENAME", TokenFile("t")}});
  ASSERT_TRUE(a->GetToken());
  ASSERT_TRUE(a->GetToken());
  // The refresh time is a fifth of the lifetime before expiry, 3600 less 720, so 2880 seconds
  // after the start. At 2881 the token is due for renewal but still valid, which is the state that
  // starts a background fetch.
  Advance(2881);
  ASSERT_TRUE(a->GetToken());
  // The background fetch writes log lines of its own. Reading the log before it has finished would
  // make the checks below depend on timing.
  a->lifecycle().WaitForBackground();
  const std::string text = log.Text();
  EXPECT_THAT(text, HasSubstr("Performing synchronous token fetch..."));
  EXPECT_THAT(text, HasSubstr("Using cached access token..."));
  EXPECT_THAT(text, HasSubstr("Performing background asynchronous token fetch..."));
  EXPECT_THAT(text, HasSubstr("Attempting to read CR token from file: " + home.File("cr")));
  EXPECT_THAT(text, HasSubstr("Successfully read CR token from file: " + home.File("cr")));
}

// ---- instance metadata ------------------------------------------------------------------

class VpcTest : public AuthTest {
 protected:
  // The base must go first, as it starts the platform the route belongs to. Every test then has a
  // working first step and sets only the answer of the second, unless it replaces this route.
  void SetUp() override {
    AuthTest::SetUp();
    platform.AddRoute("PUT", "/instance_identity/v1/token",
                      {fake::Answer::Json(200, R"({"access_token":"iit","created_at":"2024-01-01T00:00:00Z",)"
                                               R"("expires_at":"2024-01-01T00:05:00Z","expires_in":300})")});
  }
  void AccessAnswer(int status, std::string body) {
    platform.AddRoute("POST", "/instance_identity/v1/iam_token", {fake::Answer::Json(status, std::move(body))});
  }
  // The expiry is computed from the test's clock at the moment of the call, so a body made before
  // Advance does not move along with it.
  std::string Good() {
    return fmt::format(R"({{"access_token":"vpc-access","created_at":"2024-01-01T00:00:00Z","expires_at":"{}","expires_in":3600}})",
                       lib::datetime::FormatRFC3339({now.load() + 3600, 0}));
  }
};

// Each token takes two requests: one for an identity token, and a second that presents it as a
// bearer token and receives the access token. The profile is sent only in the second.
TEST_F(VpcTest, RequestShape) {
  struct Case {
    std::string name;
    core::PropertyMap props;
    std::string body;
  };
  // The CRN row contains quotes and a closing brace, so a body put together without JSON escaping
  // would break. The wanted text is exact, down to the space after each colon.
  const std::vector<Case> cases = {
      {"no profile: no body", {}, ""},
      {"profile id", {{"IAM_PROFILE_ID", "abc"}}, R"({"trusted_profile": {"id": "abc"}})"},
      {"profile crn, escaped", {{"IAM_PROFILE_CRN", "crn:v1:\"x\"}"}}, R"({"trusted_profile": {"crn": "crn:v1:\"x\"}"}})"},
      {"trailing slash in the URL", {{"AUTH_URL", platform.http_url() + "/"}}, ""},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the recorded requests but keeps the routes: the PUT route from SetUp still answers
    // in every row.
    platform.Clear();
    AccessAnswer(200, Good());
    if (!c.props.contains("AUTH_URL")) c.props["AUTH_URL"] = platform.http_url();
    auto a = *core::NewVpcInstanceAuthenticatorFromMap(&c.props);
    ASSERT_EQ(Text(a->GetToken()), "ok: vpc-access");

    auto first = platform.Requests("PUT", "/instance_identity/v1/token");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].query, "version=2022-03-01");
    EXPECT_EQ(first[0].header("Metadata-Flavor"), "velorin");
    EXPECT_EQ(first[0].header("Content-Type"), "application/json");
    EXPECT_EQ(first[0].header("Accept"), "application/json");
    EXPECT_EQ(first[0].body, R"({"expires_in": 300})");

    auto second = platform.Requests("POST", "/instance_identity/v1/iam_token");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].query, "version=2022-03-01");
    // "iit" is the token from the first answer, which ties the two steps together.
    EXPECT_EQ(second[0].header("Authorization"), "Bearer iit");
    EXPECT_EQ(second[0].header("Content-Type"), "application/json");
    EXPECT_EQ(second[0].body, c.body);
  }
}

// The lifetime is 3600, so the refresh time lies a fifth of it, 720 seconds, before the expiry.
// These answers have no refresh token, and the record's field stays empty.
TEST_F(VpcTest, RecordTimesComeFromTheAnswer) {
  AccessAnswer(200, Good());
  core::PropertyMap p{{"AUTH_URL", platform.http_url()}};
  auto a = *core::NewVpcInstanceAuthenticatorFromMap(&p);
  ASSERT_TRUE(a->GetToken());
  auto rec = a->getTokenData();
  EXPECT_EQ(rec->Expiration, now + 3600);
  EXPECT_EQ(rec->RefreshTime.load(), now + 3600 - 720);
  EXPECT_EQ(rec->RefreshToken, "");
}

// Built without any URL, so the address can come only from the settings; the authenticator shows
// it in URL afterwards.
TEST_F(VpcTest, DefaultAddressIsASetting) {
  Settings([&](core::AuthSettings& s) { s.vpc_metadata_url = platform.http_url(); });
  AccessAnswer(200, Good());
  auto a = *core::VpcInstanceAuthenticatorBuilder().Build();
  EXPECT_EQ(Text(a->GetToken()), "ok: vpc-access");
  EXPECT_EQ(a->URL, platform.http_url());
}

// Errors name the operation that failed, so the two steps can be told apart. Only the beginning of
// each text is compared, since what follows may be the JSON reader's own wording.
TEST_F(VpcTest, Failures) {
  struct Case {
    std::string name;
    std::string identity_body;  // empty: the good one
    int status;
    std::string body;
    std::string want;  // prefix
  };
  const std::string base = platform.http_url() + "/instance_identity/v1/";
  const std::vector<Case> cases = {
      {"404 without body", "", 404, "",
       "VPC metadata service error, status code 404 received from '" + base +
           "iam_token?version=2022-03-01': Operation 'create_iam_token' error response not available"},
      {"403 with body", "", 403, "denied",
       "VPC metadata service error, status code 403 received from '" + base + "iam_token?version=2022-03-01': denied"},
      {"success that is no JSON", "", 200, "<html>", "error unmarshalling VPC 'create_iam_token' response: "},
      {"success without expiry", "", 200, R"({"access_token":"a"})", "VPC 'create_iam_token' response lacks"},
      {"identity token missing", R"({"expires_in":300})", 200, "", "VPC 'create_access_token' response lacks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The replaced route stays in place for the rows after it, because nothing restores the good
    // one within the loop. The row with its own identity answer is therefore the last.
    if (!c.identity_body.empty())
      platform.AddRoute("PUT", "/instance_identity/v1/token", {fake::Answer::Json(200, c.identity_body)});
    AccessAnswer(c.status, c.body);
    core::PropertyMap p{{"AUTH_URL", platform.http_url()}};
    auto token = (*core::NewVpcInstanceAuthenticatorFromMap(&p))->GetToken();
    ASSERT_FALSE(token);
    EXPECT_THAT(token.error().message(), StartsWith(c.want));
  }
}

TEST_F(VpcTest, IdentityTokenFailure) {
  platform.AddRoute("PUT", "/instance_identity/v1/token", {fake::Answer::Text(500, "")});
  core::PropertyMap p{{"AUTH_URL", platform.http_url()}};
  auto token = (*core::NewVpcInstanceAuthenticatorFromMap(&p))->GetToken();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), "VPC metadata service error, status code 500 received from '" + platform.http_url() +
                                         "/instance_identity/v1/token?version=2022-03-01': Operation "
                                         "'create_access_token' error response not available");
  // When the first step fails the second must not be tried, as it would have no bearer token to
  // present.
  EXPECT_TRUE(platform.Requests("POST", "/instance_identity/v1/iam_token").empty());
}

// Callers may look at Response after any failure of the exchange. If the connection itself fails
// it is still there, with status 0 in place of an HTTP code.
TEST_F(VpcTest, UnreachableServiceGivesAnEmptyResponse) {
  core::PropertyMap p{{"AUTH_URL", "http://127.0.0.1:9"}};
  auto token = (*core::NewVpcInstanceAuthenticatorFromMap(&p))->GetToken();
  ASSERT_FALSE(token);
  const auto* ae = token.error().As<core::AuthenticationError>();
  ASSERT_NE(ae, nullptr);
  ASSERT_NE(ae->Response, nullptr);
  EXPECT_EQ(ae->Response->StatusCode, 0);
}

// ---- platform login ---------------------------------------------------------------------

class OrielTest : public AuthTest {
 protected:
  // The address has a base path of its own, so the tests also check that /v1/authorize is appended
  // to a path and not put in its place.
  std::shared_ptr<core::OrielAuthenticator> Make(core::PropertyMap p) {
    if (!p.contains("AUTH_URL")) p["AUTH_URL"] = platform.http_url() + "/oriel-api";
    if (!p.contains("USERNAME")) p["USERNAME"] = "admin";
    auto a = core::NewOrielAuthenticatorFromMap(&p);
    EXPECT_TRUE(a) << a.error().message();
    return a ? *a : nullptr;
  }
  // The platform login's expiry is read from the token's claims and not from fields beside it, so
  // the tests need a real JWT with chosen times.
  std::string Jwt(int64_t iat, int64_t exp) {
    return fake::MintJwt(fake::JwtClaims{{"username", std::string("admin")}, {"iat", iat}, {"exp", exp}});
  }
  void Answer(int status, std::string body) {
    platform.AddRoute("POST", "/oriel-api/v1/authorize", {fake::Answer::Json(status, std::move(body))});
  }
};

// The body holds the user name and either the key or the password, never an empty member for the
// other.
TEST_F(OrielTest, RequestShape) {
  struct Case {
    std::string name;
    core::PropertyMap props;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"api key: no password", {{"APIKEY", "k"}}, R"({"username":"admin","api_key":"k"})"},
      {"password", {{"PASSWORD", "p"}}, R"({"username":"admin","password":"p"})"},
      {"path with a trailing slash", {{"PASSWORD", "p"}, {"AUTH_URL", platform.http_url() + "/oriel-api/"}},
       R"({"username":"admin","password":"p"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform.Clear();
    const std::string jwt = Jwt(now, now + 3600);
    Answer(200, R"({"token":")" + jwt + "\"}");
    auto a = Make(c.props);
    // Extra headers are sent, but Content-Type stays application/json. This differs from the
    // identity service, where an extra Accept header replaces the usual one.
    a->Headers = {{"Content-Type", "text/plain"}, {"X-Extra", "1"}};
    ASSERT_EQ(Text(a->GetToken()), "ok: " + jwt);
    auto reqs = platform.Requests("POST", "/oriel-api/v1/authorize");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].header("X-Extra"), "1");
    // Parsed before the comparison, so white space in the body plays no part.
    auto body = json::Parse(reqs[0].body);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, *json::Parse(c.body));
  }
}

// The lifetime is exp less iat: 4600 less 1000 is 3600, a fifth of it is 720, and the refresh time
// is 3880. For 7 seconds the fifth is cut to 1. In the last row the difference does not fit in
// int64, so an integer subtraction would overflow.
TEST_F(OrielTest, RecordTimesComeFromTheClaims) {
  struct Case {
    int64_t iat, exp, refresh;
  };
  // A lifetime beyond int64 is taken in floating point.
  for (const auto& c : std::vector<Case>{{1000, 4600, 3880}, {1000, 1007, 1006}, {-INT64_MAX, INT64_MAX, 5534023222112865279}}) {
    auto rec = core::newOrielTokenData(Jwt(c.iat, c.exp));
    ASSERT_TRUE(rec);
    EXPECT_EQ((*rec)->Expiration, c.exp);
    EXPECT_EQ((*rec)->RefreshTime.load(), c.refresh);
  }
}

// Refusals by the service and unusable answers are different kinds of error. The first carry an
// AuthenticationError with status and raw body; the second are plain errors, marked -1, of which
// only the beginning is compared.
TEST_F(OrielTest, Failures) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string want;
    int64_t want_status;  // -1: no AuthenticationError
  };
  // A refusal without a body gives an empty message, so for that row the status in Response is all
  // a caller has to go by.
  const std::vector<Case> cases = {
      {"401 without body", 401, "", "", 401},
      {"body with a percent sign", 403, "no %s here 100%", "no %s here 100%", 403},
      {"success that is no JSON", 200, "<html>", "error unmarshalling authentication response: ", -1},
      {"token that is no JWT", 200, R"({"token":"abc"})", "token contains an invalid number of segments", -1},
      {"claims that are no JSON", 200, R"({"token":"a.bm90IGpzb24.c"})", "error unmarshalling token: ", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.status, c.body);
    auto token = Make({{"PASSWORD", "p"}})->GetToken();
    ASSERT_FALSE(token);
    if (c.want_status >= 0) {
      EXPECT_EQ(token.error().message(), c.want);
      const auto* ae = token.error().As<core::AuthenticationError>();
      ASSERT_NE(ae, nullptr);
      EXPECT_EQ(ae->Response->StatusCode, c.want_status);
      EXPECT_EQ(ae->Response->RawResult, c.body);
    } else {
      EXPECT_THAT(token.error().message(), StartsWith(c.want));
    }
  }
}

// The same self-signed address is refused by default and accepted with AUTH_DISABLE_SSL "1", so
// that setting alone makes the difference.
TEST_F(OrielTest, CertificatesAreVerifiedUnlessSwitchedOff) {
  platform.AddRoute("POST", "/oriel-api/v1/authorize", {fake::Answer::Json(200, R"({"token":")" + Jwt(now, now + 60) + "\"}")});
  auto strict = Make({{"PASSWORD", "p"}, {"AUTH_URL", platform.self_signed_url() + "/oriel-api"}});
  EXPECT_FALSE(strict->GetToken());
  auto lax = Make({{"PASSWORD", "p"}, {"AUTH_URL", platform.self_signed_url() + "/oriel-api"}, {"AUTH_DISABLE_SSL", "1"}});
  EXPECT_TRUE(lax->GetToken());
}

// ---- shared pieces ------------------------------------------------------------------------

TEST(JwtReader, Claims) {
  struct Case {
    std::string name;
    std::string token;
    std::string want;  // "exp/iat" or an error prefix
  };
  // Only the middle segment is decoded: "h" and "s" stand in for header and signature without
  // being valid ones. The padded row encodes 9 bytes, which fill 12 characters exactly, so the
  // added "==" is surplus and is refused.
  const std::vector<Case> cases = {
      {"claims read", fake::MintJwt(R"({"exp":200,"iat":100})"), "200/100"},
      {"absent claims are 0", fake::MintJwt(R"({"sub":"x"})"), "0/0"},
      {"padded segment", "h." + fake::Base64UrlEncode(R"({"exp":1})") + "==.s", "error decoding claims segment: "},
      {"two segments", "a.b", "token contains an invalid number of segments"},
      {"four segments", "a.b.c.d", "token contains an invalid number of segments"},
      {"standard alphabet", "h.ab+/.s", "error decoding claims segment: "},
      {"claims no JSON", "h." + fake::Base64UrlEncode("nope") + ".s", "error unmarshalling token: "},
      {"claim of the wrong type", fake::MintJwt(R"({"exp":"soon"})"), "error unmarshalling token: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto claims = core::parseJWT(c.token);
    // Claims that are absent are empty optionals, not zeros, so the 0 in the wanted text comes
    // from here.
    std::string got = claims ? fmt::format("{}/{}", claims->ExpiresAt.value_or(0), claims->IssuedAt.value_or(0))
                             : claims.error().message();
    EXPECT_THAT(got, StartsWith(c.want));
  }
}

// Missing "=" signs are filled in, and correct ones are accepted too. The characters - and _ take
// the places of + and /.
TEST(JwtReader, SegmentFill) {
  for (std::string_view text : {"YQ", "YWI", "YWJj", "YQ==", "-_8"}) {
    auto d = core::decodeSegment(text);
    EXPECT_TRUE(d) << text;
  }
  EXPECT_EQ(*core::decodeSegment("YWI"), "ab");
  EXPECT_EQ(*core::decodeSegment("-_8"), "\xfb\xff");
  // One character carries six bits, less than a byte, so no fill can complete it. In the next line
  // the "=" stands in the middle, where padding is not allowed.
  EXPECT_FALSE(core::decodeSegment("Y"));
  EXPECT_FALSE(core::decodeSegment("Y=Q="));
}

// Plain http is accepted only for loopback: all of 127.x, ::1, and localhost in any letter case.
// Private networks do not count. The link_local flag adds the 169.254 range and nothing beyond it,
// and another scheme is refused even on loopback.
TEST(CredentialURL, OnlyHttpsLeavesTheMachine) {
  struct Case {
    std::string url;
    bool link_local;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"https://iam.example.com", false, true},
      {"http://127.0.0.1:8080", false, true},
      {"http://127.8.9.1", false, true},
      {"http://localhost:1", false, true},
      {"http://LocalHost:1", false, true},
      {"http://[::1]:1", false, true},
      {"http://10.0.0.1", false, false},
      {"http://iam.example.com", false, false},
      {"http://169.254.169.254", false, false},
      {"http://169.254.169.254", true, true},
      {"http://169.255.0.1", true, false},
      {"ftp://127.0.0.1", false, false},
  };
  for (const auto& c : cases) {
    auto url = core::URL::Parse(c.url);
    ASSERT_TRUE(url);
    EXPECT_EQ(core::CheckCredentialURL(*url, c.link_local).has_value(), c.ok) << c.url;
  }
}

// Every credential a request carries follows the rule: nothing is put on a request to a plain
// http host that is not loopback, whatever the kind.
TEST(CredentialURL, NoKindPutsACredentialOnAPlainHttpRequest) {
  // This test has no fixture and runs on the real clock, so it starts its own platform and dates
  // the token's expiration from the current time.
  fake::Platform platform;
  ASSERT_TRUE(platform.Start());
  platform.AddRoute("POST", "/identity/token",
                    {fake::Answer::Json(200, R"({"access_token":"iam-token","refresh_token":"r","expires_in":3600,)"
                                             R"("expiration":)" + std::to_string(core::AuthNowSeconds() + 3600) + "}")});
  // The token exchange itself goes to loopback and is allowed. A refusal below therefore concerns
  // the request being authenticated, not the fetching of the token.
  core::PropertyMap iam_props{{"APIKEY", "k"}, {"AUTH_URL", platform.http_url()}};
  struct Case {
    std::string name;
    std::shared_ptr<core::Authenticator> auth;
  };
  const std::vector<Case> cases = {
      {"basic", *core::NewBasicAuthenticator("user", "secret")},
      {"bearer", *core::NewBearerTokenAuthenticator("token")},
      {"identity service", *core::NewIamAuthenticatorFromMap(&iam_props)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* url : {"http://api.example.com/v2/projects", "http://10.1.2.3/v2/projects"}) {
      core::HttpRequest r;
      r.url = *core::URL::Parse(url);
      auto st = c.auth->Authenticate(r);
      ASSERT_FALSE(st) << url;
      EXPECT_EQ(st.error().message(), std::string("credentials are sent only over https, not to ") + url);
      // An error alone is not enough: a caller that went on with the request would still send
      // whatever header had been set.
      EXPECT_FALSE(r.header.Get("Authorization").has_value()) << url;
    }
    // Authenticate only fills in the header and does not send the request, so neither of these
    // hosts is contacted.
    for (const char* url : {"https://api.example.com/v2/projects", "http://127.0.0.1:9/v2/projects"}) {
      core::HttpRequest r;
      r.url = *core::URL::Parse(url);
      ASSERT_TRUE(c.auth->Authenticate(r)) << url;
      EXPECT_TRUE(r.header.Get("Authorization").has_value()) << url;
    }
  }
}

}  // namespace
}  // namespace tessel::authtest
