// Jobs: the lookups and reads of job definitions, their creation, schedules and clean-up, and the
// job commands.
#include "plugin/commands/veljob/jobs/jobs.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <charconv>

#include <functional>

#include "i18n/i18n.h"
#include "lib/datetime/datetime.h"
#include "lib/io/stdio.h"
#include "lib/model/model.h"
#include "lib/text/trim.h"
#include "plugin/commands/veljob/frame/catalog.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/jobs/parameters.h"
#include "plugin/commands/veljob/frame/params.h"
#include "plugin/commands/veljob/frame/projects.h"
#include "plugin/commands/veljob/records.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/spaces.h"
#include "plugin/commands/veljob/frame/cron.h"
#include "plugin/commands/veljob/frame/walk.h"
#include "plugin/commands/veljob/frame/numbers.h"
#include "plugin/commands/veljob/frame/patch.h"
#include "plugin/commands/veljob/frame/pool.h"
#include "plugin/commands/veljob/frame/tasks.h"
#include "plugin/commands/veljob/frame/times.h"
#include "plugin/commands/veljob/veljob_commands_jobs.h"
#include "plugin/commands/veljob/frame/writeback.h"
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
std::string NoKey(const jb::Job&) { return {}; }

void NextLinks(const jb::ListJobResponse& l, utils::PageLinks& links) { links.next_object = utils::ObjectToken(l.Next); }

Page<jb::Job> ListJobs(const utils::LookupArgs& a, const PageToken& token) {
  return utils::PageOf<jb::Job>(getJobs(utils::ContextOf(a), a.project_id, a.space_id, token.text),
                                &jb::ListJobResponse::Results, NextLinks);
}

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

Result<std::string> RawGet(const ContextPtr& ctx, TextMap query, std::string_view path, TextMap path_values,
                           const std::shared_ptr<core::Authenticator>& authenticator) {
  RawRequest request = getBuilder("GET", JSONReadHeaders(), query, path, path_values);
  RawAnswer answer = pipelineGetRestAPI(authenticator, request, ctx);
  if (!answer) return std::unexpected(std::move(*answer.error));
  return std::move(answer.body);
}

// A time of schedule_info (milliseconds since 1970) in local time, to the second.
std::string ScheduleTime(int64_t millis) {
  return utils::FormatLocal(utils::WallFromUnixSeconds(millis / 1000), utils::LocalForm::kWeekdayTime);
}

// The schedule cell of list-jobs: the cron text described, then the span of schedule_info.
std::string ScheduleText(const jb::JobEntityJob& job) {
  std::string text;
  if (job.Schedule) {
    auto described = utils::cronParse(*job.Schedule);
    text = described ? fmt::format("Run job {} ", *described)
                     : fmt::format("Error parsing schedule info: {}", described.error().message());
  }
  if (job.ScheduleInfo) {
    const auto& info = *job.ScheduleInfo;
    std::string span;
    if (info.StartOn && *info.StartOn > 0) span = "from " + ScheduleTime(*info.StartOn);
    if (info.EndOn && *info.EndOn > 0) span += " until " + ScheduleTime(*info.EndOn);
    text += span;
  }
  return std::string(lib::text::Trim(text, " "));
}

std::optional<std::string> LastUpdatedAt(const jb::Job& j) {
  return j.Metadata && j.Metadata->Usage ? j.Metadata->Usage->LastUpdatedAt : std::nullopt;
}
std::optional<std::string> CreatedAt(const jb::Job& j) { return j.Metadata ? j.Metadata->CreatedAt : std::nullopt; }

JobListObject JobRow(const jb::Job& j, bool with_schedule) {
  JobListObject row;
  row.ID = ptrValue(j.Metadata ? j.Metadata->AssetID : std::nullopt);
  row.Name = ptrValue(JobName(j));
  row.CreatedAt = ptrValue(CreatedAt(j));
  row.UpdatedAt = ptrValue(LastUpdatedAt(j));
  if (with_schedule && j.Entity && j.Entity->Job) row.SchedString = ScheduleText(*j.Entity->Job);
  return row;
}


// --- schedules ---

constexpr std::string_view kInputFailure = "Error validating create-job input:\nValue for ";

Error InputFailure(std::string_view what) { return Error(fmt::format("{}{} is incorrect", kInputFailure, what)); }

