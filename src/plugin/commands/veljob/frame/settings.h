#pragma once
// Every wait and count of the job tool, named once. Commands read them at each use; tests set
// them (most to milliseconds, the clock to a manual one) before any task starts.
#include <chrono>
#include <cstdint>
#include <memory>

#include "plugin/commands/veljob/frame/clock.h"

namespace tessel::core {
class Transport;
}

namespace tessel::plugin::commands::veljob {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Tick and minimum pause of one caller of the status poller.
struct PollerTimes {
  milliseconds tick;
  milliseconds min_pause;
};

struct Settings {
  // Every job-tool wait goes through this clock.
  utils::Clock* clock = &utils::SteadyClock();

  // Creating a run: the first back-off, doubled after each further failed try, and the tries.
  milliseconds create_backoff = 10s;
  int create_tries = 7;
  // Following a run: the pause between state reads and between log fetches, and the log
  // passes read after the run's final state.
  milliseconds run_poll = 1s;
  milliseconds log_pause = 1s;
  int final_log_passes = 6;
  // Waiting for a run to appear after its start.
  milliseconds run_appearance = 10s;
  // How long a followed run's log is followed (logdetail --follow).
  milliseconds follow_limit = 10'000s;

  // The status poller's callers.
  PollerTimes job_run_wait{10s, 5s};
  PollerTimes project_import{30s, 20s};
  PollerTimes zip_import{30s, 20s};
  PollerTimes project_export{30s, 20s};
  PollerTimes migration{60s, 20s};
  // A legacy import's poll that finds no progress pauses this long before it answers.
  milliseconds migration_stall = 60s;
  // A project export's archive download: the tries and the pause after each failed one.
  int export_download_tries = 10;
  milliseconds export_download_pause = 1s;
  // The export of all assets: the status poll's pause, its overall limit, the failed polls in a
  // row it bears, and the pause after a failed download (tries as above).
  milliseconds export_all_poll = 1s;
  milliseconds export_all_limit = 6h;
  int export_all_failures = 6;
  milliseconds export_all_download_pause = 60s;
  // The most bytes of the export archive's manifest read; a larger one fails the export.
  int64_t manifest_limit = int64_t{8} << 20;

  // The most pages one listing walk asks for, restarts included: a service that never ends a
  // listing fails it there.
  int64_t walk_pages = 10000;
  // The most entries one walk keeps (the runs of one job, the results of one search), far above
  // a real job's runs (150,000 seen); one more fails the walk naming the bound on entries kept.
  int64_t walk_runs = 500'000;

  // The deepest directory tree list-volume-files reads; a deeper one fails the listing.
  int64_t volume_tree_depth = 450;

  // Deadline of the whole paged lookup of a project by name.
  milliseconds project_lookup = 30s;

  // Pipelines: the lookup of a started pipeline's id (tries and the pause after each), the
  // wait for the followers, the pause before walking an iteration again, the pause before a
  // node's log is asked for again, the event log's failed requests in a row and the pause
  // after each.
  int pipeline_lookup_tries = 5;
  milliseconds pipeline_lookup_pause = 30s;
  milliseconds follower_wait = 60s;
  milliseconds iteration_pause = 1s;
  milliseconds node_retry = 10s;
  int event_log_tries = 11;
  milliseconds event_log_pause = 10s;
  // Tries at a node's own log outside loops, log_pause apart.
  int node_log_tries = 5;
  // Entries the pipeline log queue holds before its feed waits.
  int64_t log_queue_capacity = 1000;
  // The deepest nesting followed: pipeline nodes below a start node, loops inside loops.
  int max_nesting = 16;
  // Branch tasks the walks of one followed run take together (a walk inside a busy one takes one).
  int follow_width = 20;

  // The most of a raw answer held is core::AnswerLimits::answer (answers include archives of
  // exported assets).
  // The transport of the raw layer; null: the standard one the process shares (tests put a
  // stub here).
  std::shared_ptr<core::Transport> raw_transport;

  // HTTP time-out of the jobs client when following a run makes it (Jobs(jobs_client_timeout)).
  milliseconds jobs_client_timeout = 3s;

  // The worker pool's bounds, and how many tasks a fan-out (one task per project, space or
  // page) runs at once.
  int pool_min_workers = 5;
  int pool_max_workers = 20;
  int fan_out = 20;

  // cleanup-jobs: the pause between the scan of the scopes and the first delete.
  milliseconds cleanup_pause = 1s;
};

// The process's settings.
inline Settings& GetSettings() {
  static Settings settings;
  return settings;
}

}  // namespace tessel::plugin::commands::veljob
