#pragma once
// Running a job: the creation of a run with its retries, the outcome block and the hook by which
// pipeline jobs are run. RunRun (the `run` command) is declared with the command table.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/authenticators.h"
#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/commands.h"

namespace tessel::plugin::commands::veljob {

// What one try of a creation came to: the answer's status (0: none came) and its failure.
struct CreateTry {
  int64_t status = 0;
  std::optional<Error> error;
};

// Tries `attempt` at most create_tries times. A try that fails with an answer of 500 or more is
// followed, when another try remains, by a pause on the settings' clock (create_backoff, doubled
// after each); any other failure, or no answer, ends at once. The last try's outcome.
CreateTry CreateWithRetries(const std::function<CreateTry()>& attempt);

// The outcome block: an empty line, the time taken and the status line. A pipeline prints the
// "submitted" form for every code but 0.
// A pipeline run whose node logs were not all printed (`incomplete`) is never "successful".
std::string RunOutcomeText(int64_t code, double seconds, bool pipeline = false, bool incomplete = false);

// The failure context of a job looked up by name for a run: "Error Finding Job, project: <id>,
// job: <name>" ("space: <id>" in a space).
struct Scope;
std::string FindingJob(const Scope& scope, std::string_view job);
// The job of the run commands: `id` when given, else the one named `name`; a failed or empty
// lookup ends the command under FindingJob.
std::string RunJobID(const Scope& scope, const std::string& name, const std::string& id, Utilities& u);

// What a pipeline job's run is given, and what it comes to: a status code, or a failure with
// its context.
struct PipelineJobRun {
  std::string project_id, space_id, pipeline_id, job_id;
  std::vector<std::string> params;
  std::vector<std::string> paramsets;
  std::string param_file;
  std::vector<std::string> env;
  int64_t wait = 0;
  std::shared_ptr<core::Authenticator> authenticator;
  std::string version;  // empty: the pipeline id followed by "-0"
};
struct PipelineOutcome {
  int64_t code = 0;
  std::string context;
  std::optional<Error> error;
  // Some node logs were not printed (the lines said which): the command ends with status 1
  // after the outcome lines.
  bool incomplete = false;
};
// Runs an "orchestration_flow" job: the pipelines wing puts runPipeline here when the program
// starts (a test may put another); empty, the run fails.
using RunPipelineFn = std::function<PipelineOutcome(const ContextPtr&, const PipelineJobRun&)>;
RunPipelineFn& RunPipelineHook();

}  // namespace tessel::plugin::commands::veljob