// "\nIgnore flag <name> with value <value>", without a line break, for a value that was given.
void ignore(std::string_view flag, std::string_view value) {
  if (!value.empty() && value != "*") (void)lib::io::Print(fmt::format("\nIgnore flag {} with value {}", flag, value));
}
void ignore(std::string_view flag, int64_t value) {
  if (value > 0) (void)lib::io::Print(fmt::format("\nIgnore flag {} with value {}", flag, value));
}

bool DaysOfWeekValid(const std::string& days) {
  static const RE2* const pattern = new RE2(R"(^(\*|([0-6]?(,[0-6])*))$)");
  return RE2::FullMatch(days, *pattern);
}

// The two digits at `at` of a normalised time.
int64_t DigitsOf(std::string_view text, size_t at) {
  int64_t v = 0;
  if (at + 2 <= text.size()) std::from_chars(text.data() + at, text.data() + at + 2, v);
  return v;
}

// A normalised "yyyy-mm-ddThh:mm:00+hh:mm" read as RFC 3339.
Result<lib::datetime::DateTime> ReadNormalised(const std::string& text) { return lib::datetime::ParseDateTime(text); }

// Compared in whole seconds: the clock's nanosecond time points hold only the years 1678 to 2261,
// and a time outside them would wrap to the other side of now.
bool BeforeNow(const lib::datetime::DateTime& t, utils::Clock::wall_time now) {
  const auto since = now.time_since_epoch();
  const int64_t now_seconds = std::chrono::floor<std::chrono::seconds>(since).count();
  return t.seconds < now_seconds || (t.seconds == now_seconds && since > std::chrono::seconds(now_seconds));
}

// --- cleanup-jobs ---

// The flow a data-integration job runs: its entity's "job" object with "asset_ref_type" the flow
// type and "asset_ref" a text; none for any other job.
std::optional<std::string> FlowOfJob(const sdk::tovrinv2::GenericAsset& asset) {
  if (!asset.Entity) return std::nullopt;
  auto job = asset.Entity->find("job");
  if (job == asset.Entity->end() || !job->second.is_object()) return std::nullopt;
  const json::Object& object = job->second.as_object();
  const json::Value* type = object.Find("asset_ref_type");
  const json::Value* ref = object.Find("asset_ref");
  if (type == nullptr || !type->is_string() || type->as_string() != kFlowJobType) return std::nullopt;
  if (ref == nullptr || !ref->is_string()) return std::nullopt;
  return ref->as_string();
}

// "Project ID: <id>" or "Space ID: <id>".
std::string ScopeLabel(std::string_view project_id, std::string_view space_id) {
  return !project_id.empty() ? fmt::format("Project ID: {}", project_id) : fmt::format("Space ID: {}", space_id);
}

// --- job patches ---

Status patchJob(const ContextPtr& ctx, const Scope& scope, const std::string& job_id, utils::JSONPatch&& patch) {
  jb::JobsUpdateOptions o;
  o.JobID = job_id;
  o.Body = sdk::runtime::PatchOperations<jb::JSONPatchOperation>(std::move(patch).Take());
  SetScope(o, scope);
  auto r = Jobs()->JobsUpdateWithContext(ctx, &o);
  if (r.error) return std::unexpected(std::move(*r.error));
  return Ok();
}

template <class T>
json::Value ListValue(const std::vector<T>& list) {
  json::Array out;
  for (const T& item : list) out.push_back(lib::model::EncodeRecord(T::Info(), &item));
  return json::Value(std::move(out));
}

// The context of a failed read of the job by id.
std::string ReadJobContext(const Scope& scope, std::string_view job_id) {
  return fmt::format("Error Finding Job, project: {}, job: {}", scope.ProjectID, job_id);
}

}  // namespace

