// list-active-runs, jobrunclean, prune, jobinfo and list-job-status.
#include "plugin/commands/veljob/jobs/jobs-runs.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <span>
#include <tuple>
#include <unordered_map>

#include "core/utils.h"
#include "core/walk.h"
#include "lib/datetime/datetime.h"
#include "lib/io/stdio.h"
#include "lib/model/model.h"
#include "lib/text/trim.h"
#include "plugin/commands/veljob/frame/catalog.h"
#include "plugin/commands/veljob/jobs/jobruns.h"
#include "plugin/commands/veljob/jobs/jobs.h"
#include "plugin/commands/veljob/frame/projects.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/spaces.h"
#include "plugin/commands/veljob/frame/numbers.h"
#include "plugin/commands/veljob/frame/tasks.h"
#include "plugin/commands/veljob/frame/times.h"
#include "plugin/commands/veljob/frame/walk.h"
#include "plugin/commands/veljob/veljob_commands_jobs.h"
#include "sdk/jobv2/jobv2.h"
#include "sdk/jobv2/run_states.h"
#include "sdk/tovrinv2/tovrinv2.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace jb = sdk::jobv2;
namespace tov = sdk::tovrinv2;
using utils::ptrValue;

constexpr std::string_view kRedacted = "[redacted]";
constexpr std::string_view kPlatformToken = "ORIEL_TOKEN";

template <class P, class F>
auto Field(const P& p, F f) -> decltype(f(*p)) {
  return p ? f(*p) : decltype(f(*p))();
}

const jb::JobRunEntityJobRun* RunOf(const jb::JobRun& r) { return r.Entity ? r.Entity->JobRun.get() : nullptr; }
const jb::JobEntityJob* JobOf(const jb::Job& j) { return j.Entity ? j.Entity->Job.get() : nullptr; }

