// The run command: a job's run created with its parameters, followed to its end, and its outcome.
#include "plugin/commands/veljob/jobs/run.h"

#include <fmt/format.h>

#include <chrono>

#include "lib/io/stdio.h"
#include "plugin/commands/veljob/jobs/follow.h"
#include "plugin/commands/veljob/jobs/jobs.h"
#include "plugin/commands/veljob/jobs/parameters.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/numbers.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/veljob_commands_jobs.h"
#include "sdk/jobv2/jobv2.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace jb = sdk::jobv2;

// The job's configuration as a run request's: its variables and every member it does not
// declare; env_id when it has one; flow_limits with warn_limit when a limit is given.
std::shared_ptr<jb::JobRunPostBodyJobRunConfiguration> RunConfiguration(const jb::JobEntityJob& job,
                                                                        int64_t warn_limit) {
  // Builds a new object and leaves the job's configuration as it is. A job without a configuration
  // still gets one here, holding at most the warning limit.
  auto out = std::make_shared<jb::JobRunPostBodyJobRunConfiguration>();
  const jb::JobRuntimeConfiguration* config = job.Configuration.get();
  if (config != nullptr) {
    out->EnvVariables = config->EnvVariables;
    if (config->GetProperties()) out->SetProperties(*config->GetProperties());
    // The job's configuration declares env_id as a field, so the copy of undeclared members does
    // not bring it along.
    if (config->EnvID) out->SetProperty("env_id", json::Value(*config->EnvID));
  }
  if (warn_limit > 0) {
    // Starts from a copy of the job's limits so that the others survive: {"a": 5, "warn_limit":
    // 10} with a limit of 50 becomes {"a": 5, "warn_limit": 50}. A flow_limits that is not an
    // object is replaced.
    const json::Value* limits = config != nullptr ? config->GetProperty("flow_limits") : nullptr;
    json::Object object = limits != nullptr && limits->is_object() ? limits->as_object() : json::Object();
    object["warn_limit"] = json::Value(warn_limit);
    out->SetProperty("flow_limits", json::Value(std::move(object)));
  }
  return out;
}

// A failed creation's error with the answer's "reason", when its body is an object holding one.
Error CreationError(const sdk::runtime::Response<jb::JobRun>& r) {
  // Needs a response whose error is set; call it only after checking that.
  const Error& e = *r.error;
  if (r.response)
    if (const json::Object* body = r.response->GetResultAsMap())
      if (const json::Value* reason = body->Find("reason"))
        return Error(fmt::format("{}:{}", e.message(), utils::GenericText(*reason)), e.detail());
  return e;
}

// The runtime job id is preferred, and the asset id of the metadata is used when it is absent.
std::string RunID(const jb::JobRun& run) {
  if (run.Entity && run.Entity->JobRun && run.Entity->JobRun->RuntimeJobID) return *run.Entity->JobRun->RuntimeJobID;
  return utils::ptrValue(run.Metadata ? run.Metadata->AssetID : std::nullopt);
}

// `start` must come from the same settings clock, or the difference means nothing.
double SecondsSince(utils::Clock::time_point start) {
  return std::chrono::duration<double>(GetSettings().clock->now() - start).count();
}

}  // namespace

std::string FindingJob(const Scope& scope, std::string_view job) {
  return !scope.ProjectID.empty() ? fmt::format("Error Finding Job, project: {}, job: {}", scope.ProjectID, job)
                                  : fmt::format("Error Finding Job, space: {}, job: {}", scope.SpaceID, job);
}

// A given id is returned without any lookup. A name that resolves to an empty id is treated like
// one that is not found.
std::string RunJobID(const Scope& scope, const std::string& name, const std::string& id, Utilities& u) {
  if (!id.empty()) return id;
  auto found = findJob(core::Context::Background(), scope.ProjectID, scope.SpaceID, name);
  if (!found || found->empty()) u.Fail(found ? Error("Failed to find the Job " + name) : found.error(), FindingJob(scope, name));
  // Relies on Fail ending the command, since `found` may hold an error here.
  return *found;
}

