#include "plugin/commands/veljob/frame/tasks.h"

#include <fmt/format.h>

namespace tessel::plugin::commands::veljob::utils {

TaskGroup::TaskGroup(std::stop_token parent) {
  follow_.emplace(std::move(parent), [this] { stop(); });
}

void TaskGroup::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (auto& [id, task] : running_) task.ctx->Cancel();
    for (auto& ctx : joining_) ctx->Cancel();
  }
  // Outside the lock: the stop runs each child group's stop, which takes the child's lock.
  source_.request_stop();
}

TaskGroup::~TaskGroup() {
  stop();
  JoinAll();
  follow_.reset();
}

void TaskGroup::ReapLocked(std::vector<std::jthread>& reaped) {
  for (std::uint64_t id : ended_) {
    auto it = running_.find(id);
    if (it == running_.end()) continue;  // JoinAll took it
    reaped.push_back(std::move(it->second.thread));
    running_.erase(it);
  }
  ended_.clear();
}

void TaskGroup::Start(std::function<void(const Task&)> fn) {
  Task task{source_.get_token(), core::Context::WithCancel()};
  std::vector<std::jthread> reaped;  // joined outside the lock, once it is released
  std::lock_guard lock(mu_);
  // A long walk starts thousands of short tasks: the ended ones' threads go as new ones come.
  ReapLocked(reaped);
  if (stopping_) task.ctx->Cancel();
  const std::uint64_t id = next_id_++;
  Running& slot = running_[id];
  slot.ctx = task.ctx;
  slot.thread = std::jthread([this, id, task = std::move(task), fn = std::move(fn)] {
    try {
      fn(task);
    } catch (...) {
      {
        std::lock_guard lock(mu_);
        if (!failure_) failure_ = std::current_exception();
      }
      stop();
    }
    std::lock_guard lock(mu_);
    ended_.push_back(id);
  });
}

std::size_t TaskGroup::held() {
  std::vector<std::jthread> reaped;
  std::lock_guard lock(mu_);
  ReapLocked(reaped);
  return running_.size();
}

void TaskGroup::JoinAll() {
  for (;;) {
    std::unordered_map<std::uint64_t, Running> running;
    {
      std::lock_guard lock(mu_);
      running.swap(running_);
      ended_.clear();
      // A stop during the join (a parent's) still reaches the requests of the tasks joined.
      for (auto& [id, task] : running) joining_.push_back(task.ctx);
      if (running.empty()) joining_.clear();
    }
    if (running.empty()) return;
    for (auto& [id, task] : running) task.thread.join();
  }
}

void TaskGroup::join() {
  JoinAll();
  std::exception_ptr failure;
  {
    std::lock_guard lock(mu_);
    failure = std::exchange(failure_, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

OnceDeadline::Outcome OnceDeadline::Wait(Clock& clock, std::condition_variable_any& cv,
                                         std::unique_lock<std::mutex>& lock, std::stop_token stop,
                                         const std::function<bool()>& pred) {
  if (clock.WaitUntil(cv, lock, stop, when_, pred)) return Outcome::kReady;
  if (stop.stop_requested()) return Outcome::kStopped;
  if (Take(clock)) return Outcome::kExpired;
  return clock.WaitUntil(cv, lock, stop, Clock::kNever, pred) ? Outcome::kReady : Outcome::kStopped;
}

bool OnceDeadline::Take(const Clock& clock) { return clock.now() >= when_ && !taken_.exchange(true); }

}  // namespace tessel::plugin::commands::veljob::utils
