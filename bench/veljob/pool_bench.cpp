// The job tool's worker pool: dispatch cost of empty jobs, and the wall time of jobs that wait,
// with the threads and memory they take.
//   veljob_pool_bench [empty jobs (100000)] [waiting jobs (200)] [wait ms (50)]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/common/process_stats.h"
#include "plugin/commands/veljob/frame/pool.h"

namespace {

using ::tessel::bench::Threads;

using namespace tessel::plugin::commands::veljob::utils;
using Steady = std::chrono::steady_clock;

// Wraps a plain callable as a pool job. The Task it is handed is ignored, so the jobs of one run
// all do the same work.
class FnJob : public Job {
 public:
  explicit FnJob(std::function<std::string()> fn) : fn_(std::move(fn)) {}
  std::string Execute(const Task&) override { return fn_(); }

 private:
  std::function<std::string()> fn_;
};

// Each job holds its own copy of fn, but whatever fn captured by reference is shared by all of
// them. n must not be negative, as reserve would take it as a huge size and throw.
std::vector<std::unique_ptr<Job>> Jobs(int n, const std::function<std::string()>& fn) {
  std::vector<std::unique_ptr<Job>> jobs;
  jobs.reserve(n);
  for (int i = 0; i < n; ++i) jobs.push_back(std::make_unique<FnJob>(fn));
  return jobs;
}

// A high-water mark for the whole process that never falls, so the row for 20 workers also covers
// everything that ran before it.
long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int empty = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int waiting = argc > 2 ? std::atoi(argv[2]) : 200;
  const int wait_ms = argc > 3 ? std::atoi(argv[3]) : 50;
  const LinePrinter discard = [](std::string_view) {};

  for (int workers : {5, 20}) {
    // Built once, outside the timed part, and reused by all five rounds, so allocating the jobs
    // does not count towards the dispatch cost.
    auto jobs = Jobs(empty, [] { return std::string(); });
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
      auto t0 = Steady::now();
      RunPool(jobs, workers, {}, discard);
      best = std::min(best, Ms(Steady::now() - t0));
    }
    // best is in milliseconds: 100000 jobs in 50 ms give 100000 / 50 * 1000 = 2000000 jobs/s and
    // 50 * 1e6 / 100000 = 500 ns a job.
    fmt::print("empty jobs, {:2} workers: {} jobs in {:.1f} ms (best of 5): {:.0f} jobs/s, {:.0f} ns a job\n", workers,
               empty, best, empty / best * 1000, best * 1e6 / empty);
  }

  for (int workers : {5, 20}) {
    std::atomic<int> peak{0};
    auto jobs = Jobs(waiting, [&] {
      int now = Threads();
      int was = peak.load();
      // Raises the maximum without a lock. A failed exchange reloads was, so the loop ends once
      // this job's count is stored or another job has stored one at least as high.
      while (now > was && !peak.compare_exchange_weak(was, now)) {
      }
      SteadyClock().SleepFor(std::chrono::milliseconds(wait_ms), {});
      return std::string();
    });
    auto t0 = Steady::now();
    RunPool(jobs, workers, {}, discard);
    double wall = Ms(Steady::now() - t0);
    // The time if the waits were spread evenly and dispatch cost nothing: 200 jobs of 50 ms take
    // 2000 ms on 5 workers and 500 ms on 20. The cast comes first so that neither the product nor
    // the division is done in int.
    double ideal = static_cast<double>(waiting) * wait_ms / workers;
    fmt::print("waiting jobs, {:2} workers: {} x {} ms in {:.1f} ms, ideal {:.0f} ms ({:.3f}x); peak threads {}, "
               "peak RSS {} KiB\n",
               workers, waiting, wait_ms, wall, ideal, wall / ideal, peak.load(), PeakRssKb());
  }
  return 0;
}
