// stop, logdetail, logsum and lognewest: one run of a job, picked by --run-id or from the job's
// runs, cancelled or its log printed.
#include "plugin/commands/veljob/jobs/runlog_commands.h"

#include <fmt/format.h>

#include <charconv>

#include "plugin/commands/veljob/frame/numbers.h"

#include "lib/io/stdio.h"
#include "lib/text/controls.h"
#include "plugin/commands/veljob/jobs/follow.h"
#include "plugin/commands/veljob/jobs/jobruns.h"
#include "plugin/commands/veljob/jobs/jobs.h"
#include "plugin/commands/veljob/jobs/run.h"
#include "plugin/commands/veljob/jobs/runlogs.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/times.h"
#include "plugin/commands/veljob/veljob_commands_jobs.h"
#include "sdk/jobv2/jobv2.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace jb = sdk::jobv2;

// The project is named whenever the scope has one, so the space id appears only for a scope
// without a project, as in "Error fetching logs, spaceid: s1, job: j1". RunLogDetail uses the
// result as the context of a failed run lookup or log fetch.
std::string PerScope(const Scope& scope, std::string_view what, std::string_view job) {
  return !scope.ProjectID.empty() ? fmt::format("{}, projectid: {}, job: {}", what, scope.ProjectID, job)
                                  : fmt::format("{}, spaceid: {}, job: {}", what, scope.SpaceID, job);
}

// The scope and job of the three log commands, after the job's type is checked.
struct LogTarget {
  Scope scope;
  std::string job_id;
};
// Works for a runner with utils, Job and JobID that ResolveScope accepts. `command` is used only
// in the text of the type failure.
template <class Runner>
LogTarget LogStart(Runner& runner, std::string_view command, Prologue prologue) {
  Utilities& u = *runner.utils;
  // The scope comes first because both the job lookup and the type check need its project or space
  // id.
  LogTarget t{ResolveScope(runner, prologue), {}};
  t.job_id = RunJobID(t.scope, runner.Job, runner.JobID, u);
  const JobType type = checkJobType(core::Context::Background(), t.scope.ProjectID, t.scope.SpaceID, t.job_id);
  // The callers go straight on to a run's log, so a job of another type has to be stopped here,
  // before any run is looked up.
  if (type.asset_ref_type != kFlowJobType)
    u.Fail(Error(fmt::format("{} support Velder Jobs only", command)), fmt::format("Job type given is {}", type.asset_ref_type));
  return t;
}

// logsum and lognewest: the run's log, or the -9999 line and the failure that kept it away.
std::vector<logResp> LogOrFail(const LogTarget& t, const std::string& run_id, Utilities& u) {
  const ContextPtr ctx = core::Context::Background();
  // An empty run id means the job's newest run; a given id is taken as it is, without a lookup.
  Result<std::string> id = run_id.empty() ? getLastRunID(ctx, t.scope.ProjectID, t.scope.SpaceID, t.job_id)
                                          : Result<std::string>(run_id);
  // Starts as a failure so that a failed id lookup leaves no events. This empty text is never
  // reported, since the id's own error is chosen below in that case.
  Result<std::vector<logResp>> events = std::unexpected(Error(""));
  if (id) {
    // A fresh position makes a raw log come back whole, from its event 0.
    LogPosition fresh;
    events = getLogs(ctx, t.scope.ProjectID, t.scope.SpaceID, t.job_id, *id, fresh);
  }
  if (!id || !events) {
    // Scripts read the line; the status says it failed.
    utils::PrintStatus(-9999);
    // Fail must not return here: the return after this block dereferences `events`, which holds no
    // value on this path.
    u.Fail(id ? events.error() : id.error(), "Error fetching logs");
  }
  return std::move(*events);
}

}  // namespace

// The text is cut at its dashes and each part is read by itself: "5-10" gives {5, 10}, "5" gives
// {5, -1}, and "5-10-20" gives {5, 10}, as what follows a second dash is dropped. The order of the
// two ends is not checked.
std::pair<int64_t, int64_t> getRange(std::string_view text) {
  // The start is 0 and not -1 because LogsText prints nothing when both ends are -1. A text such
  // as "x" does come out as {-1, -1}.
  if (text.empty()) return {0, -1};
  const size_t dash = text.find('-');
  const std::string_view first = text.substr(0, dash);
  std::string_view second;
  if (dash != std::string_view::npos) {
    second = text.substr(dash + 1);
    second = second.substr(0, second.find('-'));
  }
  return {utils::WholeOr(first, -1), dash == std::string_view::npos ? -1 : utils::WholeOr(second, -1)};
}