// The --threads value as the pool takes it.
int Workers(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// The job id a run's catalog asset names (entity.job_run.job_ref); empty when it has none.
std::string JobRefOf(const tov::GenericAsset& asset) {
  if (!asset.Entity) return {};
  auto it = asset.Entity->find("job_run");
  if (it == asset.Entity->end() || !it->second.is_object()) return {};
  const json::Value* ref = it->second.as_object().Find("job_ref");
  return ref != nullptr && ref->is_string() ? ref->as_string() : std::string();
}

// One task's reads: each job at most once, each run once.
struct RunMaps {
  std::unordered_map<std::string, jb::Job> jobs;
  std::unordered_map<std::string, jb::JobRun> runs;
};

// Reads the run's asset, its job (unless read before) and the run into the maps; only a failed
// read of the asset is an error, which the callers ignore.
Status mapJobRunID(const ContextPtr& ctx, const std::string& project_id, const std::string& space_id,
                   const std::string& run_id, RunMaps& maps) {
  auto asset = getGenericAsset(ctx, project_id, space_id, run_id);
  if (asset.error) return std::unexpected(std::move(*asset.error));
  const std::string job_id = asset.result ? JobRefOf(*asset.result) : std::string();
  if (job_id.empty()) return Ok();
  if (!maps.jobs.contains(job_id)) {
    auto job = getJob(ctx, project_id, space_id, job_id);
    if (!job.error && job.result) maps.jobs.emplace(job_id, std::move(*job.result));
  }
  jb::JobRunsGetOptions o;
  o.JobID = job_id;
  o.RunID = run_id;
  SetScope(o, project_id, space_id);
  auto run = Jobs()->JobRunsGetWithContext(ctx, &o);
  if (!run.error && run.result) maps.runs.insert_or_assign(run_id, std::move(*run.result));
  return Ok();
}

void FillRun(ActiveRun& a, const jb::JobRun& run) {
  const jb::JobRunEntityJobRun* r = RunOf(run);
  a.Duration = ptrValue(Field(r, [](const auto& x) { return x.Duration; }));
  a.State = ptrValue(Field(r, [](const auto& x) { return x.State; }));
  a.StartedAt = ptrValue(Field(run.Metadata, [](const auto& m) { return m.CreatedAt; }));
  a.RunName = ptrValue(Field(run.Metadata, [](const auto& m) { return m.Name; }));
  const auto* usage = run.Metadata ? run.Metadata->Usage.get() : nullptr;
  a.LastUpdatedAt = ptrValue(Field(usage, [](const auto& u) { return u.LastUpdatedAt; }));
  a.LastUpdatedTime = ptrValue(Field(usage, [](const auto& u) { return u.LastUpdateTime; }));
}

void FillJob(ActiveRun& a, const jb::Job& job) {
  const jb::JobEntityJob* j = JobOf(job);
  a.JobID = ptrValue(Field(job.Metadata, [](const auto& m) { return m.AssetID; }));
  a.JobName = ptrValue(Field(job.Metadata, [](const auto& m) { return m.Name; }));
  a.StartedBy = ptrValue(Field(job.Metadata, [](const auto& m) { return m.OwnerID; }));
  a.JobTypeLabel = ptrValue(Field(job.Metadata, [](const auto& m) { return m.AssetType; }));
  a.JobRef = ptrValue(Field(j, [](const auto& x) { return x.AssetRef; }));
  a.JobType = ptrValue(Field(j, [](const auto& x) { return x.AssetRefType; }));
}

std::string ActiveQuery() {
  std::string q = "state=";
  for (const auto& s : sdk::jobv2::kRunStates)
    if (s.active) q += (q.size() > 6 ? "," : "") + std::string(s.name);
  return q;
}

// The scopes of the active-run commands; a listing failure ends the command.
utils::OrielArray AllScopes(bool spaces, Utilities& u) {
  const ContextPtr ctx = core::Context::Background();
  OrielList all = spaces ? findSpace(ctx, "") : GetAllProjects(ctx);
  u.HandleError(all.error, spaces ? "Failed to read spaces" : "Failed to read projects");
  return std::move(all.items);
}

std::string ActiveRunsJSON(const std::vector<ActiveRun>& runs) {
  json::Array list;
  list.reserve(runs.size());
  for (const ActiveRun& r : runs) list.push_back(lib::model::EncodeRecord(ActiveRun::Info(), &r));
  return utils::IndentedJSON(json::Value(std::move(list)));
}

// One group of active runs of one job in one scope, deleted in that scope.
class JobRunCleanupHandler : public utils::Job {
 public:
  JobRunCleanupHandler(bool dryrun, utils::PoolCounters& counters) : dryrun_(dryrun), counters_(counters) {}
  void Add(const ActiveRun& run) {
    JobRuns.push_back(run.RunID);
    Job = run;
  }
  std::string Execute(const utils::Task& task) override {
    using utils::Escaped;
    std::string text;
    if (!Job.ProjectName.empty())
      text = "Project: " + Escaped(Job.ProjectName);
    else if (!Job.ProjectID.empty())
      text = "Project id: " + Escaped(Job.ProjectID);
    else if (!Job.SpaceName.empty())
      text = "Space: " + Escaped(Job.SpaceName);
    if (!Job.JobName.empty() || !Job.JobID.empty())
      text += fmt::format(", Job: {}({})", Escaped(Job.JobName), Escaped(Job.JobID));
    for (const std::string& id : JobRuns) {
      if (!dryrun_) {
        if (!deleteAsset(task.ctx, Job.ProjectID, Job.SpaceID, id)) {
          counters_.errors.fetch_add(1);
          text += fmt::format("\n\tfailed to delete RunID: {}\n", Escaped(id));
          continue;
        }
        counters_.successes.fetch_add(1);
      }
      text += fmt::format("\n\tsuccessfully issued delete on RunID: {}", Escaped(id));
    }
    return text;
  }

  ActiveRun Job;
  std::vector<std::string> JobRuns;

 private:
  bool dryrun_;
  utils::PoolCounters& counters_;
};

// What a pool of run deletions counts beside its deletions: the jobs whose runs could not be
// listed and the scopes whose runs could not be searched, so that the report names each.
struct RunPoolCounters : utils::PoolCounters {
  std::atomic<int64_t> unlisted{0};
  int64_t unsearched = 0;
};

// The finished runs of one job beyond what is kept.
class JobRunPruneupHandler : public utils::Job {
 public:
  JobRunPruneupHandler(Scope scope, OrielObject job, int64_t days, int64_t runs, bool dryrun,
                       RunPoolCounters& counters)
      : scope_(std::move(scope)), job_(std::move(job)), days_(days), runs_(runs), dryrun_(dryrun),
        counters_(counters) {}
  std::string Execute(const utils::Task& task) override {
    bool listed = false;
    if (Status s = pruneRuns(task, listed); !s) {
      (listed ? counters_.errors : counters_.unlisted).fetch_add(1);
      return utils::Escaped(fmt::format("Failed to prune job: {}({}), error: {}{} ", job_.Name, job_.ID,
                                        listed ? "" : "listing its runs: ", s.error().message()));
    }
    counters_.successes.fetch_add(1);
    return utils::Escaped(fmt::format("Successfully completed processing Job: {}({})", job_.Name, job_.ID));
  }

 private:
  Status pruneRuns(const utils::Task& task, bool& listed) {
    auto runs = getJobRunList(task.ctx, scope_.ProjectID, scope_.SpaceID, job_.ID);
    if (!runs) return std::unexpected(std::move(runs.error()));
    listed = true;
    SortByCreation(*runs);
    for (const jb::JobRun* r : PruneCandidates(*runs, days_, runs_, GetSettings().clock->wall_now())) {
      if (!sdk::jobv2::IsFinalRunState(ptrValue(Field(RunOf(*r), [](const auto& x) { return x.State; })))) continue;
      const std::string id = ptrValue(Field(r->Metadata, [](const auto& m) { return m.AssetID; }));
      if (!dryrun_)
        if (Status s = deleteAsset(task.ctx, scope_.ProjectID, scope_.SpaceID, id); !s) return s;
      if (!lib::io::Print(utils::Escaped("successfully issued delete on RunID: " + id) + "\n"))
        return std::unexpected(utils::WriteFailed());
    }
    return Ok();
  }

  Scope scope_;
  OrielObject job_;
  int64_t days_, runs_;
  bool dryrun_;
  RunPoolCounters& counters_;
};

// After the pool's lines: the status line, or the failure report naming what failed (deletions,
// run listings, scope searches), in the context of the first of them.
void EndPool(const RunPoolCounters& counters, Utilities& u) {
  const int64_t errors = counters.errors.load(), unlisted = counters.unlisted.load();
  std::string failed;
  const auto add = [&](std::string part) { failed += (failed.empty() ? "" : "; ") + part; };
  if (errors > 0) add(fmt::format("{} of the deletions failed", errors));
  if (unlisted > 0) add(fmt::format("the runs of {} job(s) could not be listed, none of them deleted", unlisted));
  if (counters.unsearched > 0)
    add(fmt::format("the active runs of {} scope(s) could not be searched, none of them deleted", counters.unsearched));
  if (!failed.empty())
    u.Fail(Error(failed), errors > 0     ? "Error running veljob: Deleting Job Runs"
                          : unlisted > 0 ? "Error running veljob: Listing Job Runs"
                                         : "Error running veljob: Searching Job Runs");
  utils::PrintStatus(0);
}

// Ends the command when a count is below -1 (-1: not given).
void RefuseBelowMinusOne(std::string_view flag, int64_t value, Utilities& u) {
  if (value < -1)
    u.Fail(Error(fmt::format("--{} must be -1 or more, but {} is specified", flag, value)),
           "Error running veljob command, Invalid Input");
}

// A date-time of the fixed form, the date and time as matched; none when a part is out of range.
std::optional<int64_t> CivilSeconds(int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi, int64_t s) {
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return std::nullopt;
  const int64_t days = lib::datetime::DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  int64_t yy;
  unsigned mm, dd;
  lib::datetime::CivilFromDays(days, yy, mm, dd);
  if (yy != y || mm != mo || dd != d) return std::nullopt;
  return days * 86400 + h * 3600 + mi * 60 + s;
}

std::optional<int64_t> MatchTime(std::string_view text, const RE2& re) {
  int64_t y, mo, d, h, mi, s;
  if (!RE2::FullMatch(re2::StringPiece(text.data(), text.size()), re, &y, &mo, &d, &h, &mi, &s)) return std::nullopt;
  return CivilSeconds(y, mo, d, h, mi, s);
}

// One labelled line: the name padded to `width`, ": ", a blank and the value.
void Labelled(std::string& out, std::size_t width, std::string_view name, std::string_view value) {
  out += fmt::format("{:<{}}:  {}\n", name, width, utils::Escaped(value));
}

std::string TextList(const std::optional<std::vector<std::string>>& list) {
  json::Array a;
  if (list)
    for (const auto& s : *list) a.push_back(json::Value(s));
  return utils::GenericText(json::Value(std::move(a)));
}

// The member of the entity's object `object` (null when absent).
json::Value EntityValue(const tov::GenericAsset& asset, std::string_view object, std::string_view member) {
  if (asset.Entity)
    if (auto it = asset.Entity->find(std::string(object)); it != asset.Entity->end() && it->second.is_object())
      if (const json::Value* v = it->second.as_object().Find(member)) return *v;
  return json::Value();
}
std::string EntityMember(const tov::GenericAsset& asset, std::string_view object, std::string_view member) {
  return utils::GenericText(EntityValue(asset, object, member));
}

// The 14 metadata lines shared by the job's and each run's block.
void MetadataLines(std::string& out, std::size_t width, const tov::GenericAsset& asset) {
  static const tov::AssetMetadata kNone;
  const tov::AssetMetadata& m = asset.Metadata ? *asset.Metadata : kNone;
  json::Array children;
  if (m.ChildSourceSystems)
    for (const auto& c : *m.ChildSourceSystems) children.push_back(lib::model::EncodeRecord(tov::SourceSystem::Info(), &c));
  Labelled(out, width, "Attributes", TextList(m.AssetAttributes));
  Labelled(out, width, "Category", ptrValue(m.AssetCategory));
  Labelled(out, width, "Asset ID", ptrValue(m.AssetID));
  Labelled(out, width, "State", ptrValue(m.AssetState));
  Labelled(out, width, "Asset Type", ptrValue(m.AssetType));
  Labelled(out, width, "Children", utils::GenericText(json::Value(std::move(children))));
  Labelled(out, width, "Created", ptrValue(m.CreatedAt));
  Labelled(out, width, "Description", ptrValue(m.Description));
  Labelled(out, width, "Name", ptrValue(m.Name));
  Labelled(out, width, "Country", ptrValue(m.OriginCountry));
  Labelled(out, width, "Owner", ptrValue(m.OwnerID));
  Labelled(out, width, "Rov", std::to_string(ptrValue(Field(m.Rov, [](const auto& r) { return r.Mode; }))));
  Labelled(out, width, "Size", std::to_string(ptrValue(m.Size)));
  Labelled(out, width, "Tags", TextList(m.Tags));
}

// "NAME=value" with the whole value hidden when the name is a secret's.
std::string Entry(std::string_view entry) { return core::RedactAssignment(entry); }

// A value as the trace shows it: secret members, {name, value} pairs and NAME=value texts hidden
// at every depth.
json::Value Redacted(json::Value v) {
  core::RedactValue(v);
  return v;
}

}  // namespace

