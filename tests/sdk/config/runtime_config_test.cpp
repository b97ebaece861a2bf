// The runtime configuration at start: the file, the made-up configurations, the current
// profile and the daily refresh.
#include "plugin/commands/runtime_config.h"

#include <gtest/gtest.h>

#include "fakeplatform/fake_platform.h"
#include "helpers.h"

namespace tessel::plugin::commands {
namespace {

using sdk::config::Configuration;
using sdk::config::HostLogin;
using namespace sdk::config::testing;

const char* const kStartVariables[] = {"ORIEL_CLI_EXECUTION_MODE", "ORIEL_CONFIG", "ORIELCONFIG",  "ORIEL_PROFILE",
                                       "ORIEL_CONTEXT",           "ORIEL_SCOPE",  "USER_ACCESS_TOKEN",
                                       "RUNTIME_ENV_QUADE_URL"};

class RuntimeConfigTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    for (const char* v : kStartVariables) home_.Set(v, std::nullopt);
    sdk::config::SetIamIntegrationProbe([](std::string_view) { return std::pair<bool, std::string>(false, ""); });
    SetClientFactoryHook([this](const std::shared_ptr<Configuration>& c) { factories_.push_back(c); });
    path_ = home_.File(".tessel/config");
  }
  void TearDown() override {
    SetClientFactoryHook(nullptr);
    ConfigTest::TearDown();
  }
  // Profiles a, b and c, fresh, with the default d.
  void WriteProfiles() {
    std::string text = "apiVersion: v4\ndefault-profile: d\nusers:\n- {name: u, user: {apikey: k}}\nprofiles:\n";
    for (const char* n : {"a", "b", "c", "d"})
      text += std::string("- {name: ") + n + ", profile: {type: private, url: https://" + n +
              ".example, version: 4.0.0.0, auto_updated_at: " + std::to_string(kNow) + ", user: u}}\n";
    ::mkdir(home_.File(".tessel").c_str(), 0700);
    WriteFile(path_, text);
  }
  RuntimeConfiguration rc_;
  std::vector<std::shared_ptr<Configuration>> factories_;
  std::string path_;
};

TEST_F(RuntimeConfigTest, CurrentProfileChoice) {
  WriteProfiles();
  struct Case {
    std::string name;
    std::string profile_flag, context_flag, scope_flag;
    std::map<std::string, std::string> env;
    std::string profile, context, error;
  };
  const std::vector<Case> cases = {
      {"file default", "", "", "", {}, "d", "", ""},
      {"option wins over everything", "a", "", "oriel://c/projects/p1", {{"ORIEL_PROFILE", "b"}}, "a", "", ""},
      {"context option", "", "x", "oriel://c/projects/p1", {{"ORIEL_PROFILE", "b"}}, "x", "", ""},
      {"profile variable", "", "", "", {{"ORIEL_PROFILE", "b"}}, "b", "", ""},
      {"profile variable agreeing with the scope", "", "", "oriel://b/projects/p1", {{"ORIEL_PROFILE", "b"}}, "b", "", ""},
      {"profile variable against the scope", "", "", "oriel://c/projects/p1", {{"ORIEL_PROFILE", "a"}}, "", "",
       "Conflicting profile names. Env variable ORIEL_PROFILE: \"a\", ORIEL Scope definition: \"c\"."},
      {"context variable", "", "", "", {{"ORIEL_CONTEXT", "a"}}, "d", "a", ""},
      {"context variable against the scope", "", "", "", {{"ORIEL_CONTEXT", "a"}, {"ORIEL_SCOPE", "oriel://c/spaces/s"}},
       "", "", "Conflicting context names. Env variable ORIEL_CONTEXT: \"a\", ORIEL Scope definition: \"c\"."},
      {"scope option", "", "", "oriel://c/projects/p1", {}, "c", "", ""},
      {"scope variable", "", "", "", {{"ORIEL_SCOPE", "oriel://b/projects/p1"}}, "b", "", ""},
      {"scope option before the variable", "", "", "oriel://c/projects/p1", {{"ORIEL_SCOPE", "oriel://b/projects/p1"}},
       "c", "", ""},
      {"relative scope", "", "", "projects/p1", {}, "d", "", ""},
      {"scope that does not parse", "", "", "oriel://", {}, "d", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::TempHome scoped_env;  // restores the variables set below
    scoped_env.Set("HOME", home_.path());
    for (const auto& [k, v] : c.env) scoped_env.Set(k, v);
    RuntimeConfiguration rc;
    rc.profileFlag = c.profile_flag;
    rc.contextFlag = c.context_flag;
    rc.orielScopeFlag = c.scope_flag;
    auto st = setRuntimeConfiguration(rc);
    if (!c.error.empty()) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
      EXPECT_EQ(rc.configuration, nullptr);
      continue;
    }
    ASSERT_TRUE(st) << st.error().message();
    ASSERT_NE(rc.configuration, nullptr);
    EXPECT_EQ(rc.configuration->CurrentProfile, c.profile);
    EXPECT_EQ(rc.configuration->CurrentContext, c.context);
    EXPECT_EQ(rc.orielconfigFlag, path_);
  }
}

