#include "plugin/commands/veljob/frame/pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "plugin/commands/veljob/frame/settings.h"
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
  LinePrinter sink() {
    return [this](std::string_view line) {
      for (char c : line) {
        text.push_back(c);
        if (c == '-') std::this_thread::yield();
      }
    };
  }
};

// The width is a ceiling and is reached: the peak of calls inside at once, counted in the
// function, equals min(width, count); every index runs exactly once.
TEST(RunBoundedTest, WidthHonouredAndEachIndexOnce) {
  struct Case {
    int width;
    std::size_t count;
    int peak;
  };
  Settings& settings = GetSettings();
  const int saved = settings.fan_out;
  settings.fan_out = 6;
  for (Case c : {Case{3, 500, 3}, Case{kFanOut, 500, 6}, Case{16, 5, 5}, Case{4, 0, 0}, Case{1, 50, 1}}) {
    SCOPED_TRACE(::testing::Message() << "width " << c.width << ", count " << c.count);
    std::vector<std::atomic<int>> runs(c.count);
    Watch inside;
    // The most calls inside at once so far, the peak checked at the end: a held call waits for
    // the width to have been full, not for it to be full when it next runs (on a loaded machine
    // the last call in may have held its while and left by then, and the count never comes back).
    Watch most;
    const std::size_t run = RunBounded(
        c.count,
        [&](const Task&, std::size_t i) {
          int now = 0;
          inside.Update([&](int& v) { now = ++v; });
          most.Update([&](int& v) { v = std::max(v, now); });
          runs[i].fetch_add(1);
          // The first calls hold their tasks until the width is full, and a while longer, in
          // which a task too many would come in.
          if (i < static_cast<std::size_t>(c.peak)) {
            EXPECT_TRUE(most.Await([&](int v) { return v >= c.peak; }));
            std::this_thread::sleep_for(20ms);
          }
          inside.Update([](int& v) { --v; });
        },
        {}, c.width);
    EXPECT_EQ(run, c.count);
    EXPECT_EQ(most.value(), c.peak);
    for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
  }
  settings.fan_out = saved;
}

// A stop lets the running calls end and starts no other; an exception stops the rest and
// comes out of RunBounded.
TEST(RunBoundedTest, AStopOrAnExceptionEndsIt) {
  std::stop_source stop;
  Watch started;
  std::size_t run = 0;
  std::jthread fan([&] {
    run = RunBounded(
        1000,
        [&](const Task& t, std::size_t) {
          started.Update([](int& v) { ++v; });
          SteadyClock().SleepFor(1h, t.stop);
        },
        stop.get_token(), 4);
  });
  EXPECT_TRUE(started.Await([](int v) { return v >= 4; }));
  stop.request_stop();
  fan.join();
  EXPECT_EQ(run, 4u);
  EXPECT_EQ(started.value(), 4);

  std::atomic<int> calls{0};
  EXPECT_THROW(RunBounded(
                   1000,
                   [&](const Task& t, std::size_t i) {
                     calls.fetch_add(1);
                     if (i == 10) throw std::runtime_error("boom");
                     SteadyClock().SleepFor(1h, t.stop);
                   },
                   {}, 20),
               std::runtime_error);
  EXPECT_LE(calls.load(), 31) << "the other tasks' next calls are not started";
}

