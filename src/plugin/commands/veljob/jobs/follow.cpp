// Following a run: the state poller and the log follower as two tasks of one group, the
// waiting path on the caller's thread.
#include "plugin/commands/veljob/jobs/follow.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/jobs/runlogs.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/tasks.h"
#include "sdk/jobv2/jobv2.h"
#include "sdk/jobv2/run_states.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace jb = sdk::jobv2;

// The states with an outcome code; the spaced forms carry a code but are no run state, so they
// end no wait.
struct StateCode {
  std::string_view state;
  int64_t code;
};
constexpr StateCode kStateCodes[] = {
    {"Completed", 0},
    {"CompletedWithWarnings", 1},
    {"Completed with warning", 1},
    {"CompletedWithErrors", 3},
    {"Completed with error", 3},
    {"Failed", 4},
    {"Canceled", 5},
};

const StateCode* StateOf(std::string_view state) {
  for (const StateCode& s : kStateCodes)
    if (s.state == state) return &s;
  return nullptr;
}

// What the poller, the follower and the waiting path share.
struct Follow {
  std::string_view project_id, space_id, job_id, run_id;

  // The latest run record and the last seen state.
  std::mutex run_mu;
  std::shared_ptr<jb::JobRun> latest;
  std::string last_seen = "None";

  // The log's reading position; a whole reading pass holds it.
  std::mutex log_mu;
  bool end_of_log = false;
  LogPosition position;
  int64_t print_from = 0, prev_print_from = 0;
  std::vector<logResp> held;

  // What the waiting path waits for.
  std::mutex done_mu;
  std::condition_variable_any done_cv;
  bool job_done = false, log_done = false;

  std::string StateLocked() const {
    if (!latest || !latest->Entity || !latest->Entity->JobRun) return last_seen;
    return latest->Entity->JobRun->State.value_or("Nil");
  }
  std::string CurrentState() {
    std::lock_guard lock(run_mu);
    return StateLocked();
  }
  void Hold(std::shared_ptr<jb::JobRun> run) {
    std::lock_guard lock(run_mu);
    latest = std::move(run);
  }
  void Signal(bool Follow::*flag) {
    {
      std::lock_guard lock(done_mu);
      this->*flag = true;
    }
    done_cv.notify_all();
  }
  sdk::runtime::Response<jb::JobRun> ReadRun(const ContextPtr& ctx) const {
    jb::JobRunsGetOptions o;
    o.JobID = std::string(job_id);
    o.RunID = std::string(run_id);
    SetScope(o, project_id, space_id);
    return Jobs()->JobRunsGetWithContext(ctx, &o);
  }
  Result<std::vector<logResp>> Fetch(const ContextPtr& ctx) {
    return getLogs(ctx, project_id, space_id, job_id, run_id, position);
  }
};

void Poll(Follow& f, const utils::Task& task) {
  utils::Clock& clock = *GetSettings().clock;
  for (;;) {
    auto run = f.ReadRun(task.ctx);
    if (task.stop.stop_requested()) return;
    const bool read = !run.error && run.result;
    std::string state, seen;
    {
      std::lock_guard lock(f.run_mu);
      f.latest = read ? run.result : nullptr;
      state = f.StateLocked();
      seen = f.last_seen;
    }
    if (read) {
      printDebug("Got Job Run State", state, seen);
      if (IsFinalState(state)) return f.Signal(&Follow::job_done);
      if (state != seen) {
        std::lock_guard lock(f.run_mu);
        f.last_seen = state;
        continue;
      }
    } else if (run.error && run.error->message() == "Not Found") {
      // The record held after a failed read is none.
      utils::PrintOperands({"Job run not found", "<nil>"});
      return f.Signal(&Follow::job_done);
    }
    if (!clock.SleepFor(GetSettings().run_poll, task.stop)) return;
  }
}

void FollowLog(Follow& f, const utils::Task& task) {
  utils::Clock& clock = *GetSettings().clock;
  for (;;) {
    bool fetch = false, pause = false;
    {
      std::lock_guard lock(f.log_mu);
      fetch = !f.end_of_log && f.CurrentState() == "Running";
      pause = f.print_from == f.prev_print_from;
    }
    // Nothing new came in the last pass: wait before asking again.
    if (fetch && pause && !clock.SleepFor(GetSettings().log_pause, task.stop)) return;
    {
      std::unique_lock lock(f.log_mu);
      if (fetch) {
        printDebug("Get Logs");
        auto logs = f.Fetch(task.ctx);
        // A fetch the stop cut short changes nothing; one that came is printed.
        if (!logs && task.stop.stop_requested()) return;
        if (!logs) {
          // A failed fetch keeps the position, so no line is printed twice; the next pass waits.
          f.prev_print_from = f.print_from;
          lock.unlock();
          if (!clock.SleepFor(GetSettings().log_pause, task.stop)) return;
          continue;
        }
        f.held = std::move(*logs);
      }
      printDebug("Print Logs", f.prev_print_from, f.print_from);
      // A log no reader gets any more ends the wait.
      if (!printLogs(f.held, f.print_from, -1, false)) {
        lock.unlock();
        return f.Signal(&Follow::log_done);
      }
      f.prev_print_from = f.print_from;
      const int64_t max = getMaxEID(f.held);
      // The position only moves on: an answer holding fewer events prints nothing again.
      f.print_from = std::max(f.print_from, max != 0 && !f.held.empty() ? max + 1 : max);
      if (!f.held.empty() && isLastMessage(f.held.back().EventDetail)) {
        f.end_of_log = true;
        lock.unlock();
        return f.Signal(&Follow::log_done);
      }
    }
    if (!clock.SleepFor(GetSettings().log_pause, task.stop)) return;
  }
}

