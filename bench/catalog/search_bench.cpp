// Decodes a catalog search page into its records and prints it as the asset search does: a
// typed table or JSON. Phase times and peak memory go to standard error.
//
//   catalog_search_bench --generate <results> <file>
//   catalog_search_bench <file> table|json
#include <fmt/format.h>

#include <fstream>
#include <iostream>

#include "bench/common/print_phases.h"
#include "sdk/tovrinv2/tovrinv2.h"

using namespace tessel;

namespace {

int Generate(long n, const char* path) {
  std::ofstream out(path);
  out << R"({"total_rows":)" << n << R"(,"next":{"bookmark":"g1AAAAB4eJzLYWBgYMpgSmHgKy5JLCrJTq2MT8lPzkzJBQCWVgmd","limit":)" << n
      << R"(,"query":"*:*"},"results":[)";
  for (long i = 0; i < n; ++i) {
    if (i) out << ',';
    out << fmt::format(
        R"({{"href":"/v2/assets/{:08x}","metadata":{{"asset_id":"{:08x}-0000-4000-8000-{:012x}","name":"asset-{}",)"
        R"("description":"Asset number {} of the search page","asset_type":"data_asset","asset_category":"USER",)"
        R"("origin_country":"us","owner_id":"1000331001","created_at":"2026-01-{:02}T10:{:02}:{:02}.123Z",)"
        R"("size":{},"tags":["t{}","bench"],"rov":{{"mode":0}}}}}})",
        i, i, i * 7919, i, i, 1 + i % 28, i % 60, (i * 7) % 60, i * 1024, i % 5);
  }
  out << "]}";
  return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--generate") return Generate(std::atol(argv[2]), argv[3]);
  if (argc != 3) {
    std::cerr << "usage: catalog_search_bench <file> table|json | --generate <n> <file>\n";
    return 2;
  }
  const std::string format = argv[2];
  return bench::PrintPhases<sdk::tovrinv2::CatalogSearchResults>(
      argv[1], &sdk::tovrinv2::UnmarshalCatalogSearchResults, [&](utils::Utils& u) {
        u.SetOutputFormat(format);
        u.SetTableHeaderOrder({"next", "results", "total_rows"});
      });
}
