// Jobs: the lookups and reads of job definitions, and list-jobs, get-job and delete-job.
#include "plugin/commands/veljob/jobs.h"

#include <fmt/format.h>

#include <functional>

#include "i18n/i18n.h"
#include "lib/io/stdio.h"
#include "plugin/commands/veljob/catalog.h"
#include "plugin/commands/veljob/rest.h"
#include "plugin/commands/veljob/scope.h"
#include "plugin/commands/veljob/service.h"
#include "plugin/commands/veljob/utils/cron.h"
#include "plugin/commands/veljob/utils/lookup.h"
#include "plugin/commands/veljob/utils/times.h"
#include "plugin/commands/veljob/veljob_commands.h"
#include "sdk/jobv2/jobv2.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace jb = sdk::jobv2;
using utils::Page;
using utils::PageToken;
using utils::ptrValue;
using utils::TokenRule;

// A token equal to the one just sent ends the job listing; one met earlier fails.
constexpr utils::WalkOptions kJobWalk{.repeat = utils::Repeat::kLastEnds};

std::optional<std::string> JobName(const jb::Job& j) { return j.Metadata ? j.Metadata->Name : std::nullopt; }
std::string JobAssetID(const jb::Job& j) {
  return j.Metadata && j.Metadata->AssetID ? *j.Metadata->AssetID : std::string();
}
// Key function for the walks over the whole listing: they look for no particular job, so every job
// gets the same empty key.
std::string NoKey(const jb::Job&) { return {}; }

// Fills only the next-object link, the one that fits TokenRule::kNextObjectJSON, the rule used by
// each walk here. Both the client's pages and the raw decoded ones pass through it.
void NextLinks(const jb::ListJobResponse& l, utils::PageLinks& links) { links.next_object = utils::ObjectToken(l.Next); }

Page<jb::Job> ListJobs(const utils::LookupArgs& a, const PageToken& token) {
  return utils::PageOf<jb::Job>(getJobs(utils::ContextOf(a), a.project_id, a.space_id, token.text),
                                &jb::ListJobResponse::Results, NextLinks);
}

// How findJob searches the job listing. Its token rule and walk options match those of the full
// listings, so a search and a listing follow the pages in the same way.
const utils::LookupRow<jb::Job> kJobRow{
    .catalog_type = "job",
    .fast_path = nullptr,
    .list = ListJobs,
    .rule = TokenRule::kNextObjectJSON,
    .name = JobName,
    .id = JobAssetID,
    .not_found = "Failed to find the Job ",
    .not_found_names = true,
    .walk = kJobWalk,
};

// Shared tail of the two include=full reads. The body is handed back undecoded; the commands run
// it through DecodeAnswer themselves.
Result<std::string> RawGet(const ContextPtr& ctx, TextMap query, std::string_view path, TextMap path_values,
                           const std::shared_ptr<core::Authenticator>& authenticator) {
  RawRequest request = getBuilder("GET", kJSONReadHeaders, query, path, path_values);
  RawAnswer answer = pipelineGetRestAPI(authenticator, request, ctx);
  if (!answer) return std::unexpected(std::move(*answer.error));
  return std::move(answer.body);
}

// A time of schedule_info (milliseconds since 1970) in local time, to the second.
std::string ScheduleTime(int64_t millis) {
  // Integer division drops the milliseconds: 1700000000999 becomes 1700000000 seconds.
  // ScheduleText passes only values above zero, so rounding of negative times does not arise.
  return utils::FormatLocal(utils::WallFromUnixSeconds(millis / 1000), utils::LocalForm::kWeekdayTime);
}