sdk::runtime::Response<jb::ListJobResponse> getJobs(const ContextPtr& ctx, std::string_view project_id,
                                                    std::string_view space_id, std::string_view next) {
  jb::JobsListOptions o;
  SetScope(o, project_id, space_id);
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

Result<std::string> findJob(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                            std::string_view name, std::string_view only) {
  return utils::FindByName(kJobRow,
                           {.project_id = project_id, .space_id = space_id, .name = name, .ctx = ctx, .only = only},
                           getObjectID);
}

JobType checkJobType(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                     std::string_view job_id) {
  auto job = getJob(ctx, project_id, space_id, job_id);
  if (job.error || !job.result || !job.result->Entity || !job.result->Entity->Job) return {};
  const jb::JobEntityJob& j = *job.result->Entity->Job;
  return {j.AssetRefType.value_or(""), j.AssetRef.value_or("")};
}

std::string findJobType(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        std::string_view job_id) {
  auto asset = getGenericAsset(ctx, project_id, space_id, job_id);
  if (asset.error || !asset.result || !asset.result->Entity) return "Unknown";
  auto job = asset.result->Entity->find("job");
  if (job == asset.result->Entity->end() || !job->second.is_object()) return "Unknown";
  const json::Value* type = job->second.as_object().Find("asset_ref_type");
  if (type == nullptr) return "Unknown";
  return type->is_string() ? type->as_string() : json::Write(*type);
}

JobTotal ForEachJobPage(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        const std::function<void(const std::vector<jb::Job>&)>& page_fn) {
  JobTotal out;
  auto page_of = [&](const PageToken& token) {
    auto answer = getJobs(ctx, project_id, space_id, token.text);
    if (!answer.error && answer.result && answer.response && answer.response->StatusCode == 200 &&
        answer.result->TotalRows)
      out.total = *answer.result->TotalRows;
    return utils::PageOf<jb::Job>(std::move(answer), &jb::ListJobResponse::Results, NextLinks);
  };
  auto visit = [&](const Page<jb::Job>& page) {
    if (page.usable) page_fn(page.entries);
    return false;
  };
  out.error = utils::Walk<jb::Job>(TokenRule::kNextObjectJSON, page_of, visit, NoKey, kJobWalk).error;
  return out;
}

JobTotal getAllJobs(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                    utils::OrielArray& list) {
  return ForEachJobPage(ctx, project_id, space_id, [&](const std::vector<jb::Job>& jobs) {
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
                    Utilities& u, bool write) {
  if (!id.empty()) return id;
  auto found = findJob(ctx, scope.ProjectID, scope.SpaceID, name, write ? "jobs" : "");
  if (found && !found->empty()) return *found;
  const std::string context = !scope.ProjectID.empty()
                                  ? fmt::format("Error Finding Job, projectid: {}, job: {}", scope.ProjectID, name)
                                  : fmt::format("Error Finding Job, spaceid: {}, job: {}", scope.SpaceID, name);
  u.Fail(found ? Error("Failed to find the Job " + name) : found.error(), context);
}

Status RunJobList(JobListCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  auto authenticator = VelJobCredentials();
  if (!authenticator) u.HandleError(std::optional<Error>(authenticator.error()), i18n::T("credentials-error"));
  const ContextPtr ctx = core::Context::Background();
  const bool collect = runner.Sort || runner.WithID || runner.SortByTime || runner.WithSched;
  utils::JobListArray rows;
  int64_t total = 0;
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
      return utils::Visited{.entries = static_cast<int64_t>(page.entries.size()), .bytes = utils::TextSize(page.entries)};
    }
    // Printed as they come, a page at a time: a large listing is never held.
    std::string names;
    for (const jb::Job& j : page.entries) names += utils::Escaped(ptrValue(JobName(j))) + "\n";
    (void)lib::io::Print(names);
    return utils::Visited{};
  };
  utils::WalkEnd end = utils::Walk<jb::Job>(TokenRule::kNextObjectJSON, page_of, visit, NoKey, kJobWalk);
  u.HandleError(end.error, "Error getting Jobs");
  std::optional<utils::ReportColumn<JobListObject>> schedule;
  if (runner.WithSched) schedule = utils::ReportColumn<JobListObject>{"Schedule", &JobListObject::SchedString};
  utils::printReport(std::move(rows),
                     {{"Name", "Job Name"}, {"ID", "Job ID"}, {"Time", "Updated At"}, {"Schedule", "Schedule Information"}},
                     runner.WithID, runner.Sort, runner.SortByTime, schedule);
  utils::PrintTotal(total, "Jobs");
  utils::PrintStatus(0);
  return Ok();
}

Status RunJobGet(JobGetCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const ContextPtr ctx = core::Context::Background();
  const std::string id = JobIDOf(ctx, scope, runner.Name, runner.ID, u);
  const utils::OutputKind output = utils::OutputKindOf(u.GetOutputFormat());
  std::string text;
  if (runner.WithMetadata) {
    auto authenticator = VelJobCredentials();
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
      u.ProcessResponse(job.response, job.error);
      utils::PrintStatus(0);
      return Ok();
    }
    text = job.result && job.result->Entity ? utils::IndentedJSON(*job.result->Entity) : std::string("null");
  }
  // With the metadata, the table form too prints the JSON text.
  const utils::OutputKind where = output == utils::OutputKind::kFile ? output : utils::OutputKind::kJSON;
  u.HandleError(utils::WriteOutput(where, text, utils::OutputFileName(runner.Filename, runner.Name, runner.ID)),
                "Failed to get Job");
  utils::PrintStatus(0);
  return Ok();
}

