// Decodes a catalog search page into its records and prints it as the asset search does: a
// typed table or JSON. Phase times and peak memory go to standard error.
//
//   catalog_search_bench --generate <results> <file>
//   catalog_search_bench <file> table|json
#include <sys/resource.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <iostream>

#include "clisdk/cindral/terminal/colors.h"
#include "core/unmarshal.h"
#include "sdk/tovrinv2/tovrinv2.h"
#include "utils/utils.h"

using namespace tessel;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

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
  clisdk::terminal::SetColorsEnabled(false);
  std::ios::sync_with_stdio(false);
  auto t0 = Clock::now();
  std::string text;
  {
    std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
    text.resize(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
  }
  auto doc = json::Parse(text);
  text = std::string();
  if (!doc) {
    std::cerr << doc.error().message() << "\n";
    return 1;
  }
  auto t_parse = Clock::now();
  std::shared_ptr<sdk::tovrinv2::CatalogSearchResults> page;
  if (auto s = core::UnmarshalModel(&*doc, "", &page, &sdk::tovrinv2::UnmarshalCatalogSearchResults); !s) {
    std::cerr << s.error().message() << "\n";
    return 1;
  }
  doc = json::Value();
  auto t1 = Clock::now();
  auto result = utils::ResultValue::Of(page);
  page.reset();
  utils::Utils u(clisdk::terminal::NewUI(std::cin, std::cout, std::cerr));
  u.InstallDefaultPrinters();
  u.SetOutputFormat(argv[2]);
  u.SetTableHeaderOrder({"next", "results", "total_rows"});
  try {
    u.PrintOutput(result);
  } catch (const utils::ProcessExit& e) {
    return e.code;
  }
  std::cout.flush();
  auto t2 = Clock::now();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::cerr << fmt::format("parse_ms={:.1f} decode_ms={:.1f} print_ms={:.1f} peak_kb={}\n", Ms(t0, t_parse), Ms(t_parse, t1),
                           Ms(t1, t2), ru.ru_maxrss);
  return 0;
}
