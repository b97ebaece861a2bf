#pragma once
// Runs across many jobs: the active runs of every project or space (gathered by a bounded
// fan-out, one task per scope, into one collector), their clean-up and the pruning of finished
// runs on the worker pool, a job's information and the newest run of every job of a scope.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/records.h"
#include "plugin/commands/veljob/frame/clock.h"
#include "plugin/commands/veljob/frame/pool.h"
#include "plugin/commands/veljob/frame/printing.h"

namespace tessel::core {
class WalkBudget;
}  // namespace tessel::core

namespace tessel::sdk::jobv2 {
struct JobRun;
struct JobRuntimeConfiguration;
}  // namespace tessel::sdk::jobv2

namespace tessel::plugin::commands::veljob {

// The active runs of one scope (a space when `space`), each completed from its run and job
// records (each job read once). A failed search prints its line and gives none. The search's
// results count against `budget` too, when given.
std::optional<std::vector<ActiveRun>> processActiveRuns(const utils::Task& task, bool space, const OrielObject& scope,
                                                        core::WalkBudget* budget = nullptr);
// processActiveRuns over every scope, at most the fan-out width at once; each batch goes
// through one channel to one collector, and the list is returned once both have ended. The
// searches draw on one budget, the job tool's bounds on a walk: together they keep no more
// than one walk may. The number of scopes whose search failed goes to `unsearched` when given.
std::vector<ActiveRun> GatherActiveRuns(const utils::OrielArray& scopes, bool space, std::stop_token stop = {},
                                        int64_t* unsearched = nullptr);

// The order of list-active-runs: by the first switch set, else project name descending and job
// name ascending; equal keys by run id, so that the arrival order never shows.
enum class ActiveRunSort { kDefault, kTime, kJobName, kAssetType, kDuration, kState };
void SortActiveRuns(std::vector<ActiveRun>& runs, ActiveRunSort by);
// The table of list-active-runs; the duration is the span from the start to the clock's now.
std::string ActiveRunsTable(const std::vector<ActiveRun>& runs, bool space);

// Which gathered runs jobrunclean deletes: those of the job's name or id and of the run id (each
// when given), started no later than `before` (Unix seconds, when given).
struct CleanSelection {
  std::string name, id, run_id;
  std::optional<int64_t> before;
  bool dryrun = false;
};
// One pool job per scope and job, each deleting its runs in its own scope and counting into
// `counters`; with `before`, the first run whose start does not read ends the choice (`unparsed`).
struct Cleanup {
  std::vector<std::unique_ptr<utils::Job>> handlers;
  std::optional<ActiveRun> unparsed;
};
Cleanup CleanupHandlers(std::vector<ActiveRun> runs, const CleanSelection& select, utils::PoolCounters& counters);

// A --before value, YYYY-MM-DD:hh:mm:ss (a fraction may follow), as Unix seconds in UTC.
Result<int64_t> ParseBeforeTime(std::string_view text);
// A run's start, YYYY-MM-DDThh:mm:ss (a fraction may follow) and Z, as Unix seconds.
std::optional<int64_t> ParseStartedAt(std::string_view text);

// The runs of one job that prune deletes, newest first: past the newest `runs` (when not -1),
// else those created before the cut-off `days` calendar days before `now` (when not -1).
// `runs` must be sorted newest first.
std::vector<const sdk::jobv2::JobRun*> PruneCandidates(const std::vector<sdk::jobv2::JobRun>& runs, int64_t days,
                                                       int64_t runs_kept, utils::Clock::wall_time now);

// A job's or run's runtime configuration as jobinfo --list-params prints it; values of secret
// names read "[redacted]" and the platform's tokens are left out.
std::string ConfigurationText(const sdk::jobv2::JobRuntimeConfiguration& configuration);
// A job's catalog configuration as jobinfo --full prints it, hidden the same way at every depth.
json::Value RedactedConfiguration(json::Value configuration);

}  // namespace tessel::plugin::commands::veljob
