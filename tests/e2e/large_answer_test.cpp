// A large list answer costs memory in proportion to its size, whatever the output: the
// program's peak resident memory stays within three times the answer's bytes.
#include <fmt/format.h>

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

// About 30 MB of projects in one page, shaped like the platform's.
std::string ProjectsAnswer(int n) {
  std::string body = fmt::format(R"({{"total_results":{},"resources":[)", n);
  body.reserve(static_cast<size_t>(n) * 340 + 64);
  for (int i = 0; i < n; ++i) {
    if (i) body += ',';
    body += fmt::format(
        R"({{"metadata":{{"guid":"p-{0:06}","url":"/v2/projects/p-{0:06}","created_at":"2026-12-01T10:00:00.000Z",)"
        R"("updated_at":"2026-12-02T11:00:00.000Z"}},"entity":{{"name":"Project {0}","description":)"
        R"("Benchmark project number {0} of the list","public":false,"tools":["jupyter","rstudio"],)"
        R"("storage":{{"type":"bmcos"}}}}}})",
        i);
  }
  return body + "]}";
}

class LargeAnswer : public Cli {};

TEST_F(LargeAnswer, PeakMemoryWithinThreeTimesTheAnswer) {
  // The sanitizers' shadow memory and quarantine make the resident size say nothing of ours.
  if (kSanitized) GTEST_SKIP() << "peak memory is not measured under the sanitizers";
  constexpr int kProjects = 90000;
  const std::string body = ProjectsAnswer(kProjects);
  Route("GET", "/v2/projects", Answer::Json(200, body));
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::string first_line;
  };
  const Case cases[] = {
      {"table", {}, "ID         Name           Created                    Description"},
      {"json", {"--output", "json"}, "{"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"project", "list", "--profile", "p1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = Run(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err.substr(0, 2000);
    EXPECT_EQ(o.run.out.substr(0, o.run.out.find('\n')).substr(0, c.first_line.size()), c.first_line);
    EXPECT_NE(o.run.out.find(fmt::format("p-{:06}", kProjects - 1)), std::string::npos);
    const double ratio = static_cast<double>(o.run.max_rss_kib) * 1024 / static_cast<double>(body.size());
    RecordProperty(std::string(c.name) + "_peak_per_answer_byte", fmt::format("{:.2f}", ratio));
    EXPECT_LE(ratio, 3.0) << "peak " << o.run.max_rss_kib << " KiB for an answer of " << body.size() << " bytes";
  }
}

}  // namespace
}  // namespace tessel::e2e
