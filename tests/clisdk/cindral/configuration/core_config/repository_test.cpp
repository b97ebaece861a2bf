/*
 * Checks the combined configuration, which joins the host file with the legacy file in ".cf" below
 * the same directory and renews tokens over HTTP. The fixture supplies a temporary home, a local
 * fake platform as identity endpoint and a copy of the process-wide settings. A test writes the
 * files and sets the environment first, then opens a store, and judges the outcome by its getters,
 * by the files read back from disk and by the requests the platform recorded. The last tests start
 * this same binary again as two writer processes and watch the file from the parent.
 */
#include "clisdk/cindral/configuration/core_config/repository.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "clisdk/cindral/authentication/errors.h"
#include "clisdk/cindral/configuration/paths.h"
#include "clisdk/common/rest/client.h"
#include "clisdk/common/settings/settings.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "tests_fixture.h"

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawn so that the
// children inherit the environment the test has set.
extern char** environ;

namespace tessel::clisdk::coreconfig {
namespace {

namespace fs = std::filesystem;
using fake::Answer;
using testing::IamJwt;
using testing::NowSeconds;
using testing::ParseOrNull;
using testing::Slurp;
using testing::WriteFile;

// These variables redirect the configuration directory or an endpoint. A value left over from the
// shell that runs the tests would change which file or server is used, so they are unset before
// each scenario.
constexpr const char* kVariables[] = {"DOVARODOZEZI_HOME", "CINDRAL_HOME", "DOVARODOZEZI_CONFIG_HOME", "IAM_ENDPOINT",
                                      "DOVARODOZEZI_CR_VPC_URL"};

class Repository : public ::testing::Test {
 protected:
  // The settings are saved before the test body can change them, and TearDown puts them back,
  // because they are shared by all tests in the process. If the platform does not start, the fatal
  // assertion keeps the body from running.
  void SetUp() override {
    for (const char* v : kVariables) home_.Set(v, std::nullopt);
    saved_ = settings::Get();
    ASSERT_TRUE(platform_.Start());
  }
  void TearDown() override { settings::Set(saved_); }

  std::string HostFile() const { return home_.File(".cindral/config.json"); }
  std::string LegacyFile() const { return home_.File(".cindral/.cf/config.json"); }
  void WriteHost(const std::string& text) {
    fs::create_directories(home_.File(".cindral"));
    WriteFile(HostFile(), text);
  }
  // No path is passed: the location follows from the home and the environment, so both must be
  // prepared before this call.
  std::shared_ptr<ReadWriter> Open() {
    return NewCoreConfig([this](const Error& e) { errors_.push_back(e.message()); });
  }
  // Reads the file from disk each time, which shows what was stored and not what a store holds in
  // memory.
  json::Value Host() const { return ParseOrNull(Slurp(HostFile())); }

  // A stored login: access token, refresh token, identity endpoint of the local platform.
  std::string Login(const std::string& access, const std::string& refresh, const std::string& extra = "") const {
    // The extra text is pasted directly behind the last member, so it must be empty or start with
    // a comma. "HostOnly" is a key the record does not model, there to show that a refresh keeps
    // it.
    return fmt::format(R"({{"IAMToken":"{}","IAMRefreshToken":"{}","IAMEndpoint":"{}","HostOnly":"kept"{}}})", access,
                       refresh, platform_.http_url(), extra);
  }
  // Builds the identity service's reply with an expiry one hour ahead.
  static std::string TokenAnswer(const std::string& access, const std::string& refresh) {
    return fmt::format(R"({{"access_token":"{}","refresh_token":"{}","token_type":"Bearer","expiration":{}}})", access,
                       refresh, NowSeconds() + 3600);
  }