// The loop stops once the text is used up, so a final line feed opens no empty line: "a\r\nb\n"
// gives "a" and "b". An empty text gives no lines at all, which EventText has to allow for.
std::vector<std::string> splitlines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A carriage return at the end of an unfinished last line stays part of that line.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// An unlisted type comes back as the caller's own view, so the result must not outlive `type`.
std::string_view SummaryType(std::string_view type) {
  if (type == "I") return "INFO";
  if (type == "W") return "WARNING";
  if (type == "E") return "ERROR";
  if (type == "F") return "FATAL";
  return type;
}

std::string EventText(bool compatible, int64_t millis, std::string_view id, std::string_view type,
                      std::string_view detail) {
  // The division cuts off the milliseconds: 1999 becomes second 1.
  const auto at = utils::WallFromUnixSeconds(millis / 1000);
  const std::vector<std::string> lines = splitlines(detail);
  // A formatted event line: the fields' control characters but tabs shown escaped.
  const auto field = [](std::string_view s) { return lib::text::EscapeControlsButTab(s); };
  // front() needs the check, as an empty detail has no lines; the event is then still printed,
  // with an empty text.
  const std::string first = lines.empty() ? std::string() : field(lines.front());
  if (compatible)
    return fmt::format("{} \t {}   {}\n\t {}\n", field(id), field(type),
                       utils::FormatLocal(at, utils::LocalForm::kWeekdayTime), first);
  // Widths count characters, not display columns.
  using utils::Align, utils::Padded;
  return fmt::format("{} {} {} {}\n", Padded(utils::FormatLocal(at, utils::LocalForm::kDateTime), 19),
                     Padded(field(id), 3, Align::kRight), Padded(field(type), 20), first);
}

// The message id and the user are accepted but not printed. The detail comes before the type here
// and after it in EventText; both are string views, so a swapped pair would still compile.
bool printEvent(bool compatible, int64_t millis, std::string_view id, std::string_view, std::string_view detail,
                std::string_view type, std::string_view) {
  return lib::io::Print(EventText(compatible, millis, id, type, detail));
}

Status RunStop(StopCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const std::string job_id = RunJobID(scope, runner.Job, runner.JobID, u);
  const ContextPtr ctx = core::Context::Background();
  Jobs();
  std::string run_id = runner.RunID;
  if (run_id.empty()) {
    auto picked = getStopRunID(ctx, scope.ProjectID, scope.SpaceID, job_id);
    // Having nothing to stop is no failure of the command. The case is known only by this exact
    // text from getStopRunID, so other wording there would lead to the failure below.
    if (!picked && picked.error().message() == "No Job Runs found at this time") {
      utils::PrintLine("No Job Runs found in a state to stop");
      return Ok();
    }
    if (!picked) u.Fail(picked.error(), "Error getting stop job id.");
    run_id = *picked;
  }
  jb::JobRunsCancelOptions o;
  o.JobID = job_id;
  o.RunID = run_id;
  o.Body = lib::model::AnyMap();
  SetScope(o, scope);
  auto cancelled = Jobs()->JobRunsCancelWithContext(ctx, &o);
  if (cancelled.error) {
    // The context quotes the "message" string of the answer's body. Without an answer, a map body
    // or such a string it stays "Unknown".
    std::string message = "Unknown";
    if (cancelled.response)
      if (const json::Object* body = cancelled.response->GetResultAsMap())
        if (const json::Value* m = body->Find("message"); m != nullptr && m->is_string()) message = m->as_string();
    u.Fail(*cancelled.error, fmt::format("Error running veljob stop command: {}", message));
  }
  utils::PrintStatus(0);
  return Ok();
}

