#pragma once
// Shared by the job tool's concurrency tests: waits bounded by generous real-time limits.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tessel::plugin::commands::veljob::utils::testing {

// Real-time limit of every wait for an event of another thread (a loaded 2-core machine under
// ThreadSanitizer).
inline constexpr std::chrono::seconds kEventLimit{30};

// A value changed by several threads, awaited by the test.
class Watch {
 public:
  void Update(const std::function<void(int&)>& change) {
    {
      std::lock_guard lock(mu_);
      change(value_);
    }
    cv_.notify_all();
  }
  // True when `pred` held within the limit.
  bool Await(const std::function<bool(int)>& pred, std::chrono::milliseconds limit = kEventLimit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pred(value_); });
  }
  int value() {
    std::lock_guard lock(mu_);
    return value_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int value_ = 0;
};

// An answer held back until opened (or the limit): a service that does not answer. Entered
// tells the test that a request is being held.
class Gate {
 public:
  void Hold() {
    std::unique_lock lock(mu_);
    ++entered_;
    cv_.notify_all();
    cv_.wait_for(lock, kEventLimit, [&] { return open_; });
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // True when a request was held within the limit.
  bool AwaitEntered() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kEventLimit, [&] { return entered_ > 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool open_ = false;
};

// Whether every thread but the caller is blocked: one woken or preempted shows as runnable, so
// a clock moved only while this holds never moves while a thread still has work for the time
// it stands at, however slow the machine.
inline bool OthersBlocked() {
  const std::string self = std::to_string(::gettid());
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    if (e.path().filename() == self) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) continue;  // ended meanwhile
    const char state = line[close + 2];
    if (state == 'R' || state == 'D') return false;
  }
  return true;
}

// Moves `clock` by `step` whenever every other thread waits, until `done` (or the real-time
// limit, a fault caught).
template <typename ManualClock>
void AdvanceWhileOthersWait(ManualClock& clock, typename ManualClock::duration step, const std::atomic<bool>& done,
                            std::chrono::steady_clock::duration limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < until) {
    // Blocked twice in a row: no thread is between two waits.
    if (!OthersBlocked()) continue;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (done || !OthersBlocked()) continue;
    clock.Advance(step);
  }
}

}  // namespace tessel::plugin::commands::veljob::utils::testing
