#pragma once
// The phases of printing one answer as the program does: read the file, parse it, decode it into
// its records, turn them into the printed value, print. Phase times and peak memory go to
// standard error as "parse_ms=... decode_ms=... encode_ms=... print_ms=... peak_kb=...".
#include <sys/resource.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "clisdk/cindral/terminal/colors.h"
#include "core/unmarshal.h"
#include "utils/utils.h"

namespace tessel::bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// `configure` sets the output format, query and columns before printing.
template <class T, class Unmarshal>
int PrintPhases(const char* path, Unmarshal unmarshal, const std::function<void(utils::Utils&)>& configure) {
  clisdk::terminal::SetColorsEnabled(false);
  std::ios::sync_with_stdio(false);
  auto t0 = Clock::now();
  std::string text;
  {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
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
  std::shared_ptr<T> records;
  if (auto s = core::UnmarshalModel(&*doc, "", &records, unmarshal); !s) {
    std::cerr << s.error().message() << "\n";
    return 1;
  }
  doc = json::Value();
  auto t1 = Clock::now();
  auto result = utils::ResultValue::Of(records);
  records.reset();
  auto t_enc = Clock::now();
  utils::Utils u(clisdk::terminal::NewUI(std::cin, std::cout, std::cerr));
  u.InstallDefaultPrinters();
  configure(u);
  try {
    u.PrintOutput(result);
  } catch (const utils::ProcessExit& e) {
    return e.code;
  }
  std::cout.flush();
  auto t2 = Clock::now();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::cerr << fmt::format("parse_ms={:.1f} decode_ms={:.1f} encode_ms={:.1f} print_ms={:.1f} peak_kb={}\n",
                           Ms(t0, t_parse), Ms(t_parse, t1), Ms(t1, t_enc), Ms(t_enc, t2), ru.ru_maxrss);
  return 0;
}

}  // namespace tessel::bench
