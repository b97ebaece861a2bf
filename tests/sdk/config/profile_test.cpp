// A profile's platform information and the host-login import.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "fakeplatform/fake_platform.h"
#include "helpers.h"
#include "utils/utils.h"

namespace tessel::sdk::config::testing {
namespace {

using ProfileTest = ConfigTest;

Profile Private(std::string url = "https://oriel.example") {
  Profile p;
  p.Name = "p";
  p.Properties.URL = std::move(url);
  p.UpdateType();
  return p;
}

TEST_F(ProfileTest, PublicOrPrivate) {
  struct Case {
    std::string url;
    bool is_public;
  };
  for (const Case& c : std::vector<Case>{{"", true},
                                         {"https://eu.oriel.cindral.cloud", true},
                                         {"https://EU.Oriel.Cindral.Cloud:443/x", true},
                                         {"https://user@oriel.cindral.cloud", true},
                                         {"https://x.example/?next=oriel.cindral.cloud", false},
                                         {"http://127.0.0.1:8080/oriel.cindral.cloud", false},
                                         {"https://oriel.cindral.cloud.x.example", false},
                                         {"https://myoriel.cindral.cloud", false},
                                         {"https://oriel.example", false},
                                         {"https://cindral.cloud", false}}) {
    Profile p = Private(c.url);
    EXPECT_EQ(p.IsPublicCloud(), c.is_public) << c.url;
    EXPECT_EQ(p.Properties.Type, c.is_public ? "public" : "private") << c.url;
  }
}

TEST_F(ProfileTest, InformationIsFreshForADay) {
  Profile p = Private();
  EXPECT_TRUE(p.IsInfoOutdatedOrMissing());
  p.Properties.AutoUpdatedAt = kNow - 86400;
  EXPECT_FALSE(p.IsInfoOutdatedOrMissing());
  p.Properties.AutoUpdatedAt = kNow - 86401;
  EXPECT_TRUE(p.IsInfoOutdatedOrMissing());
}

TEST_F(ProfileTest, ReleaseFromTheProbes) {
  struct Case {
    std::string name;
    Result<std::string> diag;
    Result<std::string> heartbeat;
    std::string version;  // expected Version, or
    std::string error;    // the expected error
  };
  const std::string url = "https://oriel.example";
  const std::string wrap = "Unable to read Oriel version, verify profile URL \"https://oriel.example\". Error message: ";
  const std::vector<Case> cases = {
      {"old release", "3.0.1.0 build 17", R"({"version":"anything"})", "3.0.1.0", ""},
      {"release 3.0.0.1", "3.0.0.1 x", "{}", "3.0.0.1", ""},
      {"new release, 1.0 heartbeat", "4.6.1.0 x", R"({"version":"1.0.7"})", "3.5.0.0", ""},
      {"new release, oriel40 heartbeat", "4.6.1.0 x", R"({"Version":"1.0-oriel40"})", "4.0.0.0", ""},
      {"new release, other heartbeat", "4.6.1.0 x", R"({"version":"2.0"})", "4.0.0.0", ""},
      {"three characters", "4.6.1.0 x", R"({"VERSION":"1.0"})", "3.5.0.0", ""},
      {"too short", "4.6.1.0 x", R"({"version":"1."})", "4.0.0.0", ""},
      {"no version member", "4.6.1.0 x", "{}", "4.0.0.0", ""},
      {"diag without release", "Platform diagnostics", R"({"version":"1.0.1"})", "3.5.0.0", ""},
      {"release without a space", "4.6.1.0", R"({"version":"2.0"})", "4.0.0.0", ""},
      {"unsupported release", "2.5.0.0 x", "{}", "", "Oriel release 2.5.0.0 is not supported.\n"},
      {"release 3.0.0.0", "3.0.0.0 x", "{}", "", "Oriel release 3.0.0.0 is not supported.\n"},
      {"diag failure naming the URL", Fail("Get \"https://oriel.example/diag\": refused"), "{}", "",
       "Get \"https://oriel.example/diag\": refused"},
      {"diag failure", Fail("404 Not Found"), "{}", "", wrap + "\"404 Not Found\"."},
      {"heartbeat failure naming the URL", "4.6.1.0 x", Fail("Get \"https://oriel.example/v2\": refused"), "",
       wrap + "\"Get \\\"https://oriel.example/v2\\\": refused\"."},
      {"heartbeat not JSON", "3.0.1.0 x", "<html>", "",
       "Unrecognized response, verify profile URL \"https://oriel.example\". Error message: \"invalid character '<' "
       "looking for beginning of value at offset 0\"."},
      {"heartbeat version not a text", "4.6.1.0 x", R"({"version":1})", "",
       "Unrecognized response, verify profile URL \"https://oriel.example\". Error message: \"cannot decode number "
       "into the text member version\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p = Private(url);
    std::vector<std::string> asked;
    auto query = [&](std::string_view path) -> Result<std::string> {
      asked.emplace_back(path);
      return path == "diag" ? c.diag : c.heartbeat;
    };
    auto st = p.UpdateOrielVersionUsingQueryFunc(query);
    if (c.error.empty()) {
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_EQ(p.Properties.Version, c.version);
      EXPECT_EQ(asked, (std::vector<std::string>{"diag", "v2/spaces/heartbeat"}));
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
      EXPECT_EQ(p.Properties.Version, "");
    }
  }
  Profile pub = Private("");
  EXPECT_EQ(pub.UpdateOrielVersionUsingQueryFunc([](std::string_view) -> Result<std::string> { return ""; })
                .error()
                .message(),
            "This method must not be called in Public Cloud context.");
}

TEST_F(ProfileTest, ReleaseComparison) {
  struct Case {
    std::string a, b;
    bool le;
  };
  for (const Case& c : std::vector<Case>{{"3.5", "3.5.0.0", true},
                                         {"3.5.0.1", "3.5", false},
                                         {"v3.0.1", "3.0.1.0", true},
                                         {"3.0.1-rc.1", "3.0.1", true},
                                         {"3.0.1", "3.0.1-rc.1", false},
                                         {"3.0.1-rc.2", "3.0.1-rc.10", true},
                                         {"3.0.1+build.5", "3.0.1", true},
                                         {"10.0.0.0", "9.9.9.9", false}}) {
    auto r = VersionLessThanOrEqual(c.a, c.b);
    ASSERT_TRUE(r) << c.a;
    EXPECT_EQ(*r, c.le) << c.a << " <= " << c.b;
  }
  for (const std::string bad : {"", "3..5", "abc", "3.5-", "3.x", "-1"}) EXPECT_FALSE(VersionLessThanOrEqual(bad, "1")) << bad;

  Profile hand_edited = Private();
  hand_edited.Properties.Version = "3.five";
  ::testing::internal::CaptureStderr();
  EXPECT_THROW((void)hand_edited.IsOriel301(), utils::ProcessExit);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Malformed version: 3.five\n");
}

class ProbeTest : public ProfileTest {
 protected:
  void SetUp() override {
    ProfileTest::SetUp();
    ASSERT_TRUE(platform_.Start());
  }
  void Routes(const std::string& diag, const std::string& heartbeat) {
    platform_.AddRoute("GET", "/base/diag", {fake::Answer::Text(200, diag)});
    platform_.AddRoute("GET", "/base/v2/spaces/heartbeat", {fake::Answer::Json(200, heartbeat)});
  }
  std::string Url() const { return platform_.http_url() + "/base/"; }
  fake::Platform platform_;
};

TEST_F(ProbeTest, QueriesThePlatform) {
  Routes("4.6.1.0 build", R"({"version":"1.0.3"})");
  Profile p = Private(Url());
  auto body = p.queryEndpoint("diag");
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, "4.6.1.0 build");
  auto requests = platform_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/base/diag");
  EXPECT_FALSE(requests[0].header("Authorization"));

  platform_.AddRoute("GET", "/base/diag", {fake::Answer::Text(404, "no")});
  auto st = p.UpdateOrielVersion();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Unable to read Oriel version, verify profile URL \"" + Url() +
                                      "\". Error message: \"404 Not Found\".");
}

TEST_F(ProbeTest, UpdateInfoWhenDue) {
  Routes("4.6.1.0 build", R"({"version":"1.0.3"})");
  std::vector<std::string> probed;
  SetIamIntegrationProbe([&](std::string_view url) {
    probed.emplace_back(url);
    return std::pair<bool, std::string>(true, "https://idp.example");
  });
  Profile p = Private(Url());
  auto changed = p.UpdateInfo();
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_TRUE(*changed);
  EXPECT_EQ(p.Properties.Version, "3.5.0.0");
  EXPECT_TRUE(p.Properties.IamIntegration);
  EXPECT_EQ(p.Properties.CommonServicesURL, "https://idp.example");
  EXPECT_EQ(p.Properties.AutoUpdatedAt, kNow);
  EXPECT_EQ(probed, std::vector<std::string>{Url()});

  // Fresh information and public profiles are left alone, without a request.
  platform_.Clear();
  EXPECT_FALSE(*p.UpdateInfo());
  Profile pub = Private("");
  EXPECT_FALSE(*pub.UpdateInfo());
  EXPECT_TRUE(platform_.Requests().empty());

  // Not integrated: the flag goes off, the provider URL stays.
  SetIamIntegrationProbe([](std::string_view) { return std::pair<bool, std::string>(false, ""); });
  p.Properties.AutoUpdatedAt = 1;
  EXPECT_TRUE(*p.UpdateInfo());
  EXPECT_FALSE(p.Properties.IamIntegration);
  EXPECT_EQ(p.Properties.CommonServicesURL, "https://idp.example");

  // A failed probe leaves the information as it was and is recorded.
  Profile down = Private("http://127.0.0.1:1/");
  auto failed = down.UpdateInfo();
  ASSERT_FALSE(failed);
  EXPECT_EQ(down.Properties.AutoUpdatedAt, 0);
  EXPECT_EQ(down.Properties.AutoUpdateFailedAt, kNow);
}

// A platform that never answers costs the probe's own short limit, and is not asked again
// within the pause after a failure.
TEST_F(ProbeTest, FailedRefreshIsNotRepeatedWithinThePause) {
  fake::Answer slow = fake::Answer::Text(200, "4.6.1.0 build");
  // Far beyond the bound below, so a loaded machine cannot blur the two.
  slow.delay_ms = 10000;
  platform_.AddRoute("GET", "/base/diag", {slow});
  int64_t now = kNow;
  ConfigSettings s = *GetConfigSettings();
  s.clock = [&now] { return now; };
  s.refresh_probe_timeout = std::chrono::milliseconds(100);
  SetConfigSettings(s);
  Profile p = Private(Url());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(p.UpdateInfo());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
  EXPECT_EQ(p.Properties.AutoUpdatedAt, 0);
  EXPECT_EQ(p.Properties.AutoUpdateFailedAt, kNow);

  platform_.Clear();
  Routes("4.6.1.0 build", R"({"version":"1.0.3"})");
  struct Step {
    int64_t after;  // seconds after the failure
    bool probes;
  } steps[] = {{0, false}, {1800, false}, {3599, false}, {3600, true}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.after);
    now = kNow + step.after;
    const size_t before = platform_.Requests().size();
    auto changed = p.UpdateInfo();
    ASSERT_TRUE(changed) << changed.error().message();
    EXPECT_EQ(*changed, step.probes);
    EXPECT_EQ(platform_.Requests().size() > before, step.probes);
  }
  EXPECT_EQ(p.Properties.AutoUpdatedAt, kNow + 3600);
  EXPECT_EQ(p.Properties.AutoUpdateFailedAt, 0);
}

