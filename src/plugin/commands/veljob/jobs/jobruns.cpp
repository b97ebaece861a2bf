// The runs of one job: the lookups the run, stop, log and clean-up commands use, and list-jobruns.
#include "plugin/commands/veljob/frame/jobruns.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <set>

#include "lib/io/stdio.h"
#include "lib/model/model.h"
#include "plugin/commands/veljob/frame/catalog.h"
#include "plugin/commands/veljob/frame/jobs.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/walk.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/times.h"
#include "plugin/commands/veljob/veljob_commands_jobs.h"
#include "sdk/jobv2/jobv2.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace jb = sdk::jobv2;
using utils::ptrValue;

constexpr std::string_view kNoRuns = "No Job Runs found at this time";

std::optional<std::string> RunAssetID(const jb::JobRun& r) { return r.Metadata ? r.Metadata->AssetID : std::nullopt; }
std::optional<std::string> RuntimeID(const jb::JobRun& r) {
  return r.Entity && r.Entity->JobRun ? r.Entity->JobRun->RuntimeJobID : std::nullopt;
}
std::optional<std::string> RunState(const jb::JobRun& r) {
  return r.Entity && r.Entity->JobRun ? r.Entity->JobRun->State : std::nullopt;
}
std::optional<std::string> RunCreatedAt(const jb::JobRun& r) {
  return r.Metadata ? r.Metadata->CreatedAt : std::nullopt;
}
std::optional<std::string> RunUpdatedAt(const jb::JobRun& r) {
  return r.Metadata && r.Metadata->Usage ? r.Metadata->Usage->LastUpdatedAt : std::nullopt;
}
std::optional<std::string> RunName(const jb::JobRun& r) { return r.Metadata ? r.Metadata->Name : std::nullopt; }

int64_t Seconds(const std::optional<std::string>& time) { return time ? utils::timeInSecs(*time) : 0; }

std::string RunsJSON(const JobRunListArray& runs) {
  json::Array list;
  list.reserve(runs.size());
  for (const jb::JobRun& r : runs) list.push_back(lib::model::EncodeRecord(jb::JobRun::Info(), &r));
  return utils::IndentedJSON(json::Value(std::move(list)));
}

}  // namespace

std::string RunIDOf(const jb::JobRun& run) { return RuntimeID(run).value_or(RunAssetID(run).value_or("")); }

Result<JobRunListArray> getJobRunList(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                      std::string_view job_id) {
  JobRunListArray runs;
  int64_t total = std::numeric_limits<int64_t>::max();
  auto page_of = [&](const utils::PageToken& token) {
    jb::JobRunsListOptions o;
    o.JobID = std::string(job_id);
    SetScope(o, project_id, space_id);
    o.Limit = utils::PageLimit(utils::PageSize::kJob);
    o.Next = token.text;
    return utils::PageOf<jb::JobRun>(
        Jobs()->JobRunsListWithContext(ctx, &o), &jb::ListJobRunResponse::Results,
        [&](const jb::ListJobRunResponse& l, utils::PageLinks& links) {
          links.next_object = utils::ObjectToken(l.Next);
          // Without a total only the next object says whether more come.
          total = l.TotalRows.value_or(std::numeric_limits<int64_t>::max());
        });
  };
  // A service that hands out a fresh next for ever either repeats runs, which ends the walk at
  // the first page of runs all seen before, or brings new ones, which the bound on the runs
  // kept ends with the walk's failure. A run named by no id is not known to repeat.
  auto key = [](const jb::JobRun& r) {
    if (!RunAssetID(r) && !RuntimeID(r)) return std::string();
    return RunAssetID(r).value_or("") + '\n' + RuntimeID(r).value_or("");
  };
  std::optional<Error> bound;
  auto visit = [&](const utils::Page<jb::JobRun>& page) {
    runs.insert(runs.end(), page.entries.begin(), page.entries.end());
    if (const int64_t most = GetSettings().walk_runs; static_cast<int64_t>(runs.size()) > most) {
      bound = core::PageWalk::EntryBound(most);
      return true;
    }
    return static_cast<int64_t>(runs.size()) >= total;
  };
  utils::WalkEnd end = utils::Walk<jb::JobRun>(utils::TokenRule::kNextObjectJSON, page_of, visit, key);
  if (end.error) return std::unexpected(std::move(*end.error));
  if (bound) return std::unexpected(std::move(*bound));
  return runs;
}

