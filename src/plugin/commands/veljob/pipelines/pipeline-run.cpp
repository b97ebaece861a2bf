// Running a pipeline through a job: the trial job, the run with its parameters, and the wait that
// prints the run's event log and follows each started pipeline until the run ends.
#include "plugin/commands/veljob/pipelines/pipeline-run.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <set>

#include "lib/io/stdio.h"
#include "plugin/commands/veljob/frame/follow.h"
#include "plugin/commands/veljob/frame/jobs.h"
#include "plugin/commands/veljob/frame/parameters.h"
#include "plugin/commands/veljob/frame/params.h"
#include "plugin/commands/veljob/pipelines/pipeline-follow.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/run.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/numbers.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/veljob_commands_pipelines.h"
#include "sdk/jobv2/jobv2.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace jb = sdk::jobv2;

std::string StateOfRun(const jb::JobRun* run) {
  if (run == nullptr || !run->Entity || !run->Entity->JobRun || !run->Entity->JobRun->State) return {};
  return *run->Entity->JobRun->State;
}

// A refused creation's error: the service's own message when its body carries one.
Error RefusedCreation(const sdk::runtime::Response<jb::JobRun>& r) {
  if (r.response && r.response->StatusCode != 200)
    if (const json::Object* body = r.response->GetResultAsMap())
      if (const json::Value* reason = body->Find("reason"); reason != nullptr && reason->is_object())
        if (const json::Value* message = reason->as_object().Find("error_message"))
          return Error("\n" + utils::GenericText(*message));
  return *r.error;
}

double SecondsSince(utils::Clock::time_point start) {
  return std::chrono::duration<double>(GetSettings().clock->now() - start).count();
}

}  // namespace

ParsedMessage parseMessage(std::string_view project_id, std::string_view space_id, std::string_view message) {
  static const RE2 node(R"(^\s*.*Node ID\:\s*(\w+)*\)$)");
  static const RE2 started(R"(^\s*Pipeline started\s+\(PipelineRun\: (\w+-\w+-\w+-\w+-\w+).*)");
  static const RE2 velder(R"(^\s*Job run (\w+-\w+-\w+-\w+-\w+) for data_intg_flow (\w+-\w+-\w+-\w+-\w+).*)");
  static const RE2 flow(R"(^\s*Job run (\w+-\w+-\w+-\w+-\w+) for orchestration_flow (\w+-\w+-\w+-\w+-\w+).*)");
  static const RE2 loop(R"(Pipeline completed .PipelineRun\: pipeline-(\w+-\w+-\w+)-\w+-\w+,\s+iteration\:\s+(\d+),.*$)");
  const re2::StringPiece text(message.data(), message.size());
  std::string a, b;
  if (RE2::PartialMatch(text, node, &a)) return {a, "", ""};
  if (RE2::PartialMatch(text, started, &a)) return {"Pipeline", a, ""};
  if (RE2::PartialMatch(text, velder, &a, &b) || RE2::PartialMatch(text, flow, &a, &b)) {
    std::string asset = !project_id.empty() ? fmt::format("/projects/{}/assets/{}", project_id, b)
                                            : fmt::format("/spaces/{}/assets/{}", space_id, b);
    return {std::move(asset), a, ""};
  }
  if (RE2::PartialMatch(text, loop, &a, &b)) return {a, b, "control_parallel_for"};
  return {};
}

void printPipeline(const PipelineLog& entry) {
  // One block under the block lock, in pieces: a large message is escaped once and not copied
  // into the block too.
  BlockLock block;
  (void)lib::io::Print("\nMessage:      ");  // the 13-character label and the blank of OperandsLine
  (void)lib::io::Print(utils::Escaped(entry.Message));
  (void)lib::io::Print("\n" + utils::OperandsLine({"Created At:  ", entry.CreatedAt}) + utils::OperandsLine({"Status:      ", entry.Status}) +
                 utils::OperandsLine({"Event Type:  ", entry.EventType}) +
                 utils::OperandsLine({"Runtime ID:  ", entry.RunName}));
}

