// What each group's activation keeps, and whether a second call activates again: notebooks and
// credentials, Spark analytics and notifications once per process, parameter sets and code
// packages on every call.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>

#include "clisdk/cindral/terminal/ui.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/commands/bnv3/bnv3_commands.h"
#include "plugin/commands/codepackagev2/codepackagev2_commands.h"
#include "plugin/commands/credentialv2/credentialv2_commands.h"
#include "plugin/commands/notebookv2/notebookv2_commands.h"
#include "plugin/commands/notificationvv1/notificationvv1_commands.h"
#include "plugin/commands/parametersetv2/parametersetv2_commands.h"
#include "sdk/config/config.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands {
namespace {

class ActivationKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running without a platform.
    ASSERT_TRUE(platform_.Start());
    u = std::make_unique<utils::ExtendedUtils>(clisdk::terminal::NewUI(in, out, err));
    // Package state lives for the whole process, so a once-only activation left by an earlier test
    // would turn this test's first call into a second one.
    Reset();
    sdk::config::User user;
    user.Name = "u";
    // The exp claim counts seconds since the Unix epoch and lies far ahead, so the token does not
    // expire during a run.
    user.User.Token.Value = fake::MintJwt(fake::JwtClaims{{"id", std::string("id-1")}, {"exp", int64_t{4102444800}}});
    config_.Users.push_back(user);
    // The two profiles share the user and version but differ in URL path, so a kept service's URL
    // tells which activation it came from.
    for (const char* name : {"first", "second"}) {
      sdk::config::Profile profile;
      profile.Name = name;
      profile.Properties.Type = "private";
      profile.Properties.URL = platform_.http_url() + "/" + name;
      profile.Properties.User = "u";
      profile.Properties.Version = "4.6.1.0";
      platform_.AddRoute("GET", std::string("/") + name + "/diag", {fake::Answer::Text(200, "4.6.1.0 local")});
      config_.Profiles.push_back(profile);
    }
    config_.CurrentProfile = "first";
  }
  void TearDown() override {
    Reset();
    lib::props::Clear();
  }
  // Keep this list in step with ActivateAll: a package activated there but not reset here would
  // carry its state into the next test.
  static void Reset() {
    notebookv2::ResetPackageState();
    parametersetv2::ResetPackageState();
    codepackagev2::ResetPackageState();
    credentialv2::ResetPackageState();
    bnv3::ResetPackageState();
    notificationvv1::ResetPackageState();
  }
  // Activates every package, with the current profile `profile`.
  void ActivateAll(const char* profile) {
    config_.CurrentProfile = profile;
    try {
      notebookv2::InitServiceOrDie(config_, *u, *u);
      parametersetv2::InitServiceOrDie(config_, *u, *u);
      codepackagev2::InitServiceOrDie(config_, *u, *u);
      credentialv2::InitServiceOrDie(config_, *u, *u);
      bnv3::InitServiceOrDie(config_, *u, *u);
      notificationvv1::InitServiceOrDie(config_, *u, *u);
    } catch (const utils::ProcessExit& e) {
      // Turns an activation's exit into a test failure with the captured error text. FAIL returns
      // from ActivateAll only; the calling test runs on.
      FAIL() << "activation ended with " << e.code << ": " << err.str();
    }
  }
  static std::string UrlOf(const sdk::config::ActiveService* s) { return s == nullptr ? "<none>" : s->URL; }
  static std::string NameOf(const sdk::config::Profile* p) { return p == nullptr ? "<none>" : p->Name; }

  // The streams are declared before u, which is built over them, so they are destroyed after it.
  std::istringstream in;
  std::ostringstream out, err;
  std::unique_ptr<utils::ExtendedUtils> u;
  fake::TempHome home_;
  fake::Platform platform_;
  sdk::config::Configuration config_;
};

TEST_F(ActivationKinds, OnceOrEveryCallAndWhatIsKept) {
  ActivateAll("first");
  // Copied as text before the second activation, so it still holds the first profile's URL
  // whatever that activation does to the service.
  const std::string first = UrlOf(notebookv2::ActiveService());
  ASSERT_NE(first, "<none>");
  ActivateAll("second");
  // Taken from parameter sets because they activate on every call; notebooks would still give the
  // first URL here.
  const std::string second = UrlOf(parametersetv2::ActiveService());
  // If the two URLs were equal, the table could not tell a kept first activation from a repeated
  // one.
  EXPECT_NE(first, second);

  // The rows are read after both activations, so a once-only package that keeps its service shows
  // the first URL and an every-call one the second.
  struct Case {
    const char* package;
    std::string service;  // the kept service's URL after the second activation
    std::string profile;  // the kept profile
  } cases[] = {
      {"notebook: once, the service", UrlOf(notebookv2::ActiveService()), NameOf(notebookv2::ActiveProfile())},
      {"parameter set: every call, service and profile", UrlOf(parametersetv2::ActiveService()),
       NameOf(parametersetv2::ActiveProfile())},
      {"code package: every call, nothing kept", UrlOf(codepackagev2::ActiveService()),
       NameOf(codepackagev2::ActiveProfile())},
      {"credential: once, the service", UrlOf(credentialv2::ActiveService()), NameOf(credentialv2::ActiveProfile())},
      {"bn: once, the service", UrlOf(bnv3::ActiveService()), NameOf(bnv3::ActiveProfile())},
      {"notification: once, nothing kept", UrlOf(notificationvv1::ActiveService()),
       NameOf(notificationvv1::ActiveProfile())},
  };
  // Paired with cases by index, as service URL then profile name, so a row added or moved there
  // needs the same change here. Only parameter sets keep a profile, hence the single "second" in
  // that column.
  const std::pair<std::string, std::string> want[] = {{first, "<none>"},  {second, "second"},    {"<none>", "<none>"},
                                                      {first, "<none>"},  {first, "<none>"},     {"<none>", "<none>"}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].package);
    EXPECT_EQ(cases[i].service, want[i].first);
    EXPECT_EQ(cases[i].profile, want[i].second);
  }
}

}  // namespace
}  // namespace tessel::plugin::commands
