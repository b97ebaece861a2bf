#pragma once
// Cancellation context of a request: cancelled by its owner, by its parent, or by a deadline.
// A context may also carry a levelled logger (WithLogger), which its children inherit; without
// one, Logger() gives a logger that discards everything.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace tessel::core {

class Logger;
class PrintedAnswer;
class TakenMembers;

inline constexpr const char* kContextCanceled = "context canceled";
inline constexpr const char* kContextDeadlineExceeded = "context deadline exceeded";

class Context : public std::enable_shared_from_this<Context> {
 public:
  using Clock = std::chrono::steady_clock;

  static std::shared_ptr<Context> Background();
  static std::shared_ptr<Context> WithCancel(std::shared_ptr<Context> parent = nullptr);
  // A deadline past the clock's range (a time-out too long to add to now, or time_point::max())
  // is no deadline: the context then ends only with a cancel.
  static std::shared_ptr<Context> WithTimeout(Clock::duration timeout, std::shared_ptr<Context> parent = nullptr);
  static std::shared_ptr<Context> WithDeadline(Clock::time_point deadline, std::shared_ptr<Context> parent = nullptr);
  // A child of `parent` (cancelled with it) that carries `logger`.
  static std::shared_ptr<Context> WithLogger(std::shared_ptr<core::Logger> logger,
                                             std::shared_ptr<Context> parent = nullptr);

  // A child of `parent` (cancelled with it) whose own requests read their answer as `printed`
  // or `taking` says (core/printed_answer.h). Its children carry neither: a request made under
  // one of them reads as usual.
  static std::shared_ptr<Context> WithPrintedAnswer(std::shared_ptr<core::PrintedAnswer> printed,
                                                    std::shared_ptr<Context> parent);
  static std::shared_ptr<Context> WithTakenMembers(std::shared_ptr<core::TakenMembers> taking,
                                                   std::shared_ptr<Context> parent);
  core::PrintedAnswer* Printed() const { return printed_.get(); }
  core::TakenMembers* Taking() const { return taking_.get(); }

  void Cancel();
  bool Done() const;
  // "context canceled" or "context deadline exceeded" once done.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const { return deadline_; }
  // Waits the given time; false when the context ended first.
  bool SleepFor(Clock::duration d) const;
  // The logger of this context or of the nearest parent that carries one; else one that
  // discards everything. Never null.
  std::shared_ptr<core::Logger> Logger() const;
  // Whether this context or a parent carries a logger.
  bool HasLogger() const;

  Context() = default;  // use the factories

 private:
  static std::shared_ptr<Context> Make(std::shared_ptr<Context> parent, std::optional<Clock::time_point> deadline);
  void CancelFromParent();

  std::shared_ptr<Context> parent_;
  std::optional<Clock::time_point> deadline_;
  std::shared_ptr<core::Logger> logger_;
  std::shared_ptr<core::PrintedAnswer> printed_;
  std::shared_ptr<core::TakenMembers> taking_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool cancelled_ = false;
  std::vector<std::weak_ptr<Context>> children_;
};

}  // namespace tessel::core
