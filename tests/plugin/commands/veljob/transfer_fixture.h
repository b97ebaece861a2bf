/*
 * Runs a single leaf command in-process and hands back its exit status, standard output and error
 * text. The suite setup builds the platform, the UI on string streams, the services and a manual
 * clock, which all tests of the suite share through static members; the per-test setup resets the
 * wall time and the stores and makes a directory named after the test. Exec then builds a fresh
 * root around the wanted leaf and executes it while ClockDriver moves the clock from a second
 * thread. The services must be initialised before a leaf runs, since the leaves are built on the
 * shared u_.
 */
#pragma once
// The archive commands' fixture: one leaf at a time on a tree of its own against the local
// platform, a temporary HOME, every wait on a manual clock moved on while something waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clisdk/cindral/terminal/ui.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/lookup_store.h"
#include "fakeplatform/projects.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "plugin/commands/spacev2/spacev2.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/clock.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace test_support_transfer {

using namespace std::chrono_literals;
using fake::Answer;

// Moves the manual clock on by a second whenever something waits on it, until stopped.
class ClockDriver {
 public:
  explicit ClockDriver(utils::ManualClock& clock) : clock_(clock), thread_([this] {
    while (!stop_)
      if (clock_.AwaitWaiters(1, 2ms)) clock_.Advance(1s);
  }) {}
  // The loop sees stop_ and ends before join returns, so the thread cannot touch the clock once
  // the driver is gone.
  ~ClockDriver() {
    stop_ = true;
    thread_.join();
  }

 private:
  utils::ManualClock& clock_;
  std::atomic<bool> stop_{false};
  // Declared last on purpose: members are initialised in this order, and the thread starts at once
  // and reads both clock_ and stop_.
  std::thread thread_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ProjectTransfer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "UTC", 1);
    home_ = new fake::TempHome();
    platform_ = new fake::Platform();
    ASSERT_TRUE(platform_->Start());
    u_ = new ::tessel::utils::ExtendedUtils(clisdk::terminal::NewUI(in_, out_, err_));
    Service() = u_;
    sdk::config::Configuration config = test_support::OneProfile(platform_->http_url());
    projectv2::InitServiceOrDie(config, *u_, *u_);
    spacev2::InitServiceOrDie(config, *u_, *u_);
    tovrinv2::InitServiceOrDie(config, *u_);
    InitServiceOrDie(config, *u_);
    clock_ = new utils::ManualClock();
    // From here on the commands wait on the manual clock, so a wait passes only when a ClockDriver
    // or a test moves it.
    GetSettings().clock = clock_;
  }
  static void TearDownTestSuite() {
    // The settings get the steady clock back before clock_ is deleted, so they are not left
    // pointing at a freed one.
    GetSettings().clock = &utils::SteadyClock();
    lib::props::Clear();
    delete clock_;
    delete u_;
    delete platform_;
    delete home_;
  }
  void SetUp() override {
    ResetWall();
    platform_->Clear();
    projects_.Clear();
    projects_.Add("p-1", "Churn");
    projects_.Install(*platform_);
    listing_.Clear();
    listing_.Install(*platform_);
    dir_ = std::filesystem::path(home_->path()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
  }
  struct Outcome {
    int status = 0;
    std::string out, err;
  };
  // One leaf on a tree of its own, as a process builds it; standard output only (the "..."
  // goes through the UI), the clock driven while it runs.
  static Outcome Exec(const std::string& leaf_name, std::vector<std::string> args) {
    // The streams live as long as the suite, so text from an earlier Exec has to be emptied out
    // first.
    out_.str("");
    err_.str("");
    lib::cli::Command root("veljob");
    root.SetSilenceErrors(true);
    root.SetSilenceUsage(true);
    for (const auto& leaf : Leaves())
      if (leaf.name == leaf_name) root.AddCommand(BuildLeaf(leaf, *u_));
    args.insert(args.begin(), leaf_name);
    Outcome o;
    // Flushing before the capture keeps text already buffered out of this outcome; the flush after
    // the run brings the leaf's last output in.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    {
      // The inner scope ends the driver before the output is collected, also when the leaf leaves
      // by ProcessExit.
      ClockDriver driver(*clock_);
      try {
        auto r = root.Execute(lib::cli::Args(args.begin(), args.end()));
        if (!r.status) {
          o.status = 1;
          o.err = r.status.error().message();
        }
      } catch (const ::tessel::utils::ProcessExit& e) {
        // A leaf that exits gives its own code here, whereas a returned error counts as status 1
        // with its message put ahead of the UI's error text.
        o.status = e.code;
      }
    }
    std::fflush(stdout);
    o.out = ::testing::internal::GetCapturedStdout();
    o.err += err_.str();
    return o;
  }
  // 2023-11-14 22:13:20 UTC.
  static void ResetWall() { clock_->SetWall(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }
  static std::vector<fake::RecordedRequest> Sent(std::string_view method, std::string_view path) {
    return platform_->Requests(method, path);
  }

  inline static fake::TempHome* home_ = nullptr;
  inline static fake::Platform* platform_ = nullptr;
  inline static utils::ManualClock* clock_ = nullptr;
  inline static fake::ProjectsStore projects_;
  inline static fake::LookupStore listing_;
  inline static std::istringstream in_;
  inline static std::ostringstream out_, err_;
  inline static ::tessel::utils::ExtendedUtils* u_ = nullptr;
  std::filesystem::path dir_;
};

}  // namespace test_support_transfer
}  // namespace tessel::plugin::commands::veljob
