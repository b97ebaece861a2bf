// A run's log: fetch, parse, print.
#include "plugin/commands/veljob/jobs/runlogs.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "lib/io/stdio.h"
#include "lib/json/json.h"
#include "lib/model/model.h"
#include "lib/text/controls.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/numbers.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/times.h"
#include "sdk/jobv2/jobv2.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace jb = sdk::jobv2;

// True for a logResp no event was put into. parseLogString uses it to avoid pushing the blank it
// starts with; an event it has opened always has an id and so is never empty.
bool Empty(const logResp& e) {
  return e.OccurredAt == 0 && e.EventID.empty() && e.MsgID.empty() && e.EventDetail.empty() && e.EventType.empty() &&
         e.User.empty();
}

// An id that is no whole number counts as 0, so LogsText shows such an event only when its range
// takes in 0.
int64_t IdOf(const logResp& e) { return utils::WholeOr(e.EventID, 0); }

// The first character of the type, except that information ("I") shows none.
std::string_view TypeLetter(std::string_view type) {
  if (type.empty()) return {};
  size_t n = 1;
  // DecodeAt sets `n` to the byte length of the first character, so a multi-byte character is not
  // cut in half.
  lib::text::DecodeAt(type, 0, &n);
  const std::string_view letter = type.substr(0, n);
  return letter == "I" ? std::string_view() : letter;
}

// A result text that is a JSON list: its events; false for any other text.
bool JsonEvents(std::string_view text, std::vector<logResp>& out) {
  // Looks at the first visible character before parsing, so that ordinary raw lines cost no JSON
  // parse. A raw line such as "[x] started" passes this test, fails the parse and is still treated
  // as raw.
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '[') return false;
  auto doc = ParseAnswer(text);
  if (!doc || !doc->is_array()) return false;
  out.reserve(out.size() + doc->as_array().size());
  for (const json::Value& e : doc->as_array()) {
    logResp event;
    // Elements that are no object or do not decode are skipped without an error. Events are
    // appended, so what earlier texts gave is kept.
    if (e.is_object() && lib::model::DecodeFields(logResp::Info(), &e, &event)) out.push_back(std::move(event));
  }
  return true;
}

}  // namespace

Result<std::vector<logResp>> getLogs(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                     std::string_view job_id, std::string_view run_id, LogPosition& position) {
  printDebug("GetLogs with", position.raw_offset, position.last_raw_index);
  jb::JobRunsLogsOptions o;
  o.JobID = std::string(job_id);
  o.RunID = std::string(run_id);
  SetScope(o, project_id, space_id);
  auto answer = Jobs()->JobRunsLogsWithContext(ctx, &o);
  if (answer.error) return std::unexpected(std::move(*answer.error));
  const std::vector<std::string> none;
  // A missing result counts as an empty list, and the status check below still applies to it. The
  // reference points into `answer` or `none`, so both must outlive the loop.
  const std::vector<std::string>& results = answer.result && answer.result->Results ? *answer.result->Results : none;
  if (DebugOn())
    printDebug(fmt::format("{}: GetLogs returned : {} records, Error: <nil>",
                           utils::FormatLocalNow(utils::LocalForm::kDateTimeZone), results.size()));
  // An answer without a response has status 0 and so fails as well.
  const int64_t status = answer.response ? answer.response->StatusCode : 0;
  if (status != 200) return Fail(fmt::format("Failed to get run logs {}", status));
  std::vector<logResp> out;
  for (const std::string& text : results) {
    const size_t before = out.size();
    if (JsonEvents(text, out)) {
      // `before` limits the test to the events this one text added, not those of earlier texts.
      if (out.size() - before == 1 && out.back().EventID == "1" && out.back().EventDetail.empty())
        return Fail("Unknown Event");
      continue;
    }
    // Raw lines: the whole list is parsed once, only for events not taken before.
    const auto count = static_cast<int64_t>(results.size());
    // After a fetch of 3 texts raw_offset is 3. A next fetch of 3 again adds nothing, while one of
    // 5 parses all 5 and keeps only the events past last_raw_index. The parse must start at the
    // first line because event ids are counted from there.
    if (position.raw_offset < count) {
      printDebug("Raw logs to process", count - position.raw_offset);
      std::vector<logResp> raw = parseLogString(results, position.last_raw_index);
      out.insert(out.end(), std::make_move_iterator(raw.begin()), std::make_move_iterator(raw.end()));
      position.raw_offset = count;
    }
    // The parse above took in the whole list, so going on to the next text would bring nothing
    // new.
    break;
  }
  return out;
}

