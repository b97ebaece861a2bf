#pragma once
// The job tool run inside the test against the fake platform: a temporary HOME, the platform on
// 127.0.0.1, the utilities on string streams (the services' own), and a configuration of one
// profile pointing at the platform. A suite starts it with the services its commands call.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "clisdk/cindral/terminal/ui.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/veljob/frame/service.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {

class InProcessVelJob : public ::testing::Test {
 protected:
  using Init = std::function<void(sdk::config::Configuration&, ::tessel::utils::ExtendedUtils&)>;
  // `init` starts the services the suite calls besides the job tool's own, which starts last;
  // a service that cannot start fails the suite with what it printed.
  static void Start(const Init& init) {
    home_ = new fake::TempHome();
    platform_ = new fake::Platform();
    ASSERT_TRUE(platform_->Start());
    u_ = new ::tessel::utils::ExtendedUtils(clisdk::terminal::NewUI(in_, out_, err_));
    Service() = u_;
    config_ = new sdk::config::Configuration(test_support::OneProfile(platform_->http_url()));
    try {
      init(*config_, *u_);
      InitServiceOrDie(*config_, *u_);
    } catch (const ::tessel::utils::ProcessExit&) {
      FAIL() << err_.str();
    }
  }
  static void TearDownTestSuite() {
    delete platform_;
    delete config_;
    delete home_;
    platform_ = nullptr;
    config_ = nullptr;
    home_ = nullptr;
  }

  inline static fake::TempHome* home_ = nullptr;
  inline static fake::Platform* platform_ = nullptr;
  inline static ::tessel::utils::ExtendedUtils* u_ = nullptr;
  inline static sdk::config::Configuration* config_ = nullptr;
  inline static std::istringstream in_;
  inline static std::ostringstream out_, err_;
};

}  // namespace tessel::plugin::commands::veljob
