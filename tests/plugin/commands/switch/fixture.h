#pragma once
// A private profile on the local test platform with the legacy service activated through it,
// the shared utilities over in-memory streams, and the release the spaces package records.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "clisdk/cindral/terminal/colors.h"
#include "clisdk/cindral/terminal/ui.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/commands/haldenmachinelearningorielv4/haldenmachinelearningorielv4.h"
#include "plugin/commands/spacev2/spacev2.h"
#include "sdk/config/config.h"
#include "utils/extended_utils.h"
#include "utils/wait.h"

namespace tessel::plugin::commands::spacev2::testing {

class LegacyRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    clisdk::terminal::SetColorsEnabled(false);
    ASSERT_TRUE(platform_.Start());
    u = std::make_unique<utils::ExtendedUtils>(clisdk::terminal::NewUI(in, out, err));
    utils::GetWaitSettings().interval = std::chrono::milliseconds(1);
    ResetPackageState();
    haldenmachinelearningorielv4::ResetPackageState();

    config_ = std::make_shared<sdk::config::Configuration>();
    sdk::config::User user;
    user.Name = "u";
    user.User.Token.Value = fake::MintJwt(fake::JwtClaims{{"id", std::string("id-1")}, {"exp", int64_t{4102444800}}});
    config_->Users.push_back(user);
    sdk::config::Profile profile;
    profile.Name = "p";
    profile.Properties.Type = "private";
    profile.Properties.URL = platform_.http_url();
    profile.Properties.User = "u";
    profile.Properties.Version = "3.0.1.0";
    config_->Profiles.push_back(profile);
    config_->CurrentProfile = "p";
    // The legacy service, as the space group's hook activates it on such a release.
    ASSERT_EQ(Run([&] { haldenmachinelearningorielv4::InitServiceOrDie(*config_, *u, *u); }), 0) << err.str();
    ASSERT_NE(haldenmachinelearningorielv4::Service(), nullptr) << err.str();
    // The spaces service of later releases, and the catalog of the export's asset selection.
    lib::props::Set("SPACE_URL", platform_.http_url());
    lib::props::Set("SPACE_AUTH_TYPE", "noauth");
    lib::props::Set("TOVRIN_URL", platform_.http_url());
    lib::props::Set("TOVRIN_AUTH_TYPE", "noauth");
    Release("3.0.1.0");
  }
  void TearDown() override {
    ResetPackageState();
    haldenmachinelearningorielv4::ResetPackageState();
    utils::GetWaitSettings().interval = std::chrono::milliseconds(2000);
    lib::props::Clear();
  }
  // The release the spaces package's active profile knows; empty: probed when asked.
  void Release(std::string version) {
    sdk::config::Profile profile = config_->Profiles[0];
    profile.Properties.Version = std::move(version);
    SetActiveProfile(&profile);
  }
  int Run(const std::function<void()>& fn) {
    try {
      fn();
      return 0;
    } catch (const utils::ProcessExit& e) {
      return e.code;
    }
  }
  // Runs the command line on a fresh tree; the exit status.
  int Exec(std::unique_ptr<lib::cli::Command> root, const std::vector<std::string>& args) {
    out.str("");
    err.str("");
    platform_.Clear();
    u->SetOutputFormat("table");
    root->SetSilenceErrors(true);
    root->SetSilenceUsage(true);
    lib::cli::ExecuteResult result;
    int code = Run([&] { result = root->Execute(args); });
    if (code == 0 && !result.status) {
      err << "parser: " << result.status.error().message();
      return 1;
    }
    return code;
  }
  // "METHOD target" of every request, the release probe left out.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const auto& r : platform_.Requests()) {
      if (r.path == "/diag" || r.path == "/v2/spaces/heartbeat") continue;
      out.push_back(r.method + " " + r.target);
    }
    return out;
  }
  std::string BodyOf(std::string_view method, std::string_view path) {
    auto r = platform_.Requests(method, path);
    if (r.empty()) return "<none>";
    std::string body = r.back().body;
    while (!body.empty() && body.back() == '\n') body.pop_back();
    return body;
  }

  std::istringstream in;
  std::ostringstream out, err;
  std::unique_ptr<utils::ExtendedUtils> u;
  fake::TempHome home_;
  fake::Platform platform_;
  std::shared_ptr<sdk::config::Configuration> config_;
};

}  // namespace tessel::plugin::commands::spacev2::testing
