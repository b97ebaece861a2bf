// The redaction of large texts: a debug line carrying a large answer, many small JSON texts
// before a secret, and hostile bracket shapes. Usage: redaction_bench [--benchmark_...]
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "core/utils.h"

namespace {

using tessel::core::RedactBody;
using tessel::core::RedactSecrets;

// `n` records of a listing, about 200 bytes each, one in a hundred with a password.
std::string Answer(int n) {
  std::string out = R"({"total_count":)" + std::to_string(n) + R"(,"resources":[)";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += fmt::format(R"({{"metadata":{{"asset_id":"a-{}","name":"connection {}","created_at":"2024-01-01T00:00:00Z"}},)"
                       R"("entity":{{"properties":{{"host":"h{}.example","port":"5432","{}":"pw-{}"}}}}}})",
                       i, i, i, i % 100 == 0 ? "password" : "database", i);
  }
  return out + "]}";
}

void BM_DebugLineOfALargeAnswer(benchmark::State& state) {
  const std::string line = "HTTP Error 400 resp " + Answer(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(RedactSecrets(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_DebugLineOfALargeAnswer)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_BodyOfALargeAnswer(benchmark::State& state) {
  const std::string body = Answer(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(RedactBody(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_BodyOfALargeAnswer)->Arg(50000)->Unit(benchmark::kMillisecond);

// A refusal's message holding many small JSON texts, then a pair of a secret's name.
void BM_ManySmallTexts(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < state.range(0); ++i) text += fmt::format(R"({{"a":{}}} )", i);
  text += R"({"name":"DB_PASSWORD","value":"S3KR1T"})";
  for (auto _ : state) benchmark::DoNotOptimize(RedactSecrets(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ManySmallTexts)->Arg(64)->Arg(100000)->Unit(benchmark::kMillisecond);

// Hostile shapes of a 1 MiB text: open brackets that never close, and nesting that closes
// around a fault.
void BM_HostileBrackets(benchmark::State& state) {
  const size_t n = 1 << 19;
  const std::string text = state.range(0) == 0 ? std::string(2 * n, '[')
                                               : std::string(n, '[') + "\"x\" y" + std::string(n, ']');
  for (auto _ : state) benchmark::DoNotOptimize(RedactSecrets(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HostileBrackets)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
