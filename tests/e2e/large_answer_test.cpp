// A large list answer costs memory in proportion to its size, whatever the output: no parsed
// tree of the whole answer, no records of all its elements and no second encoded copy of them,
// with or without a query. The bound is the program's peak resident memory against the
// answer's bytes: a printed list stays in the answer's text and one element at a time is
// decoded, so the peak is the text plus what the printer keeps (the table's cells).
#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "cli_fixture.h"

namespace tessel::e2e {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Projects in one page (about 30 MB for 90,000), shaped like the platform's; `text` long descriptions.
std::string ProjectsAnswer(int n, size_t text) {
  std::string body = fmt::format(R"({{"total_results":{},"resources":[)", n);
  body.reserve(static_cast<size_t>(n) * (340 + text) + 64);
  const std::string more(text, 'x');
  for (int i = 0; i < n; ++i) {
    if (i) body += ',';
    body += fmt::format(
        R"({{"metadata":{{"guid":"p-{0:06}","url":"/v2/projects/p-{0:06}","created_at":"2026-12-01T10:00:00.000Z",)"
        R"("updated_at":"2026-12-02T11:00:00.000Z"}},"entity":{{"name":"Project {0}","description":)"
        R"("Benchmark project number {0} of the list{1}","public":false,"tools":["jupyter","rstudio"],)"
        R"("storage":{{"type":"bmcos"}}}}}})",
        i, more);
  }
  return body + "]}";
}

// This process's resident size, in KiB (0 where unknown).
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

class LargeAnswer : public Cli {};

TEST_F(LargeAnswer, PeakMemoryBoundedByTheAnswer) {
  // The sanitizers' shadow memory and quarantine make the resident size say nothing of ours.
  if (kSanitized) GTEST_SKIP() << "peak memory is not measured under the sanitizers";
  struct Case {
    const char* name;
    int projects;
    size_t text;
    std::vector<std::string> flags;
    double bound;
  };
  const Case cases[] = {
      {"table, text-heavy records", 30000, 700, {}, 3.0},
      {"json, text-heavy records", 30000, 700, {"--output", "json"}, 2.0},
      {"table, sparse records", 90000, 0, {}, 3.0},
      {"json, sparse records", 90000, 0, {"--output", "json"}, 2.0},
      // A query over the list sees one encoded element at a time and keeps what it selects.
      {"query, sparse records", 90000, 0,
       {"--output", "json", "-j", "resources[?contains(entity.name,'9')].metadata.guid"}, 3.0},
      {"query of every element, text-heavy records", 30000, 700,
       {"--output", "json", "-j", "resources[*].metadata.guid"}, 3.0},
      {"table, sparse records, about 200 MB", 600000, 0, {}, 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = ProjectsAnswer(c.projects, c.text);
    const size_t bytes = body.size();
    Route("GET", "/v2/projects", Answer::Json(200, std::move(body)));
    std::vector<std::string> args = {"project", "list", "--profile", "p1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // A child's peak counts the resident size of this process when it was forked: what the
    // earlier cases left in the heap goes back first.
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
    const long forked_at_kib = ResidentKiB();
    Outcome o = Run(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err.substr(0, 2000);
    EXPECT_NE(o.run.out.find(fmt::format("p-{:06}", c.projects - 1)), std::string::npos);
    EXPECT_NE(o.run.out.find(fmt::format("p-{:06}", 9)), std::string::npos);
    const double ratio = static_cast<double>(o.run.max_rss_kib) * 1024 / static_cast<double>(bytes);
    std::cout << c.name << ": " << bytes << " bytes, peak " << o.run.max_rss_kib << " KiB, "
              << fmt::format("{:.2f}", ratio) << " per answer byte (forked at " << forked_at_kib << " KiB), "
              << o.run.err.size() << " bytes on standard error\n";
    EXPECT_LE(ratio, c.bound) << "peak " << o.run.max_rss_kib << " KiB for an answer of " << bytes << " bytes";
  }
}

}  // namespace
}  // namespace tessel::e2e
