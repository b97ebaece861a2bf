// Service lookup and activation: the exported properties of each service type and login kind.
#include <gtest/gtest.h>

#include <map>

#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "helpers.h"
#include "utils/utils.h"

namespace tessel::sdk::config::testing {
namespace {

using Vars = std::map<std::string, std::string>;

const char* const kSuffixes[] = {"INSTANCE_ID", "URL",          "APIKEY",   "USERNAME",        "PASSWORD",
                                 "BEARER_TOKEN", "BEARER_TOKEN_FILE", "AUTH_TYPE", "AUTH_URL", "IAM_INTEGRATION",
                                 "COMMON_SERVICES_URL"};

// The exported variables of a prefix, empty ones included.
Vars Exported(const std::string& prefix) {
  Vars v;
  for (const char* s : kSuffixes) {
    auto value = lib::props::Get(prefix + "_" + s);
    v[s] = value ? *value : "<unset>";
  }
  return v;
}

class Provider : public AuthenticatorProviderUtils {
 public:
  std::vector<std::string> asked;
  Result<std::shared_ptr<core::Authenticator>> GetAuthenticator(std::string_view name) override {
    asked.emplace_back(name);
    return std::shared_ptr<core::Authenticator>(core::NewNoAuthAuthenticator());
  }
};

class ActivationTest : public ConfigTest {
 protected:
  Configuration PrivateConfig(UserProperties user, std::string url = "https://p.example/") {
    Configuration c;
    c.Users.push_back(User{"u", std::move(user)});
    Profile p;
    p.Name = "p";
    p.Properties = {.Type = "private", .Version = "4.0.0.0", .URL = std::move(url), .User = "u"};
    c.Profiles.push_back(p);
    c.CurrentProfile = "p";
    return c;
  }
  Configuration PublicConfig(UserProperties user, std::string url = "") {
    Configuration c = PrivateConfig(std::move(user), std::move(url));
    c.Profiles[0].Properties.Type = "public";
    c.Profiles[0].Properties.Version.clear();
    c.Profiles[0].Properties.ServiceURLs = {{"halden_studio", "https://api.oriel.cindral.cloud/"}};
    return c;
  }
  Provider provider_;
};

TEST_F(ActivationTest, ExportedPropertiesOfEachServiceAndLogin) {
  const std::string token_file = home_.File("token");
  WriteFile(token_file, "file-token");
  const UserProperties password{.Password = {"", "pw", "", ""}, .Username = "me"};
  struct Case {
    std::string name;
    std::function<Configuration()> config;
    std::string type, activation;
    Vars want;  // only the variables named here are compared; the others must be "" (or unset)
  };
  const std::string iam = GetConfigSettings()->iam_token_url;
  const std::string iam_test = GetConfigSettings()->iam_test_token_url;
  const std::vector<Case> cases = {
      {"private platform login", [&] { return PrivateConfig(password); }, "halden_studio", "project",
       {{"URL", "https://p.example"}, {"USERNAME", "me"}, {"PASSWORD", "pw"}, {"AUTH_TYPE", "oriel"},
        {"AUTH_URL", "https://p.example/oriel-api"}}},
      {"machine learning gets /ml", [&] { return PrivateConfig(password); }, "halden_machine_learning",
       "halden_machine_learning",
       {{"URL", "https://p.example/ml"}, {"USERNAME", "me"}, {"PASSWORD", "pw"}, {"AUTH_TYPE", "oriel"},
        {"AUTH_URL", "https://p.example/oriel-api"}}},
      {"machine learning on 3.0.1",
       [&] {
         auto c = PrivateConfig(password);
         c.Profiles[0].Properties.Version = "3.0.1.0";
         return c;
       },
       "halden_machine_learning", "halden_machine_learning",
       {{"URL", "https://p.example"}, {"USERNAME", "me"}, {"PASSWORD", "pw"}, {"AUTH_TYPE", "oriel"},
        {"AUTH_URL", "https://p.example/oriel-api"}}},
      {"legacy machine learning interface", [&] { return PrivateConfig(password); }, "halden_machine_learning",
       "halden_machine_learning_oriel",
       {{"URL", "https://p.example"}, {"USERNAME", "me"}, {"PASSWORD", "pw"}, {"AUTH_TYPE", "oriel"},
        {"AUTH_URL", "https://p.example/oriel-api"}}},
      {"private monitoring", [&] { return PrivateConfig(password); }, "halden_gaugewell", "ai_gaugewell",
       {{"INSTANCE_ID", "00000000-0000-0000-0000-000000000000"},
        {"URL", "https://p.example/gaugewell/00000000-0000-0000-0000-000000000000"}, {"USERNAME", "me"},
        {"PASSWORD", "pw"}, {"AUTH_TYPE", "oriel"}, {"AUTH_URL", "https://p.example/oriel-api"}}},
      {"data integration", [&] { return PrivateConfig({.Username = "me", .Apikey = {"", "k", "", ""}}); },
       "halden_studio", "velder",
       {{"URL", "https://p.example/data_intg/"}, {"APIKEY", "k"}, {"USERNAME", "me"}, {"AUTH_TYPE", "oriel"},
        {"AUTH_URL", "https://p.example/oriel-api"}}},
      {"spark from the profile's service URLs",
       [&] {
         auto c = PrivateConfig(password);
         c.Profiles[0].Properties.ServiceURLs = {{"bn", "https://spark.example//"}};
         return c;
       },
       "bn", "bn",
       {{"URL", "https://spark.example"}, {"USERNAME", "me"}, {"PASSWORD", "pw"}, {"AUTH_TYPE", "oriel"},
        {"AUTH_URL", "https://spark.example/oriel-api"}}},
      {"identity-integrated without API key",
       [&] {
         auto c = PrivateConfig(password);
         c.Profiles[0].Properties.IamIntegration = true;
         c.Profiles[0].Properties.CommonServicesURL = "https://idp.example";
         return c;
       },
       "halden_studio", "project",
       {{"URL", "https://p.example"}, {"USERNAME", "me"}, {"PASSWORD", "pw"}, {"AUTH_TYPE", "oriel"},
        {"AUTH_URL", "https://p.example"}, {"IAM_INTEGRATION", "true"}, {"COMMON_SERVICES_URL", "https://idp.example"}}},
      {"identity-integrated with API key",
       [&] {
         auto c = PrivateConfig({.Username = "me", .Apikey = {"k", "", "", ""}});
         c.Profiles[0].Properties.IamIntegration = true;
         c.Profiles[0].Properties.CommonServicesURL = "https://idp.example";
         return c;
       },
       "halden_studio", "project",
       {{"URL", "https://p.example"}, {"APIKEY", "k"}, {"USERNAME", "me"}, {"AUTH_TYPE", "oriel"},
        {"AUTH_URL", "https://p.example/oriel-api"}}},
      {"basic pair", [&] { return PrivateConfig({.Username = "ignored", .Basic = {"", "me:p:w", "", ""}}); },
       "halden_studio", "job", {{"URL", "https://p.example"}, {"USERNAME", "me"}, {"PASSWORD", "p:w"}, {"AUTH_TYPE", "basic"}}},
      {"token file", [&] { return PrivateConfig({.Token = {"", "", token_file, ""}}); }, "halden_studio", "asset_files",
       {{"URL", "https://p.example"}, {"BEARER_TOKEN", "file-token"}, {"BEARER_TOKEN_FILE", token_file},
        {"AUTH_TYPE", "bearerToken"}}},
      {"public token beats API key",
       [&] { return PublicConfig({.Apikey = {"", "k", "", ""}, .Token = {"", "t", "", ""}}); }, "halden_studio",
       "project",
       {{"URL", "https://api.oriel.cindral.cloud"}, {"APIKEY", "k"}, {"BEARER_TOKEN", "t"}, {"AUTH_TYPE", "bearerToken"}}},
      {"public API key", [&] { return PublicConfig({.Apikey = {"", "k", "", ""}}); }, "halden_studio", "space",
       {{"URL", "https://api.oriel.cindral.cloud"}, {"APIKEY", "k"}, {"AUTH_TYPE", "iam"}, {"AUTH_URL", iam}}},
      {"public test stage", [&] { return PublicConfig({.Apikey = {"", "k", "", ""}}, "https://test.oriel.cindral.cloud"); },
       "halden_studio", "space",
       {{"URL", "https://api.oriel.cindral.cloud"}, {"APIKEY", "k"}, {"AUTH_TYPE", "iam"}, {"AUTH_URL", iam_test}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lib::props::Clear();
    Configuration config = c.config();
    auto active = config.ActivateServiceByTypeAndName(c.type, c.activation, provider_);
    ASSERT_TRUE(active) << active.error().message();
    std::string prefix = c.activation;
    for (char& ch : prefix) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    Vars want;
    for (const char* s : kSuffixes) want[s] = "";
    // Set only by the login kinds they belong to.
    for (const char* s : {"AUTH_URL", "IAM_INTEGRATION", "COMMON_SERVICES_URL"}) want[s] = "<unset>";
    for (const auto& [k, v] : c.want) want[k] = v;
    EXPECT_EQ(Exported(prefix), want);
    EXPECT_EQ(active->URL, want["URL"]);
    EXPECT_EQ(active->Type, c.type);
    EXPECT_EQ(active->Instance, want["INSTANCE_ID"]);
    EXPECT_NE(active->Authenticator, nullptr);
    EXPECT_EQ(provider_.asked.back(), c.activation);
  }
}

TEST_F(ActivationTest, ReactivationKeepsTheLoginURLsOfAnEarlierLogin) {
  home_.Set("PROJECT_AUTH_URL", "https://from-the-environment.example");
  Configuration c = PrivateConfig({.Password = {"", "pw", "", ""}, .Username = "me"});
  c.Profiles[0].Properties.IamIntegration = true;
  c.Profiles[0].Properties.CommonServicesURL = "https://idp.example";
  ASSERT_TRUE(c.ActivateServiceByType("halden_studio", provider_));
  ASSERT_TRUE(c.ActivateServiceByTypeAndName("halden_studio", "project", provider_));
  EXPECT_EQ(lib::props::Get("PROJECT_IAM_INTEGRATION"), "true");
  c.Users[0].User = {.Token = {"", "t", "", ""}};
  ASSERT_TRUE(c.ActivateServiceByTypeAndName("halden_studio", "project", provider_));
  EXPECT_EQ(lib::props::Lookup("PROJECT_AUTH_TYPE"), "bearerToken");
  // A token login sets none of these, so the earlier login's values remain.
  EXPECT_EQ(lib::props::Lookup("PROJECT_AUTH_URL"), "https://p.example");
  EXPECT_EQ(lib::props::Lookup("PROJECT_IAM_INTEGRATION"), "true");
  EXPECT_EQ(lib::props::Lookup("PROJECT_COMMON_SERVICES_URL"), "https://idp.example");
  EXPECT_EQ(lib::props::Lookup("PROJECT_PASSWORD"), "");
  // The process environment itself is never written.
  EXPECT_STREQ(std::getenv("PROJECT_AUTH_URL"), "https://from-the-environment.example");
  EXPECT_EQ(std::getenv("PROJECT_AUTH_TYPE"), nullptr);
}

TEST_F(ActivationTest, LookupFailures) {
  Configuration empty;
  EXPECT_EQ(empty.ActivateServiceByType("halden_studio", provider_).error().message(),
            "Not configured. Use commands \"config user set\" and \"config profile set\" to define configuration.");

  Configuration c = PrivateConfig({.Apikey = {"", "k", "", ""}});
  c.CurrentProfile = "gone";
  EXPECT_EQ(c.ActivateServiceByType("halden_studio", provider_).error().message(),
            "Configuration current-profile \"gone\" not found");

  // A public profile has no default machine-learning service.
  Configuration pub = PublicConfig({.Apikey = {"", "k", "", ""}});
  auto ml = pub.ActivateServiceByType("halden_machine_learning", provider_);
  ASSERT_FALSE(ml);
  const auto* notFound = ml.error().As<DefaultServiceNotFoundError>();
  ASSERT_NE(notFound, nullptr);
  DefaultServiceNotFoundError prototype;
  prototype.ServiceType = "halden_machine_learning";
  EXPECT_TRUE(*notFound == prototype);
  EXPECT_FALSE(notFound->IsNotAssociatedKestrelError());
  EXPECT_EQ(ml.error().message(),
            "Service of type 'halden_machine_learning' is not configured and couldn't be discovered from command "
            "parameters passed.");
  auto caused = NewDefaultServiceNotFoundError("halden_machine_learning",
                                               NewNotAssociatedWithKestrelError("space", "s-1"));
  EXPECT_EQ(caused.message(),
            "Service of type 'halden_machine_learning' is not configured and couldn't be discovered from command "
            "parameters passed.\nReason space 's-1' is not associated with Kestrel instance");
  EXPECT_TRUE(caused.As<DefaultServiceNotFoundError>()->IsNotAssociatedKestrelError());
  EXPECT_FALSE(*caused.As<DefaultServiceNotFoundError>() == *notFound);
  EXPECT_EQ(c.GetDefaultServiceByType("halden_studio", "nobody").error().As<DefaultServiceNotFoundError>()->ServiceType,
            "halden_studio");

  // No user and no inline credentials; with inline credentials a user is made up.
  Configuration bare = PrivateConfig({});
  bare.Users.clear();
  bare.Profiles[0].Properties.User.clear();
  auto none = bare.ActivateServiceByType("halden_studio", provider_);
  ASSERT_FALSE(none);
  ASSERT_NE(none.error().As<ConfigurationParameterError>(), nullptr);
  EXPECT_EQ(none.error().As<ConfigurationParameterError>()->Name, "user");
  bare.Profiles[0].Properties.User.clear();
  bare.Profiles[0].Properties.UserProperties.Token.Value = "inline";
  // A type outside the table fails after the user was made.
  EXPECT_EQ(bare.FindServiceByType("spark").error().message(), "Unexpecxted service type: 'spark'");
  EXPECT_EQ(bare.Profiles[0].Properties.User, "autogeneratedUser_1700000000");
  ASSERT_NE(bare.FindUser("autogeneratedUser_1700000000"), nullptr);
  EXPECT_EQ(bare.FindUser("autogeneratedUser_1700000000")->User.Token.String(), "inline");
}

TEST_F(ActivationTest, ConditionsThatEndTheProcess) {
  struct Case {
    std::string name;
    std::function<Configuration()> config;
    std::string stderr_text;
  };
  const std::vector<Case> cases = {
      {"no user",
       [&] {
         auto c = PrivateConfig({.Apikey = {"", "k", "", ""}});
         c.Profiles[0].Properties.User = "ghost";
         return c;
       },
       "User is not configured\n"},
      {"basic pair without a colon", [&] { return PrivateConfig({.Basic = {"", "nocolon", "", ""}}); },
       "Wrong format of basic credentials, expected format: <username>:<password>\n"},
      {"unreadable token file", [&] { return PrivateConfig({.Token = {"", "", home_.File("absent"), ""}}); },
       "open " + home_.File("absent") + ": no such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration config = c.config();
    ::testing::internal::CaptureStderr();
    EXPECT_THROW((void)config.ActivateServiceByTypeAndName("halden_studio", "project", provider_), utils::ProcessExit);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text);
  }
}

TEST_F(ActivationTest, StudioDiscoveryOnThePublicCloud) {
  struct Case {
    std::string profile_url, region, want;
  };
  for (const Case& c : std::vector<Case>{{"", "eu-de", "https://api.eu-de.oriel.cindral.cloud"},
                                         {"", "us-south", "https://api.oriel.cindral.cloud"},
                                         {"", "", "https://api.oriel.cindral.cloud"},
                                         {"https://x.test.oriel.cindral.cloud", "", "https://api.dev.oriel.cindral.cloud"}}) {
    Configuration config = PublicConfig({.Apikey = {"", "k", "", ""}}, c.profile_url);
    config.Profiles[0].Properties.ServiceURLs.clear();
    config.Profiles[0].Properties.DovarodozeziRegion = c.region;
    auto s = config.FindServiceByType("halden_studio");
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->Service.URL, c.want) << c.region;
    EXPECT_EQ(s->Name, "halden_studio_1700000000");
    EXPECT_EQ(s->Service.Profile, "p");
  }
  Profile priv;
  priv.Properties.URL = "https://p.example";
  Configuration any;
  EXPECT_EQ(getPublicHaldenStudioService(priv, any).error().message(), "Profile is not public.");
  EXPECT_EQ(getDefaultPublicGaugewellService(priv, any).error().message(), "Profile is not public.");
}

TEST_F(ActivationTest, MonitoringEndpointOfTheStage) {
  auto s = GetConfigSettings();
  struct Case {
    std::string studio, profile, want;
  };
  for (const Case& c : std::vector<Case>{
           {"https://api.dev.oriel.cindral.cloud", "", s->gaugewell_dev_endpoint},
           {"https://api.test.oriel.cindral.cloud", "", s->gaugewell_test_endpoint},
           {"https://api.oriel.cindral.cloud", "https://test.example", s->gaugewell_endpoint},
           {"https://studio.example", "https://prod.example", s->gaugewell_endpoint},
           {"https://studio.example", "https://test.example", s->gaugewell_dev_endpoint},
       }) {
    EXPECT_EQ(GetGaugewellUrl(c.studio, c.profile), c.want) << c.studio << " " << c.profile;
  }
}

class MonitoringDiscoveryTest : public ActivationTest {
 protected:
  void SetUp() override {
    ActivationTest::SetUp();
    ASSERT_TRUE(platform_.Start());
    ConfigSettings s = *GetConfigSettings();
    s.gaugewell_endpoint = platform_.http_url();
    SetConfigSettings(s);
  }
  fake::Platform platform_;
};

TEST_F(MonitoringDiscoveryTest, InstanceFromTheEntitlements) {
  platform_.AddRoute("GET", "/v1/entitlements",
                     {fake::Answer::Json(200, R"({"entitlements":{"ai_gaugewell":[{"service_instance_guid":"guid-1"},)"
                                              R"({"service_instance_guid":"guid-2"}]}})")});
  Configuration c = PublicConfig({.Token = {"", "tok", "", ""}});
  auto active = c.ActivateServiceByTypeAndName("halden_gaugewell", "ai_gaugewell", provider_);
  ASSERT_TRUE(active) << active.error().message();
  EXPECT_EQ(active->Instance, "guid-1");
  EXPECT_EQ(active->Name, "halden_gaugewell_1700000000");
  EXPECT_EQ(active->URL, platform_.http_url() + "/gaugewell/guid-1");
  auto requests = platform_.Requests("GET", "/v1/entitlements");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  // The lookup's own variables carry the time-stamped name.
  EXPECT_EQ(lib::props::Get("HALDEN_GAUGEWELL_1700000000_URL"), platform_.http_url());

  struct Case {
    fake::Answer answer;
    std::string error;
  };
  for (const Case& k : std::vector<Case>{
           {fake::Answer::Json(200, R"({"entitlements":{"ai_gaugewell":[]}})"), "No Entitlements"},
           {fake::Answer::Json(200, R"({})"), "No Entitlements"},
           {fake::Answer::Json(403, R"({"error":"no"})"), "Entitlements response status is 403 Forbidden"},
           {fake::Answer::Json(200, R"({"entitlements":[]})"), "cannot decode array into entitlements"},
       }) {
    platform_.AddRoute("GET", "/v1/entitlements", {k.answer});
    Configuration again = PublicConfig({.Token = {"", "tok", "", ""}});
    auto r = again.FindServiceByType("halden_gaugewell");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), k.error);
  }
}

}  // namespace
}  // namespace tessel::sdk::config::testing

namespace tessel::sdk::config::testing {
namespace {

TEST(KestrelVersionTest, MidnightUtcOfTheDate) {
  EXPECT_EQ(lib::datetime::FormatRFC3339(KestrelVersion()), "2020-12-01T00:00:00Z");
  EXPECT_EQ(ActivationNames("halden_studio").size(), 18u);
  EXPECT_EQ(ActivationNames("halden_gaugewell"), std::vector<std::string>{"ai_gaugewell"});
  EXPECT_TRUE(ActivationNames("spark").empty());
}

}  // namespace
}  // namespace tessel::sdk::config::testing
