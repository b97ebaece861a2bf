#pragma once
// Waiting for one run of a job while printing its log as it grows, and the run states' status
// codes. The run command, logdetail --follow and waitforjob follow runs with processJobRunLogs.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/frame/clock.h"

namespace tessel::plugin::commands::veljob {

// The status code of a job run's or a pipeline run's state: 0 "Completed", 1 with warnings, 3
// with errors, 4 "Failed", 5 "Canceled", -1 any other text.
int64_t RunStatusCode(std::string_view state);
// Whether the state ends the wait for a run: "Completed", "Failed", "Canceled",
// "CompletedWithErrors" and "CompletedWithWarnings".
bool IsFinalState(std::string_view state);

// The run's state as last seen, and the failure of a read of the run.
struct RunWait {
  std::string state;
  std::optional<Error> error;
  // The log was read to its end: its last message came, or the run was final and the rest of
  // the log was read without a stop or a failed last fetch.
  bool whole = false;
};

// Reads the run once; without a deadline (on the settings' clock) that state is the answer.
// With one, a state poller and a log follower run as two tasks while this thread waits for
// the run's final state, the log's last message or the deadline; both tasks are stopped and
// joined before it returns. After the log's end the run is read every run_poll until its state
// is final or the deadline passes; after the run's end the rest of the log is read in at most
// final_log_passes passes. The log's events are printed once each, in order. A stop of `stop`
// ends the wait as its deadline does. `begun`, when given, is called once the run's first read
// came, before anything of it is printed (a caller's header goes out only then).
RunWait processJobRunLogs(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                          std::string_view job_id, std::string_view run_id,
                          std::optional<utils::Clock::time_point> deadline, std::stop_token stop = {},
                          const std::function<void()>& begun = {});

}  // namespace tessel::plugin::commands::veljob
