// The catalog package's client for other packages, asked for before any activation.
#include <gtest/gtest.h>

#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::tovrinv2 {
namespace {

TEST(AssetPackage, ApiClientBeforeActivationEndsTheProcess) {
  ResetPackageState();
  ::testing::internal::CaptureStderr();
  int code = 0;
  try {
    (void)GetApiClient();
  } catch (const utils::ProcessExit& e) {
    code = e.code;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unable to setup Tovrin API client: service not initialized.\n");
  EXPECT_EQ(code, 1);
}

}  // namespace
}  // namespace tessel::plugin::commands::tovrinv2
