#pragma once
// The `job` command group: the generated job and run commands, `run create` taken over (job
// reuse and waiting), `run logs` streamed, and the hand-written `run wait` and
// `run download-results`.
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/cli/command.h"
#include "plugin/commands/jobv2/jobv2_commands.h"
#include "utils/utils.h"
#include "utils/wait.h"

namespace tessel::sdk::config {
struct Configuration;
}

namespace tessel::plugin::commands::jobv2 {

// Activates the jobs service once per process through the shared utilities.
void InitServiceOrDie(sdk::config::Configuration& configuration, utils::Utils& u);

// True when the activation found no current profile or one on the public cloud (the profile's
// own test, the one the group's activation hook uses); false before any activation.
bool IsPublicCloud();

// The whole `job` tree: the generated commands, then `run wait` and `run download-results`.
std::unique_ptr<lib::cli::Command> GetAllCommands(utils::Utils& u);

// ---- run creation and waiting ----

// Hits of the job search by name read per request; only a hit of exactly that name counts.
inline int64_t jobSearchLimit = 100;

// The text in a refused create that says the job exists by now (so it can be found).
inline constexpr std::string_view kJobExistsMarker = "A job with the same name already exists ";

// The id of the first job asset named exactly `name` in the scope, or none.
std::optional<std::string> findJobByName(const std::string& name, const std::string& space_id,
                                         const std::string& project_id, utils::Utils& u);
// The id of the job to run: found by name, else created; a create refused because the name is
// taken by now searches again (`retries` times).
std::string jobCreateOrReuse(const sdk::jobv2::JobsCreateOptions& options, utils::Utils& u, int retries);

// One poll of a run: the run read (null when the answer holds none).
struct RunRead {
  std::shared_ptr<sdk::jobv2::JobRun> run;
};
// The run's state; empty without a run record.
std::string RunState(const sdk::jobv2::JobRun* run);
utils::Poll<RunRead> isJobRunReady(const sdk::jobv2::JobRunsGetOptions& options, utils::Utils& u,
                                   utils::WaitErrorHandler& handler);
// Polls until the run ends; the run and, for "Failed", the error holding the run's reason.
std::pair<RunRead, utils::OptError> WaitForRun(utils::Utils& u, const sdk::jobv2::JobRunsGetOptions& options);
// Prints the finished run (or the failure report) and ends with status 1 when it did not
// complete: "Failed", "Canceled" and "CompletedWithErrors".
void ProcessFinishedRun(utils::Utils& u, const RunRead& read, const utils::OptError& error);

// ---- run logs ----

// Prints the lines of the answer's "results" list as they arrive; the other members are
// skipped, and reading stops at the end of the list. A broken or cut answer is the error.
Status StreamLogLines(const std::shared_ptr<core::Reader>& body, utils::Utils& u);
// The answer copied to `out` as it arrives (the JSON and YAML forms), each piece flushed as it
// is read; a failed write ends it at once, the body read no further.
Status CopyLogBody(core::Reader& body, std::ostream& out);

// ---- run results ----

// "job_run/<run id>/outputs/<name>".
std::string ResultSourceKey(std::string_view run_id, std::string_view name);
// Refuses a name or run id that could leave the run's outputs folder or change the key's
// meaning as a URL path ("/", "\", "..", "?", "#", "%").
Status CheckResultKeyPart(std::string_view what, std::string_view part);

// The private-installation download of one result: writes the file at `key` to `path` ("-":
// standard output) through the asset-files service, or ends the command. Replaceable (tests).
using ResultDownload = std::function<void(utils::Utils& u, lib::cli::Command& command, const std::string& name,
                                          const std::string& path, const std::string& key)>;
ResultDownload& DownloadResultThroughAssetFiles();

}  // namespace tessel::plugin::commands::jobv2
