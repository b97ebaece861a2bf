#include "plugin/commands/veljob/utils/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugin/commands/veljob/wait_test_support.h"

namespace tessel::plugin::commands::veljob::utils {
namespace {

using namespace std::chrono_literals;
using testing::Watch;

class FnJob : public Job {
 public:
  explicit FnJob(std::function<std::string(const Task&)> fn) : fn_(std::move(fn)) {}
  std::string Execute(const Task& task) override { return fn_(task); }

 private:
  std::function<std::string(const Task&)> fn_;
};

std::vector<std::unique_ptr<Job>> Jobs(int n, const std::function<std::string(int, const Task&)>& fn) {
  std::vector<std::unique_ptr<Job>> jobs;
  for (int i = 0; i < n; ++i) jobs.push_back(std::make_unique<FnJob>([fn, i](const Task& t) { return fn(i, t); }));
  return jobs;
}

// Collects the printed text; the print lock is all that keeps lines apart, and each line is
// written a character at a time so that an unlocked print would cut lines into each other.
struct Printed {
  std::string text;
  PrintLine sink() {
    return [this](std::string_view line) {
      for (char c : line) {
        text.push_back(c);
        if (c == '-') std::this_thread::yield();
      }
    };
  }
};

TEST(WorkerPoolTest, ClampsTheWorkerCount) {
  struct Case {
    int requested, workers;
  };
  for (Case c : {Case{1, 5}, Case{-3, 5}, Case{5, 5}, Case{7, 7}, Case{20, 20}, Case{50, 20}})
    EXPECT_EQ(ClampWorkers(c.requested), c.workers) << c.requested;
}

TEST(WorkerPoolTest, ListsAndLines) {
  struct Case {
    const char* name;
    int jobs;
    std::string (*line)(int);
    std::string printed;
  };
  const Case cases[] = {
      {"empty list", 0, [](int) { return std::string("x"); }, ""},
      {"three jobs", 3, [](int) { return std::string("done"); }, "done\ndone\ndone\n"},
      {"empty result line", 1, [](int) { return std::string(); }, "\n"},
  };
  for (const Case& c : cases) {
    Printed out;
    auto jobs = Jobs(c.jobs, [&](int i, const Task&) { return c.line(i); });
    EXPECT_EQ(RunPool(jobs, 5, {}, out.sink()), static_cast<std::size_t>(c.jobs)) << c.name;
    EXPECT_EQ(out.text, c.printed) << c.name;
  }
}

// The clamped count of workers run at once, and no more: as many jobs as workers block until
// all are inside, and one more job finds no free worker while they are.
TEST(WorkerPoolTest, RunsTheClampedNumberOfWorkersAtOnce) {
  for (auto [requested, workers] : {std::pair{1, 5}, std::pair{50, 20}}) {
    Watch inside;
    Watch release;
    auto jobs = Jobs(workers + 1, [&](int, const Task&) {
      inside.Update([](int& v) { ++v; });
      EXPECT_TRUE(release.Await([](int v) { return v == 1; }));
      return std::string("ok");
    });
    std::jthread pool([&] { RunPool(jobs, requested, {}, [](std::string_view) {}); });
    ASSERT_TRUE(inside.Await([&](int v) { return v >= workers; })) << requested;
    // a worker too many would take the last job now
    EXPECT_FALSE(inside.Await([&](int v) { return v > workers; }, 100ms)) << requested;
    release.Update([](int& v) { v = 1; });
    pool.join();
    EXPECT_EQ(inside.value(), workers + 1);
  }
}

TEST(WorkerPoolTest, TenThousandShortJobsRunOnceAndPrintWholeLines) {
  constexpr int kJobs = 10000;
  std::vector<std::atomic<int>> runs(kJobs);
  PoolCounters counters;
  Printed out;
  auto jobs = Jobs(kJobs, [&](int i, const Task&) {
    runs[i].fetch_add(1);
    if (i % 3) std::this_thread::sleep_for(std::chrono::microseconds(i % 2000));
    (i % 7 ? counters.successes : counters.errors).fetch_add(1);
    return "job-" + std::to_string(i) + "-end";
  });
  EXPECT_EQ(RunPool(jobs, 20, {}, out.sink()), static_cast<std::size_t>(kJobs));
  for (int i = 0; i < kJobs; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
  EXPECT_EQ(counters.successes + counters.errors, kJobs);
  std::map<std::string, int> lines;
  std::istringstream in(out.text);
  for (std::string line; std::getline(in, line);) ++lines[line];
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kJobs));
  for (int i = 0; i < kJobs; ++i) ASSERT_EQ(lines["job-" + std::to_string(i) + "-end"], 1) << i;
}

TEST(WorkerPoolTest, AStopEndsThePoolBeforeTheRestOfTheList) {
  std::stop_source stop;
  Watch started;
  auto jobs = Jobs(100, [&](int, const Task& t) {
    started.Update([](int& v) { ++v; });
    SteadyClock().SleepFor(1h, t.stop);  // a job waits on its task's stop
    return std::string("stopped");
  });
  std::size_t executed = 0;
  std::jthread pool([&] { executed = RunPool(jobs, 5, stop.get_token(), [](std::string_view) {}); });
  ASSERT_TRUE(started.Await([](int v) { return v == 5; }));
  stop.request_stop();
  pool.join();
  EXPECT_EQ(executed, 5u);
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob::utils
