// Decoding and re-encoding a list of 100,000 records.
#include <benchmark/benchmark.h>

#include "bench/json/records.h"

namespace {

using namespace tessel;

constexpr int kRecords = 100000;

const std::string& Text() {
  static const std::string text = json::ToCompact(bench::MakeRecords(kRecords));
  return text;
}

void BM_Parse(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    auto v = json::Parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_WriteCompact(benchmark::State& state) {
  const json::Value v = *json::Parse(Text());
  for (auto _ : state) {
    std::string out = json::ToCompact(v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);

void BM_WriteRequestBody(benchmark::State& state) {  // keys sorted
  const json::Value v = *json::Parse(Text());
  for (auto _ : state) {
    std::string out = json::ToRequestBody(v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
}
BENCHMARK(BM_WriteRequestBody)->Unit(benchmark::kMillisecond);

void BM_WriteOutput(benchmark::State& state) {  // indented, keys sorted
  const json::Value v = *json::Parse(Text());
  for (auto _ : state) {
    std::string out = json::ToOutput(v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
}
BENCHMARK(BM_WriteOutput)->Unit(benchmark::kMillisecond);

void BM_RoundTrip(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    auto v = json::Parse(text);
    std::string out = json::ToRequestBody(*v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
