// Following a run over a scripted transport (no socket): the state poller and the log follower
// against run states and a log that grows with each read of the run, the wait's three ends, and
// 500 runs with random state changes, log growth and deadlines; scripts/tsan runs it under
// ThreadSanitizer. Every event is printed once, in order, and the tasks are joined however the
// wait ends.
#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "clisdk/cindral/terminal/ui.h"
#include "core/http.h"
#include "core/io.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/veljob/jobs/follow.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "sdk/jobv2/jobv2.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

using namespace std::chrono_literals;

// One run: the states its reads answer in turn (the last repeating; "404" answers Not Found),
// and a JSON log of `events` events, of which `step` more appear with each read of the run;
// the last one ends the log and appears with the final state.
struct Script {
  std::vector<std::string> states;
  int events = 0;
  int step = 1;
  int fail_every = 0;  // every n-th read of the log answers 500 (0: none)
};

class RunTransport : public core::Transport {
 public:
  void Set(Script s) {
    std::lock_guard lock(mu_);
    script_ = std::move(s);
    reads_ = 0;
    log_reads_ = 0;
  }
  Result<core::HttpResponse> RoundTrip(core::HttpRequest& request) override {
    std::lock_guard lock(mu_);
    core::HttpResponse r;
    r.status = 200;
    r.header.Set("Content-Type", "application/json");
    const std::string& last = script_.states.back();
    if (request.url.path.ends_with("/logs")) {
      if (script_.fail_every > 0 && ++log_reads_ % script_.fail_every == 0) {
        r.status = 500;
        r.body = core::MakeStringReader(R"({"errors":[{"message":"busy"}]})");
        return r;
      }
      const bool final = reads_ >= script_.states.size() && IsFinalState(last);
      const int shown = final ? script_.events : std::min(script_.events - 1, static_cast<int>(reads_) * script_.step);
      std::string list;
      for (int i = 1; i <= shown; ++i)
        list += fmt::format(R"({}{{"eventID":"{}","eventType":"INFO","msgID":"A-B-C-D","eventDetail":"{}"}})",
                            i == 1 ? "" : ",", i, i == script_.events ? "Finished job J." : "event");
      json::Value body = *json::Parse(R"({"results":[],"total_count":1})");
      body.as_object()["results"].as_array().push_back(json::Value("[" + list + "]"));
      r.body = core::MakeStringReader(json::ToCompact(body));
      return r;
    }
    const std::string& state = script_.states[std::min<size_t>(reads_, script_.states.size() - 1)];
    ++reads_;
    if (state == "404") {
      r.status = 404;
      r.body = core::MakeStringReader("");
      return r;
    }
    r.body = core::MakeStringReader(R"({"metadata":{"asset_id":"r-1"},"entity":{"job_run":{"state":")" + state +
                                    R"("}}})");
    return r;
  }

 private:
  std::mutex mu_;
  Script script_{{"Starting"}};
  size_t reads_ = 0;
  int log_reads_ = 0;
};

class Follow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new fake::TempHome();
    u_ = new ::tessel::utils::ExtendedUtils(clisdk::terminal::NewUI(in_, out_, err_));
    Service() = u_;
    sdk::config::Configuration config = test_support::OneProfile("http://127.0.0.1:9");
    jobv2::InitServiceOrDie(config, *u_);
    transport_ = std::make_shared<RunTransport>();
    Jobs(GetSettings().jobs_client_timeout)->Service->SetHTTPClient(std::make_shared<core::HttpClient>(transport_));
    Settings& s = GetSettings();
    s.run_poll = 1ms;
    s.log_pause = 1ms;
  }
  static void TearDownTestSuite() {
    lib::props::Clear();
    delete u_;
    delete home_;
  }
  struct Seen {
    RunWait wait;
    std::vector<int> ids;
    std::string out;
    std::chrono::milliseconds took;
  };
  static Seen Wait(Script script, std::optional<std::chrono::milliseconds> limit) {
    transport_->Set(std::move(script));
    Seen seen;
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    std::optional<utils::Clock::time_point> deadline;
    if (limit) deadline = utils::SteadyClock().After(*limit);
    seen.wait = processJobRunLogs(core::Context::Background(), "p-1", "", "j-1", "r-1", deadline);
    seen.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::fflush(stdout);
    seen.out = ::testing::internal::GetCapturedStdout();
    std::istringstream lines(seen.out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string date, time;
      int id = 0;
      if (words >> date >> time >> id) seen.ids.push_back(id);
    }
    return seen;
  }
  static std::vector<int> Upto(int n) {
    std::vector<int> ids;
    for (int i = 1; i <= n; ++i) ids.push_back(i);
    return ids;
  }

  inline static fake::TempHome* home_ = nullptr;
  inline static std::istringstream in_;
  inline static std::ostringstream out_, err_;
  inline static ::tessel::utils::ExtendedUtils* u_ = nullptr;
  inline static std::shared_ptr<RunTransport> transport_;
};

