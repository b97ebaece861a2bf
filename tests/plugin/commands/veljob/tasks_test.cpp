#include "plugin/commands/veljob/frame/tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/http.h"
#include "plugin/commands/veljob/frame/channel.h"
#include "plugin/commands/veljob/wait_test_support.h"

namespace tessel::plugin::commands::veljob::utils {
namespace {

using namespace std::chrono_literals;
using testing::Watch;

// A transport whose requests are answered only when their context ends.
class HangingTransport : public core::Transport {
 public:
  Result<core::HttpResponse> RoundTrip(core::HttpRequest& request) override {
    while (request.ctx->SleepFor(1h)) {
    }
    return Fail(request.ctx->Err()->message());
  }
};

struct BlockingPoint {
  const char* name;
  // Blocks until the task is stopped; returns what ended it.
  std::function<std::string(const Task&)> block;
};

class StopTest : public ::testing::TestWithParam<BlockingPoint> {};

// However a task blocks (each point would block for an hour or for ever), a stop ends it and
// the join follows within 2 s: far below the block, above what a loaded machine may add.
TEST_P(StopTest, StopEndsTheTaskAndTheJoinIsPrompt) {
  Watch started;
  std::string ended;
  auto group = std::make_unique<TaskGroup>();
  group->Start([&](const Task& t) {
    started.Update([](int& v) { v = 1; });
    ended = GetParam().block(t);
  });
  ASSERT_TRUE(started.Await([](int v) { return v == 1; }));
  auto before = std::chrono::steady_clock::now();
  group->stop();
  group.reset();
  auto took = std::chrono::steady_clock::now() - before;
  EXPECT_LT(took, 2s) << GetParam().name;
  EXPECT_EQ(ended, "stopped") << GetParam().name;
}

std::string Outcome(ChannelStatus s) { return s == ChannelStatus::kStopped ? "stopped" : "other"; }

INSTANTIATE_TEST_SUITE_P(
    Points, StopTest,
    ::testing::Values(
        BlockingPoint{"send",
                      [](const Task& t) {
                        Channel<int> ch(0);
                        return Outcome(ch.send(1, t.stop));
                      }},
        BlockingPoint{"receive",
                      [](const Task& t) {
                        Channel<int> ch(1);
                        auto r = ch.receive(t.stop);
                        return r ? std::string("value") : Outcome(r.error());
                      }},
        BlockingPoint{"sleep",
                      [](const Task& t) {
                        return SteadyClock().SleepFor(1h, t.stop) ? std::string("slept") : std::string("stopped");
                      }},
        BlockingPoint{"request",
                      [](const Task& t) {
                        HangingTransport transport;
                        core::HttpRequest request;
                        request.ctx = core::Context::WithCancel(t.ctx);
                        auto r = transport.RoundTrip(request);
                        return !r && r.error().message() == core::kContextCanceled ? std::string("stopped")
                                                                                   : std::string("answered");
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TaskGroupTest, ChildGroupFollowsItsParentsStop) {
  TaskGroup parent;
  Watch waiting;
  std::atomic<int> ended{0};
  {
    TaskGroup child(parent.token());
    for (int i = 0; i < 3; ++i)
      child.Start([&](const Task& t) {
        waiting.Update([](int& v) { ++v; });
        SteadyClock().SleepFor(1h, t.stop);
        if (t.ctx->Done()) ended.fetch_add(1);
      });
    ASSERT_TRUE(waiting.Await([](int v) { return v == 3; }));
    parent.stop();
    child.join();
  }
  EXPECT_EQ(ended.load(), 3);
  // a child made after the stop is stopped from the start
  TaskGroup late(parent.token());
  EXPECT_TRUE(late.stop_requested());
}

// A parent's stop that comes while the child group is already joining (as a fan-out does
// right after starting its tasks) still cancels the running tasks' contexts.
TEST(TaskGroupTest, ParentStopDuringTheChildsJoinCancelsTheContexts) {
  TaskGroup parent;
  Watch waiting;
  std::atomic<bool> cancelled{false};
  TaskGroup child(parent.token());
  child.Start([&](const Task& t) {
    waiting.Update([](int& v) { v = 1; });
    // A request waits on its context, not on the stop token.
    t.ctx->SleepFor(testing::kEventLimit);
    cancelled = t.ctx->Done();
  });
  ASSERT_TRUE(waiting.Await([](int v) { return v == 1; }));
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    parent.stop();
  });
  const auto before = std::chrono::steady_clock::now();
  child.join();
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_TRUE(cancelled.load());
}

TEST(TaskGroupTest, ATaskFailureStopsItsSiblingsAndIsRethrownByJoin) {
  TaskGroup group;
  std::atomic<bool> sibling_stopped{false};
  group.Start([&](const Task& t) { sibling_stopped = !SteadyClock().SleepFor(1h, t.stop); });
  group.Start([](const Task&) { throw std::runtime_error("boom"); });
  EXPECT_THROW(group.join(), std::runtime_error);
  EXPECT_TRUE(sibling_stopped.load());
  EXPECT_NO_THROW(group.join());  // rethrown once
}

TEST(TaskGroupTest, JoinWaitsForTasksStartedByTasks) {
  std::atomic<int> ran{0};
  TaskGroup group;
  group.Start([&](const Task&) {
    ran.fetch_add(1);
    group.Start([&](const Task&) { ran.fetch_add(1); });
  });
  group.join();
  EXPECT_EQ(ran.load(), 2);
}

#if defined(__SANITIZE_THREAD__)
#define TESSEL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSEL_TSAN 1
#endif
#endif
// Rounds of the start-and-stop test: a thousand where ThreadSanitizer watches them; elsewhere
// (a thread start under AddressSanitizer costs several milliseconds) enough to find a task
// that outlives its group.
#ifdef TESSEL_TSAN
constexpr int kRounds = 1000;
#else
constexpr int kRounds = 200;
#endif

// Many starts and stops: no task outlives its group, no wait is left behind, whether the
// tasks are stopped while they wait or before they began.
TEST(TaskGroupTest, RoundsOfStartAndStop) {
  std::atomic<int> ended{0};
  for (int round = 0; round < kRounds; ++round) {
    Channel<int> empty(1);
    Channel<int> handoff(0);
    TaskGroup group;
    group.Start([&](const Task& t) {
      if (!empty.receive(t.stop)) ended.fetch_add(1);
    });
    group.Start([&](const Task& t) {
      if (handoff.send(round, t.stop) == ChannelStatus::kStopped) ended.fetch_add(1);
    });
    group.Start([&](const Task& t) {
      if (!SteadyClock().SleepFor(1h, t.stop)) ended.fetch_add(1);
    });
    if (round % 2) group.stop();
  }
  EXPECT_EQ(ended.load(), 3 * kRounds);
}

// A long walk starts thousands of short tasks one after another: the group does not keep a
// thread for each ended one.
TEST(TaskGroupTest, EndedTasksAreReaped) {
  TaskGroup group;
  Watch ended;
  constexpr int kTasks = 2000;
  for (int i = 0; i < kTasks; ++i) {
    group.Start([&](const Task&) { ended.Update([](int& v) { ++v; }); });
    ASSERT_TRUE(ended.Await([&](int v) { return v == i + 1; }));
    ASSERT_LE(group.held(), 64u) << "after task " << i;
  }
  // Each ended task's thread goes without a join of the group.
  const auto limit = std::chrono::steady_clock::now() + testing::kEventLimit;
  while (group.held() > 0 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(group.held(), 0u);
  group.join();
}

TEST(OnceDeadlineTest, OneOfEightWaitersTakesTheExpiry) {
  ManualClock clock;
  OnceDeadline deadline(clock.After(60s));
  std::mutex mu;
  std::condition_variable_any cv;
  bool branches_done = false;
  std::vector<OnceDeadline::Outcome> outcomes;
  Watch returned;
  {
    TaskGroup group;
    for (int i = 0; i < 8; ++i)
      group.Start([&](const Task& t) {
        std::unique_lock lock(mu);
        auto o = deadline.Wait(clock, cv, lock, t.stop, [&] { return branches_done; });
        outcomes.push_back(o);
        lock.unlock();
        returned.Update([](int& v) { ++v; });
      });
    ASSERT_TRUE(clock.AwaitWaiters(8));
    clock.Advance(60s);
    // the one that took the expiry returns; the other seven wait on for their branches
    ASSERT_TRUE(returned.Await([](int v) { return v >= 1; }));
    {
      std::lock_guard lock(mu);
      branches_done = true;
    }
    cv.notify_all();
    group.join();
  }
  ASSERT_EQ(outcomes.size(), 8u);
  EXPECT_EQ(std::ranges::count(outcomes, OnceDeadline::Outcome::kExpired), 1);
  EXPECT_EQ(std::ranges::count(outcomes, OnceDeadline::Outcome::kReady), 7);
  EXPECT_FALSE(deadline.Take(clock));
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob::utils
