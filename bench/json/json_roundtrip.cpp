// json_roundtrip FILE [--indent]: reads FILE, parses it and writes it again (keys sorted;
// compact, or indented with --indent), discarding the text; prints the times in milliseconds.
// json_roundtrip --generate N FILE: writes the benchmark's list of N records to FILE.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/json/records.h"

namespace {

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  using namespace tessel;
  if (argc == 4 && std::strcmp(argv[1], "--generate") == 0) {
    std::ofstream f(argv[3], std::ios::binary);
    f << json::ToCompact(bench::MakeRecords(std::atoi(argv[2])));
    return f.good() ? 0 : 1;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: json_roundtrip FILE [--indent] | --generate N FILE\n");
    return 2;
  }
  const bool indent = argc > 2 && std::strcmp(argv[2], "--indent") == 0;
  std::ifstream f(argv[1], std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto t0 = std::chrono::steady_clock::now();
  auto v = json::Parse(text);
  if (!v) {
    std::fprintf(stderr, "%s\n", v.error().message().c_str());
    return 1;
  }
  auto t1 = std::chrono::steady_clock::now();
  json::WriteOptions compact;  // keys sorted at every level, like the indented output
  compact.sort_keys = true;
  compact.trailing_newline = true;
  std::string out = indent ? json::ToOutput(*v) : json::Write(*v, compact);
  auto t2 = std::chrono::steady_clock::now();
  if (FILE* null = std::fopen("/dev/null", "wb")) {
    std::fwrite(out.data(), 1, out.size(), null);
    std::fclose(null);
  }
  std::printf("decode_ms=%.1f encode_ms=%.1f total_ms=%.1f\n", Ms(t1 - t0), Ms(t2 - t1), Ms(t2 - t0));
  return 0;
}
