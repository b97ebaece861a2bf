#pragma once
// The status poller of long platform operations: calls the caller's status function until it
// reports one of the final words or the time limit passes. The pause between polls follows the
// progress the function reports (a tenth of the projected total), at least the caller's minimum
// pause; a periodic tick polls at least once a tick interval.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/settings.h"

namespace tessel::plugin::commands::veljob::utils {

// Given the last count (sometimes less one, to force a fresh report): the status text and the
// new count. "completed", "cancelled" or "canceled", and "failed" end the wait; any other text
// means still running.
using StatusFunc = std::function<std::pair<std::string, int64_t>(int64_t count)>;
// A debug line, its pieces already joined by blanks.
using DebugLine = std::function<void(const std::string& line)>;

// limit_seconds 0: returns at once without polling; -1: no limit. Errors "Canceled", "Failed",
// "Timedout", and "context canceled" when `stop` ends the wait. Waits on the settings' clock.
Status waitForCompletion(std::string status, int64_t limit_seconds, const PollerTimes& times,
                         const StatusFunc& status_func, std::stop_token stop = {}, const DebugLine& debug = {});

// What an import's status function keeps across polls to tell a stalled import from a slow one:
// the polls since its pending count last moved (answers without a total count as well) and that
// count. Past kBound such polls the import is taken as cancelled.
class ImportStall {
 public:
  static constexpr int64_t kBound = 10;
  // What a stalled poll may do before it is counted (trace, pause) with the polls before it,
  // and once the bound is passed (say so).
  struct Hooks {
    std::function<void(int64_t polls)> stalled;
    std::function<void()> gave_up;
  };

  // A poll that read nothing usable: one more stalled poll.
  void Missed() { ++polls_; }
  // Before the counts are read: a stalled import that still names no total ends the poll at
  // once, with its state, or "cancelled" past the bound.
  std::optional<std::string> AwaitingTotal(int64_t total, std::string_view state);
  // The counts read: a pending count that did not move is one more stalled poll (past the
  // bound, "cancelled"), one that moved starts the count afresh; a total of 0 ends the poll with
  // its state. None: the poll goes on to its progress line.
  std::optional<std::string> Counted(int64_t total, int64_t pending, std::string_view state, const Hooks& hooks = {});

  int64_t polls() const { return polls_; }
  int64_t last_pending() const { return last_pending_; }

 private:
  int64_t polls_ = 0;
  int64_t last_pending_ = 0;
};

}  // namespace tessel::plugin::commands::veljob::utils
