// The token-file authenticator and the retrying wrapper.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/auth/auth_settings.h"
#include "core/auth/container_authenticator.h"
#include "core/auth/iam_authenticator.h"
#include "core/auth/jwt.h"
#include "core/authenticators.h"
#include "core/http.h"
#include "core/url.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/files/files.h"
#include "sdk/common/refreshable_token_authenticator.h"
#include "sdk/common/retryable_authenticator.h"

namespace tessel::sdk::common {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Checks an authenticator that takes its bearer token from a string or a file, and a wrapper that
// repeats failed authentication. `TokenFileTest` drives the first by moving the clock value `now`
// and by rewriting the file with a chosen modification time, then looks at the `Authorization`
// header it gets. The `Retrying` tests mostly wrap `Scripted`, which fails with given errors and
// counts its calls, so the number of tries can be compared. Requests to the service are built by
// `ToService` and never sent; the default URL is https because a bearer token is refused for a
// plain http host.
core::HttpRequest ToService(std::string_view url = "https://api.example.com/v2/projects") {
  core::HttpRequest r;
  r.url = *core::URL::Parse(url);
  return r;
}

class TokenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::AuthSettings s;
    // The clock reads `now` at each call, so a test moves time by adding to it and need not wait.
    s.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now.load())); };
    core::SetAuthSettings(s);
    file = home.File("token");
  }
  // The clock holds `this`, so it must be gone before the fixture is destroyed.
  void TearDown() override { core::ResetAuthSettings(); }

  // Writes the file and gives it a modification time of its own, so that a change is seen
  // whatever the file system's time resolution.
  void Write(const std::string& content, int stamp) {
    // The stream is a temporary and closes at the end of this statement. Were it still open, a
    // late flush could change the modification time set on the next line.
    std::ofstream(file, std::ios::trunc) << content;
    // Only whether two stamps differ matters to the tests, not the date they give.
    fs::last_write_time(file, fs::file_time_type(std::chrono::seconds(1'000'000 + stamp)));
  }
  std::string Header(RefreshableTokenAuthenticator& a, std::string* error = nullptr) {
    core::HttpRequest r = ToService();
    auto st = a.Authenticate(r);
    if (!st) {
      if (error) *error = st.error().message();
      // The bracketed words cannot be mistaken for a header value, not even for `Bearer ` with an
      // empty token.
      return "<failed>";
    }
    return r.header.Get("Authorization").value_or("<none>");
  }

  fake::TempHome home;
  std::string file;
  std::atomic<int64_t> now{1'700'000'000};
  // The two tokens differ in `uid`, so a test can tell whether the claims changed along with the
  // text.
  const std::string t1 = fake::MintJwt(R"({"uid":"u1","username":"one"})");
  const std::string t2 = fake::MintJwt(R"({"uid":"u2","username":"two"})");
};

TEST_F(TokenFileTest, Construction) {
  Write("  " + t1 + "\n", 1);
  struct Case {
    std::string name;
    std::string token, file;
    std::string want;  // the token, or an error prefix
  };
  // A given token wins over the file, and either is decoded during construction, so text that is
  // no JWT fails here and not at the first request.
  const std::vector<Case> cases = {
      {"token given", t2, "", t2},
      {"file, trimmed", "", file, t1},
      {"token and file: the token", t2, file, t2},
      {"missing file", "", home.File("missing"), "stat " + home.File("missing") + ": no such file or directory"},
      {"neither", "", "", "The BearerToken property is required but was not specified."},
      {"not a JWT", "plain-token", "", "token contains an invalid number of segments"},
  };
  for (const auto& c : cases) {
    auto a = NewRefreshableTokenAuthenticator(c.token, c.file, false);
    EXPECT_THAT(a ? (*a)->BearerToken : a.error().message(), StartsWith(c.want)) << c.name;
  }
  // A token file is bounded as every file read whole: a device or a large file fails.
  const lib::files::Settings saved = lib::files::GetSettings();
  lib::files::SetSettings({.lock_wait = saved.lock_wait, .max_file_bytes = 64});
  // `/dev/zero` never ends, so the limit has to stop the reading itself; the 100-byte file exceeds
  // the 64 bytes in the ordinary way.
  for (const std::string& endless : {std::string("/dev/zero"), file}) {
    if (endless == file) Write(std::string(100, 'x'), 3);
    auto a = NewRefreshableTokenAuthenticator("", endless, false);
    // If the read succeeds against expectation, the bare word `read` fails the prefix check below.
    const std::string failure = a ? "read" : a.error().message();
    EXPECT_THAT(failure, StartsWith("read " + endless + ": file too large (")) << endless;
    EXPECT_THAT(failure, EndsWith("; at most 64 bytes are read)")) << endless;
  }
  lib::files::SetSettings(saved);
  // Trimming leaves nothing, and a blank file is reported like a missing token.
  Write(" \n", 2);
  EXPECT_EQ(NewRefreshableTokenAuthenticator("", file, false).error().message(),
            "The BearerToken property is required but was not specified.");

  struct MapCase {
    std::string auth_type;
    bool public_cloud;
  };
  // The comparison respects case: `iam` selects the public cloud, `IAM` does not.
  for (const auto& c : std::vector<MapCase>{{"iam", true}, {"IAM", false}, {"bearerToken", false}}) {
    core::PropertyMap p{{"BEARER_TOKEN", t1}, {"AUTH_TYPE", c.auth_type}};
    EXPECT_EQ((*NewRefreshableTokenAuthenticatorFromMap(&p))->IsPublicCloud, c.public_cloud) << c.auth_type;
  }
  EXPECT_EQ(NewRefreshableTokenAuthenticatorFromMap(nullptr).error().message(), "The 'properties' map cannot be nil.");
}

