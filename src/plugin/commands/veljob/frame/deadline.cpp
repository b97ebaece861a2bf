#include "plugin/commands/veljob/frame/deadline.h"

namespace tessel::plugin::commands::veljob::utils {

ClockDeadline::ClockDeadline(Clock& clock, Clock::duration limit, std::shared_ptr<core::Context> parent)
    : clock_(clock), when_(clock.After(limit)) {
  if (&clock_ == &SteadyClock()) {
    ctx_ = when_ == Clock::kNever ? core::Context::WithCancel(std::move(parent))
                                  : core::Context::WithDeadline(when_, std::move(parent));
    return;
  }
  ctx_ = core::Context::WithCancel(std::move(parent));
  watcher_ = std::jthread([this](std::stop_token stop) {
    std::unique_lock lock(mu_);
    // Cancelled inside the wait, before the waiter leaves it: a clock moved on by hand returns
    // from Advance only once the context is cancelled, so no request slips past the deadline.
    clock_.WaitUntil(cv_, lock, stop, when_, [this] {
      if (clock_.now() < when_) return false;
      ctx_->Cancel();
      return true;
    });
  });
}

ClockDeadline::~ClockDeadline() {
  ctx_->Cancel();
  if (watcher_.joinable()) {
    watcher_.request_stop();
    watcher_.join();
  }
}

Error ClockDeadline::Explain(Error e) const {
  if (passed()) return Error(core::kContextDeadlineExceeded);
  return e;
}

}  // namespace tessel::plugin::commands::veljob::utils
