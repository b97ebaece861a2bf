// The job tool's shared pieces under many tasks at once, the target scripts/tsan runs under
// ThreadSanitizer beside the task tests: the client set made by 16 tasks together, and a
// bounded fan-out of raw requests over a stub transport (no socket, so only the layer's own
// state is shared).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clisdk/cindral/terminal/ui.h"
#include "core/authenticators.h"
#include "core/http.h"
#include "core/io.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/commands/environmentv2/environmentv2_commands.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "plugin/commands/spacev2/spacev2.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "plugin/commands/velderv3/velderv3_commands.h"
#include "plugin/commands/veljob/design/flows.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/pool.h"
#include "sdk/environmentv2/environmentv2.h"
#include "sdk/jobv2/jobv2.h"
#include "sdk/projectv2/projectv2.h"
#include "sdk/spacev2/spacev2.h"
#include "sdk/tovrinv2/tovrinv2.h"
#include "sdk/velderv3/velderv3.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

// Runs `fn(i)` on 16 threads released together.
template <class Fn>
void Together(int threads, Fn fn) {
  std::atomic<int> ready{0};
  std::vector<std::jthread> all;
  for (int i = 0; i < threads; ++i)
    all.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < threads) std::this_thread::yield();
      fn(i);
    });
}

// Tasks started together ask for each client of the set at once: one client is made per
// member, and it carries the option of the caller that made it.
TEST(ClientSet, SixteenTasksMakeEachMemberOnce) {
  fake::TempHome home;
  std::istringstream in;
  std::ostringstream out, err;
  ::tessel::utils::ExtendedUtils u(clisdk::terminal::NewUI(in, out, err));
  // No request is sent: the clients are only made.
  sdk::config::Configuration config = test_support::OneProfile("http://127.0.0.1:9");
  try {
    jobv2::InitServiceOrDie(config, u);
    projectv2::InitServiceOrDie(config, u, u);
    spacev2::InitServiceOrDie(config, u, u);
    tovrinv2::InitServiceOrDie(config, u);
    environmentv2::InitServiceOrDie(config, u, u);
    velderv3::InitServiceOrDie(config, u, u);
  } catch (const ::tessel::utils::ProcessExit& e) {
    FAIL() << "ended with " << e.code << ": " << err.str();
  }
  constexpr int kThreads = 16;
  struct Got {
    const void *jobs, *projects, *spaces, *tovrin, *environments, *velder;
  };
  std::vector<Got> got(kThreads);
  std::shared_ptr<sdk::jobv2::JobV2> jobs;
  std::mutex mu;
  Together(kThreads, [&](int i) {
    auto j = Jobs(GetSettings().jobs_client_timeout);
    got[i] = {j.get(), Projects(kProjectListingRetry).get(), Spaces().get(), Tovrin().get(), Environments().get(),
              VelderV3().get()};
    std::lock_guard lock(mu);
    jobs = j;
  });
  for (const Got& g : got) {
    EXPECT_NE(g.jobs, nullptr);
    EXPECT_NE(g.velder, nullptr);
    EXPECT_EQ(g.jobs, got[0].jobs);
    EXPECT_EQ(g.projects, got[0].projects);
    EXPECT_EQ(g.spaces, got[0].spaces);
    EXPECT_EQ(g.tovrin, got[0].tovrin);
    EXPECT_EQ(g.environments, got[0].environments);
    EXPECT_EQ(g.velder, got[0].velder);
  }
  EXPECT_EQ(jobs->Service->GetHTTPClient()->timeout, GetSettings().jobs_client_timeout);
  // A later caller's option changes nothing.
  EXPECT_EQ(Jobs().get(), got[0].jobs);
  EXPECT_EQ(VelderV3().get(), got[0].velder);
  lib::props::Clear();
}

// Answers every request with its own path as the body, counting the requests in flight.
class EchoTransport : public core::Transport {
 public:
  Result<core::HttpResponse> RoundTrip(core::HttpRequest& request) override {
    const int now = inside_.fetch_add(1) + 1;
    for (int p = peak_.load(); now > p && !peak_.compare_exchange_weak(p, now);) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    core::HttpResponse r;
    r.status = request.url.path.ends_with("/7") ? 500 : 200;
    r.body = core::MakeStringReader(request.url.path);
    inside_.fetch_sub(1);
    return r;
  }
  int peak() const { return peak_.load(); }

 private:
  std::atomic<int> inside_{0}, peak_{0};
};