// The schedule cell of list-jobs: the cron text described, then the span of schedule_info.
std::string ScheduleText(const jb::JobEntityJob& job) {
  std::string text;
  if (job.Schedule) {
    auto described = utils::cronParse(*job.Schedule);
    // The trailing space separates the description from a "from" span. When no span follows, the
    // trim at the end removes it.
    text = described ? fmt::format("Run job {} ", *described)
                     : fmt::format("Error parsing schedule info: {}", described.error().message());
  }
  if (job.ScheduleInfo) {
    const auto& info = *job.ScheduleInfo;
    std::string span;
    // A start or end of zero or less counts as not set, so it is left out instead of being shown
    // as a date around 1970.
    if (info.StartOn && *info.StartOn > 0) span = "from " + ScheduleTime(*info.StartOn);
    if (info.EndOn && *info.EndOn > 0) span += " until " + ScheduleTime(*info.EndOn);
    text += span;
  }
  // Trims blanks at both ends. With no cron text and only an end time, the text is " until <time>"
  // and comes out as "until <time>".
  const size_t first = text.find_first_not_of(' ');
  // Empty or all-blank text has to leave here: first would be npos, and substr throws when it
  // starts past the end.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::optional<std::string> LastUpdatedAt(const jb::Job& j) {
  return j.Metadata && j.Metadata->Usage ? j.Metadata->Usage->LastUpdatedAt : std::nullopt;
}
std::optional<std::string> CreatedAt(const jb::Job& j) { return j.Metadata ? j.Metadata->CreatedAt : std::nullopt; }

// One row of the collected list-jobs report. SchedString is filled only on request and only if the
// job has its entity part; otherwise it keeps its default.
JobListObject JobRow(const jb::Job& j, bool with_schedule) {
  JobListObject row;
  row.ID = ptrValue(j.Metadata ? j.Metadata->AssetID : std::nullopt);
  row.Name = ptrValue(JobName(j));
  row.CreatedAt = ptrValue(CreatedAt(j));
  row.UpdatedAt = ptrValue(LastUpdatedAt(j));
  if (with_schedule && j.Entity && j.Entity->Job) row.SchedString = ScheduleText(*j.Entity->Job);
  return row;
}

}  // namespace

sdk::runtime::Response<jb::ListJobResponse> getJobs(const ContextPtr& ctx, std::string_view project_id,
                                                    std::string_view space_id, std::string_view next) {
  jb::JobsListOptions o;
  SetScope(o, project_id, space_id);
  // The same page size as listJobsFull, so the client's listing and the raw one are cut into pages
  // alike.
  o.Limit = utils::PageLimit(utils::PageSize::kJob);
  o.Next = std::string(next);
  return Jobs()->JobsListWithContext(ctx, &o);
}

Result<std::string> listJobsFull(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                 std::string_view next, const std::shared_ptr<core::Authenticator>& authenticator) {
  TextMap query = RawScope(project_id, space_id);
  query["include"] = "full";
  query["limit"] = std::to_string(utils::PageLimit(utils::PageSize::kJob));
  if (!next.empty()) query["next"] = std::string(next);
  return RawGet(ctx, std::move(query), "/v2/jobs", {}, authenticator);
}

Result<std::string> getJobFull(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                               std::string_view job_id, const std::shared_ptr<core::Authenticator>& authenticator) {
  TextMap query = RawScope(project_id, space_id);
  query["include"] = "full";
  return RawGet(ctx, std::move(query), "/v2/jobs/{job_id}", {{"job_id", std::string(job_id)}}, authenticator);
}

sdk::runtime::Response<jb::Job> getJob(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                       std::string_view job_id) {
  jb::JobsGetOptions o;
  o.JobID = std::string(job_id);
  SetScope(o, project_id, space_id);
  return Jobs()->JobsGetWithContext(ctx, &o);
}

// Success does not promise a usable id: JobIDOf and RunJobDelete both test the result for empty
// text as well as for an error.
Result<std::string> findJob(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                            std::string_view name) {
  return utils::FindByName(kJobRow, {.project_id = project_id, .space_id = space_id, .name = name, .ctx = ctx},
                           getObjectID);
}

