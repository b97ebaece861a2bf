// The configuration model's reader of the host login, through a plug-in context over fixture
// host homes: a profile linked to a host home takes its URL, region and token from there.
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/host_login.h"
#include "sdk/config/config.h"
#include "clisdk/plugin/helpers.h"

namespace tessel::plugin {
namespace {

using plugin_test::WriteFile;

std::string Token(int64_t exp) {
  return fake::MintJwt(fake::JwtClaims{{"id", std::string("id-1")}, {"iam_id", std::string("IBMid-1")}, {"exp", exp}});
}

// A host home holding a login to the given endpoint and region.
void HostHome(const std::string& home, const std::string& endpoint, const std::string& token) {
  WriteFile(home + "/.cindral/config.json",
            fmt::format(R"({{"SDKVersion":"1.0.0","APIEndpoint":"{}","Region":"eu-x","IAMToken":"Bearer {}"}})", endpoint,
                        token));
}

class HostLoginTest : public ::testing::Test {
 protected:
  HostLoginTest() {
    for (const char* name : {"DOVARODOZEZI_HOME", "CINDRAL_HOME", "DOVARODOZEZI_CONFIG_HOME"}) home_.Set(name, std::nullopt);
    InstallHostLoginReader();
  }
  ~HostLoginTest() override {
    sdk::config::SetHostLoginReader(nullptr);
    lib::props::Clear();
  }
  fake::TempHome home_;
};

TEST_F(HostLoginTest, ReadsTheLoginOfTheHomeOfTheMoment) {
  const std::string token = Token(4102444800);
  HostHome(home_.path(), "https://api.default", token);
  sdk::config::HostLogin login = sdk::config::GetHostLoginReader()->Read("tessel");
  EXPECT_EQ(login.APIEndpoint, "https://api.default");
  EXPECT_EQ(login.RegionName, "eu-x");
  EXPECT_EQ(login.PluginDirectory, home_.File(".cindral/plugins/tessel"));
  EXPECT_TRUE(login.IsLoggedIn);
  EXPECT_EQ(login.IAMToken, "Bearer " + token);

  // The home the configuration model names in the property store.
  const std::string other = home_.File("linked");
  HostHome(other, "https://api.linked", Token(1));  // long expired, no refresh token
  lib::props::Set("DOVARODOZEZI_HOME", other);
  login = sdk::config::GetHostLoginReader()->Read("tessel");
  EXPECT_EQ(login.APIEndpoint, "https://api.linked");
  EXPECT_EQ(login.PluginDirectory, other + "/.cindral/plugins/tessel");
  EXPECT_FALSE(login.IsLoggedIn);
}

TEST_F(HostLoginTest, LinkedProfileTakesTheHostLogin) {
  const std::string linked = home_.File("linked");
  const std::string token = Token(4102444800);
  HostHome(linked, "https://api.linked", token);
  sdk::config::Profile p;
  p.Name = "hosted";
  p.Properties.DovarodozeziHome = linked;
  ASSERT_TRUE(p.UpdateFromDovarodozezi());
  EXPECT_EQ(p.Properties.URL, "https://api.linked");
  EXPECT_EQ(p.Properties.DovarodozeziRegion, "eu-x");
  EXPECT_EQ(p.Properties.DovarodozeziHome, linked);
  EXPECT_EQ(p.Properties.UserProperties.Token.Value, token);
  // The override of the home ends with the read.
  EXPECT_FALSE(lib::props::Get("DOVARODOZEZI_HOME").has_value());

  // Logged out at the host: the profile cannot be used.
  HostHome(linked, "https://api.linked", Token(1));
  sdk::config::Profile stale;
  stale.Name = "hosted";
  stale.Properties.DovarodozeziHome = linked;
  auto s = stale.UpdateFromDovarodozezi();
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("You must be logged in"), std::string::npos) << s.error().message();
}

// A start's locale binding, plug-in context and host login read the host store once between
// them; a linked home is read for itself.
TEST_F(HostLoginTest, TheStartReadsTheHostStoreOnce) {
  const std::string token = Token(4102444800);
  HostHome(home_.path(), "https://api.default", token);
  auto loads = std::make_shared<clisdk::configuration::StartLoads>();
  InstallHostLoginReader(loads);
  BindHostLocale(loads.get());
  // Rewritten in place after the first read: the start's later stores still see that read.
  HostHome(home_.path(), "https://api.changed", token);
  std::unique_ptr<clisdk::plugin::PluginContext> context = clisdk::plugin::InitPluginContext("tessel", loads.get());
  EXPECT_EQ(context->APIEndpoint(), "https://api.default");
  EXPECT_EQ(context->CurrentRegion().Name, "eu-x");
  EXPECT_EQ(sdk::config::GetHostLoginReader()->Read("tessel").APIEndpoint, "https://api.default");
  EXPECT_EQ(loads->For(home_.File(".cindral/config.json"))->reads(), 1);

  const std::string other = home_.File("linked");
  HostHome(other, "https://api.linked", token);
  lib::props::Set("DOVARODOZEZI_HOME", other);
  EXPECT_EQ(sdk::config::GetHostLoginReader()->Read("tessel").APIEndpoint, "https://api.linked");
  EXPECT_EQ(loads->For(other + "/.cindral/config.json")->reads(), 1);
}

}  // namespace
}  // namespace tessel::plugin