// Makes at least one attempt, whatever create_tries says, and returns the last one. With three
// tries and a backoff of 1 second, a service that keeps answering 500 is called, waited on for 1
// second, called, waited on for 2 seconds and called a last time.
CreateTry CreateWithRetries(const std::function<CreateTry()>& attempt) {
  const Settings& settings = GetSettings();
  auto pause = settings.create_backoff;
  for (int tries = 1;; ++tries) {
    CreateTry got = attempt();
    if (!got.error || tries >= settings.create_tries) return got;
    // Only a service fault is tried again; the pause comes before a real retry only.
    if (got.status < 500) return got;
    printDebug("Http error occurred", got.status, got.error);
    settings.clock->SleepFor(pause, {});
    pause *= 2;
  }
}

// `incomplete` matters only for code 0. Any other code reads "submitted" when it is negative or
// the job is a pipeline, else "completed": code 2 after 12.6 seconds for a flow prints "Job run
// completed" with 13 secs.
std::string RunOutcomeText(int64_t code, double seconds, bool pipeline, bool incomplete) {
  const std::string secs = fmt::format("{:.0f}", seconds);
  if (code == 0)
    return fmt::format("\nJob run {}, time taken  {}  secs\n{}\n", incomplete ? "submitted" : "successful", secs,
                       utils::StatusLine(0));
  const bool submitted = code < 0 || pipeline;
  return fmt::format("\nJob run {}, time taken  {}  secs\n{}\n", submitted ? "submitted" : "completed", secs,
                     utils::StatusLine(code, utils::StatusSpacing::kOperands));
}