// Each opening line is counted, but only those past the threshold start an event. With a threshold
// of 0 and the lines "event 0, x, event 1, y", event 0 and x are passed over, and one event with
// id "1" and y in its detail is returned; last_raw_index becomes 1.
std::vector<logResp> parseLogString(const std::vector<std::string>& lines, int64_t& last_raw_index) {
  // Compiled once; the same matches as one compiled for each line.
  static const re2::RE2 kEvent(R"((\w+)\s+(\w+-\w+-\w+-\w+)\s+(\d+-\d+-\d+)\s+(\d+:\d+:\d+)\(\d+\)\s+(.*)$)");
  std::vector<logResp> out;
  const int64_t threshold = last_raw_index;
  int64_t index = -1;
  logResp current;
  bool in_event = false;
  std::string type, msg, date, time, detail;
  for (const std::string& line : lines) {
    // The match need not begin at the start of the line, so text before the type is allowed. The
    // number in parentheses must be there but is not kept.
    if (re2::RE2::PartialMatch(line, kEvent, &type, &msg, &date, &time, &detail)) {
      ++index;
      if (index > threshold) {
        // An event is complete only when the next one opens, so the previous one is pushed here
        // and the last one after the loop.
        if (!Empty(current)) out.push_back(std::move(current));
        current = logResp{};
        current.EventType = type;
        current.MsgID = msg;
        // The "Z" makes the engine's date and time count as UTC.
        current.OccurredAt = utils::timeInMillis(date + "T" + time + "Z");
        current.EventDetail = detail;
        current.EventID = std::to_string(index);
        in_event = true;
      }
    } else if (in_event) {
      // Reached only once an event has been taken; continuation lines of events passed over are
      // dropped with them.
      current.EventDetail += "\n";
      current.EventDetail += line;
    }
  }
  if (!Empty(current)) out.push_back(std::move(current));
  last_raw_index = index;
  return out;
}

std::string LogsText(const std::vector<logResp>& events, int64_t first, int64_t last, bool detail) {
  // Both ends at -1 is what getRange gives for an unreadable range, and it prints nothing. A
  // caller that wants every event passes 0 and -1.
  if (first == -1 && last == -1) return {};
  std::string text;
  // Formatted event lines, not the log's bytes: each field's control characters but tabs are
  // shown escaped, so that a field stays on its line and cannot drive the terminal.
  const auto field = [](std::string_view s) { return lib::text::EscapeControlsButTab(s); };
  for (const logResp& e : events) {
    const int64_t id = IdOf(e);
    // Both ends are inclusive: 5 and 10 keep the ids 5 to 10.
    if ((first != -1 && id < first) || (last != -1 && id > last)) continue;
    const utils::Clock::wall_time at = utils::WallFromUnixSeconds(e.OccurredAt / 1000);
    if (detail) {
      text += fmt::format("Event Id: {}\nTime    : {}\nType    : {}\nUser    : {}\nMessage : {}\n", field(e.EventID),
                          utils::FormatLocal(at, utils::LocalForm::kWeekdayTime), field(e.EventType), field(e.User),
                          field(e.EventDetail));
    } else {
      // Widths count characters, not display columns.
      using utils::Align, utils::Padded;
      text += fmt::format("{} {} {} {} {}\n", Padded(utils::FormatLocal(at, utils::LocalForm::kDateTime), 19),
                          Padded(field(e.EventID), 4, Align::kRight), Padded(field(e.MsgID), 24),
                          Padded(field(TypeLetter(e.EventType)), 2, Align::kRight), field(e.EventDetail));
    }
  }
  return text;
}

bool printLogs(const std::vector<logResp>& events, int64_t first, int64_t last, bool detail) {
  if (!events.empty()) printDebug("Will print", events.size(), "rows");
  // No text to print counts as success, so false always means that a write failed.
  if (std::string text = LogsText(events, first, last, detail); !text.empty()) return lib::io::Print(text);
  return true;
}

int64_t getMaxEID(const std::vector<logResp>& events, std::string_view type) {
  int64_t max = 0;
  for (const logResp& e : events) {
    if (!type.empty() && e.EventType != type) continue;
    int64_t id = 0;
    // The ids "3", "x", "2" give 3, then 0, then 2, so the result is 2 and not 3.
    max = utils::ParseWhole(e.EventID, id) ? std::max(max, id) : 0;
  }
  return max;
}

bool isLastMessage(std::string_view detail) {
  // Anchored at the start, so "aborted" counts only in a message that itself begins with "Job ",
  // after optional white space. "Finished job " counts anywhere in the detail.
  static const re2::RE2 kAborted(R"(^\s*Job .* aborted)");
  return detail.find("Finished job ") != std::string_view::npos ||
         re2::RE2::PartialMatch(re2::StringPiece(detail.data(), detail.size()), kAborted);
}

}  // namespace tessel::plugin::commands::veljob
