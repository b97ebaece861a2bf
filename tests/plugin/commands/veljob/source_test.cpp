// No job-tool file sleeps or waits on a bare clock: every wait goes through the job tool's
// clock, so that it ends on its task's stop and tests can move the time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::regex& BareWait() {
  static const std::regex re(
      R"(sleep_for|sleep_until|\b(u|nano)?sleep\s*\(|[.>]\s*wait(_for|_until)?\s*\(|steady_clock::now|)"
      R"(high_resolution_clock::now)");
  return re;
}

// A limit added to or compared with a clock reading as a plain sum: a limit of 2^63-1 seconds
// overflows it. Limits go through a saturating deadline (the job tool's Clock::After).
const std::regex& UnsaturatedLimit() {
  static const std::regex re(
      R"(now\(\)\s*\+\s*(std::chrono::)?(seconds|minutes|hours|milliseconds)\(|)"
      R"(now\(\)\s*-[^;]*[<>]=?\s*(std::chrono::)?(seconds|minutes|hours|milliseconds)\()");
  return re;
}

TEST(JobToolSourceTest, TheMatcherFindsUnsaturatedLimits) {
  struct Case {
    const char* line;
    bool bare;
  };
  for (Case c : {Case{"if (clock.now() - start > std::chrono::seconds(wait))", true},
                 Case{"auto end = clock.now() + std::chrono::seconds(limit);", true},
                 Case{"if (now() - t >= minutes(n)) return;", true},
                 Case{"const auto deadline = clock.After(std::chrono::seconds(wait));", false},
                 Case{"if (clock.now() >= deadline) break;", false},
                 Case{"const auto since = now() - time_point(std::chrono::seconds(last));", false}})
    EXPECT_EQ(std::regex_search(c.line, UnsaturatedLimit()), c.bare) << c.line;
}

// The source lines below `dir` (code, comments left out) that `bad` finds, as "file:line",
// files that `skip` names passed over; `hint`, when given, must stand in a line first (a regex per
// line of the whole tree costs seconds).
std::vector<std::string> Offending(const fs::path& dir, const std::regex& bad, const char* hint,
                                   bool (*skip)(const fs::path&) = nullptr) {
  const char* root = std::getenv("TESSEL_SOURCE_DIR");
  std::vector<std::string> found;
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const fs::path& p = e.path();
    if (!e.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
    if (skip != nullptr && skip(p)) continue;
    ++files;
    std::ifstream in(p);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      ++n;
      auto code = line.substr(0, line.find("//"));
      if (hint != nullptr && code.find(hint) == std::string::npos) continue;
      if (std::regex_search(code, bad)) found.push_back(fs::relative(p, root).string() + ":" + std::to_string(n));
    }
  }
  EXPECT_GT(files, 0u) << dir;
  return found;
}

// Every wait of the program, not the job tool's alone, ends at a saturated deadline.
TEST(JobToolSourceTest, NoSourceAddsALimitToTheClockUnsaturated) {
  const char* root = std::getenv("TESSEL_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  const fs::path src = fs::path(root) / "src";
  ASSERT_TRUE(fs::is_directory(src));
  EXPECT_EQ(Offending(src, UnsaturatedLimit(), "now()"), std::vector<std::string>{});
}

TEST(JobToolSourceTest, TheMatcherFindsBareWaits) {
  struct Case {
    const char* line;
    bool bare;
  };
  for (Case c : {Case{"std::this_thread::sleep_for(1s);", true}, Case{"cv.wait(lock);", true},
                 Case{"cv_.wait_until(lock, t, pred);", true}, Case{"q->wait_for(l, d);", true},
                 Case{"usleep(100);", true}, Case{"auto t = std::chrono::steady_clock::now();", true},
                 Case{"clock.SleepFor(s.run_poll, task.stop);", false},
                 Case{"clock.WaitUntil(cv, lock, stop, deadline, pred);", false},
                 Case{"ch.receive(task.stop, clock.After(d));", false}})
    EXPECT_EQ(std::regex_search(c.line, BareWait()), c.bare) << c.line;
}

TEST(JobToolSourceTest, NoJobToolFileWaitsOnABareClock) {
  const char* root = std::getenv("TESSEL_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  fs::path tool = fs::path(root) / "src/plugin/commands/veljob";
  ASSERT_TRUE(fs::is_directory(tool));
  // the clock itself is where the waiting happens
  auto the_clock = [](const fs::path& p) { return p.parent_path().filename() == "frame" && p.stem() == "clock"; };
  EXPECT_EQ(Offending(tool, BareWait(), nullptr, the_clock), std::vector<std::string>{});
}

}  // namespace
