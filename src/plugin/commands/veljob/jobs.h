#pragma once
// Jobs: what every job command reads them with (a page of the listing, the full raw reads, one
// job, the id of a name, what a job runs, every job as listed assets), the deletion, and the
// commands list-jobs, get-job and delete-job. Each takes the caller's context first and a
// project id and a space id: the project id is sent when it is not empty, else the space id.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/authenticators.h"
#include "lib/base/error.h"
#include "plugin/commands/veljob/commands.h"
#include "plugin/commands/veljob/utils/printing.h"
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
// "Failed to find the Job <name>".
Result<std::string> findJob(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                            std::string_view name);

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
JobTotal forEachJobPage(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        const std::function<void(const std::vector<sdk::jobv2::Job>&)>& page_fn);

// Deletes the job; the client's error unchanged.
Status deleteJob(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                 std::string_view job_id);

// The job id a command works on: `id` when given, else findJob of `name`. A failure, or an
// empty id, ends the command under "Error Finding Job, projectid: <id>, job: <name>" (spaceid
// in a space).
struct Scope;
std::string JobIDOf(const ContextPtr& ctx, const Scope& scope, const std::string& name, const std::string& id,
                    Utilities& u);

}  // namespace tessel::plugin::commands::veljob
