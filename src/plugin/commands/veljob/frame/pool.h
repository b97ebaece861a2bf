#pragma once
// Bounded fan-out and the worker pool. RunBounded runs a function once per index on at most a
// width of tasks: a shared index under one lock hands out the indexes, so each runs once, on
// whichever task is idle first, and each task ends once the indexes are used up (or the run is
// stopped). The worker pool is RunBounded over its jobs on 5 to 20 workers, each job's result
// line printed, under the pool's print lock, as it finishes. GatherBounded is RunBounded whose
// calls each hand a batch to one collector.
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>

#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/channel.h"
#include "plugin/commands/veljob/frame/tasks.h"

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

// What one index of a fan-out does, on the task running it.
using IndexFn = std::function<void(const Task& task, std::size_t index)>;

// The width of the settings (fan_out).
inline constexpr int kFanOut = 0;

// Runs fn for every index below `count`, at most `width` at a time (kFanOut or less: the
// settings' fan_out), and returns once every task ended, with the number of indexes run (fewer
// than count only after a stop). A stop lets the running calls end and starts no further one;
// an exception stops the rest and is rethrown here.
std::size_t RunBounded(std::size_t count, const IndexFn& fn, std::stop_token stop = {}, int width = kFanOut);

// RunBounded with one collector: `make` runs for every index below `count` (at most `width` at a
// time) and gives a batch or none; each batch goes through one channel to one collector task,
// which hands it to `collect` as it arrives, so `collect` runs on one thread and needs no lock.
// Returns once the fan-out and the collector ended, with the number of indexes run. A stop ends
// both (a batch not yet collected is dropped); an exception of either is rethrown here.
template <class Batch>
std::size_t GatherBounded(std::size_t count,
                          const std::function<std::optional<Batch>(const Task& task, std::size_t index)>& make,
                          const std::function<void(Batch&& batch)>& collect, std::stop_token stop = {},
                          int width = kFanOut) {
  // Each index sends at most once, so a queue as long as the indexes never makes one wait.
  Channel<Batch> batches(count, *GetSettings().clock);
  // Declared after the channel: on an exception its destructor stops and joins the collector
  // before the channel goes.
  TaskGroup collector(stop);
  collector.Start([&](const Task& task) {
    while (auto batch = batches.receive(task.stop)) collect(std::move(*batch));
  });
  const std::size_t run = RunBounded(
      count,
      [&](const Task& task, std::size_t i) {
        if (std::optional<Batch> batch = make(task, i)) batches.send(std::move(*batch), task.stop);
      },
      stop, width);
  batches.close();
  collector.join();
  return run;
}

// The requested number of workers within the settings' bounds (5..20).
int ClampWorkers(int requested);

// Writes one whole line (its line break included); false when it could not be written. A
// printer that answers nothing is taken as always writing.
class LinePrinter {
 public:
  template <class F>
    requires std::invocable<const F&, std::string_view>
  LinePrinter(F f) {  // NOLINT: any printer converts
    if constexpr (std::is_void_v<std::invoke_result_t<const F&, std::string_view>>)
      fn_ = [f = std::move(f)](std::string_view line) {
        f(line);
        return true;
      };
    else
      fn_ = std::move(f);
  }
  bool operator()(std::string_view line) const { return fn_(line); }

 private:
  std::function<bool(std::string_view)> fn_;
};
bool PrintToStdout(std::string_view line);

// Runs every job once on ClampWorkers(requested) workers and returns after every worker ended,
// with the number of jobs executed (fewer than the list only after a stop). A job's exception
// stops the pool and is rethrown here. A line that could not be written (standard output
// closed) starts no further job; the jobs in flight end as they would.
std::size_t RunPool(std::span<const std::unique_ptr<Job>> jobs, int requested, std::stop_token stop = {},
                    const LinePrinter& print = PrintToStdout);

}  // namespace tessel::plugin::commands::veljob::utils
