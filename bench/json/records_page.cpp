// records_page [--tree] FILE: reads a model-monitoring records list, decodes it into the
// client's `RecordsListResponse` (each record's open `values` kept member by member) as the
// client does, straight from the text (--tree: parsed into a whole tree first), and writes it
// back as compact JSON text through the record writer (discarding the text); prints the times in
// milliseconds (read+parse, decode into records, write) and the peak resident size in KiB.
// records_page --generate N FILE: writes a list of N records to FILE.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "core/unmarshal.h"
#include "lib/json/json.h"
#include "sdk/haldengaugewellv2/haldengaugewellv2.h"

namespace {

using namespace tessel;

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One scored record: its metadata, a values object of mixed members (numbers, texts, a list,
// a nested object, a null) and annotations.
std::string Record(int i) {
  const std::string n = std::to_string(i);
  return R"({"metadata":{"id":"r-)" + n + R"(","url":"/v2/data_sets/ds/records/r-)" + n +
         R"(","created_at":"2024-03-01T10:00:00.000Z","created_by":"user-1"},"entity":{"values":{)"
         R"("scoring_id":"s-)" + n + R"(","age":)" + std::to_string(20 + i % 50) +
         R"(,"income":5234.75,"gender":"F","prediction":"approved","probability":[0.12,0.88],)"
         R"("scoring_timestamp":"2024-03-01T10:00:00.000Z","features":{"region":"eu","tier":3},"comment":null,)"
         R"("id":)" + n + R"(},"annotations":{"source":"bench"}}})";
}

}  // namespace

int main(int argc, char** argv) {
  namespace gw = sdk::haldengaugewellv2;
  if (argc == 4 && std::strcmp(argv[1], "--generate") == 0) {
    const int n = std::atoi(argv[2]);
    std::ofstream f(argv[3], std::ios::binary);
    f << R"({"total_count":)" << n << R"(,"records":[)";
    for (int i = 0; i < n; ++i) f << (i ? "," : "") << Record(i);
    f << "]}";
    return f.good() ? 0 : 1;
  }
  const bool tree = argc == 3 && std::strcmp(argv[1], "--tree") == 0;
  if (argc != 2 && !tree) {
    std::fprintf(stderr, "usage: records_page [--tree] FILE | --generate N FILE\n");
    return 2;
  }
  auto t0 = std::chrono::steady_clock::now();
  std::ifstream f(argv[argc - 1], std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::shared_ptr<gw::RecordsListResponse> page;
  auto t1 = std::chrono::steady_clock::now();
  if (tree) {
    auto v = json::Parse(text);
    if (!v) {
      std::fprintf(stderr, "%s\n", v.error().message().c_str());
      return 1;
    }
    t1 = std::chrono::steady_clock::now();
    if (auto s = core::UnmarshalModel(&*v, "", &page); !s) {
      std::fprintf(stderr, "%s\n", s.error().message().c_str());
      return 1;
    }
  } else {
    page = lib::model::MakeRecord<gw::RecordsListResponse>();
    if (!lib::model::DecodeFieldsFromText(gw::RecordsListResponse::Info(), text, json::ParseOptions{}, page.get())) {
      std::fprintf(stderr, "the text did not decode as it was read\n");
      return 1;
    }
  }
  auto t2 = std::chrono::steady_clock::now();
  std::string out;
  json::WriteOptions opts;
  lib::model::TextOut o{out, opts};
  lib::model::WriteRecordText(gw::RecordsListResponse::Info(), page.get(), o);
  auto t3 = std::chrono::steady_clock::now();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("parse_ms=%.1f decode_ms=%.1f write_ms=%.1f peak_kb=%ld records=%zu bytes=%zu\n", Ms(t1 - t0),
              Ms(t2 - t1), Ms(t3 - t2), ru.ru_maxrss, page->Records ? page->Records->size() : 0, out.size());
  return 0;
}