// A configuration as the catalog holds it, hidden as --list-params hides it, the platform's tokens
// left out of its lists.
json::Value RedactedConfiguration(json::Value v) {
  if (!v.is_object()) return Redacted(std::move(v));
  core::RedactValue(v);
  for (auto& [name, value] : v.as_object()) {
    if (!value.is_array()) continue;
    json::Array kept;
    for (json::Value& e : value.as_array())
      if (!e.is_string() || !e.as_string().starts_with(kPlatformToken)) kept.push_back(std::move(e));
    value = json::Value(std::move(kept));
  }
  return v;
}

std::optional<std::vector<ActiveRun>> processActiveRuns(const utils::Task& task, bool space, const OrielObject& scope,
                                                        core::WalkBudget* budget) {
  const std::string_view kind = space ? "space" : "project";
  utils::showProgressFormatted("Processing active runs from {} {}({})\n", kind, scope.Name, scope.ID);
  const std::string project_id = space ? std::string() : scope.ID;
  const std::string space_id = space ? scope.ID : std::string();
  auto found = searchObjects(task.ctx, project_id, space_id, ActiveQuery(), "job_run", "", budget);
  if (found.error) {
    (void)lib::io::Print(utils::Escaped(fmt::format("Got errors searching of job run {}: {}", scope.ID, found.error->message())) +
                   "\n");
    return std::nullopt;
  }
  RunMaps maps;
  std::vector<ActiveRun> batch;
  batch.reserve(found.list.size());
  for (const tov::CatalogSearchResult& result : found.list) {
    ActiveRun a;
    a.RunID = ptrValue(Field(result.Metadata, [](const auto& m) { return m.AssetID; }));
    (space ? a.SpaceID : a.ProjectID) = scope.ID;
    (space ? a.SpaceName : a.ProjectName) = scope.Name;
    (void)mapJobRunID(task.ctx, project_id, space_id, a.RunID, maps);
    if (auto run = maps.runs.find(a.RunID); run != maps.runs.end()) {
      FillRun(a, run->second);
      const std::string job_ref = ptrValue(Field(RunOf(run->second), [](const auto& x) { return x.JobRef; }));
      if (auto job = maps.jobs.find(job_ref); job != maps.jobs.end()) FillJob(a, job->second);
    }
    batch.push_back(std::move(a));
  }
  utils::showProgressFormatted("Finished processing active runs from {} {}({})\n", kind, scope.Name, scope.ID);
  return batch;
}

