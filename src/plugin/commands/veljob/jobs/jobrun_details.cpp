// get-jobrun and jobrunstat: a run read from the jobs service, its catalog asset, or raw with
// the engine's statistics into the job tool's own run record.
#include "plugin/commands/veljob/jobs/jobrun_details.h"

#include <fmt/format.h>

#include "i18n/i18n.h"
#include "lib/io/stdio.h"
#include "plugin/commands/veljob/frame/catalog.h"
#include "plugin/commands/veljob/jobs/jobruns.h"
#include "plugin/commands/veljob/jobs/jobs.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/numbers.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/veljob_commands_jobs.h"
#include "sdk/jobv2/jobv2.h"
#include "sdk/tovrinv2/tovrinv2.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace jb = sdk::jobv2;
using utils::ptrValue;

// A given run id is returned as it stands, with no check that the run exists; an empty one costs a
// lookup of the job's last run. A job without runs counts as a failed lookup. The code counts on
// Fail not returning, since the value is read right after it.
std::string RunOrNewest(Utilities& u, const Scope& scope, const std::string& job_id, const std::string& run_id) {
  if (!run_id.empty()) return run_id;
  auto newest = getLastRunID(core::Context::Background(), scope.ProjectID, scope.SpaceID, job_id);
  if (!newest) u.Fail(newest.error(), "Error finding last run ID");
  return *newest;
}

// One line of the get-jobrun table: each cell at least 20 wide.
void PrintRunLine(const std::string& id, const std::string& state, const std::string& duration,
                  const std::string& created, const std::string& name) {
  utils::Aligner table({.min_width = 20});
  table.Row({"id: " + id, "state: " + state, "duration: " + duration, "created: " + created, "run-name: " + name});
  table.Print();
}

// The catalog asset is untyped JSON, so the duration may come as an integer, a fraction or
// something else. Both number forms go through one double format, so 12 and 12.0 print alike;
// other values get their generic text.
std::string AssetDuration(const json::Value& v) {
  if (v.type() == json::Type::Int) return utils::FormatNumber(static_cast<double>(v.as_int()), utils::NumberForm::kShortest6);
  if (v.is_number()) return utils::FormatNumber(v.as_double(), utils::NumberForm::kShortest6);
  return utils::GenericText(v);
}

}  // namespace

// Builds the whole text first and prints nothing itself. The result is empty exactly when there is
// no entity: with one, even an entity without a run, the first table is there, so printJobRun can
// decide by emptiness alone.
std::string JobRunText(const JobRunEntity* entity, const jb::AssetMetadata* metadata) {
  if (entity == nullptr) return {};
  // Takes the place of a missing run, so the table still gets its row. It has to live as long as
  // the reference e, which may point at it.
  const Entity zero;
  const Entity& e = entity->JobRun ? *entity->JobRun : zero;
  std::string run_id = ptrValue(e.RuntimeJobID);
  // The text Nil is taken as no runtime id, and the asset id from the metadata is shown instead.
  if (run_id == "Nil") run_id = ptrValue(metadata ? metadata->AssetID : std::nullopt);
  const utils::AlignerOptions columns{.padding = 2};
  utils::Aligner run(columns);
  run.Row({"Project", "Job ID", "Run ID", "State", "Run Name"});
  run.Row({e.ProjectName, ptrValue(e.JobRef), run_id, ptrValue(e.State), ptrValue(metadata ? metadata->Name : std::nullopt)});
  std::string text = "\n" + run.Text();
  // One pointer is null if a link of the chain is missing, so the two sections below test just
  // that. It borrows from the entity.
  const JobMetrics* metrics = e.Configuration && e.Configuration->Metrics ? e.Configuration->Metrics.get() : nullptr;
  // A missing list and an empty one are treated alike: no section, so no heading stands without
  // rows.
  if (metrics != nullptr && metrics->StageMetrics && !metrics->StageMetrics->empty()) {
    utils::Aligner stages(columns);
    stages.Row({"Name", "State", "RowsRead", "RowsWritten"});
    for (const StageMetric& s : *metrics->StageMetrics)
      stages.Row({s.StageName, s.State, std::to_string(s.RowsRead), std::to_string(s.RowsWritten)});
    text += "\n\nStages\n" + stages.Text();
  }
  if (metrics != nullptr && metrics->LinkMetrics && !metrics->LinkMetrics->empty()) {
    utils::Aligner links(columns);
    links.Row({"Name", "Source", "Dest", "State", "RowsRead", "RowsWritten"});
    for (const LinkMetric& l : *metrics->LinkMetrics)
      links.Row({l.LinkName, l.Source, l.Dest, l.State, std::to_string(l.RowsRead), std::to_string(l.RowsWritten)});
    text += "\n\nLinks\n" + links.Text();
  }
  // This text does not pass through a table, so it is escaped here by itself.
  if (e.Configuration && !e.Configuration->UserStatus.empty())
    text += "\n\nUser Status:  " + utils::Escaped(e.Configuration->UserStatus) + "\n";
  return text + "\n";
}