// After the run's end: the rest of the log, in at most final_log_passes passes, ended by the
// stop; true when it was read to its end (its last message, or a last fetch that came).
bool ReadRestOfLog(Follow& f, const ContextPtr& ctx, std::stop_token stop) {
  utils::Clock& clock = *GetSettings().clock;
  std::lock_guard lock(f.log_mu);
  const int passes = GetSettings().final_log_passes;
  bool came = false;
  for (int pass = 0; pass < passes && !f.end_of_log; ++pass) {
    if (stop.stop_requested() || (ctx && ctx->Done())) return false;
    auto logs = f.Fetch(ctx);
    came = logs.has_value();
    if (logs) {
      const std::vector<logResp>& got = *logs;
      if (!printLogs(got, f.print_from, -1, false)) break;
      f.print_from = std::max(f.print_from, getMaxEID(got) + 1);
      if (!got.empty() && isLastMessage(got.back().EventDetail)) {
        f.end_of_log = true;
        break;
      }
    }
    // A stop within the pause before a pass to come cuts the rest.
    if (!clock.SleepFor(GetSettings().log_pause, stop) && pass + 1 < passes) return false;
  }
  return f.end_of_log || came;
}

}  // namespace

int64_t RunStatusCode(std::string_view state) {
  const StateCode* s = StateOf(state);
  return s != nullptr ? s->code : -1;
}

bool IsFinalState(std::string_view state) { return sdk::jobv2::IsFinalRunState(state); }

RunWait processJobRunLogs(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                          std::string_view job_id, std::string_view run_id,
                          std::optional<utils::Clock::time_point> deadline, std::stop_token stop,
                          const std::function<void()>& begun) {
  const Settings& settings = GetSettings();
  utils::Clock& clock = *settings.clock;
  // Made here only when no caller made it before.
  Jobs(settings.jobs_client_timeout);
  Follow f{.project_id = project_id, .space_id = space_id, .job_id = job_id, .run_id = run_id};
  auto first = f.ReadRun(ctx);
  if (!first.error) f.Hold(first.result);
  if (first.error || !deadline) return {f.CurrentState(), std::move(first.error)};
  if (begun) begun();

  enum class End { kJob, kLog, kTime } end = End::kTime;
  {
    // A stop of the caller (a pipeline run's follower) stops the poller and the log's reader.
    utils::TaskGroup group(stop);
    group.Start([&f](const utils::Task& task) { Poll(f, task); });
    group.Start([&f](const utils::Task& task) { FollowLog(f, task); });
    {
      std::unique_lock lock(f.done_mu);
      clock.WaitUntil(f.done_cv, lock, group.token(), *deadline, [&f] { return f.job_done || f.log_done; });
      end = f.job_done ? End::kJob : f.log_done ? End::kLog : End::kTime;
    }
    // The poller may still see the final state.
    if (end == End::kLog && !utils::OutputLost()) clock.SleepUntil(std::min(clock.After(settings.log_pause), *deadline), group.token());
    group.stop();
    group.join();
  }
  if (end == End::kTime) return {f.CurrentState(), std::nullopt};

  // Read back every run_poll until the state is final or the deadline passed.
  for (std::string state = f.CurrentState(); !IsFinalState(state); state = f.CurrentState()) {
    if (clock.now() >= *deadline || stop.stop_requested() || utils::OutputLost()) return {state, std::nullopt};
    auto run = f.ReadRun(ctx);
    if (run.error) return {"Unknown", std::move(run.error)};
    f.Hold(run.result);
    if (IsFinalState(f.CurrentState())) break;
    clock.SleepUntil(std::min(clock.After(settings.run_poll), *deadline), stop);
  }
  RunWait out{f.CurrentState(), std::nullopt};
  if (!stop.stop_requested() && !utils::OutputLost()) out.whole = ReadRestOfLog(f, ctx, stop);
  return out;
}

}  // namespace tessel::plugin::commands::veljob
