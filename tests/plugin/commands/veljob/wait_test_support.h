#pragma once
// Shared by the job tool's concurrency tests: waits bounded by generous real-time limits.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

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

}  // namespace tessel::plugin::commands::veljob::utils::testing
