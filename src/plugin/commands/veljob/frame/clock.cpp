/*
 * Supplies the time and waits that can be interrupted. Both sleeps go through the virtual
 * WaitUntil, so a real clock and a hand-moved one share the same sleep code. The steady clock
 * hands its waits to the condition variable. The manual clock lists each wait that has a finite
 * deadline; Advance moves the time, then keeps waking the due entries until they have left the
 * list.
 */
#include "plugin/commands/veljob/frame/clock.h"

#include <algorithm>

namespace tessel::plugin::commands::veljob::utils {

// The predicate never holds, so only the deadline or the stop token ends the wait. Stop is tested
// first at the end: a stop requested by then gives false even if the deadline has passed too.
bool Clock::SleepUntil(time_point deadline, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  WaitUntil(cv, lock, stop, deadline, [] { return false; });
  return !stop.stop_requested() && now() >= deadline;
}

bool Clock::SleepFor(duration d, std::stop_token stop) { return SleepUntil(After(d), stop); }

Clock::time_point Clock::After(duration d) const {
  time_point t = now();
  // Tests the gap to kNever before adding, so the sum is never formed when it would overflow.
  if (d >= kNever - t) return kNever;
  return t + d;
}

namespace {

class Steady : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  wall_time wall_now() const override { return std::chrono::system_clock::now(); }
  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::stop_token stop,
                 time_point deadline, const std::function<bool()>& pred) override {
    if (deadline == kNever) return cv.wait(lock, stop, pred);
    return cv.wait_until(lock, stop, deadline, pred);
  }
};

}  // namespace

Clock& SteadyClock() {
  static Steady clock;
  return clock;
}

Clock::time_point ManualClock::now() const {
  std::lock_guard g(mu_);
  return now_;
}

Clock::wall_time ManualClock::wall_now() const {
  std::lock_guard g(mu_);
  return wall_;
}

void ManualClock::SetWall(wall_time t) {
  std::lock_guard g(mu_);
  wall_ = t;
}

bool ManualClock::WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::stop_token stop,
                            time_point deadline, const std::function<bool()>& pred) {
  // A wait without a deadline is not listed: AwaitWaiters does not count it, and Advance has no
  // reason to wake it.
  if (deadline == kNever) return cv.wait(lock, stop, pred);
  // The list holds a pointer into this stack frame, so the entry must be erased before the return.
  Waiter self{&cv, deadline};
  {
    std::lock_guard g(mu_);
    waiters_.push_back(&self);
  }
  changed_.notify_all();
  // The caller's lock is held while the time is read, and Advance keeps waking until this
  // waiter has left, so a wake that falls between the test and the wait is repeated.
  cv.wait(lock, stop, [&] { return pred() || now() >= deadline; });
  {
    std::lock_guard g(mu_);
    std::erase(waiters_, &self);
  }
  changed_.notify_all();
  return pred();
}

// Must not be called with a waiter's own lock held: the waiter needs that lock to wake and leave
// the list, and the loop here runs until it has left.
void ManualClock::Advance(duration d) {
  std::unique_lock g(mu_);
  now_ += d;
  wall_ += std::chrono::duration_cast<wall_time::duration>(d);
  auto due = [&] { return std::ranges::any_of(waiters_, [&](Waiter* w) { return w->deadline <= now_; }); };
  while (due()) {
    for (Waiter* w : waiters_)
      if (w->deadline <= now_) w->cv->notify_all();
    // a woken waiter leaves the list and says so; the short real wait only repeats a wake
    // that came before the waiter slept
    changed_.wait_for(g, std::chrono::milliseconds(1));
  }
}

bool ManualClock::AwaitWaiters(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock g(mu_);
  return changed_.wait_for(g, limit, [&] { return waiters_.size() >= n; });
}

bool ManualClock::AwaitWaiterAt(time_point deadline, std::chrono::milliseconds limit) {
  std::unique_lock g(mu_);
  return changed_.wait_for(g, limit, [&] {
    return std::ranges::any_of(waiters_, [&](const Waiter* w) { return w->deadline == deadline; });
  });
}

std::size_t ManualClock::waiters() const {
  std::lock_guard g(mu_);
  return waiters_.size();
}

}  // namespace tessel::plugin::commands::veljob::utils