std::string ParamLine(const std::vector<ParamSpec>& params) {
  std::string line = "{[";
  for (size_t i = 0; i < params.size(); ++i)
    line += fmt::format("{}{{{} {}}}", i == 0 ? "" : " ", params[i].Name, params[i].Value);
  return line + "]}";
}

Status checkJob(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                std::string_view job_id, std::string_view pipeline_id) {
  Jobs();
  auto got = getJob(ctx, project_id, space_id, job_id);
  if (got.error) return std::unexpected(*got.error);
  const jb::JobEntityJob* job = got.result && got.result->Entity ? got.result->Entity->Job.get() : nullptr;
  if (job != nullptr && job->AssetRef == pipeline_id && job->AssetRefType == kPipelineJobType) return Ok();
  return Fail(fmt::format("Job specified does not belong to the pipeline: {}", pipeline_id));
}

std::string getPipelineIDFromRun(const OrchestrationFlow& flow, std::string_view run_id) {
  if (!flow.Pipelines) return {};
  if (flow.Pipelines->size() == 1) return flow.Pipelines->front().Id;
  const std::string in_url = fmt::format("/{}/", run_id);
  for (const OfPipeline& p : *flow.Pipelines) {
    if (!p.Nodes) continue;
    for (const OfNode& n : *p.Nodes) {
      if (!n.AppData || !n.AppData->RunData) return {};
      const OfNodeRunData& data = *n.AppData->RunData;
      printDebug(data.Id, "----", run_id);
      if (data.Id.starts_with(run_id) || data.LogUrl.find(in_url) != std::string::npos) return p.Id;
    }
  }
  return {};
}

bool waitTimeout(FollowerCount& followers, utils::Clock::duration limit) {
  utils::Clock& clock = *GetSettings().clock;
  std::unique_lock lock(followers.mu);
  return !clock.WaitUntil(followers.cv, lock, {}, clock.After(limit), [&] { return followers.count == 0; });
}

