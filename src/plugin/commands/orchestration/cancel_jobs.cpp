// cancel-jobs: the child job runs of a pipeline run found through the catalog and cancelled
// through the jobs service, its child trainings through the machine-learning service, and an
// optional wait until no child job run is left unfinished.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/context.h"
#include "lib/datetime/datetime.h"
#include "lib/text/quote.h"
#include "plugin/commands/haldenmachinelearningv4/haldenmachinelearningv4.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/orchestration/runners.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "sdk/config/config.h"
#include "utils/wait.h"
#include "utils/writeback.h"

namespace tessel::plugin::commands::orchestration {
namespace {

namespace ml = sdk::haldenmachinelearningv4;

constexpr std::string_view kToCancel = "tag={} AND (entity.state=Running OR entity.state=Starting)";
constexpr std::string_view kNotFinished =
    "tag={} AND (entity.state=Canceling OR entity.state=Starting OR entity.state=Paused OR entity.state=Pending OR "
    "entity.state=Resuming OR entity.state=Running OR entity.state=Queued)";

std::string ChildTag(const OrchestrationCancelJobsCommandRunner& r) { return "parent_run_" + r.ParentJobRunID; }

// The services match a tag by more than its whole text ("parent_run_v1" finds the children of
// "v10" too): a child is only what carries the tag itself.
bool CarriesTag(const std::optional<std::vector<std::string>>& tags, std::string_view tag) {
  return tags && std::ranges::find(*tags, tag) != tags->end();
}

// Every page of the catalog's search for the child job runs in `query`, bookmark after bookmark.
// The ids found before a failure are kept.
struct Hits {
  std::vector<std::string> ids;
  utils::OptError error;
};

Hits SearchJobRuns(const OrchestrationCancelJobsCommandRunner& r, std::string_view query) {
  Hits hits;
  auto client = tovrinv2::GetApiClient();
  sdk::tovrinv2::SearchNewAssetV2Options options;
  options.TypeName = "job_run";
  options.Query = std::string(query);
  // Both scope parameters go out, an empty one as an empty value.
  options.ProjectID = r.ProjectID;
  options.SpaceID = r.SpaceID;
  const std::string tag = ChildTag(r);
  core::PageWalk walk(WalkLimits());
  auto read = [&](const std::optional<std::string>& bookmark, core::PageRead& page) -> Status {
    if (bookmark) options.Bookmark = *bookmark;
    auto [found, response, err] = client->SearchNewAssetV2WithContext(core::Context::Background(), &options);
    if (err) return std::unexpected(*err);
    if (!found) return {};
    // A page without results that names a bookmark is an empty page: the walk goes on.
    if (found->Next && found->Next->Bookmark && !found->Next->Bookmark->empty()) page.next = *found->Next->Bookmark;
    if (!found->Results) return {};
    for (const auto& result : *found->Results) walk.Entry(result.Metadata ? result.Metadata->AssetID.value_or("") : "");
    if (walk.PageSeen()) return {};
    // The hits of a page whose bookmark came before still count.
    for (const auto& result : *found->Results)
      if (result.Metadata && result.Metadata->AssetID && CarriesTag(result.Metadata->Tags, tag)) {
        hits.ids.push_back(*result.Metadata->AssetID);
        ++page.kept_entries;
        page.kept_bytes += static_cast<int64_t>(hits.ids.back().size() + sizeof(std::string));
      }
    return {};
  };
  if (auto step = walk.Run(read); !step) hits.error = std::move(step.error());
  return hits;
}

// Counts what failed, so that the command ends with status 1 once everything was tried.
struct Tally {
  int failed = 0;
  void Failure(Utilities& u, std::string line) {
    ++failed;
    u.Say(line);
  }
};

void SetScope(const OrchestrationCancelJobsCommandRunner& r, std::optional<std::string>& project,
              std::optional<std::string>& space) {
  if (!r.ProjectID.empty()) project = r.ProjectID;
  if (!r.SpaceID.empty()) space = r.SpaceID;
}

// The text a refused cancellation gives: the answer's "reason" when it has one.
std::string CancelFailure(const std::shared_ptr<core::DetailedResponse>& response, const Error& error) {
  const json::Object* body = response ? response->GetResultAsMap() : nullptr;
  if (body != nullptr)
    if (const json::Value* reason = body->Find("reason"); reason != nullptr && reason->is_string())
      return reason->as_string();
  return error.message();
}

// Ok when the job's own read of the run counts as a read of that run (utils/writeback.h) and, when
// it names a job, names this one.
Status JobHoldsRun(const OrchestrationCancelJobsCommandRunner& r, sdk::jobv2::JobV2& client, const std::string& job_id,
                   const std::string& run_id) {
  if (job_id.empty()) return Fail("the job listed for it has no id");
  sdk::jobv2::JobRunsGetOptions get;
  get.JobID = job_id;
  get.RunID = run_id;
  SetScope(r, get.ProjectID, get.SpaceID);
  auto got = client.JobRunsGetWithContext(core::Context::Background(), &get);
  if (Status read = utils::CheckWriteBackRead(
          {.what = "run", .id = run_id, .object = "metadata"}, got,
          [](const sdk::jobv2::JobRun& run) { return run.Metadata != nullptr; },
          [](const sdk::jobv2::JobRun& run) { return utils::MetadataAssetID(run); });
      !read)
    return Fail(fmt::format("job '{}' listed for it: {}", job_id, read.error().message()));
  const auto& entity = got.result->Entity;
  if (entity && entity->JobRun && entity->JobRun->JobRef && *entity->JobRun->JobRef != job_id)
    return Fail(fmt::format("job '{}' listed for it: the run belongs to job '{}'", job_id, *entity->JobRun->JobRef));
  return Ok();
}

void cancelJobRun(const OrchestrationCancelJobsCommandRunner& r, sdk::jobv2::JobV2& client, const std::string& run_id,
                  Tally& tally) {
  Utilities& u = *r.utils;
  sdk::jobv2::JobsListOptions list;
  list.RunID = run_id;
  list.Limit = 1;
  SetScope(r, list.ProjectID, list.SpaceID);
  auto [jobs, response, err] = client.JobsListWithContext(core::Context::Background(), &list);
  if (err) return tally.Failure(u, fmt::format("Failure during search for job run '{}': {}", run_id, err->message()));
  if (!jobs || !jobs->Results || jobs->Results->empty()) return;
  const auto& job = jobs->Results->front();
  const std::string job_id = job.Metadata && job.Metadata->AssetID ? *job.Metadata->AssetID : std::string();
  // A listing that ignores its run filter names some job: only one that holds the run is its job.
  if (Status held = JobHoldsRun(r, client, job_id, run_id); !held)
    return tally.Failure(u, fmt::format("Failure during search for job run '{}': {}", run_id, held.error().message()));
  sdk::jobv2::JobRunsCancelOptions cancel;
  cancel.JobID = job_id;
  cancel.RunID = run_id;
  cancel.Body = std::map<std::string, json::Value>();
  SetScope(r, cancel.ProjectID, cancel.SpaceID);
  auto done = client.JobRunsCancelWithContext(core::Context::Background(), &cancel);
  if (done.error) {
    return tally.Failure(
        u, fmt::format("Failure while canceling Job run '{}': {}", run_id, CancelFailure(done.response, *done.error)));
  }
  u.Say(fmt::format("Job Run '{}' has been canceled", run_id));
}

void findAndCancelChildJobRuns(const OrchestrationCancelJobsCommandRunner& r, Tally& tally) {
  Utilities& u = *r.utils;
  const std::string tag = ChildTag(r);
  Hits hits = SearchJobRuns(r, fmt::format(kToCancel, tag));
  if (hits.error) {
    tally.Failure(u, fmt::format("Failure during search for job run with tag '{}': {}", tag, hits.error->message()));
    if (hits.ids.empty()) return;
  }
  u.Say(fmt::format("Number of job run(s) to cancel: {}", hits.ids.size()));
  auto client = jobv2::GetApiClient();
  for (const std::string& id : hits.ids) cancelJobRun(r, *client, id, tally);
}

void findAndCancelChildTrainings(const OrchestrationCancelJobsCommandRunner& r, Tally& tally) {
  if (haldenmachinelearningv4::ActiveService() == nullptr) return;
  Utilities& u = *r.utils;
  static const auto version = lib::datetime::ParseDate(sdk::config::kKestrelVersionText);
  auto client = haldenmachinelearningv4::GetApiClient(*version);
  const std::string tag = ChildTag(r);
  ml::TrainingsListOptions options;
  options.TagValue = tag;
  options.State = "queued,pending,running";
  SetScope(r, options.ProjectID, options.SpaceID);
  std::vector<std::string> ids;
  utils::OptError error;
  auto pager = client->NewTrainingsListPager(&options);
  if (!pager) {
    error = pager.error();
  } else {
    // The pager runs on the program's walk, its bounds the group's; the trainings read before
    // a failure still count.
    (*pager)->SetWalkSettings(WalkLimits());
    std::vector<ml::TrainingResource> partial;
    auto all = (*pager)->GetAllWithContext(core::Context::Background(), &partial);
    if (!all) error = all.error();
    for (const auto& t : all ? *all : partial)
      if (t.Metadata && t.Metadata->ID && CarriesTag(t.Metadata->Tags, tag)) ids.push_back(*t.Metadata->ID);
  }
  if (error) {
    tally.Failure(u, fmt::format("Failure during search for training with tag '{}': {}", tag, error->message()));
    if (ids.empty()) return;
  }
  u.Say(fmt::format("Number of training(s) to be canceled: {}", ids.size()));
  for (const std::string& id : ids) {
    ml::TrainingsDeleteOptions del;
    del.TrainingID = id;
    SetScope(r, del.ProjectID, del.SpaceID);
    auto done = client->TrainingsDeleteWithContext(core::Context::Background(), &del);
    if (done.error) {
      tally.Failure(u, fmt::format("Failure while canceling training '{}': {}", id, done.error->message()));
    } else {
      u.Say(fmt::format("Training '{}' has been canceled", id));
    }
  }
}

utils::Poll<std::monostate> areJobsCompleted(const OrchestrationCancelJobsCommandRunner& r, utils::Utils& u,
                                             utils::WaitErrorHandler&) {
  const std::string tag = ChildTag(r);
  Hits hits = SearchJobRuns(r, fmt::format(kNotFinished, tag));
  if (hits.error) {
    u.Say(fmt::format("Failure during search for job run with tag '{}': {}", tag, hits.error->message()));
    return {true, {}, hits.error};
  }
  if (r.Verbose)
    u.ui().Verbose(fmt::format("Number of not completed job runs: {} : [{}]", hits.ids.size(), fmt::join(hits.ids, " ")));
  return {hits.ids.empty(), {}, std::nullopt};
}

bool IdCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

Status CheckParentJobRunID(const OrchestrationCancelJobsCommandRunner& r, const lib::cli::Command& command) {
  if (command.Changed("parent-job-run-id")) {
    const std::string& id = r.ParentJobRunID;
    if (id.empty() || !std::all_of(id.begin(), id.end(), IdCharacter)) {
      return Fail(fmt::format("invalid --parent-job-run-id {}: a run id holds only letters, digits, \"-\" and \"_\"",
                              lib::text::QuoteShown(id)));
    }
  }
  if (r.TimeoutSeconds < std::numeric_limits<int32_t>::min() || r.TimeoutSeconds > std::numeric_limits<int32_t>::max())
    return Fail(fmt::format("invalid --timeout {}: the value is out of range", r.TimeoutSeconds));
  return Ok();
}

Status RunCancelJobs(OrchestrationCancelJobsCommandRunner& r, lib::cli::Command&) {
  Utilities& u = *r.utils;
  Tally tally;
  findAndCancelChildJobRuns(r, tally);
  findAndCancelChildTrainings(r, tally);
  if (r.Wait) {
    u.Say("Wait for child job runs to complete");
    const int32_t limit = r.TimeoutSeconds > 0 ? static_cast<int32_t>(r.TimeoutSeconds) : 3600;
    auto [done, error] = utils::WaitUntilReadyWithTimeout<OrchestrationCancelJobsCommandRunner, std::monostate>(
        u, r, &areJobsCompleted, limit);
    u.HandleError(error, "Error waiting for child jobs");
  }
  if (tally.failed > 0)
    u.Fail(Error(fmt::format("{} search(es) or cancellation(s) failed", tally.failed)), "Unable to cancel every child job");
  return Ok();
}

}  // namespace tessel::plugin::commands::orchestration