Status RunLogDetail(LogDetailCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const LogTarget t = LogStart(runner, "logdetail", Prologue::kConfirm);
  // The range reaches only printLogs, so it has no effect when Follow is set.
  const auto [first, last] = getRange(runner.EventRange);
  const ContextPtr ctx = core::Context::Background();
  std::string run_id = runner.RunID;
  if (run_id.empty()) {
    auto newest = getLastRunID(ctx, t.scope.ProjectID, t.scope.SpaceID, t.job_id);
    if (!newest) u.Fail(newest.error(), PerScope(t.scope, "Error Finding RunID", t.job_id));
    run_id = *newest;
  }
  jb::JobRunsGetOptions o;
  o.JobID = t.job_id;
  o.RunID = run_id;
  SetScope(o, t.scope);
  // The run is read before its log, so the state used below can be older than the last events
  // printed. A failed read is not reported; it only leaves the state empty.
  auto read = Jobs()->JobRunsGetWithContext(ctx, &o);

  std::string state;
  if (runner.Follow) {
    const auto deadline = GetSettings().clock->After(GetSettings().follow_limit);
    state = processJobRunLogs(ctx, t.scope.ProjectID, t.scope.SpaceID, t.job_id, run_id, deadline).state;
  } else {
    LogPosition fresh;
    auto events = getLogs(ctx, t.scope.ProjectID, t.scope.SpaceID, t.job_id, run_id, fresh);
    if (!events) u.Fail(events.error(), PerScope(t.scope, "Error fetching logs", t.job_id));
    if (!printLogs(*events, first, last, runner.Legacy)) return std::unexpected(utils::WriteFailed());
  }
  if (utils::OutputLost()) return std::unexpected(utils::WriteFailed());
  // A state that came from following wins; the earlier read fills in only an empty one. Each level
  // of the answer is checked because any of them may be absent.
  if (state.empty() && !read.error && read.result && read.result->Entity && read.result->Entity->JobRun)
    state = utils::ptrValue(read.result->Entity->JobRun->State);
  const int64_t code = RunStatusCode(state);
  utils::PrintStatus(code, utils::StatusSpacing::kOperands);
  if (code != 0) u.NonZeroExit();
  return Ok();
}

Status RunLogSum(LogSumCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const LogTarget t = LogStart(runner, "logsum", Prologue::kNoConfirm);
  const std::vector<logResp> events = LogOrFail(t, runner.RunID, u);
  // Which events are the last Max is known only after the whole log is filtered, so they are held
  // back until then. The pointers refer into `events`, which must stay unchanged until they are
  // printed.
  std::vector<const logResp*> held;
  for (const logResp& e : events) {
    // The type is compared in its spelled-out form: "INFO" picks events of type "I", while "I"
    // picks none of them.
    if (!runner.Type.empty() && runner.Type != SummaryType(e.EventType)) continue;
    if (runner.Max > 0)
      held.push_back(&e);
    else if (!printEvent(runner.Legacy, e.OccurredAt, e.EventID, e.MsgID, e.EventDetail, SummaryType(e.EventType), e.User))
      return std::unexpected(utils::WriteFailed());
  }
  // Keeps the end of the list: 7 held events with a Max of 3 give a skip of 4, so indexes 4 to 6
  // are printed. With a Max of 0 or less nothing was held and the skip is 0.
  const size_t skip = held.size() > static_cast<size_t>(std::max<int64_t>(runner.Max, 0))
                          ? held.size() - static_cast<size_t>(runner.Max)
                          : 0;
  for (size_t i = skip; i < held.size(); ++i) {
    const logResp& e = *held[i];
    if (!printEvent(runner.Legacy, e.OccurredAt, e.EventID, e.MsgID, e.EventDetail, SummaryType(e.EventType), e.User))
      return std::unexpected(utils::WriteFailed());
  }
  utils::PrintStatus(0);
  return Ok();
}

Status RunLogNewest(LogNewestCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const LogTarget t = LogStart(runner, "lognewest", Prologue::kConfirm);
  const std::vector<logResp> events = LogOrFail(t, runner.RunID, u);
  // A log without events of the type gives 0. getMaxEID matches the type as fetched, such as "I",
  // not the SummaryType form that RunLogSum compares.
  utils::PrintOperands({"Newest id = ", std::to_string(getMaxEID(events, runner.Type))});
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
