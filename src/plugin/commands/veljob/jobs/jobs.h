#pragma once
// Jobs: what every job command reads them with (a page of the listing, the full raw reads, one
// job, the id of a name, what a job runs, every job as listed assets), the deletion, the job
// definitions (schedules, creation, the scan for orphaned jobs), and the commands list-jobs,
// get-job, delete-job, create-job, update-job, schedule-job and cleanup-jobs. Each takes the
// caller's context first and a project id and a space id: the project id is sent when it is not
// empty, else the space id.
#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/authenticators.h"
#include "lib/base/error.h"
#include "lib/json/json.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "sdk/runtime/operation.h"

namespace tessel::sdk::jobv2 {
struct Job;
struct ListJobResponse;
}  // namespace tessel::sdk::jobv2

namespace tessel::plugin::commands::veljob {

// The job types the job tool acts on (entity.job.asset_ref_type).
inline constexpr std::string_view kFlowJobType = "data_intg_flow";
inline constexpr std::string_view kPipelineJobType = "orchestration_flow";

// One page of the listing: limit JobLimit, `next` the token (sent also when empty).
sdk::runtime::Response<sdk::jobv2::ListJobResponse> getJobs(const ContextPtr& ctx, std::string_view project_id,
                                                            std::string_view space_id, std::string_view next);
// The same page raw, with include=full (`next` only when not empty): the body.
Result<std::string> listJobsFull(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                 std::string_view next, const std::shared_ptr<core::Authenticator>& authenticator);
// One job raw with include=full: the body. The id is one path segment.
Result<std::string> getJobFull(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                               std::string_view job_id, const std::shared_ptr<core::Authenticator>& authenticator);
sdk::runtime::Response<sdk::jobv2::Job> getJob(const ContextPtr& ctx, std::string_view project_id,
                                               std::string_view space_id, std::string_view job_id);

// The id of the job named exactly `name`: the catalog first, then the listing page by page;
// "Failed to find the Job <name>". `only` (utils::LookupArgs): the name must name one job.
Result<std::string> findJob(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                            std::string_view name, std::string_view only = {});

// What a job runs: entity.job.asset_ref_type and asset_ref; both empty when the job cannot be
// read, each empty when the job lacks it.
struct JobType {
  std::string asset_ref_type;
  std::string asset_ref;
};
JobType checkJobType(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                     std::string_view job_id);
// The job's type as the catalog holds it; "Unknown" when it cannot be read.
std::string findJobType(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        std::string_view job_id);

// Every job of the scope appended to `list` (UpdatedAt the usage's last update; absent texts
// "Nil"), with the service's total of the last page that carried one. A failed page ends it
// with its error and the total so far; pages whose status is not 200 add nothing.
struct JobTotal {
  int64_t total = 0;
  std::optional<Error> error;
};
JobTotal getAllJobs(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                    utils::OrielArray& list);
// The same walk, handing each usable page's jobs to `page_fn` as it is read.
JobTotal ForEachJobPage(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        const std::function<void(const std::vector<sdk::jobv2::Job>&)>& page_fn);

// Deletes the job; the client's error unchanged.
Status deleteJob(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                 std::string_view job_id);

// The job id a command works on: `id` when given, else findJob of `name`. A failure, or an
// empty id, ends the command under "Error Finding Job, projectid: <id>, job: <name>" (spaceid
// in a space). `write`: the job is then changed, so the name must name one job.
struct Scope;
std::string JobIDOf(const ContextPtr& ctx, const Scope& scope, const std::string& name, const std::string& id,
                    Utilities& u, bool write = false);

// What a job is created from, and what its schedule is read from. The start and end are
// "yyyy-mm-dd:hh:mm" or "yyyy-mm-dd" (empty: none); Repeat one of "none", "every", "hourly",
// "daily", "weekly", "monthly"; DayOfWeek days 0 to 6 joined by "," or "*"; Minutes is the
// interval for "every".
struct JobObject {
  std::string AssetID;
  std::string Name;
  std::string Description;
  std::string ScheduleStart;
  std::string ScheduleEnd;
  std::string Repeat;
  std::string DayOfWeek;
  int64_t Minutes = 0;
  int64_t Hours = 0;
  int64_t DayOfMonth = 0;
  std::string EnvID;
  std::string Version;
  std::map<std::string, json::Value> Properties;  // carried for callers, read by none here
};

// The job of a command's schedule flags (start, end, repeat, days, minutes, hours, day of the
// month), every job-making command's one set.
template <class Runner>
JobObject ScheduledJob(const Runner& r, std::string asset_id, std::string name) {
  return JobObject{.AssetID = std::move(asset_id),
                   .Name = std::move(name),
                   .ScheduleStart = r.ScheduleStart,
                   .ScheduleEnd = r.ScheduleEnd,
                   .Repeat = r.Repeat,
                   .DayOfWeek = r.DayOfWeek,
                   .Minutes = r.Minutes,
                   .Hours = r.Hours,
                   .DayOfMonth = r.DayOfMonth};
}

// A schedule as the jobs service takes it: the window in milliseconds since 1970 (0: none),
// the cron text (empty: none) and whether it repeats.
struct JobSchedule {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  std::string cron;
  bool repeat = false;
};

// The schedule of the record's flags. Repeating schedules are written in UTC: the hour and
// minute are local wall-clock values moved by the zone's offset now (which is why Minutes,
// Hours, DayOfWeek and DayOfMonth of the record change); a one-time start keeps its local wall
// clock. Values a repeat does not use are named on standard output ("Ignore flag ...").
Result<JobSchedule> processJobSchedule(JobObject& job);

// Each comma-separated day (a non-number counting as 0) moved by `shift` within 0 to 6.
std::string updateDayOfWeek(std::string_view days, int shift);

// Creates the job and returns its id. A refusal whose body is a JSON object prints that object
// on a line of standard output first.
Result<std::string> createJob(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                              const JobObject& job);

// Records in the catalog that the source asset "uses" the target, both in the project (sent also
// when empty, as in a space).
Status updateBiDirectionalRelationShip(const ContextPtr& ctx, std::string_view project_id, std::string_view source_id,
                                       std::string_view source_type, std::string_view target_id,
                                       std::string_view target_type,
                                       const std::shared_ptr<core::Authenticator>& authenticator);

// One job cleanup-jobs found without its flow; `error` is set when the flow could not be checked,
// and such a job is reported, never deleted.
struct JobItem {
  std::string ProjectID;
  std::string SpaceID;
  std::string JobID;
  std::string FlowID;
  std::optional<Error> error;
};

// What one scope's scan found, or why it gave up (then with no items).
struct JobScan {
  std::string ProjectID;
  std::string SpaceID;
  std::vector<JobItem> items;
  std::optional<Error> error;
};
JobScan processProjectJobs(const ContextPtr& ctx, const std::string& project_id, const std::string& space_id);

}  // namespace tessel::plugin::commands::veljob
