#pragma once
// The legacy service activated for a private 3.0.1 profile on the local test platform, the
// shared utilities over in-memory streams, and a command carrying the flags a borrowing
// command would have, whose run step is the runner's.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "clisdk/cindral/terminal/colors.h"
#include "clisdk/cindral/terminal/ui.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/commands/haldenmachinelearningorielv4/haldenmachinelearningorielv4.h"
#include "sdk/config/config.h"
#include "utils/extended_utils.h"
#include "utils/wait.h"

namespace tessel::plugin::commands::haldenmachinelearningorielv4::testing {

// A flag's text as a borrowing command's pre-run reads it; empty when the command has no such flag.
inline std::string F(const lib::cli::Command& c, std::string_view name) {
  const lib::cli::Flag* f = c.Lookup(name);
  return f != nullptr ? f->GetString() : std::string();
}

// The flags of a command: text flags unless named in `numbers` or `switches`.
struct Flags {
  std::vector<std::string> texts;
  std::vector<std::string> numbers = {};
  std::vector<std::string> switches = {};
};

class Legacy : public ::testing::Test {
 protected:
  void SetUp() override {
    clisdk::terminal::SetColorsEnabled(false);
    ASSERT_TRUE(platform_.Start());
    u = std::make_unique<utils::ExtendedUtils>(clisdk::terminal::NewUI(in, out, err));
    u->InstallDefaultPrinters();
    utils::GetWaitSettings().interval = std::chrono::milliseconds(1);
    ResetPackageState();
    sdk::config::User user;
    user.Name = "u";
    user.User.Token.Value = fake::MintJwt(fake::JwtClaims{{"id", std::string("id-1")}, {"exp", int64_t{4102444800}}});
    config_.Users.push_back(user);
    sdk::config::Profile profile;
    profile.Name = "p";
    profile.Properties.Type = "private";
    profile.Properties.URL = platform_.http_url();
    profile.Properties.User = "u";
    profile.Properties.Version = "3.0.1.0";
    config_.Profiles.push_back(profile);
    config_.CurrentProfile = "p";
    ASSERT_EQ(Run([&] { InitServiceOrDie(config_, *u, *u); }), 0) << err.str();
    ASSERT_NE(ActiveProfile(), nullptr);
  }
  void TearDown() override {
    ResetPackageState();
    utils::GetWaitSettings().interval = std::chrono::milliseconds(2000);
    lib::props::Clear();
  }
  int Run(const std::function<void()>& fn) {
    try {
      fn();
      return 0;
    } catch (const utils::ProcessExit& e) {
      return e.code;
    }
  }
  // Parses `args` for a command with `flags` (plus --output, --async and --version as the
  // core gives them) and runs `run` as its run step; the exit status.
  int Exec(const Flags& flags, const std::vector<std::string>& args, const std::function<void(lib::cli::Command&)>& run) {
    out.str("");
    err.str("");
    platform_.Clear();
    u->SetOutputFormat("table");
    *u->ExposeAsyncVar() = false;
    *u->ExposeOutputFilenameVar() = "";
    lib::cli::Command root("tessel");
    auto leaf = std::make_unique<lib::cli::Command>("cmd");
    for (const auto& name : flags.texts) EXPECT_TRUE(leaf->AddFlag({.name = name}));
    for (const auto& name : flags.numbers) EXPECT_TRUE(leaf->AddFlag({.kind = lib::cli::FlagKind::kFloat, .name = name}));
    for (const auto& name : flags.switches) EXPECT_TRUE(leaf->AddFlag({.kind = lib::cli::FlagKind::kBool, .name = name}));
    EXPECT_TRUE(leaf->AddFlag({.kind = lib::cli::FlagKind::kBool, .name = "async", .target = u->ExposeAsyncVar()}));
    EXPECT_TRUE(leaf->AddFlag({.name = "version"}));
    EXPECT_TRUE(root.AddFlag({.name = "output", .def = "table", .persistent = true, .target = u->ExposeOutputFormatVar()}));
    leaf->SetRun([&](lib::cli::Command& c, const lib::cli::Args&) -> Status {
      run(c);
      return Ok();
    });
    root.AddCommand(std::move(leaf));
    root.SetSilenceErrors(true);
    root.SetSilenceUsage(true);
    std::vector<std::string> line = {"cmd"};
    line.insert(line.end(), args.begin(), args.end());
    lib::cli::ExecuteResult result;
    int code = Run([&] { result = root.Execute(line); });
    if (code == 0 && !result.status) {
      err << "parser: " << result.status.error().message();
      return 1;
    }
    return code;
  }
  // "METHOD target" of every request.
  std::vector<std::string> Sent() {
    std::vector<std::string> sent;
    for (const auto& r : platform_.Requests()) sent.push_back(r.method + " " + r.target);
    return sent;
  }

  std::istringstream in;
  std::ostringstream out, err;
  std::unique_ptr<utils::ExtendedUtils> u;
  fake::TempHome home_;
  fake::Platform platform_;
  sdk::config::Configuration config_;
};

}  // namespace tessel::plugin::commands::haldenmachinelearningorielv4::testing
