#pragma once
// The clock every job-tool wait goes through. The steady clock waits on the condition variable
// itself; the manual clock (tests) moves only when advanced and then wakes the waiters whose
// deadline passed. Every wait also ends when its stop token is stopped.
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

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Waits on `cv` (with `lock` held on entry and on return) until `pred` holds, `deadline`
  // passes or `stop` is stopped; returns `pred()`.
  virtual bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::stop_token stop,
                         time_point deadline, const std::function<bool()>& pred) = 0;

  // True when the whole time passed; false when `stop` came first.
  bool SleepFor(duration d, std::stop_token stop);
  bool SleepUntil(time_point deadline, std::stop_token stop);
  // now() + d; kNever when that would overflow.
  time_point After(duration d) const;
};

Clock& SteadyClock();

// A clock for tests: starts at an arbitrary point and moves only in Advance.
class ManualClock : public Clock {
 public:
  time_point now() const override;
  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::stop_token stop,
                 time_point deadline, const std::function<bool()>& pred) override;

  // Moves the time on and returns once every waiter whose deadline passed has woken.
  void Advance(duration d);
  // Waits (in real time, at most `limit`) until at least n waits with a deadline are under way;
  // false when the limit passed first.
  bool AwaitWaiters(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::size_t waiters() const;

 private:
  struct Waiter {
    std::condition_variable_any* cv;
    time_point deadline;
  };
  mutable std::mutex mu_;
  std::condition_variable changed_;  // a waiter came or went
  time_point now_{std::chrono::hours(1)};
  std::vector<Waiter*> waiters_;
};

}  // namespace tessel::plugin::commands::veljob::utils