TEST_F(Follow, TheWaitsEnds) {
  struct Case {
    std::string name;
    Script script;
    std::optional<std::chrono::milliseconds> limit;
    std::string state;
    bool error;
    bool whole_log;
  };
  const Case cases[] = {
      {"no deadline: the state after creation", {{"Starting", "Running", "Completed"}, 5, 1}, std::nullopt, "Starting",
       false, false},
      {"to the final state, the log in order", {{"Starting", "Running", "Running", "Completed"}, 6, 2}, 10s,
       "Completed", false, true},
      {"a state that never ends", {{"Running", "Queued"}, 2, 1}, 50ms, "Queued", false, false},
      {"failed", {{"Running", "Failed"}, 3, 1}, 10s, "Failed", false, true},
      {"a wait shorter than the run", {{"Running"}, 1000, 1}, 30ms, "Running", false, false},
      {"not found", {{"Running", "404"}, 3, 1}, 10s, "Unknown", true, false},
      // A failed read of the log keeps the place: nothing is printed twice.
      {"failed log reads", {{"Running", "Running", "Running", "Running", "Running", "Running", "Completed"}, 20, 3, 2},
       10s, "Completed", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen = Wait(c.script, c.limit);
    EXPECT_EQ(seen.wait.state, c.state) << seen.out;
    EXPECT_EQ(seen.wait.error.has_value(), c.error);
    if (c.whole_log) { EXPECT_EQ(seen.ids, Upto(c.script.events)) << seen.out; }
    EXPECT_EQ(seen.ids, Upto(static_cast<int>(seen.ids.size()))) << seen.out;
  }
  Seen gone = Wait({{"Running", "404"}, 3, 1}, 10s);
  EXPECT_NE(gone.out.find("Job run not found <nil>\n"), std::string::npos) << gone.out;
}

// A caller's stop, at once or a little later, ends a wait whose run never ends long before its
// deadline.
TEST_F(Follow, TheCallersStopEndsTheWait) {
  transport_->Set({{"Running"}, 1000, 1});
  for (const auto after : {0ms, 20ms}) {
    SCOPED_TRACE(after.count());
    std::stop_source stop;
    std::jthread stopper([&] {
      std::this_thread::sleep_for(after);
      stop.request_stop();
    });
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    RunWait wait = processJobRunLogs(core::Context::Background(), "p-1", "", "j-1", "r-1",
                                     utils::SteadyClock().After(60s), stop.get_token());
    const auto took = std::chrono::steady_clock::now() - start;
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_EQ(wait.state, "Running");
    EXPECT_LT(took, 10s);
  }
}

// Random scripts and deadlines: every wait ends, its tasks joined soon after the deadline, and
// the events printed are 1..k once each, the whole log when the run ended.
TEST_F(Follow, FiveHundredRandomRuns) {
  std::mt19937 random(88);
  const std::vector<std::string> passing = {"Starting", "Queued", "Running", "Running", "Running"};
  const std::vector<std::string> finals = {"Completed", "Failed", "Canceled", "CompletedWithErrors",
                                           "CompletedWithWarnings"};
  for (int run = 0; run < 500; ++run) {
    Script script;
    const int changes = std::uniform_int_distribution<int>(1, 12)(random);
    for (int i = 0; i < changes; ++i)
      script.states.push_back(passing[std::uniform_int_distribution<size_t>(0, passing.size() - 1)(random)]);
    const bool ends = std::uniform_int_distribution<int>(0, 3)(random) != 0;
    if (ends) script.states.push_back(finals[std::uniform_int_distribution<size_t>(0, finals.size() - 1)(random)]);
    script.events = std::uniform_int_distribution<int>(1, 40)(random);
    script.step = std::uniform_int_distribution<int>(1, 5)(random);
    const auto limit = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 40)(random));
    SCOPED_TRACE(testing::Message() << "run " << run << ", " << script.states.size() << " states, limit "
                                    << limit.count() << " ms");
    Seen seen = Wait(script, limit);
    ASSERT_EQ(seen.ids, Upto(static_cast<int>(seen.ids.size()))) << seen.out;
    // A final state seen before the deadline: the rest of the log was read.
    if (IsFinalState(seen.wait.state) && seen.took < limit) { EXPECT_EQ(seen.ids, Upto(script.events)) << seen.out; }
    EXPECT_LT(seen.took, limit + 5s);
  }
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
