#include "plugin/commands/veljob/frame/poller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/commands/veljob/wait_test_support.h"

namespace tessel::plugin::commands::veljob::utils {
namespace {

using namespace std::chrono_literals;

// One call of the status function: when (seconds after the start) and with which count.
struct Call {
  int64_t at, count;
  bool operator==(const Call&) const = default;
};

// Given the call's time and count: the status and the new count.
using Script = std::function<std::pair<std::string, int64_t>(int64_t at, int64_t count)>;

struct PollRun {
  Status result;
  std::vector<Call> calls;
  std::vector<std::string> debug;
};

// Runs the poller on a manual clock, moved a second at a time whenever the poller waits.
PollRun Poll(std::string initial, int64_t limit, PollerTimes times, const Script& script) {
  ManualClock clock;
  Settings& settings = GetSettings();
  Clock* saved = settings.clock;
  settings.clock = &clock;
  PollRun run;
  const auto start = clock.now();
  std::atomic<bool> done{false};
  auto seconds = [&] { return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count(); };
  {
    std::jthread stepper([&] {
      while (!done)
        if (clock.AwaitWaiters(1, 20ms)) clock.Advance(1s);
    });
    run.result = waitForCompletion(
        std::move(initial), limit, times,
        [&](int64_t count) {
          run.calls.push_back({seconds(), count});
          return script(seconds(), count);
        },
        {}, [&](const std::string& line) { run.debug.push_back(line); });
    done = true;
  }
  settings.clock = saved;
  return run;
}

Script Always(std::string status) {
  return [status](int64_t, int64_t count) { return std::pair{status, count}; };
}

// The statuses of the calls in turn, the last one repeated; the count comes back unchanged.
Script Sequence(std::vector<std::string> statuses) {
  auto n = std::make_shared<std::size_t>(0);
  return [=](int64_t, int64_t count) {
    std::size_t i = std::min(statuses.size() - 1, (*n)++);
    return std::pair{statuses[i], count};
  };
}

std::string ErrorOf(const Status& s) { return s ? std::string("none") : s.error().message(); }

TEST(PollerTest, Cases) {
  struct Case {
    const char* name;
    std::string initial;
    int64_t limit;
    PollerTimes times;
    Script script;
    std::vector<Call> calls;
    std::string error;
  };
  const Case cases[] = {
      {"limit 0 does not poll", "failed", 0, {10s, 5s}, Always("running"), {}, "none"},
      {"initial completed", "completed", 5, {10s, 5s}, Always("running"), {}, "none"},
      {"initial completed without limit", "completed", -1, {10s, 5s}, Always("running"), {}, "none"},
      {"initial failed", "failed", 5, {10s, 5s}, Always("running"), {}, "Failed"},
      {"Completed with a capital C runs on", "running", -1, {10s, 5s}, Sequence({"Completed", "completed"}), {{1, 0}, {6, 0}},
       "none"},
      {"failed", "running", -1, {10s, 5s}, Always("failed"), {{1, 0}}, "Failed"},
      {"canceled", "running", -1, {10s, 5s}, Always("canceled"), {{1, 0}}, "Canceled"},
      {"cancelled", "running", -1, {10s, 5s}, Always("cancelled"), {{1, 0}}, "Canceled"},
      {"Timedout after 5 s, count - 1 in the last cycle", "running", 5, {10s, 5s}, Always("running"),
       {{1, 0}, {5, -1}}, "Timedout"},
      {"counts 0 and 1 keep the minimum pause", "running", -1, {100s, 5s},
       [n = std::make_shared<int>(0)](int64_t, int64_t) {
         return std::pair{std::string(++*n == 4 ? "completed" : "running"), int64_t{*n % 2}};
       },
       {{1, 0}, {6, 1}, {11, 0}, {16, 1}}, "none"},
      // count 50 at 100 s: the next pause is 100 × 10 / 50 = 20 s
      {"pause from progress", "running", -1, {1000s, 11s},
       [](int64_t at, int64_t) {
         return std::pair{std::string(at >= 120 ? "completed" : "running"), int64_t{at >= 100 ? 50 : 0}};
       },
       {{1, 0}, {12, 0}, {23, 0}, {34, 0}, {45, 0}, {56, 0}, {67, 0}, {78, 0}, {89, 0}, {100, 0}, {120, 50}}, "none"},
      // a larger minimum pause wins over the progress
      {"minimum over progress", "running", -1, {1000s, 33s},
       [](int64_t at, int64_t) {
         return std::pair{std::string(at > 100 ? "completed" : "running"), int64_t{at >= 100 ? 50 : 0}};
       },
       {{1, 0}, {34, 0}, {67, 0}, {100, 0}, {133, 50}}, "none"},
      {"tick without a limit passes count - 1", "running", -1, {3s, 5s}, Sequence({"running", "running", "completed"}),
       {{1, 0}, {3, -1}, {6, -2}}, "none"},
      {"tick with a limit passes the count", "running", 100, {3s, 5s}, Sequence({"running", "running", "completed"}),
       {{1, 0}, {3, 0}, {6, 0}}, "none"},
      // A limit past what the clock can hold never passes, rather than wrapping into the past.
      {"a limit of 1e10 s", "running", 10'000'000'000, {10s, 5s}, Sequence({"running", "completed"}),
       {{1, 0}, {6, 0}}, "none"},
      {"the largest limit", "running", INT64_MAX, {10s, 5s}, Sequence({"running", "completed"}), {{1, 0}, {6, 0}},
       "none"},
  };
  for (const Case& c : cases) {
    PollRun run = Poll(c.initial, c.limit, c.times, c.script);
    EXPECT_EQ(run.calls, c.calls) << c.name;
    EXPECT_EQ(ErrorOf(run.result), c.error) << c.name;
  }
}

TEST(PollerTest, DebugLines) {
  PollRun run = Poll("running", 5, {10s, 5s}, Always("running"));
  EXPECT_EQ(run.debug, (std::vector<std::string>{"running , 0", "Ping again 1", "Sleep time Call", "running , 0",
                                                 "Ping again 5"}));
}

TEST(PollerTest, AStopEndsTheWait) {
  std::stop_source stop;
  Status result;
  std::jthread poller([&] {
    result = waitForCompletion("running", -1, {1h, 1h}, [](int64_t c) { return std::pair{std::string("running"), c}; },
                               stop.get_token());
  });
  stop.request_stop();
  poller.join();
  EXPECT_EQ(ErrorOf(result), "context canceled");
}

// An import's polls, each (total, pending; -1: nothing usable came), through the stall count:
// what each poll ended with ("-": it went on to its progress line).
TEST(ImportStall, PollsToCancelled) {
  struct Poll {
    int64_t total, pending;
  };
  struct Case {
    const char* name;
    std::vector<Poll> polls;
    std::vector<std::string> ends;
    std::vector<int64_t> stalled;  // the counts the stall hook was given
    int gave_up;
  };
  auto polls = [](std::initializer_list<std::pair<Poll, size_t>> runs) {
    std::vector<Poll> out;
    for (const auto& [p, n] : runs) out.insert(out.end(), n, p);
    return out;
  };
  auto ends = [](std::initializer_list<std::pair<const char*, size_t>> runs) {
    std::vector<std::string> out;
    for (const auto& [e, n] : runs) out.insert(out.end(), n, e);
    return out;
  };
  const Case cases[] = {
      {"moving on", {{4, 3}, {4, 2}, {4, 0}}, ends({{"-", 3}}), {}, 0},
      // The first poll moves the count from 0; the eleventh stalled poll after it gives up.
      {"a pending count that never moves", polls({{{4, 3}, 12}}), ends({{"-", 11}, {"cancelled", 1}}),
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1},
      {"progress starts the count afresh", polls({{{4, 3}, 5}, {{4, 2}, 2}}), ends({{"-", 7}}), {0, 1, 2, 3, 0}, 0},
      // A total of 0 is a stalled poll; stalled, a poll without a total ends at once, and past
      // the bound as cancelled, without the give-up hook.
      {"no total yet", polls({{{0, 0}, 12}}), ends({{"running", 10}, {"cancelled", 2}}), {0}, 0},
      {"nothing usable, then no total", {{-1, -1}, {-1, -1}, {0, 0}}, ends({{"missed", 2}, {"running", 1}}), {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportStall stall;
    std::vector<int64_t> stalled;
    int gave_up = 0;
    const ImportStall::Hooks hooks{.stalled = [&](int64_t polls) { stalled.push_back(polls); },
                                   .gave_up = [&] { ++gave_up; }};
    std::vector<std::string> got;
    for (const Poll& p : c.polls) {
      if (p.total < 0) {
        stall.Missed();
        got.push_back("missed");
        continue;
      }
      std::optional<std::string> end = stall.AwaitingTotal(p.total, "running");
      if (!end) end = stall.Counted(p.total, p.pending, "running", hooks);
      got.push_back(end.value_or("-"));
    }
    EXPECT_EQ(got, c.ends);
    EXPECT_EQ(stalled, c.stalled);
    EXPECT_EQ(gave_up, c.gave_up);
  }
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob::utils