std::vector<ActiveRun> GatherActiveRuns(const utils::OrielArray& scopes, bool space, std::stop_token stop,
                                        int64_t* unsearched) {
  std::atomic<int64_t> failed{0};
  std::vector<ActiveRun> all;
  core::WalkBudget budget(utils::WalkLimits());
  utils::GatherBounded<std::vector<ActiveRun>>(
      scopes.size(),
      [&](const utils::Task& task, std::size_t i) -> std::optional<std::vector<ActiveRun>> {
        if (utils::OutputLost()) return std::nullopt;
        auto batch = processActiveRuns(task, space, scopes[i], &budget);
        if (!batch) failed.fetch_add(1);
        return batch;
      },
      [&](std::vector<ActiveRun>&& batch) {
        all.insert(all.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
      },
      stop);
  if (unsearched != nullptr) *unsearched = failed.load();
  return all;
}

void SortActiveRuns(std::vector<ActiveRun>& runs, ActiveRunSort by) {
  auto key = [by](const ActiveRun& a) {
    switch (by) {
      case ActiveRunSort::kTime: return std::make_tuple(-a.LastUpdatedTime, std::string(), std::string());
      case ActiveRunSort::kJobName: return std::make_tuple(int64_t{0}, a.JobName, std::string());
      case ActiveRunSort::kAssetType: return std::make_tuple(int64_t{0}, a.JobType, std::string());
      default: return std::make_tuple(int64_t{0}, std::string(), a.JobName);
    }
  };
  std::sort(runs.begin(), runs.end(), [&](const ActiveRun& a, const ActiveRun& b) {
    switch (by) {
      case ActiveRunSort::kDuration:
        if (a.StartedAt != b.StartedAt) return a.StartedAt > b.StartedAt;
        break;
      case ActiveRunSort::kState:
        if (a.State != b.State) return a.State > b.State;
        break;
      case ActiveRunSort::kDefault:
        if (a.ProjectName != b.ProjectName) return a.ProjectName > b.ProjectName;
        [[fallthrough]];
      default:
        if (auto ka = key(a), kb = key(b); ka != kb) return ka < kb;
    }
    return a.RunID < b.RunID;
  });
}

std::string ActiveRunsTable(const std::vector<ActiveRun>& runs, bool space) {
  utils::Aligner table;
  auto row = [&](std::vector<std::string> cells) {
    for (std::size_t i = 1; i < cells.size(); ++i) cells[i].insert(0, " ");
    table.Row(std::move(cells));
  };
  row({space ? "Space Name" : "Project Name", "Job Name", "Job Run ID", "Run Name", "Started At", "Duration", "State"});
  row({std::string(12, '-'), std::string(8, '-'), std::string(10, '-'), std::string(8, '-'), std::string(10, '-'),
       std::string(8, '-'), std::string(5, '-')});
  const auto now = GetSettings().clock->wall_now();
  for (const ActiveRun& a : runs) {
    // A start that does not read as a date-time has no span.
    std::string duration;
    if (auto start = lib::datetime::ParseDateTime(a.StartedAt); start && a.StartedAt.find('T') != std::string::npos) {
      const auto started = std::chrono::system_clock::time_point(std::chrono::seconds(start->seconds)) +
                           std::chrono::duration_cast<std::chrono::system_clock::duration>(
                               std::chrono::nanoseconds(start->nanos));
      duration = utils::formatDuration(now - started);
    }
    row({space ? a.SpaceName : a.ProjectName, a.JobName, a.RunID, a.RunName, a.StartedAt, duration, a.State});
  }
  return table.Text();
}

Result<int64_t> ParseBeforeTime(std::string_view text) {
  static const RE2 re(R"((\d{4})-(\d{2})-(\d{2}):(\d{1,2}):(\d{2}):(\d{2})(?:\.\d+)?)");
  if (auto s = MatchTime(text, re)) return *s;
  return Fail(fmt::format("cannot read \"{}\" as YYYY-MM-DD:hh:mm:ss", text));
}

std::optional<int64_t> ParseStartedAt(std::string_view text) {
  static const RE2 re(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.\d+)?Z)");
  return MatchTime(text, re);
}

