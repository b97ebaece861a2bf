#pragma once
// Stopping a run and reading its log: the event range, one event of the log summary and the
// lines of a detail. The commands themselves are declared with the command table.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugin/commands/veljob/records.h"

namespace tessel::plugin::commands::veljob {

// The first and last event id of an --eventrange text ("5-10"); -1 leaves an end open, an empty
// text is 0 to -1 (every event), a part that is no whole number -1.
std::pair<int64_t, int64_t> getRange(std::string_view text);

// The lines of a text split at line feeds, a carriage return before one dropped; a last line
// without a line feed counts. Lines of any length.
std::vector<std::string> splitlines(std::string_view text);

// One event of the log summary (only the detail's first line), as printEvent writes it: with
// `compatible` two lines (id, type and local time; a tab and the detail), else one line of
// date-time, id, type and detail.
std::string EventText(bool compatible, int64_t millis, std::string_view id, std::string_view type,
                      std::string_view detail);
// EventText on standard output; false when the write failed.
[[nodiscard]] bool printEvent(bool compatible, int64_t millis, std::string_view id, std::string_view msg_id,
                              std::string_view detail, std::string_view type, std::string_view user);

// An event's type as the summary shows it: the letters I, W, E and F spelled out.
std::string_view SummaryType(std::string_view type);

}  // namespace tessel::plugin::commands::veljob
