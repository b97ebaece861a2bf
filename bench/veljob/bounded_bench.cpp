// The job tool's fan-outs: what RunBounded costs per index against RunPool per job (whose jobs
// are objects and whose lines are printed, here into nothing), for empty work on 5 and 20
// tasks. The start of the tasks is part of each iteration, as each command pays it.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "plugin/commands/veljob/frame/pool.h"

namespace {

using namespace tessel::plugin::commands::veljob::utils;

constexpr std::size_t kItems = 100000;

class EmptyJob : public Job {
 public:
  std::string Execute(const Task&) override { return {}; }
};

void BM_RunBounded(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::size_t run = RunBounded(kItems, [](const Task&, std::size_t i) { benchmark::DoNotOptimize(i); }, {}, width);
    benchmark::DoNotOptimize(run);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kItems));
}

void BM_RunPool(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<Job>> jobs;
  jobs.reserve(kItems);
  for (std::size_t i = 0; i < kItems; ++i) jobs.push_back(std::make_unique<EmptyJob>());
  const LinePrinter discard = [](std::string_view line) { benchmark::DoNotOptimize(line.data()); };
  for (auto _ : state) {
    std::size_t run = RunPool(jobs, workers, {}, discard);
    benchmark::DoNotOptimize(run);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kItems));
}

BENCHMARK(BM_RunBounded)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunPool)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