Status RunJobDelete(JobDeleteCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  u.ConfirmRunningCommand();
  if (runner.Name.empty() && runner.ID.empty()) utils::PrintLine("No Jobs specified to delete");
  const Scope scope = ResolveScope(runner, Prologue::kNoConfirm);
  const ContextPtr ctx = core::Context::Background();
  int failures = 0;
  auto remove = [&](const std::string& id, std::string_view deleted, const std::string& shown) {
    if (auto st = deleteJob(ctx, scope.ProjectID, scope.SpaceID, id); st) {
      utils::PrintOperands({deleted, shown});
    } else {
      utils::PrintOperands({"Failed to delete Job: ", shown, " ,error ", st.error().message()});
      ++failures;
    }
  };
  // Every name is looked up before anything is deleted: a name of two jobs ends the command.
  std::vector<Result<std::string>> named;
  for (const std::string& name : runner.Name) {
    named.push_back(findJob(ctx, scope.ProjectID, scope.SpaceID, name, "jobs"));
    if (!named.back() && utils::NamesMany(named.back().error())) u.Fail(named.back().error(), "Error deleting jobs");
  }
  std::vector<std::string> by_id;
  for (const std::string& id : runner.ID) {
    if (isValidAssetID(ctx, scope.ProjectID, scope.SpaceID, id, "job")) {
      by_id.push_back(id);
      remove(id, "Deleted Job ID: ", id);
    } else {
      utils::PrintOperands({"Failed to find Job: ", id});
      ++failures;
    }
  }
  for (size_t i = 0; i < runner.Name.size(); ++i) {
    const std::string& name = runner.Name[i];
    const Result<std::string>& found = named[i];
    // A job its id deleted is no longer there to be found by its name.
    if (!found || found->empty() || std::ranges::find(by_id, *found) != by_id.end()) {
      utils::PrintLine(UnfoundLine(fmt::format("Failed to find Job:  {}", name), name,
                                   found ? std::nullopt : std::optional<Error>(found.error())));
      ++failures;
      continue;
    }
    remove(*found, "Deleted Job: ", name);
  }
  const int status = failures > 0 ? 1 : 0;
  utils::PrintStatus(status, utils::StatusSpacing::kOperands);
  if (status != 0) u.NonZeroExit();
  return Ok();
}