std::vector<const jb::JobRun*> PruneCandidates(const std::vector<jb::JobRun>& runs, int64_t days, int64_t runs_kept,
                                               utils::Clock::wall_time now) {
  std::vector<const jb::JobRun*> out;
  std::size_t first = runs.size();
  if (runs_kept >= 0) {
    first = std::min<std::size_t>(runs.size(), static_cast<std::size_t>(runs_kept));
  } else if (days >= 0) {
    // A day further back than the calendar holds is before every run: all are kept.
    const std::optional<int64_t> cutoff = utils::LocalDaysBefore(now, days);
    first = cutoff ? 0 : runs.size();
    while (first < runs.size() &&
           utils::timeInSecs(ptrValue(Field(runs[first].Metadata, [](const auto& m) { return m.CreatedAt; }))) >= *cutoff)
      ++first;
  }
  for (std::size_t i = first; i < runs.size(); ++i) out.push_back(&runs[i]);
  return out;
}

std::string ConfigurationText(const jb::JobRuntimeConfiguration& c) {
  std::string out;
  if (const auto& props = c.GetProperties(); props && !props->empty()) {
    out += "\nJob Parameters:\n";
    for (const auto& [name, value] : *props) {
      if (name == "job_parameters") {
        out += utils::Escaped(name) + " :\n";
        std::string_view text;
        // Hidden before the split: a secret of several words goes whole.
        const std::string whole = utils::GenericText(Redacted(value));
        text = lib::text::Trim(lib::text::Trim(whole, "["), "]");
        for (std::size_t at = 0;;) {
          const std::size_t blank = text.find(' ', at);
          out += "\t " + utils::Escaped(Entry(text.substr(at, blank - at))) + "\n";
          if (blank == std::string_view::npos) break;
          at = blank + 1;
        }
      } else if (core::IsSecretName(name)) {
        out += "\t " + utils::Escaped(name) + "  =  " + std::string(kRedacted) + "\n";
      } else if (name == "metrics") {
        out += "\t " + name + " = " + utils::Escaped(json::ToCompact(Redacted(value))) + "\n";
      } else {
        out += "\t " + utils::Escaped(name) + "  =  " + utils::Escaped(utils::GenericText(Redacted(value))) + "\n";
      }
    }
    out += "\n";
  }
  if (c.EnvVariables && !c.EnvVariables->empty()) {
    out += "Environment Variables:\n";
    for (const std::string& e : *c.EnvVariables)
      if (!e.starts_with(kPlatformToken)) out += "\t " + utils::Escaped(Entry(e)) + "\n";
    out += "\n";
  }
  return out;
}

