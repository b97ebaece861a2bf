#pragma once
// One fresh home and one local platform for a whole test suite; each test starts with no
// recorded requests. Suites derive from it and add their own helpers.
#include <gtest/gtest.h>

#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"

namespace tessel::fake {

class PlatformSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TempHome();
    platform_ = new Platform();
    ASSERT_TRUE(platform_->Start());
  }
  static void TearDownTestSuite() {
    delete platform_;
    platform_ = nullptr;
    delete home_;
    home_ = nullptr;
  }
  void SetUp() override { platform_->Clear(); }

  static inline TempHome* home_ = nullptr;
  static inline Platform* platform_ = nullptr;
};

}  // namespace tessel::fake