// Every batch reaches the collector once, the indexes that give none are passed over, and the
// collector is one thread: a second collect running at once would be counted inside.
TEST(GatherBoundedTest, EachBatchCollectedOnceOnOneThread) {
  struct Case {
    int width;
    std::size_t count;
  };
  for (Case c : {Case{8, 600}, Case{1, 40}, Case{4, 0}, Case{16, 3}}) {
    SCOPED_TRACE(::testing::Message() << "width " << c.width << ", count " << c.count);
    std::atomic<int> inside{0}, peak{0};
    std::vector<std::size_t> got;
    const std::size_t run = GatherBounded<std::vector<std::size_t>>(
        c.count,
        [](const Task&, std::size_t i) -> std::optional<std::vector<std::size_t>> {
          if (i % 3 == 0) return std::nullopt;
          return std::vector<std::size_t>{i, i + 1000};
        },
        [&](std::vector<std::size_t>&& batch) {
          const int now = inside.fetch_add(1) + 1;
          peak.store(std::max(peak.load(), now));
          for (std::size_t v : batch) {
            got.push_back(v);
            std::this_thread::yield();
          }
          inside.fetch_sub(1);
        },
        {}, c.width);
    EXPECT_EQ(run, c.count);
    EXPECT_LE(peak.load(), 1);
    std::vector<std::size_t> want;
    for (std::size_t i = 0; i < c.count; ++i)
      if (i % 3 != 0) want.insert(want.end(), {i, i + 1000});
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

// A stop ends the fan-out and the collector; an exception of a call or of the collector comes
// out once both ended, so nothing waits on a collector that never hears the end.
TEST(GatherBoundedTest, AStopOrAnExceptionEndsIt) {
  std::stop_source stop;
  Watch started;
  std::size_t run = 0;
  std::jthread fan([&] {
    run = GatherBounded<int>(
        1000,
        [&](const Task& t, std::size_t) -> std::optional<int> {
          started.Update([](int& v) { ++v; });
          SteadyClock().SleepFor(1h, t.stop);
          return 1;
        },
        [](int&&) {}, stop.get_token(), 4);
  });
  EXPECT_TRUE(started.Await([](int v) { return v >= 4; }));
  stop.request_stop();
  fan.join();
  EXPECT_EQ(run, 4u);

  EXPECT_THROW(GatherBounded<int>(
                   100,
                   [](const Task&, std::size_t i) -> std::optional<int> {
                     if (i == 10) throw std::runtime_error("boom");
                     return static_cast<int>(i);
                   },
                   [](int&&) {}, {}, 4),
               std::runtime_error);
  EXPECT_THROW(GatherBounded<int>(
                   100, [](const Task&, std::size_t i) -> std::optional<int> { return static_cast<int>(i); },
                   [](int&& v) {
                     if (v == 10) throw std::runtime_error("boom");
                   },
                   {}, 4),
               std::runtime_error);
}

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
      // An outcome's service text keeps its line breaks and tabs, its other controls shown
      {"service text", 1, [](int) { return std::string("f\x1b]0;x\x07 failed:\n\tat \x1b[2J\xc2\x9b"); },
       "f\\x1b]0;x\\x07 failed:\n\tat \\x1b[2J\\u009b\n"},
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

// A line that cannot be written (a reader that went away) starts no further job: the jobs in
// flight end and their lines are not offered, and none of the rest runs.
TEST(WorkerPoolTest, ALostLineStartsNoFurtherJob) {
  struct Case {
    int jobs, workers, written;  // lines the printer takes before it fails
  };
  for (Case c : {Case{100, 5, 2}, Case{100, 5, 0}, Case{40, 20, 7}}) {
    SCOPED_TRACE(::testing::Message() << c.jobs << " jobs on " << c.workers << ", " << c.written << " written");
    std::atomic<int> started{0}, finished{0}, offered{0};
    auto jobs = Jobs(c.jobs, [&](int i, const Task&) {
      ++started;
      std::this_thread::sleep_for(2ms);
      ++finished;
      return "job-" + std::to_string(i);
    });
    const std::size_t executed = RunPool(jobs, c.workers, {}, [&](std::string_view) { return offered++ < c.written; });
    EXPECT_EQ(offered.load(), c.written + 1);
    EXPECT_EQ(started.load(), finished.load());
    EXPECT_EQ(executed, static_cast<std::size_t>(started.load()));
    EXPECT_GE(started.load(), c.written + 1);
    EXPECT_LE(started.load(), c.written + c.workers);
  }
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob::utils
