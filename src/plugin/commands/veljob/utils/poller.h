#pragma once
// The status poller of long platform operations: calls the caller's status function until it
// reports one of the final words or the time limit passes. The pause between polls follows the
// progress the function reports (a tenth of the projected total), at least the caller's minimum
// pause; a periodic tick polls at least once a tick interval.
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <utility>

#include "lib/base/error.h"
#include "plugin/commands/veljob/settings.h"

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

}  // namespace tessel::plugin::commands::veljob::utils
