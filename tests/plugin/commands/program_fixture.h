#pragma once
// The whole program in one process: every group switched on, a temporary home whose
// configuration holds a private profile "p" of a current release (the current one) and "legacy"
// of release 3.0.1, both at one local platform; each command line run from the root. The home
// and the platform are made once and kept to the end of the process, for every suite over it:
// the packages keep the clients they were activated with.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/cli/command.h"
#include "plugin/commands/groups.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/root.h"
#include "plugin/commands/runtime.h"
#include "utils/utils.h"

namespace tessel::test_support {

class WholeProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (home_ != nullptr) return;
    home_ = std::make_unique<fake::TempHome>();
    platform_ = std::make_unique<fake::Platform>();
    ASSERT_TRUE(platform_->Start());
    // Every group, also those behind a switch.
    for (const plugin::commands::GroupSpec& spec : plugin::commands::ServiceGroups())
      if (!spec.switch_var.empty()) home_->Set(std::string(spec.switch_var), "true");
    home_->Set("ORIEL_SCOPE", std::nullopt);
    config_path_ = home_->File(".tessel/config");
    WriteConfiguration();
    lib::cli::Command& root = plugin::commands::rootCommand();
    root.SetSilenceErrors(true);
    root.SetSilenceUsage(true);
    root.BuildDeferred();
  }
  static void WriteConfiguration() {
    std::filesystem::create_directories(home_->File(".tessel"));
    sdk::config::Configuration config = OneProfile(platform_->http_url());
    sdk::config::Profile legacy = config.Profiles.front();
    legacy.Name = "legacy";
    legacy.Properties.Version = "3.0.1.0";
    legacy.SetAutoUpdatedAt();  // the release as written, not probed again
    config.Profiles.push_back(legacy);
    ASSERT_TRUE(config.WriteConfiguration(config_path_));
  }

  // The command line from the root: its status and error text; nothing given before counts.
  static std::pair<int, std::string> Exec(const std::vector<std::string>& args) {
    lib::cli::Command& root = plugin::commands::rootCommand();
    plugin::commands::runtimeConfig().orielScopeFlag.clear();  // every --oriel-scope writes there
    auto found = root.Find(args);
    if (found.command != nullptr)
      for (lib::cli::Flag* f : found.command->AllFlags()) f->SetChanged(false);
    try {
      auto r = root.Execute(args);
      return r.status ? std::pair{0, std::string()} : std::pair{1, r.status.error().message()};
    } catch (const utils::ProcessExit& e) {
      return {e.code, "(exit)"};
    }
  }

  inline static std::unique_ptr<fake::TempHome> home_;
  inline static std::unique_ptr<fake::Platform> platform_;
  inline static std::string config_path_;
};

// The command's words below the root.
inline std::vector<std::string> PathOf(const lib::cli::Command& c) {
  std::vector<std::string> words;
  for (const lib::cli::Command* p = &c; p->parent() != nullptr; p = p->parent()) words.insert(words.begin(), p->name());
  return words;
}

inline void EachLeaf(const lib::cli::Command& c, const std::function<void(const lib::cli::Command&)>& fn) {
  for (const auto& child : c.children()) {
    if (child->name() == "help") continue;
    if (child->Runnable()) fn(*child);
    EachLeaf(*child, fn);
  }
}

}  // namespace tessel::test_support
