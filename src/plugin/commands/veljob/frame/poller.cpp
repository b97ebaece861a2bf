/*
 * Waits for a long operation by alternating sleeps with calls to the caller's status function, and
 * tells a stalled import from a slow one. Each round of waitForCompletion first judges the status
 * it holds, then sleeps until the earliest of pause, tick and deadline, then asks again.
 * ImportStall is separate state that a status function keeps between its calls; its "cancelled"
 * answer is one of the words that end the wait.
 */
#include "plugin/commands/veljob/frame/poller.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/context.h"
#include "plugin/commands/veljob/frame/lost_output.h"

namespace tessel::plugin::commands::veljob::utils {

Status waitForCompletion(std::string status, int64_t limit_seconds, const PollerTimes& times,
                         const StatusFunc& status_func, std::stop_token stop, const DebugLine& debug) {
  using std::chrono::seconds;
  if (limit_seconds == 0) return Ok();
  auto trace = [&](const std::string& line) {
    if (debug) debug(line);
  };
  Clock& clock = *GetSettings().clock;
  const Clock::time_point start = clock.now();
  const bool limited = limit_seconds != -1;
  // A limit too long for the clock never passes.
  const Clock::time_point deadline = limited ? clock.After(seconds(limit_seconds)) : Clock::kNever;
  const Clock::duration tick = times.tick;
  // A tick of zero or less turns the ticker off, which also keeps the division by tick below from
  // running.
  Clock::time_point next_tick = tick > Clock::duration::zero() ? start + tick : Clock::kNever;
  Clock::duration pause = seconds(1);
  int64_t count = 0;
  for (;;) {
    // The progress lines no longer reach a reader: nothing more is polled.
    if (OutputLost()) return std::unexpected(WriteFailed());
    trace(fmt::format("{} , {}", status, count));
    // The caller's first status is judged before any sleep, so an operation already finished costs
    // no poll.
    if (status == "completed") return Ok();
    if (status == "cancelled" || status == "canceled") return Fail("Canceled");
    if (status == "failed") return Fail("Failed");
    if (limited) trace(fmt::format("Ping again {}", std::chrono::duration_cast<seconds>(pause).count()));
    Clock::time_point wake = std::min({clock.After(pause), next_tick, deadline});
    if (!clock.SleepUntil(wake, stop)) return Fail(core::kContextCanceled);
    const Clock::time_point now = clock.now();
    if (limited && now >= deadline) {
      status_func(count - 1);
      return Fail("Timedout");
    }
    // With a tick of 30 s and now 95 s after start, 95 / 30 + 1 = 4 puts the next tick at 120 s.
    if (now >= next_tick) {
      // a tick missed while polling is served once, as a ticker holds one
      next_tick = start + tick * ((now - start) / tick + 1);
      if (limited) trace("Ticker call");
      std::tie(status, count) = status_func(limited ? count : count - 1);
    } else {
      if (limited) trace("Sleep time Call");
      std::tie(status, count) = status_func(count);
    }
    if (count > 1) {
      auto elapsed = std::chrono::duration_cast<seconds>(clock.now() - start).count();
      // With count as a percentage, 60 s at count 20 project 300 s in all, and 60 * 10 / 20 gives
      // the tenth, 30 s.
      pause = seconds(elapsed * 10 / count);
    }
    // Applied after a poll, so the first pause is one second whatever min_pause says.
    pause = std::max<Clock::duration>(pause, times.min_pause);
  }
}

std::optional<std::string> ImportStall::AwaitingTotal(int64_t total, std::string_view state) {
  // Takes effect only once a poll has been counted as stalled.
  if (polls_ == 0 || total != 0) return std::nullopt;
  if (polls_ > kBound) return "cancelled";
  ++polls_;
  return std::string(state);
}

std::optional<std::string> ImportStall::Counted(int64_t total, int64_t pending, std::string_view state,
                                                const Hooks& hooks) {
  if (pending == last_pending_) {
    if (hooks.stalled) hooks.stalled(polls_);
    // From zero, ten unmoved polls are tolerated and the eleventh cancels.
    if (++polls_ > kBound) {
      if (hooks.gave_up) hooks.gave_up();
      return "cancelled";
    }
  } else {
    last_pending_ = pending;
    polls_ = 0;
  }
  if (total == 0) {
    // Adds to the increment above, so an unmoved count with no total weighs two.
    ++polls_;
    return std::string(state);
  }
  return std::nullopt;
}

}  // namespace tessel::plugin::commands::veljob::utils
