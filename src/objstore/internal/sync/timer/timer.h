#pragma once
// One-shot timers that run a function in a task of their own and can be stopped and re-armed.
#include <chrono>
#include <functional>
#include <memory>

namespace tessel::objstore::timer {

class Timer {
 public:
  virtual ~Timer() = default;
  // Arms the timer anew to fire after d (at once when d is zero or less).
  virtual void Reset(std::chrono::nanoseconds d) = 0;
  // A pending firing is dropped.
  virtual void Stop() = 0;
};

using Factory = std::function<std::unique_ptr<Timer>(std::chrono::nanoseconds, std::function<void()>)>;

// A timer on the steady clock with one waiting thread of its own, which also runs the function.
// It may be reset, stopped or dropped from within that function.
std::unique_ptr<Timer> NewTimer(std::chrono::nanoseconds d, std::function<void()> fn);

}  // namespace tessel::objstore::timer
