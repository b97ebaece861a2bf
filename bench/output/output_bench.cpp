// Decodes a list answer into its records and prints it as the program does: a typed table,
// JSON, or JSON filtered by a JMESPath query. Phase times and peak memory go to standard error.
//
//   output_bench --generate <records> <file>
//   output_bench <file> table|json|query
#include <fmt/format.h>

#include <fstream>
#include <iostream>

#include "bench/common/print_phases.h"
#include "bench/outputrecords/records.h"

using namespace tessel;

namespace {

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
  return bench::PrintPhases<bench::outputrecords::BenchList>(
      argv[1], &bench::outputrecords::UnmarshalBenchList, [&](utils::Utils& u) {
        if (mode == "query") {
          u.SetOutputFormat("json");
          u.SetJMESQuery("resources[?x > `5`].name");
        } else {
          u.SetOutputFormat(mode);
        }
      });
}
