// waitforjob: the run to follow (given, the newest, or the first created after a reference
// time, waited for), followed by its state or its log, and its outcome.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "lib/datetime/datetime.h"
#include "lib/io/stdio.h"
#include "plugin/commands/veljob/jobs/follow.h"
#include "plugin/commands/veljob/jobs/jobruns.h"
#include "plugin/commands/veljob/jobs/run.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/numbers.h"
#include "plugin/commands/veljob/frame/poller.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/times.h"
#include "plugin/commands/veljob/veljob_commands_jobs.h"
#include "plugin/commands/veljob/jobs/waitforjob.h"
#include "sdk/jobv2/jobv2.h"
#include "sdk/jobv2/run_states.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace jb = sdk::jobv2;
using utils::Clock;

// "2023-01-01:12:12:12" in the local zone.
std::optional<Clock::wall_time> LocalStamp(std::string_view text) {
  static constexpr size_t kTimeAt = 10;  // the colon between the date and the time
  // The length and the colon are checked before the character is replaced, so a short text is
  // never indexed past its end. "2023-01-01:12:12:12" becomes "2023-01-01 12:12:12", and
  // ParseDateTime judges the rest.
  if (text.size() != 19 || text[kTimeAt] != ':') return std::nullopt;
  std::string spaced(text);
  spaced[kTimeAt] = ' ';
  auto civil = lib::datetime::ParseDateTime(spaced);
  if (!civil) return std::nullopt;
  return utils::LocalWallTime(*civil);
}

}  // namespace

