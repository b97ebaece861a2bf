#pragma once
// The runs of one job: every run read page by page, the newest run, the run to stop, the
// printer of a list of runs and list-jobruns. Each lookup takes the caller's context first; the
// project id wins over the space id.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/commands.h"

namespace tessel::sdk::jobv2 {
struct JobRun;
}  // namespace tessel::sdk::jobv2

namespace tessel::plugin::commands::veljob {

using JobRunListArray = std::vector<sdk::jobv2::JobRun>;

// Every run of the job in the service's order, JobLimit a page; it stops when the runs read
// reach the answer's total_rows or an answer has no next object.
Result<JobRunListArray> getJobRunList(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                      std::string_view job_id);
// The job's newest run by the catalog; none (and no error) when the job has no run.
Result<std::optional<sdk::jobv2::JobRun>> getLastRun(const ContextPtr& ctx, std::string_view project_id,
                                                     std::string_view space_id, std::string_view job_id);
// The newest run's asset id; "No Job Runs found at this time" when there is none.
Result<std::string> getLastRunID(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                 std::string_view job_id);
// The newest run not "Completed" (the first listed of equal seconds): its runtime_job_id, else
// its asset id; "No Job Runs found at this time" when there is none.
Result<std::string> getStopRunID(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                 std::string_view job_id);

// The id a run is known by: its runtime_job_id, else its asset id; empty when it has neither.
std::string RunIDOf(const sdk::jobv2::JobRun& run);

// Newest created first (whole seconds; a time that does not parse counts as 0).
void SortByCreation(JobRunListArray& runs);

// The runs, reordered by the switches: "json" printed, "file" written to `file_name` (both the
// list indented by four blanks); else a table when a switch is set (the header only with
// `detail`), else bare run ids. A failed write is returned.
Status printJobRuns(JobRunListArray& runs, std::string_view format, const Result<std::string>& file_name, bool sort_by_time,
                    bool detail, bool sort_by_name);

}  // namespace tessel::plugin::commands::veljob