namespace {

PipelineOutcome Failed(std::string context, Error e) { return PipelineOutcome{-1, std::move(context), std::move(e)}; }

// What the run is made from: the pipeline's definition and the job's.
struct Resolved {
  PipelineObject pipeline;
  jb::JobEntityJob job;
};
std::expected<Resolved, PipelineOutcome> ReadPipelineAndJob(const ContextPtr& ctx, const PipelineJobRun& a) {
  RawRequest request = pipelineRequest(PipelineCall::kGet, a.project_id, a.space_id, {}, {{"pipeline_id", a.pipeline_id}});
  if (request.error) return std::unexpected(Failed("Error building request", *request.error));
  RawAnswer answer = pipelineGetRestAPI(a.authenticator, request, ctx);
  if (answer.error) return std::unexpected(Failed("Error getting pipeline information", *answer.error));
  Resolved out;
  if (Status st = DecodeAnswer(answer.body, out.pipeline); !st)
    return std::unexpected(Failed("Error reading pipeline information", st.error()));

  auto read = getJob(ctx, a.project_id, a.space_id, a.job_id);
  if (read.error) return std::unexpected(Failed("Error reading Job information", *read.error));
  if (read.result && read.result->Entity && read.result->Entity->Job) out.job = *read.result->Entity->Job;
  return out;
}

// The given parameters, applied to the job as for any run.
std::expected<ParamMap, PipelineOutcome> MergeParams(const ContextPtr& ctx, const PipelineJobRun& a,
                                                     jb::JobEntityJob& job) {
  auto applied = applyGivenParams(
      ctx, a.project_id, a.space_id, a.job_id,
      {.params = a.params, .param_file = a.param_file, .paramsets = a.paramsets, .env = a.env}, job);
  if (!applied) return std::unexpected(Failed(std::move(applied.error().context), std::move(applied.error().error)));
  return std::move(*applied);
}

// The parameters as listed: the pipeline's own first, in its order, then the others. The
// pipeline's own are taken out of `params`: they are not job parameters of the run.
std::vector<ParamSpec> TakePipelineParams(const PipelineObject& pipeline, ParamMap& params) {
  std::vector<ParamSpec> listed;
  if (pipeline.Parameters)
    for (const ParamSpec& p : *pipeline.Parameters) {
      if (p.Name.find("pipelinerun_name") != std::string::npos) continue;
      auto at = params.find(p.Name);
      if (at == params.end()) continue;
      listed.push_back({p.Name, utils::GenericText(at->second)});
      params.erase(at);
    }
  for (const auto& [name, value] : params) listed.push_back({name, utils::GenericText(value)});
  return listed;
}

// The run's request: the job parameters and a reference per paramset (NAME or NAME.VALUESET).
std::shared_ptr<jb::JobRunPostBodyJobRun> RunBody(const ParamMap& params, const std::vector<std::string>& paramsets) {
  auto body = std::make_shared<jb::JobRunPostBodyJobRun>();
  body->Configuration = std::make_shared<jb::JobRunPostBodyJobRunConfiguration>();
  if (!params.empty()) {
    std::vector<jb::JobParameter> values;
    for (const auto& [name, value] : params) values.push_back({name, value});
    body->JobParameters = std::move(values);
  }
  if (!paramsets.empty()) {
    std::vector<jb::ParameterSets> sets;
    for (const std::string& name : paramsets) {
      jb::ParameterSets set;
      if (auto dot = name.find('.'); dot != std::string::npos) {
        set.Name = name.substr(0, dot);
        set.ValueSet = name.substr(dot + 1);
      } else {
        set.Name = name;
      }
      sets.push_back(std::move(set));
    }
    body->ParameterSets = std::move(sets);
  }
  return body;
}

// The run as created: its id and its first state.
struct Created {
  std::string run_id, state;
};
std::expected<Created, PipelineOutcome> CreateRun(const ContextPtr& ctx, const PipelineJobRun& a,
                                                  const std::shared_ptr<jb::JobRunPostBodyJobRun>& body) {
  sdk::runtime::Response<jb::JobRun> created;
  CreateWithRetries([&] {
    jb::JobRunsCreateOptions o;
    o.JobID = a.job_id;
    o.JobRun = body;
    SetScope(o, a.project_id, a.space_id);
    created = Jobs()->JobRunsCreateWithContext(ctx, &o);
    return CreateTry{created.response ? created.response->StatusCode : 0, created.error};
  });
  if (created.error) return std::unexpected(Failed("Error creating Job", RefusedCreation(created)));

  const jb::JobRun* made = created.result.get();
  Created out;
  if (made != nullptr && made->Entity && made->Entity->JobRun && made->Entity->JobRun->RuntimeJobID)
    out.run_id = *made->Entity->JobRun->RuntimeJobID;
  else
    out.run_id = utils::ptrValue(made != nullptr && made->Metadata ? made->Metadata->AssetID : std::nullopt);
  out.state = StateOfRun(made);
  return out;
}

// A final run's outcome, once its followers ended: its status line when it did not complete,
// and which node logs were not printed (the outcome is then incomplete).
PipelineOutcome FinalOutcome(const std::string& state, const FollowerCount& followers, FollowedRun& run) {
  PipelineOutcome outcome{RunStatusCode(state), "", std::nullopt};
  std::string lines;
  if (state != "Completed" && state != "CompletedWithWarnings") lines += utils::OperandsLine({"Job run status: ", state});
  if (!followers.mapped) {
    lines += utils::OperandsLine({"The run's nodes could not be read, so their logs were not printed:",
                                  followers.unread ? followers.unread->message() : std::string()});
    outcome.incomplete = true;
  } else if (std::vector<std::string> missed = run.NotPrinted({followers.started.begin(), followers.started.end()});
             !missed.empty()) {
    lines += utils::OperandsLine({"Node logs not printed:", fmt::format("{}", fmt::join(missed, ", "))});
    outcome.incomplete = true;
  }
  (void)lib::io::Print(lines);
  return outcome;
}

// Waits for the started run within the wait: prints its event log, follows each pipeline it
// starts, polls its state, and once it is final prints what is left and the outcome lines.
PipelineOutcome FollowAndPoll(const ContextPtr& ctx, const PipelineJobRun& a, const std::string& run_id,
                              std::string state) {
  const Settings& settings = GetSettings();
  utils::Clock& clock = *settings.clock;
  FollowedRun run(a.project_id, a.space_id, run_id, a.authenticator);
  FollowerCount followers;
  // The run's pipelines come from the first read of its flow that succeeds: this one, one at
  // each poll while none did, or a follower's lookup.
  auto offer = [&](const OrchestrationFlow& flow) {
    {
      std::lock_guard lock(followers.mu);
      if (followers.mapped || followers.map_failed) return;
      auto pipelines = readPipeline(flow);
      if (!pipelines) {
        followers.map_failed = pipelines.error();
      } else {
        for (Pipeline& p : *pipelines) run.pipelines.insert_or_assign(p.ID, std::move(p));
        followers.mapped = true;
        followers.unread.reset();
        if (DebugOn()) {
          std::string ids;
          for (const auto& [id, p] : run.pipelines) ids += " " + id;
          printDebug("PipelineMap", ids);
        }
      }
    }
    followers.cv.notify_all();
  };
  auto read_map = [&](const ContextPtr& within) {
    {
      std::lock_guard lock(followers.mu);
      if (followers.mapped || followers.map_failed) return;
    }
    RunFlow read = ReadRunFlow(within, PipelineCall::kRunScoped, a.project_id, a.space_id, run_id, a.authenticator);
    if (!read.error) return offer(read.flow);
    std::lock_guard lock(followers.mu);
    followers.unread = std::move(read.error);
  };
  auto map_failure = [&]() -> std::optional<Error> {
    std::lock_guard lock(followers.mu);
    return followers.map_failed;
  };
  // The run was started: the failure says that it goes on unfollowed.
  auto unfollowed = [&](Error e) {
    return Failed(fmt::format("Failed to read pipeline information; job run {} goes on and is not followed", run_id),
                  std::move(e));
  };
  read_map(ctx);
  if (auto e = map_failure()) return unfollowed(*e);

  const auto wait_for = std::chrono::seconds(a.wait);
  const auto deadline = clock.After(wait_for);
  utils::Channel<PipelineLog> logs(static_cast<size_t>(settings.log_queue_capacity), clock);
  // The feed's last fetches, once the run is final: what came before the outcome is printed.
  std::atomic<bool> finishing{false};
  utils::TaskGroup group;
  group.Start([&](const utils::Task& task) { getPipelineLogs(run, task, logs, &finishing); });
  // Each line reaches a pipe when made, so a closed one is seen at once.
  lib::io::LineFlushed flushed;

  // The started pipeline's id is looked up on the follower's own task, so that the wait goes on
  // serving the deadline, the polls and the entries meanwhile. A follower counts once its
  // pipeline is known; its walk has no deadline of its own: the wait stops it at the deadline,
  // or once the run is final and what was left is printed.
  auto follow = [&](std::string started_id) {
    {
      std::lock_guard lock(followers.mu);
      ++followers.looking;
    }
    group.Start([&, started_id](const utils::Task& task) {
      // The lookup's end, counting the follower when its pipeline is new.
      bool looked = false;
      auto looked_up = [&](const std::string& found) {
        looked = true;
        bool counted = false;
        {
          std::lock_guard lock(followers.mu);
          --followers.looking;
          if (!found.empty() && followers.started.insert(found).second) {
            ++followers.count;
            counted = true;
          }
        }
        followers.cv.notify_all();
        return counted;
      };
      struct Looked {
        bool& looked;
        std::function<bool(const std::string&)> end;
        ~Looked() {
          if (!looked) end({});
        }
      } lookup_guard{looked, looked_up};
      std::string id;
      for (int tries = 0; tries < settings.pipeline_lookup_tries; ++tries) {
        RunFlow read = ReadRunFlow(task.ctx, PipelineCall::kRunScoped, a.project_id, a.space_id, run_id, a.authenticator);
        if (!read.error) offer(read.flow);
        id = getPipelineIDFromRun(read.flow, started_id);
        printDebug(started_id, " got ", id);
        if (!id.empty()) break;
        const auto pause = read.error ? PauseBeforeRetry(*read.error, settings.pipeline_lookup_pause)
                                      : settings.pipeline_lookup_pause;
        if (!clock.SleepFor(pause, task.stop)) return;
      }
      if (!looked_up(id)) return;
      struct Leave {
        FollowerCount& f;
        ~Leave() { f.Leave(); }
      } leave{followers};
      {
        std::unique_lock lock(followers.mu);
        clock.WaitUntil(followers.cv, lock, task.stop, utils::Clock::kNever,
                        [&] { return followers.mapped || followers.map_failed.has_value(); });
        if (!followers.mapped) return;
      }
      auto at = run.pipelines.find(id);
      const Pipeline followed = at == run.pipelines.end() ? Pipeline{} : at->second;
      utils::OnceDeadline own(utils::Clock::kNever);
      (void)processParallel(run, task, followed.ID, followed.ParentNodes, {}, own);
    });
  };
  auto end_group = [&] {
    group.stop();
    group.join();
  };

  auto write_failed = [&] {
    if (lib::io::FlushOut()) return false;
    end_group();
    return true;
  };
  const auto kWriteFailed = [&] { return Failed("Error writing the run's output", utils::WriteFailed()); };
  auto take = [&](const PipelineLog& entry) {
    printPipeline(entry);
    ParsedMessage m = parseMessage(a.project_id, a.space_id, entry.Message);
    if (m.kind == "Pipeline") follow(std::move(m.id));
  };
  // The poll and the flow's reads end by the deadline too.
  auto within_wait = [&] {
    const auto left = std::chrono::duration_cast<core::Context::Clock::duration>(deadline - clock.now());
    return core::Context::WithTimeout(left, ctx);
  };
  bool feed_open = true;
  for (;;) {
    if (write_failed()) return kWriteFailed();
    if (auto e = map_failure()) {
      end_group();
      return unfollowed(*e);
    }
    const auto tick = std::min(deadline, clock.After(settings.run_poll));
    if (feed_open) {
      auto entry = logs.receive({}, tick);
      if (entry) {
        take(*entry);
        continue;
      }
      if (entry.error() == utils::ChannelStatus::kClosed) feed_open = false;
    }
    if (!feed_open) clock.SleepUntil(tick, {});
    if (clock.now() >= deadline) {
      // The followers end first, so the outcome lines land after their last block.
      end_group();
      (void)lib::io::Print(utils::OperandsLine({"Timeout occured before Job run completed"}) +
                     utils::OperandsLine({"Job Status: ", state}));
      return {RunStatusCode(state), "", std::nullopt};
    }
    jb::JobRunsGetOptions o;
    o.JobID = a.job_id;
    o.RunID = run_id;
    SetScope(o, a.project_id, a.space_id);
    auto polled = Jobs()->JobRunsGetWithContext(within_wait(), &o);
    if (!polled.error) {
      if (std::string now = StateOfRun(polled.result.get()); !now.empty()) state = std::move(now);
    }
    if (polled.error || !IsFinalState(state)) {
      // A flow not read yet is read again at each poll.
      read_map(within_wait());
      clock.SleepUntil(std::min(deadline, clock.After(settings.run_poll)), {});
      continue;
    }
    // Final: nodes without run data are skipped from now on, and what is left is printed within
    // the drain's limit (past the wait when it must). The feed fetches until nothing new comes,
    // by the wait's end (a stalled fetch does not hold the end).
    run.final = true;
    finishing = true;
    const auto finished = clock.now();
    const auto drain_end = clock.After(settings.follower_wait);
    const auto feed_end = std::min(drain_end, std::max(deadline, clock.After(2 * settings.run_poll)));
    while (feed_open) {
      auto entry = logs.receive({}, feed_end);
      if (!entry) break;
      take(*entry);
    }
    if (write_failed()) return kWriteFailed();
    PrintWhole(utils::OperandsLine({"------------------- JOB STATE ", state}));
    read_map(ctx);
    if (auto e = map_failure()) {
      end_group();
      return unfollowed(*e);
    }
    {
      // Followers under way hold the end up to the drain's limit; a lookup that has found
      // nothing yet holds it within the wait only.
      std::unique_lock lock(followers.mu);
      auto idle = [&] { return followers.count == 0 && followers.looking == 0; };
      if (!clock.WaitUntil(followers.cv, lock, {}, std::min(deadline, drain_end), idle))
        clock.WaitUntil(followers.cv, lock, {}, drain_end, [&] { return followers.count == 0; });
    }
    end_group();
    if (write_failed()) return kWriteFailed();
    printDebug(" Run finished and waited ", SecondsSince(finished));
    return FinalOutcome(state, followers, run);
  }
}

}  // namespace

