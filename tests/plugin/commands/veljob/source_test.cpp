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
  const fs::path clock_dir = tool / "frame";
  std::vector<std::string> found;
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(tool)) {
    const fs::path& p = e.path();
    if (!e.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
    if (p.parent_path() == clock_dir && p.stem() == "clock") continue;
    ++files;
    std::ifstream in(p);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      ++n;
      auto code = line.substr(0, line.find("//"));
      if (std::regex_search(code, BareWait())) found.push_back(fs::relative(p, root).string() + ":" + std::to_string(n));
    }
  }
  EXPECT_GT(files, 0u);
  EXPECT_EQ(found, std::vector<std::string>{});
}

}  // namespace