Cleanup CleanupHandlers(std::vector<ActiveRun> runs, const CleanSelection& select, utils::PoolCounters& counters) {
  SortActiveRuns(runs, ActiveRunSort::kJobName);
  Cleanup out;
  // Runs are grouped by their scope and job, so each group deletes where its runs are.
  std::map<std::tuple<std::string, std::string, std::string>, std::size_t> group_of;
  for (const ActiveRun& run : runs) {
    if ((!select.name.empty() && run.JobName != select.name) || (!select.id.empty() && run.JobID != select.id) ||
        (!select.run_id.empty() && run.RunID != select.run_id))
      continue;
    if (select.before) {
      const auto started = ParseStartedAt(run.StartedAt);
      if (!started) {
        out.unparsed = run;
        out.handlers.clear();
        return out;
      }
      if (*started > *select.before) continue;
    }
    auto [it, added] = group_of.try_emplace({run.ProjectID, run.SpaceID, run.JobID}, out.handlers.size());
    if (added) out.handlers.push_back(std::make_unique<JobRunCleanupHandler>(select.dryrun, counters));
    static_cast<JobRunCleanupHandler&>(*out.handlers[it->second]).Add(run);
  }
  return out;
}

Status RunActiveJobRunList(ActiveJobRunListCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  std::vector<ActiveRun> runs = GatherActiveRuns(AllScopes(runner.AllSpaces, u), runner.AllSpaces);
  const ActiveRunSort by = runner.SortByTime        ? ActiveRunSort::kTime
                           : runner.SortByJobName   ? ActiveRunSort::kJobName
                           : runner.SortByAssetType ? ActiveRunSort::kAssetType
                           : runner.SortByDuration  ? ActiveRunSort::kDuration
                           : runner.SortByState     ? ActiveRunSort::kState
                                                    : ActiveRunSort::kDefault;
  if (utils::OutputLost()) return std::unexpected(utils::WriteFailed());
  SortActiveRuns(runs, by);
  utils::OutputKind kind = utils::OutputKindOf(u.GetOutputFormat());
  if (kind == utils::OutputKind::kTable) {
    if (!lib::io::Print(ActiveRunsTable(runs, runner.AllSpaces))) return std::unexpected(utils::WriteFailed());
    return Ok();
  }
  if (kind == utils::OutputKind::kFile && runner.Filename.empty()) kind = utils::OutputKind::kJSON;
  u.HandleError(utils::WriteOutput(kind, ActiveRunsJSON(runs), runner.Filename), "Failed to get Job run");
  return Ok();
}

Status RunJobRunClean(JobRunCleanCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const bool project_given = !runner.Project.empty() || !runner.ProjectID.empty();
  const bool space_given = !runner.Space.empty() || !runner.SpaceID.empty();
  Scope scope;
  if (project_given || space_given) scope = ResolveScope(runner, Prologue::kNoConfirm);
  utils::OrielArray scopes;
  bool space = false;
  if (!project_given && space_given) {
    scopes.push_back({.ID = scope.SpaceID, .Name = runner.Space});
    space = true;
  } else if (runner.OnSpaces || !project_given) {
    space = runner.OnSpaces;
    scopes = AllScopes(space, u);
  } else {
    scopes.push_back({.ID = scope.ProjectID, .Name = runner.Project});
  }
  std::optional<int64_t> before;
  if (!runner.BeforeTime.empty()) {
    auto t = ParseBeforeTime(runner.BeforeTime);
    if (!t) u.Fail(t.error(), fmt::format("Error processing Before time(yyyy-mm-dd:hh:ss): {}", runner.BeforeTime));
    before = *t;
  }
  RunPoolCounters counters;
  Cleanup clean = CleanupHandlers(GatherActiveRuns(scopes, space, {}, &counters.unsearched),
                                  {.name = runner.Name, .id = runner.ID, .run_id = runner.RunID, .before = before,
                                   .dryrun = runner.DryRun},
                                  counters);
  if (utils::OutputLost()) return std::unexpected(utils::WriteFailed());
  if (clean.unparsed)
    u.Fail(Error(fmt::format("cannot read \"{}\" as YYYY-MM-DDThh:mm:ssZ", clean.unparsed->StartedAt)),
           fmt::format("Failed to parse Job Creations time on Job {} in {}{}", clean.unparsed->JobName,
                       clean.unparsed->ProjectName, clean.unparsed->SpaceName));
  utils::RunPool(clean.handlers, Workers(runner.Threads));
  if (utils::OutputLost()) return std::unexpected(utils::WriteFailed());
  EndPool(counters, u);
  return Ok();
}