int64_t ParseSinceNumber(std::string_view text) {
  int64_t v = 0;
  if (!utils::ParsePrefixedWhole(text, v)) return 0;  // not a number: counts as none
  // The clamp keeps the later subtraction from the current time within range: "99999m" counts as
  // 32767 minutes, a little under 23 days.
  return std::clamp<int64_t>(v, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
}

// Has three outcomes: a time, an empty optional when neither text is given, and a failure for a
// text that cannot be read. `after` wins, and `since` is then not even looked at.
Result<std::optional<Clock::wall_time>> SinceReference(std::string_view after, std::string_view since) {
  if (!after.empty()) {
    auto at = LocalStamp(after);
    if (!at) return std::unexpected(Error(fmt::format("cannot read \"{}\" as yyyy-mm-dd:hh:mm:ss", after)));
    return at;
  }
  if (since.empty()) return std::optional<Clock::wall_time>();
  const char unit = since.back();
  // The last character is the unit and the rest the number: at 12:00, "5m" gives 11:55. A bare "m"
  // has no number, counts as 0 and gives the current time. "5h" ends in the failure below.
  const int64_t n = ParseSinceNumber(since.substr(0, since.size() - 1));
  const Clock::wall_time now = GetSettings().clock->wall_now();
  if (unit == 'm') return std::optional(now - std::chrono::minutes(n));
  if (unit == 's') return std::optional(now - std::chrono::seconds(n));
  return std::unexpected(Error("Invalid format"));
}

// Lists the job's runs again and again until one was created after `reference` or the wait is
// over. A listing that fails ends the wait at once and is not tried again.
Result<std::string> waitForJobRun(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                  std::string_view job_id, Clock::wall_time reference, int64_t wait) {
  Clock& clock = *GetSettings().clock;
  // Saturated: a wait of any size is a deadline, never an overflowed sum.
  const auto deadline = clock.After(std::chrono::seconds(std::max<int64_t>(wait, 0)));
  const int64_t reference_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(reference.time_since_epoch()).count();
  for (bool first = true;; first = false) {
    auto runs = getJobRunList(ctx, project_id, space_id, job_id);
    if (!runs) return std::unexpected(runs.error());
    // Takes the first match in the order of the list, which need not be the earliest run. A run
    // without an id or a creation time is passed over.
    for (const jb::JobRun& r : *runs) {
      const std::string id = RunIDOf(r);
      if (id.empty() || !r.Metadata || !r.Metadata->CreatedAt) continue;
      // Strictly later: a run created in the very millisecond of the reference does not count.
      if (utils::timeInMillis(*r.Metadata->CreatedAt) > reference_ms) return id;
    }
    // Without a wait only the runs listed already count, however fast the listing came.
    if (wait <= 0 || clock.now() >= deadline)
      return std::unexpected(Error("Timedout waiting for job to start"));
    if (first) (void)lib::io::Print("Waiting for a job run...\n");
    // Sleeping no further than the deadline leaves room for one last listing there. With a wait of
    // 10 seconds and a run_appearance of 4, the lists are read at about 0, 4, 8 and 10 seconds.
    clock.SleepUntil(std::min(deadline, clock.After(GetSettings().run_appearance)), {});
  }
}

Status RunWaitForJob(WaitForJobCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner, Prologue::kNoConfirm);
  const std::string job_id = RunJobID(scope, runner.Job, runner.JobID, u);
  const ContextPtr ctx = core::Context::Background();
  Clock& clock = *GetSettings().clock;

  auto reference = SinceReference(runner.SinceTime, runner.Since);
  if (!reference)
    u.Fail(reference.error(), !runner.SinceTime.empty()
                                  ? fmt::format("Error processing Before time(yyyy-mm-dd:hh:ss): {}", runner.SinceTime)
                                  : std::string("duration must be m or s, example: --since 5m or --since 5s"));
  std::string run_id = runner.RunID;
  // A reference time overrides a given run id, which is replaced by the run found.
  if (*reference) {
    auto found = waitForJobRun(ctx, scope.ProjectID, scope.SpaceID, job_id, **reference, runner.Wait);
    if (!found) u.Fail(found.error(), "Error waiting for job");
    run_id = *found;
  } else if (run_id.empty()) {
    auto newest = getLastRunID(ctx, scope.ProjectID, scope.SpaceID, job_id);
    // Any failure to get the newest run, not just a job without runs, leads to waiting for one
    // created from now on. If that fails too, its error is the one reported.
    if (!newest) newest = waitForJobRun(ctx, scope.ProjectID, scope.SpaceID, job_id, clock.wall_now(), runner.Wait);
    if (!newest) u.Fail(newest.error(), "Error waiting for job");
    run_id = *newest;
  }

  // Taken after the run was found, so the time in the outcome block leaves out the wait for it to
  // appear.
  const auto start = clock.now();
  jb::JobRunsGetOptions o;
  o.JobID = job_id;
  o.RunID = run_id;
  SetScope(o, scope);
  auto read = Jobs()->JobRunsGetWithContext(ctx, &o);
  utils::PrintLine("Job Run ID: " + run_id);

  std::string state;
  // The poller's status function: the run read again, its state mapped to the poller's words
  // (as the service gives it when asked with -1).
  auto run_state = [&](int64_t n) -> std::pair<std::string, int64_t> {
    read = Jobs()->JobRunsGetWithContext(ctx, &o);
    // An unreadable answer does not end the polling: it gives `state`, which is still empty
    // whenever this function runs.
    if (read.error || !read.result || !read.result->Entity || !read.result->Entity->JobRun) return {state, n};
    const std::string s = utils::ptrValue(read.result->Entity->JobRun->State);
    if (n == -1) return {s, 10};
    // Failed and canceled runs are named before the general test for a final state, so that they
    // cannot come out as "completed".
    if (s == "Failed") return {"failed", n};
    if (s == "Canceled") return {"canceled", n};
    if (sdk::jobv2::IsFinalRunState(s)) return {"completed", n};
    return {s, n};
  };
  if (runner.Log) {
    // Without a wait the deadline is the present moment.
    const auto deadline = runner.Wait > 0 ? clock.After(std::chrono::seconds(runner.Wait)) : clock.now();
    state = processJobRunLogs(ctx, scope.ProjectID, scope.SpaceID, job_id, run_id, deadline).state;
  } else {
    (void)utils::waitForCompletion("", runner.Wait, GetSettings().job_run_wait, run_state);
  }
  // Polling leaves `state` empty, as its result is dropped, and following the log may do so too.
  // The -1 asks for the service's own word, such as "Failed", and not the poller's "failed". If
  // the wait ran out first, this is the state the run is in at that moment.
  if (state.empty()) state = run_state(-1).first;

  const int64_t code = RunStatusCode(state);
  utils::PrintLine("Current Job Status: " + state);
  (void)lib::io::Print(RunOutcomeText(code, std::chrono::duration<double>(clock.now() - start).count()));
  // Ok is still returned: the command did its work, and the run's bad outcome shows in the exit
  // status alone.
  if (code != 0) u.NonZeroExit();
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
