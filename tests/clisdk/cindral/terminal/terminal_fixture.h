#pragma once
// Colours switched per test, NO_COLOR kept out of the way, narrow ambiguous widths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "clisdk/cindral/terminal/colors.h"
#include "clisdk/cindral/terminal/width.h"

namespace tessel::clisdk::terminal::testing {

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("NO_COLOR")) saved_no_color_ = v;
    unsetenv("NO_COLOR");
    SetColorsEnabled(false);
    SetEastAsianWidth(false);
  }
  void TearDown() override {
    if (saved_no_color_) setenv("NO_COLOR", saved_no_color_->c_str(), 1);
    else unsetenv("NO_COLOR");
    SetColorsEnabled(false);
    SetEastAsianWidth(false);
  }

 private:
  std::optional<std::string> saved_no_color_;
};

}  // namespace tessel::clisdk::terminal::testing