TEST_F(TokenFileTest, FileIsLookedAtOncePerInterval) {
  Write(t1, 1);
  auto a = *NewRefreshableTokenAuthenticator("", file, false);
  now += 10;
  Write(t2, 2);
  EXPECT_EQ(Header(*a), "Bearer " + t1);
  now += 50;  // exactly 60 s after the check at construction
  EXPECT_EQ(Header(*a), "Bearer " + t1);
  // Now 61 seconds have passed. The file is looked at when more than 60 seconds have gone by, not
  // at exactly 60.
  now += 1;
  EXPECT_EQ(Header(*a), "Bearer " + t2);
  // The claims were replaced together with the token text.
  EXPECT_EQ((*a->GetTokenData(nullptr))->GetUserID(), "u2");
}

TEST_F(TokenFileTest, UnchangedModificationTimeIsNeverReadAgain) {
  Write(t1, 1);
  auto a = *NewRefreshableTokenAuthenticator("", file, false);
  // The content is new but the stamp is the same, and the stamp alone decides whether the file is
  // read.
  Write(t2, 1);
  now += 61;
  EXPECT_EQ(Header(*a), "Bearer " + t1);
}

TEST_F(TokenFileTest, EmptiedFileKeepsTheClaims) {
  Write(t1, 1);
  auto a = *NewRefreshableTokenAuthenticator("", file, false);
  Write("", 2);
  now += 61;
  // The empty text replaces the token at once, so the header goes out with nothing after the
  // scheme.
  EXPECT_EQ(Header(*a), "Bearer ");
  EXPECT_EQ(a->TokenData->GetUserID(), "u1");
  // `GetTokenData` looks at the token text before the claims, so it fails although the claims of
  // `u1` are still there.
  EXPECT_EQ(a->GetTokenData(nullptr).error().message(), "The BearerToken property is required but was not specified.");
}

TEST_F(TokenFileTest, GivenTokenIsUsedUntilTheFileChanges) {
  Write(t1, 1);
  // The file's stamp is noted at construction even though its content is not used. That is why the
  // first check finds no change and keeps `t2`, and a new stamp is needed to bring in `t1`.
  auto a = *NewRefreshableTokenAuthenticator(t2, file, false);
  now += 61;
  EXPECT_EQ(Header(*a), "Bearer " + t2);
  Write(t1, 2);
  now += 61;
  EXPECT_EQ(Header(*a), "Bearer " + t1);
}

TEST_F(TokenFileTest, UnderTheRetryingWrapper) {
  Write(t1, 1);
  auto a = *NewRefreshableTokenAuthenticator("", file, false);
  auto retrying = NewRetryableAuthenticator(a, 5, std::chrono::milliseconds(1));

  // A deleted file fails the check and is not tried again; the next request within the check
  // interval does not look again and uses the last token.
  fs::remove(file);
  // The failed look below still counts as the check for this interval, so the clock has to move
  // past it again before the next change is noticed.
  now += 61;
  core::HttpRequest r = ToService();
  auto st = retrying->Authenticate(r);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "stat " + file + ": no such file or directory");
  core::HttpRequest r1 = ToService();
  ASSERT_TRUE(retrying->Authenticate(r1));
  EXPECT_EQ(r1.header.Get("Authorization"), "Bearer " + t1);

  // A changed file that holds no JWT: that request fails, the next one sends the new text.
  Write("not-a-jwt", 3);
  now += 61;
  core::HttpRequest r2 = ToService();
  st = retrying->Authenticate(r2);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "token contains an invalid number of segments");
  // The new text was stored before it was decoded. The failure therefore stops one request, and
  // until the next check the stored text is sent without being decoded again.
  core::HttpRequest r3 = ToService();
  ASSERT_TRUE(retrying->Authenticate(r3));
  EXPECT_EQ(r3.header.Get("Authorization"), "Bearer not-a-jwt");
}

