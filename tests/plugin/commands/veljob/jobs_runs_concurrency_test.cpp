// The active-run gathering and the clean-up pool over a scripted transport (no socket): 200
// projects answered after random pauses, through the bounded fan-out, the one collector and the
// worker pool in one run; scripts/tsan runs it under ThreadSanitizer. Every run is gathered
// once, complete, and deleted once, in its own project; the searches in flight never pass the
// width.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clisdk/cindral/terminal/ui.h"
#include "core/http.h"
#include "core/io.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "plugin/commands/veljob/jobs/jobs-runs.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "sdk/jobv2/jobv2.h"
#include "sdk/tovrinv2/tovrinv2.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

constexpr int kScopes = 200;
// Project p-N holds N % 4 active runs r-N-k of its job j-N.
int RunsOf(int scope) { return scope % 4; }

// Answers the catalog and jobs requests of every project after a random pause of 0 to 3 ms,
// counting the searches in flight and the deletes of each run.
class ScopesTransport : public core::Transport {
 public:
  Result<core::HttpResponse> RoundTrip(core::HttpRequest& request) override {
    const std::string& path = request.url.path;
    const bool search = path.ends_with("/search");
    if (search) {
      const int now = searching_.fetch_add(1) + 1;
      for (int p = peak_.load(); now > p && !peak_.compare_exchange_weak(p, now);) {
      }
    }
    int pause = 0;
    {
      std::lock_guard lock(mu_);
      pause = std::uniform_int_distribution<int>(0, 3)(random_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    core::HttpResponse r;
    r.status = 200;
    r.header.Set("Content-Type", "application/json");
    const std::string last = path.substr(path.rfind('/') + 1);
    std::string body;
    if (search) {
      const std::string query = request.url.raw_query;
      const int scope = std::stoi(query.substr(query.find("project_id=p-") + 13));
      std::string results;
      for (int k = 0; k < RunsOf(scope); ++k)
        results += fmt::format(R"({}{{"metadata":{{"asset_id":"r-{}-{}"}}}})", k ? "," : "", scope, k);
      body = fmt::format(R"({{"total_rows":{},"results":[{}]}})", RunsOf(scope), results);
      searching_.fetch_sub(1);
    } else if (request.method == "DELETE") {
      std::lock_guard lock(mu_);
      const std::string& q = request.url.raw_query;
      const std::string scope = q.substr(q.find("project_id="));
      ++deletes_[last + "@" + scope.substr(0, scope.find('&'))];
      r.status = 204;
    } else if (path.starts_with("/v2/assets/")) {
      body = fmt::format(R"({{"entity":{{"job_run":{{"job_ref":"j-{}"}}}}}})", last.substr(2, last.rfind('-') - 2));
    } else if (path.find("/runs/") != std::string::npos) {
      body = fmt::format(R"({{"metadata":{{"asset_id":"{}","created_at":"2026-12-15T10:00:00Z"}},)"
                         R"("entity":{{"job_run":{{"job_ref":"{}","state":"Running"}}}}}})",
                         last, path.substr(9, path.find("/runs/") - 9));
    } else {
      body = fmt::format(R"({{"metadata":{{"asset_id":"{}","name":"Job"}},"entity":{{"job":{{}}}}}})", last);
    }
    r.body = core::MakeStringReader(body);
    return r;
  }
  int peak() const { return peak_.load(); }
  std::map<std::string, int> deletes() {
    std::lock_guard lock(mu_);
    return deletes_;
  }

 private:
  std::mutex mu_;
  std::mt19937 random_{11};
  std::map<std::string, int> deletes_;
  std::atomic<int> searching_{0}, peak_{0};
};

// The jobs and catalog clients the gathering reads, on the frame's service and `transport`.
template <class T>
void WireClients(::tessel::utils::ExtendedUtils& u, const std::ostringstream& err, const std::shared_ptr<T>& transport) {
  Service() = &u;
  sdk::config::Configuration config = test_support::OneProfile("http://127.0.0.1:9");
  try {
    jobv2::InitServiceOrDie(config, u);
    tovrinv2::InitServiceOrDie(config, u);
  } catch (const ::tessel::utils::ProcessExit& e) {
    FAIL() << "ended with " << e.code << ": " << err.str();
  }
  Jobs()->Service->SetHTTPClient(std::make_shared<core::HttpClient>(transport));
  Tovrin()->Service->SetHTTPClient(std::make_shared<core::HttpClient>(transport));
}

TEST(ActiveRunsConcurrency, TwoHundredScopesThroughFanOutCollectorAndPool) {
  fake::TempHome home;
  std::istringstream in;
  std::ostringstream out, err;
  ::tessel::utils::ExtendedUtils u(clisdk::terminal::NewUI(in, out, err));
  auto transport = std::make_shared<ScopesTransport>();
  ASSERT_NO_FATAL_FAILURE(WireClients(u, err, transport));
  GetSettings().fan_out = 8;

  utils::OrielArray scopes;
  int want = 0;
  for (int i = 0; i < kScopes; ++i) {
    scopes.push_back({.ID = fmt::format("p-{}", i), .Name = fmt::format("P{}", i)});
    want += RunsOf(i);
  }
  std::vector<ActiveRun> runs = GatherActiveRuns(scopes, false);
  ASSERT_EQ(runs.size(), static_cast<size_t>(want));
  std::set<std::string> ids;
  for (const ActiveRun& r : runs) {
    ids.insert(r.RunID);
    EXPECT_EQ(r.JobID, "j-" + r.ProjectID.substr(2)) << r.RunID;
    EXPECT_EQ(r.State, "Running") << r.RunID;
  }
  EXPECT_EQ(ids.size(), runs.size());
  EXPECT_LE(transport->peak(), 8);
  EXPECT_GE(transport->peak(), 2);

  utils::PoolCounters counters;
  Cleanup clean = CleanupHandlers(std::move(runs), {}, counters);
  std::mutex mu;
  std::vector<std::string> lines;
  utils::RunPool(clean.handlers, 12, {}, [&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  EXPECT_EQ(counters.successes.load(), want);
  EXPECT_EQ(counters.errors.load(), 0);
  EXPECT_EQ(lines.size(), clean.handlers.size());
  const auto deletes = transport->deletes();
  EXPECT_EQ(deletes.size(), static_cast<size_t>(want));
  for (const auto& [run, n] : deletes) {
    EXPECT_EQ(n, 1) << run;
    // r-N-k deleted in p-N.
    const std::string id = run.substr(0, run.find('@'));
    EXPECT_EQ(run.substr(id.size()), "@project_id=p-" + id.substr(2, id.rfind('-') - 2)) << run;
  }
  lib::props::Clear();
}

// Searches that never end: every page 100 fresh runs under a fresh bookmark, counted.
class EndlessSearches : public core::Transport {
 public:
  Result<core::HttpResponse> RoundTrip(core::HttpRequest& request) override {
    core::HttpResponse r;
    r.status = 200;
    r.header.Set("Content-Type", "application/json");
    const int page = pages_.fetch_add(1);
    std::string results;
    for (int k = 0; k < 100; ++k) results += fmt::format(R"({}{{"metadata":{{"asset_id":"r-{}-{}"}}}})", k ? "," : "", page, k);
    r.body = core::MakeStringReader(
        fmt::format(R"({{"total_rows":1000000,"results":[{}],"next":{{"bookmark":"b-{}"}}}})", results, page));
    return r;
  }
  int pages() const { return pages_.load(); }

 private:
  std::atomic<int> pages_{0};
};

// The searches of every scope draw on one budget: three that never end together keep no more
// than one may, each failing once the budget is spent (each on its own would keep as much).
TEST(ActiveRunsConcurrency, EndlessScopesShareOneBound) {
  fake::TempHome home;
  std::istringstream in;
  std::ostringstream out, err;
  ::tessel::utils::ExtendedUtils u(clisdk::terminal::NewUI(in, out, err));
  auto transport = std::make_shared<EndlessSearches>();
  ASSERT_NO_FATAL_FAILURE(WireClients(u, err, transport));
  const Settings saved = GetSettings();
  GetSettings().fan_out = 8;
  GetSettings().walk_runs = 300;
  utils::OrielArray scopes;
  for (int i = 0; i < 3; ++i) scopes.push_back({.ID = fmt::format("p-{}", i), .Name = fmt::format("P{}", i)});
  int64_t unsearched = 0;
  std::vector<ActiveRun> runs = GatherActiveRuns(scopes, false, {}, &unsearched);
  EXPECT_TRUE(runs.empty());
  EXPECT_EQ(unsearched, 3);
  // Three pages kept in all, and one more that fails each search.
  EXPECT_LE(transport->pages(), 6);
  EXPECT_GE(transport->pages(), 4);
  GetSettings() = saved;
  lib::props::Clear();
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
