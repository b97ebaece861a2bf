#include "plugin/commands/veljob/utils/deadline.h"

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
    clock_.WaitUntil(cv_, lock, stop, when_, [] { return false; });
    if (!stop.stop_requested()) ctx_->Cancel();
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
