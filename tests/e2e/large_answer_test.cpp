// A large list answer costs memory in proportion to its size, whatever the output: no parsed
// tree of the whole answer, no records of all its elements and no second encoded copy of them,
// with or without a query; a large map of an answer likewise. The bound is the program's peak resident memory against the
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
      // The list itself is printed from the held answer, as without a query.
      {"query of the list, sparse records", 90000, 0, {"--output", "json", "-j", "resources"}, 2.0},
      // A query that gives the list as it is holds it in place, whatever it builds around it.
      {"query building the list, sparse records", 90000, 0, {"--output", "json", "-j", "{r: [resources]}"}, 2.0},
      {"query of the list reversed, sparse records", 90000, 0, {"--output", "yaml", "-j", "reverse(resources)"}, 2.0},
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
  // The platform lets the last answer go, so the cases after this one fork from a small process.
  Route("GET", "/v2/projects", Answer::Json(200, "{}"));
}

// --all-pages keeps each page's text and reads its elements again when printed: no records of
// every page and no tree of them besides, so the walk costs about the pages' text.
TEST_F(LargeAnswer, AllPagesBoundedByThePages) {
  if (kSanitized) GTEST_SKIP() << "peak memory is not measured under the sanitizers";
  constexpr int kPages = 600, kPerPage = 100;
  const std::string path = "/ml/v4/experiments";
  auto page = [path](int n) {
    std::string body = R"({"limit":100,"resources":[)";
    for (int i = 0; i < kPerPage; ++i) {
      const int k = n * kPerPage + i;
      body += fmt::format(
          R"({}{{"metadata":{{"id":"exp-{:08}","name":"experiment {}","created_at":"2026-12-01T10:00:00.000Z",)"
          R"("owner":"1000331001","space_id":"s-1","tags":["bench"]}},"entity":{{"label_column":"label",)"
          R"("evaluation_definition":{{"method":"binary","metrics":[{{"name":"roc_auc","maximize":true}}]}}}}}})",
          i ? "," : "", k, k);
    }
    if (n + 1 < kPages) body += fmt::format(R"(],"next":{{"href":"{}?limit=100&start={}"}}}})", path, n + 1);
    else body += "]}";
    return body;
  };
  // Each page is made when asked for, so that this process holds none of them when the program
  // is forked (the child's peak counts this process's resident size then).
  size_t bytes = 0;
  for (int n = 0; n < kPages; ++n) bytes += page(n).size();
  Platform().AddHandler("GET", path, [page](const fake::RecordedRequest& r) {
    return Answer::Json(200, page(std::stoi(r.QueryParam("start").value_or("0"))));
  });
  const std::pair<std::vector<std::string>, double> cases[] = {{{}, 3.0}, {{"--output", "json"}, 2.0}};
  for (const auto& [flags, bound] : cases) {
    std::vector<std::string> args = {"ml", "experiment", "list", "--space-id", "s-1", "--all-pages"};
    args.insert(args.end(), flags.begin(), flags.end());
    SCOPED_TRACE(What(args));
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
    Outcome o = Run(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err.substr(0, 2000);
    EXPECT_NE(o.run.out.find(fmt::format("exp-{:08}", kPages * kPerPage - 1)), std::string::npos);
    EXPECT_EQ(o.api.size(), static_cast<size_t>(kPages));
    const double ratio = static_cast<double>(o.run.max_rss_kib) * 1024 / static_cast<double>(bytes);
    std::cout << What(args) << ": " << bytes << " bytes in " << kPages << " pages, peak " << o.run.max_rss_kib
              << " KiB, " << fmt::format("{:.2f}", ratio) << " per page byte\n";
    EXPECT_LE(ratio, bound) << "peak " << o.run.max_rss_kib << " KiB for pages of " << bytes << " bytes";
  }
}

// An environment's variables are printed from the answer's text, which holds them once: each
// name and the place of its value are kept beside it, no map of them all and no tree.
TEST_F(LargeAnswer, EnvironmentVariablesBoundedByTheAnswer) {
  if (kSanitized) GTEST_SKIP() << "peak memory is not measured under the sanitizers";
  constexpr int kVars = 500000;
  const std::string value(80, 'v');
  auto answer = [value] {
    std::string body = R"({"metadata":{"asset_id":"e-1","name":"big"},"entity":{"environment":{"display_name":"big",)"
                       R"("environment_variables":{)";
    body.reserve(static_cast<size_t>(kVars) * (value.size() + 16) + 256);
    // Last name first: the printout sorts them.
    for (int i = kVars - 1; i >= 0; --i)
      body += fmt::format(R"({}"VAR_{:07}":"{}")", i + 1 < kVars ? "," : "", i, value);
    return body + "}}}}";
  };
  const size_t bytes = answer().size();
  // Made when asked for, so that this process does not hold it when the program is forked.
  Platform().AddHandler("GET", "/v2/environments/e-1",
                        [answer](const fake::RecordedRequest&) { return Answer::Json(200, answer()); });
  Route("GET", "/v2/projects/p-1", Answer::Json(200, answers::kProject1));
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
  Outcome o =
      Run({"veljob", "list-env-vars", "-P", "p-1", "--id", "e-1", "--profile", "p1"}, {{"TESSEL_ENABLE_VELJOB", "1"}});
  ASSERT_EQ(o.run.status, 0) << o.run.err.substr(0, 2000);
  EXPECT_TRUE(o.run.out.starts_with("...\nVAR_0000000 = " + value + "\nVAR_0000001 = ")) << o.run.out.substr(0, 300);
  EXPECT_NE(o.run.out.find(fmt::format("\nTotal: {} Environment Variables\n", kVars)), std::string::npos);
  const double ratio = static_cast<double>(o.run.max_rss_kib) * 1024 / static_cast<double>(bytes);
  std::cout << "list-env-vars: " << bytes << " bytes, peak " << o.run.max_rss_kib << " KiB, "
            << fmt::format("{:.2f}", ratio) << " per answer byte\n";
  EXPECT_LE(ratio, 2.0) << "peak " << o.run.max_rss_kib << " KiB for an answer of " << bytes << " bytes";
}

}  // namespace
}  // namespace tessel::e2e
