// The main of a test executable that holds the tests of several test targets (tessel_test in
// cmake/tessel.cmake). Each ctest entry names its target's files with --unit-sources=a,b,...:
// only the tests defined in those files run, and of those only what --gtest_filter or
// GTEST_FILTER selects. With --unit-check it runs nothing and fails when a test of the
// executable lies outside the files named (so no test can go unrun by any entry).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// gtest's wildcard match: '*' any run of characters, '?' one character.
bool Glob(const char* pattern, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != '\0') {
    if (*pattern == '?' || *pattern == *name) {
      ++pattern;
      ++name;
    } else if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

bool MatchesAny(std::string_view patterns, const std::string& name) {
  while (true) {
    const size_t end = patterns.find(':');
    const std::string one(patterns.substr(0, end));
    if (!one.empty() && Glob(one.c_str(), name.c_str())) return true;
    if (end == std::string_view::npos) return false;
    patterns.remove_prefix(end + 1);
  }
}

// A gtest filter: positive patterns, then '-' and negative ones.
bool Selected(std::string_view filter, const std::string& name) {
  const size_t dash = filter.find('-');
  std::string_view positive = filter.substr(0, dash);
  const std::string_view negative = dash == std::string_view::npos ? std::string_view() : filter.substr(dash + 1);
  if (positive.empty()) positive = "*";
  return MatchesAny(positive, name) && !MatchesAny(negative, name);
}

// A test's file is what its unit's compiler was given (absolute, or relative to the build folder);
// the entries name files relative to the source folder.
bool InFiles(const std::vector<std::string>& files, std::string_view file) {
  for (const std::string& f : files) {
    if (file == f) return true;
    if (file.size() > f.size() && file.ends_with(f) && file[file.size() - f.size() - 1] == '/') return true;
  }
  return false;
}

std::vector<std::string> Split(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const size_t end = list.find(',');
    if (end != 0) out.emplace_back(list.substr(0, end));
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  std::vector<std::string> files;
  bool unit = false;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    constexpr std::string_view kSources = "--unit-sources=";
    const std::string_view arg = argv[i];
    if (arg.starts_with(kSources)) {
      unit = true;
      for (std::string& f : Split(arg.substr(kSources.size()))) files.push_back(std::move(f));
    } else if (arg == "--unit-check") {
      check = true;
    }
  }
  if (!unit) return RUN_ALL_TESTS();
  const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
  const std::string filter = GTEST_FLAG_GET(filter);
  std::string chosen;
  int outside = 0;
  for (int s = 0; s < all.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *all.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const ::testing::TestInfo& info = *suite.GetTestInfo(t);
      const std::string name = std::string(suite.name()) + "." + info.name();
      if (!InFiles(files, info.file())) {
        if (check) std::printf("not in any test's files: %s (%s)\n", name.c_str(), info.file());
        ++outside;
        continue;
      }
      if (!Selected(filter, name)) continue;
      if (!chosen.empty()) chosen += ':';
      chosen += name;
    }
  }
  if (check) return outside == 0 ? 0 : 1;
  GTEST_FLAG_SET(filter, chosen.empty() ? std::string("-*") : chosen);
  return RUN_ALL_TESTS();
}
