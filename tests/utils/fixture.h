#pragma once
// The utilities over in-memory streams, colours off; Run catches the end of the command.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "clisdk/cindral/terminal/colors.h"
#include "clisdk/cindral/terminal/ui.h"
#include "clisdk/cindral/terminal/width.h"
#include "utils/utils.h"

namespace tessel::utils::testing {

class UtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clisdk::terminal::SetColorsEnabled(false);
    clisdk::terminal::SetEastAsianWidth(false);
    out.str("");
    err.str("");
    u = std::make_unique<Utils>(clisdk::terminal::NewUI(in, out, err));
    u->InstallDefaultPrinters();
  }

  // The exit status: 0 when fn returned, the ProcessExit code otherwise.
  int Run(const std::function<void()>& fn) {
    try {
      fn();
      return 0;
    } catch (const ProcessExit& e) {
      return e.code;
    }
  }

  std::istringstream in;
  std::ostringstream out, err;
  std::unique_ptr<Utils> u;
};

inline json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

}  // namespace tessel::utils::testing