JobType checkJobType(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                     std::string_view job_id) {
  auto job = getJob(ctx, project_id, space_id, job_id);
  // Callers cannot tell a failed read from a job that has neither field, since both give two empty
  // texts.
  if (job.error || !job.result || !job.result->Entity || !job.result->Entity->Job) return {};
  const jb::JobEntityJob& j = *job.result->Entity->Job;
  return {j.AssetRefType.value_or(""), j.AssetRef.value_or("")};
}

// Reads the asset through getGenericAsset, not the job through getJob as checkJobType does. A
// missing type therefore gives "Unknown" here but empty text there.
std::string findJobType(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        std::string_view job_id) {
  auto asset = getGenericAsset(ctx, project_id, space_id, job_id);
  if (asset.error || !asset.result || !asset.result->Entity) return "Unknown";
  auto job = asset.result->Entity->find("job");
  if (job == asset.result->Entity->end() || !job->second.is_object()) return "Unknown";
  const json::Value* type = job->second.as_object().Find("asset_ref_type");
  if (type == nullptr) return "Unknown";
  // A type that is not a string is still reported, as its JSON text: the number 7 gives "7".
  return type->is_string() ? type->as_string() : json::Write(*type);
}

JobTotal forEachJobPage(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        const std::function<void(const std::vector<jb::Job>&)>& page_fn) {
  JobTotal out;
  auto page_of = [&](const PageToken& token) {
    auto answer = getJobs(ctx, project_id, space_id, token.text);
    // The total is read here because the visitor sees only the page's jobs, and before the answer
    // is moved into PageOf below. Pages reporting 250, nothing and 251 leave 251.
    if (!answer.error && answer.result && answer.response && answer.response->StatusCode == 200 &&
        answer.result->TotalRows)
      out.total = *answer.result->TotalRows;
    return utils::PageOf<jb::Job>(std::move(answer), &jb::ListJobResponse::Results, NextLinks);
  };
  auto visit = [&](const Page<jb::Job>& page) {
    // An unusable page is not handed on, so page_fn never has to tell a failed page from an empty
    // one. Returning false keeps the walk going to the last page.
    if (page.usable) page_fn(page.entries);
    return false;
  };
  // An error does not undo anything: page_fn has already seen the pages before it, and the caller
  // gets the error beside the total.
  out.error = utils::Walk<jb::Job>(TokenRule::kNextObjectJSON, page_of, visit, NoKey, kJobWalk).error;
  return out;
}

// Appends without clearing the list, so jobs already in it stay, as do those of the pages read
// before an error.
JobTotal getAllJobs(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                    utils::OrielArray& list) {
  return forEachJobPage(ctx, project_id, space_id, [&](const std::vector<jb::Job>& jobs) {
    for (const jb::Job& j : jobs) {
      OrielObject o;
      o.ID = ptrValue(j.Metadata ? j.Metadata->AssetID : std::nullopt);
      o.Name = ptrValue(JobName(j));
      o.CreatedAt = ptrValue(CreatedAt(j));
      o.UpdatedAt = ptrValue(LastUpdatedAt(j));
      list.push_back(std::move(o));
    }
  });
}

Status deleteJob(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                 std::string_view job_id) {
  jb::JobsDeleteOptions o;
  o.JobID = std::string(job_id);
  SetScope(o, project_id, space_id);
  auto r = Jobs()->JobsDeleteWithContext(ctx, &o);
  if (r.error) return std::unexpected(std::move(*r.error));
  return Ok();
}

