// Decoding and re-encoding a list of 100,000 records.
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/json/records.h"
#include "lib/json/tree.h"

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

// The same text read token by token into a tree, as the trace dump, the run log and the volume
// listing read an answer.
void BM_ReadStream(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    json::TreeBuilder tree;
    auto r = json::ReadStreamText(text, tree);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(tree.value());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadStream)->Unit(benchmark::kMillisecond);

// The same list as a member of an answer object, each element handed to a taker and dropped,
// as a large list answer is read.
const std::string& Answer() {
  static const std::string text = "{\"total\":" + std::to_string(kRecords) + ",\"resources\":" + Text() + "}";
  return text;
}

void BM_ParseTaking(benchmark::State& state) {
  const std::string& text = Answer();
  json::ParseOptions o;
  size_t bytes = 0;
  o.take = [&](std::string_view, json::Value* e, std::string_view taken) {
    if (e == nullptr) return json::Take::Keep;
    bytes += taken.size();
    return json::Take::Taken;
  };
  for (auto _ : state) {
    auto v = json::Parse(text, o);
    benchmark::DoNotOptimize(v);
  }
  benchmark::DoNotOptimize(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseTaking)->Unit(benchmark::kMillisecond);

// Each element's own text parsed on its own, as a kept element is read again when printed.
void BM_ParseEachElement(benchmark::State& state) {
  const std::string& text = Answer();
  std::vector<std::string_view> elements;
  json::ParseOptions o;
  o.take = [&](std::string_view, json::Value* e, std::string_view taken) {
    if (e != nullptr) elements.push_back(taken);
    return e == nullptr ? json::Take::Keep : json::Take::Taken;
  };
  (void)json::Parse(text, o);
  for (auto _ : state) {
    for (std::string_view e : elements) {
      auto v = json::Parse(e);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseEachElement)->Unit(benchmark::kMillisecond);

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
    std::string out = *json::ToRequestBody(v);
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
    std::string out = *json::ToRequestBody(*v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