PipelineOutcome runPipeline(const ContextPtr& ctx, const PipelineJobRun& a) {
  Jobs();
  auto resolved = ReadPipelineAndJob(ctx, a);
  if (!resolved) return std::move(resolved.error());
  auto params = MergeParams(ctx, a, resolved->job);
  if (!params) return std::move(params.error());
  utils::PrintLine(ParamLine(TakePipelineParams(resolved->pipeline, *params)));
  auto created = CreateRun(ctx, a, RunBody(*params, a.paramsets));
  if (!created) return std::move(created.error());
  utils::PrintOperands({"Job Run ID: ", created->run_id});
  if (IsFinalState(created->state) || a.wait < 1) return {};
  return FollowAndPoll(ctx, a, created->run_id, std::move(created->state));
}

Status RunPipelineRun(PipelineRunCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = resolveScope(runner, Prologue::kNoConfirm);
  auto authenticator = VelJobAuthenticator(u, "Error creating authenticator");
  const ContextPtr ctx = core::Context::Background();
  std::string id = PipelineIDOf(ctx, scope, runner.Name, runner.ID, u);
  std::string name = runner.Name;
  if (name.empty()) {
    // A pipeline that cannot be read is not run: nothing is created for it.
    std::optional<Error> lookup;
    name = getPipelineName(ctx, scope.ProjectID, scope.SpaceID, id, authenticator, &lookup);
    if (lookup) u.Fail(*lookup, "Error running veljob: Finding Pipeline");
  }
  const std::string job_name = runner.JobName.empty() ? "Trial job - " + name : runner.JobName;

  auto found = findJob(ctx, scope.ProjectID, scope.SpaceID, job_name);
  std::string job_id;
  if (!found || found->empty()) {
    auto job = std::make_shared<jb::JobPostBodyJob>();
    job->Name = job_name;
    job->Description = fmt::format("Trial job and run created for the pipeline: {}", name);
    job->AssetRef = id;
    job->Configuration = std::make_shared<jb::JobPostBodyConfiguration>();
    job->Configuration->EnvID = "";
    job->Configuration->Version = runner.Version.empty() ? id + "-0" : runner.Version;
    job->Configuration->SetProperty("sub_type", json::Value("oflow_trial_run"));
    jb::JobsCreateOptions o;
    o.Job = std::move(job);
    SetScope(o, scope);
    auto r = Jobs()->JobsCreateWithContext(ctx, &o);
    if (r.error)
      u.Fail(*r.error, fmt::format("Error creating Job to run, {}", r.response ? r.response->String() : std::string()));
    job_id = utils::ptrValue(r.result && r.result->Metadata ? r.result->Metadata->AssetID : std::nullopt);
    utils::PrintLine(job_id);
  } else {
    job_id = *found;
    u.HandleError(checkJob(ctx, scope.ProjectID, scope.SpaceID, job_id, id),
                  fmt::format("Error incorrect Job specified, {}", job_name));
  }

  const auto start = GetSettings().clock->now();
  PipelineOutcome outcome =
      runPipeline(ctx, {.project_id = scope.ProjectID, .space_id = scope.SpaceID, .pipeline_id = id,
                        .job_id = job_id, .params = runner.Param, .paramsets = runner.ParamSet,
                        .param_file = runner.ParamFile, .env = runner.Env, .wait = runner.Wait,
                        .authenticator = authenticator, .version = runner.Version});
  if (outcome.error) u.Fail(*outcome.error, outcome.context);
  // The run's outcome shows in the code alone; the command itself succeeded unless node logs
  // were lost.
  (void)lib::io::Print(RunOutcomeText(outcome.code, SecondsSince(start), true));
  if (outcome.incomplete) u.NonZeroExit();
  return Ok();
}

// The hook's default lives with the pipelines, so the run command needs no pipeline header.
RunPipelineFn& RunPipelineHook() {
  static RunPipelineFn hook = runPipeline;
  return hook;
}

}  // namespace tessel::plugin::commands::veljob