std::string JobIDOf(const ContextPtr& ctx, const Scope& scope, const std::string& name, const std::string& id,
                    Utilities& u) {
  // A given id wins over the name and is returned without any lookup, so an id that does not exist
  // shows up only in the caller's own read.
  if (!id.empty()) return id;
  auto found = findJob(ctx, scope.ProjectID, scope.SpaceID, name);
  if (found && !found->empty()) return *found;
  const std::string context = !scope.ProjectID.empty()
                                  ? fmt::format("Error Finding Job, projectid: {}, job: {}", scope.ProjectID, name)
                                  : fmt::format("Error Finding Job, spaceid: {}, job: {}", scope.SpaceID, name);
  // An empty id came with no error, so one is made here; found.error() may be read only when the
  // search failed. Fail must not return, as no return statement follows.
  u.Fail(found ? Error("Failed to find the Job " + name) : found.error(), context);
}

Status RunJobList(JobListCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = resolveScope(runner);
  auto authenticator = u.GetAuthenticator("VelJob");
  // This has to end the command when there is no authenticator, since page_of dereferences it
  // without a test.
  if (!authenticator) u.HandleError(std::optional<Error>(authenticator.error()), i18n::T("credentials-error"));
  const ContextPtr ctx = core::Context::Background();
  // Sorting needs every job before the first can be printed, and the id and schedule need report
  // columns. With none of these options the names are printed page by page and rows stays empty.
  const bool collect = runner.Sort || runner.WithID || runner.SortByTime || runner.WithSched;
  utils::JobListArray rows;
  int64_t total = 0;
  // Reads a page raw and decodes it into the same struct the client uses. A failed read or decode
  // ends the command from inside the walk, so visit does not test page.usable; names printed from
  // earlier pages remain on the output.
  auto page_of = [&](const PageToken& token) {
    auto body = listJobsFull(ctx, scope.ProjectID, scope.SpaceID, token.text, *authenticator);
    if (!body) u.Fail(body.error(), "Error getting Jobs");
    jb::ListJobResponse answer;
    u.HandleError(DecodeAnswer(*body, answer), "Error reading Jobs");
    if (answer.TotalRows) total = *answer.TotalRows;
    Page<jb::Job> page;
    NextLinks(answer, page.links);
    if (answer.Results) page.entries = std::move(*answer.Results);
    return page;
  };
  auto visit = [&](const Page<jb::Job>& page) {
    if (collect) {
      for (const jb::Job& j : page.entries) rows.push_back(JobRow(j, runner.WithSched));
      return false;
    }
    // Printed as they come, a page at a time: a large listing is never held.
    std::string names;
    // Names are gathered into one text per page, one escaped name to a line, and printed with a
    // single call.
    for (const jb::Job& j : page.entries) names += utils::Escaped(ptrValue(JobName(j))) + "\n";
    lib::io::Print(names);
    return false;
  };
  utils::WalkEnd end = utils::Walk<jb::Job>(TokenRule::kNextObjectJSON, page_of, visit, NoKey, kJobWalk);
  // Read and decode failures have already ended the command, so this catches what the walk itself
  // reports, such as a token met earlier. Without an error the call returns and the report goes
  // on.
  u.HandleError(end.error, "Error getting Jobs");
  std::optional<utils::ReportColumn<JobListObject>> schedule;
  if (runner.WithSched) schedule = utils::ReportColumn<JobListObject>{"Schedule", &JobListObject::SchedString};
  utils::printReport(std::move(rows),
                     {{"Name", "Job Name"}, {"ID", "Job ID"}, {"Time", "Updated At"}, {"Schedule", "Schedule Information"}},
                     runner.WithID, runner.Sort, runner.SortByTime, schedule);
  // The service's own count, from the last page that carried one, not the number of jobs listed;
  // it is 0 if no page did.
  utils::PrintTotal(total, "Jobs");
  utils::PrintStatus(0);
  return Ok();
}