std::string updateDayOfWeek(std::string_view days, int shift) {
  std::string out;
  size_t at = 0;
  for (;;) {
    const size_t comma = days.find(',', at);
    const std::string_view element = days.substr(at, comma == std::string_view::npos ? days.npos : comma - at);
    int64_t day = 0;
    if (auto [end, ec] = std::from_chars(element.data(), element.data() + element.size(), day);
        ec != std::errc() || end != element.data() + element.size())
      day = 0;
    day = ((day + shift) % 7 + 7) % 7;
    if (!out.empty() || at > 0) out += ',';
    out += std::to_string(day);
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return out;
}

Result<JobSchedule> processJobSchedule(JobObject& job) {
  // Both parts carry the offset's sign: -03:30 is -3 hours and -30 minutes.
  const long offset = utils::LocalOffsetNow();
  const int64_t offset_hours = offset / 3600;
  const int64_t offset_minutes = offset / 60 - offset_hours * 60;
  const auto now = GetSettings().clock->wall_now();
  JobSchedule out;

  std::optional<lib::datetime::DateTime> start;
  if (!job.ScheduleStart.empty()) {
    auto text = utils::normalizeTimeToRFC3339(job.ScheduleStart);
    if (!text) return Fail(fmt::format("Error parsing Schedule Start time:\n{}", text.error().message()));
    auto t = ReadNormalised(*text);
    if (!t)
      return Fail(fmt::format("Error processing Schedule Start time(yyyy-mm-dd:hh:ss): {}:\n{}", *text,
                              t.error().message()));
    if (BeforeNow(*t, now))
      return Fail(fmt::format("Incorrect Schedule time: \nStart time cannot be in the past {}", job.ScheduleStart));
    if (job.Repeat.empty() || job.Repeat == "none") {
      // The wall clock of the text itself: minute, hour, day and month.
      const size_t at = text->find('T');
      out.cron = fmt::format("{} {} {} {} *", DigitsOf(*text, at + 4), DigitsOf(*text, at + 1),
                             DigitsOf(*text, at - 2), DigitsOf(*text, at - 5));
    }
    out.start_ms = t->seconds * 1000;
    start = *t;
  }

  if (!job.ScheduleEnd.empty()) {
    auto text = utils::normalizeTimeToRFC3339(job.ScheduleEnd);
    if (!text) return std::unexpected(text.error());
    auto t = ReadNormalised(*text);
    if (!t)
      return Fail(fmt::format("Error evaluating Schedule End time(yyyy-mm-dd:hh:ss): {}:\n{}", *text,
                              t.error().message()));
    if (start && t->seconds < start->seconds)
      return Fail(fmt::format("Error validating Schedule times:\nend time ({}) cannot be before the start time ({})",
                              job.ScheduleEnd, job.ScheduleStart));
    out.end_ms = t->seconds * 1000;
  }

  // The local hour and minute moved to UTC; the day shift it causes.
  auto to_utc = [&]() {
    job.Minutes -= offset_minutes;
    if (job.Minutes < 0) {
      job.Minutes += 60;
      job.Hours -= 1;
    } else if (job.Minutes >= 60) {
      job.Minutes -= 60;
      job.Hours += 1;
    }
    job.Hours -= offset_hours;
    if (job.Hours < 0) {
      job.Hours += 24;
      return -1;
    }
    if (job.Hours >= 24) {
      job.Hours -= 24;
      return 1;
    }
    return 0;
  };
  auto days_ok = [&] { return DaysOfWeekValid(job.DayOfWeek); };
  auto minutes_in = [&](int64_t lo) { return job.Minutes >= lo && job.Minutes <= 59; };
  auto hours_in = [&] { return job.Hours >= 0 && job.Hours <= 23; };
  auto daily = [&] {
    const int shift = to_utc();
    if (shift != 0 && job.DayOfWeek != "*") job.DayOfWeek = updateDayOfWeek(job.DayOfWeek, shift);
    out.cron = fmt::format("{} {} * * {}", job.Minutes, job.Hours, job.DayOfWeek);
    ignore("--day-of-month", job.DayOfMonth);
  };

  const std::string& repeat = job.Repeat;
  if (repeat == "none") return out;
  if (repeat == "every") {
    if (!days_ok()) return std::unexpected(InputFailure("days-of-week"));
    if (!minutes_in(1)) return std::unexpected(InputFailure("minutes"));
    out.cron = fmt::format("*/{} * * * {}", job.Minutes, job.DayOfWeek);
    ignore("--hours ", job.Hours);
    ignore("--day-of-month", job.DayOfMonth);
  } else if (repeat == "hourly") {
    if (!days_ok()) return std::unexpected(InputFailure("days-of-week"));
    out.cron = fmt::format("{} * * * {}", job.Minutes, job.DayOfWeek);
    ignore("--hours ", job.Hours);
    ignore("--day-of-month", job.DayOfMonth);
  } else if (repeat == "daily") {
    if (!days_ok()) return std::unexpected(InputFailure("days-of-week"));
    if (!minutes_in(0)) return std::unexpected(InputFailure("minutes"));
    if (!hours_in()) return std::unexpected(InputFailure("hours"));
    daily();
  } else if (repeat == "weekly") {
    if (!days_ok()) return std::unexpected(InputFailure("days-of-week"));
    daily();
  } else if (repeat == "monthly") {
    if (!minutes_in(0)) return std::unexpected(InputFailure("minutes"));
    if (!hours_in()) return std::unexpected(InputFailure("hours"));
    if (job.DayOfMonth < 0 || job.DayOfMonth > 31) return std::unexpected(InputFailure("day-of-month"));
    const int shift = to_utc();
    job.DayOfMonth = (job.DayOfMonth + shift) % 31;
    if (job.DayOfMonth <= 0) job.DayOfMonth += 31;
    out.cron = fmt::format("{} {} {} * *", job.Minutes, job.Hours, job.DayOfMonth);
    ignore("--day-of-week", job.DayOfWeek);
  } else {
    return Fail("Error processing schedule repeats:\n--repeat is used incorrectly");
  }
  out.repeat = true;
  return out;
}

Result<std::string> createJob(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                              const JobObject& given) {
  JobObject job = given;
  auto body = std::make_shared<jb::JobPostBodyJob>();
  body->Name = job.Name.empty() ? "Trial-" + job.AssetID : job.Name;
  if (!job.Description.empty()) body->Description = job.Description;
  body->AssetRef = job.AssetID;
  auto schedule = processJobSchedule(job);
  if (!schedule) return Fail(fmt::format("Error parsing Schedule Parameters:\n{}", schedule.error().message()));
  body->Configuration = std::make_shared<jb::JobPostBodyConfiguration>();
  if (!job.EnvID.empty()) body->Configuration->EnvID = job.EnvID;
  body->Configuration->Version = job.Version;
  std::shared_ptr<jb::JobPostBodyJobScheduleInfo> info;
  if (!schedule->cron.empty()) {
    body->Schedule = schedule->cron;
    info = std::make_shared<jb::JobPostBodyJobScheduleInfo>();
    info->Repeat = schedule->repeat;
  }
  if (schedule->start_ms != 0 || schedule->end_ms != 0) {
    if (!info) info = std::make_shared<jb::JobPostBodyJobScheduleInfo>();
    info->StartOn = schedule->start_ms;
    info->EndOn = schedule->end_ms;
  }
  body->ScheduleInfo = std::move(info);

  jb::JobsCreateOptions o;
  o.Job = std::move(body);
  SetScope(o, project_id, space_id);
  auto r = Jobs()->JobsCreateWithContext(ctx, &o);
  if (r.error) {
    // With no answer at all, the client's error is all there is.
    if (!r.response) return std::unexpected(std::move(*r.error));
    if (const json::Object* refusal = r.response->GetResultAsMap()) {
      (void)lib::io::Print(json::Write(json::Value(*refusal)) + "\n");
      if (const json::Value* message = refusal->Find("message"))
        return Fail(fmt::format("{}:\n{}", r.error->message(), utils::GenericText(*message)));
    }
    return Fail(fmt::format("{}:\n{}", r.error->message(), r.response->String()));
  }
  return utils::ptrValue(r.result && r.result->Metadata ? r.result->Metadata->AssetID : std::nullopt);
}

Status updateBiDirectionalRelationShip(const ContextPtr& ctx, std::string_view project_id, std::string_view source_id,
                                       std::string_view source_type, std::string_view target_id,
                                       std::string_view target_type,
                                       const std::shared_ptr<core::Authenticator>& authenticator) {
  RelationshipRequest body;
  Relationship uses;
  uses.RelationshipName = "uses";
  uses.Source = std::make_shared<RelationObject>(
      RelationObject{std::string(project_id), std::string(source_id), std::string(source_type)});
  uses.Target = std::make_shared<RelationObject>(
      RelationObject{std::string(project_id), std::string(target_id), std::string(target_type)});
  body.Relationships = std::vector<Relationship>{std::move(uses)};
  RawRequest request = getBuilder("POST", JSONHeaders(), {{"project_id", std::string(project_id)}},
                                  "/v2/assets/set_relationships");
  if (request.error) return Fail(fmt::format("Error building request {}", request.error->message()));
  if (auto st = request.builder.SetBodyContentJSON(lib::model::EncodeRecord(RelationshipRequest::Info(), &body)); !st)
    return Fail(fmt::format("Unable to build the request body {}", st.error().message()));
  RawAnswer answer = pipelineGetRestAPI(authenticator, request, ctx);
  if (!answer) return std::unexpected(std::move(*answer.error));
  return Ok();
}

JobScan processProjectJobs(const ContextPtr& ctx, const std::string& project_id, const std::string& space_id) {
  JobScan scan{.ProjectID = project_id, .SpaceID = space_id};
  auto found = searchObjects(ctx, project_id, space_id, "\\*", "job", "");
  if (found.error) {
    scan.error = Error(fmt::format("searching jobs: {}", found.error->message()));
    return scan;
  }
  for (const auto& result : found.list) {
    const std::string job_id = ptrValue(result.Metadata ? result.Metadata->AssetID : std::nullopt);
    auto asset = getGenericAsset(ctx, project_id, space_id, job_id);
    // What the read shows decides a delete: it must be this job's own record.
    Status read = CheckWriteBackRead({.what = "job", .id = job_id, .object = "entity.job"}, asset,
                                     [](const sdk::tovrinv2::GenericAsset& a) {
                                       if (!a.Entity) return false;
                                       auto job = a.Entity->find("job");
                                       return job != a.Entity->end() && job->second.is_object();
                                     },
                                     MetadataAssetID<sdk::tovrinv2::GenericAsset>);
    if (!read) {
      // A scope read only in part is not cleaned at all.
      scan.items.clear();
      scan.error = Error(fmt::format("reading job {}: {}", job_id, read.error().message()));
      return scan;
    }
    std::optional<std::string> flow = FlowOfJob(*asset.result);
    if (!flow) continue;
    AssetPresence presence = CheckAssetID(ctx, project_id, space_id, *flow, kFlowJobType);
    if (presence.state == AssetPresence::State::kFound) continue;
    scan.items.push_back({project_id, space_id, job_id, *flow, std::move(presence.error)});
  }
  return scan;
}

Status RunJobCreate(JobCreateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const ContextPtr ctx = core::Context::Background();
  std::string flow_id = runner.FlowID;
  if (flow_id.empty()) {
    OrielList flows = findFlows(ctx, scope.ProjectID, scope.SpaceID, runner.Flow, false);
    if (flows.error) u.Fail(*flows.error, "Error finding Flow");
    if (flows.items.empty()) u.Fail(Error("Failed to find the Flow " + runner.Flow), "Error finding Flow");
    flow_id = flows.items.front().ID;
  }
  JobObject job = ScheduledJob(runner, flow_id,
                               runner.Name.empty() && !runner.Flow.empty() ? runner.Flow + ".Velder job" : runner.Name);
  job.Description = runner.Description;
  job.Version = "0.1";
  auto id = createJob(ctx, scope.ProjectID, scope.SpaceID, job);
  if (!id) u.Fail(id.error(), "Error Creating Job");
  auto authenticator = VelJobCredentials();
  if (!authenticator) u.HandleError(std::optional<Error>(authenticator.error()), i18n::T("credentials-error"));
  // The job exists already when this fails; nothing is rolled back.
  u.HandleError(updateBiDirectionalRelationShip(ctx, scope.ProjectID, *id, "job", flow_id, kFlowJobType,
                                                *authenticator),
                "Failed updating Job Ralationship");
  utils::PrintLine(*id);
  utils::PrintStatus(0);
  return Ok();
}

Status RunJobUpdate(JobUpdateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const ContextPtr ctx = core::Context::Background();
  const std::string job_id = JobIDOf(ctx, scope, runner.Job, runner.JobID, u, true);
  auto read = getJob(ctx, scope.ProjectID, scope.SpaceID, job_id);
  if (runner.Param.empty() && runner.ParamFile.empty() && runner.Env.empty()) {
    if (read.error) u.Fail(*read.error, ReadJobContext(scope, job_id));
    utils::PrintStatus(0);
    return Ok();
  }
  // The configuration is written back whole: a read without it would clear it.
  u.HandleError(CheckWriteBackRead(
                    {.what = "job", .id = job_id, .object = "entity.job.configuration"}, read,
                    [](const jb::Job& j) { return j.Entity && j.Entity->Job && j.Entity->Job->Configuration; },
                    MetadataAssetID<jb::Job>),
                ReadJobContext(scope, job_id));
  jb::JobEntityJob job = *read.result->Entity->Job;
  // The paramsets become the job's references below; their values are not merged in.
  auto applied = ApplyGivenParams(ctx, scope.ProjectID, scope.SpaceID, job_id,
                                  {.params = runner.Param, .param_file = runner.ParamFile, .env = runner.Env}, job);
  if (!applied) u.Fail(applied.error().error, applied.error().context);
  std::vector<jb::JobParameter> parameters;
  for (const auto& [name, value] : *applied) {
    jb::JobParameter p;
    p.Name = name;
    p.Value = value;
    parameters.push_back(std::move(p));
  }
  utils::JSONPatch patch;
  patch.Op("replace", "/entity/job/configuration",
           job.Configuration ? lib::model::EncodeRecord(jb::JobRuntimeConfiguration::Info(), job.Configuration.get())
                             : json::Value());
  if (!parameters.empty()) patch.Op("add", "/entity/job/job_parameters", ListValue(parameters));
  const auto sets = setJobParameterSets(ctx, scope.ProjectID, scope.SpaceID,
                                        job.ParameterSets.value_or(std::vector<jb::ParameterSets>()), runner.ParamSet);
  if (!sets.empty()) patch.Op("add", "/entity/job/parameter_sets", ListValue(sets));
  u.HandleError(patchJob(ctx, scope, job_id, std::move(patch)), "Error patching Job run");
  utils::PrintStatus(0);
  return Ok();
}

Status RunJobSchedule(JobScheduleCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const ContextPtr ctx = core::Context::Background();
  const std::string job_id = JobIDOf(ctx, scope, runner.Job, runner.JobID, u, true);
  auto read = getJob(ctx, scope.ProjectID, scope.SpaceID, job_id);
  u.HandleError(read.error, "Failed to get Job");
  if (!runner.Repeat.empty() || !runner.ScheduleStart.empty() || !runner.ScheduleEnd.empty()) {
    const jb::JobEntityJob* current =
        read.result && read.result->Entity && read.result->Entity->Job ? read.result->Entity->Job.get() : nullptr;
    JobObject job = ScheduledJob(runner, job_id, runner.Job);
    auto schedule = processJobSchedule(job);
    if (!schedule) u.Fail(schedule.error(), "Error parsing Schedule Parameters");
    // "replace" needs a member to replace.
    utils::JSONPatch patch;
    if (!schedule->cron.empty())
      patch.Op(current != nullptr && current->Schedule ? "replace" : "add", "/entity/job/schedule",
               json::Value(schedule->cron));
    if (schedule->start_ms != 0 || schedule->end_ms != 0) {
      jb::JobEntityJobScheduleInfo info;
      info.StartOn = schedule->start_ms;
      info.EndOn = schedule->end_ms;
      info.Repeat = schedule->repeat;
      patch.Op(current != nullptr && current->ScheduleInfo ? "replace" : "add", "/entity/job/schedule_info",
               lib::model::EncodeRecord(jb::JobEntityJobScheduleInfo::Info(), &info));
    }
    u.HandleError(patchJob(ctx, scope, job_id, std::move(patch)), "Error patching Job run");
  }
  utils::PrintStatus(0);
  return Ok();
}

Status RunJobCleanup(JobCleanupCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const ContextPtr ctx = core::Context::Background();
  std::vector<std::string> projects, spaces;
  if (!runner.Project.empty() || !runner.ProjectID.empty()) {
    u.HandleError(getProjectID(ctx, runner.Project, runner.ProjectID), "Error running veljob: Finding Project");
    projects.push_back(runner.ProjectID);
  } else if (!runner.Space.empty() || !runner.SpaceID.empty()) {
    u.HandleError(getSpaceID(ctx, runner.Space, runner.SpaceID), "Error running veljob: Finding Space");
    spaces.push_back(runner.SpaceID);
  } else {
    OrielList all = runner.AllSpaces ? findSpace(ctx, "") : GetAllProjects(ctx);
    u.HandleError(all.error, runner.AllSpaces ? "Failed to read spaces" : "Failed to read projects");
    for (const OrielObject& o : all.items) (runner.AllSpaces ? spaces : projects).push_back(o.ID);
  }

  std::vector<JobScan> found;
  utils::GatherBounded<JobScan>(
      projects.size() + spaces.size(),
      [&](const utils::Task& task, std::size_t i) {
        const bool project = i < projects.size();
        return std::optional(processProjectJobs(task.ctx, project ? projects[i] : std::string(),
                                                project ? std::string() : spaces[i - projects.size()]));
      },
      [&](JobScan&& scan) { found.push_back(std::move(scan)); });
  GetSettings().clock->SleepFor(GetSettings().cleanup_pause, {});

  int64_t failures = 0;
  for (const JobScan& scan : found) {
    const std::string label = ScopeLabel(scan.ProjectID, scan.SpaceID);
    if (scan.error) {
      if (!lib::io::Print("\n" + utils::Escaped(fmt::format("{}, Reading Jobs, error: {}", label, scan.error->message()))))
        return std::unexpected(utils::WriteFailed());
      ++failures;
    }
    for (const JobItem& item : scan.items) {
      // No further deletion once its line cannot reach the reader.
      if (utils::OutputLost()) return std::unexpected(utils::WriteFailed());
      std::optional<Error> error = item.error;
      if (!error && !runner.DryRun)
        if (auto st = deleteJob(ctx, item.ProjectID, item.SpaceID, item.JobID); !st) error = st.error();
      if (error) ++failures;
      if (!lib::io::Print("\n" + utils::Escaped(error ? fmt::format("{}, Deleting Job: {}, error: {}", label, item.JobID,
                                                                    error->message())
                                                      : fmt::format("{}, Deleted Job: {}", label, item.JobID))))
        return std::unexpected(utils::WriteFailed());
    }
  }
  if (failures > 0)
    u.Fail(Error(fmt::format("{} scope read(s), flow check(s) or delete(s) failed", failures)),
           "Unable to clean up every orphaned job");
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
