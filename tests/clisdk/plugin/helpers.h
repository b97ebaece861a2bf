// File and process-end helpers the plug-in frame's tests share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "utils/utils.h"

namespace tessel::plugin_test {

inline std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// Standard error of fn, which is expected to end the process with status 1.
inline std::string EndsProcess(const std::function<void()>& fn) {
  std::ostringstream captured;
  std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
  int code = -1;
  try {
    fn();
  } catch (const utils::ProcessExit& e) {
    code = e.code;
  }
  std::cerr.rdbuf(old);
  EXPECT_EQ(code, 1);
  return captured.str();
}

}  // namespace tessel::plugin_test