Status RunJobGet(JobGetCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = resolveScope(runner);
  const ContextPtr ctx = core::Context::Background();
  const std::string id = JobIDOf(ctx, scope, runner.Name, runner.ID, u);
  const utils::OutputKind output = utils::OutputKindOf(u.GetOutputFormat());
  std::string text;
  // With metadata the whole job is read raw with include=full and written out again indented;
  // without it the client's read is used and only the entity is shown.
  if (runner.WithMetadata) {
    auto authenticator = u.GetAuthenticator("VelJob");
    if (!authenticator) u.HandleError(std::optional<Error>(authenticator.error()), i18n::T("credentials-error"));
    auto body = getJobFull(ctx, scope.ProjectID, scope.SpaceID, id, *authenticator);
    if (!body) u.Fail(body.error(), "Failed to get job details");
    jb::Job job;
    u.HandleError(DecodeAnswer(*body, job), "Failed to read job details");
    text = utils::IndentedJSON(job);
  } else {
    auto job = getJob(ctx, scope.ProjectID, scope.SpaceID, id);
    u.HandleError(job.error, "Failed to get Job");
    if (output == utils::OutputKind::kTable) {
      // The table form prints from the response itself and returns here, so the text output below
      // is reached only for JSON and file output, or with metadata.
      u.ProcessResponse(job.response, job.error);
      utils::PrintStatus(0);
      return Ok();
    }
    text = job.result && job.result->Entity ? utils::IndentedJSON(*job.result->Entity) : std::string("null");
  }
  // With the metadata, the table form too prints the JSON text.
  const utils::OutputKind where = output == utils::OutputKind::kFile ? output : utils::OutputKind::kJSON;
  // The file name is built from the name and id as given on the command line, not from the id that
  // was looked up; for a job found by name runner.ID is empty.
  u.HandleError(utils::WriteOutput(where, text, utils::OutputFileName(runner.Filename, runner.Name, runner.ID)),
                "Failed to get Job");
  utils::PrintStatus(0);
  return Ok();
}

Status RunJobDelete(JobDeleteCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  // The confirmation comes before any lookup or deletion. resolveScope is then told kNoConfirm, so
  // that the user is not asked twice.
  u.ConfirmRunningCommand();
  if (runner.Name.empty() && runner.ID.empty()) utils::PrintLine("No Jobs specified to delete");
  const Scope scope = resolveScope(runner, Prologue::kNoConfirm);
  const ContextPtr ctx = core::Context::Background();
  int failures = 0;
  // Deletes one job and prints the outcome under the text the user typed, which for a name differs
  // from the id. A failure is counted and the remaining operands are still tried.
  auto remove = [&](const std::string& id, std::string_view deleted, const std::string& shown) {
    if (auto st = deleteJob(ctx, scope.ProjectID, scope.SpaceID, id); st) {
      utils::PrintOperands({deleted, shown});
    } else {
      utils::PrintOperands({"Failed to delete Job: ", shown, " ,error ", st.error().message()});
      ++failures;
    }
  };
  for (const std::string& id : runner.ID) {
    // An id is used as typed, so it is first checked to be an asset of type "job"; a name needs no
    // such check because findJob searches jobs only.
    if (isValidAssetID(ctx, scope.ProjectID, scope.SpaceID, id, "job")) {
      remove(id, "Deleted Job ID: ", id);
    } else {
      utils::PrintOperands({"Failed to find Job: ", id});
      ++failures;
    }
  }
  for (const std::string& name : runner.Name) {
    // Each name is looked up just before its own deletion, after the ids and earlier names are
    // done, so a name given twice is searched for again.
    auto found = findJob(ctx, scope.ProjectID, scope.SpaceID, name);
    if (!found || found->empty()) {
      utils::PrintOperands({"Failed to find Job: ", name});
      ++failures;
      continue;
    }
    remove(*found, "Deleted Job: ", name);
  }
  // One failure is enough: with five operands of which two fail, three jobs are deleted and the
  // status is 1. The status line is printed before NonZeroExit is called.
  const int status = failures > 0 ? 1 : 0;
  utils::PrintStatus(status, utils::StatusSpacing::kOperands);
  if (status != 0) u.NonZeroExit();
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
