// The text form and the deep copy of a 10,000-object listing answer, and reading the paging
// tokens of a 1,000-object page next to building that page.
#include <benchmark/benchmark.h>

#include "objstore/service/s3/s3.h"
#include "objstore/sorvane/sorvaneutil/sorvaneutil.h"

namespace {

namespace s3 = tessel::objstore::service::s3;
namespace su = tessel::objstore::sorvaneutil;

// What a decoder must at least do for one page: make and fill every record.
std::shared_ptr<s3::ListObjectsV2Output> Page(int n) {
  auto out = std::make_shared<s3::ListObjectsV2Output>();
  auto contents = std::make_shared<std::vector<std::shared_ptr<s3::Object>>>();
  contents->reserve(static_cast<size_t>(n));
  auto owner = std::make_shared<s3::Owner>();
  owner->SetID("owner-id").SetDisplayName("owner");
  for (int i = 0; i < n; ++i) {
    auto o = std::make_shared<s3::Object>();
    o->SetKey("data/part-" + std::to_string(i) + ".csv")
        .SetETag("\"9b2cf535f27731c974343645a3985328\"")
        .SetLastModified({1700000000 + i, 0})
        .SetSize(1024 * i)
        .SetStorageClass("STANDARD")
        .SetOwner(owner);
    contents->push_back(std::move(o));
  }
  out->SetContents(std::move(contents))
      .SetName("bucket")
      .SetPrefix("data/")
      .SetMaxKeys(n)
      .SetKeyCount(n)
      .SetIsTruncated(true)
      .SetNextContinuationToken("token-abc");
  return out;
}

void BM_Prettify10k(benchmark::State& state) {
  auto page = Page(10000);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = su::Prettify(page);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Prettify10k)->Unit(benchmark::kMillisecond);

void BM_CopyOf10k(benchmark::State& state) {
  auto page = Page(10000);
  for (auto _ : state) benchmark::DoNotOptimize(su::CopyOf(page));
}
BENCHMARK(BM_CopyOf10k)->Unit(benchmark::kMillisecond);

void BM_BuildPage1k(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Page(1000));
}
BENCHMARK(BM_BuildPage1k)->Unit(benchmark::kMicrosecond);

// The token reads of the three object listings.
void BM_Tokens1k(benchmark::State& state, const char* path) {
  auto page = Page(1000);
  for (auto _ : state) benchmark::DoNotOptimize(su::ValuesAtPath(page, path));
}
BENCHMARK_CAPTURE(BM_Tokens1k, next_token, "NextContinuationToken")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tokens1k, truncated, "IsTruncated")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tokens1k, last_key, "NextMarker || Contents[-1].Key")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tokens1k, wildcard, "Contents[*].Key | [-1]")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