// The result of the write is dropped: a failed print does not reach the caller.
void printJobRun(const JobRunEntity* entity, const jb::AssetMetadata* metadata) {
  if (std::string text = JobRunText(entity, metadata); !text.empty()) (void)lib::io::Print(text);
}

// Reads the run from one of two sources: the catalog asset, found by run id alone, or the jobs
// service, which needs job id and run id. Table output is printed inside each branch and returns
// there; the other kinds fill one JSON text that both branches hand to the common write at the
// end.
Status RunJobRunGet(JobRunGetCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const ContextPtr ctx = core::Context::Background();
  const std::string job_id = JobIDOf(ctx, scope, runner.Name, runner.ID, u);
  const std::string run_id = RunOrNewest(u, scope, job_id, runner.RunID);
  const utils::OutputKind kind = utils::OutputKindOf(u.GetOutputFormat());

  std::string json;
  if (runner.Compatible) {
    auto asset = getGenericAsset(ctx, scope.ProjectID, scope.SpaceID, run_id);
    u.HandleError(asset.error, "Failed to read Job run");
    if (kind == utils::OutputKind::kTable) {
      // Points into the asset's entity, so it is good as long as the asset is. It stays null when
      // job_run is missing or is no object; then no run line is printed, just the status.
      const json::Value* job_run = nullptr;
      if (asset.result && asset.result->Entity)
        if (auto it = asset.result->Entity->find("job_run"); it != asset.result->Entity->end() && it->second.is_object())
          job_run = &it->second;
      if (job_run != nullptr) {
        const json::Value* state = job_run->Find("state");
        const json::Value* duration = job_run->Find("duration");
        const auto* md = asset.result->Metadata.get();
        // The asset's fields are checked one by one: a state that is missing or no string shows as
        // Nil, a missing duration as 0.
        PrintRunLine(run_id, state != nullptr && state->is_string() ? state->as_string() : std::string("Nil"),
                     duration != nullptr ? AssetDuration(*duration) : std::string("0"),
                     md != nullptr ? ptrValue(md->CreatedAt) : std::string(),
                     ptrValue(md != nullptr ? md->Name : std::nullopt));
      }
      utils::PrintStatus(0);
      return Ok();
    }
    if (asset.result == nullptr) json = "null";
    else if (runner.WithMetadata) json = utils::IndentedJSON(*asset.result);
    else if (asset.result->Entity) {
      // The entity's entries are copied into a JSON object in their own iteration order, as the
      // writer is given a JSON value here.
      json::Object entity;
      for (const auto& [k, v] : *asset.result->Entity) entity.Append(k, v);
      json = utils::IndentedJSON(json::Value(std::move(entity)));
    } else {
      json = "null";
    }
  } else {
    jb::JobRunsGetOptions o;
    o.JobID = job_id;
    o.RunID = run_id;
    SetScope(o, scope);
    auto read = Jobs()->JobRunsGetWithContext(ctx, &o);
    u.HandleError(read.error, "Failed to read Job run");
    if (kind == utils::OutputKind::kTable) {
      // Null when a part of the answer is missing. Unlike the asset branch, this one still prints
      // its line then, with the values ptrValue gives for absent fields.
      const jb::JobRunEntityJobRun* e =
          read.result && read.result->Entity && read.result->Entity->JobRun ? read.result->Entity->JobRun.get() : nullptr;
      const auto* md = read.result ? read.result->Metadata.get() : nullptr;
      PrintRunLine(run_id, ptrValue(e ? e->State : std::nullopt), std::to_string(ptrValue(e ? e->Duration : std::nullopt)),
                   ptrValue(md ? md->CreatedAt : std::nullopt), ptrValue(md ? md->Name : std::nullopt));
      utils::PrintStatus(0);
      return Ok();
    }
    if (read.result == nullptr) json = "null";
    else if (runner.WithMetadata) json = utils::IndentedJSON(*read.result);
    else json = read.result->Entity ? utils::IndentedJSON(*read.result->Entity) : std::string("null");
  }
  // Reached by the JSON kinds alone; unlike the table branches, no status is printed after the
  // document.
  u.HandleError(utils::WriteOutput(kind, json, utils::OutputFileName(runner.Filename, runner.Name, runner.ID)),
                "Failed to get Job run");
  return Ok();
}