// The raw layer from a bounded fan-out: each index's request and answer stay its own, the
// failed ones included, and no more requests are in flight than the width.
TEST(RawFanOut, EachTaskItsOwnAnswer) {
  auto transport = std::make_shared<EchoTransport>();
  Settings& settings = GetSettings();
  settings.raw_transport = transport;
  auto service = NewVelJob({.URL = "http://127.0.0.1:9", .Authenticator = core::NewNoAuthAuthenticator()});
  ASSERT_TRUE(service) << service.error().message();
  constexpr std::size_t kRequests = 400;
  std::vector<std::string> bodies(kRequests);
  std::atomic<int> failed{0};
  const std::size_t run = utils::RunBounded(
      kRequests,
      [&](const utils::Task& task, std::size_t i) {
        RawRequest request = getBuilder(**service, "GET", {{"Accept", "application/json"}}, {}, "/v2/items/{id}",
                                        {{"id", std::to_string(i % 10)}});
        RawAnswer answer = pipelineGetRestAPI(core::NewNoAuthAuthenticator(), request, task.ctx);
        if (answer.error) failed.fetch_add(1);
        bodies[i] = answer.body;
      },
      {}, 16);
  settings.raw_transport = nullptr;
  EXPECT_EQ(run, kRequests);
  for (std::size_t i = 0; i < kRequests; ++i) ASSERT_EQ(bodies[i], "/v2/items/" + std::to_string(i % 10)) << i;
  EXPECT_EQ(failed.load(), static_cast<int>(kRequests / 10));
  EXPECT_LE(transport->peak(), 16);
}

// Answers compile requests after a random pause of 0 to 200 ms: "ok", or for every flow whose
// number is a multiple of 7 a compiler error body; counts the requests in flight.
class CompileTransport : public core::Transport {
 public:
  Result<core::HttpResponse> RoundTrip(core::HttpRequest& request) override {
    const int now = inside_.fetch_add(1) + 1;
    for (int p = peak_.load(); now > p && !peak_.compare_exchange_weak(p, now);) {
    }
    int pause = 0;
    {
      std::lock_guard lock(mu_);
      pause = std::uniform_int_distribution<int>(0, 200)(random_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    const std::string id = request.url.path.substr(request.url.path.rfind('/') + 1);
    const bool fails = std::stoi(id.substr(2)) % 7 == 0;
    core::HttpResponse r;
    r.status = fails ? 400 : 200;
    r.header.Set("Content-Type", "application/json");
    r.body = core::MakeStringReader(fails ? R"({"message":{"flow_name":")" + id + R"(","exceptions":[]}})"
                                          : std::string(R"({"type":"ok","message":{}})"));
    inside_.fetch_sub(1);
    return r;
  }
  int peak() const { return peak_.load(); }

 private:
  std::mutex mu_;
  std::mt19937 random_{7};
  std::atomic<int> inside_{0}, peak_{0};
};

// compile's pool over answers delayed at random: each flow's line once and whole, the counters
// right, and never more compiles in flight than workers.
TEST(CompilePool, EveryFlowOnceUnderRandomDelays) {
  fake::TempHome home;
  std::istringstream in;
  std::ostringstream out, err;
  ::tessel::utils::ExtendedUtils u(clisdk::terminal::NewUI(in, out, err));
  sdk::config::Configuration config = test_support::OneProfile("http://127.0.0.1:9");
  try {
    velderv3::InitServiceOrDie(config, u, u);
  } catch (const ::tessel::utils::ProcessExit& e) {
    FAIL() << "ended with " << e.code << ": " << err.str();
  }
  auto transport = std::make_shared<CompileTransport>();
  VelderV3()->Service->SetHTTPClient(std::make_shared<core::HttpClient>(transport));
  constexpr int kFlows = 60;
  std::vector<OrielObject> flows;
  for (int i = 0; i < kFlows; ++i) {
    OrielObject f;
    f.ID = "f-" + std::to_string(i);
    f.Name = "flow" + std::to_string(i);
    flows.push_back(std::move(f));
  }
  std::mutex mu;
  std::vector<std::string> lines;
  utils::PoolCounters counters;
  CompileFlows({.ProjectID = "p-1"}, flows, {.threads = 12}, counters, [&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  EXPECT_EQ(counters.successes.load(), kFlows - 9);
  EXPECT_EQ(counters.errors.load(), 9);
  std::multiset<std::string> got(lines.begin(), lines.end()), want;
  for (int i = 0; i < kFlows; ++i)
    want.insert(i % 7 == 0 ? "Failed to compile flow: f-" + std::to_string(i) + "\n"
                           : "flow" + std::to_string(i) + " compiled successfully in 0 seconds.\n");
  EXPECT_EQ(got, want);
  EXPECT_LE(transport->peak(), 12);
  EXPECT_GE(transport->peak(), 2);
  lib::props::Clear();
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
