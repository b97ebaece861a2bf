#pragma once
// The clock every job-tool wait goes through. The steady clock waits on the condition variable
// itself; the manual clock (tests) moves only when advanced and then wakes the waiters whose
// deadline passed. Every wait also ends when its stop token is stopped. The wall time (dates,
// local times, "days ago") comes from the same clock, so the manual one moves it too.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

namespace tessel::plugin::commands::veljob::utils {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  // A deadline that never passes.
  static constexpr time_point kNever = time_point::max();

  using wall_time = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // The time of day: the system's, or the manual clock's.
  virtual wall_time wall_now() const = 0;
  // Waits on `cv` (with `lock` held on entry and on return) until `pred` holds, `deadline`
  // passes or `stop` is stopped; returns `pred()`.
  virtual bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::stop_token stop,
                         time_point deadline, const std::function<bool()>& pred) = 0;

  // True when the whole time passed; false when `stop` came first.
  bool SleepFor(duration d, std::stop_token stop);
  bool SleepUntil(time_point deadline, std::stop_token stop);
  // now() + d; kNever when that would overflow.
  time_point After(duration d) const;
  // The same for a span of any unit (a limit in seconds from a flag): saturated, never wrapped.
  template <class Rep, class Period>
  time_point After(std::chrono::duration<Rep, Period> d) const {
    using D = std::chrono::duration<Rep, Period>;
    if (d > std::chrono::duration_cast<D>(duration::max())) return kNever;
    if (d < std::chrono::duration_cast<D>(duration::min() / 2)) return now();
    return After(std::chrono::duration_cast<duration>(d));
  }
};

Clock& SteadyClock();

// A clock for tests: starts at an arbitrary point (its wall time at the system's time of its
// making, or at SetWall's) and moves only in Advance.
class ManualClock : public Clock {
 public:
  time_point now() const override;
  wall_time wall_now() const override;
  void SetWall(wall_time t);
  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::stop_token stop,
                 time_point deadline, const std::function<bool()>& pred) override;

  // Moves the time on and returns once every waiter whose deadline passed has woken.
  void Advance(duration d);
  // Waits (in real time, at most `limit`) until at least n waits with a deadline are under way;
  // false when the limit passed first.
  bool AwaitWaiters(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The same for one wait whose deadline is `deadline`: a test that advances past one sleep
  // waits for that sleep, not for whatever other timed wait (a lock, a request) came first.
  bool AwaitWaiterAt(time_point deadline, std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::size_t waiters() const;

 private:
  struct Waiter {
    std::condition_variable_any* cv;
    time_point deadline;
  };
  mutable std::mutex mu_;
  std::condition_variable changed_;  // a waiter came or went
  time_point now_{std::chrono::hours(1)};
  wall_time wall_ = std::chrono::system_clock::now();
  std::vector<Waiter*> waiters_;
};

}  // namespace tessel::plugin::commands::veljob::utils
