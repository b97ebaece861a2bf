#pragma once
// The runs of one job: every run read page by page, the newest run, the run to stop, the
// printer of a list of runs and list-jobruns. Each lookup takes the caller's context first; the
// project id wins over the space id.
#include <memory>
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

// How a list of runs is printed: "json" printed, "file" written to the file name (both the
// list indented by four blanks); else a table when a switch is set (the header only with
// `detail`), else bare run ids. Newest updated first with sort_by_time, then by name with
// sort_by_name.
struct RunsPrint {
  std::string_view format;
  bool sort_by_time = false;
  bool detail = false;
  bool sort_by_name = false;
};

// The runs of a job as a list prints them, each run kept only as far as the print reads it:
// its few printed fields, or for JSON its place in the page it came in (whose text is kept and
// the run decoded again when written), never every run's record at once.
class ListedRuns {
 public:
  explicit ListedRuns(const RunsPrint& print);
  ~ListedRuns();
  ListedRuns(ListedRuns&&) noexcept;
  ListedRuns& operator=(ListedRuns&&) noexcept;

  // Every run of the job, read page by page as getJobRunList reads them, with its bounds.
  Status Read(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id, std::string_view job_id);
  // Runs held by the caller, which outlive the print.
  Status Add(const JobRunListArray& runs);
  size_t size() const;
  // The runs as the print says; a failed write is returned.
  Status Print(const Result<std::string>& file_name) const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// ListedRuns of `runs` printed.
Status printJobRuns(const JobRunListArray& runs, std::string_view format, const Result<std::string>& file_name,
                    bool sort_by_time, bool detail, bool sort_by_name);

}  // namespace tessel::plugin::commands::veljob