Status RunJobRunPrune(JobRunPruneCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  RefuseBelowMinusOne("keep-days", runner.Days, u);
  RefuseBelowMinusOne("keep-runs", runner.Runs, u);
  const Scope scope = ResolveScope(runner, Prologue::kNoConfirm);
  const ContextPtr ctx = core::Context::Background();
  utils::OrielArray jobs;
  if (!runner.Name.empty() || !runner.ID.empty()) {
    OrielObject job{.ID = runner.ID, .Name = runner.Name};
    if (job.ID.empty()) {
      auto found = findJob(ctx, scope.ProjectID, scope.SpaceID, runner.Name);
      if (!found)
        u.Fail(found.error(), !scope.ProjectID.empty()
                                  ? fmt::format("Error finding Job, projectid: {}, job: {}", scope.ProjectID, runner.Name)
                                  : fmt::format("Error finding Job, spaceid: {}, job: {}", scope.SpaceID, runner.Name));
      job.ID = *found;
    }
    jobs.push_back(std::move(job));
  } else {
    JobTotal all = getAllJobs(ctx, scope.ProjectID, scope.SpaceID, jobs);
    u.HandleError(all.error, "Failed to fetch all jobs");
  }
  if (!lib::io::Print(fmt::format("Found {} jobs to process.\n", jobs.size())))
    return std::unexpected(utils::WriteFailed());
  RunPoolCounters counters;
  std::vector<std::unique_ptr<utils::Job>> handlers;
  handlers.reserve(jobs.size());
  for (OrielObject& job : jobs)
    handlers.push_back(
        std::make_unique<JobRunPruneupHandler>(scope, std::move(job), runner.Days, runner.Runs, runner.DryRun, counters));
  utils::RunPool(handlers, Workers(runner.Threads));
  if (utils::OutputLost()) return std::unexpected(utils::WriteFailed());
  EndPool(counters, u);
  return Ok();
}

Status RunJobInfo(JobInfoCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const ContextPtr ctx = core::Context::Background();
  const std::string id = JobIDOf(ctx, scope, runner.Job, runner.JobID, u);
  auto job = getJob(ctx, scope.ProjectID, scope.SpaceID, id);
  if (job.error || !job.result) u.Fail(job.error.value_or(Error("no job")), "Error getting Job details");
  if (runner.ShowConf)
    if (const jb::JobEntityJob* j = JobOf(*job.result); j && j->Configuration)
      if (!lib::io::Print(ConfigurationText(*j->Configuration))) return std::unexpected(utils::WriteFailed());
  auto read_asset = [&](const std::string& asset_id, std::string_view context) {
    auto asset = getGenericAsset(ctx, scope.ProjectID, scope.SpaceID, asset_id);
    if (asset.error) u.Fail(*asset.error, context);
    if (!asset.result || !asset.response || asset.response->StatusCode != 200)
      u.Fail(Error(fmt::format("status {}", asset.response ? asset.response->StatusCode : 0)), context);
    return std::move(*asset.result);
  };
  if (runner.Full) {
    const tov::GenericAsset asset = read_asset(id, "Error fetching Job details");
    std::string out;
    Labelled(out, 26, "Asset Type", EntityMember(asset, "job", "asset_ref_type"));
    Labelled(out, 26, "Configuration", utils::GenericText(RedactedConfiguration(EntityValue(asset, "job", "configuration"))));
    Labelled(out, 26, "Enable Notifications", EntityMember(asset, "job", "enable_notifications"));
    Labelled(out, 26, "Scheduled Runs", EntityMember(asset, "job", "future_scheduled_runs"));
    MetadataLines(out, 26, asset);
    if (!lib::io::Print(out)) return std::unexpected(utils::WriteFailed());
  }
  auto runs = getJobRunList(ctx, scope.ProjectID, scope.SpaceID, id);
  if (!runs) u.Fail(runs.error(), "Error finding the Job run ID");
  if (!lib::io::Print("Job run:\n")) return std::unexpected(utils::WriteFailed());
  for (const jb::JobRun& run : *runs) {
    const jb::JobRunEntityJobRun* r = RunOf(run);
    auto run_id = Field(r, [](const auto& x) { return x.RuntimeJobID; });
    if (!run_id) run_id = Field(run.Metadata, [](const auto& m) { return m.AssetID; });
    if (!run_id) break;
    const tov::GenericAsset asset = read_asset(*run_id, "Error fetching Job run details");
    std::string out;
    if (runner.Full) {
      out = std::string(79, '=') + "\n";
      Labelled(out, 14, "Duration", EntityMember(asset, "job_run", "duration"));
      Labelled(out, 14, "Scheduled Run", EntityMember(asset, "job_run", "isScheduledRun"));
      MetadataLines(out, 14, asset);
      if (runner.ShowConf && r && r->Configuration) out += ConfigurationText(*r->Configuration);
    } else {
      utils::Aligner line({.min_width = 20});
      const auto created = Field(asset.Metadata, [](const auto& m) { return m.CreatedAt; });
      const auto duration = Field(r, [](const auto& x) { return x.Duration; });
      line.Row({"id: " + *run_id, "state: " + Field(r, [](const auto& x) { return x.State; }).value_or("Unknown") + "   ",
                "duration: " + std::to_string(duration.value_or(-1)),
                "Created: " + (created ? lib::datetime::FormatDateTime(*created) : std::string("<nil>"))});
      out = line.Text();
    }
    if (!lib::io::Print(out)) return std::unexpected(utils::WriteFailed());
  }
  utils::PrintStatus(0);
  return Ok();
}