Result<std::optional<jb::JobRun>> getLastRun(const ContextPtr& ctx, std::string_view project_id,
                                             std::string_view space_id, std::string_view job_id) {
  auto found = searchAndGetOne(ctx, project_id, space_id, fmt::format("asset.owner_id={}", job_id), "job_run",
                               "-asset.created_at<string>");
  if (found.error) return std::unexpected(std::move(*found.error));
  if (found.list.empty()) return std::optional<jb::JobRun>();
  const auto& last = found.list.back();
  const std::string run_id = ptrValue(last.Metadata ? last.Metadata->AssetID : std::nullopt);
  jb::JobRunsGetOptions o;
  o.JobID = std::string(job_id);
  o.RunID = run_id;
  SetScope(o, project_id, space_id);
  auto run = Jobs()->JobRunsGetWithContext(ctx, &o);
  if (run.error) return std::unexpected(std::move(*run.error));
  if (!run.result) return std::optional<jb::JobRun>();
  return std::optional<jb::JobRun>(std::move(*run.result));
}

Result<std::string> getLastRunID(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                 std::string_view job_id) {
  auto run = getLastRun(ctx, project_id, space_id, job_id);
  if (!run) return std::unexpected(std::move(run.error()));
  if (!*run) return Fail(std::string(kNoRuns));
  return RunAssetID(**run).value_or("");
}

Result<std::string> getStopRunID(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                 std::string_view job_id) {
  auto runs = getJobRunList(ctx, project_id, space_id, job_id);
  if (!runs) return std::unexpected(std::move(runs.error()));
  const jb::JobRun* kept = nullptr;
  int64_t kept_seconds = 0;
  for (const jb::JobRun& r : *runs) {
    // A run named by no id ends the walk: what follows it is not looked at.
    if (!RuntimeID(r) && !RunAssetID(r)) break;
    if (RunState(r) == std::optional<std::string>("Completed")) continue;
    const int64_t seconds = Seconds(RunCreatedAt(r));
    if (kept == nullptr || seconds > kept_seconds) {
      kept = &r;
      kept_seconds = seconds;
    }
  }
  if (kept == nullptr) return Fail(std::string(kNoRuns));
  if (auto runtime = RuntimeID(*kept)) return *runtime;
  return *RunAssetID(*kept);
}

void SortByCreation(JobRunListArray& runs) {
  std::sort(runs.begin(), runs.end(),
            [](const jb::JobRun& a, const jb::JobRun& b) { return Seconds(RunCreatedAt(a)) > Seconds(RunCreatedAt(b)); });
}

Status printJobRuns(JobRunListArray& runs, std::string_view format, const Result<std::string>& file_name, bool sort_by_time,
                    bool detail, bool sort_by_name) {
  if (sort_by_time)
    std::sort(runs.begin(), runs.end(), [](const jb::JobRun& a, const jb::JobRun& b) {
      return Seconds(RunUpdatedAt(a)) > Seconds(RunUpdatedAt(b));
    });
  if (sort_by_name)
    std::sort(runs.begin(), runs.end(),
              [](const jb::JobRun& a, const jb::JobRun& b) { return RunName(a).value_or("") < RunName(b).value_or(""); });
  const utils::OutputKind kind = utils::OutputKindOf(format);
  if (kind != utils::OutputKind::kTable) return utils::WriteOutput(kind, RunsJSON(runs), file_name);
  if (sort_by_time || detail || sort_by_name) {
    utils::Aligner table;
    if (detail) {
      table.Row({"Job Run ID", "State", "Created At", "Updated At", "Run Name"});
      table.Row(std::vector<std::string>(5, "----------"));
    }
    for (const jb::JobRun& r : runs) {
      const auto id = RunAssetID(r) ? RunAssetID(r) : RuntimeID(r);
      if (!id) continue;
      table.Row({*id, ptrValue(RunState(r)), ptrValue(RunCreatedAt(r)), ptrValue(RunUpdatedAt(r)), ptrValue(RunName(r))});
    }
    table.Print();
    return Ok();
  }
  std::string ids;
  for (const jb::JobRun& r : runs) ids += utils::Escaped(ptrValue(RunAssetID(r))) + "\n";
  (void)lib::io::Print(ids);
  return Ok();
}

Status RunJobRunList(JobRunListCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = resolveScope(runner);
  const utils::OutputKind output = utils::OutputKindOf(u.GetOutputFormat());
  if (runner.WithDetail && output != utils::OutputKind::kTable)
    u.Fail(Error("Cannot specify option --detail with --output format"), "Error running veljob command, Invalid Input");
  const ContextPtr ctx = core::Context::Background();
  const std::string id = JobIDOf(ctx, scope, runner.Name, runner.ID, u);
  const Result<std::string> file_name = utils::OutputFileName(runner.Filename, "", id);
  auto runs = getJobRunList(ctx, scope.ProjectID, scope.SpaceID, id);
  if (!runs) u.Fail(runs.error(), "Failed to read Job run");
  u.HandleError(printJobRuns(*runs, u.GetOutputFormat(), file_name, runner.SortByTime, runner.WithDetail,
                             runner.SortByName),
                "Failed to write Job runs");
  utils::PrintTotal(static_cast<int64_t>(runs->size()), "Job Runs");
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
