// One client shared by the job tool's compile workers: 8 threads compile 100 flows each at once,
// and every answer belongs to the call that asked for it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "sdk/velderv3/velderv3.h"

namespace tessel {
namespace {

using namespace sdk::velderv3;

TEST(VelderThreads, CompileWorkersShareOneClient) {
  fake::TempHome home;
  fake::Platform platform;
  ASSERT_TRUE(platform.Start());
  // The answer names the flow and the runtime the request asked for.
  platform.AddHandler("POST", "/v3/vel_codegen/compile/{id}", [](const fake::RecordedRequest& r) {
    // The answer repeats the path id and the query value of the request itself. A missing
    // runtime_type becomes an empty string, which the worker then counts as wrong.
    return fake::Answer::Json(200, R"({"type":"ok","message":{"flow":")" + r.path_params.at("id") + R"(","runtime":")" +
                                       r.QueryParam("runtime_type").value_or("") + "\"}}");
  });
  auto made = NewVelderV3({.URL = platform.http_url(), .Authenticator = core::NewNoAuthAuthenticator()});
  ASSERT_TRUE(made) << made.error().message();
  const std::shared_ptr<VelderV3> client = *made;

  constexpr int kThreads = 8;
  constexpr int kFlows = 100;
  std::atomic<int> wrong{0}, failed{0};
  std::vector<std::thread> workers;
  // t is captured by value because the loop changes it while earlier workers are already running.
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < kFlows; ++i) {
        // Worker 3 at i = 7 sends "f3-7" with "rt3", so an answer swapped with another call
        // differs at least in the flow.
        const std::string flow = "f" + std::to_string(t) + "-" + std::to_string(i);
        const std::string runtime = "rt" + std::to_string(t);
        // Options are made anew for each call; the workers share the client and the counters.
        auto o = client->NewCompileVelderFlowsOptions(flow);
        o->SetRuntimeType(runtime)->SetProjectID("p");
        auto [answer, resp, err] = client->CompileVelderFlowsWithContext(core::Context::Background(), o.get());
        // A failed call is counted once, as failed, and its contents are not looked at.
        if (err || !answer || !answer->Message) {
          ++failed;
          continue;
        }
        const auto& m = *answer->Message;
        auto f = m.find("flow"), r = m.find("runtime");
        if (f == m.end() || r == m.end() || f->second.as_string() != flow || r->second.as_string() != runtime) ++wrong;
      }
    });
  // Joining comes before the counters are read and before the client and platform the workers use
  // are destroyed.
  for (auto& w : workers) w.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  // 8 times 100 gives 800 requests, so a call sent twice or not at all shows here.
  EXPECT_EQ(platform.Requests().size(), static_cast<size_t>(kThreads * kFlows));
}

}  // namespace
}  // namespace tessel