// Sends its own raw request for each run and decodes the answer into this tool's JobRun, not the
// SDK's type of that name, so it needs credentials of its own up front. Runs are read and printed
// one after another: a failure at the third leaves the first two printed.
Status RunJobRunStat(JobRunStatCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  auto authenticator = VelJobCredentials();
  if (!authenticator) u.Fail(authenticator.error(), i18n::T("credentials-error"));
  const Scope scope = ResolveScope(runner);
  const ContextPtr ctx = core::Context::Background();
  const std::string job_id = JobIDOf(ctx, scope, runner.Name, runner.ID, u);

  std::vector<std::string> run_ids;
  if (runner.All) {
    auto runs = getJobRunList(ctx, scope.ProjectID, scope.SpaceID, job_id);
    if (!runs) u.Fail(runs.error(), "Error finding the run ID for the Job");
    // An empty id cannot name a run in the request path, so such a run is left out.
    for (const jb::JobRun& r : *runs)
      if (std::string id = RunIDOf(r); !id.empty()) run_ids.push_back(std::move(id));
  } else {
    run_ids.push_back(RunOrNewest(u, scope, job_id, runner.RunID));
  }
  static const TextMap kHeaders = {{"Accept", "application/json;charset=utf-8"}, {"Content-Type", "application/json"}};
  for (const std::string& run_id : run_ids) {
    RawRequest request = getBuilder("GET", kHeaders, RawScope(scope.ProjectID, scope.SpaceID),
                                    "/v2/jobs/{job_id}/runs/{run_id}", {{"job_id", job_id}, {"run_id", run_id}});
    if (request.error) u.Fail(*request.error, "Failed to build the request");
    RawAnswer answer = pipelineGetRestAPI(*authenticator, request, ctx);
    if (!answer) u.Fail(*answer.error, "Error invoking Job run stats");
    JobRun run;
    u.HandleError(DecodeAnswer(answer.body, run), "Failed to read Job run");
    // Just the exact text json selects JSON; with another format the run's tables are printed.
    if (u.GetOutputFormat() == "json") {
      (void)lib::io::Print((runner.WithMetadata ? utils::IndentedJSON(run)
                      : run.Entity      ? utils::IndentedJSON(*run.Entity)
                                        : std::string("null")) +
                     "\n");
    } else {
      printJobRun(run.Entity.get(), run.Metadata.get());
    }
  }
  // One status for the whole command, after the last run, however many were printed.
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
