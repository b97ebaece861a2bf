#pragma once
// A request context that ends when a deadline on a job-tool clock passes. On the steady clock
// that is the context's own deadline; on another clock (a test's manual one) a watcher cancels
// the context once the clock reaches the deadline. Either way a request under it then fails
// with "context deadline exceeded" (see Explain). The context also ends with its parent's.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/context.h"
#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/clock.h"

namespace tessel::plugin::commands::veljob::utils {

class ClockDeadline {
 public:
  ClockDeadline(Clock& clock, Clock::duration limit, std::shared_ptr<core::Context> parent = nullptr);
  // Releases the context: cancelled, the watcher stopped and joined.
  ~ClockDeadline();
  ClockDeadline(const ClockDeadline&) = delete;
  ClockDeadline& operator=(const ClockDeadline&) = delete;

  const std::shared_ptr<core::Context>& ctx() const { return ctx_; }
  bool passed() const { return clock_.now() >= when_; }
  Clock::time_point when() const { return when_; }
  // The error of a request made under the context, worded as the deadline's once it passed.
  Error Explain(Error e) const;

 private:
  Clock& clock_;
  const Clock::time_point when_;
  std::shared_ptr<core::Context> ctx_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread watcher_;
};

}  // namespace tessel::plugin::commands::veljob::utils