TEST_F(RuntimeConfigTest, ChoiceOfTheFile) {
  WriteProfiles();
  const std::string other = home_.File("other.yaml");
  WriteFile(other, "apiVersion: v4\ndefault-profile: o\nprofiles:\n- {name: o, profile: {url: https://o.example, "
                   "version: 4.0.0.0, auto_updated_at: " + std::to_string(kNow) + "}}\n");
  struct Case {
    std::string name, flag;
    std::map<std::string, std::string> env;
    std::string path, profile;
  };
  const std::vector<Case> cases = {
      {"home", "", {}, path_, "d"},
      {"option", other, {{"ORIEL_CONFIG", path_}}, other, "o"},
      {"ORIEL_CONFIG", "", {{"ORIEL_CONFIG", other}, {"ORIELCONFIG", path_}}, other, "o"},
      {"ORIELCONFIG", "", {{"ORIELCONFIG", other}}, other, "o"},
      {"execution mode reads ORIELCONFIG alone", other,
       {{"ORIEL_CLI_EXECUTION_MODE", "TRUE"}, {"ORIEL_CONFIG", path_}, {"ORIELCONFIG", other}}, other, ""},
      {"execution mode needs capitals", "", {{"ORIEL_CLI_EXECUTION_MODE", "true"}}, path_, "d"},
      {"missing file", home_.File("nowhere/config"), {}, home_.File("nowhere/config"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::TempHome scoped_env;
    scoped_env.Set("HOME", home_.path());
    for (const auto& [k, v] : c.env) scoped_env.Set(k, v);
    RuntimeConfiguration rc;
    rc.orielconfigFlag = c.flag;
    auto st = setRuntimeConfiguration(rc);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(rc.configuration->CurrentProfile, c.profile);
    // In execution mode the option keeps its value.
    EXPECT_EQ(rc.orielconfigFlag, c.env.count("ORIEL_CLI_EXECUTION_MODE") && c.env.at("ORIEL_CLI_EXECUTION_MODE") == "TRUE"
                                      ? c.flag
                                      : c.path);
  }

  // Execution mode without ORIELCONFIG: no file at all.
  {
    fake::TempHome scoped_env;
    scoped_env.Set("HOME", home_.path());
    scoped_env.Set("ORIEL_CLI_EXECUTION_MODE", "TRUE");
    RuntimeConfiguration rc;
    rc.profileFlag = "a";
    ASSERT_TRUE(setRuntimeConfiguration(rc));
    EXPECT_TRUE(rc.configuration->IsEmpty());
  }
  {
    fake::TempHome scoped_env;
    scoped_env.Set("HOME", "");
    RuntimeConfiguration rc;
    EXPECT_EQ(setRuntimeConfiguration(rc).error().message(),
              "Unable to determine config file location: $HOME is not defined");
  }
}

TEST_F(RuntimeConfigTest, FilesThatCannotBeUsed) {
  ::mkdir(home_.File(".tessel").c_str(), 0700);
  struct Case {
    std::string text, cause;
  };
  for (const Case& c : std::vector<Case>{
           {"", "EOF"},
           {"apiVersion: v9\n",
            "incompatibility with tessel version being run. Download most recent tessel release and try again."},
           {"users: {a: [\n", "yaml: line 2, column 1: end of sequence flow not found"},
           // A bad value is quoted by its head and its size, not whole.
           {"profiles:\n- name: p\n  profile: {iam_integration: " + std::string(10'000'000, 'x') + "}\n",
            "yaml: line 3: cannot read \"" + std::string(256, 'x') + "\"\u2026 (10000000 bytes) as a boolean"}}) {
    WriteFile(path_, c.text);
    RuntimeConfiguration rc;
    auto st = setRuntimeConfiguration(rc);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message().substr(0, 21 + path_.size()), "file " + path_ + " ignored due to ");
    EXPECT_EQ(st.error().message(), "file " + path_ + " ignored due to " + c.cause);
    EXPECT_EQ(ReadFile(path_), c.text);
  }
}

TEST_F(RuntimeConfigTest, NothingConfiguredAnywhere) {
  ASSERT_TRUE(setRuntimeConfiguration(rc_));
  ASSERT_NE(rc_.configuration, nullptr);
  EXPECT_TRUE(rc_.configuration->IsEmpty());
  EXPECT_EQ(rc_.configuration->CurrentProfile, "");
  EXPECT_FALSE(rc_.configuration->IsZeroConfiguration);
  EXPECT_TRUE(factories_.empty());
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(RuntimeConfigTest, InClusterProfile) {
  home_.Set("USER_ACCESS_TOKEN", "pod-token");
  auto gateway = getProfileFromInClusterEnvironment();
  ASSERT_TRUE(gateway);
  EXPECT_EQ(gateway->Properties.URL, "https://oriel-gateway-svc:12443/");
  EXPECT_EQ(gateway->Properties.User, "zeroConfigUser");
  EXPECT_EQ(gateway->Properties.UserProperties.Token, (sdk::config::UserSecret{"pod-token", "", "", ""}));
  EXPECT_EQ(gateway->Properties.Type, "");
  EXPECT_EQ(gateway->Properties.AutoUpdatedAt, 0);

  fake::Platform platform;
  ASSERT_TRUE(platform.Start());
  platform.AddRoute("GET", "/diag", {fake::Answer::Text(200, "4.6.1.0 x")});
  platform.AddRoute("GET", "/v2/spaces/heartbeat", {fake::Answer::Json(200, R"({"version":"2.0"})")});
  home_.Set("RUNTIME_ENV_QUADE_URL", platform.http_url() + "/");
  // A file holding nothing but the version is empty: the pod's profile is used, never written.
  ::mkdir(home_.File(".tessel").c_str(), 0700);
  WriteFile(path_, "apiVersion: v4\n");
  ASSERT_TRUE(setRuntimeConfiguration(rc_));
  const Configuration& c = *rc_.configuration;
  EXPECT_TRUE(c.IsZeroConfiguration);
  EXPECT_EQ(c.CurrentProfile, "zeroConfigProfile");
  ASSERT_EQ(c.Users.size(), 1u);
  EXPECT_EQ(c.Users[0].Name, "zeroConfigUser");
  EXPECT_EQ(c.Users[0].User.Token.String(), "pod-token");
  EXPECT_EQ(c.Profiles[0].Properties.Version, "4.0.0.0");  // probed
  EXPECT_EQ(platform.Requests().size(), 2u);
  EXPECT_EQ(ReadFile(path_), "apiVersion: v4\n");
  ASSERT_EQ(factories_.size(), 1u);
  EXPECT_EQ(factories_[0], rc_.configuration);

  // A file with profiles wins over the pod.
  WriteProfiles();
  RuntimeConfiguration rc;
  ASSERT_TRUE(setRuntimeConfiguration(rc));
  EXPECT_FALSE(rc.configuration->IsZeroConfiguration);
  EXPECT_EQ(rc.configuration->CurrentProfile, "d");
}

TEST_F(RuntimeConfigTest, HostLoginProfile) {
  auto host = InstallHostLogin({.APIEndpoint = "https://api.host.example",
                                .RegionName = "eu-de",
                                .PluginDirectory = home_.File(".dovarodozezi/plugins/tessel"),
                                .IsLoggedIn = false});
  ASSERT_TRUE(setRuntimeConfiguration(rc_));
  const Configuration& c = *rc_.configuration;
  EXPECT_TRUE(c.IsZeroConfiguration);
  EXPECT_EQ(c.CurrentProfile, "zeroConfigProfile");
  ASSERT_EQ(c.Profiles.size(), 1u);
  EXPECT_EQ(c.Profiles[0].Properties.URL, "https://api.host.example");
  EXPECT_EQ(c.Profiles[0].Properties.DovarodozeziRegion, "eu-de");
  EXPECT_EQ(c.Users[0].Name, "zeroConfigUser");
  EXPECT_TRUE(c.Users[0].User.Token.IsEmpty());  // logged out: no token
  EXPECT_EQ(host->homes_seen.size(), 1u);         // a zero configuration is not re-imported

  host->login.APIEndpoint.clear();
  RuntimeConfiguration rc;
  ASSERT_TRUE(setRuntimeConfiguration(rc));
  EXPECT_TRUE(rc.configuration->IsEmpty());
  EXPECT_FALSE(rc.configuration->IsZeroConfiguration);
}

// A failed refresh is written down, so the next start within the pause sends nothing.
TEST_F(RuntimeConfigTest, FailedRefreshIsRecorded) {
  fake::Platform platform;
  ASSERT_TRUE(platform.Start());
  platform.AddRoute("GET", "/diag", {fake::Answer::Text(503, "down")});
  ::mkdir(home_.File(".tessel").c_str(), 0700);
  WriteFile(path_, "apiVersion: v4\ndefault-profile: p\nprofiles:\n"
                   "- {name: p, profile: {type: private, url: \"" + platform.http_url() + "\"}}\n");
  ASSERT_TRUE(setRuntimeConfiguration(rc_));
  EXPECT_EQ(platform.Requests().size(), 1u);
  EXPECT_NE(ReadFile(path_).find("auto_update_failed_at: " + std::to_string(kNow) + "\n"), std::string::npos)
      << ReadFile(path_);
  RuntimeConfiguration again;
  ASSERT_TRUE(setRuntimeConfiguration(again));
  EXPECT_EQ(platform.Requests().size(), 1u);
}

TEST_F(RuntimeConfigTest, DailyRefreshIsWrittenBackOnce) {
  fake::Platform platform;
  ASSERT_TRUE(platform.Start());
  platform.AddRoute("GET", "/diag", {fake::Answer::Text(200, "4.6.1.0 x")});
  platform.AddRoute("GET", "/v2/spaces/heartbeat", {fake::Answer::Json(200, R"({"version":"1.0.2"})")});
  ::mkdir(home_.File(".tessel").c_str(), 0700);
  WriteFile(path_, "apiVersion: v4\ndefault-profile: p\nusers:\n- {name: u, user: {apikey: {env: KEY}}}\nprofiles:\n"
                   "- {name: p, profile: {type: private, url: \"" + platform.http_url() + "\", user: u}}\n");
  ASSERT_TRUE(setRuntimeConfiguration(rc_));
  EXPECT_EQ(platform.Requests().size(), 2u);
  const std::string written = ReadFile(path_);
  EXPECT_EQ(written, "users:\n  - name: u\n    user:\n      apikey: {env: KEY}\nprofiles:\n  - name: p\n    profile:\n"
                     "      type: private\n      version: 3.5.0.0\n      url: " + platform.http_url() +
                         "\n      auto_updated_at: 1700000000\n      user: u\napiVersion: v4\nkind: Config\n"
                         "default-profile: p\n");
  EXPECT_EQ(ModeOf(path_), 0600u);

  // Within the day: no probe, no write.
  RuntimeConfiguration again;
  ASSERT_TRUE(setRuntimeConfiguration(again));
  EXPECT_EQ(platform.Requests().size(), 2u);
  EXPECT_EQ(ReadFile(path_), written);

  // A day later in execution mode: probed, never written.
  sdk::config::ConfigSettings later = *sdk::config::GetConfigSettings();
  later.clock = [] { return kNow + 86401; };
  sdk::config::SetConfigSettings(later);
  home_.Set("ORIEL_CLI_EXECUTION_MODE", "TRUE");
  home_.Set("ORIELCONFIG", path_);
  RuntimeConfiguration exec;
  exec.profileFlag = "p";
  ASSERT_TRUE(setRuntimeConfiguration(exec));
  EXPECT_EQ(platform.Requests().size(), 4u);
  EXPECT_EQ(exec.configuration->FindCurrentProfile()->Properties.AutoUpdatedAt, kNow + 86401);
  EXPECT_EQ(ReadFile(path_), written);
}

TEST_F(RuntimeConfigTest, LinkedProfileIsRenewedFromTheHostLogin) {
  auto host = InstallHostLogin({.APIEndpoint = "https://eu.oriel.cindral.cloud",
                                .RegionName = "eu-de",
                                .PluginDirectory = "/hosthome/.dovarodozezi/plugins/tessel",
                                .IsLoggedIn = true,
                                .IAMToken = "Bearer fresh"});
  ::mkdir(home_.File(".tessel").c_str(), 0700);
  WriteFile(path_, "apiVersion: v4\ndefault-profile: h\nusers: []\nprofiles:\n"
                   "- {name: h, profile: {type: public, url: \"\", user: \"\", dovarodozezi_home: /hosthome}}\n");
  ASSERT_TRUE(setRuntimeConfiguration(rc_));
  EXPECT_EQ(host->homes_seen, std::vector<std::string>{"/hosthome"});
  const auto* p = rc_.configuration->FindCurrentProfile();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Properties.URL, "https://eu.oriel.cindral.cloud");
  EXPECT_EQ(p->Properties.UserProperties.Token.Value, "fresh");
  EXPECT_FALSE(lib::props::Get("DOVARODOZEZI_HOME"));
}

}  // namespace
}  // namespace tessel::plugin::commands
