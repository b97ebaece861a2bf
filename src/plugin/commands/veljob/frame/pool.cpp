#include "plugin/commands/veljob/frame/pool.h"

#include <algorithm>

#include "lib/io/stdio.h"
#include "lib/text/controls.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/lost_output.h"

namespace tessel::plugin::commands::veljob::utils {

int ClampWorkers(int requested) {
  const Settings& s = GetSettings();
  return std::clamp(requested, s.pool_min_workers, std::max(s.pool_min_workers, s.pool_max_workers));
}

bool PrintToStdout(std::string_view line) { return lib::io::Print(line); }

std::size_t RunBounded(std::size_t count, const IndexFn& fn, std::stop_token stop, int width) {
  if (width <= 0) width = std::max(1, GetSettings().fan_out);
  std::mutex index_mu;
  std::size_t next = 0;
  std::atomic<std::size_t> run{0};
  TaskGroup group(std::move(stop));
  auto worker = [&](const Task& task) {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard lock(index_mu);
        if (task.stop.stop_requested() || next >= count) return;
        i = next++;
      }
      fn(task, i);
      run.fetch_add(1, std::memory_order_relaxed);
    }
  };
  for (std::size_t w = std::min<std::size_t>(static_cast<std::size_t>(width), count); w > 0; --w) group.Start(worker);
  group.join();
  return run.load();
}

std::size_t RunPool(std::span<const std::unique_ptr<Job>> jobs, int requested, std::stop_token stop,
                    const LinePrinter& print) {
  std::mutex print_mu;
  // Set once a line is lost: the indexes still handed out are passed over, not executed.
  std::atomic<bool> closed{false};
  std::atomic<std::size_t> executed{0};
  RunBounded(
      jobs.size(),
      [&](const Task& task, std::size_t i) {
        // So is every index once standard output failed elsewhere (a job's own lines).
        if (closed.load() || OutputLost()) return;
        // An outcome carries service text (names, a compiler's messages): its lines keep their
        // breaks, every other control character is shown escaped.
        std::string line = lib::text::EscapeMessageControls(jobs[i]->Execute(task));
        executed.fetch_add(1);
        line += '\n';
        std::lock_guard lock(print_mu);
        if (!closed.load() && !print(line)) closed.store(true);
      },
      std::move(stop), ClampWorkers(requested));
  return executed.load();
}

}  // namespace tessel::plugin::commands::veljob::utils
