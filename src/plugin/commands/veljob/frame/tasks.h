#pragma once
// Tasks of one command and what they wait on together. A TaskGroup's tasks share one stop
// source; a child group follows its parent's stop, and each task's request context is
// cancelled with it, so a request in flight ends too. Every task of a command is stopped and
// joined before the command prints its outcome: a join is bounded because every blocking
// point is a stop-aware wait or a cancellable request.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/context.h"
#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/clock.h"

namespace tessel::plugin::commands::veljob::utils {

// What a task gets: its group's stop token and its own request context, cancelled on the stop.
struct Task {
  std::stop_token stop;
  std::shared_ptr<core::Context> ctx;
};

class TaskGroup {
 public:
  TaskGroup() = default;
  // A child group: stops when `parent` (a parent group's token) is stopped.
  explicit TaskGroup(std::stop_token parent);
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Stops and joins.
  ~TaskGroup();

  void Start(std::function<void(const Task&)> fn);
  // Cancels every task's context, then stops the tasks: a task woken by the stop finds its
  // context cancelled.
  void stop();
  // Waits until every task ended (tasks may start further tasks meanwhile); then rethrows the
  // first exception a task let out, which also stopped the group.
  void join();

  std::stop_token token() const { return source_.get_token(); }
  bool stop_requested() const { return source_.stop_requested(); }
  // The tasks whose thread is still held: running ones, and ended ones not yet reaped.
  std::size_t held();

 private:
  // A running task's thread and context; an ended task's are reaped at the next Start.
  struct Running {
    std::jthread thread;
    std::shared_ptr<core::Context> ctx;
  };
  void JoinAll();
  // Joins the ended tasks' threads (each has left its function) and drops them; mu_ held.
  void ReapLocked(std::vector<std::jthread>& reaped);

  std::stop_source source_;
  std::optional<std::stop_callback<std::function<void()>>> follow_;
  std::mutex mu_;
  bool stopping_ = false;
  std::uint64_t next_id_ = 0;
  std::unordered_map<std::uint64_t, Running> running_;
  std::vector<std::shared_ptr<core::Context>> joining_;  // contexts of the tasks being joined
  std::vector<std::uint64_t> ended_;
  std::exception_ptr failure_;
};

// One expiry shared by several waiters: of those that wait on it, only the one that takes the
// passed deadline gives up; the others wait on for their own condition or the stop.
class OnceDeadline {
 public:
  explicit OnceDeadline(Clock::time_point when) : when_(when) {}
  enum class Outcome { kReady, kExpired, kStopped };

  Outcome Wait(Clock& clock, std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
               std::stop_token stop, const std::function<bool()>& pred);
  // True for the one caller that takes the expiry, once the deadline passed.
  bool Take(const Clock& clock);
  Clock::time_point when() const { return when_; }

 private:
  const Clock::time_point when_;
  std::atomic<bool> taken_{false};
};

}  // namespace tessel::plugin::commands::veljob::utils
