/*
 * Workers share one index into the caller's job list: each takes the next position under one lock,
 * runs that job with no lock held, then prints its line under another.
 */
#include "plugin/commands/veljob/utils/pool.h"

#include <algorithm>

#include "lib/io/stdio.h"
#include "plugin/commands/veljob/settings.h"

namespace tessel::plugin::commands::veljob::utils {

int ClampWorkers(int requested) {
  const Settings& s = GetSettings();
  // std::clamp needs low <= high, so the upper bound is raised to the minimum when the settings
  // cross.
  return std::clamp(requested, s.pool_min_workers, std::max(s.pool_min_workers, s.pool_max_workers));
}

void PrintToStdout(std::string_view line) { lib::io::Print(line); }

std::size_t RunPool(std::span<const std::unique_ptr<Job>> jobs, int requested, std::stop_token stop,
                    const PrintLine& print) {
  std::mutex index_mu;
  std::size_t next = 0;
  std::mutex print_mu;
  std::atomic<std::size_t> executed{0};
  // Declared after the state its workers refer to, so it is destroyed before that state.
  TaskGroup group(std::move(stop));
  auto worker = [&](const Task& task) {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard lock(index_mu);
        if (task.stop.stop_requested() || next >= jobs.size()) return;
        i = next++;
      }
      std::string line = jobs[i]->Execute(task);
      line += '\n';
      executed.fetch_add(1, std::memory_order_relaxed);
      std::lock_guard lock(print_mu);
      print(line);
    }
  };
  for (int w = ClampWorkers(requested); w > 0; --w) group.Start(worker);
  group.join();
  return executed.load();
}

}  // namespace tessel::plugin::commands::veljob::utils