// Resolves the job, then branches on what it runs: a pipeline is handed to the registered hook,
// while a flow is read, merged with the given values, created as a run and followed here. The
// given values go into the run request only; the stored job is not updated.
Status RunRun(RunCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const ContextPtr ctx = core::Context::Background();
  utils::Clock& clock = *GetSettings().clock;
  std::string job_id = runner.JobID;
  if (job_id.empty()) {
    auto found = findJob(ctx, scope.ProjectID, scope.SpaceID, runner.Job);
    if (!found) u.Fail(found.error(), FindingJob(scope, runner.Job));
    job_id = *found;
  }
  Jobs();
  const JobType type = checkJobType(ctx, scope.ProjectID, scope.SpaceID, job_id);
  if (type.asset_ref_type == kPipelineJobType) {
    auto authenticator = VelJobCredentials();
    if (!authenticator) u.Fail(authenticator.error(), "Error creating authenticator");
    // The reported time starts here, after the job and the credentials have been found.
    const auto start = clock.now();
    RegisterWingParts();
    const RunPipelineFn& run_pipeline = RunPipelineHook();
    // The hook stays unset until something assigns it, so it is tested before the call to end with
    // a message.
    if (!run_pipeline) u.Fail(Error("pipeline jobs cannot be run by this version of tessel"), "Error running job");
    PipelineOutcome outcome = run_pipeline(
        ctx, {.project_id = scope.ProjectID, .space_id = scope.SpaceID, .pipeline_id = type.asset_ref,
              .job_id = job_id, .params = runner.Param, .paramsets = runner.Paramset, .param_file = runner.ParamFile,
              .env = runner.Env, .wait = runner.Wait, .authenticator = *authenticator});
    if (outcome.error) u.Fail(*outcome.error, outcome.context);
    (void)lib::io::Print(RunOutcomeText(outcome.code, SecondsSince(start), true, outcome.incomplete));
    if (outcome.incomplete) u.NonZeroExit();
    return Ok();
  }
  // checkJobType gives an empty type for a job it cannot read, so such a job also ends here, with
  // nothing after "found:".
  if (type.asset_ref_type != kFlowJobType)
    u.Fail(Error(fmt::format("Error running job, jobtype should be orchestration_flow or data_intg_flow but found: {}",
                             type.asset_ref_type)),
           "Error running veljob");

  // For a flow the time includes reading the job, applying the parameters and any pauses between
  // creation attempts.
  const auto start = clock.now();
  auto read = getJob(ctx, scope.ProjectID, scope.SpaceID, job_id);
  if (read.error) u.Fail(*read.error, fmt::format("Error Finding Job, project: {}, job: {}", scope.ProjectID, job_id));
  // Stays an empty job when the answer has no entity or job; the run is then built from the given
  // values alone.
  jb::JobEntityJob job;
  if (read.result && read.result->Entity && read.result->Entity->Job) job = *read.result->Entity->Job;

  // Edits `job` in place, so it has to come before the request is filled from its configuration
  // and parameters.
  if (auto applied = ApplyGivenParams(ctx, scope.ProjectID, scope.SpaceID, job_id,
                                      {.params = runner.Param, .param_file = runner.ParamFile,
                                       .paramsets = runner.Paramset, .env = runner.Env},
                                      job);
      !applied)
    u.Fail(applied.error().error, applied.error().context);

  auto request = std::make_shared<jb::JobRunPostBodyJobRun>();
  request->Configuration = RunConfiguration(job, runner.WarnLimit);
  if (!runner.RunName.empty()) {
    request->Name = runner.RunName;
    request->Description = fmt::format("This is veljob created run, {} ", runner.RunName);
  }
  request->JobParameters = job.JobParameters;
  // Without paramsets the job's references are passed on as they are, absent ones included.
  request->ParameterSets =
      runner.Paramset.empty()
          ? job.ParameterSets
          : std::optional(setJobParameterSets(ctx, scope.ProjectID, scope.SpaceID,
                                              job.ParameterSets.value_or(std::vector<jb::ParameterSets>()),
                                              runner.Paramset));

  sdk::runtime::Response<jb::JobRun> created;
  // The returned value is not needed, because each attempt overwrites `created`, which ends up
  // holding the last answer. The options are built anew for each attempt around the same request.
  CreateWithRetries([&] {
    jb::JobRunsCreateOptions o;
    o.JobID = job_id;
    o.JobRun = request;
    SetScope(o, scope);
    created = Jobs()->JobRunsCreateWithContext(ctx, &o);
    return CreateTry{created.response ? created.response->StatusCode : 0, created.error};
  });
  if (created.error) u.Fail(CreationError(created), "Error creating Job");
  const std::string run_id = created.result ? RunID(*created.result) : std::string("Nil");
  utils::PrintOperands({"Job Run ID: ", run_id});

  std::optional<utils::Clock::time_point> deadline;
  // The wait is counted from the end of the creation, not from `start`. Zero or a negative value
  // sets no deadline.
  if (runner.Wait > 0) deadline = clock.After(std::chrono::seconds(runner.Wait));
  RunWait wait = processJobRunLogs(ctx, scope.ProjectID, scope.SpaceID, job_id, run_id, deadline);
  (void)lib::io::Print("\n");
  utils::PrintOperands({"Current Job Status:", wait.state});
  // A negative code is printed as "submitted" and, like 0 and 1, does not set a failing exit
  // status.
  const int64_t code = RunStatusCode(wait.state);
  (void)lib::io::Print(RunOutcomeText(code, SecondsSince(start)));
  // Completed with errors, failed or cancelled: the run's outcome, not a failure of the command.
  if (code > 1) u.NonZeroExit();
  return Ok();
}

// Returns the one hook of the process by reference, so a caller registers a runner by assigning to
// the result. As a function-local static it is ready at the first call, even from another file's
// static initialisation.
RunPipelineFn& RunPipelineHook() {
  static RunPipelineFn hook;
  return hook;
}

}  // namespace tessel::plugin::commands::veljob
