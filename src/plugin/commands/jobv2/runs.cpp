// `run create` (job reuse, the run, waiting) and `run wait`.
#include <any>
#include <deque>

#include <fmt/format.h>

#include "core/base_service.h"
#include "core/context.h"
#include "i18n/i18n.h"
#include "lib/json/json.h"
#include "lib/text/quote.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/tovrinv2/tovrinv2_commands.h"
#include "sdk/config/config.h"
#include "sdk/jobv2/run_states.h"
#include "sdk/tovrinv2/query.h"
#include "sdk/tovrinv2/tovrinv2.h"
#include "utils/deserialize/deserialize.h"
#include "utils/service_record.h"

namespace tessel::plugin::commands::jobv2 {
namespace {

using lib::cli::Command;
using sdk::jobv2::JobRun;
using sdk::jobv2::JobRunsGetOptions;

// Final states that are not a success: the run is printed, then the command fails.
constexpr std::string_view kUnsuccessfulStates[] = {"Canceled", "CompletedWithErrors"};

bool In(std::span<const std::string_view> set, std::string_view state) {
  return std::find(set.begin(), set.end(), state) != set.end();
}

std::string RunID(const JobRun* run) {
  if (run == nullptr || !run->Metadata || !run->Metadata->AssetID) return {};
  return *run->Metadata->AssetID;
}

std::shared_ptr<JobRun> RunOf(const utils::Response& response) {
  if (!response) return nullptr;
  if (const auto* p = std::any_cast<std::shared_ptr<JobRun>>(&response->Result.model)) return *p;
  return nullptr;
}

// An answer that holds only the run.
utils::Response AnswerOf(const std::shared_ptr<JobRun>& run) {
  auto r = std::make_shared<core::DetailedResponse>();
  if (run) {
    r->Result.kind = core::ResultKind::Model;
    r->Result.model = run;
  }
  return r;
}

// The text of the error answer's "reason", when it has one.
std::optional<std::string> ReasonOf(const utils::Response& response) {
  const json::Object* body = response ? response->GetResultAsMap() : nullptr;
  if (body == nullptr) return std::nullopt;
  const json::Value* reason = body->Find("reason");
  if (reason == nullptr || !reason->is_string()) return std::nullopt;
  return reason->as_string();
}

// The --job definition, read like every model flag: JSON or @file, one object.
std::shared_ptr<sdk::jobv2::JobPostBodyJob> ReadJobFlag(utils::Utils& u, const std::string& text) {
  std::shared_ptr<sdk::jobv2::JobPostBodyJob> job;
  auto r = utils::deserialize::DeserializeModel<sdk::jobv2::JobPostBodyJob>(
      text, "job", "JobPostBodyJob", &sdk::jobv2::UnmarshalJobPostBodyJob, &job);
  if (!r.ok()) {
    u.HandleError(utils::OptError(*r.error), r.message);
  }
  if (!job) job = std::make_shared<sdk::jobv2::JobPostBodyJob>();
  return job;
}

void RunCreate(pattern::Runner& r, Command& cmd) {
  utils::Utils& u = r.utils();
  u.ConfirmRunningCommand();
  r.InitializeServiceInstance(cmd);
  if (auto st = utils::ValidateRequiredFlags(u, r.RequiredFlags, cmd, serviceName); !st) {
    u.HandleError(st, i18n::T("root-command-error"));
  }
  const lib::cli::Flag* job_flag = cmd.LocalFlag("job");
  std::shared_ptr<sdk::jobv2::JobPostBodyJob> job;
  if (job_flag != nullptr && job_flag->changed()) job = ReadJobFlag(u, job_flag->GetString());
  std::shared_ptr<void> held = r.CollectOptions(cmd);
  auto* options = static_cast<sdk::jobv2::JobRunsCreateOptions*>(held.get());
  if (job && options->JobID) u.Fail(Error("The flags --job and --job-id are mutually exclusive."), "Usage error");
  if (job) {
    sdk::jobv2::JobsCreateOptions create;
    create.Job = job;
    create.ProjectID = options->ProjectID;
    create.SpaceID = options->SpaceID;
    options->JobID = jobCreateOrReuse(create, u, 1);
  } else if (!options->JobID) {
    u.Fail(Error("One of the flags --job or --job-id must be specified."), "Usage error");
  }
  pattern::SendOutcome out = r.sender(options);
  (void)u.CheckResponseForError(out.response, out.error);
  std::shared_ptr<JobRun> created = RunOf(out.response);
  u.SetTableHeaderOrder({"entity", "metadata"});
  const auto* wait = dynamic_cast<const utils::WaitUtils*>(&u);
  if (wait != nullptr && wait->GetAsync()) {
    u.ProcessResponse(out.response, out.error);
    return;
  }
  JobRunsGetOptions get;
  get.JobID = options->JobID;
  get.RunID = RunID(created.get());
  // Nothing to wait for: polling an empty id would only fail its validation six times.
  if (get.RunID->empty()) u.Fail(Error("the service answered without a run id"), "Unable to create job run");
  get.ProjectID = options->ProjectID;
  get.SpaceID = options->SpaceID;
  auto [read, error] = WaitForRun(u, get);
  if (u.OutputIsNotMachineReadable()) {
    sdk::jobv2::JobRunsLogsOptions logs;
    logs.JobID = get.JobID;
    logs.RunID = get.RunID;
    logs.ProjectID = get.ProjectID;
    logs.SpaceID = get.SpaceID;
    // The log is a courtesy here: a failed read prints nothing.
    auto lines = ServiceInstance()->JobRunsLogsWithContext(core::Context::Background(), &logs);
    if (!lines.error && lines.result && lines.result->Results) {
      for (const std::string& line : *lines.result->Results) u.Say(line);
    }
  }
  ProcessFinishedRun(u, read, error);
}

// Runners of `run wait`, one per built tree; they live as long as the commands that call them.
struct WaitRunner {
  std::string JobID, RunID, ProjectID, SpaceID;
  utils::Utils* u = nullptr;
  pattern::Runner* helper = nullptr;
};
std::deque<WaitRunner>& WaitRunners() {
  static std::deque<WaitRunner> runners;
  return runners;
}

const pattern::CommandDecl kWaitDecl = {
    .word = "wait",
    .id = "job-run-wait",
    .operation = {&JobRunsGetOptions::Info, nullptr, nullptr, false},
};

void RunWait(WaitRunner& w, Command& cmd) {
  utils::Utils& u = *w.u;
  u.ConfirmRunningCommand();
  w.helper->InitializeServiceInstance(cmd);
  JobRunsGetOptions options;
  auto given = [&](std::string_view name) { return pattern::GivenText(cmd, name); };
  options.JobID = given("job-id");
  options.RunID = given("run-id");
  options.ProjectID = given("project-id");
  options.SpaceID = given("space-id");
  auto [read, error] = WaitForRun(u, options);
  u.SetTableHeaderOrder({"entity", "metadata"});
  ProcessFinishedRun(u, read, error);
}

}  // namespace

std::string RunState(const JobRun* run) {
  if (run == nullptr || !run->Entity || !run->Entity->JobRun || !run->Entity->JobRun->State) return {};
  return *run->Entity->JobRun->State;
}

utils::Poll<RunRead> isJobRunReady(const JobRunsGetOptions& options, utils::Utils& u, utils::WaitErrorHandler& handler) {
  auto r = ServiceInstance()->JobRunsGetWithContext(core::Context::Background(), &options);
  if (r.error) {
    return handler.HandleWaitError<RunRead>(
        u, *r.error, fmt::format("Unable to get job run '{}'", options.RunID.value_or("")));
  }
  const std::string state = RunState(r.result.get());
  if (!state.empty() && sdk::jobv2::FindRunState(state) == nullptr) {
    u.Say(fmt::format("Unexpected state {} of job run {}", lib::text::QuoteShown(state),
                      lib::text::QuoteShown(options.RunID.value_or(""))));
  }
  RunRead read{r.result};
  if (state == "Failed") {
    // The run's own reason is the failure's text.
    std::string reason;
    const auto* run = r.result ? r.result->Entity.get() : nullptr;
    if (run != nullptr && run->JobRun && run->JobRun->StatusReason && run->JobRun->StatusReason->Message) {
      reason = *run->JobRun->StatusReason->Message;
    }
    if (reason.empty()) reason = fmt::format("the job run '{}' failed", options.RunID.value_or(""));
    return {true, std::move(read), Error(reason)};
  }
  return {sdk::jobv2::IsFinalRunState(state), std::move(read), {}};
}

std::pair<RunRead, utils::OptError> WaitForRun(utils::Utils& u, const JobRunsGetOptions& options) {
  return utils::WaitUntilReady<JobRunsGetOptions, RunRead>(u, options, &isJobRunReady);
}

void ProcessFinishedRun(utils::Utils& u, const RunRead& read, const utils::OptError& error) {
  u.ProcessResponse(AnswerOf(read.run), error);
  const std::string state = RunState(read.run.get());
  if (In(kUnsuccessfulStates, state)) {
    u.Fail(Error(fmt::format("the job run '{}' ended in the state {}", RunID(read.run.get()), lib::text::QuoteShown(state))),
           "Job run not completed");
  }
}

std::optional<std::string> findJobByName(const std::string& name, const std::string& space_id,
                                         const std::string& project_id, utils::Utils& u) {
  if (name.empty()) return std::nullopt;
  // The catalog service the group's activation hook activated, not the jobs service's URL.
  sdk::tovrinv2::TovrinV2Options copts;
  copts.ServiceName = "tovrin";
  if (const sdk::config::ActiveService* active = tovrinv2::ActiveService()) {
    copts.URL = active->URL;
    copts.Authenticator = active->Authenticator;
  }
  auto client = sdk::tovrinv2::NewTovrinV2UsingExternalConfig(copts);
  if (!client) u.Fail(client.error(), "Error creating Tovrin client");
  sdk::tovrinv2::SearchNewAssetV2Options options;
  options.SetTypeName("job");
  options.SetQuery("asset.name:" + sdk::tovrinv2::QuoteQueryTerm(name));
  options.SetLimit(jobSearchLimit);
  if (!project_id.empty()) options.SetProjectID(project_id);
  if (!space_id.empty()) options.SetSpaceID(space_id);
  auto [found, response, err] = (*client)->SearchNewAssetV2WithContext(core::Context::Background(), &options);
  if (err) u.Fail(*err, fmt::format("Failure during search for job named '{}'", name));
  if (!found || !found->Results) return std::nullopt;
  // A phrase also matches longer names: only the job of exactly this name is the one to reuse.
  for (const auto& hit : *found->Results) {
    if (!hit.Metadata || hit.Metadata->Name.value_or("") != name) continue;
    if (hit.Metadata->AssetID && !hit.Metadata->AssetID->empty()) return *hit.Metadata->AssetID;
  }
  return std::nullopt;
}

std::string jobCreateOrReuse(const sdk::jobv2::JobsCreateOptions& options, utils::Utils& u, int retries) {
  const std::string name = options.Job && options.Job->Name ? *options.Job->Name : std::string();
  if (auto id = findJobByName(name, options.SpaceID.value_or(""), options.ProjectID.value_or(""), u)) return *id;
  auto r = ServiceInstance()->JobsCreateWithContext(core::Context::Background(), &options);
  if (!r.error) {
    if (r.result && r.result->Metadata && r.result->Metadata->AssetID && !r.result->Metadata->AssetID->empty()) {
      return *r.result->Metadata->AssetID;
    }
    u.Fail(Error("the created job has no id"), "Unable to create job instance");
  }
  std::optional<std::string> reason = ReasonOf(r.response);
  if (retries > 0 && reason && reason->find(kJobExistsMarker) != std::string::npos) {
    return jobCreateOrReuse(options, u, retries - 1);
  }
  u.Fail(reason ? Error(*reason) : *r.error, "Unable to create job instance");
}

void TakeOverRunCreate(pattern::Runner& runner) {
  Command& command = *runner.command;
  auto added = command.AddFlag(
      {.name = "job",
       .usage = "Job definition in the same format as in 'job create' command. If set, the job is created prior to "
                "starting the job run unless a job with the specified name already exists. The flags --job and "
                "-job-id are mutually exclusive.",
       .static_texts = true});
  if (!added) runner.utils().Fail(added.error(), "Internal error");
  runner.RemoveRequiredFlag("job-id");
  runner.run = &RunCreate;
}

std::unique_ptr<Command> MakeRunWaitCommand(pattern::ServiceRuntime& runtime, utils::Utils& u) {
  auto helper = std::make_unique<pattern::Runner>(*runtime.decl, kWaitDecl, u);
  WaitRunner& w = WaitRunners().emplace_back();
  w.u = &u;
  w.helper = helper.get();
  auto command = std::make_unique<Command>("wait --job-id JOB_ID --run-id RUN_ID [--project-id PROJECT_ID] [--space-id SPACE_ID]");
  command->SetShort(lib::cli::Text::Static("Wait until the job run is ready."));
  command->SetLong(lib::cli::Text::Static("Wait until the job run becomes completed, failed, or canceled."));
  command->SetDisableFlagsInUseLine(true);
  const lib::cli::FlagSpec flags[] = {
      {.name = "job-id", .usage = "The ID of the job to use. Each job has a unique ID.", .required = true,
       .target = &w.JobID, .static_texts = true},
      {.name = "run-id", .usage = "The ID of the job run.", .required = true, .target = &w.RunID,
       .static_texts = true},
      {.name = "project-id", .usage = "The ID of the project to use. project-id or space-id is required.",
       .target = &w.ProjectID, .static_texts = true},
      {.name = "space-id", .usage = "The ID of the space to use. project-id or space-id is required.",
       .target = &w.SpaceID, .static_texts = true},
  };
  if (auto st = command->AddFlags(flags); !st) u.Fail(st.error(), "Internal error");
  WaitRunner* wp = &w;
  command->SetRun([wp](Command& cmd, const lib::cli::Args&) -> Status {
    RunWait(*wp, cmd);
    return Ok();
  });
  helper->command = command.get();
  runtime.runners.push_back(std::move(helper));
  return command;
}

}  // namespace tessel::plugin::commands::jobv2
