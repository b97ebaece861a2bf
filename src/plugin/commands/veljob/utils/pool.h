#pragma once
// The worker pool: independent remote operations run on 5 to 20 workers, each operation's
// result line printed, under the pool's print lock, as it finishes. A shared index hands out
// the jobs, so each runs once, on whichever worker is idle first, and each worker ends once the
// list is used up (or the pool is stopped).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "plugin/commands/veljob/utils/tasks.h"

namespace tessel::plugin::commands::veljob::utils {

// One unit of work.
class Job {
 public:
  virtual ~Job() = default;
  // Does the work and returns the line to print (a summary or an error description).
  virtual std::string Execute(const Task& task) = 0;
};

// Counts that several jobs of a pool update.
struct PoolCounters {
  std::atomic<int64_t> successes{0};
  std::atomic<int64_t> errors{0};
};

// The requested number of workers within the settings' bounds (5..20).
int ClampWorkers(int requested);

// Writes one whole line (its line break included).
using PrintLine = std::function<void(std::string_view line)>;
void PrintToStdout(std::string_view line);

// Runs every job once on ClampWorkers(requested) workers and returns after every worker ended,
// with the number of jobs executed (fewer than the list only after a stop). A job's exception
// stops the pool and is rethrown here.
std::size_t RunPool(std::span<const std::unique_ptr<Job>> jobs, int requested, std::stop_token stop = {},
                    const PrintLine& print = PrintToStdout);

}  // namespace tessel::plugin::commands::veljob::utils
