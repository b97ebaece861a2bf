// The failure report's redaction with the service reasons the program glued kept: a report of
// 1 / 10 MB whose lines are every other one such a reason, next to the report's redaction alone
// of the same text. Usage: reasons_bench [--benchmark_...]
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "core/reasons.h"
#include "core/utils.h"

namespace {

// About `bytes` of report: a glued reason, then a line of the service's own, over and over.
std::string Report(size_t bytes) {
  const std::string reason = tessel::core::ReasonLine("ExpiredToken", "The provided token has expired.");
  std::string out = "Error uploading file:\n";
  for (int i = 0; out.size() < bytes; ++i)
    out += reason + fmt::format("\n\tstatus code: 400, request id: r-{} token=t-{}\n", i, i);
  return out;
}

void BM_ShownReport(benchmark::State& state) {
  const std::string report = Report(static_cast<size_t>(state.range(0)) << 20);
  for (auto _ : state) benchmark::DoNotOptimize(tessel::core::ShownReport(report));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * report.size()));
}
BENCHMARK(BM_ShownReport)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_RedactReport(benchmark::State& state) {
  const std::string report = Report(static_cast<size_t>(state.range(0)) << 20);
  for (auto _ : state) benchmark::DoNotOptimize(tessel::core::RedactReport(report));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * report.size()));
}
BENCHMARK(BM_RedactReport)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
