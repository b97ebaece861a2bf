#pragma once
// A run's log: fetched from the jobs service, its result texts (JSON lists of events, or raw
// engine lines) turned into one list of events, printed as summary lines or detail blocks; the
// newest event id and the message that ends a run's log. The run command, its followers and
// the log commands read logs through these.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/records.h"

namespace tessel::plugin::commands::veljob {

// Where the caller stands in a run's raw log across fetches: how many result texts had been
// seen when raw lines were last parsed, and the index of the last raw event seen (-1: none), so
// that a log whose first fetch held one event is not taken whole again.
struct LogPosition {
  int64_t raw_offset = 0;
  int64_t last_raw_index = -1;
};

// The run's log events. JSON-form logs come back whole on each fetch; raw-form logs only with
// the events after the position (nothing when no line was added). A status other than 200
// fails with "Failed to get run logs <status>"; a JSON list of one event "1" without detail
// with "Unknown Event".
Result<std::vector<logResp>> getLogs(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                     std::string_view job_id, std::string_view run_id, LogPosition& position);

// The events of raw engine lines: a line "TYPE A-B-C-D YYYY-MM-DD HH:MM:SS(n) message" opens an
// event (its id its index among such lines), the lines after it continue its detail. Events
// after `last_raw_index` are taken (every event when it is -1); it becomes the last event's
// index (-1 when no line opened one).
std::vector<logResp> parseLogString(const std::vector<std::string>& lines, int64_t& last_raw_index);

// Prints the events whose id lies in [first, last] (-1 leaves an end open; both -1 print
// nothing) on standard output in one write, the text as the service sent it: a summary line
// each, or with `detail` a block of five lines each.
[[nodiscard]] bool printLogs(const std::vector<logResp>& events, int64_t first, int64_t last, bool detail);
// The same text, for callers that write it themselves.
std::string LogsText(const std::vector<logResp>& events, int64_t first, int64_t last, bool detail);

// The largest event id (of the events of `type` exactly, when given); an id that is no whole
// number sets the running maximum back to 0.
int64_t getMaxEID(const std::vector<logResp>& events, std::string_view type = {});

// Whether the detail is the message that ends a run's log.
bool isLastMessage(std::string_view detail);

}  // namespace tessel::plugin::commands::veljob
