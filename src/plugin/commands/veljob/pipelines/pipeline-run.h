#pragma once
// Running a pipeline through a job and waiting for the run: the event-log messages that start a
// follower, and the pipelines the run's flow document names. A run state's outcome code is
// RunStatusCode's, as for any job run.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/authenticators.h"
#include "lib/base/error.h"
#include "plugin/commands/veljob/pipelines/pipeline.h"
#include "plugin/commands/veljob/jobs/run.h"
#include "plugin/commands/veljob/frame/clock.h"

namespace tessel::plugin::commands::veljob {

// What an event-log message says: a node id; "Pipeline" and the started run's id; a job's asset
// path and its run id; a loop's pipeline, iteration and "control_parallel_for"; else nothing.
struct ParsedMessage {
  std::string kind, id, marker;
  bool operator==(const ParsedMessage&) const = default;
};
ParsedMessage parseMessage(std::string_view project_id, std::string_view space_id, std::string_view message);

// One event-log entry as a block of five labelled lines after an empty one, printed whole.
void printPipeline(PipelineLog entry);
// "{[{a 1} {b 2}]}"
std::string ParamLine(const std::vector<ParamSpec>& params);

// None when the job runs this pipeline (asset_ref and the "orchestration_flow" type), else
// "Job specified does not belong to the pipeline: <id>" or the client's error.
Status checkJob(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                std::string_view job_id, std::string_view pipeline_id);

// The followers of one wait: how many are under way, and the pipelines that have one.
struct FollowerCount {
  std::mutex mu;
  std::condition_variable_any cv;
  int64_t count = 0;
  // Lookups of a started pipeline under way: they hold the end within the wait only.
  int64_t looking = 0;
  std::set<std::string> started;
  // The run's pipelines were read (FollowedRun::pipelines is set and no longer changes), or
  // could not be chained; why the last read of the flow failed.
  bool mapped = false;
  std::optional<Error> map_failed;
  std::optional<Error> unread;

  void Leave() {
    {
      std::lock_guard lock(mu);
      --count;
    }
    cv.notify_all();
  }
};
// True when the limit passed before no follower was left.
bool waitTimeout(FollowerCount& followers, utils::Clock::duration limit);

// Runs the pipeline's job and, with a wait, follows the run: the outcome code, or a failure with
// its context. The outcome of the run is never a failure.
PipelineOutcome runPipeline(const ContextPtr& ctx, const PipelineJobRun& run);

}  // namespace tessel::plugin::commands::veljob