Status RunJobListStatus(JobListStatusCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const ContextPtr ctx = core::Context::Background();
  std::vector<std::vector<jb::Job>> pages;
  JobTotal total = ForEachJobPage(ctx, scope.ProjectID, scope.SpaceID,
                                  [&](const std::vector<jb::Job>& jobs) { pages.push_back(jobs); });
  u.HandleError(total.error, "Error getting Jobs");
  std::vector<JobRunReport> reports;
  utils::GatherBounded<std::vector<JobRunReport>>(
      pages.size(),
      [&](const utils::Task& task, std::size_t i) -> std::optional<std::vector<JobRunReport>> {
        if (utils::OutputLost()) return std::nullopt;
        std::vector<JobRunReport> page;
        for (const jb::Job& job : pages[i]) {
          if (utils::OutputLost()) return std::nullopt;
          const std::string job_id = ptrValue(Field(job.Metadata, [](const auto& m) { return m.AssetID; }));
          auto last = getLastRun(task.ctx, scope.ProjectID, scope.SpaceID, job_id);
          if (!last || !*last) continue;
          const jb::JobRun& run = **last;
          page.push_back({.JobName = ptrValue(Field(job.Metadata, [](const auto& m) { return m.Name; })),
                          .RunID = ptrValue(Field(run.Metadata, [](const auto& m) { return m.AssetID; })),
                          .LastRun = ptrValue(Field(run.Metadata, [](const auto& m) { return m.CreatedAt; })),
                          .State = ptrValue(Field(RunOf(run), [](const auto& x) { return x.State; }))});
        }
        return std::optional(std::move(page));
      },
      [&](std::vector<JobRunReport>&& page) {
        reports.insert(reports.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
        (void)lib::io::Print(fmt::format("Processed {} Job Runs...\n", reports.size()));
      });
  if (utils::OutputLost()) return std::unexpected(utils::WriteFailed());
  auto by = [&](auto key) {
    std::sort(reports.begin(), reports.end(),
              [&](const JobRunReport& a, const JobRunReport& b) { return key(a, b); });
  };
  if (runner.Sort)
    by([](const JobRunReport& a, const JobRunReport& b) { return std::tie(a.JobName, a.RunID) < std::tie(b.JobName, b.RunID); });
  else if (runner.SortByTime)
    by([](const JobRunReport& a, const JobRunReport& b) {
      const int64_t ta = utils::timeInSecs(a.LastRun), tb = utils::timeInSecs(b.LastRun);
      return ta != tb ? ta > tb : a.JobName < b.JobName;
    });
  else if (runner.SortByState)
    by([](const JobRunReport& a, const JobRunReport& b) { return std::tie(a.State, a.JobName) < std::tie(b.State, b.JobName); });
  std::map<std::string, int64_t> per_state;
  utils::Aligner table;
  table.Row({"Job Name ", "Run ID ", "Run Status ", "Run Creation Time"});
  table.Row({std::string(8, '-') + " ", std::string(6, '-') + " ", std::string(10, '-') + " ", std::string(18, '-')});
  for (const JobRunReport& r : reports) {
    table.Row({r.JobName + " ", r.RunID + " ", r.State + " ", r.LastRun});
    ++per_state[r.State];
  }
  utils::Aligner summary({.padding = 1, .bars = false});
  summary.Row({"Total jobs: ", std::to_string(total.total)});
  summary.Row({"Total jobs with runs: ", std::to_string(reports.size())});
  for (const auto& [state, n] : per_state) summary.Row({state + ": ", std::to_string(n)});
  (void)lib::io::Print(std::string(60, '-') + "\n" + table.Text() + "\nSummary\n" + summary.Text());
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