TEST_F(TokenFileTest, TokenDataMessages) {
  auto a = *NewRefreshableTokenAuthenticator(t1, "", false);
  EXPECT_EQ((*a->GetTokenData(nullptr))->GetUsername(), "one");
  a->TokenData.reset();
  EXPECT_EQ(a->GetTokenData(nullptr).error().message(), "The TokenData property is required but was not specified.");
  // The claims can be rebuilt at any time from the token text held in `BearerToken`.
  EXPECT_TRUE(a->UpdateTokenData());
  EXPECT_EQ((*a->GetTokenData(nullptr))->GetUsername(), "one");
  a->BearerToken = "junk";
  EXPECT_FALSE(a->UpdateTokenData());
  // A failed update drops the old claims, so they never describe a token that is no longer there.
  // An emptied file is different: there the old claims stay.
  EXPECT_EQ(a->TokenData, nullptr);
}

// ---- retrying wrapper -----------------------------------------------------------------------

// Fails with the scripted errors, then succeeds.
class Scripted : public core::Authenticator {
 public:
  explicit Scripted(std::vector<Error> errors) : errors_(std::move(errors)) {}
  Status Authenticate(core::HttpRequest& r) override {
    // The old value is the index, so the first call gets `errors_[0]`, and with two errors the
    // third call succeeds.
    const size_t i = calls++;
    if (i < errors_.size()) return Fail(errors_[i]);
    r.header.Set("Authorization", "Bearer ok");
    return Ok();
  }
  std::string AuthenticationType() const override { return "scripted"; }
  Status Validate() const override {
    // Validation always fails here, so a test can also see whether the wrapper hands out the
    // stored error. The counter is mutable because `Validate` is const.
    ++validations;
    return Fail("invalid once");
  }
  std::atomic<int> calls{0};
  mutable std::atomic<int> validations{0};

 private:
  std::vector<Error> errors_;
};

// Builds the error of a server that did answer. The retry decision rests on its status code, the
// text is for the comparison.
Error Answered(int status, std::string text) {
  auto response = std::make_shared<core::DetailedResponse>();
  response->StatusCode = status;
  return core::NewAuthenticationError(response, Error(std::move(text)));
}

// The error a real step gives, to be scripted.
template <class T>
Error FailureOf(const Result<T>& r) {
  EXPECT_FALSE(r);
  // An unexpected success is reported above and then turned into a marker error, so the missing
  // error is never read.
  return r ? Error("<no failure>") : r.error();
}
Error FailureOf(const Status& st) {
  EXPECT_FALSE(st);
  return st ? Error("<no failure>") : st.error();
}