TEST_F(ProbeTest, ReleaseTests) {
  Routes("3.0.1.0 build", "{}");
  Profile p = Private(Url());
  EXPECT_TRUE(*p.IsOriel301());  // probes first
  EXPECT_EQ(p.Properties.Version, "3.0.1.0");
  EXPECT_EQ(platform_.Requests().size(), 2u);
  EXPECT_TRUE(*p.IsOriel35OrEarlier());
  EXPECT_EQ(platform_.Requests().size(), 2u);
  p.Properties.Version = "3.5.0.0";
  EXPECT_FALSE(*p.IsOriel301());
  EXPECT_TRUE(*p.IsOriel35OrEarlier());
  p.Properties.Version = "4.0.0.0";
  EXPECT_FALSE(*p.IsOriel35OrEarlier());
  Profile pub = Private("");
  EXPECT_FALSE(*pub.IsOriel301());
  Profile down = Private("http://127.0.0.1:1/");
  EXPECT_FALSE(down.IsOriel301());
}

TEST_F(ProfileTest, HostLoginImport) {
  const std::string plugins = "/homes/me/.dovarodozezi/plugins/tessel";
  struct Case {
    std::string name;
    HostLogin login;
    std::string url, region, home, token, error;
  };
  const std::vector<Case> cases = {
      {"logged in", {"https://api.host", "us-south", plugins, true, "Bearer abc Bearer def"},
       "https://api.host", "us-south", "/homes/me", "abc Bearer def", ""},
      {"token without prefix", {"https://api.host", "eu-de", plugins, true, "raw"}, "https://api.host", "eu-de",
       "/homes/me", "raw", ""},
      {"no endpoint", {"", "eu-de", plugins, true, "t"}, "", "old-region", "/given", "", ""},
      {"logged out", {"https://api.host", "eu-de", plugins, false, "t"}, "https://api.host", "eu-de", "/homes/me", "",
       "You must be logged in to velorincloud home \"/homes/me\" to access the profile \"p\". Log in with "
       "'velorincloud login' and try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = InstallHostLogin(c.login);
    Profile p = Private("https://was.example");
    p.Properties.DovarodozeziHome = "/given";
    p.Properties.DovarodozeziRegion = "old-region";
    lib::props::Unset("DOVARODOZEZI_HOME");
    auto st = p.UpdateFromDovarodozezi();
    EXPECT_EQ(host->homes_seen, std::vector<std::string>{"/given"});
    EXPECT_FALSE(lib::props::Get("DOVARODOZEZI_HOME"));  // restored: unset again
    if (c.error.empty()) {
      EXPECT_TRUE(st);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
    }
    EXPECT_EQ(p.Properties.URL, c.url);
    EXPECT_EQ(p.Properties.DovarodozeziRegion, c.region);
    EXPECT_EQ(p.Properties.DovarodozeziHome, c.home);
    EXPECT_EQ(p.Properties.UserProperties.Token.Value, c.token);
    EXPECT_EQ(p.IsPublicCloud(), c.url.empty());
  }
}

TEST_F(ProfileTest, ServiceTypes) {
  Profile p = Private();
  p.Properties.ServiceURLs = {{"bn", "https://bn.example"}};
  EXPECT_EQ(*p.GetServiceByType("bn"), "https://bn.example");
  EXPECT_EQ(*p.GetServiceByType("halden_studio"), "");
  EXPECT_EQ(p.GetServiceByType("spark").error().message(), "Unexpecxted service type: 'spark'");
  Context c{"c", {.Services = {.HaldenMachineLearning = "ml", .HaldenGaugewell = "g", .HaldenStudio = "s", .Brennar = "b"}}};
  EXPECT_EQ(*c.GetServiceByType("halden_machine_learning"), "ml");
  EXPECT_EQ(*c.GetServiceByType("halden_gaugewell"), "g");
  EXPECT_EQ(*c.GetServiceByType("halden_studio"), "s");
  EXPECT_EQ(*c.GetServiceByType("bn"), "b");
  EXPECT_EQ(c.GetServiceByType("").error().message(), "Unexpecxted service type: ''");
}

}  // namespace
}  // namespace tessel::sdk::config::testing
