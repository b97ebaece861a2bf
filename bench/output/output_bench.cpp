// Decodes a list answer into its records and prints it as the program does: a typed table,
// JSON, or JSON filtered by a JMESPath query. Phase times and peak memory go to standard error.
//
//   output_bench --generate <records> <file>
//   output_bench <file> table|json|query
#include <sys/resource.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "bench/outputrecords/records.h"
#include "clisdk/cindral/terminal/colors.h"
#include "core/unmarshal.h"
#include "utils/utils.h"

using namespace tessel;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

int Generate(long n, const char* path) {
  std::ofstream out(path);
  out << "{\"total\":" << n << ",\"next\":\"tok\",\"resources\":[";
  for (long i = 0; i < n; ++i) {
    if (i) out << ',';
    out << fmt::format(
        R"({{"id":"{:08x}-0000-4000-8000-{:012x}","name":"resource-{}","description":"Resource number {} of the benchmark list","created_at":"2024-01-{:02}T10:{:02}:{:02}.123Z","state":"{}","x":{},"tags":["t{}","bench"]}})",
        i, i * 7919, i, i, 1 + i % 28, i % 60, (i * 7) % 60, i % 3 ? "active" : "deleted", i % 10, i % 5);
  }
  out << "]}";
  return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--generate") return Generate(std::atol(argv[2]), argv[3]);
  if (argc != 3) {
    std::cerr << "usage: output_bench <file> table|json|query | --generate <n> <file>\n";
    return 2;
  }
  const std::string mode = argv[2];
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
  std::shared_ptr<bench::outputrecords::BenchList> list;
  if (auto s = core::UnmarshalModel(&*doc, "", &list, &bench::outputrecords::UnmarshalBenchList); !s) {
    std::cerr << s.error().message() << "\n";
    return 1;
  }
  doc = json::Value();
  auto t1 = Clock::now();
  auto result = utils::ResultValue::Of(list);
  list.reset();
  auto t_enc = Clock::now();
  utils::Utils u(clisdk::terminal::NewUI(std::cin, std::cout, std::cerr));
  u.InstallDefaultPrinters();
  if (mode == "query") {
    u.SetOutputFormat("json");
    u.SetJMESQuery("resources[?x > `5`].name");
  } else {
    u.SetOutputFormat(mode);
  }
  try {
    u.PrintOutput(result);
  } catch (const utils::ProcessExit& e) {
    return e.code;
  }
  std::cout.flush();
  auto t2 = Clock::now();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::cerr << fmt::format("parse_ms={:.1f} decode_ms={:.1f} encode_ms={:.1f} print_ms={:.1f} peak_kb={}\n", Ms(t0, t_parse), Ms(t_parse, t1), Ms(t1, t_enc),
                           Ms(t_enc, t2), ru.ru_maxrss);
  return 0;
}