TEST(Retrying, WhichFailuresAreTriedAgain) {
  fake::TempHome home;
  // A real transport failure: nothing listens on port 1 of the loopback address.
  core::HttpRequest refused = ToService("http://127.0.0.1:1/identity/token");
  const Error transport = FailureOf(core::DefaultHTTPClient()->Do(refused));
  // The transport cases depend on the type of this error, so the test stops here if the real
  // failure is of another type.
  ASSERT_NE(transport.As<core::TransportError>(), nullptr) << transport.message();
  // Failures that no further try can mend, each made by the real step.
  core::HttpRequest plain = ToService("http://api.example.com/v2/projects");
  // The refusal comes before anything is sent, because the URL is plain http.
  const Error plain_http = FailureOf((*core::NewBearerTokenAuthenticator("t"))->Authenticate(plain));
  const Error not_a_jwt = FailureOf(core::parseJWT("not-a-jwt"));
  core::ContainerAuthenticator container;
  container.CRTokenFilename = home.File("missing-token");
  container.IAMProfileName = "p";
  core::HttpRequest to_service = ToService();
  const Error missing_file = FailureOf(container.Authenticate(to_service));
  // A response that was never filled in, for a login that got no answer. The decision must then
  // come from the transport error wrapped inside.
  const auto empty = [] { return std::make_shared<core::DetailedResponse>(); };

  struct Case {
    std::string name;
    std::vector<Error> errors;
    int want_calls;
    std::string want;  // "ok" or the error
  };
  // Nine errors are more than the five tries allowed, so those cases never reach the success after
  // the script. The parentheses ask for `n` copies; braces could be read as a list.
  const auto times = [](int n, const Error& e) { return std::vector<Error>(n, e); };
  // Transport failures, 5xx and 429 are repeated up to five times. Other refusals by the server
  // and failures found locally end after one try. The last case has the same text as the transport
  // failure but not its type, which shows that the type decides and not the wording.
  const std::vector<Case> cases = {
      {"transport failure", times(9, transport), 5, transport.message()},
      {"transport failure without an answer",
       times(9, core::NewAuthenticationError(empty(), transport)), 5, transport.message()},
      {"server error", times(9, Answered(503, "busy")), 5, "busy"},
      {"too many requests", times(9, Answered(429, "slow down")), 5, "slow down"},
      {"third try succeeds", times(2, Answered(500, "x")), 3, "ok"},
      {"rejected credential", times(9, Answered(401, "wrong password")), 1, "wrong password"},
      {"bad request", times(9, Answered(400, "bad key")), 1, "bad key"},
      {"plain http refused", times(9, plain_http), 1, plain_http.message()},
      {"token is no JWT", times(9, not_a_jwt), 1, not_a_jwt.message()},
      {"missing token file", times(9, missing_file), 1, missing_file.message()},
      {"text that reads like a transport failure", times(9, Error(transport.message())), 1, transport.message()},
  };
  for (const auto& c : cases) {
    // Each case gets a new script, because both the call count and the position in the list live
    // in it.
    auto inner = std::make_shared<Scripted>(c.errors);
    auto retrying = NewRetryableAuthenticator(inner, 5, std::chrono::milliseconds(1));
    core::HttpRequest r = ToService();
    auto st = retrying->Authenticate(r);
    EXPECT_EQ(st ? "ok" : st.error().message(), c.want) << c.name;
    EXPECT_EQ(inner->calls.load(), c.want_calls) << c.name;
  }
}

TEST(Retrying, PausesAfterEveryFailedTry) {
  // Five errors for five tries: a sixth call would succeed, so the failure expected below also
  // shows that the limit holds.
  auto inner = std::make_shared<Scripted>(std::vector<Error>(5, Answered(503, "down")));
  RetryableAuthenticator retrying(inner, 5, std::chrono::milliseconds(20));
  core::HttpRequest r = ToService();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(retrying.Authenticate(r));
  // Five pauses of 20 ms make 100 ms, so there is a pause after the last failed try too. Pauses
  // between the tries alone would add up to 80 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  // The wrapper reports the type of the authenticator inside it, not one of its own.
  EXPECT_EQ(retrying.AuthenticationType(), "scripted");
}

TEST(Retrying, ValidatesOnce) {
  auto inner = std::make_shared<Scripted>(std::vector<Error>{});
  RetryableAuthenticator retrying(inner, 5, std::chrono::milliseconds(1));
  std::vector<std::thread> threads;
  // Eight threads ask at about the same moment. Each must get the same error although the inner
  // check runs once.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { EXPECT_EQ(retrying.Validate().error().message(), "invalid once"); });
  // The count is final only when every thread has finished.
  for (auto& t : threads) t.join();
  EXPECT_EQ(inner->validations.load(), 1);
}

TEST(Retrying, CurrentTokenOfTheWrappedAuthenticator) {
  auto iam = std::make_shared<core::IamAuthenticator>();
  auto fetched = std::make_shared<core::IamAuthenticator>();
  // The record is put in by hand, so there is a token to extract without any login.
  fetched->setTokenData(std::make_shared<core::TokenRecord>("iam-access", "", 0, 0));
  const std::string jwt = fake::MintJwt(R"({"uid":"u"})");
  struct Case {
    std::string name;
    std::shared_ptr<core::Authenticator> wrapped;
    std::string want;  // token, or "error:<text>"
  };
  // Extraction covers three sources: a stored record, a fixed bearer token and the token file
  // authenticator. It does not log in to obtain a record. The bare `error:` is compared in full,
  // so these failures carry an empty message.
  const std::vector<Case> cases = {
      {"token kind with a record", fetched, "iam-access"},
      {"token kind without a record", iam, "error:"},
      {"bearer token", *core::NewBearerTokenAuthenticator("bt"), "bt"},
      {"token file", *NewRefreshableTokenAuthenticator(jwt, "", false), jwt},
      {"basic", *core::NewBasicAuthenticator("u", "p"), "error:"},
      {"none", core::NewNoAuthAuthenticator(), "error:"},
  };
  for (const auto& c : cases) {
    RetryableAuthenticator retrying(c.wrapped, 5, std::chrono::milliseconds(1));
    auto token = retrying.ExtractTokenFromAuthenticator();
    EXPECT_EQ(token ? *token : "error:" + token.error().message(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tessel::sdk::common