  fake::TempHome home_;
  fake::Platform platform_;
  settings::HostSettings saved_;
  std::vector<std::string> errors_;
};

// Fixture homes of each layout, with legacy files of each version.
TEST_F(Repository, FixtureHomes) {
  struct Case {
    const char* name;
    std::string dir;  // below the home; the host file and ".cf/config.json" go there
    std::map<std::string, std::string> env;
    std::vector<std::string> decoys;  // other configuration directories, holding another endpoint
    std::string legacy;               // empty: no legacy file
    bool targeted_cf;
  };
  // Versions 3 and 4 of the legacy file are accepted. Version 2, version 99 and a file without a
  // version are not, although they hold the same target.
  const Case cases[] = {
      {"old name, legacy version 3", ".cindral", {}, {}, R"({"ConfigVersion":3,"Target":"t","APIVersion":"2"})", true},
      {"new name wins, legacy version 4", ".dovarodozezi", {}, {".cindral"}, R"({"ConfigVersion":4,"Target":"t","APIVersion":"2"})", true},
      {"config home override", "custom", {{"DOVARODOZEZI_CONFIG_HOME", "custom"}}, {".dovarodozezi", ".cindral"},
       R"({"ConfigVersion":4,"Target":"t","APIVersion":"2"})", true},
      {"host home variable", "h/.cindral", {{"CINDRAL_HOME", "h"}}, {".cindral"}, R"({"ConfigVersion":3,"Target":"t","APIVersion":"2"})", true},
      {"legacy version 2", ".cindral", {}, {}, R"({"ConfigVersion":2,"Target":"t","APIVersion":"2"})", false},
      {"legacy of an unknown version", ".cindral", {}, {}, R"({"ConfigVersion":99,"Target":"t","APIVersion":"2"})", false},
      {"legacy without a version", ".cindral", {}, {}, R"({"Target":"t","APIVersion":"2"})", false},
      {"no legacy file", ".cindral", {}, {}, "", false},
  };
  // Each row gets a home of its own, separate from the fixture's, so directories made for one
  // layout cannot influence the choice in the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::TempHome home;
    for (const char* v : kVariables) home.Set(v, std::nullopt);
    // The values are paths relative to the new home. CINDRAL_HOME set to "h" leads to
    // "h/.cindral", while DOVARODOZEZI_CONFIG_HOME names the configuration directory itself.
    for (const auto& [k, v] : c.env) home.Set(k, home.File(v));
    // Every directory that should lose the choice holds a readable file with another endpoint, so
    // a wrong choice shows up as "decoy" and not merely as empty.
    for (const auto& d : c.decoys) {
      fs::create_directories(home.File(d));
      WriteFile(home.File(d + "/config.json"), R"({"APIEndpoint":"decoy"})");
    }
    fs::create_directories(home.File(c.dir + "/.cf"));
    WriteFile(home.File(c.dir + "/config.json"), R"({"APIEndpoint":"https://api.fixture","Locale":"ja_JP"})");
    if (!c.legacy.empty()) WriteFile(home.File(c.dir + "/.cf/config.json"), c.legacy);

    std::vector<std::string> errors;
    auto rw = NewCoreConfig([&](const Error& e) { errors.push_back(e.message()); });
    EXPECT_EQ(rw->APIEndpoint(), "https://api.fixture");
    EXPECT_EQ(rw->Locale(), "ja_JP");
    EXPECT_EQ(rw->HasTargetedCF(), c.targeted_cf);
    // The legacy endpoint is what the file calls "Target"; for a version that is not accepted it
    // reads as empty.
    EXPECT_EQ(rw->CFConfig().APIEndpoint(), c.targeted_cf ? "t" : "");
    if (c.legacy.empty()) {
      // Where no legacy file existed, using the store has created one, marked as version 4.
      EXPECT_EQ(*ParseOrNull(Slurp(home.File(c.dir + "/.cf/config.json"))).Find("ConfigVersion"), json::Value(4));
    }
    EXPECT_TRUE(errors.empty());
  }
}

TEST_F(Repository, NoHostConfigurationCreatesTheOldDirectory) {
  auto rw = Open();
  // Asking for the login state needs both files, and that first access creates them under the old
  // directory name.
  EXPECT_FALSE(rw->IsLoggedIn());
  EXPECT_TRUE(fs::exists(HostFile()));
  EXPECT_TRUE(fs::exists(LegacyFile()));
  EXPECT_FALSE(fs::exists(home_.File(".dovarodozezi")));
  // Without any token there is nothing to renew, so the identity service must not be contacted.
  EXPECT_TRUE(platform_.Requests().empty());
}

TEST_F(Repository, LoginTestAndRefresh) {
  const std::string fresh = IamJwt(3600, {{"email", std::string("new@example.test")}});
  struct Case {
    const char* name;
    std::string access, refresh;
    bool refreshes;
    bool logged_in;
  };
  // A token with 5 seconds left is renewed although it has not expired yet. The token without an
  // id expires far in the future, so its refresh comes from the missing id and not from its age.
  // With no refresh token, an expired login simply counts as logged out.
  const Case cases[] = {
      {"no tokens", "", "", false, false},
      {"valid token", "Bearer " + IamJwt(3600), "rt", false, true},
      {"expired without a refresh token", "Bearer " + IamJwt(-60), "", false, false},
      {"expires within ten seconds", "Bearer " + IamJwt(5), "rt", true, true},
      {"only a refresh token", "", "rt", true, true},
      {"token without id", "Bearer " + fake::MintJwt(R"({"exp":4102444800})"), "rt", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the requests of the previous row, so that the count below covers this one alone.
    platform_.Clear();
    platform_.AddRoute("POST", "/identity/token", {Answer::Json(200, TokenAnswer(fresh, "rt2"))});
    WriteHost(Login(c.access, c.refresh));
    auto rw = Open();
    EXPECT_EQ(rw->IsLoggedIn(), c.logged_in);
    const auto reqs = platform_.Requests();
    ASSERT_EQ(reqs.size(), c.refreshes ? 1u : 0u);
    const json::Value doc = Host();
    if (c.refreshes) {
      // The refresh token sent is the stored "rt"; the reply's "rt2" then takes its place in the
      // file.
      EXPECT_EQ(reqs[0].body, "grant_type=refresh_token&refresh_token=rt&response_type=cloud_iam");
      EXPECT_EQ(*doc.Find("IAMToken"), json::Value("Bearer " + fresh));
      EXPECT_EQ(*doc.Find("IAMRefreshToken"), json::Value("rt2"));
      // The stamp is set during the refresh. One minute of slack keeps a slow run from failing.
      EXPECT_GE(doc.Find("LastSessionUpdateTime")->as_int(), NowSeconds() - 60);
      EXPECT_EQ(*doc.Find("HostOnly"), json::Value("kept"));
      EXPECT_EQ(rw->UserEmail(), "new@example.test");
    } else {
      // Without a refresh the stored access token stays as it was, even an expired one.
      EXPECT_EQ(doc.Find("IAMToken")->as_string(), c.access);
    }
    EXPECT_TRUE(errors_.empty());
  }
}

TEST_F(Repository, RefreshFailuresStoreNothing) {
  struct Case {
    const char* name;
    Answer answer;
    std::function<bool(const Error&)> kind;
    std::string text;
  };
  using namespace authentication;
  // The null pointer only carries the type D into the lambda and is never dereferenced. The
  // predicate it returns asks whether the error can be viewed as a D.
  auto is = []<class D>(D*) { return std::function<bool(const Error&)>([](const Error& e) { return e.As<D>() != nullptr; }); };
  // The error code in the body selects the error type, and a "requirements" object leads to the
  // external authentication error. An unknown code becomes a ServerError, a body that is not JSON
  // a plain ErrorResponse, and a 200 with an empty body is a failure too.
  const Case cases[] = {
      {"refresh token expired", Answer::Json(400, R"({"errorCode":"QVNIM0408E","errorMessage":"expired"})"),
       is((RefreshTokenExpiryError*)nullptr), "expired"},
      {"invalid token", Answer::Json(400, R"({"errorCode":"QVNIM0407E","errorMessage":"bad"})"),
       is((InvalidTokenError*)nullptr), "Invalid token: bad"},
      {"session inactive", Answer::Json(400, R"({"errorCode":"QVNIM0439E","errorDetails":"idle"})"),
       is((SessionInactiveError*)nullptr), "Session inactive: idle"},
      {"external authentication",
       Answer::Json(400, R"({"errorCode":"QVNIM0400E","requirements":{"code":"mfa","error":"needs mfa"}})"),
       is((ExternalAuthenticationError*)nullptr), "External authentication failed. Error code: mfa, message: needs mfa"},
      {"server error", Answer::Json(500, R"({"errorCode":"X","errorMessage":"down"})"), is((ServerError*)nullptr),
       "Remote server error. Status code: 500, error code: X, message: down"},
      {"plain error status", Answer::Text(503, "busy"), is((rest::ErrorResponse*)nullptr),
       "Error response from server. Status code: 503; message: busy"},
      {"success without a body", Answer::Text(200, ""), [](const Error& e) { return rest::IsEmptyResponseBody(e); },
       "empty response body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.AddRoute("POST", "/identity/token", {c.answer});
    // The access token expired a minute ago, so the login state depends on the refresh that is
    // made to fail.
    const std::string stored = Login("Bearer " + IamJwt(-60), "rt");
    WriteHost(stored);
    auto rw = Open();
    auto got = rw->RefreshIAMToken();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.text);
    EXPECT_TRUE(c.kind(got.error()));
    EXPECT_FALSE(rw->IsLoggedIn());
    // The comparison is byte for byte. Even a write with equal values would show, because the
    // store indents its output and this text is compact.
    EXPECT_EQ(Slurp(HostFile()), stored);
  }
}

TEST_F(Repository, RefreshHasATimeOut) {
  auto s = settings::Get();
  // The client gives up after 0.3 seconds, the test allows 5, and the answer takes 10. Ending
  // below 5 seconds is therefore possible only through the time-out.
  s.token_refresh_timeout = std::chrono::milliseconds(300);
  settings::Set(s);
  Answer slow = Answer::Json(200, TokenAnswer(IamJwt(3600), "rt2"));
  // Far beyond the bound below, so a loaded machine cannot blur the two.
  slow.delay_ms = 10000;
  platform_.AddRoute("POST", "/identity/token", {slow});
  WriteHost(Login("", "rt"));
  auto rw = Open();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(rw->RefreshIAMToken());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
}

TEST_F(Repository, IdentityEndpointChoiceForTheRefresh) {
  platform_.AddRoute("POST", "/identity/token", {Answer::Json(200, TokenAnswer(IamJwt(3600), "rt2"))});
  // Private endpoints on, and the environment variable wins over them.
  WriteHost(R"({"IAMRefreshToken":"rt","IsPrivate":true,"IAMEndpoint":"http://127.0.0.1:1","IAMPrivateEndpoint":"http://127.0.0.1:1"})");
  home_.Set("IAM_ENDPOINT", platform_.http_url());
  // Both stored endpoints point to a port where no identity service is expected, so success means
  // the address from the environment was used.
  ASSERT_TRUE(Open()->RefreshIAMToken());

  home_.Set("IAM_ENDPOINT", std::nullopt);
  WriteHost(R"({"IAMRefreshToken":"rt"})");
  auto got = Open()->RefreshIAMToken();
  ASSERT_FALSE(got);
  // With neither variable nor stored endpoint the call fails before sending anything; the one
  // recorded request is that of the first refresh.
  EXPECT_EQ(got.error().message(), "IAM endpoint is not set");
  EXPECT_EQ(platform_.Requests().size(), 1u);
}

TEST_F(Repository, ComputeIdentityRefresh) {
  // The compute identity takes two steps: a PUT yields an instance token, which then authorizes
  // the POST that trades it for a token of the trusted profile. The ordinary token route is set up
  // as well, so a wrong turn would succeed and be caught by the request count.
  platform_.AddRoute("PUT", "/instance_identity/v1/token", {Answer::Json(200, R"({"access_token":"instance-token"})")});
  const std::string profile_token = IamJwt(3600);
  platform_.AddRoute("POST", "/instance_identity/v1/iam_token",
                     {Answer::Json(200, fmt::format(R"({{"access_token":"{}","expires_at":"2099-01-01T00:00:00Z"}})", profile_token))});
  platform_.AddRoute("POST", "/identity/token", {Answer::Json(200, TokenAnswer(IamJwt(3600), "rt2"))});
  home_.Set("DOVARODOZEZI_CR_VPC_URL", platform_.http_url());
  struct Case {
    const char* name;
    std::string cri;  // IsLoggedInAsCRI and CRIType
    bool vpc_path;
  };
  // Both conditions are needed: the flag must be true and the type must be exactly "VPC". The
  // first two rows each miss one of them and take the ordinary refresh.
  const Case cases[] = {
      {"not logged in by a compute identity", R"("IsLoggedInAsCRI":false,"CRIType":"VPC")", false},
      {"type compared exactly", R"("IsLoggedInAsCRI":true,"CRIType":"vpc")", false},
      {"virtual server identity", R"("IsLoggedInAsCRI":true,"CRIType":"VPC")", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    // The profile is stored in every row, so its presence alone cannot be what selects the path.
    WriteHost(Login("", "rt", fmt::format(R"(,"Profile":{{"ID":"tp-1"}},{})", c.cri)));
    auto rw = Open();
    auto got = rw->RefreshIAMToken();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(platform_.Requests("POST", "/identity/token").size(), c.vpc_path ? 0u : 1u);
    if (c.vpc_path) {
      EXPECT_EQ(*got, "Bearer " + profile_token);
      EXPECT_EQ(rw->IAMRefreshToken(), "") << "no refresh token after a compute-identity refresh";
      // Using at() makes a missing request fail the test with an exception instead of reading past
      // the end.
      const auto post = platform_.Requests("POST", "/instance_identity/v1/iam_token").at(0);
      EXPECT_EQ(post.body, R"({"trusted_profile":{"id":"tp-1"}})");
      EXPECT_EQ(post.header("Authorization").value_or(""), "Bearer instance-token");
    }
  }
  // The same login without a profile: this is an error, and the stored refresh token is not used
  // as a fallback.
  WriteHost(Login("", "rt", R"(,"IsLoggedInAsCRI":true,"CRIType":"VPC")"));
  auto missing = Open()->RefreshIAMToken();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Trusted profile not set in configuration");
}

TEST_F(Repository, KindsOfLogin) {
  // The kind of login is read from the token's sub_type claim.
  WriteHost(Login("Bearer " + IamJwt(3600, {{"sub_type", std::string("ServiceId")}}), ""));
  auto rw = Open();
  EXPECT_TRUE(rw->IsLoggedInWithServiceID());
  EXPECT_FALSE(rw->IsLoggedInAsProfile());

  WriteHost(Login("Bearer " + IamJwt(3600, {{"sub_type", std::string("Profile")}}), ""));
  // Opens a new store, since the earlier one has loaded the previous token and would keep it.
  EXPECT_TRUE(Open()->IsLoggedInAsProfile());

  // A legacy-platform login alone.
  WriteHost("{}");
  fs::create_directories(home_.File(".cindral/.cf"));
  const std::string legacy = fake::MintJwt(
      fake::JwtClaims{{"user_id", std::string("u")}, {"email", std::string("cf@example.test")}, {"exp", NowSeconds() + 3600}});
  // The host file is empty at this point, so the login state and the email can only come from this
  // legacy token, here stored with a lower-case "bearer".
  WriteFile(LegacyFile(), fmt::format(R"({{"ConfigVersion":4,"AccessToken":"bearer {}"}})", legacy));
  auto only_legacy = Open();
  EXPECT_TRUE(only_legacy->IsLoggedIn());
  EXPECT_FALSE(only_legacy->IsLoggedInWithServiceID());
  EXPECT_EQ(only_legacy->UserEmail(), "cf@example.test");
}

TEST_F(Repository, ChangesThatReachBothFiles) {
  WriteHost(R"({"APIEndpoint":"api","DunmereTargeted":true,"DunmereEnvID":"env","IAMToken":"t"})");
  fs::create_directories(home_.File(".cindral/.cf"));
  WriteFile(LegacyFile(), R"({"ConfigVersion":4,"Target":"cf","APIVersion":"3","AccessToken":"a","SSHOAuthClient":"ssh"})");
  auto rw = Open();
  EXPECT_TRUE(rw->HasTargetedDunmere());
  // The legacy file does name a target, but while Dunmere is targeted it does not count as a
  // public one.
  EXPECT_FALSE(rw->HasTargetedPublicCF());
  // These four settings are kept in both files, so each setter has to update the legacy file as
  // well as the host file.
  rw->SetLocale("ko_KR");
  rw->SetTrace("/tmp/trace");
  rw->SetColorEnabled("true");
  rw->SetSSLDisabled(true);
  json::Value legacy = ParseOrNull(Slurp(LegacyFile()));
  EXPECT_EQ(*legacy.Find("Locale"), json::Value("ko_KR"));
  EXPECT_EQ(*legacy.Find("Trace"), json::Value("/tmp/trace"));
  EXPECT_EQ(*legacy.Find("ColorEnabled"), json::Value("true"));
  EXPECT_EQ(*legacy.Find("SSLDisabled"), json::Value(true));
  EXPECT_EQ(*Host().Find("Locale"), json::Value("ko_KR"));

  // Clears the targets in both files, Dunmere included, but leaves the tokens and the legacy
  // client settings alone.
  rw->UnsetAPI();
  const json::Value host = Host();
  EXPECT_EQ(*host.Find("DunmereTargeted"), json::Value(false));
  EXPECT_EQ(*host.Find("DunmereEnvID"), json::Value(""));
  EXPECT_EQ(*host.Find("APIEndpoint"), json::Value(""));
  EXPECT_EQ(*host.Find("IAMToken"), json::Value("t"));
  legacy = ParseOrNull(Slurp(LegacyFile()));
  EXPECT_EQ(*legacy.Find("Target"), json::Value(""));
  EXPECT_EQ(*legacy.Find("AccessToken"), json::Value("a"));
  EXPECT_EQ(*legacy.Find("SSHOAuthClient"), json::Value("ssh"));
  EXPECT_FALSE(rw->HasTargetedCF());

  // Clears the access tokens in both files; leaving one behind would let the other half still look
  // logged in.
  rw->ClearSession();
  EXPECT_EQ(*Host().Find("IAMToken"), json::Value(""));
  EXPECT_EQ(*ParseOrNull(Slurp(LegacyFile())).Find("AccessToken"), json::Value(""));
  EXPECT_TRUE(errors_.empty());
}

// Stores of one file in one process (the program makes several) share its decoding, yet each
// sees the file as it is when it loads and starts from its own record.
TEST_F(Repository, StoresOfOneFileSeeTheFileAsItIsNow) {
  WriteHost(R"({"Locale":"en_US","HostOnly":"kept"})");
  auto first = Open();
  EXPECT_EQ(first->Locale(), "en_US");
  // "fr_FR" has as many bytes as "en_US", so a shared decoding that went by file size alone would
  // return the old locale here.
  WriteFile(HostFile(), R"({"Locale":"fr_FR","HostOnly":"kept"})");  // in place, same size
  EXPECT_EQ(Open()->Locale(), "fr_FR");
  EXPECT_EQ(first->Locale(), "en_US") << "a loaded store works from memory";

  Open()->SetLocale("de_DE");
  auto a = Open();
  auto b = Open();
  EXPECT_EQ(a->Locale(), "de_DE");
  EXPECT_EQ(b->Locale(), "de_DE");
  // Both stores loaded the same bytes. If they shared one record as well, this change would show
  // up in b without b having read the file.
  a->SetTrace("/tmp/trace");
  EXPECT_EQ(b->Trace(), "") << "stores of the same bytes hold their own records";
  EXPECT_EQ(Open()->Trace(), "/tmp/trace");
  EXPECT_EQ(*Host().Find("HostOnly"), json::Value("kept"));

  // The legacy record starts from the settings of the moment (a file without the client keeps it).
  fs::create_directories(home_.File(".cindral/.cf"));
  WriteFile(LegacyFile(), R"({"ConfigVersion":4,"Target":"t","APIVersion":"2"})");
  settings::HostSettings s = saved_;
  s.uaa_client_id = "client-one";
  settings::Set(s);
  // The first load takes place with client-one. The file's bytes do not change before the next
  // store opens, so a shared result that included the settings would bring back the old client.
  EXPECT_TRUE(Open()->HasTargetedCF());
  s.uaa_client_id = "client-two";
  settings::Set(s);
  // Setting the locale also writes the legacy file, which makes the client id the record started
  // from visible on disk.
  Open()->SetLocale("it_IT");
  EXPECT_EQ(*ParseOrNull(Slurp(LegacyFile())).Find("UAAOAuthClient"), json::Value("client-two"));
  EXPECT_TRUE(errors_.empty());
}

// A file that cannot be read is reported by every store that loads it.
TEST_F(Repository, EveryStoreReportsABrokenFile) {
  // The JSON breaks off after the colon. Sharing a decoding between stores must not swallow the
  // report for the second one.
  WriteHost("{\"Locale\":");
  EXPECT_EQ(Open()->Locale(), "");
  EXPECT_EQ(Open()->Locale(), "");
  EXPECT_EQ(errors_.size(), 2u);
}

// The stores one start makes share one look and read of the host file: the later stores take
// what the first read (its failure too, reported by each), until one of them writes; then
// every load reads the file again, under the lock as before.
TEST_F(Repository, StoresOfOneStartReadTheFileOnce) {
  WriteHost(R"({"Locale":"en_US","HostOnly":"kept"})");
  configuration::StartLoads loads;
  // Passing the address of loads is what ties these stores to one start. It is declared before
  // them and so is destroyed after them.
  auto open = [&] { return NewCoreConfig([this](const Error& e) { errors_.push_back(e.message()); }, &loads); };
  auto locale = open();
  EXPECT_EQ(locale->Locale(), "en_US");
  WriteFile(HostFile(), R"({"Locale":"fr_FR","HostOnly":"kept"})");  // in place, same size
  auto context = open();
  EXPECT_EQ(context->Locale(), "en_US") << "the start's later stores take the first read";
  EXPECT_EQ(loads.For(HostFile())->reads(), 1);
  EXPECT_EQ(Open()->Locale(), "fr_FR") << "a store of no start reads the file";

  // A write reads the file under its lock and keeps what another writer put there.
  WriteFile(HostFile(), R"({"Locale":"fr_FR","HostOnly":"kept","Other":"theirs"})");
  // This store still holds "en_US" in memory. It writes only its own change into the text just
  // read from disk, so the other writer's "fr_FR" and "Other" both stay.
  context->SetTrace("/tmp/trace");
  EXPECT_EQ(*Host().Find("Other"), json::Value("theirs"));
  EXPECT_EQ(Host().Find("Locale")->as_string(), "fr_FR");
  EXPECT_EQ(open()->Trace(), "/tmp/trace") << "after a write the start's stores read the file";
  // The counter covers the shared read only; loads made after the write go to the file directly
  // and do not add to it.
  EXPECT_EQ(loads.For(HostFile())->reads(), 1);
  EXPECT_TRUE(errors_.empty());

  // A missing file is made by the first store; the next one reads what it made.
  configuration::StartLoads fresh;
  fs::remove(HostFile());
  auto first = NewCoreConfig([this](const Error& e) { errors_.push_back(e.message()); }, &fresh);
  EXPECT_EQ(first->Locale(), "");
  EXPECT_TRUE(fs::exists(HostFile()));
  // Creating the file counts as a write, so nothing from before is shared and the next store sees
  // this new text.
  WriteFile(HostFile(), R"({"Locale":"it_IT"})");
  EXPECT_EQ(NewCoreConfig([this](const Error& e) { errors_.push_back(e.message()); }, &fresh)->Locale(), "it_IT");
  EXPECT_TRUE(errors_.empty());

  // A broken file is read once and reported by every store, none of which writes it back.
  configuration::StartLoads broken;
  WriteFile(HostFile(), "{\"Locale\":");
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(NewCoreConfig([this](const Error& e) { errors_.push_back(e.message()); }, &broken)->Locale(), "");
  EXPECT_EQ(errors_.size(), 2u);
  // The second message is a repeat of the first read's failure, not the result of another read, as
  // the count below confirms.
  EXPECT_EQ(errors_[0], errors_[1]);
  EXPECT_EQ(broken.For(HostFile())->reads(), 1);
  // Trying to write through a store that took over the shared failure must be refused just as if
  // it had read the broken file itself.
  NewCoreConfig([this](const Error& e) { errors_.push_back(e.message()); }, &broken)->SetLocale("de_DE");
  EXPECT_EQ(Slurp(HostFile()), "{\"Locale\":");
}

// Two processes writing the same host file: every reader sees a whole document, and the keys
// the record does not model survive.
TEST(ConcurrentWriters, TwoProcesses) {
  fake::TempHome home;
  for (const char* v : kVariables) home.Set(v, std::nullopt);
  fs::create_directories(home.File(".cindral/.cf"));
  const std::string host = home.File(".cindral/config.json");
  WriteFile(host, R"({"HostOnly":{"written":"by the host"},"Locale":"en_US"})");

  std::vector<pid_t> children;
  for (const char* id : {"1", "2"}) {
    // The variable is set before the spawn because the child gets a copy of the environment at
    // that moment; its value tells the two writers apart.
    home.Set("TESSEL_CONCURRENT_WRITER", id);
    // Starts this same test binary again, with a filter that runs only the Child test.
    std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=ConcurrentWriters.Child"};
    // The array must end in a null pointer and points into the strings of args, which therefore
    // have to stay alive and unchanged until the spawn call.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ), 0);
    children.push_back(pid);
  }
  // Child also belongs to this process's own test list. With the variable gone it skips itself
  // there instead of acting as a third writer.
  home.Set("TESSEL_CONCURRENT_WRITER", std::nullopt);

  int reads = 0;
  int torn = 0;
  int lost = 0;
  auto running = [&] {
    for (pid_t pid : children) {
      int status = 0;
      // With WNOHANG the result is 0 while the child is still running. Once it has ended, the
      // first call collects it and later calls return -1; both count as finished.
      if (::waitpid(pid, &status, WNOHANG) == 0) return true;
    }
    return false;
  };
  while (running()) {
    // The parent reads without taking a lock, so a whole document at every moment depends on how
    // the writers replace the file.
    const std::string text = Slurp(host);
    ++reads;
    auto doc = json::Parse(text);
    if (!doc) {
      ++torn;
    } else if (doc->Find("HostOnly") == nullptr) {
      ++lost;
    }
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  // Guards against an empty result: the two zero counts below mean nothing if the loop never ran.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0) << "a reader saw a partly written file";
  EXPECT_EQ(lost, 0) << "a write dropped a key the record does not know";
  auto last = json::Parse(Slurp(host));
  ASSERT_TRUE(last);
  EXPECT_EQ(json::ToCompact(*last->Find("HostOnly")), R"({"written":"by the host"})");
  // Apart from the configuration, its lock file and the legacy directory nothing may remain, so a
  // temporary file left by a writer fails the test.
  for (const auto& e : fs::directory_iterator(home.File(".cindral")))
    EXPECT_TRUE(e.path().filename() == "config.json" || e.path().filename() == "config.json.lock" ||
                e.path().filename() == ".cf")
        << e.path();
}

TEST(ConcurrentWriters, Child) {
  const char* id = std::getenv("TESSEL_CONCURRENT_WRITER");
  // In a normal run the variable is not set and the test skips itself.
  if (id == nullptr) GTEST_SKIP() << "run by ConcurrentWriters.TwoProcesses";
  std::vector<std::string> errors;
  auto rw = NewCoreConfig([&](const Error& e) { errors.push_back(e.message()); });
  // Each round makes one whole-record write and one token write, so both ways of writing meet
  // across the processes: 300 writes from each child.
  for (int i = 0; i < 150; ++i) {
    rw->SetHTTPTimeout(i);
    rw->SetIAMToken(fmt::format("Bearer writer-{}-{}", id, i));
  }
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
}  // namespace tessel::clisdk::coreconfig
