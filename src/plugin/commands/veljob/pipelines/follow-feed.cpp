// The event-log feed of a followed run: the run's log polled, each new entry sent once.
#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/pipelines/follow-parts.h"
#include "plugin/commands/veljob/pipelines/pipeline-follow.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {

using namespace follower;

namespace {

// A 64-bit digest (FNV-1a) of an entry's key: created_at, event_type and message joined.
uint64_t EntryKey(const PipelineLog& e) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::string_view piece) {
    for (unsigned char c : piece) h = (h ^ c) * 1099511628211ull;
  };
  mix(e.CreatedAt);
  mix(e.EventType);
  mix(e.Message);
  return h;
}

// The feed's pause after a fetch that succeeded: cut short once the run is final, so its last
// fetch comes at once.
bool SleepUnlessFinishing(utils::Clock& clock, utils::Clock::duration d, std::stop_token stop,
                          FeedState* state) {
  if (!state) return clock.SleepFor(d, stop);
  std::unique_lock lock(state->mu);
  clock.WaitUntil(state->cv, lock, stop, clock.After(d), [&] { return state->finishing.load(); });
  return !stop.stop_requested();
}

}  // namespace

void getPipelineLogs(const FollowedRun& run, const utils::Task& task, utils::Channel<PipelineLog>& logs,
                     FeedState* state) {
  const Settings& s = GetSettings();
  utils::Clock& clock = WalkClock();
  auto finishing = [&] { return state && state->finishing.load(); };
  // Why the last fetch brought nothing; none once one succeeded.
  std::optional<Error> unread;
  auto unread_line = [&](const Error& e) {
    return utils::OperandsLine({"Failed to call get pipeline run logs for ", run.run_id, " Error: ", e.message()});
  };
  auto quit = [&] {
    // Cut while the run's last entries were not read: said, as after the last failed try.
    if (finishing() && unread) PrintWhole(unread_line(*unread));
    printDebug("quit channel on getPipelineLogs ");
    logs.close();
  };
  // The entries sent, by a digest of their key: a large message is not kept a second time.
  std::unordered_set<uint64_t> seen;
  RawRequest request =
      PipelineRequest(PipelineCall::kRunLogs, run.project_id, run.space_id, {}, {{"run_id", run.run_id}});
  if (request.error)
    utils::PrintOperands(
        {"Failed to build request to get pipeline run logs for ", run.run_id, " Error: ", request.error->message()});
  // Once the run is final the feed fetches until a fetch made a poll after the final state
  // brings nothing new: an entry written just after the final state still comes.
  std::optional<utils::Clock::time_point> final_seen;
  const auto drain_pause = std::min(s.log_pause, s.run_poll);
  int tries = 0;
  for (;;) {
    if (task.stop.stop_requested()) return quit();
    // The entries sent are out first (those still in the queue before the printer too), so a
    // large one is not held by the printer and by the next fetch at once.
    if (!Printer::Out().AwaitQueuedAtMost(kPrintBacklog, task.stop)) return quit();
    // Nobody reads any more: nothing more is asked for.
    if (Printer::Out().failed()) {
      unread.reset();
      return quit();
    }
    const bool draining = finishing();
    if (draining && !final_seen) final_seen = clock.now();
    const auto asked = clock.now();
    RawAnswer answer = pipelineGetRestAPI(run.authenticator, request, task.ctx);
    if (answer.error) {
      unread = answer.error;
      // The pause between failed fetches holds after the final state too; the wait's end, which
      // never waits for it, ends it by the stop.
      if (state) state->Set(&FeedState::resting, true);
      const bool slept = clock.SleepFor(PauseBeforeRetry(*answer.error, s.event_log_pause), task.stop);
      if (state) state->Set(&FeedState::resting, false);
      if (!slept) return quit();
      printDebug("Failed to get logs try#:", ++tries);
      if (tries >= s.event_log_tries) {
        PrintWhole(unread_line(*answer.error));
        logs.close();
        return;
      }
      continue;
    }
    tries = 0;
    unread.reset();
    // The body goes as it is decoded: a large entry is held by the text and the entry alone.
    PipelineLogs got;
    const Status decoded = DecodeAnswer(std::move(answer.body), got);
    if (!decoded)
      PrintWhole(utils::OperandsLine({"Failed to read get pipeline run logs for ", run.run_id, " Error: ", decoded.error().message()}));
    // Every entry of a new key, whatever the number of entries: a changed entry counts too.
    int fresh = 0;
    if (got.Logs) {
      for (PipelineLog& entry : *got.Logs) {
        if (!seen.insert(EntryKey(entry)).second) continue;
        ++fresh;
        // Counted in the printer's backlog from here: the next fetch waits for it to be out.
        Printer::Out().Handed(entry.Message.size());
        if (logs.send(std::move(entry), task.stop) != utils::ChannelStatus::kOk) return quit();
      }
    }
    if (draining && fresh == 0 && asked - *final_seen >= s.run_poll) return quit();
    if (task.stop.stop_requested()) return quit();
    // A growing log is fetched a poll apart, as an unchanged one is.
    if (draining) {
      if (!clock.SleepFor(drain_pause, task.stop)) return quit();
    } else if (!SleepUnlessFinishing(clock, s.log_pause, task.stop, state)) {
      return quit();
    }
  }
}

}  // namespace tessel::plugin::commands::veljob
