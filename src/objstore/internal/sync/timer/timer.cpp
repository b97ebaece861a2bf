#include "objstore/internal/sync/timer/timer.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tessel::objstore::timer {
namespace {

using Clock = std::chrono::steady_clock;

// Lives as long as the waiting thread, so that the timer can be dropped from its own function.
struct State {
  std::mutex mu;
  std::condition_variable cv;
  Clock::time_point deadline;
  bool armed = true;
  bool quit = false;
  std::function<void()> fn;
};

Clock::time_point After(std::chrono::nanoseconds d) {
  const auto now = Clock::now();
  if (d <= std::chrono::nanoseconds::zero()) return now;
  if (d > std::chrono::hours(24 * 365 * 100)) d = std::chrono::hours(24 * 365 * 100);
  return now + std::chrono::duration_cast<Clock::duration>(d);
}

class ThreadTimer : public Timer {
 public:
  ThreadTimer(std::chrono::nanoseconds d, std::function<void()> fn) : s_(std::make_shared<State>()) {
    s_->deadline = After(d);
    s_->fn = std::move(fn);
    worker_ = std::thread([s = s_] { Loop(*s); });
  }
  ~ThreadTimer() override {
    {
      std::lock_guard lk(s_->mu);
      s_->quit = true;
    }
    s_->cv.notify_all();
    if (worker_.get_id() == std::this_thread::get_id()) {
      worker_.detach();
    } else {
      worker_.join();
    }
  }
  void Reset(std::chrono::nanoseconds d) override {
    {
      std::lock_guard lk(s_->mu);
      s_->deadline = After(d);
      s_->armed = true;
    }
    s_->cv.notify_all();
  }
  void Stop() override {
    {
      std::lock_guard lk(s_->mu);
      s_->armed = false;
    }
    s_->cv.notify_all();
  }

 private:
  static void Loop(State& s) {
    std::unique_lock lk(s.mu);
    while (!s.quit) {
      if (!s.armed) {
        s.cv.wait(lk);
        continue;
      }
      if (Clock::now() < s.deadline) {
        s.cv.wait_until(lk, s.deadline);
        continue;
      }
      s.armed = false;
      auto fn = s.fn;
      lk.unlock();
      fn();
      lk.lock();
    }
  }

  std::shared_ptr<State> s_;
  std::thread worker_;
};

}  // namespace

std::unique_ptr<Timer> NewTimer(std::chrono::nanoseconds d, std::function<void()> fn) {
  return std::make_unique<ThreadTimer>(d, std::move(fn));
}

}  // namespace tessel::objstore::timer
