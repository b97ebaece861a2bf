// Following a pipeline run over a scripted transport (no socket): the event-log feed on a manual
// clock, the node step's cases, the walk of parallel branches, loops and shared nodes with its
// deadline and its stop, the printing of nested runs, random walks that must end, print each
// node's log once and keep every block whole, and the whole wait of a run on a clock that moves
// only while every other thread waits; scripts/tsan runs it under ThreadSanitizer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "clisdk/cindral/terminal/ui.h"
#include "core/http.h"
#include "core/io.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "fakeplatform/test_env.h"
#include "lib/io/stdio.h"
#include "lib/json/json.h"
#include "lib/props/props.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/veljob/pipelines/pipeline-follow.h"
#include "plugin/commands/veljob/pipelines/pipeline-run.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/jobs/run.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "utils/extended_utils.h"
#include "plugin/commands/veljob/wait_test_support.h"

namespace tessel::plugin::commands::veljob {
namespace {

using namespace std::chrono_literals;
using json::Value;

// Real-time bound of every wait for another thread (a loaded machine under ThreadSanitizer).
constexpr auto kLimit = 30s;

// One node of a scripted run.
struct FNode {
  std::string id;
  std::vector<std::string> from;  // the nodes that feed it
  std::string loop;               // a loop node: the pipeline it runs
  std::string kind;               // its input's asset type, when it has one
  std::string label;              // componentLabelRef
  std::string status = "Completed";
  bool app = true;                // node data present
  bool run = true;                // run data present
  bool log = true;                // a log address
  std::optional<Value> iterations;
  std::optional<Value> later_iterations;  // the iterations listed from `later_at` on
  std::optional<Value> outputs;
  int ready_after = 0;            // reads of the run before its status is final
  int run_after = 0;              // reads of the run before it has run data at all
  // Times on the settings' clock from the platform's origin (Platform::Origin): before
  // `final_at` the node and its iterations are "Running"; before `log_at` they have no log
  // address; before `run_at` no run data; before `own_final_at` its own state (not its
  // iterations') is still "Running".
  utils::Clock::duration final_at{}, log_at{}, run_at{}, own_final_at{}, later_at{};
};
struct FPipeline {
  std::string id;
  std::vector<FNode> nodes;
};

// Nested run iterations, `counts` deep, each with its own log address.
Value Iterations(const std::string& node, const std::vector<int>& counts, const std::string& prefix = "",
                 size_t level = 0, const std::string& skipped = "") {
  Value list = Value::MakeArray();
  for (int i = 0; i < counts[level]; ++i) {
    const std::string at = prefix + (prefix.empty() ? "" : ".") + std::to_string(i);
    Value it = Value::MakeObject();
    it["iteration_number"] = i;
    it["status"] = at == skipped ? "Skipped" : "Completed";
    it["log_url"] = "/logs/" + node + "/" + at;
    if (level + 1 < counts.size()) it["iterations"] = Iterations(node, counts, at, level + 1, skipped);
    list.as_array().push_back(std::move(it));
  }
  return list;
}

// The same with a log address only on the innermost level.
Value InnerLogsOnly(Value list) {
  for (Value& it : list.as_array())
    if (Value* inner = it.Find("iterations")) {
      *inner = InnerLogsOnly(std::move(*inner));
      it.as_object().Erase("log_url");
    }
  return list;
}

// A request as the transport saw it.
struct Seen {
  std::string path;
  std::string scope;   // Project-ID or Space-ID
  std::string accept;
  utils::Clock::time_point at;  // on the settings' clock
};

// The run reads, the node logs and the event log of scripted runs.
class Platform : public core::Transport {
 public:
  void Reset() {
    std::lock_guard lock(mu_);
    origin_ = {};
    runs_.clear();
    records_.clear();
    reads_ = 0;
    seen_.clear();
    failing_logs_.clear();
    throttled_.clear();
    flaky_.clear();
    log_bodies_.clear();
    raw_runs_.clear();
    routes_.clear();
    feed_.clear();
    feed_at_ = 0;
    delays_.clear();
    failing_runs_.clear();
    failing_from_.clear();
    run_states_.clear();
  }
  // Each log whose path starts with `prefix` answers `delay` later on the settings' clock (its
  // request's end cuts it short).
  void Delay(const std::string& prefix, utils::Clock::duration delay) {
    std::lock_guard lock(mu_);
    delays_[prefix] = delay;
  }
  // The run record `id` answers `status` until `until` on the settings' clock.
  void FailRun(const std::string& id, int status, utils::Clock::time_point until = utils::Clock::kNever) {
    std::lock_guard lock(mu_);
    failing_runs_[id] = {status, until};
  }
  // The run record `id` says this state of its own, whatever its nodes' states.
  void RunState(const std::string& id, std::string state) {
    std::lock_guard lock(mu_);
    run_states_[id] = std::move(state);
  }
  // The run record `id` answers `status` from `from` on.
  void FailRunFrom(const std::string& id, int status, utils::Clock::time_point from) {
    std::lock_guard lock(mu_);
    failing_from_[id] = {status, from};
  }
  // The time the nodes' lifecycles count from.
  void Origin(utils::Clock::time_point at) {
    std::lock_guard lock(mu_);
    origin_ = at;
  }
  void Run(const std::string& id, std::vector<FPipeline> pipelines) {
    std::lock_guard lock(mu_);
    runs_[id] = std::move(pipelines);
    records_.erase(id);
  }
  // The run record served as it is for `id`, whatever it holds.
  void RawRun(const std::string& id, std::string body) {
    std::lock_guard lock(mu_);
    raw_runs_[id] = std::move(body);
  }
  void LogBody(const std::string& path, std::string body) {
    std::lock_guard lock(mu_);
    log_bodies_[path] = std::move(body);
  }
  int reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }
  void FailLog(const std::string& path) {
    std::lock_guard lock(mu_);
    failing_logs_.insert(path);
  }
  // The first `times` asks for the log answer 429 with this Retry-After.
  void Throttle(const std::string& path, int times, std::string retry_after) {
    std::lock_guard lock(mu_);
    throttled_[path] = {times, std::move(retry_after)};
  }
  // The first `times` asks for the log answer `status` with Retry-After 1 (0: the exchange fails).
  void Flaky(const std::string& path, int times, int status) {
    std::lock_guard lock(mu_);
    flaky_[path] = {times, status};
  }
  // The event log's answers in turn, the last repeating; a status of 0 fails the exchange.
  struct Answer {
    int status;
    std::string body;
    std::string retry_after = {};
  };
  void Feed(std::vector<Answer> answers) {
    std::lock_guard lock(mu_);
    feed_ = std::move(answers);
    feed_at_ = 0;
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  int count(const std::string& path) {
    int n = 0;
    for (const Seen& s : seen()) n += s.path == path;
    return n;
  }

  // A path answered by `fn`, called without the platform's lock (it may stall or wait on the
  // clock); every request to it is seen as the others are.
  using Route = std::function<Result<core::HttpResponse>(core::HttpRequest&)>;
  void On(const std::string& method, const std::string& path, Route fn) {
    std::lock_guard lock(mu_);
    routes_[method + " " + path] = std::move(fn);
  }

  Result<core::HttpResponse> RoundTrip(core::HttpRequest& request) override {
    Route route;
    {
      std::lock_guard lock(mu_);
      if (auto at = routes_.find(request.method + " " + request.url.path); at != routes_.end()) {
        route = at->second;
        seen_.push_back({request.url.path, request.header.Get("Project-ID").value_or(request.header.Get("Space-ID").value_or("-")),
                         request.header.Get("Accept").value_or(""), GetSettings().clock->now()});
      }
    }
    if (route) return route(request);
    utils::Clock::duration delay{};
    {
      std::lock_guard lock(mu_);
      for (const auto& [prefix, d] : delays_)
        if (request.url.path.starts_with(prefix)) delay = d;
    }
    if (delay > utils::Clock::duration{}) {
      utils::Clock& clock = *GetSettings().clock;
      for (const auto until = clock.now() + delay; clock.now() < until;) {
        if (request.ctx && request.ctx->Done()) return Fail(*request.ctx->Err());
        clock.SleepUntil(std::min(until, clock.now() + 100ms), {});
      }
    }
    std::lock_guard lock(mu_);
    const std::string path = request.url.path;
    seen_.push_back({path, request.header.Get("Project-ID").value_or(request.header.Get("Space-ID").value_or("-")),
                     request.header.Get("Accept").value_or(""), GetSettings().clock->now()});
    core::HttpResponse r;
    r.status = 200;
    r.header.Set("Content-Type", "application/json");
    auto answer = [&](int status, std::string body) {
      r.status = status;
      r.body = core::MakeStringReader(std::move(body));
      return r;
    };
    constexpr std::string_view kRuns = "/apis/v1beta1/runs/";
    if (path.ends_with("/logs") && path.starts_with(kRuns)) {
      if (feed_.empty()) return answer(200, R"({"logs":[]})");
      const Answer& a = feed_[std::min(feed_at_++, feed_.size() - 1)];
      if (a.status == 0) return Fail("connection refused");
      if (!a.retry_after.empty()) r.header.Set("Retry-After", a.retry_after);
      return answer(a.status, a.body);
    }
    if (path.starts_with(kRuns)) {
      if (auto raw = raw_runs_.find(path.substr(kRuns.size())); raw != raw_runs_.end()) return answer(200, raw->second);
      if (auto f = failing_runs_.find(path.substr(kRuns.size()));
          f != failing_runs_.end() && GetSettings().clock->now() < f->second.second) {
        if (f->second.first == 0) return Fail("connection reset by peer");
        if (f->second.first == 503 || f->second.first == 429) r.header.Set("Retry-After", "1");
        return answer(f->second.first, R"({"errors":[{"message":"run record unavailable"}]})");
      }
      if (auto f = failing_from_.find(path.substr(kRuns.size()));
          f != failing_from_.end() && GetSettings().clock->now() >= f->second.second)
        return answer(f->second.first, R"({"errors":[{"message":"run record unavailable"}]})");
      auto run = runs_.find(path.substr(kRuns.size()));
      if (run == runs_.end()) return answer(404, R"({"errors":[{"message":"no such run"}]})");
      ++reads_;
      // The document changes only until every node is final.
      int settled = 0;
      bool timed = false;
      for (const FPipeline& p : run->second)
        for (const FNode& n : p.nodes) {
          settled = std::max({settled, n.ready_after + 1, n.run_after + 1});
          timed = timed || n.final_at.count() || n.log_at.count() || n.run_at.count() || n.own_final_at.count() ||
                  n.later_at.count();
        }
      auto& [key, text] = records_[run->first];
      if (timed || text.empty() || key != std::min(reads_, settled)) {
        key = std::min(reads_, settled);
        Value record = Value::MakeObject();
        record["run"]["id"] = run->first;
        auto said = run_states_.find(run->first);
        record["run"]["status"] = said != run_states_.end() ? said->second : RunStatus(run->second);
        record["pipeline_runtime"]["flow_manifest"] = json::ToCompact(Flow(run->second));
        text = json::ToCompact(record);
      }
      return answer(200, text);
    }
    if (path.starts_with("/logs/")) {
      if (auto t = throttled_.find(path); t != throttled_.end() && t->second.first > 0) {
        --t->second.first;
        r.header.Set("Retry-After", t->second.second);
        return answer(429, R"({"errors":[{"message":"slow down"}]})");
      }
      if (auto f = flaky_.find(path); f != flaky_.end() && f->second.first > 0) {
        --f->second.first;
        if (f->second.second == 0) return Fail("connection reset by peer");
        r.header.Set("Retry-After", "1");
        return answer(f->second.second, R"({"errors":[{"message":"busy"}]})");
      }
      if (failing_logs_.contains(path)) return answer(500, R"({"errors":[{"message":"log store down"}]})");
      if (auto body = log_bodies_.find(path); body != log_bodies_.end()) return answer(200, body->second);
      return answer(200, "log " + path);
    }
    return answer(404, "");
  }

 private:
  Value Flow(const std::vector<FPipeline>& pipelines) const {
    Value flow = Value::MakeObject();
    flow["pipelines"] = Value::MakeArray();
    for (const FPipeline& p : pipelines) {
      Value pv = Value::MakeObject();
      pv["id"] = p.id;
      pv["nodes"] = Value::MakeArray();
      for (const FNode& n : p.nodes) {
        Value nv = Value::MakeObject();
        nv["id"] = n.id;
        nv["type"] = n.loop.empty() ? "execution_node" : "super_node";
        if (!n.loop.empty()) nv["subflow_ref"]["pipeline_id_ref"] = n.loop;
        if (!n.from.empty()) {
          Value port = Value::MakeObject();
          port["id"] = "inPort";
          port["links"] = Value::MakeArray();
          for (const std::string& f : n.from) {
            Value link = Value::MakeObject();
            link["node_id_ref"] = f;
            port["links"].as_array().push_back(std::move(link));
          }
          nv["inputs"] = Value::MakeArray();
          nv["inputs"].as_array().push_back(std::move(port));
        }
        if (n.app) {
          Value& app = nv["app_data"];
          app["componentLabelRef"] = n.label;
          app["pipeline_data"]["name"] = "N-" + n.id;
          app["pipeline_data"]["human_name"] = "H-" + n.id;
          if (!n.kind.empty()) {
            Value in = Value::MakeObject();
            in["name"] = "in";
            in["type"]["OrielPath"]["asset_type"] = n.kind;
            app["pipeline_data"]["inputs"] = Value::MakeArray();
            app["pipeline_data"]["inputs"].as_array().push_back(std::move(in));
          }
          if (n.outputs) app["pipeline_data"]["outputs"] = *n.outputs;
          const auto at = GetSettings().clock->now() - origin_;
          const bool final = at >= n.final_at, logged = at >= n.log_at;
          if (n.run && reads_ > n.run_after && at >= n.run_at) {
            Value& rd = app["run_data"];
            rd["status"] = reads_ > n.ready_after && final && at >= n.own_final_at ? n.status : std::string("Running");
            if (n.log && logged) rd["log_url"] = "/logs/" + n.id;
            if (n.iterations) {
              Value its = n.later_iterations && at >= n.later_at ? *n.later_iterations : *n.iterations;
              std::vector<Value*> open{&its};
              while (!open.empty()) {
                Value* list = open.back();
                open.pop_back();
                if (!list->is_array()) continue;
                for (Value& it : list->as_array()) {
                  if (!it.is_object()) continue;
                  if (!final) it["status"] = "Running";
                  if (!logged) it.as_object().Erase("log_url");
                  if (Value* inner = it.Find("iterations")) open.push_back(inner);
                }
              }
              rd["iterations"] = std::move(its);
            }
          }
        }
        pv["nodes"].as_array().push_back(std::move(nv));
      }
      flow["pipelines"].as_array().push_back(std::move(pv));
    }
    return flow;
  }

  // The run's own state: running while a node that runs is to get its run data or is not final.
  std::string RunStatus(const std::vector<FPipeline>& pipelines) const {
    const auto at = GetSettings().clock->now() - origin_;
    for (const FPipeline& p : pipelines)
      for (const FNode& n : p.nodes)
        if (n.run && (reads_ <= n.run_after || reads_ <= n.ready_after || at < n.run_at || at < n.final_at || at < n.own_final_at))
          return "Running";
    return "Completed";
  }

  std::mutex mu_;
  utils::Clock::time_point origin_{};
  std::map<std::string, std::vector<FPipeline>> runs_;
  int reads_ = 0;
  std::map<std::string, std::pair<int, std::string>> records_;
  std::vector<Seen> seen_;
  std::set<std::string> failing_logs_;
  std::map<std::string, std::pair<int, std::string>> throttled_;
  std::map<std::string, std::pair<int, int>> flaky_;
  std::map<std::string, std::string> log_bodies_;
  std::map<std::string, std::string> raw_runs_;
  std::vector<Answer> feed_;
  size_t feed_at_ = 0;
  std::map<std::string, Route> routes_;
  std::map<std::string, utils::Clock::duration> delays_;
  std::map<std::string, std::pair<int, utils::Clock::time_point>> failing_runs_;
  std::map<std::string, std::pair<int, utils::Clock::time_point>> failing_from_;
  std::map<std::string, std::string> run_states_;
};

// A body whose read fails once its text is out.
class CutBody : public core::Reader {
 public:
  explicit CutBody(std::string text) : text_(std::move(text)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (at_ >= text_.size()) return Fail("connection reset by peer");
    n = std::min(n, text_.size() - at_);
    std::memcpy(buf, text_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t at_ = 0;
};

// How often `what` appears in `text`.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class PipelineFollow : public ::testing::Test {
 protected:
  // The services are activated once a process (an activation is never made again), so they
  // are started once, whatever the suites and cases run and their order; each case sets the
  // settings it runs with.
  static void SetUpTestSuite() {
    static const bool started = [] {
      home_ = new fake::TempHome();
      u_ = new ::tessel::utils::ExtendedUtils(clisdk::terminal::NewUI(in_, out_, err_));
      Service() = u_;
      sdk::config::Configuration config = test_support::OneProfile("http://127.0.0.1:9");
      InitServiceOrDie(config, *u_);
      jobv2::InitServiceOrDie(config, *u_);
      platform_ = std::make_shared<Platform>();
      return true;
    }();
    (void)started;
  }
  void SetUp() override {
    platform_->Reset();
    Settings& s = GetSettings();
    s = Settings();
    s.raw_transport = platform_;
    s.node_retry = 2ms;
    s.iteration_pause = 1ms;
    s.log_pause = 1ms;
    s.event_log_pause = 1ms;
  }
  void TearDown() override {
    GetSettings() = Settings();
    // A case that lost standard output forgets it itself; else every later case would stop.
    EXPECT_FALSE(lib::io::OutLost()) << "standard output left lost";
    lib::io::internal::ForgetLostOutput();
    // A test that stopped at a failed assertion still holds stdout, and with it the failure's text.
    if (capturing_) std::fputs(Captured().c_str(), stderr);
  }

  static void Capture() {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    capturing_ = true;
  }
  static std::string Captured() {
    std::fflush(stdout);
    capturing_ = false;
    return ::testing::internal::GetCapturedStdout();
  }
  static inline bool capturing_ = false;

  // A followed run of the scripted pipelines, its pipeline map read from the same document.
  static std::unique_ptr<FollowedRun> Followed(const std::string& run_id, const std::vector<FPipeline>& pipelines) {
    platform_->Run(run_id, pipelines);
    auto run = std::make_unique<FollowedRun>("p-1", "", run_id, core::NewNoAuthAuthenticator());
    PrintedLogs ignored;
    RunFlow flow = ReadRunFlow(core::Context::Background(), PipelineCall::kRun, "p-1", "", run_id, run->authenticator);
    EXPECT_FALSE(flow.error) << flow.error->message();
    auto read = readPipeline(flow.flow);
    EXPECT_TRUE(read) << read.error().message();
    for (Pipeline& p : *read) run->pipelines[p.ID] = std::move(p);
    return run;
  }

  // One follower's walk of `pipeline` on a task of `group`; `done` once it returned.
  struct Walk {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<Error> result;
    bool Await(std::chrono::milliseconds limit = kLimit) {
      std::unique_lock lock(mu);
      return cv.wait_for(lock, limit, [&] { return done; });
    }
  };
  static void StartWalk(utils::TaskGroup& group, FollowedRun& run, const std::string& pipeline,
                        utils::OnceDeadline& deadline, Walk& walk) {
    group.Start([&run, pipeline, &deadline, &walk](const utils::Task& task) {
      auto r = processParallel(run, task, pipeline, run.pipelines[pipeline].ParentNodes, {}, deadline);
      std::lock_guard lock(walk.mu);
      walk.result = std::move(r);
      walk.done = true;
      walk.cv.notify_all();
    });
  }
  // The walk of `pipeline` to its end, and what it printed.
  static std::string WalkAll(FollowedRun& run, const std::string& pipeline, std::optional<Error>* result = nullptr) {
    utils::OnceDeadline deadline(utils::Clock::kNever);
    Walk walk;
    Capture();
    {
      utils::TaskGroup group;
      StartWalk(group, run, pipeline, deadline, walk);
      EXPECT_TRUE(walk.Await());
    }
    if (result) *result = walk.result;
    return Captured();
  }

  static std::stringstream in_, out_, err_;
  static fake::TempHome* home_;
  static ::tessel::utils::ExtendedUtils* u_;
  static std::shared_ptr<Platform> platform_;
};
std::stringstream PipelineFollow::in_, PipelineFollow::out_, PipelineFollow::err_;
fake::TempHome* PipelineFollow::home_ = nullptr;
::tessel::utils::ExtendedUtils* PipelineFollow::u_ = nullptr;
std::shared_ptr<Platform> PipelineFollow::platform_;

// ---- the pieces a node step is made of

TEST(PipelineFollowPieces, ParseIDTakesTheLastJobSegmentOfFiveGroups) {
  struct Case {
    const char* text;
    const char* id;
  };
  for (Case c : {Case{"oriel:///projects/p1/jobs/a1-b2-c3-d4-e5", "a1-b2-c3-d4-e5"},
                 Case{"  oriel:///spaces/s/jobs/j1-j2-j3-j4-j5/job_runs/r1-r2-r3-r4-r5?x=1", "r1-r2-r3-r4-r5"},
                 Case{"oriel:///projects/p1/job_runs/a_1-b-c-d-e/more", "a_1-b-c-d-e"},
                 Case{"oriel:///projects/p1/jobs/a-b-c-d", ""},
                 Case{"https:///projects/p1/jobs/a-b-c-d-e", ""},
                 Case{"oriel:///catalogs/p1/jobs/a-b-c-d-e", ""},
                 Case{"", ""}})
    EXPECT_EQ(parseID(c.text), c.id) << c.text;
}

TEST(PipelineFollowPieces, IteratePicksNestedValuesAndTellsTheEnd) {
  OfParamIteration inner0{.IterationNumber = 0, .Value = Value("second/first")};
  OfParamIteration top0{.IterationNumber = 0, .Value = Value("first")};
  OfParamIteration top1{.IterationNumber = 1, .Value = Value("second"), .Iterations = std::vector{inner0}};
  const std::optional<std::vector<OfParamIteration>> list = std::vector{top0, top1};
  struct Case {
    IterationPath path;
    std::string value;  // or the error
  };
  for (const Case& c : {Case{{1, 0}, "second/first"}, Case{{0}, "first"}, Case{{1}, "second"},
                        Case{{2}, "End Of Iteration"}, Case{{0, 0}, "NotStarted"}, Case{{1, 1}, "End Of Iteration"}}) {
    auto got = iterate(list, c.path);
    EXPECT_EQ(got ? got->Value->as_string() : got.error().message(), c.value) << PathText(c.path);
    if (!got && c.value == "End Of Iteration") { EXPECT_TRUE(IsEndOfIteration(got.error())); }
  }
  EXPECT_EQ(iterate(std::nullopt, {0}).error().message(), "NotStarted");

  OfNodeRunData rd;
  EXPECT_EQ(iterateNode({0}, rd).error().message(), "NotStarted");
  rd.Iterations = std::vector<OfNodeRunIterationData_>(2);
  (*rd.Iterations)[1].IterationNumber = 1;
  (*rd.Iterations)[1].Iterations = std::vector<OfNodeRunIterationData_>(1);
  (*(*rd.Iterations)[1].Iterations)[0].LogUrl = "/l/1.0";
  EXPECT_EQ(iterateNode({1, 0}, rd)->LogUrl, "/l/1.0");
  EXPECT_TRUE(IsEndOfIteration(iterateNode({2}, rd).error()));
}

// The end of the iterations is its detail, not its text.
TEST(PipelineFollowPieces, EndOfIterationIsToldByItsDetail) {
  EXPECT_TRUE(IsEndOfIteration(ErrEndOfIteration()));
  Error copy = ErrEndOfIteration();
  EXPECT_TRUE(IsEndOfIteration(copy));
  EXPECT_FALSE(IsEndOfIteration(Error("End Of Iteration")));
  EXPECT_FALSE(IsEndOfIteration(Error(std::string(kNotStarted))));
}

TEST(PipelineFollowPieces, NodeCacheAndPathTexts) {
  NodeCache cache;
  const NodeScope main{"r-1", "main"};
  EXPECT_EQ(cache.Text("r-1"), "map[]");
  cache.Add(main, "b");
  cache.Add(main, "a");
  cache.Add(main, "b");
  EXPECT_TRUE(cache.Has(main, "a"));
  EXPECT_EQ(cache.Text("r-1"), "map[a:{} b:{}]");
  // One set: a node printed has ended; one that ended unprinted, or was printed in a loop's
  // iteration, is not printed outside loops and not in the text.
  cache.End(main, "a", {});
  cache.End(main, "c", {});
  cache.Add(main, "d", {0});
  cache.End(main, "ab", {1});
  EXPECT_TRUE(cache.Ended(main, "a", {}));
  EXPECT_TRUE(cache.Ended(main, "c", {}));
  EXPECT_FALSE(cache.Has(main, "c"));
  EXPECT_TRUE(cache.Ended(main, "d", {0}));
  EXPECT_FALSE(cache.Has(main, "d"));
  EXPECT_FALSE(cache.Ended(main, "d", {}));
  EXPECT_FALSE(cache.Ended(main, "a", {1}));
  EXPECT_FALSE(cache.Ended(main, "a", {0}));
  EXPECT_EQ(cache.Text("r-1"), "map[a:{} b:{}]");
  // Scopes nested and ids repeated: a nested run's node, a loop body's node and a node of a run
  // whose id extends another's never stand for one another.
  const NodeScope nested{"r-1-n", "main"}, body{"r-1", "body"}, joined{"r-1m", "ain"};
  cache.Add(nested, "q");
  cache.Add(body, "x", {0});
  cache.Add(joined, "e");
  EXPECT_TRUE(cache.Has(nested, "q"));
  EXPECT_FALSE(cache.Has(main, "q"));
  EXPECT_FALSE(cache.Ended(main, "q", {}));
  EXPECT_FALSE(cache.Has(body, "a"));
  EXPECT_TRUE(cache.Has(body, "x", {0}));
  EXPECT_FALSE(cache.Has(main, "x", {0}));
  EXPECT_FALSE(cache.Has({"r-1", "mainx"}, "", {0}));
  EXPECT_FALSE(cache.Has(main, "e"));
  EXPECT_EQ(cache.Text("r-1"), "map[a:{} b:{}]");
  EXPECT_EQ(cache.Text("r-1-n"), "map[q:{}]");
  cache.Clear();
  EXPECT_FALSE(cache.Has(main, "a"));
  EXPECT_FALSE(cache.Ended(main, "c", {}));
  EXPECT_FALSE(cache.Has(nested, "q"));
  EXPECT_EQ(PathText({}), "[]");
  EXPECT_EQ(PathText({1, 0, 12}), "[1 0 12]");
}

// Service text escaped block by block as it is written reads as the text escaped whole, over
// generated texts of controls, line ends, C1 and bidi controls, characters of every length and
// bytes that are no UTF-8 (cut sequences, lone continuation bytes), at blocks of every size.
// The names the end gives are listed once each, the first of each in its place, as a plain set
// lists them: none, one, all alike, all apart and drawn mixes, the unread ones after them.
TEST(PipelineFollowPieces, NamesNotPrintedKeepTheFirstOfEach) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const size_t n = round < 4 ? std::vector<size_t>{0, 1, 50, 50}[round] : rng() % 300;
    const unsigned kinds = round == 2 ? 1 : round == 3 ? 1000 : 1 + rng() % 40;
    std::vector<std::string> given;
    for (size_t i = 0; i < n; ++i) given.push_back(round == 3 ? fmt::format("x{}", i) : fmt::format("n{}", rng() % kinds));
    FollowedRun run("p-1", "", "r-1", core::NewNoAuthAuthenticator());
    const size_t unread = rng() % 3;
    for (size_t i = 0; i < unread; ++i) run.Unread("main", fmt::format("n{}", rng() % kinds), {});
    std::vector<std::string> plain;
    std::set<std::string> seen;
    for (const std::string& name : given)
      if (seen.insert(name).second) plain.push_back(name);
    run.EndNamed(given);
    std::vector<std::string> got = run.NotPrinted({});
    // The unread ones come last, in their own order.
    std::vector<std::string> head(got.begin(), got.begin() + static_cast<ptrdiff_t>(std::min(got.size(), plain.size())));
    EXPECT_EQ(head, plain);
    EXPECT_LE(got.size(), plain.size() + unread);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), got.size());
  }
}

TEST(PipelineFollowPieces, EscapingInBlocksReadsAsEscapingWhole) {
  const std::vector<std::string> parts = {"a", "Z", " ", "\n", "\t", "\r", "\r\n", "\x1b[31m", "\x7f", "\xc2\x85",
                                          "\xe2\x80\xae", "\xe2\x81\xa6", "\xc3\xa9", "\xe2\x82\xac",
                                          "\xf0\x9f\x98\x80", "\xff", "\xe2\x82", "\x80", "\xf0\x9f", std::string(1, '\0')};
  std::mt19937 random(20261229);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    for (int n = std::uniform_int_distribution<int>(0, 60)(random); n > 0; --n)
      text += parts[std::uniform_int_distribution<size_t>(0, parts.size() - 1)(random)];
    const std::string whole = utils::Escaped(text);
    for (size_t block : {size_t{1}, size_t{4}, size_t{5}, size_t{7}, size_t{16}, size_t{64} << 10}) {
      std::string blocks;
      EXPECT_TRUE(EscapeInBlocks(text, block, [&](std::string_view b) {
        blocks += b;
        return true;
      }));
      ASSERT_EQ(blocks, whole) << "block " << block << ": " << json::ToCompact(Value(text));
    }
  }
  // a failed write stops at once
  int calls = 0;
  EXPECT_FALSE(EscapeInBlocks(std::string(100, 'x'), 10, [&](std::string_view) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

// ---- the event-log feed, on a manual clock

std::string Entries(std::initializer_list<std::pair<const char*, const char*>> entries) {
  Value logs = Value::MakeArray();
  for (auto [at, message] : entries) {
    Value e = Value::MakeObject();
    e["created_at"] = at;
    e["event_type"] = "Pipeline started";
    e["message"] = message;
    logs.as_array().push_back(std::move(e));
  }
  Value body = Value::MakeObject();
  body["logs"] = std::move(logs);
  return json::ToCompact(body);
}

class PipelineFeed : public PipelineFollow {
 protected:
  void SetUp() override {
    PipelineFollow::SetUp();
    GetSettings().clock = &clock_;
    run_ = std::make_unique<FollowedRun>("", "s-1", "r-1", core::NewNoAuthAuthenticator());
  }
  void Start() {
    group_.Start([this](const utils::Task& task) { getPipelineLogs(*run_, task, logs_); });
  }
  // The messages received until the feed is idle (waiting on the clock) or closed.
  std::vector<std::string> Drain() {
    std::vector<std::string> got;
    for (;;) {
      auto e = logs_.try_receive();
      if (e) {
        got.push_back(e->Message);
        continue;
      }
      if (e.error() == utils::ChannelStatus::kClosed) return got;
      if (clock_.waiters() > 0 && logs_.size() == 0) {
        // idle: one more look, as the wait may have begun after the last send
        auto late = logs_.try_receive();
        if (!late) return got;
        got.push_back(late->Message);
        continue;
      }
      std::this_thread::yield();
    }
  }
  utils::ManualClock clock_;
  std::unique_ptr<FollowedRun> run_;
  utils::Channel<PipelineLog> logs_{1000};
  utils::TaskGroup group_;
};

TEST_F(PipelineFeed, EachNewEntrySentOnceWhateverTheCount) {
  const std::string a = Entries({{"t1", "a"}, {"t1", "a"}});
  const std::string changed = Entries({{"t1", "a"}, {"t2", "b"}});
  // every fetch is followed by a pause, whether it brought new entries or not
  platform_->Feed({{200, a}, {200, a}, {200, changed}});
  Start();
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  EXPECT_EQ(Drain(), std::vector<std::string>{"a"});
  clock_.Advance(GetSettings().log_pause);
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  EXPECT_EQ(Drain(), std::vector<std::string>{});  // the same answer again
  clock_.Advance(GetSettings().log_pause);
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  // two entries as before, one of them new
  EXPECT_EQ(Drain(), std::vector<std::string>{"b"});
  // the request: the event log of the run, JSON headers, the space as scope
  const Seen first = platform_->seen().front();
  EXPECT_EQ(first.path, "/apis/v1beta1/runs/r-1/logs");
  EXPECT_EQ(first.scope, "s-1");
  EXPECT_EQ(first.accept, "application/json");
  // the stop ends the feed within one cycle, without the clock moving
  group_.stop();
  group_.join();
  EXPECT_TRUE(logs_.closed());
}

// The feed fetches again only once what was handed to the printer past its backlog is out: a
// large entry is never held by the printer and by the next fetch at once. Output held by a turn
// holds the feed through its pauses; the turn's end lets it fetch.
TEST_F(PipelineFeed, APrinterBacklogHoldsTheNextFetch) {
  platform_->Feed({{200, Entries({{"t1", "a"}})}});
  Capture();
  {
    PrinterTask printing;
    std::optional<Printer::Turn> holder(std::in_place);
    ASSERT_TRUE(holder->held());
    ASSERT_TRUE(Printer::Out().Put(std::string(kPrintBacklog + 1, 'x')));
    Start();
    // Every thread waits (twice in a row: none between two waits), the clock past a pause.
    const auto until = std::chrono::steady_clock::now() + kLimit;
    for (int quiet = 0; quiet < 2 && std::chrono::steady_clock::now() < until;)
      quiet = utils::testing::OthersBlocked() ? quiet + 1 : 0;
    clock_.Advance(GetSettings().event_log_pause);
    EXPECT_EQ(platform_->seen().size(), 0u) << "fetched while the backlog waits";
    holder.reset();
    ASSERT_TRUE(clock_.AwaitWaiters(1)) << "the feed pauses after its fetch";
    EXPECT_EQ(platform_->seen().size(), 1u);
    EXPECT_EQ(Drain(), std::vector<std::string>{"a"});
    group_.stop();
    group_.join();
  }
  EXPECT_EQ(Captured().size(), kPrintBacklog + 1);
}

// An entry sent and not yet handed to the printer counts in its backlog too: while a large one
// waits in the queue before the printer (the wait's loop reads it, then hands it over), the
// next fetch waits for it, past its pause; once printed the feed fetches again.
TEST_F(PipelineFeed, AnEntryOnItsWayHoldsTheNextFetch) {
  const std::string big(kPrintBacklog + 1, 'm');
  platform_->Feed({{200, Entries({{"t1", big.c_str()}})}, {200, Entries({{"t2", "a"}})}});
  auto quiet = [] {
    const auto until = std::chrono::steady_clock::now() + kLimit;
    for (int in_row = 0; in_row < 2 && std::chrono::steady_clock::now() < until;)
      in_row = utils::testing::OthersBlocked() ? in_row + 1 : 0;
  };
  Capture();
  {
    PrinterTask printing;
    Start();
    auto entry = logs_.receive({}, utils::SteadyClock().After(kLimit));
    ASSERT_TRUE(entry);
    ASSERT_TRUE(clock_.AwaitWaiters(1)) << "the feed pauses after its fetch";
    clock_.Advance(GetSettings().log_pause);
    quiet();
    clock_.Advance(GetSettings().log_pause);
    quiet();
    EXPECT_EQ(platform_->seen().size(), 1u) << "fetched again while the entry was on its way";
    printPipeline(std::move(*entry));
    for (auto until = std::chrono::steady_clock::now() + kLimit;
         platform_->seen().size() < 2 && std::chrono::steady_clock::now() < until;)
      std::this_thread::yield();
    EXPECT_EQ(platform_->seen().size(), 2u) << "the entry printed, the feed fetches again";
    group_.stop();
    group_.join();
  }
  EXPECT_NE(Captured().find(big), std::string::npos);
}

// Each fetch is decoded as its text is read; where that way declines, as usual: the entries
// are the usual decoding's (a repeated list: the last one), and a failure is said in its line.
TEST_F(PipelineFeed, EachAnswerDecodedAsTheUsualDecodingDecodesIt) {
  const std::string big(70000, 'x');
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::string> got;
    const char* said;  // in the failure line; none: no line
  };
  const Case cases[] = {
      {"entries, a long one", Entries({{"t1", "a"}, {"t2", big.c_str()}}), {"a", big}, nullptr},
      {"a repeated list: the last one", R"({"logs":[{"message":"a"}],"total_size":1,"logs":[{"message":"b"}]})", {"b"},
       nullptr},
      {"no list", R"({"total_size":0})", {}, nullptr},
      {"a bad member", R"({"logs":[{"message":5}]})", {}, "message"},
      {"not an object", R"([{"message":"a"}])", {}, "the answer is not a JSON object"},
      {"malformed", R"({"logs":[{"message":"a"})", {}, "Error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->Reset();
    platform_->Feed({{200, c.answer}});
    utils::Channel<PipelineLog> logs(1000);
    Capture();
    {
      utils::TaskGroup group;
      group.Start([&](const utils::Task& task) { getPipelineLogs(*run_, task, logs); });
      // the entries come before the feed's pause
      for (auto until = std::chrono::steady_clock::now() + kLimit;
           clock_.waiters() == 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
      group.stop();
    }
    const std::string out = Captured();
    std::vector<std::string> got;
    for (auto e = logs.try_receive(); e; e = logs.try_receive()) got.push_back(e->Message);
    EXPECT_EQ(got, c.got);
    if (c.said == nullptr) {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(out.rfind("Failed to read get pipeline run logs for  r-1  Error: ", 0), 0u) << out;
      EXPECT_NE(out.find(c.said), std::string::npos) << out;
    }
  }
}

TEST_F(PipelineFeed, FailuresInARowEndTheFeedAtTheLimit) {
  const Settings& s = GetSettings();
  struct Case {
    int failures;
    bool closed;
  };
  for (Case c : {Case{s.event_log_tries, true}, Case{s.event_log_tries - 1, false}}) {
    SCOPED_TRACE(c.failures);
    platform_->Reset();
    std::vector<Platform::Answer> answers(c.failures, {0, ""});
    answers.push_back({200, Entries({{"t1", "after"}})});
    platform_->Feed(answers);
    utils::Channel<PipelineLog> logs(1000);
    Capture();
    utils::TaskGroup group;
    group.Start([&](const utils::Task& task) { getPipelineLogs(*run_, task, logs); });
    for (int i = 0; i < c.failures; ++i) {
      ASSERT_TRUE(clock_.AwaitWaiters(1));
      clock_.Advance(s.event_log_pause);
    }
    if (c.closed) {
      group.join();
      EXPECT_TRUE(logs.closed());
      EXPECT_EQ(logs.try_receive().error(), utils::ChannelStatus::kClosed);
      EXPECT_EQ(Captured(), "Failed to call get pipeline run logs for  r-1  Error:  connection refused Error from "
                            "http request\n");
    } else {
      auto e = logs.receive({}, utils::SteadyClock().After(kLimit));
      ASSERT_TRUE(e);
      EXPECT_EQ(e->Message, "after");
      group.stop();
      group.join();
      EXPECT_EQ(Captured(), "");
    }
  }
}

TEST_F(PipelineFeed, AFullQueueHoldsTheFeedUntilTheStop) {
  platform_->Feed({{200, Entries({{"t1", "a"}, {"t2", "b"}, {"t3", "c"}})}});
  utils::Channel<PipelineLog> small(1);
  utils::TaskGroup group;
  group.Start([&](const utils::Task& task) { getPipelineLogs(*run_, task, small); });
  auto first = small.receive({}, utils::SteadyClock().After(kLimit));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Message, "a");
  group.stop();
  group.join();
  EXPECT_TRUE(small.closed());
}

// Once the run is final the feed fetches until a fetch a poll after the final state brings
// nothing new: an entry written just after the final state is not lost.
TEST_F(PipelineFeed, AfterTheFinalStateTheFeedFetchesUntilNothingNewComes) {
  Settings& s = GetSettings();
  const auto poll = std::exchange(s.run_poll, 4ms);
  const std::string a = Entries({{"t1", "a"}});
  const std::string ab = Entries({{"t1", "a"}, {"t2", "b"}});
  platform_->Feed({{200, a}, {200, a}, {200, ab}});
  FeedState state;
  group_.Start([&](const utils::Task& task) { getPipelineLogs(*run_, task, logs_, &state); });
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  EXPECT_EQ(Drain(), std::vector<std::string>{"a"});
  state.Finish();
  std::vector<std::string> got;
  for (int i = 0; i < 20 && !logs_.closed(); ++i) {
    if (!clock_.AwaitWaiters(1, 2s)) continue;
    clock_.Advance(s.log_pause);
    for (const std::string& m : Drain()) got.push_back(m);
  }
  group_.join();
  for (auto e = logs_.try_receive(); e; e = logs_.try_receive()) got.push_back(e->Message);
  EXPECT_TRUE(logs_.closed());
  EXPECT_EQ(got, std::vector<std::string>{"b"});
  const int fetches = platform_->count("/apis/v1beta1/runs/r-1/logs");
  EXPECT_GE(fetches, 4);
  EXPECT_LE(fetches, 8);
  s.run_poll = poll;
}

// Once the run is final, a failed fetch is still followed by the feed's own pause (10 s, or the
// Retry-After asked), never cut short: an entry written meanwhile comes with the fetch after
// it. A pause that outlasts the drain is ended by the wait's stop, and the feed then says that
// the run's last entries were not read; a stop at the deadline (not final) says nothing.
TEST_F(PipelineFeed, FailedFetchesKeepTheirPauseAfterTheFinalState) {
  Settings& s = GetSettings();
  const Settings own;
  const Settings saved = s;
  s.run_poll = own.run_poll;
  s.log_pause = own.log_pause;
  s.event_log_pause = own.event_log_pause;
  const std::string a = Entries({{"t1", "a"}});
  const std::string last = Entries({{"t1", "a"}, {"t2", "LAST ENTRY"}});
  const std::string slow_down = R"({"errors":[{"message":"slow down"}]})";
  struct Case {
    std::string name;
    std::vector<Platform::Answer> feed;
    bool finishing;
    utils::Clock::duration stop_at;  // the wait's stop, after the final state
    std::vector<std::string> got;
    int fetches;
    utils::Clock::duration least_gap;  // after each failed fetch
    bool said;
  };
  const Case cases[] = {
      {"503 twice", {{200, a}, {503, slow_down}, {503, slow_down}, {200, last}}, true, 60s, {"a", "LAST ENTRY"}, 5,
       own.event_log_pause, false},
      {"429 asking 5 s", {{200, a}, {429, slow_down, "5"}, {200, last}}, true, 60s, {"a", "LAST ENTRY"}, 4,
       own.event_log_pause, false},
      {"429 asking 30 s", {{200, a}, {429, slow_down, "30"}, {200, last}}, true, 60s, {"a", "LAST ENTRY"}, 4, 30s,
       false},
      {"429 asking 300 s, past the drain", {{200, a}, {429, slow_down, "300"}, {200, last}}, true, own.follower_wait,
       {"a"}, 2, own.follower_wait, true},
      {"429 asking 300 s, the deadline", {{200, a}, {429, slow_down, "300"}, {200, last}}, false, 20s, {"a"}, 2, 20s,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->Reset();
    platform_->Feed(c.feed);
    utils::Channel<PipelineLog> logs(1000, clock_);
    FeedState state;
    Capture();
    std::vector<std::string> got;
    {
      utils::TaskGroup group;
      group.Start([&](const utils::Task& task) { getPipelineLogs(*run_, task, logs, &state); });
      ASSERT_TRUE(clock_.AwaitWaiters(1));
      const auto start = clock_.now();
      if (c.finishing) state.Finish();
      // The feed waits on the clock again, or has ended.
      auto idle = [&] {
        for (auto until = std::chrono::steady_clock::now() + kLimit; std::chrono::steady_clock::now() < until;) {
          if (logs.closed()) return false;
          if (clock_.AwaitWaiters(1, 1ms)) return true;
        }
        return false;
      };
      while (clock_.now() - start < c.stop_at && idle()) {
        clock_.Advance(500ms);
        for (auto e = logs.try_receive(); e; e = logs.try_receive()) got.push_back(e->Message);
      }
      group.stop();
      group.join();
    }
    for (auto e = logs.try_receive(); e; e = logs.try_receive()) got.push_back(e->Message);
    const std::string out = Captured();
    EXPECT_EQ(got, c.got);
    std::vector<utils::Clock::time_point> at;
    for (const Seen& seen : platform_->seen()) at.push_back(seen.at);
    EXPECT_EQ(static_cast<int>(at.size()), c.fetches);
    // the fetch after a failed one comes its pause later
    for (size_t i = 1; i + 1 < at.size() && i + 1 < c.feed.size(); ++i)
      if (c.feed[i].status != 200) { EXPECT_GE(at[i + 1] - at[i], c.least_gap) << i; }
    EXPECT_EQ(out.find("Failed to call get pipeline run logs for  r-1  Error:  slow down") != std::string::npos, c.said)
        << out;
    EXPECT_TRUE(logs.closed());
  }
  s = saved;
}

// ---- the node step

FNode Plain(std::string id) { return FNode{.id = std::move(id)}; }

TEST_F(PipelineFollow, NodeStepCases) {
  FNode bare = Plain("bare");
  bare.app = false;
  FNode norun = Plain("norun");
  norun.run = false;
  FNode skipped = Plain("skip");
  skipped.status = "Skipped";
  FNode looped = Plain("it");
  looped.iterations = Iterations("it", {2}, "", 0, "1");
  FNode fresh = Plain("fresh");
  fresh.iterations = Value::MakeArray();
  FNode waiting = Plain("wait");
  waiting.status = "Running";
  FNode velder = Plain("job");
  velder.kind = "job";
  velder.outputs = *json::Parse(R"([{"name":"j","type":{"OrielPath":{"asset_type":"job"}},
                                     "value":"oriel:///projects/p/jobs/a-b-c-d-e"},
                                    {"name":"r","type":{"OrielPath":{"asset_type":"job_run"}}}])");
  FNode named = Plain("named");
  named.iterations = Iterations("named", {1});
  auto run = Followed("r-1", {{"main", {bare, norun, skipped, looped, fresh, waiting, velder, named}}});
  const std::string rule(50, '-');
  struct Case {
    std::string node;
    IterationPath path;
    std::string error;  // empty: none
    std::string out;
  };
  const std::vector<Case> cases = {
      // a node without run data has not started yet while the run goes on, in a loop or not
      {"bare", {}, "NotStarted", ""},
      {"norun", {1}, "NotStarted", ""},
      {"skip", {}, "", rule + "\nRun for node skip is skipped.\n" + rule + "\nReturning skipped skip   []\n"},
      {"it", {1}, "", rule + "\nIteration 1 for node it is skipped.\n" + rule + "\nReturning skipped it   [1]\n"},
      {"it", {2}, "End Of Iteration", ""},
      {"fresh", {0}, "NotStarted", ""},
      {"wait", {}, "logURL Missing", ""},
      {"job", {}, "NotStarted", ""},
      {"gone", {}, "", ""},  // not in the run's flow
      // with a path the header shows Name; without one HumanName, and the node is then cached
      {"named", {0}, "", "\nNode ID:  named ( N-named )\n" + rule + "\nlog /logs/named/0\n" + rule + "\n"},
      {"named", {}, "", "\nNode ID:  named ( H-named )\n" + rule + "\nlog /logs/named\n" + rule + "\n"},
      {"named", {}, "", "nodeCache has it named\n"},
  };
  utils::TaskGroup group;
  utils::OnceDeadline deadline(utils::Clock::kNever);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node + PathText(c.path));
    Status got;
    Capture();
    group.Start([&](const utils::Task& task) { got = processLogs(*run, task, "main", deadline, c.node, c.path); });
    group.join();
    EXPECT_EQ(Captured(), c.out);
    EXPECT_EQ(got ? std::string() : got.error().message(), c.error);
  }
  // once the run is final such a node is skipped
  run->final = true;
  for (const Case& c : std::vector<Case>{{"bare", {}, "", "Returning skipped bare   []\n"},
                                         {"norun", {1}, "", "Returning skipped norun   [1]\n"}}) {
    SCOPED_TRACE(c.node + PathText(c.path) + " final");
    Status got;
    Capture();
    group.Start([&](const utils::Task& task) { got = processLogs(*run, task, "main", deadline, c.node, c.path); });
    group.join();
    EXPECT_EQ(Captured(), c.out);
    EXPECT_EQ(got ? std::string() : got.error().message(), c.error);
  }
  // the node step reads the run with the scope header alone (a read within a poll serves the
  // next steps too)
  std::vector<Seen> reads;
  for (const Seen& seen : platform_->seen())
    if (seen.path == "/apis/v1beta1/runs/r-1") reads.push_back(seen);
  ASSERT_GE(reads.size(), 2u);  // the map's and at least one step's
  const Seen read = reads.back();
  EXPECT_EQ(read.scope, "p-1");
  EXPECT_EQ(read.accept, "");
}

// ---- the walk

TEST_F(PipelineFollow, APipelineWithoutStartNodesEndsAtOnce) {
  auto run = Followed("r-1", {{"main", {}}});
  std::optional<Error> result = Error("unset");
  EXPECT_EQ(WalkAll(*run, "main", &result), "");
  EXPECT_FALSE(result);
}

TEST_F(PipelineFollow, ALongBranchDoesNotHoldBackTheOther) {
  FNode a = Plain("A");
  a.status = "Running";  // never ends
  FNode b = Plain("B"), c = Plain("C");
  c.from = {"B"};
  auto run = Followed("r-1", {{"main", {a, b, c}}});
  utils::OnceDeadline deadline(utils::Clock::kNever);
  Walk walk;
  Capture();
  utils::TaskGroup group;
  StartWalk(group, *run, "main", deadline, walk);
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (platform_->count("/logs/C") == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_FALSE(walk.done);
  group.stop();
  EXPECT_TRUE(walk.Await());
  group.join();
  const std::string out = Captured();
  EXPECT_EQ(Count(out, "log /logs/B\n"), 1);
  EXPECT_EQ(Count(out, "log /logs/C\n"), 1);
  EXPECT_EQ(Count(out, "/logs/A"), 0);
  EXPECT_LT(out.find("log /logs/B"), out.find("log /logs/C"));
}

TEST_F(PipelineFollow, LoopsWalkEachIterationThenEnd) {
  struct Case {
    std::string name;
    std::vector<FPipeline> pipelines;
    std::vector<std::string> logs;  // printed in this order
  };
  FNode loop{.id = "L", .loop = "body"};
  FNode x = Plain("X");
  x.iterations = Iterations("X", {3});
  FNode inner{.id = "L2", .loop = "inner"};
  FNode y = Plain("Y");
  y.iterations = Iterations("Y", {2, 2});
  FNode empty_loop{.id = "E", .loop = "nothing"};
  FNode lost_loop{.id = "M", .loop = "missing"};
  FNode after = Plain("Z");
  after.from = {"E"};
  const std::vector<Case> cases = {
      {"three iterations", {{"main", {loop}}, {"body", {x}}}, {"/logs/X/0", "/logs/X/1", "/logs/X/2"}},
      {"nested loops",
       {{"main", {loop}}, {"body", {inner}}, {"inner", {y}}},
       {"/logs/Y/0.0", "/logs/Y/0.1", "/logs/Y/1.0", "/logs/Y/1.1"}},
      // a loop with nothing to walk ends at once, and the walk goes on below it
      {"empty bodies", {{"main", {empty_loop, lost_loop, after}}, {"nothing", {}}}, {"/logs/Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->Reset();
    auto run = Followed("r-1", c.pipelines);
    std::optional<Error> result;
    const std::string out = WalkAll(*run, "main", &result);
    EXPECT_FALSE(result) << result->message();
    size_t at = 0;
    for (const std::string& log : c.logs) {
      EXPECT_EQ(Count(out, "log " + log + "\n"), 1) << log;
      const size_t found = out.find("log " + log + "\n");
      EXPECT_GE(found, at) << log;
      at = found == std::string::npos ? at : found;
    }
    EXPECT_EQ(Count(out, "log /logs/"), static_cast<int>(c.logs.size())) << out;
  }
}

TEST_F(PipelineFollow, ANodeFedByTwoNodesIsPrintedOnce) {
  FNode a = Plain("A"), b = Plain("B"), c = Plain("C");
  c.from = {"A", "B"};
  auto run = Followed("r-1", {{"main", {a, b, c}}});
  const std::string out = WalkAll(*run, "main");
  EXPECT_EQ(Count(out, "log /logs/C\n"), 1);
  EXPECT_EQ(Count(out, "nodeCache has it"), 1);
}

TEST_F(PipelineFollow, TheDeadlineAndTheStopEndTheWalk) {
  // The loop runs and lists no iteration yet: its body is asked again and again.
  FNode loop{.id = "L", .loop = "body", .status = "Running"};
  FNode x = Plain("X");
  x.iterations = Value::MakeArray();
  struct Case {
    std::string name;
    bool by_deadline;
  };
  for (Case c : {Case{"deadline", true}, Case{"stop", false}}) {
    SCOPED_TRACE(c.name);
    // A run of its own: a walk cut off by its deadline leaves the node it was in claimed.
    platform_->Reset();
    auto run = Followed("r-1", {{"main", {loop}}, {"body", {x}}});
    utils::OnceDeadline deadline(c.by_deadline ? utils::SteadyClock().After(50ms) : utils::Clock::kNever);
    Walk walk;
    utils::TaskGroup group;
    StartWalk(group, *run, "main", deadline, walk);
    if (!c.by_deadline) {
      const auto until = std::chrono::steady_clock::now() + kLimit;
      while (platform_->count("/apis/v1beta1/runs/r-1") < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      group.stop();
    }
    ASSERT_TRUE(walk.Await());
    if (c.by_deadline) {
      // one level took the expiry; the rest of the walk unwound with it
      ASSERT_TRUE(walk.result);
      EXPECT_EQ(walk.result->message(), "Timedout");
    } else {
      EXPECT_FALSE(walk.result);
    }
    group.join();
    EXPECT_EQ(group.held(), 0u);
    // nothing asks any more once the walk returned
    const int reads = platform_->count("/apis/v1beta1/runs/r-1");
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(platform_->count("/apis/v1beta1/runs/r-1"), reads);
  }
}

// ---- printing a whole run

TEST_F(PipelineFollow, NestedRunsArePrintedOnceEach) {
  auto nested = [](std::string id, std::string run_id) {
    FNode n = Plain(std::move(id));
    n.label = "Run Pipeline";
    n.outputs = *json::Parse(fmt::format(
        R"([{{"name":"j","type":{{"OrielPath":{{"asset_type":"job"}}}},"value":"oriel:///projects/p/jobs/j-j-j-j-j"}},
            {{"name":"r","type":{{"OrielPath":{{"asset_type":"job_run"}}}},"value":"oriel:///projects/p/job_runs/{}"}}])",
        run_id));
    return n;
  };
  struct Case {
    std::string name;
    std::map<std::string, std::vector<FPipeline>> runs;
    std::string expect_line;
    std::vector<std::string> logs;
  };
  FNode failing = Plain("F");
  const std::vector<Case> cases = {
      {"a run naming its caller",
       {{"a-a-a-a-a", {{"main", {nested("N1", "b-b-b-b-b")}}}}, {"b-b-b-b-b", {{"sub", {nested("N2", "a-a-a-a-a")}}}}},
       "Pipeline run a-a-a-a-a of node N2 is already being printed; not entered again\n",
       {"/logs/N1", "/logs/N2"}},
      {"a run naming itself",
       {{"a-a-a-a-a", {{"main", {nested("N1", "a-a-a-a-a")}}}}},
       "Pipeline run a-a-a-a-a of node N1 is already being printed; not entered again\n",
       {"/logs/N1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->Reset();
    for (const auto& [id, pipelines] : c.runs) platform_->Run(id, pipelines);
    FollowedRun run("p-1", "", "a-a-a-a-a", core::NewNoAuthAuthenticator());
    Capture();
    PrintedLogs printed = printPipelineLogs(run, core::Context::Background(), "a-a-a-a-a");
    const std::string out = Captured();
    EXPECT_FALSE(printed.error);
    EXPECT_EQ(Count(out, c.expect_line), 1) << out;
    for (const std::string& log : c.logs) EXPECT_EQ(Count(out, "log " + log + "\n"), 1) << log;
    EXPECT_EQ(platform_->seen().front().accept, "application/json");
  }

  // A log that cannot be read (after its tries) shows why and is named; a run that cannot be
  // read fails with its step.
  platform_->Reset();
  platform_->Run("r-1", {{"main", {failing}}});
  platform_->FailLog("/logs/F");
  FollowedRun run("p-1", "", "r-1", core::NewNoAuthAuthenticator());
  Capture();
  PrintedLogs unread = printPipelineLogs(run, core::Context::Background(), "r-1");
  EXPECT_FALSE(unread.error);
  EXPECT_EQ(unread.unread, std::vector<std::string>{"F"});
  const std::string rule(50, '-');
  EXPECT_EQ(Captured(), "\nNode ID:  F ( H-F )\n" + rule + "\nThe node's log could not be read: log store down\n" +
                            rule + "\n");
  EXPECT_EQ(platform_->count("/logs/F"), GetSettings().node_log_tries);
  PrintedLogs missing = printPipelineLogs(run, core::Context::Background(), "r-none");
  EXPECT_EQ(missing.context, "Error invoking pipeline run get");
  EXPECT_TRUE(missing.error);
}

TEST_F(PipelineFollow, ARunsFlowDocumentNamesTheStepThatFailed) {
  struct Case {
    const char* run_id;
    PipelineCall call;
    const char* context;  // empty: read whole
    std::vector<std::string> pipelines;
    const char* accept;
  };
  const Case cases[] = {
      {"r-1", PipelineCall::kRun, "", {"main", "loop"}, "application/json"},
      {"r-1", PipelineCall::kRunScoped, "", {"main", "loop"}, ""},
      {"r-unknown", PipelineCall::kRun, "Error invoking pipeline run get", {}, "application/json"},
      {"r-text", PipelineCall::kRunScoped, "Error marshaling response", {}, ""},
      {"r-manifest", PipelineCall::kRun, "Unable to read the pipeline nodes", {}, "application/json"},
      {"r-none", PipelineCall::kRun, "Unable to read the pipeline nodes", {}, "application/json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run_id);
    platform_->Reset();
    platform_->Run("r-1", {{"main", {Plain("A")}}, {"loop", {Plain("B")}}});
    platform_->RawRun("r-text", "not a record");
    platform_->RawRun("r-manifest", R"({"run":{"id":"r-manifest"},"pipeline_runtime":{"flow_manifest":"{"}})");
    platform_->RawRun("r-none", R"({"run":{"id":"r-none"}})");
    RunFlow read = ReadRunFlow(core::Context::Background(), c.call, "p-1", "", c.run_id, core::NewNoAuthAuthenticator());
    EXPECT_EQ(read.context, c.context);
    EXPECT_EQ(read.error.has_value(), *c.context != '\0');
    std::vector<std::string> ids;
    for (const FlowDocument::FlowPipeline& p : read.flow.pipelines) ids.push_back(p.id);
    EXPECT_EQ(ids, c.pipelines);
    auto whole = std::move(read).Whole();
    EXPECT_EQ(whole.has_value(), *c.context == '\0');
    ASSERT_EQ(platform_->seen().size(), 1u);
    EXPECT_EQ(platform_->seen().front().scope, "p-1");
    EXPECT_EQ(platform_->seen().front().accept, c.accept);
  }
}

// What the walk reads of a node, as text.
std::string Walked(const OfNode& n) {
  std::string out = n.Id;
  auto value = [](const std::optional<Value>& v) { return v ? json::ToCompact(*v) : std::string("-"); };
  // No list and an empty one read alike.
  auto iterations = [&](const std::optional<std::vector<OfParamIteration>>& its, auto& self) -> std::string {
    if (!its || its->empty()) return "-";
    std::string s = "[";
    for (const OfParamIteration& it : *its)
      s += fmt::format("{}:{}{} ", it.IterationNumber, value(it.Value), self(it.Iterations, self));
    return s + "]";
  };
  if (!n.AppData) return out + " no app data";
  const OfNodeAppData& a = *n.AppData;
  out += " label=" + a.ComponentLabelRef;
  if (const OfNodePipData* d = a.PipData.get()) {
    out += fmt::format(" name={} human={}", d->Name, d->HumanName);
    for (const OfParam& in : d->Inputs.value_or(std::vector<OfParam>{})) out += " in:" + value(in.Type);
    for (const OfParam& o : d->Outputs.value_or(std::vector<OfParam>{}))
      out += " out:" + value(o.Type) + value(o.Value) + iterations(o.Iterations, iterations);
  }
  if (const OfNodeRunData* rd = a.RunData.get()) {
    OfNodeRunData walked;
    walked.Id = rd->Id;
    walked.LogUrl = rd->LogUrl;
    walked.Status = rd->Status;
    walked.Iterations = rd->Iterations;
    out += " run=" + json::ToCompact(lib::model::EncodeRecord(OfNodeRunData::Info(), &walked));
    // The logs command prints such a run data whole.
    if (rd->LogUrl.empty() && rd->Iterations && !rd->Iterations->empty())
      out += " whole=" + json::ToCompact(lib::model::EncodeRecord(OfNodeRunData::Info(), rd));
  }
  return out;
}

// The run record decoded whole as records, the plain road: the record, then its manifest.
struct Decoded {
  OrchestrationFlow flow;
  std::optional<Error> error;
  std::string context;
};
Decoded DecodeWhole(const std::string& body) {
  Decoded out;
  PipelineRunStatus status;
  if (Status st = DecodeAnswer(body, status); !st) {
    out.error = st.error();
    out.context = "Error marshaling response";
    return out;
  }
  if (Status st = DecodeAnswer(status.Runtime ? status.Runtime->FlowManifest : std::string(), out.flow); !st) {
    out.error = st.error();
    out.context = "Unable to read the pipeline nodes";
  }
  return out;
}

// The kept document holds what the decoded records hold, as the walk and the logs read it.
void ExpectKeptAsRecords(const FlowDocument& kept_flow, const OrchestrationFlow& flow) {
  const FlowDocument* kept = &kept_flow;
  const std::vector<OfPipeline> pipelines = flow.Pipelines.value_or(std::vector<OfPipeline>{});
  EXPECT_EQ(kept->pipelines.size(), pipelines.size());
  if (kept->pipelines.size() != pipelines.size()) return;
  for (size_t i = 0; i < pipelines.size(); ++i) {
    const FlowDocument::FlowPipeline& p = kept->pipelines[i];
    EXPECT_EQ(p.id, pipelines[i].Id);
    const std::vector<OfNode> nodes = pipelines[i].Nodes.value_or(std::vector<OfNode>{});
    EXPECT_EQ(p.nodes.size(), nodes.size());
    if (p.nodes.size() != nodes.size()) return;
    for (uint32_t k = 0; k < nodes.size(); ++k) {
      EXPECT_EQ(Walked(p.Node(k)), Walked(nodes[k]));
      const auto first = p.Find(nodes[k].Id);
      EXPECT_TRUE(first);
      if (!first) return;
      size_t earliest = 0;
      while (nodes[earliest].Id != nodes[k].Id) ++earliest;
      EXPECT_EQ(*first, earliest);
    }
  }
  auto trees = readPipeline(*kept);
  // The decoded records' trees: their document made of the records, chained alike.
  auto expected = readPipeline(LeanFlow(flow));
  EXPECT_EQ(trees.has_value(), expected.has_value());
  if (trees.has_value() != expected.has_value()) return;
  if (!expected) {
    EXPECT_EQ(trees.error().message(), expected.error().message());
    return;
  }
  // Both sides of the diamond hold one node object.
  std::function<std::string(const NodePtr&)> text = [&](const NodePtr& n) {
    std::string s = fmt::format("{}({}:{})", n->ID, n->Type, n->Ref);
    for (const NodePtr& k : n->Children) s += "[" + text(k) + "]";
    return s;
  };
  EXPECT_EQ(trees->size(), expected->size());
  if (trees->size() != expected->size()) return;
  for (size_t i = 0; i < trees->size(); ++i) {
    EXPECT_EQ((*trees)[i].ID, (*expected)[i].ID);
    std::string got, want;
    for (const NodePtr& r : (*trees)[i].ParentNodes) got += text(r) + " ";
    for (const NodePtr& r : (*expected)[i].ParentNodes) want += text(r) + " ";
    EXPECT_EQ(got, want);
  }
  const FlowDocument lean = LeanFlow(flow);
  for (const char* run : {"r-1", "zz", "r-1/a", "a"})
    EXPECT_EQ(getPipelineIDFromRun(*kept, run), getPipelineIDFromRun(lean, run)) << run;
  return;
}


// The run record `body` read by each road of the one decode gives what the records decoded whole
// give: the same failure and context, the same pipelines, nodes, walked members, trees and run
// lookups. Tells whether it decoded.
bool ExpectKeptAsDecoded(const std::string& body) {
  const Decoded records = DecodeWhole(body);
  bool read = false;
  struct Road {
    RecordRoad road;
    size_t segment;  // in place: the manifest read in segments of about this many bytes
  };
  for (const Road r : {Road{RecordRoad::kInPlace, kManifestSegment}, Road{RecordRoad::kInPlace, 1},
                       Road{RecordRoad::kWhole, 0}}) {
    SCOPED_TRACE(r.road == RecordRoad::kInPlace ? fmt::format("in place, segments of {}", r.segment) : "whole");
    RunFlow got = ReadRunRecord(body, r.road, r.segment);
    EXPECT_EQ(got.context, records.context);
    EXPECT_EQ(got.error.has_value(), records.error.has_value());
    if (got.error.has_value() != records.error.has_value()) return false;
    if (records.error) {
      EXPECT_EQ(got.error->message(), records.error->message());
      EXPECT_TRUE(got.flow.pipelines.empty());
      continue;
    }
    read = true;
    ExpectKeptAsRecords(got.flow, records.flow);
  }
  return read;
}


// The document as the follower keeps it reads as the decoded records do: the same failures,
// the same trees, and each node's walked members; odd documents (repeated members, elements
// that are no records, links to unknown nodes) included.
TEST_F(PipelineFollow, TheKeptDocumentReadsAsTheRecords) {
  auto record = [](const std::string& manifest) {
    Value r = Value::MakeObject();
    r["run"]["id"] = "r";
    r["pipeline_runtime"]["flow_manifest"] = manifest;
    return json::ToCompact(r);
  };
  const std::string full =
      R"({"id":"a","type":"execution_node","app_data":{"componentLabelRef":"Run Job","ui_data":{"x_pos":1},)"
      R"("pipeline_data":{"name":"A","human_name":"Ha","op":"x","over":[1],)"
      R"("inputs":[{"name":"job","type":{"OrielPath":{"asset_type":"job"}},"value":"v"},{"name":"plain"}],)"
      R"("outputs":[{"name":"o","type":{"OrielPath":{"asset_type":"job_run"}},"value":"oriel:///projects/p/job_runs/a-b-c-d-e",)"
      R"("iterations":[{"iteration_number":0,"value":"x","value_resolved":"y","iterations":[{"iteration_number":1,"value":2}]}]}]},)"
      R"("run_data":{"id":"r-1/a","pod_name":"pod","status":"Completed","log_url":"/logs/a","message":"m",)"
      R"("start_time":"2026-12-01T10:00:00Z","iterations":[{"iteration_number":0,"status":"Skipped","log_url":"/l/0",)"
      R"("iteration_item_value":{"b":1,"a":2},"iterations":[{"iteration_number":3}]}]}}})";
  const std::string b = R"({"id":"b","type":"execution_node","inputs":[{"id":"inPort","links":[{"node_id_ref":"a"}]},)"
                        R"({"id":"errPort","links":[{"node_id_ref":"z"}]}]})";
  const std::string c = R"({"id":"c","type":"x","app_data":{"run_data":null},"inputs":[{"id":"inPort","links":[{"node_id_ref":"a"}]}]})";
  const std::string d = R"({"id":"d","type":"x","app_data":{},"inputs":[{"id":"inPort","links":[{"node_id_ref":"b"},{"node_id_ref":"c"}]}]})";
  const std::string loop = R"({"id":"s","type":"super_node","subflow_ref":{"pipeline_id_ref":"body"},"app_data":null})";
  struct Case {
    std::string name, body;
  };
  const Case cases[] = {
      {"a diamond, a loop and a body",
       record(R"({"pipelines":[{"id":"main","nodes":[)" + full + "," + b + "," + c + "," + d + "," + loop +
              R"(]},{"id":"body","nodes":[{"id":"in","type":"t"}]}]})")},
      {"links to an unknown node", record(R"({"pipelines":[{"id":"p","nodes":[{"id":"x","type":"t","inputs":[{"id":"inPort","links":[{"node_id_ref":"gone"}]}]},{"id":"y","type":"t"}]}]})")},
      {"a cycle", record(R"({"pipelines":[{"id":"p","nodes":[{"id":"r","type":"t"},)"
                         R"({"id":"x","type":"t","inputs":[{"id":"inPort","links":[{"node_id_ref":"r"},{"node_id_ref":"y"}]}]},)"
                         R"({"id":"y","type":"t","inputs":[{"id":"inPort","links":[{"node_id_ref":"x"}]}]}]}]})")},
      {"a repeated id", record(R"({"pipelines":[{"id":"p","nodes":[{"id":"x","type":"t"},{"id":"x","type":"super_node","subflow_ref":{"pipeline_id_ref":"q"}}]}]})")},
      {"repeated members", record(R"({"pipelines":[{"id":"gone","nodes":[{"id":"g","type":"t"}]}],"pipelines":[{"id":"p","nodes":[{"id":"g","type":"t"}],"id":"p2","nodes":[{"id":"k","type":"t"}]}]})")},
      {"a repeated manifest", R"({"pipeline_runtime":{"flow_manifest":"{\"pipelines\":[{\"id\":\"one\"}]}","flow_manifest":"{\"pipelines\":[{\"id\":\"two\",\"nodes\":null}]}"}})"},
      {"the runtime repeated without a manifest", R"({"pipeline_runtime":{"flow_manifest":"{\"pipelines\":[]}"},"pipeline_runtime":{}})"},
      {"no pipelines", record(R"({"primary_pipeline":"p"})")},
      {"a node that is no record", record(R"({"pipelines":[{"id":"p","nodes":[7]}]})")},
      {"a null node", record(R"({"pipelines":[{"id":"p","nodes":[null,{"id":"y","type":"t"}]}]})")},
      {"a pipeline that is no record", record(R"({"pipelines":[{"id":"p","nodes":[]},"x"]})")},
      {"a member of the wrong kind in a node", record(R"({"pipelines":[{"id":"p","nodes":[{"id":"y","type":"t","app_data":{"ui_data":{"x_pos":"far"}}}]}]})")},
      {"a member of the wrong kind after the nodes", record(R"({"pipelines":[{"id":"p","nodes":[{"id":"y","type":"t"}],"name":5}]})")},
      {"a manifest that is no object", record("[1]")},
      {"a manifest cut short", record(R"({"pipelines":[{"id":"p","nodes":[{"id":"y")")},
      {"a manifest of the wrong kind", R"({"pipeline_runtime":{"flow_manifest":5}})"},
      {"no runtime", R"({"run":{"id":"r"}})"},
      {"a record that is no object", "[]"},
      {"a record cut short", R"({"pipeline_runtime":{"flow_manifest":"{}")"},
      {"escapes in the manifest",
       R"({"pipeline_runtime":{"flow_manifest":"{\"pipelines\":[{\"id\":\"p\u00e9\\u00e9\ud83d\ude00\/\\t\",)"
       R"(\"nodes\":[{\"id\":\"\u0078\\n\",\"type\":\"t\"},{\"id\":\"y\",\"type\":\"t\",)"
       R"(\"inputs\":[{\"id\":\"inPort\",\"links\":[{\"node_id_ref\":\"x\\n\"}]}]}]}]}"},"run":{"id":"r"}})"},
      {"bytes that are no UTF-8 in the manifest",
       "{\"pipeline_runtime\":{\"flow_manifest\":\"{\\\"pipelines\\\":[{\\\"id\\\":\\\"p\xff\xc3\\\"}]}\"}}"},
      {"a bad escape in the manifest", R"({"pipeline_runtime":{"flow_manifest":"{\"pipelines\":[]}\q"}})"},
      {"a control in the manifest", "{\"pipeline_runtime\":{\"flow_manifest\":\"{\\\"pipelines\\\":[]}\n\"}}"},
      {"a lone surrogate in the manifest", R"({"pipeline_runtime":{"flow_manifest":"{\"pipelines\":[{\"id\":\"\ud83d\"}]}"}})"},
      {"a member of the wrong kind beside the manifest",
       R"({"pipeline_runtime":{"flow_manifest":"{\"pipelines\":[]}","pipeline_manifest":7}})"},
      {"a member of the wrong kind before the runtime", R"({"run":{"id":["r"]},"pipeline_runtime":{"flow_manifest":"{}"}})"},
      {"a member of the wrong kind after the runtime", R"({"pipeline_runtime":{"flow_manifest":"{}"},"run":5})"},
      {"text after the record", R"({"pipeline_runtime":{"flow_manifest":"{}"}} x)"},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    ExpectKeptAsDecoded(cs.body);
  }
  // The diamond's two sides share the node below them.
  auto kept = ReadRunRecord(cases[0].body).Whole();
  ASSERT_TRUE(kept);
  auto trees = readPipeline(*kept);
  ASSERT_TRUE(trees);
  const NodePtr& a = (*trees)[0].ParentNodes[0];
  ASSERT_EQ(a->Children.size(), 2u);
  EXPECT_EQ(a->Children[0]->Children[0].get(), a->Children[1]->Children[0].get());
}

// Random run records, mostly sound and now and then odd (a member left out, repeated, of the
// wrong kind or unknown; texts with escapes and characters past ASCII; links to unknown nodes,
// repeated ids, loops over pipelines that may not exist): the kept document reads as the whole
// decode does, failures included.
TEST_F(PipelineFollow, GeneratedRecordsKeptAsDecoded) {
  std::mt19937 rng(20261229);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto chance = [&](int per_thousand) { return pick(0, 999) < per_thousand; };
  const std::vector<std::string> texts = {"a", "b", "n-1", "x\\n", "\\u00e9t\\u00e9", "\xc3\xa9", "/logs/a", "r-1",
                                          "r-1/a", "\\ud83d\\ude00", "Completed", "Running", "Failed", "", "\\/", "zz"};
  auto text = [&] { return "\"" + texts[static_cast<size_t>(pick(0, static_cast<int>(texts.size()) - 1))] + "\""; };
  auto wrong = [&]() -> std::string {
    switch (pick(0, 4)) {
      case 0: return "7";
      case 1: return "null";
      case 2: return "[1]";
      case 3: return "{\"q\":1}";
      default: return "true";
    }
  };
  // An object of the members given: each may be left out, made of the wrong kind, repeated, or
  // joined by a member the record does not know.
  auto object = [&](std::vector<std::pair<std::string, std::string>> members) {
    std::string out = "{";
    auto add = [&](const std::string& k, const std::string& v) {
      if (out.size() > 1) out += ",";
      out += "\"" + k + "\":" + v;
    };
    for (auto& [k, v] : members) {
      if (chance(100)) continue;
      add(k, chance(8) ? wrong() : v);
      if (chance(8)) add(k, chance(500) ? v : wrong());
    }
    if (chance(100)) add("extra", chance(500) ? text() : "{\"deep\":[1,{\"x\":null}]}");
    return out + "}";
  };
  auto list = [&](int most, const std::function<std::string()>& element) {
    std::string out = "[";
    for (int i = pick(0, most); i > 0; --i) out += (out.size() > 1 ? "," : "") + element();
    return out + "]";
  };
  std::function<std::string(int)> iterations = [&](int depth) {
    return list(depth > 0 ? 2 : 0, [&] {
      return object({{"iteration_number", std::to_string(pick(0, 3))},
                     {"status", text()},
                     {"log_url", text()},
                     {"iterations", iterations(depth - 1)}});
    });
  };
  constexpr int kRecords = 300;
  int decoded = 0;
  for (int r = 0; r < kRecords; ++r) {
    SCOPED_TRACE(r);
    std::vector<std::string> ids;
    const int pipelines = pick(0, 3);
    std::string manifest_pipelines = "[";
    for (int q = 0; q < pipelines; ++q) {
      const std::string pid = q == 0 ? "main" : fmt::format("p{}", q);
      std::string nodes = "[";
      std::vector<std::string> here;
      for (int k = pick(0, 6); k > 0; --k) {
        const std::string id = chance(100) && !here.empty() ? here.back() : fmt::format("n{}", here.size());
        std::string links = "[";
        for (int l = pick(0, 2); l > 0 && !here.empty(); --l)
          links += (links.size() > 1 ? "," : "") +
                   object({{"node_id_ref", "\"" + (chance(100) ? std::string("gone") : here[static_cast<size_t>(pick(0, static_cast<int>(here.size()) - 1))]) + "\""}});
        links += "]";
        std::vector<std::pair<std::string, std::string>> node = {
            {"id", "\"" + id + "\""},
            {"type", chance(150) ? "\"super_node\"" : "\"execution_node\""},
            {"inputs", "[" + object({{"id", chance(800) ? "\"inPort\"" : "\"errPort\""}, {"links", links}}) + "]"},
            {"app_data",
             object({{"componentLabelRef", text()},
                     {"ui_data", "{\"x_pos\":1}"},
                     {"pipeline_data", object({{"name", text()},
                                               {"human_name", text()},
                                               {"inputs", list(2, [&] { return object({{"name", text()}, {"type", "{\"OrielPath\":{\"asset_type\":\"job\"}}"}, {"value", text()}}); })},
                                               {"outputs", list(2, [&] { return object({{"name", text()}, {"value", text()}, {"iterations", iterations(2)}}); })}})},
                     {"run_data", object({{"id", text()}, {"status", text()}, {"log_url", text()}, {"pod_name", text()}, {"message", text()},
                                          {"iterations", iterations(2)}})}})},
        };
        if (chance(150)) node.push_back({"subflow_ref", object({{"pipeline_id_ref", chance(700) ? "\"p1\"" : "\"nowhere\""}})});
        nodes += (nodes.size() > 1 ? "," : "") + (chance(5) ? wrong() : object(node));
        here.push_back(id);
      }
      nodes += "]";
      manifest_pipelines += (manifest_pipelines.size() > 1 ? "," : "") +
                            (chance(5) ? wrong() : object({{"id", "\"" + pid + "\""}, {"name", text()}, {"nodes", nodes}}));
    }
    manifest_pipelines += "]";
    std::string manifest = object({{"pipelines", manifest_pipelines}, {"primary_pipeline", "\"main\""}});
    if (chance(10)) manifest.resize(manifest.size() / 2);  // cut short
    const std::string record = object({{"run", object({{"id", "\"r\""}})},
                                       {"pipeline_runtime", object({{"flow_manifest", json::ToCompact(Value(manifest))}})}});
    decoded += ExpectKeptAsDecoded(record);
    if (HasFailure()) {
      ADD_FAILURE() << record;
      break;
    }
  }
  // Both roads taken: records that decode and records that fail.
  EXPECT_GT(decoded, kRecords / 4);
  EXPECT_LT(decoded, kRecords * 3 / 4);
}

// A large answer gives its pages back as its manifest is read: read so, it gives what it gives
// decoded whole, in one request; one whose manifest fails late is asked for again and fails as
// the whole decode words it.
TEST_F(PipelineFollow, ALargeRecordGivenBackAsReadReadsAsDecoded) {
  // Long names of escapes and characters past ASCII: few nodes, cheap to decode, and segments
  // that end among escapes.
  std::string name;
  while (name.size() < 4096) name += R"(x\u00e9\ud83d\ude00\"\\\/\n)" "\xc3\xa9";
  std::string nodes;
  for (int k = 0; nodes.size() < kGiveBackFrom + (size_t{64} << 10); ++k)
    nodes += fmt::format(R"({}{{"id":"n{}","type":"t","app_data":{{"pipeline_data":{{"name":"N{}","human_name":"{}"}},"run_data":{{"status":"Completed","log_url":"/l/{}"}}}}}})",
                         k ? "," : "", k, k, name, k);
  auto record = [](const std::string& manifest) {
    Value r = Value::MakeObject();
    r["run"]["id"] = "r";
    r["pipeline_runtime"]["flow_manifest"] = manifest;
    return json::ToCompact(r);
  };
  struct Case {
    std::string name, manifest;
    size_t requests;
  };
  const Case cases[] = {
      {"read whole", R"({"pipelines":[{"id":"main","nodes":[)" + nodes + "]}]}", 1},
      {"a node that is no record at the end", R"({"pipelines":[{"id":"main","nodes":[)" + nodes + ",7]}]}", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = record(c.manifest);
    ASSERT_GE(body.size(), kGiveBackFrom);
    platform_->Reset();
    platform_->RawRun("r-big", body);
    RunFlow got = ReadRunFlow(core::Context::Background(), PipelineCall::kRun, "p-1", "", "r-big", core::NewNoAuthAuthenticator());
    EXPECT_EQ(platform_->seen().size(), c.requests);
    const Decoded records = DecodeWhole(body);
    EXPECT_EQ(got.context, records.context);
    ASSERT_EQ(got.error.has_value(), records.error.has_value());
    if (records.error) {
      EXPECT_EQ(got.error->message(), records.error->message());
      continue;
    }
    // Every node's id, and the walked members of a few (the generated records compare them all).
    const std::vector<OfNode>& want = records.flow.Pipelines->front().Nodes.value();
    ASSERT_EQ(got.flow.pipelines.size(), 1u);
    const FlowDocument::FlowPipeline& p = got.flow.pipelines.front();
    ASSERT_EQ(p.nodes.size(), want.size());
    for (uint32_t k = 0; k < want.size(); ++k) {
      ASSERT_EQ(p.Text(p.nodes[k].id), want[k].Id);
      if (k % 4099 == 0 || k + 1 == want.size()) { EXPECT_EQ(Walked(p.Node(k)), Walked(want[k])); }
    }
  }
}

TEST_F(PipelineFollow, NestingPastTheSettingIsNotEntered) {
  // run k runs run k+1, without end
  auto chain = [](int k) {
    FNode n = Plain(fmt::format("N{}", k));
    n.label = "Run Pipeline";
    n.outputs = *json::Parse(fmt::format(
        R"([{{"name":"j","type":{{"OrielPath":{{"asset_type":"job"}}}},"value":"oriel:///projects/p/jobs/j-j-j-j-j"}},
            {{"name":"r","type":{{"OrielPath":{{"asset_type":"job_run"}}}},"value":"oriel:///projects/p/job_runs/r-r-r-r-{}"}}])",
        k + 1));
    return n;
  };
  const int limit = GetSettings().max_nesting;
  for (int k = 0; k <= limit + 2; ++k) platform_->Run(fmt::format("r-r-r-r-{}", k), {{"p", {chain(k)}}});
  FollowedRun run("p-1", "", "r-r-r-r-0", core::NewNoAuthAuthenticator());
  Capture();
  EXPECT_FALSE(printPipelineLogs(run, core::Context::Background(), "r-r-r-r-0").error);
  const std::string out = Captured();
  EXPECT_EQ(Count(out, "log /logs/N"), limit);
  EXPECT_EQ(Count(out, fmt::format("is nested deeper than {} runs; not entered", limit)), 1);
}


// ---- bounds of the walk, on a manual clock (time moves only when the test says so)

std::vector<std::string> CutBlocks(const std::string& out);

// The threads of this process.
size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The most threads seen while `fn` runs, above those before it.
size_t PeakThreadsOver(const std::function<void()>& fn) {
  const size_t before = ThreadCount();
  std::atomic<bool> done{false};
  std::atomic<size_t> peak{before};
  std::thread sampler([&] {
    while (!done.load()) {
      peak.store(std::max(peak.load(), ThreadCount()));
      std::this_thread::sleep_for(200us);
    }
  });
  fn();
  done = true;
  sampler.join();
  return peak.load() - before - 1;  // the sampler's own
}

class PipelineBounds : public PipelineFollow {
 protected:
  void SetUp() override {
    PipelineFollow::SetUp();
    GetSettings().clock = &clock_;
    width_ = std::exchange(GetSettings().follow_width, 4);
  }
  void TearDown() override {
    GetSettings().follow_width = width_;
    PipelineFollow::TearDown();
  }
  utils::ManualClock clock_;
  int width_ = 0;
  std::stop_source reader_stop_;
};

// Wide, long and diamond-chained pipelines: each node's log printed once, the threads within
// the walk's width, one read of the run for the whole walk while the clock stands still.
TEST_F(PipelineBounds, WideLongAndDiamondWalksStayBounded) {
  struct Case {
    std::string name;
    std::vector<FNode> nodes;
    int shared;  // "nodeCache has it" lines: nodes reached a second time
  };
  std::vector<FNode> wide, chain, diamonds;
  for (int i = 0; i < 400; ++i) wide.push_back(Plain(fmt::format("w{}", i)));
  for (int i = 0; i < 2000; ++i) {
    chain.push_back(Plain(fmt::format("c{}", i)));
    if (i > 0) chain.back().from = {fmt::format("c{}", i - 1)};
  }
  // d0 -> (a1, b1) -> d1 -> (a2, b2) -> d2 ...: the walk of the Part doubles at each diamond
  diamonds.push_back(Plain("d0"));
  constexpr int kDiamonds = 14;
  for (int i = 1; i <= kDiamonds; ++i) {
    for (const char* side : {"a", "b"}) {
      diamonds.push_back(Plain(fmt::format("{}{}", side, i)));
      diamonds.back().from = {fmt::format("d{}", i - 1)};
    }
    diamonds.push_back(Plain(fmt::format("d{}", i)));
    diamonds.back().from = {fmt::format("a{}", i), fmt::format("b{}", i)};
  }
  for (const Case& c : {Case{"wide", wide, 0}, Case{"chain", chain, 0}, Case{"diamonds", diamonds, kDiamonds}}) {
    SCOPED_TRACE(c.name);
    platform_->Reset();
    auto run = Followed("r-1", {{"main", c.nodes}});
    const int reads_before = platform_->reads();
    std::string out;
    const size_t threads = PeakThreadsOver([&] { out = WalkAll(*run, "main"); });
    EXPECT_LE(threads, static_cast<size_t>(GetSettings().follow_width) + 1);  // the walk's task and its width
    EXPECT_EQ(platform_->reads() - reads_before, 1);
    for (const FNode& n : c.nodes) ASSERT_EQ(Count(out, "log /logs/" + n.id + "\n"), 1) << n.id;
    EXPECT_EQ(Count(out, "log /logs/"), static_cast<int>(c.nodes.size()));
    EXPECT_EQ(Count(out, "nodeCache has it"), c.shared);
    EXPECT_EQ(CutBlocks(out), std::vector<std::string>{});
  }
}

// The run record of one pipeline "main", a -> b, each node with the status and log address given.
std::string ChainRecord(const std::vector<std::array<std::string, 3>>& nodes, bool chained = true) {
  Value list = Value::MakeArray();
  std::string before;
  for (const auto& [id, status, log] : nodes) {
    if (!chained) before.clear();
    Value n = Value::MakeObject();
    n["id"] = id;
    n["type"] = "execution_node";
    if (!before.empty()) {
      Value link = Value::MakeObject();
      link["node_id_ref"] = before;
      Value port = Value::MakeObject();
      port["id"] = "inPort";
      port["links"] = Value::MakeArray();
      port["links"].as_array().push_back(std::move(link));
      n["inputs"] = Value::MakeArray();
      n["inputs"].as_array().push_back(std::move(port));
    }
    n["app_data"]["componentLabelRef"] = "x";
    n["app_data"]["pipeline_data"]["name"] = "N-" + id;
    n["app_data"]["pipeline_data"]["human_name"] = "H-" + id;
    n["app_data"]["run_data"]["status"] = status;
    n["app_data"]["run_data"]["log_url"] = log;
    list.as_array().push_back(std::move(n));
    before = id;
  }
  Value p = Value::MakeObject();
  p["id"] = "main";
  p["nodes"] = std::move(list);
  Value flow = Value::MakeObject();
  flow["pipelines"] = Value::MakeArray();
  flow["pipelines"].as_array().push_back(std::move(p));
  Value record = Value::MakeObject();
  record["pipeline_runtime"]["flow_manifest"] = json::ToCompact(flow);
  return json::ToCompact(record);
}

// A node's log is the log of its last state: a read is shared while it is younger than the node
// retry pause (10 s), and an older one never stands in for a node's later state, however final
// the node was in it. Each step at the pause's real value, just short of it and at it.
TEST_F(PipelineBounds, AReadIsSharedOnlyWhileYoungerThanTheRetryPause) {
  const auto retry = std::exchange(GetSettings().node_retry, Settings{}.node_retry);
  const std::string first = ChainRecord({{"a", "Completed", "/logs/a"}, {"b", "Failed", "/logs/b-first"}});
  const std::string second = ChainRecord({{"a", "Completed", "/logs/a"}, {"b", "Completed", "/logs/b-second"}});
  platform_->RawRun("r-1", first);
  auto run = Followed("r-1", {{"main", {Plain("a"), Plain("b")}}});
  const std::string path = "/apis/v1beta1/runs/r-1";
  const int before = platform_->count(path);
  struct Step {
    utils::Clock::duration advance;
    const std::string* record;  // served from this step on
    std::string node;
    int reads;                  // of the run, since the first step
    std::string printed;
  };
  const Settings own;
  const Step steps[] = {
      {0s, &first, "a", 1, "log /logs/a\n"},
      // b ran again: "Running", then "Completed" with another log; the read of 0 s is 30 s old
      {30s, &second, "b", 2, "log /logs/b-second\n"},
      {own.node_retry - 1ms, &second, "a", 2, "log /logs/a\n"},
      {1ms, &second, "a", 3, "log /logs/a\n"},
      {own.node_retry - 1ms, &first, "b", 3, "log /logs/b-second\n"},
  };
  utils::OnceDeadline deadline(utils::Clock::kNever);
  const utils::Task task{{}, core::Context::Background()};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.node + " after " + std::to_string(std::chrono::duration_cast<milliseconds>(step.advance).count()) + " ms");
    clock_.Advance(step.advance);
    platform_->RawRun("r-1", *step.record);
    run->nodeCache.Clear();
    Capture();
    ASSERT_TRUE(processLogs(*run, task, "main", deadline, step.node, {}));
    const std::string out = Captured();
    EXPECT_EQ(platform_->count(path) - before, step.reads);
    EXPECT_NE(out.find(step.printed), std::string::npos) << out;
    EXPECT_EQ(out.find("b-first"), std::string::npos) << out;
  }
  GetSettings().node_retry = retry;
}

// A wait on another's read of the run is a wait like any other: it ends at the waiter's own
// deadline when the read under way stalls or outlasts it, and takes the read when it comes
// first; the reader's request is left to its own context.
TEST_F(PipelineBounds, AWaitOnAnothersReadEndsAtTheWaitersDeadline) {
  struct Case {
    std::string name;
    std::optional<utils::Clock::duration> read_takes;  // none: stalled until its reader stops
    utils::Clock::duration wait;
    bool served;
  };
  const Case cases[] = {
      {"a stalled read", std::nullopt, 15s, false},
      {"a slow read past the wait", 20s, 15s, false},
      {"a slow read within the wait", 9s, 15s, true},
      {"a slow read just within the wait", 15s - 1ms, 15s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunDocument document;
    const auto start = clock_.now();
    std::atomic<bool> fetching{false};
    auto slow_fetch = [&](const ContextPtr&) -> Result<FlowDocument> {
      fetching = true;
      if (!clock_.SleepUntil(c.read_takes ? start + *c.read_takes : utils::Clock::kNever, reader_stop_.get_token()))
        return Fail("stopped");
      return FlowDocument{};
    };
    reader_stop_ = std::stop_source();
    std::jthread reader([&] { (void)document.Get({reader_stop_.get_token(), core::Context::Background()}, slow_fetch); });
    while (!fetching) std::this_thread::yield();
    utils::testing::Watch done;
    std::optional<Result<std::shared_ptr<const RunDocument::Read>>> got;
    utils::Clock::time_point ended{};
    std::jthread waiter([&] {
      auto r = document.Get({{}, core::Context::Background()},
                            [](const ContextPtr&) -> Result<FlowDocument> { return Fail("a second read"); }, {},
                            start + c.wait);
      ended = clock_.now();
      got = std::move(r);
      done.Update([](int& v) { v = 1; });
    });
    ASSERT_TRUE(clock_.AwaitWaiterAt(start + c.wait));
    if (c.served) {
      clock_.Advance(*c.read_takes);
      ASSERT_TRUE(done.Await([](int v) { return v == 1; }));
      ASSERT_TRUE(*got) << got->error().message();
      EXPECT_EQ(ended, start + *c.read_takes);
    } else {
      clock_.Advance(c.wait - 1ms);
      EXPECT_EQ(done.value(), 0) << "the waiter gave up before its deadline";
      clock_.Advance(1ms);
      ASSERT_TRUE(done.Await([](int v) { return v == 1; }));
      ASSERT_FALSE(*got);
      EXPECT_EQ(got->error().message(), core::kContextDeadlineExceeded);
      EXPECT_EQ(ended, start + c.wait);
    }
    waiter.join();
    reader_stop_.request_stop();
    reader.join();
    EXPECT_EQ(document.reads(), 1) << "the waiter made no read of its own";
  }
}

// A read slower than the retry pause serves the walk from its arrival for that pause, so that
// a large document is read a few times in a long walk, not once a node.
TEST_F(PipelineBounds, ASlowReadIsSharedFromItsArrival) {
  const Settings own;
  const auto retry = std::exchange(GetSettings().node_retry, own.node_retry);
  RunDocument document;
  std::atomic<int> fetches{0};
  const utils::Task task{{}, core::Context::Background()};
  auto fetch = [&](const ContextPtr&) -> Result<FlowDocument> {
    if (++fetches == 1) clock_.SleepFor(3 * own.node_retry, {});  // the first read takes 30 s
    return FlowDocument{};
  };
  std::jthread first([&] { EXPECT_TRUE(document.Get(task, fetch, {}, utils::Clock::kNever)); });
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  clock_.Advance(3 * own.node_retry);
  first.join();
  struct Step {
    utils::Clock::duration advance;
    int fetches;
  };
  for (const Step& step : {Step{0s, 1}, Step{own.node_retry - 1ms, 1}}) {
    clock_.Advance(step.advance);
    EXPECT_TRUE(document.Get(task, fetch, {}, utils::Clock::kNever));
    EXPECT_EQ(fetches.load(), step.fetches);
  }
  // a pause after its arrival, the next node asks for a read of its own
  clock_.Advance(1ms);
  EXPECT_TRUE(document.Get(task, fetch, {}, utils::Clock::kNever));
  EXPECT_EQ(fetches.load(), 2);
  GetSettings().node_retry = retry;
}

// Once the end took over at the final state, no walker begins a block: a pause between two asks
// of a node ends at once, a node is not asked (no read of the run, no log), a claim is refused.
// A block under way stays the walker's: the end sees it held until it ends, and out once it went
// out, so that it is neither printed twice nor left.
TEST_F(PipelineBounds, OnceTheEndTookOverNoWalkBeginsABlock) {
  platform_->Reset();
  platform_->Run("r-1", {{"main", {Plain("a"), Plain("b")}}});
  FollowedRun run("p-1", "", "r-1", core::NewNoAuthAuthenticator());
  const utils::Task task{{}, core::Context::Background()};
  const std::string main_id = "main";
  const NodeScope scope = run.Scope(main_id);
  ASSERT_EQ(run.nodeCache.ClaimLog(scope, "a", {}), NodeCache::Claim::kMine);
  ASSERT_EQ(run.nodeCache.ClaimLog(scope, "c", {}), NodeCache::Claim::kMine);
  auto paused = std::async(std::launch::async, [&] { run.PauseBeforeAsking(clock_.After(GetSettings().node_retry), {}); });
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  run.EndWalks();
  // Ended by the end's start, not by the clock.
  EXPECT_EQ(paused.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(run.nodeCache.ClaimLog(scope, "b", {}), NodeCache::Claim::kClosed);
  EXPECT_TRUE(run.nodeCache.Held(scope, "a", {}));
  EXPECT_FALSE(run.nodeCache.Held(scope, "b", {}));
  Capture();
  utils::OnceDeadline deadline(utils::Clock::kNever);
  EXPECT_FALSE(processLogs(run, task, "main", deadline, "b", {}));
  EXPECT_EQ(Captured(), "");
  EXPECT_EQ(platform_->reads(), 0);
  run.nodeCache.EndLog(scope, "a", {}, true);
  EXPECT_FALSE(run.nodeCache.Held(scope, "a", {}));
  EXPECT_TRUE(run.nodeCache.LogDone(scope, "a", {}));
  // A block that ended without going out is no longer held, and not out: the end's to print.
  run.nodeCache.EndLog(scope, "c", {}, false);
  EXPECT_FALSE(run.nodeCache.Held(scope, "c", {}));
  EXPECT_FALSE(run.nodeCache.LogDone(scope, "c", {}));
}

// Loops nested past the limit, or over their own pipeline: one line, then the node after the
// outermost loop; nothing repeats.
TEST_F(PipelineBounds, LoopsTooDeepEndAtOnce) {
  const int limit = GetSettings().max_nesting;
  std::vector<FPipeline> nested = {{"main", {FNode{.id = "L0", .loop = "p1"}, Plain("Z")}}};
  nested[0].nodes[1].from = {"L0"};
  for (int k = 1; k <= limit + 1; ++k) nested.push_back({fmt::format("p{}", k), {FNode{.id = fmt::format("L{}", k), .loop = fmt::format("p{}", k + 1)}}});
  // the body of the cut loop's loop holds the node whose log is not printed
  nested.push_back({fmt::format("p{}", limit + 2), {Plain("X")}});
  std::vector<FPipeline> own = {{"main", {FNode{.id = "L", .loop = "main"}, Plain("Z")}}};
  own[0].nodes[1].from = {"L"};
  struct Case {
    std::string name;
    std::vector<FPipeline> pipelines;
    std::string loop;  // the one cut off
    std::vector<std::string> named;  // the logs not printed
  };
  const std::string cut_path = PathText(IterationPath(static_cast<size_t>(limit) + 1, 0));
  for (const Case& c : {Case{"nested", nested, fmt::format("L{}", limit), {"X " + cut_path}},
                        Case{"its own pipeline", own, "L", {}}}) {
    SCOPED_TRACE(c.name);
    platform_->Reset();
    auto run = Followed("r-1", c.pipelines);
    std::optional<Error> result;
    const std::string out = WalkAll(*run, "main", &result);
    EXPECT_FALSE(result);
    EXPECT_EQ(Count(out, "is nested deeper than"), 1) << out.substr(0, 2000);
    EXPECT_EQ(Count(out, fmt::format("Loop node {} is nested deeper than {} loops; its iterations are not followed\n",
                                     c.loop, limit)),
              1)
        << out.substr(0, 2000);
    EXPECT_EQ(Count(out, "log /logs/Z\n"), 1);
    // named: what was not printed, never a loop node or a node printed already
    run->Reopen();
    EXPECT_EQ(run->NotPrinted({"main"}), c.named);
  }
}

// A loop body whose start node has no run data yet waits for the next poll and then prints
// each iteration, instead of racing through iterations it cannot see.
TEST_F(PipelineBounds, ALoopBodyNotStartedWaitsForThePoll) {
  FNode x = Plain("X");
  x.iterations = Iterations("X", {2});
  x.run_after = 2;  // the map's read and the walk's first read see no run data
  auto run = Followed("r-1", {{"main", {FNode{.id = "L", .loop = "body", .status = "Running"}}}, {"body", {x}}});
  utils::OnceDeadline deadline(utils::Clock::kNever);
  Walk walk;
  Capture();
  utils::TaskGroup group;
  StartWalk(group, *run, "main", deadline, walk);
  ASSERT_TRUE(clock_.AwaitWaiterAt(clock_.After(GetSettings().node_retry)));
  EXPECT_EQ(platform_->reads(), 2);
  EXPECT_FALSE(walk.done);
  clock_.Advance(GetSettings().node_retry);
  ASSERT_TRUE(walk.Await());
  group.join();
  const std::string out = Captured();
  EXPECT_FALSE(walk.result);
  EXPECT_EQ(Count(out, "Returning skipped"), 0);
  EXPECT_EQ(Count(out, "log /logs/X/0\n"), 1);
  EXPECT_EQ(Count(out, "log /logs/X/1\n"), 1);
  EXPECT_EQ(platform_->reads(), 3);
}

// Nodes that start late are awaited, poll by poll, while the run goes on; a loop body node
// that never runs is skipped in each iteration its loop finished and ends with the loop; once
// the run is final a node without run data is skipped (or past its loop's end). Each node's log
// once, no clock moved but for the polls.
TEST_F(PipelineBounds, NodesWithoutRunDataOneRule) {
  const auto retry = GetSettings().node_retry;
  {
    SCOPED_TRACE("late chain");
    FNode a = Plain("a"), b = Plain("b");
    b.from = {"a"};
    b.run_after = 3;  // the map's read and two polls see no run data
    auto run = Followed("r-1", {{"main", {a, b}}});
    utils::OnceDeadline deadline(utils::Clock::kNever);
    Walk walk;
    Capture();
    utils::TaskGroup group;
    StartWalk(group, *run, "main", deadline, walk);
    int polls = 0;
    while (!walk.done && polls < 10) {
      if (!clock_.AwaitWaiterAt(clock_.After(retry), 2s)) continue;
      clock_.Advance(retry);
      ++polls;
    }
    ASSERT_TRUE(walk.Await());
    group.join();
    const std::string out = Captured();
    EXPECT_EQ(Count(out, "Returning skipped"), 0) << out;
    EXPECT_EQ(Count(out, "log /logs/a\n"), 1);
    EXPECT_EQ(Count(out, "log /logs/b\n"), 1);
    EXPECT_EQ(polls, 2);
  }
  {
    SCOPED_TRACE("loop body node that never runs");
    platform_->Reset();
    FNode loop{.id = "L", .loop = "body"};
    loop.iterations = Iterations("L", {3});
    FNode x = Plain("X");
    x.iterations = Iterations("X", {3});
    FNode y = Plain("Y");
    y.run = false;
    FNode z = Plain("Z");
    z.from = {"L"};
    auto run = Followed("r-1", {{"main", {loop, z}}, {"body", {x, y}}});
    std::optional<Error> result;
    const std::string out = WalkAll(*run, "main", &result);
    EXPECT_FALSE(result);
    for (const char* log : {"/logs/X/0", "/logs/X/1", "/logs/X/2", "/logs/Z"})
      EXPECT_EQ(Count(out, std::string("log ") + log + "\n"), 1) << log << out;
    EXPECT_EQ(Count(out, "Returning skipped Y"), 3) << out;
  }
  {
    SCOPED_TRACE("final run, a loop that lists no iterations");
    platform_->Reset();
    FNode y = Plain("Y");
    y.run = false;
    FNode z = Plain("Z");
    z.from = {"L"};
    auto run = Followed("r-1", {{"main", {FNode{.id = "L", .loop = "body"}, z}}, {"body", {y}}});
    run->final = true;
    const std::string out = WalkAll(*run, "main");
    EXPECT_EQ(Count(out, "log /logs/Z\n"), 1) << out;
    EXPECT_EQ(Count(out, "Returning skipped"), 0) << out;
  }
}

// A node that is still running holds no key: the finished nodes of its pipeline are printed
// at once (the clock never moves, so a wait for the key would never end).
TEST_F(PipelineBounds, RunningNodesHoldNoKey) {
  std::vector<FNode> nodes;
  for (int i = 0; i < 6; ++i) {
    nodes.push_back(Plain(fmt::format("r{}", i)));
    nodes.back().status = "Running";
  }
  FNode b = Plain("B"), c = Plain("C");
  c.from = {"B"};
  nodes.insert(nodes.begin(), b);  // in the first of the walk's bounded batch
  nodes.push_back(c);
  auto run = Followed("r-1", {{"main", nodes}});
  utils::OnceDeadline deadline(utils::Clock::kNever);
  Walk walk;
  Capture();
  const size_t threads = PeakThreadsOver([&] {
    utils::TaskGroup group;
    StartWalk(group, *run, "main", deadline, walk);
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (platform_->count("/logs/C") == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    group.stop();
    EXPECT_TRUE(walk.Await());
    group.join();
  });
  EXPECT_LE(threads, static_cast<size_t>(GetSettings().follow_width) + 1);
  const std::string out = Captured();
  EXPECT_EQ(Count(out, "log /logs/B\n"), 1);
  EXPECT_EQ(Count(out, "log /logs/C\n"), 1);
  EXPECT_EQ(platform_->count("/logs/r0"), 0);  // not final: its log is not asked for
  EXPECT_EQ(CutBlocks(out), std::vector<std::string>{});
}

// At a loop's end the body is not walked past it, with no pause (the clock never moves), and
// two loops over one body, at one level or two, end: each log once, no spin.
TEST_F(PipelineBounds, LoopEndsAreNotWalkedPastAndSharedBodiesEnd) {
  std::vector<FNode> chain;
  for (int i = 0; i < 100; ++i) {
    chain.push_back(Plain(fmt::format("c{}", i)));
    chain.back().iterations = Iterations(chain.back().id, {2});
    if (i > 0) chain.back().from = {fmt::format("c{}", i - 1)};
  }
  FNode z = Plain("Z");
  z.from = {"L"};
  FNode x = Plain("X");
  x.iterations = Iterations("X", {2});
  FNode xx = Plain("X");
  xx.iterations = Iterations("X", {2, 2});
  struct Case {
    std::string name;
    std::vector<FPipeline> pipelines;
    int logs;
  };
  const std::vector<Case> cases = {
      {"long body", {{"main", {FNode{.id = "L", .loop = "body"}, z}}, {"body", chain}}, 201},
      {"one level", {{"main", {FNode{.id = "LA", .loop = "S"}, FNode{.id = "LB", .loop = "S"}}}, {"S", {x}}}, 2},
      {"two levels",
       {{"main", {FNode{.id = "L1", .loop = "B"}}},
        {"B", {FNode{.id = "L2", .loop = "S"}, FNode{.id = "L3", .loop = "S"}}},
        {"S", {xx}}},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->Reset();
    auto run = Followed("r-1", c.pipelines);
    std::optional<Error> result;
    const std::string out = WalkAll(*run, "main", &result);
    EXPECT_EQ(Count(out, "log /logs/"), c.logs) << out.substr(0, 3000);
    EXPECT_LE(Count(out, "nodeCache has it"), 8) << out.substr(0, 3000);
    int asked = 0;
    for (const Seen& seen : platform_->seen()) asked += seen.path.starts_with("/logs/");
    EXPECT_EQ(asked, c.logs);
  }
}

// A node log answered 429 is asked again after the Retry-After it names (not the shorter
// pause); one that never comes is named, its block saying why.
TEST_F(PipelineBounds, NodeLogsRetryHonouringRetryAfter) {
  platform_->Run("r-1", {{"main", {Plain("F"), Plain("G")}}});
  platform_->Throttle("/logs/F", 1, "7");
  platform_->FailLog("/logs/G");
  FollowedRun run("p-1", "", "r-1", core::NewNoAuthAuthenticator());
  PrintedLogs printed;
  Capture();
  std::thread print([&] { printed = printPipelineLogs(run, core::Context::Background(), "r-1"); });
  ASSERT_TRUE(clock_.AwaitWaiterAt(clock_.After(7s)));
  clock_.Advance(7s);
  for (int i = 1; i < GetSettings().node_log_tries; ++i) {
    ASSERT_TRUE(clock_.AwaitWaiterAt(clock_.After(GetSettings().log_pause)));
    clock_.Advance(GetSettings().log_pause);
  }
  print.join();
  const std::string out = Captured();
  EXPECT_FALSE(printed.error);
  EXPECT_EQ(Count(out, "log /logs/F\n"), 1) << out;
  EXPECT_EQ(platform_->count("/logs/F"), 2);
  EXPECT_EQ(platform_->count("/logs/G"), GetSettings().node_log_tries);
  EXPECT_EQ(printed.unread, std::vector<std::string>{"G"});
  EXPECT_EQ(Count(out, "The node's log could not be read: log store down"), 1) << out;
}

// Node logs reach the terminal with line feeds and tabs kept, other control characters and
// bytes that are no UTF-8 shown; the free-form item values of iterations print with sorted keys;
// a stopped print prints nothing more.
TEST_F(PipelineFollow, PrintedRunText) {
  const std::string hostile = "a\x1b[2Jb\x07\r\b\u200f\tc\nd";
  const std::string shown = "a\\x1b[2Jb\\x07\\r\\x08\\u200f\tc\nd";  // a bidirectional mark is a control too
  FNode n = Plain("N");
  FNode it = Plain("I");
  it.log = false;
  it.iterations = *json::Parse(R"([{"iteration_number":0,"status":"Completed","log_url":"/logs/I/0",
                                    "iteration_item_value":{"zeta":1,"alpha":{"y":2,"b":3}}}])");
  platform_->Run("r-1", {{"main", {n, it}}});
  platform_->LogBody("/logs/N", hostile);
  platform_->LogBody("/logs/I/0", hostile);
  FollowedRun run("p-1", "", "r-1", core::NewNoAuthAuthenticator());
  Capture();
  EXPECT_FALSE(printPipelineLogs(run, core::Context::Background(), "r-1").error);
  std::string out = Captured();
  EXPECT_EQ(Count(out, shown), 2) << out;
  for (char raw : {'\x1b', '\x07', '\r', '\b'}) EXPECT_EQ(out.find(raw), std::string::npos) << int(raw);
  const size_t alpha = out.find("\"alpha\""), zeta = out.find("\"zeta\""), b = out.find("\"b\""), y = out.find("\"y\"");
  ASSERT_NE(zeta, std::string::npos) << out;
  EXPECT_LT(alpha, zeta);
  EXPECT_LT(b, y);

  // a long log goes out as it is read, block by block, no character cut between two blocks
  std::string big, big_shown;
  for (int i = 0; i < 700000; ++i) {  // 5 bytes each: past several blocks, cut anywhere
    big += "\u00e9\u0085x";
    big_shown += "\u00e9\\u0085x";
  }
  platform_->Run("r-3", {{"main", {Plain("B")}}});
  platform_->LogBody("/logs/B", big);
  Capture();
  EXPECT_FALSE(printPipelineLogs(run, core::Context::Background(), "r-3").error);
  out = Captured();
  EXPECT_EQ(Count(out, big_shown), 1);
  EXPECT_EQ(out.find("\u0085"), std::string::npos);

  // a log cut while read says why on a line of its own, whether its text ended its line or not
  for (const std::string& text : {std::string("LOGread"), std::string("LOGread\n")}) {
    platform_->Run("r-4", {{"main", {Plain("C")}}});
    platform_->On("GET", "/logs/C", [text](core::HttpRequest&) {
      core::HttpResponse r;
      r.status = 200;
      r.body = std::make_shared<CutBody>(text);
      return Result<core::HttpResponse>(std::move(r));
    });
    Capture();
    (void)printPipelineLogs(run, core::Context::Background(), "r-4");
    out = Captured();
    EXPECT_NE(out.find("\nLOGread\nconnection reset by peer Error reading response\n"), std::string::npos) << out;
  }

  // the walk's own blocks too
  auto followed = Followed("r-2", {{"main", {n}}});
  out = WalkAll(*followed, "main");
  EXPECT_EQ(Count(out, shown), 1) << out;

  // a cancelled print asks for nothing and prints nothing
  platform_->Reset();
  platform_->Run("r-1", {{"main", {n, it}}});
  auto ctx = core::Context::WithCancel();
  ctx->Cancel();
  Capture();
  (void)printPipelineLogs(run, ctx, "r-1");
  EXPECT_EQ(Captured(), "");
  EXPECT_EQ(platform_->count("/logs/N"), 0);
}

// ---- random walks

// A pipeline of random nodes: some fed by earlier ones, some loops (three deep at most) over a
// body pipeline of their own, each node final after a random number of reads of the run.
void AddRandomPipeline(std::mt19937& rng, std::vector<FPipeline>& out, const std::string& id,
                       const std::vector<int>& counts, int& budget, int& serial) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  FPipeline p{id, {}};
  const int n = pick(1, std::max(1, std::min(budget, counts.empty() ? 20 : 4)));
  for (int i = 0; i < n && budget > 0; ++i, --budget) {
    FNode node = Plain(fmt::format("n{}", serial++));
    if (i > 0 && pick(0, 9) < 6)
      for (int k = pick(1, 2); k > 0; --k) node.from.push_back(p.nodes[pick(0, i - 1)].id);
    if (counts.size() < 3 && budget > 1 && pick(0, 9) < 2) {
      node.loop = "body-" + node.id;
      std::vector<int> inner = counts;
      inner.push_back(pick(1, 2));
      --budget;
      AddRandomPipeline(rng, out, node.loop, inner, budget, serial);
      ++budget;  // this node's own share is taken by the loop below
    } else {
      node.ready_after = pick(0, 4);
      if (!counts.empty()) node.iterations = Iterations(node.id, counts);
    }
    p.nodes.push_back(std::move(node));
  }
  out.push_back(std::move(p));
}

// Every log line sits in a whole block: its node's header and a rule before it, a rule after.
std::vector<std::string> CutBlocks(const std::string& out) {
  std::vector<std::string> lines, cut;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  const std::string rule(50, '-');
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with("log /logs/")) continue;
    const std::string rest = lines[i].substr(10);
    const std::string id = rest.substr(0, rest.find('/'));
    const bool whole = i >= 2 && i + 1 < lines.size() && lines[i - 1] == rule && lines[i + 1] == rule &&
                       lines[i - 2].starts_with("Node ID:  " + id + " (");
    if (!whole) cut.push_back(lines[i]);
  }
  return cut;
}

TEST_F(PipelineFollow, RandomWalksEndPrintOnceAndKeepBlocksWhole) {
  std::mt19937 rng(20261218);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  constexpr int kWalks = 300;
  constexpr auto kJoinBound = 5s;
  // The node's own tries come at once here; the walk's pause between asks stays.
  Settings& s = GetSettings();
  const auto log_pause = std::exchange(s.log_pause, 0ms);
  for (int w = 0; w < kWalks; ++w) {
    SCOPED_TRACE(w);
    platform_->Reset();
    std::vector<FPipeline> flow;
    int budget = pick(1, 50), serial = 0;
    AddRandomPipeline(rng, flow, "main", {}, budget, serial);
    auto run = Followed("r-1", flow);
    // 0: to its end; 1: a deadline; 2: a stop; 3: both, each at a random point of the walk
    const int ending = pick(0, 3);
    const auto at = std::chrono::milliseconds(pick(0, 25));
    utils::OnceDeadline deadline(ending & 1 ? utils::SteadyClock().After(at) : utils::Clock::kNever);
    Walk walk;
    Capture();
    {
      utils::TaskGroup group;
      StartWalk(group, *run, "main", deadline, walk);
      if (ending & 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 25)));
        group.stop();
      }
      ASSERT_TRUE(walk.Await(ending ? std::chrono::milliseconds(kJoinBound) : kLimit));
      const auto stopped = std::chrono::steady_clock::now();
      group.stop();
      group.join();
      EXPECT_LT(std::chrono::steady_clock::now() - stopped, kJoinBound);
    }
    const std::string out = Captured();
    EXPECT_EQ(CutBlocks(out), std::vector<std::string>{});
    for (const FPipeline& p : flow) {
      if (p.id != "main") continue;
      for (const FNode& n : p.nodes) {
        if (!n.loop.empty()) continue;
        const int printed = Count(out, "log /logs/" + n.id + "\n");
        EXPECT_LE(printed, 1) << n.id;
        if (ending == 0) { EXPECT_EQ(printed, 1) << n.id; }
      }
    }
  }
  s.log_pause = log_pause;
}

// ---- print turns

// A manual clock that counts, for each thread marked a waiter, how often a wait of its looked
// at its condition: once on entry and once at each wake-up.
class WakeCountingClock : public utils::ManualClock {
 public:
  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::stop_token stop,
                 time_point deadline, const std::function<bool()>& pred) override {
    const int me = waiter_;
    return ManualClock::WaitUntil(cv, lock, stop, deadline, [&] {
      if (me >= 0) looks_[static_cast<size_t>(me)].fetch_add(1);
      return pred();
    });
  }
  inline static thread_local int waiter_ = -1;
  std::array<std::atomic<int>, 400> looks_{};
};

// Each print turn wakes the next holder alone: over a queue of 400 waiting turns, every waiter
// looks at its condition about twice (a wake-up of all at each hand-over makes it 200 times on
// average), and the turns are held in the order they were asked for.
TEST_F(PipelineFollow, AHandOverWakesOnlyTheNextTurn) {
  WakeCountingClock clock;
  GetSettings().clock = &clock;
  constexpr int kWaiters = 400;
  std::mutex order_mu;
  std::vector<int> order;
  {
    PrinterTask task;
    std::optional<Printer::Turn> first(std::in_place);
    ASSERT_TRUE(first->held());
    std::vector<std::jthread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
      waiters.emplace_back([&, i] {
        WakeCountingClock::waiter_ = i;
        Printer::Turn turn;
        EXPECT_TRUE(turn.held()) << i;
        std::lock_guard lock(order_mu);
        order.push_back(i);
      });
      // in the queue before the next asks
      const auto until = std::chrono::steady_clock::now() + kLimit;
      while (clock.looks_[static_cast<size_t>(i)].load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      ASSERT_GT(clock.looks_[static_cast<size_t>(i)].load(), 0) << i;
    }
    first.reset();
  }
  std::vector<int> in_turn(kWaiters);
  for (int i = 0; i < kWaiters; ++i) in_turn[static_cast<size_t>(i)] = i;
  EXPECT_EQ(order, in_turn);
  int looks = 0, most = 0;
  for (const auto& l : clock.looks_) {
    looks += l.load();
    most = std::max(most, l.load());
  }
  // A spurious wake-up now and then is allowed for.
  EXPECT_LE(looks, 3 * kWaiters);
  EXPECT_LE(most, 6);
}

// ---- the wait of a run, whole, on a manual clock that moves only while every other thread waits

struct Against;

class PipelineWait : public PipelineFollow {
 protected:
  void SetUp() override {
    PipelineFollow::SetUp();
    Settings& s = GetSettings();
    const Settings own;
    // Every pause at the value the command uses.
    s.run_poll = own.run_poll;
    s.log_pause = own.log_pause;
    s.event_log_pause = own.event_log_pause;
    s.node_retry = own.node_retry;
    s.iteration_pause = own.iteration_pause;
    s.pipeline_lookup_pause = own.pipeline_lookup_pause;
    s.follower_wait = own.follower_wait;
    s.clock = &clock_;
    jobs_http_ = Jobs()->Service->GetHTTPClient();
    Jobs()->Service->SetHTTPClient(std::make_shared<core::HttpClient>(platform_));
    start_ = clock_.now();
    auto json = [](std::string body) {
      core::HttpResponse r;
      r.status = 200;
      r.header.Set("Content-Type", "application/json");
      r.body = core::MakeStringReader(std::move(body));
      return r;
    };
    platform_->On("GET", "/apis/v1beta1/pipelines/pl-1", [=](core::HttpRequest&) { return json(R"({"id":"pl-1","name":"P"})"); });
    platform_->On("GET", "/v2/jobs/j-1", [=](core::HttpRequest&) {
      return json(R"({"metadata":{"asset_id":"j-1"},"entity":{"job":{"asset_ref":"pl-1","asset_ref_type":"orchestration_flow"}}})");
    });
    platform_->On("POST", "/v2/jobs/j-1/runs", [=](core::HttpRequest&) { return json(RunState("Starting")); });
  }
  void TearDown() override {
    Jobs()->Service->SetHTTPClient(jobs_http_);
    PipelineFollow::TearDown();
  }
  static std::string RunState(const std::string& state) {
    return R"({"metadata":{"asset_id":"a-1"},"entity":{"job_run":{"runtime_job_id":"rt-1","state":")" + state + R"("}}})";
  }
  static core::HttpResponse Answer(int status, std::string body, std::string retry_after = {}) {
    core::HttpResponse r;
    r.status = status;
    r.header.Set("Content-Type", "application/json");
    if (!retry_after.empty()) r.header.Set("Retry-After", retry_after);
    r.body = core::MakeStringReader(std::move(body));
    return r;
  }
  // An answer of a sequence: its status and body, after a delay on the manual clock (none:
  // `stalled`, it never comes).
  struct Scripted {
    int status = 200;
    std::string body;
    utils::Clock::duration delay{};
    bool stalled = false;
  };
  // The answers in turn, the last repeating; a delayed one ends early with its request's context.
  Platform::Route InTurn(std::vector<Scripted> answers) {
    auto at = std::make_shared<std::atomic<size_t>>(0);
    return [this, answers = std::move(answers), at](core::HttpRequest& request) -> Result<core::HttpResponse> {
      const Scripted& a = answers[std::min(at->fetch_add(1), answers.size() - 1)];
      if (a.stalled) return Stalled(request);
      for (const auto until = clock_.now() + a.delay; clock_.now() < until;) {
        if (request.ctx && request.ctx->Done()) return Fail(*request.ctx->Err());
        clock_.SleepUntil(std::min(until, clock_.now() + 100ms), {});
      }
      return Answer(a.status, a.body);
    };
  }
  // The time since the run began, on the manual clock.
  utils::Clock::duration Since() const { return clock_.now() - start_; }
  // A request that never answers: it ends with its context (or, the fault caught, after the
  // real-time limit).
  static Result<core::HttpResponse> Stalled(core::HttpRequest& request) {
    if (request.ctx) (void)request.ctx->SleepFor(kLimit);
    return Fail(request.ctx && request.ctx->Err() ? *request.ctx->Err() : Error("stalled"));
  }
  // The run's state polls: "Running" until `final_at`, then `final`.
  void States(utils::Clock::duration final_at, std::string final = "Completed") {
    platform_->On("GET", "/v2/jobs/j-1/runs/rt-1", [=, this](core::HttpRequest&) {
      return Answer(200, RunState(Since() >= final_at ? final : "Running"));
    });
  }

  struct Ended {
    PipelineOutcome outcome;
    std::string out;
    utils::Clock::duration took{};
    // With `stamped`: when the last node log line was written, since the run began, and when
    // each log's line was ("/logs/a").
    utils::Clock::duration last_log{};
    std::map<std::string, utils::Clock::duration> printed_at;
  };
  // runPipeline with the wait given; the clock moves a step whenever every other thread waits.
  // With `lines`, standard output is a pipe whose reader leaves after that many lines
  // (`run-pipeline ... | head -3`); `out` is then empty. `stamped`: a pipe whose reader keeps
  // everything and notes when each node log line came; a reader woken by a write is runnable
  // until it read it, so the clock has not moved since the write.
  Ended RunWaiting(int64_t wait, utils::Clock::duration step = 100ms, int lines = 0, bool stamped = false) {
    Ended e;
    std::atomic<bool> done{false};
    int saved = -1;
    std::thread head;
    std::string piped;
    auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
    if (lines > 0 || stamped) {
      std::fflush(stdout);
      saved = ::dup(1);
      int fds[2];
      EXPECT_EQ(::pipe(fds), 0);
      ::dup2(fds[1], 1);
      ::close(fds[1]);
      if (stamped) {
        head = std::thread([this, fd = fds[0], &e, &piped] {
          std::array<char, 4096> buf;
          size_t line = 0;  // where the line not ended yet begins
          for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) {
            piped.append(buf.data(), static_cast<size_t>(n));
            for (size_t end; (end = piped.find('\n', line)) != std::string::npos; line = end + 1)
              if (piped.compare(line, 10, "log /logs/") == 0) e.printed_at[piped.substr(line + 4, end - line - 4)] = e.last_log = Since();
          }
          ::close(fd);
        });
      } else {
        head = std::thread([fd = fds[0], lines] {
          int seen = 0;
          char c;
          while (seen < lines && ::read(fd, &c, 1) == 1) seen += c == '\n';
          ::close(fd);
        });
      }
    } else {
      Capture();
    }
    std::thread run([&] {
      e.outcome = runPipeline(core::Context::Background(), {.project_id = "p-1", .pipeline_id = "pl-1", .job_id = "j-1",
                                                           .wait = wait, .authenticator = core::NewNoAuthAuthenticator()});
      done = true;
    });
    utils::testing::AdvanceWhileOthersWait(clock_, step, done, 4 * kLimit);
    run.join();
    e.took = Since();
    if (stamped) {
      (void)lib::io::Print(RunOutcomeText(e.outcome.code, 0, true, e.outcome.incomplete));
      std::fflush(stdout);
      ::dup2(saved, 1);
      ::close(saved);
      head.join();
      e.out = std::move(piped);
    } else if (lines > 0) {
      std::fflush(stdout);
      ::dup2(saved, 1);
      ::close(saved);
      lib::io::internal::ForgetLostOutput();  // the loss was this case's own
      head.join();
      // The printer's failure stays until a printer task starts again.
      PrinterTask again;
    } else {
      // The command's last lines, as run-pipeline prints them.
      (void)lib::io::Print(RunOutcomeText(e.outcome.code, 0, true, e.outcome.incomplete));
      e.out = Captured();
    }
    std::signal(SIGPIPE, old_pipe);
    return e;
  }

  // Each case followed, then printed by the logs command over its final documents.
  void RunAgainstTheLogsCommand(const std::vector<Against>& cases);
  // The case followed, and the logs command's print of its final documents.
  std::pair<Ended, std::string> FollowThenPrint(const Against& k);

  utils::ManualClock clock_;
  utils::Clock::time_point start_;
  std::shared_ptr<core::HttpClient> jobs_http_;
};

// One pipeline of one node "a" whose log is its own, "Completed" from `final_at` on.
std::string OneNodeRun(bool final) {
  return ChainRecord({{"a", final ? "Completed" : "Running", "/logs/a"}});
}
std::string Started(std::vector<std::string> runs, std::vector<std::string> more = {}) {
  Value logs = Value::MakeArray();
  int at = 0;
  auto add = [&](const std::string& message) {
    Value e = Value::MakeObject();
    e["created_at"] = fmt::format("t{}", at++);
    e["event_type"] = "INFO";
    e["message"] = message;
    logs.as_array().push_back(std::move(e));
  };
  for (const std::string& r : runs) add("Pipeline started (PipelineRun: " + r + ")");
  for (const std::string& m : more) add(m);
  Value body = Value::MakeObject();
  body["logs"] = std::move(logs);
  return json::ToCompact(body);
}

// A wait on a walker's read of the run (stalled for good) ends at the command's deadline: the
// lookup of a pipeline started at 11 s waits on the walker's read made at 10 s, and the command
// ends at its 15 s, not at the transport's stall limit; after the final state the read waits no
// longer than the drain.
TEST_F(PipelineWait, AWaitOnAStalledReadEndsAtTheDeadline) {
  struct Case {
    std::string name;
    int64_t wait;
    std::optional<utils::Clock::duration> final_at;
    utils::Clock::duration ends_by;
    std::string line;
    bool second_entry;  // a second pipeline start at 11 s
  };
  const Settings own;
  const Case cases[] = {
      {"a lookup waits on the walker's stalled read", 15, std::nullopt, 15s + 1s,
       "Timeout occured before Job run completed\n", true},
      // the final state seen at the next poll (2 polls apart), the drain after it
      {"the read after the final state", 30, 12s, 12s + 2 * own.run_poll + own.follower_wait + 1s,
       "------------------- JOB STATE  Completed\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->Reset();
    SetUp();
    std::atomic<int> reads{0};
    // The map's read and the walker's first answer; the walker's retry at 10 s stalls.
    platform_->On("GET", "/apis/v1beta1/runs/rt-1", [&](core::HttpRequest& r) -> Result<core::HttpResponse> {
      if (++reads > 2) return Stalled(r);
      return Answer(200, OneNodeRun(false));
    });
    platform_->On("GET", "/apis/v1beta1/runs/rt-1/logs", [&, this](core::HttpRequest&) {
      return Answer(200, !c.second_entry || Since() < 11s ? Started({"aaaa-bbbb-cccc-dddd-eeee"})
                                       : Started({"aaaa-bbbb-cccc-dddd-eeee", "ffff-ffff-ffff-ffff-ffff"}));
    });
    States(c.final_at.value_or(utils::Clock::duration::max()));
    Ended e = RunWaiting(c.wait);
    EXPECT_FALSE(e.outcome.error) << e.outcome.context << ": " << (e.outcome.error ? e.outcome.error->message() : "");
    EXPECT_NE(e.out.find(c.line), std::string::npos) << e.out;
    EXPECT_LE(e.took, c.ends_by) << std::chrono::duration_cast<milliseconds>(e.took).count() << " ms\n" << e.out;
    EXPECT_GE(reads.load(), 3) << "the walker's retry came";
    TearDown();
  }
}

// The event log after the final state: the end never waits for the feed's pause after a failed
// fetch (of 1 s, 5 s or 300 s): the command ends once the end's walk is done, the feed says that
// it did not read the run's last entries, and the state line is still printed once, before the
// outcome lines.
TEST_F(PipelineWait, TheEndNeverWaitsForTheFeedsPause) {
  struct Case {
    std::string name;
    int64_t wait;
    int status;  // of the fetches from 4.5 s to 7 s (the first from 0 s when `first_only`)
    std::string retry_after;
    bool first_only;
    std::vector<std::string> lines, absent;
    utils::Clock::duration ends_by;
  };
  const Settings own;
  const std::string said = "Failed to call get pipeline run logs for  rt-1  Error: ";
  const Case cases[] = {
      {"503, Retry-After 1 s", 30, 503, "1", false, {said, "log /logs/a\n"}, {"Message:      LAST ENTRY\n"},
       5s + 2 * own.run_poll + 1s},
      {"429, Retry-After 5 s", 30, 429, "5", false, {said, "log /logs/a\n"}, {"Message:      LAST ENTRY\n"},
       5s + 2 * own.run_poll + 1s},
      {"429, Retry-After 300 s at once", 20, 429, "300", true, {said}, {"Message:      LAST ENTRY\n"},
       5s + 2 * own.run_poll + 1s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->Reset();
    SetUp();
    platform_->On("GET", "/apis/v1beta1/runs/rt-1", [](core::HttpRequest&) { return Answer(200, OneNodeRun(true)); });
    platform_->On("GET", "/apis/v1beta1/runs/rt-1/logs", [&, this](core::HttpRequest&) {
      const auto t = Since();
      if (c.first_only ? t < 100ms : (t >= 4500ms && t < 7s))
        return Answer(c.status, R"({"errors":[{"message":"slow down"}]})", c.retry_after);
      return Answer(200, t < 5300ms ? Started({"aaaa-bbbb-cccc-dddd-eeee"})
                                    : Started({"aaaa-bbbb-cccc-dddd-eeee"}, {"LAST ENTRY"}));
    });
    States(5s);
    Ended e = RunWaiting(c.wait);
    EXPECT_FALSE(e.outcome.error) << e.outcome.context << ": " << (e.outcome.error ? e.outcome.error->message() : "");
    EXPECT_EQ(e.outcome.code, 0);
    EXPECT_EQ(Count(e.out, "------------------- JOB STATE  Completed\n"), 1) << e.out;
    EXPECT_LT(e.out.find("------------------- JOB STATE"), e.out.find("Job run successful")) << e.out;
    for (const std::string& line : c.lines) EXPECT_NE(e.out.find(line), std::string::npos) << line << "\n" << e.out;
    for (const std::string& line : c.absent) EXPECT_EQ(e.out.find(line), std::string::npos) << line << "\n" << e.out;
    if (size_t last = e.out.find("LAST ENTRY"); last != std::string::npos) {
      EXPECT_LT(last, e.out.find("------------------- JOB STATE")) << e.out;
    }
    EXPECT_LE(e.took, c.ends_by) << std::chrono::duration_cast<milliseconds>(e.took).count() << " ms\n" << e.out;
    TearDown();
  }
}

// A reader that leaves after three lines (`run-pipeline ... | head -3`) on a wide pipeline: no
// node log is asked for once output failed (a walker may have sent one just before), although
// every node is ready at once and the clock stands until all walkers wait.
TEST_F(PipelineWait, NoRequestOnceTheReaderLeft) {
  const Settings own;
  std::vector<std::array<std::string, 3>> nodes;
  for (int i = 0; i < 5000; ++i) nodes.push_back({fmt::format("w{}", i), "Completed", fmt::format("/logs/w{}", i)});
  const std::string record = ChainRecord(nodes, false);
  platform_->On("GET", "/apis/v1beta1/runs/rt-1", [&](core::HttpRequest&) { return Answer(200, record); });
  platform_->On("GET", "/apis/v1beta1/runs/rt-1/logs",
                [](core::HttpRequest&) { return Answer(200, Started({"aaaa-bbbb-cccc-dddd-eeee"})); });
  States(utils::Clock::duration::max());
  std::atomic<int> logs{0}, after{0};
  const std::string body(4096, 'x');
  for (const auto& n : nodes)
    platform_->On("GET", n[2], [&](core::HttpRequest&) {
      ++logs;
      if (Printer::Out().failed()) ++after;
      return Answer(200, body);
    });
  Ended e = RunWaiting(60, 100ms, 3);
  ASSERT_TRUE(e.outcome.error);
  EXPECT_EQ(e.outcome.context, "Error writing the run's output");
  EXPECT_LE(after.load(), own.follow_width) << logs.load() << " node logs asked for";
  EXPECT_LT(logs.load(), 200);
}

// The nodes whose logs were not printed are named at the end, the first hundred of them and
// how many more: 150 nodes that never finish in a run that did, each asked again every 10 s
// until the drain's 60 s are over.
TEST_F(PipelineWait, TheNodesNotPrintedNamedByTheFirstHundred) {
  std::vector<std::array<std::string, 3>> nodes;
  std::vector<std::string> first;
  for (int i = 0; i < 150; ++i) {
    nodes.push_back({fmt::format("w{}", i), "Running", fmt::format("/logs/w{}", i)});
    if (i < 100) first.push_back(nodes.back()[0]);
  }
  const std::string record = ChainRecord(nodes, false);
  platform_->On("GET", "/apis/v1beta1/runs/rt-1", [&](core::HttpRequest&) { return Answer(200, record); });
  platform_->On("GET", "/apis/v1beta1/runs/rt-1/logs",
                [](core::HttpRequest&) { return Answer(200, Started({"aaaa-bbbb-cccc-dddd-eeee"})); });
  States(2s);
  Ended e = RunWaiting(30, 500ms);
  EXPECT_FALSE(e.outcome.error) << e.outcome.context;
  EXPECT_TRUE(e.outcome.incomplete);
  EXPECT_NE(e.out.find(fmt::format("\nNode logs not printed: {} and 50 more\n", fmt::join(first, ", "))), std::string::npos)
      << e.out;
  EXPECT_LE(e.took, 2s + 2 * Settings{}.run_poll + Settings{}.follower_wait + 1s);
}

// A flow of two pipelines whose first node has not run yet; the started run is the second's.
std::string TwoPipelinesRecord() {
  Value waiting = Value::MakeObject();
  waiting["id"] = "z";
  waiting["type"] = "execution_node";
  waiting["app_data"]["componentLabelRef"] = "x";
  waiting["app_data"]["pipeline_data"]["name"] = "z";
  Value ran = Value::MakeObject();
  ran["id"] = "a";
  ran["type"] = "execution_node";
  ran["app_data"]["componentLabelRef"] = "x";
  ran["app_data"]["pipeline_data"]["name"] = "a";
  ran["app_data"]["run_data"]["id"] = "aaaa-bbbb-cccc-dddd-eeee-1";
  ran["app_data"]["run_data"]["status"] = "Completed";
  ran["app_data"]["run_data"]["log_url"] = "/logs/a";
  Value flow = Value::MakeObject();
  flow["pipelines"] = Value::MakeArray();
  for (auto [id, node] : {std::pair<const char*, Value*>{"pl-0", &waiting}, {"pl-1", &ran}}) {
    Value p = Value::MakeObject();
    p["id"] = id;
    p["nodes"] = Value::MakeArray();
    p["nodes"].as_array().push_back(*node);
    flow["pipelines"].as_array().push_back(std::move(p));
  }
  Value record = Value::MakeObject();
  record["pipeline_runtime"]["flow_manifest"] = json::ToCompact(flow);
  return json::ToCompact(record);
}

// Each case at a wait shorter and one longer than the pause it meets: the node logs are printed
// and the status says so, or the deadline ends the wait by itself. Every answer comes at once
// or after its delay on the clock, which moves only while the command waits.
TEST_F(PipelineWait, ThePausesAgainstTheWait) {
  using S = Scripted;
  const S entry{200, Started({"aaaa-bbbb-cccc-dddd-eeee"})};
  auto state = [](const std::string& st) { return S{200, RunState(st)}; };
  auto chain = [](std::vector<std::string> ids) {
    std::vector<std::array<std::string, 3>> nodes;
    for (const std::string& id : ids) nodes.push_back({id, "Completed", "/logs/" + id});
    return S{200, ChainRecord(nodes)};
  };
  const S slow_log{200, "log of a", 15s};
  S stalled_read = chain({"a"});
  stalled_read.delay = 50s;
  struct Case {
    std::string name;
    int64_t wait;
    std::vector<S> reads, feed, polls;
    std::vector<S> log_a;  // else "log of a"
    bool incomplete;
    std::vector<std::string> lines, absent;
    utils::Clock::duration at_most;
  };
  const std::vector<std::string> ok = {"log of a\n", "Job run successful"};
  const std::vector<std::string> none = {"Timeout occured", "not printed"};
  const S refused{503, "{}"};
  const Case cases[] = {
      {"first read refused, lookup pause 30 s", 20, {refused, chain({"a"})}, {entry},
       {state("Running"), state("Running"), state("Completed")}, {}, false, ok, none, 80s},
      {"first read refused, lookup pause 30 s", 40, {refused, chain({"a"})}, {entry},
       {state("Running"), state("Running"), state("Completed")}, {}, false, ok, none, 80s},
      {"event log refused once, feed pause 10 s", 5, {chain({"a"})}, {refused, entry},
       {state("Running"), state("Completed")}, {}, false, ok, none, 80s},
      {"event log refused once, feed pause 10 s", 20, {chain({"a"})}, {refused, entry},
       {state("Running"), state("Completed")}, {}, false, ok, none, 80s},
      {"two pipelines, the first node not run", 20, {S{200, TwoPipelinesRecord()}}, {entry},
       {state("Running"), state("Completed")}, {}, false, ok, none, 80s},
      {"two pipelines, the first node not run", 40, {S{200, TwoPipelinesRecord()}}, {entry},
       {state("Running"), state("Completed")}, {}, false, ok, none, 80s},
      {"a node log slower than the run", 10, {chain({"a"})}, {entry}, {state("Running"), state("Completed")},
       {slow_log}, false, ok, none, 80s},
      {"a node log slower than the run", 20, {chain({"a"})}, {entry}, {state("Running"), state("Completed")},
       {slow_log}, false, ok, none, 80s},
      {"first read stalled past the wait", 8, {stalled_read}, {entry}, {state("Running")}, {}, false,
       {"Timeout occured before Job run completed\n", "Job run submitted"}, {"log of a"}, 12s},
      {"a node log never readable, log tries 1 s apart", 4, {chain({"a", "b"})}, {entry},
       {state("Running"), state("Completed")}, {S{500, "down"}}, true,
       {"log of b\n", "Node logs not printed: a\n", "Job run submitted"}, {"Job run successful"}, 80s},
      {"a node log never readable, log tries 1 s apart", 20, {chain({"a", "b"})}, {entry},
       {state("Running"), state("Completed")}, {S{500, "down"}}, true,
       {"log of b\n", "Node logs not printed: a\n", "Job run submitted"}, {"Job run successful"}, 80s},
      {"a node added after the first read", 20, {chain({"a"}), chain({"a", "b"})}, {entry},
       {state("Running"), state("Running"), state("Completed")}, {}, false,
       {"log of a\n", "log of b\n", "Job run successful"}, none, 80s},
      {"a run never final", 3, {chain({"a"})}, {entry}, {state("Running")}, {}, false,
       {"Timeout occured before Job run completed\n"}, {"Job run successful"}, 6s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} at -w {}", c.name, c.wait));
    platform_->Reset();
    SetUp();
    platform_->On("GET", "/apis/v1beta1/runs/rt-1", InTurn(c.reads));
    platform_->On("GET", "/apis/v1beta1/runs/rt-1/logs", InTurn(c.feed));
    platform_->On("GET", "/v2/jobs/j-1/runs/rt-1", InTurn(c.polls));
    platform_->On("GET", "/logs/a", InTurn(c.log_a.empty() ? std::vector{S{200, "log of a"}} : c.log_a));
    platform_->On("GET", "/logs/b", InTurn({S{200, "log of b"}}));
    Ended e = RunWaiting(c.wait);
    EXPECT_FALSE(e.outcome.error) << e.outcome.context << ": " << (e.outcome.error ? e.outcome.error->message() : "");
    EXPECT_EQ(e.outcome.incomplete, c.incomplete) << e.out;
    for (const std::string& line : c.lines) EXPECT_NE(e.out.find(line), std::string::npos) << line << "\n" << e.out;
    for (const std::string& line : c.absent) EXPECT_EQ(e.out.find(line), std::string::npos) << line << "\n" << e.out;
    EXPECT_LE(Count(e.out, "log of a\n"), 1) << e.out;
    EXPECT_LT(e.took, c.at_most);
    TearDown();
  }
}


// ---- the printed nodes, by run, pipeline and path, against the whole wait

// A node that runs the pipeline run `run_id` (a "Run Pipeline" node).
FNode RunsPipeline(std::string id, const std::string& run_id, std::vector<std::string> from = {}) {
  FNode n = Plain(std::move(id));
  n.from = std::move(from);
  n.kind = "orchestration_flow";
  n.label = "Run Pipeline";
  n.outputs = *json::Parse(fmt::format(
      R"([{{"name":"j","type":{{"OrielPath":{{"asset_type":"job"}}}},"value":"oriel:///projects/p/jobs/j-j-j-j-j"}},
          {{"name":"r","type":{{"OrielPath":{{"asset_type":"job_run"}}}},"value":"oriel:///projects/p/job_runs/{}"}}])",
      run_id));
  return n;
}

// A loop node's own run iterations: `count` of them, none with a log of its own.
Value LoopIterations(int count) {
  Value list = Value::MakeArray();
  for (int i = 0; i < count; ++i) {
    Value it = Value::MakeObject();
    it["iteration_number"] = i;
    it["status"] = "Completed";
    list.as_array().push_back(std::move(it));
  }
  return list;
}

// The lines "log <url>" printed, each with how often.
std::map<std::string, int> LogLines(const std::string& out) {
  std::map<std::string, int> logs;
  for (size_t at = out.find("\nlog /logs/"); at != std::string::npos; at = out.find("\nlog /logs/", at + 1)) {
    const size_t end = out.find('\n', at + 1);
    ++logs[out.substr(at + 5, end - at - 5)];
  }
  return logs;
}

// The names of "Node logs not printed:", without the count of the rest.
std::vector<std::string> NamedNotPrinted(const std::string& out) {
  const std::string label = "\nNode logs not printed: ";
  const size_t at = out.find(label);
  if (at == std::string::npos) return {};
  std::string line = out.substr(at + label.size(), out.find('\n', at + 1) - at - label.size());
  std::vector<std::string> names;
  for (size_t from = 0;;) {
    const size_t comma = line.find(", ", from);
    names.push_back(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 2;
  }
  return names;
}

// The whole wait (-w 30, the run final at 4 s, every pause at its own value) over runs whose
// node ids repeat: a pipeline that runs itself, an outer node sharing its id with a nested run's
// node, a loop body repeating an outer id (first in its body or not), nodes in no tree, and a
// loop cut by the drain. Each log as often as the run holds it, and the nodes not printed named.
TEST_F(PipelineWait, PrintedNodesKnownByRunPipelineAndPath) {
  const std::string n1 = "aaaa-bbbb-cccc-dddd-0001", n2 = "aaaa-bbbb-cccc-dddd-0002",
                    n3 = "aaaa-bbbb-cccc-dddd-0003", n4 = "aaaa-bbbb-cccc-dddd-0004";
  FNode xbody = Plain("X");
  xbody.log = false;
  xbody.iterations = Iterations("X", {2});
  FNode ybody = Plain("Y");
  ybody.log = false;
  ybody.iterations = Iterations("Y", {2});
  FNode xafter = xbody;
  xafter.from = {"Y"};
  FNode l1{.id = "L1", .from = {"X"}, .loop = "body", .log = false, .iterations = LoopIterations(2)};
  FNode z = Plain("Z");
  z.from = {"L1"};
  FNode b = Plain("b"), c = Plain("c"), x = Plain("x"), y = Plain("y");
  b.from = {"gone"};
  c.from = {"gone"};
  c.log = false;  // a branch not taken: nothing to name
  x.from = {"y"};
  y.from = {"x"};
  // 120 iterations, all but the first ten never final: the drain cuts the loop at the tenth.
  FNode xcut = Plain("X");
  xcut.log = false;
  Value cut_its = Iterations("X", {120});
  for (int i = 10; i < 120; ++i) cut_its.as_array()[static_cast<size_t>(i)]["status"] = "Running";
  xcut.iterations = cut_its;
  FNode lcut{.id = "L", .loop = "body", .log = false, .iterations = LoopIterations(120)};
  FNode zcut = Plain("Z");
  zcut.from = {"L"};
  std::vector<std::string> cut_named;
  for (int i = 10; i < 110; ++i) cut_named.push_back(fmt::format("X [{}]", i));
  std::map<std::string, int> cut_logs;
  for (int i = 0; i < 10; ++i) cut_logs[fmt::format("/logs/X/{}", i)] = 1;
  cut_logs["/logs/Z"] = 1;  // the loop held it; the end prints it
  struct Case {
    std::string name;
    std::map<std::string, std::vector<FPipeline>> runs;  // rt-1 the followed one
    std::map<std::string, int> logs;                     // every log line printed, how often
    std::vector<std::string> named;                      // "Node logs not printed:"
    std::string more;                                    // the rest's count
  };
  const Case cases[] = {
      {"a pipeline that runs itself",
       {{"rt-1", {{"pl", {RunsPipeline("P", n1), RunsPipeline("Q", n3, {"P"})}}}},
        {n1, {{"pl", {RunsPipeline("P", n2), RunsPipeline("Q", n4, {"P"})}}}},
        {n2, {{"leaf", {Plain("l2")}}}},
        {n3, {{"leaf", {Plain("l3")}}}},
        {n4, {{"leaf", {Plain("l4")}}}}},
       {{"/logs/P", 2}, {"/logs/Q", 2}, {"/logs/l2", 1}, {"/logs/l3", 1}, {"/logs/l4", 1}},
       {},
       ""},
      {"an outer node of a nested run's node's id",
       {{"rt-1", {{"pl", {RunsPipeline("P", n1), Plain("R")}}}},
        {n1, {{"pl", {RunsPipeline("R", n2)}}}},
        {n2, {{"leaf", {Plain("l2")}}}}},
       {{"/logs/P", 1}, {"/logs/R", 2}, {"/logs/l2", 1}},
       {},
       ""},
      {"a loop body's first node repeating an outer id",
       {{"rt-1", {{"main", {Plain("X"), l1, z}}, {"body", {xbody}}}}},
       {{"/logs/X", 1}, {"/logs/X/0", 1}, {"/logs/X/1", 1}, {"/logs/Z", 1}},
       {},
       ""},
      {"a loop body's second node repeating an outer id",
       {{"rt-1", {{"main", {Plain("X"), l1, z}}, {"body", {ybody, xafter}}}}},
       {{"/logs/X", 1}, {"/logs/X/0", 1}, {"/logs/X/1", 1}, {"/logs/Y/0", 1}, {"/logs/Y/1", 1}, {"/logs/Z", 1}},
       {},
       ""},
      // the end prints them as the logs command does
      {"nodes in no tree", {{"rt-1", {{"main", {Plain("r"), b, c, x, y}}}}},
       {{"/logs/r", 1}, {"/logs/b", 1}, {"/logs/x", 1}, {"/logs/y", 1}}, {}, ""},
      {"a loop of 120 iterations cut by the drain",
       {{"rt-1", {{"main", {lcut, zcut}}, {"body", {xcut}}}}},
       cut_logs,
       cut_named,
       " and 10 more"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    platform_->Reset();
    SetUp();
    for (const auto& [id, pipelines] : k.runs) platform_->Run(id, pipelines);
    platform_->Feed({{200, Started({"aaaa-bbbb-cccc-dddd-eeee"})}});
    States(4s);
    Ended e = RunWaiting(30);
    EXPECT_FALSE(e.outcome.error) << e.outcome.context;
    EXPECT_EQ(Count(e.out, "nodeCache has it"), 0) << e.out.substr(0, 3000);
    if (k.named.empty()) {
      EXPECT_FALSE(e.outcome.incomplete) << e.out.substr(0, 3000);
      EXPECT_NE(e.out.find("Job run successful"), std::string::npos);
    } else {
      EXPECT_TRUE(e.outcome.incomplete);
      EXPECT_NE(e.out.find(fmt::format("\nNode logs not printed: {}{}\n", fmt::join(k.named, ", "), k.more)),
                std::string::npos)
          << e.out.substr(e.out.size() > 3000 ? e.out.size() - 3000 : 0);
    }
    if (!k.logs.empty()) {
      EXPECT_EQ(LogLines(e.out), k.logs) << e.out;
    }
    EXPECT_LE(e.took, 4s + 2 * Settings{}.run_poll + Settings{}.follower_wait + 1s);
    TearDown();
  }
}

// The event log down after the final state, or throughout: 503 with Retry-After 1 s and 404 on
// every fetch, or one 429 asking for 300 s first; the nodes' logs answer at once and are all
// printed within the drain, with status 0, and the command ends with the walks, never held by
// the feed's pause. With an event log that answers, it ends seconds after the final state.
TEST_F(PipelineWait, TheEndsWalkHasTimeOfItsOwn) {
  const Settings own;
  struct Case {
    std::string name;
    int64_t wait;
    std::vector<Platform::Answer> feed;
    utils::Clock::duration ends_by;  // after the final state
  };
  const std::string down = R"({"errors":[{"message":"down"}]})";
  const Case cases[] = {
      {"503 throughout", 30, {{503, down, "1"}}, 2 * own.run_poll + 1s},
      {"503 throughout", 120, {{503, down, "1"}}, 2 * own.run_poll + 1s},
      {"404 throughout", 30, {{404, down}}, 2 * own.run_poll + 1s},
      {"one 429 asking for 300 s", 20, {{429, down, "300"}, {200, R"({"logs":[]})"}}, 2 * own.run_poll + 1s},
      {"an event log that answers, no follower", 30, {{200, R"({"logs":[]})"}}, 2 * own.run_poll + 4s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} at -w {}", c.name, c.wait));
    platform_->Reset();
    SetUp();
    FNode b = Plain("b");
    b.from = {"a"};
    platform_->Run("rt-1", {{"main", {Plain("a"), b}}});
    platform_->Feed(c.feed);
    States(5s);
    Ended e = RunWaiting(c.wait);
    EXPECT_FALSE(e.outcome.error) << e.outcome.context;
    EXPECT_FALSE(e.outcome.incomplete) << e.out;
    EXPECT_EQ(Count(e.out, "log /logs/a\n"), 1) << e.out;
    EXPECT_EQ(Count(e.out, "log /logs/b\n"), 1) << e.out;
    EXPECT_NE(e.out.find("------------------- JOB STATE  Completed\n"), std::string::npos) << e.out;
    EXPECT_NE(e.out.find("Job run successful"), std::string::npos) << e.out;
    EXPECT_LE(e.took, 5s + c.ends_by) << std::chrono::duration_cast<milliseconds>(e.took).count() << " ms\n" << e.out;
  }
}

// The followed run against the logs command over generated final runs (nested runs of the same
// pipeline, copies that keep their node ids, loops, loop bodies repeating an outer id, nodes in
// no tree, final nodes without a log address): the followed run prints the logs the logs
// command prints, and names exactly the ones it did not.
TEST_F(PipelineWait, AFollowedRunPrintsWhatTheLogsCommandPrints) {
  // What the generated runs held, over all seeds: each kind of case is met.
  int named_runs = 0, iteration_logs = 0, nested_logs = 0, without_log = 0, outside_trees = 0;
  for (unsigned seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    platform_->Reset();
    SetUp();
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::map<std::string, std::vector<FPipeline>> runs;
    std::vector<std::string> nested_ids;
    // A run's pipelines: "main" of 2 to 6 nodes, each fed by earlier ones, some in no tree, a
    // loop over "body" (its nodes iterated, their ids taken from main's now and then), and
    // nodes running nested runs, made the same way down to `depth`.
    std::function<std::vector<FPipeline>(int)> make = [&](int depth) {
      std::vector<FPipeline> out;
      FPipeline main{"main", {}}, body{"body", {}};
      const int n = 2 + pick(5);
      const int iterations = 1 + pick(3);
      bool looped = false;
      std::vector<std::string> in_tree;
      for (int i = 0; i < n; ++i) {
        FNode node = Plain(fmt::format("n{}", i));
        if (!in_tree.empty() && pick(3) > 0) node.from = {in_tree[static_cast<size_t>(pick(static_cast<int>(in_tree.size())))]};
        if (in_tree.size() > 1 && pick(4) == 0)
          node.from.push_back(in_tree[static_cast<size_t>(pick(static_cast<int>(in_tree.size())))]);
        const int kind = pick(8);
        if (kind == 0) {
          node.from = {"gone"};  // in no tree
          ++outside_trees;
          main.nodes.push_back(std::move(node));
          continue;
        }
        if (kind == 1 && depth > 0) {
          const std::string nested = fmt::format("aaaa-bbbb-cccc-dddd-{:04}", 1 + static_cast<int>(nested_ids.size()));
          nested_ids.push_back(nested);
          runs[nested] = make(depth - 1);
          node = RunsPipeline(node.id, nested, node.from);
        } else if (kind == 2 && !looped) {
          looped = true;
          node.loop = "body";
          node.log = false;
          node.iterations = LoopIterations(iterations);
        } else if (kind == 3) {
          node.status = "Skipped";
          node.log = false;
        } else if (kind == 4) {
          node.log = false;  // final without a log address: it has no log and holds nothing
          ++without_log;
        }
        in_tree.push_back(node.id);
        main.nodes.push_back(std::move(node));
      }
      if (looped) {
        const int m = 1 + pick(3);
        for (int j = 0; j < m; ++j) {
          FNode node = Plain(pick(2) == 0 ? fmt::format("n{}", pick(n)) : fmt::format("b{}", j));
          if (std::any_of(body.nodes.begin(), body.nodes.end(), [&](const FNode& o) { return o.id == node.id; }))
            node.id = fmt::format("b{}", j);
          if (j > 0 && pick(2) == 0) node.from = {body.nodes[static_cast<size_t>(pick(j))].id};
          node.log = false;
          node.iterations = Iterations(node.id, {iterations});
          body.nodes.push_back(std::move(node));
        }
      }
      // nodes fed from each other only: in no tree
      if (pick(4) == 0) {
        FNode x = Plain("cx"), y = Plain("cy");
        x.from = {"cy"};
        y.from = {"cx"};
        main.nodes.push_back(x);
        main.nodes.push_back(y);
      }
      out.push_back(std::move(main));
      if (looped) out.push_back(std::move(body));
      return out;
    };
    const std::vector<FPipeline> top = make(2);
    runs["rt-1"] = top;
    // Nested runs of the same pipeline: copies of the followed run that keep its node ids.
    for (const std::string& id : nested_ids)
      if (pick(3) == 0) runs[id] = top;
    for (const auto& [id, pipelines] : runs) platform_->Run(id, pipelines);
    platform_->Feed({{200, Started({"aaaa-bbbb-cccc-dddd-eeee"})}});
    States(2s);
    Ended followed = RunWaiting(120);
    ASSERT_FALSE(followed.outcome.error) << followed.outcome.context;

    FollowedRun plain("p-1", "", "rt-1", core::NewNoAuthAuthenticator());
    Capture();
    PrintedLogs printed = printPipelineLogs(plain, core::Context::Background(), "rt-1");
    const std::string plain_out = Captured();
    ASSERT_FALSE(printed.error);

    std::map<std::string, int> expected = LogLines(plain_out), got = LogLines(followed.out);
    // A name stands for its node's log: "x" for /logs/x, "x [1]" for /logs/x/1.
    for (const std::string& name : NamedNotPrinted(followed.out)) {
      const size_t blank = name.find(" [");
      std::string url = "/logs/" + name.substr(0, blank);
      if (blank != std::string::npos) {
        std::string at = name.substr(blank + 2, name.size() - blank - 3);
        std::replace(at.begin(), at.end(), ' ', '.');
        url += "/" + at;
      }
      ++got[url];
    }
    // Each log the logs command prints, printed or named; a nested run it prints on two paths
    // (two copies of one pipeline running each other) is one run, printed once.
    std::set<std::string> got_urls, expected_urls;
    for (const auto& [url, n] : got) got_urls.insert(url);
    for (const auto& [url, n] : expected) {
      expected_urls.insert(url);
      EXPECT_LE(got[url], n) << url << " printed more often than the logs command prints it";
    }
    EXPECT_EQ(got_urls, expected_urls) << "followed:\n" << followed.out << "\nlogs command:\n" << plain_out;
    EXPECT_EQ(followed.outcome.incomplete, !NamedNotPrinted(followed.out).empty());
    named_runs += !NamedNotPrinted(followed.out).empty();
    for (const auto& [url, n] : expected) {
      iteration_logs += url.find('/', 6) != std::string::npos ? n : 0;
      nested_logs += n > 1 ? n : 0;  // a nested run keeps ids of the followed one
    }
  }
  // Nothing is cut here: the nodes in no tree the walk never reaches are printed by the end.
  EXPECT_EQ(named_runs, 0);
  EXPECT_GT(outside_trees, 0);
  EXPECT_GT(iteration_logs, 0);
  EXPECT_GT(nested_logs, 0);
  EXPECT_GT(without_log, 0);
}

// A node that runs the data-integration job run `run_id` (its job j-j-j-j-j).
FNode RunsJob(std::string id, const std::string& run_id) {
  FNode n = RunsPipeline(std::move(id), run_id);
  n.kind = "job";
  n.label = "";
  return n;
}

// The outputs of a "Run Pipeline" node in a loop: each iteration names its own nested run.
Value LoopedRunOutputs(const std::vector<std::string>& run_ids) {
  Value job = *json::Parse(R"({"name":"j","type":{"OrielPath":{"asset_type":"job"}}})");
  Value run = *json::Parse(R"({"name":"r","type":{"OrielPath":{"asset_type":"job_run"}}})");
  job["iterations"] = Value::MakeArray();
  run["iterations"] = Value::MakeArray();
  for (size_t i = 0; i < run_ids.size(); ++i) {
    Value j = Value::MakeObject(), r = Value::MakeObject();
    j["iteration_number"] = static_cast<int64_t>(i);
    j["value"] = "oriel:///projects/p/jobs/j-j-j-j-j";
    r["iteration_number"] = static_cast<int64_t>(i);
    r["value"] = "oriel:///projects/p/job_runs/" + run_ids[i];
    job["iterations"].as_array().push_back(std::move(j));
    run["iterations"].as_array().push_back(std::move(r));
  }
  Value out = Value::MakeArray();
  out.as_array().push_back(std::move(job));
  out.as_array().push_back(std::move(run));
  return out;
}

// The followed run against the logs command over the runs where a node stands for more than
// its own log, on the manual clock at the command's own pauses (-w W, the run final at 5 s):
// nested runs whose logs outlast the drain, nested records failing throughout and for a while,
// a job node whose run log outlasts the drain, a loop of 10,000 iterations, final nodes without
// a log address, "Run Pipeline" nodes inside a loop. Every log the logs command prints is
// printed or named (a "Run Pipeline" node named stands for its nested run's logs, a job node for
// its run's log), with status 1 once one is named and 0 only when none is; every command ends
// within max(W, final + 60 s) + 1 s.
TEST_F(PipelineWait, ANodeIsPrintedWhenWhatItStandsForIs) {
  const Settings own;
  const std::string n1 = "aaaa-bbbb-cccc-dddd-0001", n2 = "aaaa-bbbb-cccc-dddd-0002",
                    jr = "aaaa-bbbb-cccc-dddd-0009";
  const std::string finished = R"({"results":["[{\"eventID\":\"1\",\"eventType\":\"INFO\",\"msgID\":\"A-B-C-D\",\"eventDetail\":\"Finished job WJ.\"}]"],"total_count":1})";
  // A nested run of `count` plain nodes, each with a log.
  auto many = [](int count) {
    FPipeline p{"inner", {}};
    for (int i = 0; i < count; ++i) p.nodes.push_back(Plain(fmt::format("n{}", i)));
    return std::vector<FPipeline>{p};
  };
  FNode z = Plain("Z");
  z.from = {"P"};
  // a -> b -> c, b final without a log address
  FNode b = Plain("b"), c = Plain("c");
  b.from = {"a"};
  b.log = false;
  c.from = {"b"};
  // the same in a loop: b's iterations final without one
  FNode lb = Plain("lb"), lc = Plain("lc");
  lb.log = false;
  lb.iterations = Iterations("lb", {3});
  for (Value& it : lb.iterations->as_array()) it.as_object().Erase("log_url");
  lc.from = {"lb"};
  lc.log = false;
  lc.iterations = Iterations("lc", {3});
  FNode loop3{.id = "L3", .loop = "body", .log = false, .iterations = LoopIterations(3)};
  // 10,000 iterations of one body node whose logs answer at once
  constexpr int kLong = 10000;
  FNode x = Plain("X");
  x.log = false;
  x.iterations = Iterations("X", {kLong});
  FNode loop_long{.id = "L", .loop = "body", .log = false, .iterations = LoopIterations(kLong)};
  // a "Run Pipeline" node in a loop: each iteration its own log and its own nested run
  FNode rp = RunsPipeline("RP", n1);
  rp.log = false;
  rp.iterations = Iterations("RP", {2});
  rp.outputs = LoopedRunOutputs({n1, n2});
  FNode loop_rp{.id = "LR", .loop = "body", .log = false, .iterations = LoopIterations(2)};
  // job nodes beside plain ones
  FNode wj = RunsJob("WJ", jr);
  FNode ma = Plain("Ma"), mb = Plain("Mb"), mc = Plain("Mc");

  struct Case {
    std::string name;
    int64_t wait;
    std::map<std::string, std::vector<FPipeline>> runs;  // rt-1 the followed one
    std::map<std::string, std::string> nested;           // a node and the run it runs
    std::function<void()> script;                        // delays and failures
    bool job_log_slow = false;                           // the job run's log answers after 80 s
    bool incomplete;
    std::vector<std::string> named;  // the first names, when incomplete
    std::vector<std::pair<std::string, std::string>> before;  // logs printed in this order
    std::optional<utils::Clock::duration> ends_by;
  };
  const Case cases[] = {
      // (the walk and the end print it side by side, the end 20 logs at once: 80 logs of 20 s
      // outlast the 60 s drain)
      {"a nested run whose logs outlast the drain",
       30, {{"rt-1", {{"main", {RunsPipeline("P", n1)}}}}, {n1, many(80)}}, {{"P", n1}},
       [&] { platform_->Delay("/logs/n", 20s); }, false, true, {"P"}, {}, {}},
      {"the same with a plain node after it",
       30, {{"rt-1", {{"main", {RunsPipeline("P", n1), z}}}}, {n1, many(80)}}, {{"P", n1}},
       [&] { platform_->Delay("/logs/n", 20s); }, false, true, {}, {}, {}},
      {"a nested record failing throughout",
       30, {{"rt-1", {{"main", {RunsPipeline("P", n1)}}}}, {n1, many(3)}}, {{"P", n1}},
       [&] { platform_->FailRun(n1, 404); }, false, true, {"P"}, {}, {}},
      {"a nested record failing with 503 for 25 s",
       30, {{"rt-1", {{"main", {RunsPipeline("P", n1)}}}}, {n1, many(3)}}, {{"P", n1}},
       [&] { platform_->FailRun(n1, 503, clock_.now() + 25s); }, false, false, {}, {{"/logs/P", "/logs/n0"}}, {}},
      {"a job node whose run log outlasts the drain",
       30, {{"rt-1", {{"main", {wj, ma, mb, mc}}}}}, {}, [] {}, true, true, {}, {}, {}},
      {"a job node whose run log answers", 30, {{"rt-1", {{"main", {wj, ma}}}}}, {}, [] {}, false, false, {}, {}, {}},
      {"a loop of 10,000 iterations", 120, {{"rt-1", {{"main", {loop_long}}, {"body", {x}}}}}, {}, [] {}, false, false,
       {}, {}, {}},
      // asked again until the drain's end, as its address may come late
      {"a final node without a log address", 20, {{"rt-1", {{"main", {Plain("a"), b, c}}}}}, {}, [] {}, false, false,
       {}, {}, {}},
      {"final iterations without a log address", 20, {{"rt-1", {{"main", {loop3}}, {"body", {lb, lc}}}}}, {}, [] {},
       false, false, {}, {}, {}},
      {"a \"Run Pipeline\" node inside a loop",
       30, {{"rt-1", {{"main", {loop_rp}}, {"body", {rp}}}}, {n1, {{"leaf", {Plain("q1")}}}}, {n2, {{"leaf", {Plain("q2")}}}}},
       {}, [] {}, false, false, {}, {{"/logs/RP/0", "/logs/q1"}, {"/logs/q1", "/logs/RP/1"}, {"/logs/RP/1", "/logs/q2"}}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    platform_->Reset();
    SetUp();
    for (const auto& [id, pipelines] : k.runs) platform_->Run(id, pipelines);
    platform_->Feed({{200, Started({"aaaa-bbbb-cccc-dddd-eeee"})}});
    platform_->On("GET", "/v2/jobs/j-j-j-j-j/runs/" + jr,
                  [](core::HttpRequest&) { return Answer(200, R"({"entity":{"job_run":{"state":"Completed"}}})"); });
    platform_->On("GET", "/v2/jobs/j-j-j-j-j/runs/" + jr + "/logs",
                  InTurn({Scripted{200, finished, k.job_log_slow ? 80s : 0s}}));
    k.script();
    States(5s);
    Ended e = RunWaiting(k.wait);
    ASSERT_FALSE(e.outcome.error) << e.outcome.context;
    const auto bound = std::max<utils::Clock::duration>(std::chrono::seconds(k.wait), 5s + own.follower_wait) + 1s;
    EXPECT_LE(e.took, k.ends_by.value_or(bound)) << std::chrono::duration_cast<milliseconds>(e.took).count() << " ms";

    // The logs command over the final run, its logs at once.
    platform_->Reset();
    for (const auto& [id, pipelines] : k.runs) platform_->Run(id, pipelines);
    if (k.name.starts_with("a nested record failing throughout")) platform_->FailRun(n1, 404);
    FollowedRun plain("p-1", "", "rt-1", core::NewNoAuthAuthenticator());
    Capture();
    PrintedLogs printed = printPipelineLogs(plain, core::Context::Background(), "rt-1");
    const std::string plain_out = Captured();
    ASSERT_FALSE(printed.error);

    const std::map<std::string, int> expected = LogLines(plain_out), got = LogLines(e.out);
    const std::vector<std::string> named = NamedNotPrinted(e.out);
    // The logs a name stands for: its own, and those of the run it runs (recursively).
    std::set<std::string> covered;
    std::function<void(const std::string&)> cover = [&](const std::string& name) {
      const size_t blank = name.find(" [");
      std::string url = "/logs/" + name.substr(0, blank);
      if (blank != std::string::npos) {
        std::string at = name.substr(blank + 2, name.size() - blank - 3);
        std::replace(at.begin(), at.end(), ' ', '.');
        url += "/" + at;
      }
      covered.insert(url);
      if (auto n = k.nested.find(name); n != k.nested.end())
        for (const FPipeline& p : k.runs.at(n->second))
          for (const FNode& node : p.nodes) {
            covered.insert("/logs/" + node.id);
            cover(node.id);
          }
    };
    for (const std::string& name : named) cover(name);
    // A job node's log is its job run's.
    if (e.out.find("Finished job WJ.") != std::string::npos) covered.insert("/logs/WJ");
    for (const auto& [url, n] : expected) {
      EXPECT_TRUE(got.contains(url) || covered.contains(url)) << url << " neither printed nor named\n"
                                                              << e.out.substr(e.out.size() > 4000 ? e.out.size() - 4000 : 0);
    }
    EXPECT_EQ(e.outcome.incomplete, !named.empty());
    EXPECT_EQ(e.outcome.incomplete, k.incomplete) << e.out.substr(e.out.size() > 4000 ? e.out.size() - 4000 : 0);
    if (!k.incomplete) {
      EXPECT_NE(e.out.find("Job run successful"), std::string::npos);
      for (const auto& [url, n] : expected)
        if (url != "/logs/WJ") { EXPECT_EQ(got.count(url), 1u) << url; }
    }
    for (size_t i = 0; i < k.named.size() && i < named.size(); ++i) EXPECT_EQ(named[i], k.named[i]);
    for (const auto& [first, then] : k.before) {
      const size_t a = e.out.find("\nlog " + first + "\n"), z2 = e.out.find("\nlog " + then + "\n");
      EXPECT_NE(a, std::string::npos) << first;
      EXPECT_NE(z2, std::string::npos) << then;
      EXPECT_LT(a, z2) << first << " before " << then;
    }
    TearDown();
  }
}

// The run of `runs` followed (-w `wait`, the run final at `final_at`) and then printed by the logs
// command over its final documents; every log the logs command prints is printed once, the
// follower's own additions (nested runs of looped nodes) at most once, with status 0, by `ends_by`.
struct Against {
  std::string name;
  int64_t wait;
  utils::Clock::duration final_at;
  std::map<std::string, std::vector<FPipeline>> runs;  // rt-1 the followed one
  std::function<void()> script = [] {};
  std::optional<utils::Clock::duration> ends_by = {};
  // Logs the follower prints beyond the logs command (nested runs it does not enter).
  std::vector<std::string> also = {};
  std::vector<Platform::Answer> feed = {{200, Started({"aaaa-bbbb-cccc-dddd-eeee"})}};
};

std::pair<PipelineWait::Ended, std::string> PipelineWait::FollowThenPrint(const Against& k) {
  const Settings own;
  platform_->Reset();
  SetUp();
  platform_->Origin(clock_.now());
  for (const auto& [id, pipelines] : k.runs) platform_->Run(id, pipelines);
  platform_->Feed(k.feed);
  k.script();
  States(k.final_at);
  Ended e = RunWaiting(k.wait, 100ms, 0, true);
  EXPECT_FALSE(e.outcome.error) << e.outcome.context;
  const auto bound = std::max<utils::Clock::duration>(std::chrono::seconds(k.wait), k.final_at + own.follower_wait) + 1s;
  EXPECT_LE(e.took, k.ends_by.value_or(bound)) << std::chrono::duration_cast<milliseconds>(e.took).count() << " ms";
  platform_->Reset();
  platform_->Origin(clock_.now() - 24h);
  for (const auto& [id, pipelines] : k.runs) platform_->Run(id, pipelines);
  FollowedRun plain("p-1", "", "rt-1", core::NewNoAuthAuthenticator());
  Capture();
  PrintedLogs printed = printPipelineLogs(plain, core::Context::Background(), "rt-1");
  std::string plain_out = Captured();
  EXPECT_FALSE(printed.error);
  return {std::move(e), std::move(plain_out)};
}

void PipelineWait::RunAgainstTheLogsCommand(const std::vector<Against>& cases) {
  for (const Against& k : cases) {
    SCOPED_TRACE(k.name);
    auto [e, plain_out] = FollowThenPrint(k);
    const std::map<std::string, int> expected = LogLines(plain_out), got = LogLines(e.out);
    const std::string tail = e.out.substr(e.out.size() > 4000 ? e.out.size() - 4000 : 0);
    EXPECT_FALSE(e.outcome.incomplete) << tail;
    EXPECT_NE(e.out.find("Job run successful"), std::string::npos) << tail;
    for (const auto& [url, n] : expected) EXPECT_EQ(got.count(url) ? got.at(url) : 0, 1) << url << "\n" << tail;
    for (const std::string& url : k.also) EXPECT_EQ(got.count(url) ? got.at(url) : 0, 1) << url << "\n" << tail;
    for (const auto& [url, n] : got) EXPECT_EQ(n, 1) << url << " printed twice";
    TearDown();
  }
}

// A record that cannot be read again once the run is final: the end names what the last
// document left not out, a node not final and a nested run, and says nothing of unread nodes.
TEST_F(PipelineWait, ARecordUnreadAfterTheFinalStateNamesFromTheLastDocument) {
  const std::string n1 = "aaaa-bbbb-cccc-dddd-0001";
  FNode a = Plain("a");
  a.final_at = 300s;
  FNode p = RunsPipeline("P", n1);
  p.final_at = 300s;
  platform_->Origin(clock_.now());
  platform_->Run("rt-1", {{"main", {Plain("done"), a, p}}});
  platform_->Run(n1, {{"leaf", {Plain("leaf")}}});
  platform_->Feed({{200, Started({"aaaa-bbbb-cccc-dddd-eeee"})}});
  platform_->FailRunFrom("rt-1", 503, clock_.now() + 5s);
  States(5s);
  Ended e = RunWaiting(30);
  ASSERT_FALSE(e.outcome.error) << e.outcome.context;
  EXPECT_TRUE(e.outcome.incomplete) << e.out;
  EXPECT_NE(e.out.find("\nNode logs not printed: a, P\n"), std::string::npos) << e.out;
  EXPECT_EQ(e.out.find("could not be read"), std::string::npos) << e.out;
  EXPECT_EQ(Count(e.out, "\nlog /logs/done"), 1) << e.out;
  EXPECT_LE(e.took, 5s + Settings{}.follower_wait + 1s);

  // The walks over before the final state, a final node's address awaited: nothing is left to
  // name, and nothing is said unread.
  platform_->Reset();
  SetUp();
  FNode bare = Plain("bare");
  bare.log = false;
  platform_->Origin(clock_.now());
  platform_->Run("rt-1", {{"main", {Plain("done"), bare}}});
  platform_->Feed({{200, Started({"aaaa-bbbb-cccc-dddd-eeee"})}});
  platform_->FailRunFrom("rt-1", 503, clock_.now() + 5s);
  States(5s);
  e = RunWaiting(30);
  ASSERT_FALSE(e.outcome.error) << e.outcome.context;
  EXPECT_FALSE(e.outcome.incomplete) << e.out;
  EXPECT_EQ(e.out.find("could not be read"), std::string::npos) << e.out;
  EXPECT_EQ(Count(e.out, "\nlog /logs/done"), 1) << e.out;
  EXPECT_LE(e.took, 5s + Settings{}.follower_wait + 1s);
}

// Documents that go on changing after the walk read them: a "Run Pipeline" node read while it
// and its nested run run, in a loop too, or final before its nested node; loops over nothing;
// a "Run Pipeline" node that names no run; a 503 two levels down; a "Run Pipeline" node without
// a log address inside a nested run; nodes asked while running whose run is final before their
// next ask; a log still being printed by a follower when the end's pass meets it, in the
// followed run and in a nested one; a log
// address filled 2, 30 and 59 s after the final state.
TEST_F(PipelineWait, WhatTheEndAccountsFor) {
  const Settings own;
  const std::string n1 = "aaaa-bbbb-cccc-dddd-0001", n2 = "aaaa-bbbb-cccc-dddd-0002";
  auto timed = [](FNode n, utils::Clock::duration final_at, utils::Clock::duration log_at) {
    n.final_at = final_at;
    n.log_at = log_at;
    return n;
  };
  auto after = [](FNode n, std::vector<std::string> from) {
    n.from = std::move(from);
    return n;
  };
  FNode rp = RunsPipeline("RP", n1);
  rp.log = false;
  rp.iterations = Iterations("RP", {1});
  rp.outputs = LoopedRunOutputs({n1});
  FNode loop_rp{.id = "LR", .loop = "body", .log = false, .iterations = LoopIterations(1)};
  FNode xnone = Plain("X");
  xnone.log = false;
  xnone.iterations = Value::MakeArray();
  FNode xabsent = Plain("X");
  xabsent.log = false;
  FNode none = RunsPipeline("P", n1);
  none.outputs.reset();
  FNode failed = none;
  failed.status = "Failed";
  FNode p2 = RunsPipeline("P2", n2), p2_bare = RunsPipeline("P2", n2);
  p2_bare.log = false;
  auto late = [&](utils::Clock::duration at) {
    return std::map<std::string, std::vector<FPipeline>>{
        {"rt-1", {{"main", {Plain("a"), timed(after(Plain("b"), {"a"}), {}, at), after(Plain("c"), {"b"})}}}}};
  };
  const auto quick = 5s + 2 * own.run_poll + 4s;
  // Asked while running, the run final before the next ask: out within two polls (two run
  // polls apart) of the final state, not a node retry later.
  const auto prompt = 4s + 2 * (2 * own.run_poll);
  FNode skipped = timed(Plain("S"), 4s, 4s);
  skipped.status = "Skipped";
  skipped.log = false;
  std::vector<Against> cases = {
      {"a \"Run Pipeline\" node read while it and its nested run run", 60, 25s,
       {{"rt-1", {{"main", {timed(RunsPipeline("P", n1), 20s, 20s)}}}}, {n1, {{"leaf", {timed(Plain("leaf"), 20s, 20s)}}}}}},
      {"the same in a loop", 60, 25s,
       {{"rt-1", {{"main", {timed(loop_rp, 20s, {})}}, {"body", {timed(rp, 20s, 20s)}}}},
        {n1, {{"leaf", {timed(Plain("leaf"), 20s, 20s)}}}}},
       [] {}, {}, {"/logs/leaf"}},
      {"a \"Run Pipeline\" node final before its nested node", 20, 5s,
       {{"rt-1", {{"main", {RunsPipeline("P", n1)}}}}, {n1, {{"leaf", {timed(Plain("leaf"), 3s, 3s)}}}}}},
      {"a loop over nothing", 20, 5s,
       {{"rt-1", {{"main", {FNode{.id = "L", .loop = "body", .log = false, .iterations = Value::MakeArray()},
                            after(Plain("Z"), {"L"})}},
                  {"body", {xnone}}}}},
       [] {}, quick},
      {"a loop over nothing, the lists absent", 20, 5s,
       {{"rt-1", {{"main", {FNode{.id = "L", .loop = "body", .log = false}, after(Plain("Z"), {"L"})}}, {"body", {xabsent}}}}},
       [] {}, quick},
      {"a failed \"Run Pipeline\" node that names no run", 20, 5s,
       {{"rt-1", {{"main", {failed, after(Plain("Z"), {"P"})}}}}}, [] {}, quick},
      {"a completed one", 20, 5s, {{"rt-1", {{"main", {none, after(Plain("Z"), {"P"})}}}}}, [] {}, quick},
      {"a 503 two levels down", 30, 5s,
       {{"rt-1", {{"main", {RunsPipeline("P", n1)}}}}, {n1, {{"mid", {p2}}}}, {n2, {{"leaf", {Plain("leaf")}}}}},
       [&] { platform_->FailRun(n2, 503, clock_.now() + 3s); }},
      {"a \"Run Pipeline\" node without a log address inside a nested run", 30, 5s,
       {{"rt-1", {{"main", {RunsPipeline("P", n1)}}}}, {n1, {{"mid", {p2_bare}}}}, {n2, {{"leaf", {Plain("leaf")}}}}},
       [] {}, {}, {"/logs/leaf"}},
      {"a skipped node asked while it runs, the run final before its next ask", 20, 4s, {{"rt-1", {{"main", {skipped}}}}},
       [] {}, prompt},
      {"a chain asked while it runs, the run final before the next ask", 20, 4s,
       {{"rt-1", {{"main", {timed(Plain("a"), 4s, 4s), timed(after(Plain("b"), {"a"}), 4s, 4s)}}}}}, [] {}, prompt},
      {"a log a follower still prints when the end's pass meets it", 60, 4s, {{"rt-1", {{"main", {timed(Plain("b"), 4s, 4s)}}}}},
       [] { platform_->Delay("/logs/b", 12s); }, prompt + 12s},
      {"the same in a nested run, beside a node its follower asks again later", 60, 4s,
       {{"rt-1", {{"main", {timed(RunsPipeline("P", n1), 4s, 4s)}}}},
        {n1, {{"leaf", {timed(Plain("leaf"), 4s, 4s), timed(Plain("slow"), 4s, 4s)}}}}},
       [] { platform_->Delay("/logs/leaf", 12s); platform_->Delay("/logs/slow", 3s); }, prompt + 12s},
  };
  for (int64_t wait : {20, 120})
    for (auto at : {7s, 35s, 64s}) cases.push_back({fmt::format("an address {} s after the final state at -w {}", (at - 5s).count(), wait), wait, 5s, late(at)});
  // The last pass's read has the drain's last second: a log it meets is printed, not named.
  cases.push_back({"an address 59 s after the final state, its log answered 500 ms on", 20, 5s, late(64s),
                   [&] { platform_->Delay("/logs/b", 500ms); }});
  // A nested run whose record is behind its final "Run Pipeline" node: B, after A, gets its run
  // data later, before or after the followed run's final state; a loop in it still runs while
  // the iterations it lists are final.
  auto behind = [&](utils::Clock::duration b_at) {
    FNode b = timed(after(Plain("B"), {"A"}), b_at, b_at);
    b.run_at = b_at;
    return std::map<std::string, std::vector<FPipeline>>{
        {"rt-1", {{"main", {RunsPipeline("P", n1), after(Plain("Z"), {"P"})}}}}, {n1, {{"leaf", {Plain("A"), b}}}}};
  };
  for (int64_t wait : {30, 60})
    for (auto at : {3s, 8s}) cases.push_back({fmt::format("a nested node's run data {} s on at -w {}", at.count(), wait), wait, 10s, behind(at)});
  cases.push_back({"a nested node's run data 2 s after the final state", 30, 5s, behind(7s)});
  auto running_loop = [&](utils::Clock::duration more_at) {
    FNode l{.id = "L", .loop = "body", .log = false, .iterations = LoopIterations(1), .later_iterations = LoopIterations(2)};
    FNode x = Plain("x");
    x.log = false;
    x.iterations = Iterations("x", {1});
    x.later_iterations = Iterations("x", {2});
    for (FNode* n : {&l, &x}) n->own_final_at = n->later_at = more_at;
    return std::map<std::string, std::vector<FPipeline>>{{"rt-1", {{"main", {RunsPipeline("P", n1)}}}},
                                                         {n1, {{"leaf", {l}}, {"body", {x}}}}};
  };
  cases.push_back({"a nested loop running with its listed iterations final", 30, 10s, running_loop(3s)});
  cases.push_back({"the same, its next iteration after the final state", 30, 5s, running_loop(8s)});
  // A "Run Pipeline" node known by its label alone (its input not typed), with and without a
  // log of its own.
  FNode labelled = RunsPipeline("P", n1);
  labelled.kind = "";
  FNode labelled_bare = labelled;
  labelled_bare.log = false;
  for (const FNode& p : {labelled, labelled_bare})
    cases.push_back({fmt::format("a node labelled \"Run Pipeline\", {}", p.log ? "its log" : "no log"), 30, 5s,
                     {{"rt-1", {{"main", {p, after(Plain("Z"), {"P"})}}}}, {n1, {{"leaf", {timed(Plain("leaf"), 3s, 3s)}}}}}});
  // Nothing waited for past the last log: a "Run Pipeline" node without a log of its own beside
  // the run it names, loops inside loops whose outer iterations have none.
  FNode p_bare = RunsPipeline("P", n1);
  p_bare.log = false;
  // A nested record whose state is none the run states know: its node's state stands for it (a
  // node that never ran is then one that will not run).
  FNode never = Plain("never");
  never.run = false;
  cases.push_back({"a nested run's state unknown", 30, 5s,
                   {{"rt-1", {{"main", {RunsPipeline("P", n1), after(Plain("Z"), {"P"})}}}}, {n1, {{"leaf", {Plain("leaf"), never}}}}},
                   [&] { platform_->RunState(n1, "Succeeded"); }, quick});
  cases.push_back({"a \"Run Pipeline\" node without a log of its own", 30, 5s,
                   {{"rt-1", {{"main", {p_bare, after(Plain("Z"), {"P"})}}}}, {n1, {{"leaf", {Plain("leaf")}}}}},
                   [] {}, quick});
  for (bool outer_logs : {false, true}) {
    FNode l1{.id = "L1", .loop = "b1", .log = false, .iterations = LoopIterations(2)};
    FNode l2{.id = "L2", .loop = "b2", .log = false, .iterations = InnerLogsOnly(Iterations("L2", {2, 2}))};
    for (Value& it : l2.iterations->as_array())
      for (Value& inner : it["iterations"].as_array()) inner.as_object().Erase("log_url");
    FNode x = Plain("x");
    x.log = false;
    x.iterations = outer_logs ? Iterations("x", {2, 2}) : InnerLogsOnly(Iterations("x", {2, 2}));
    cases.push_back({fmt::format("a loop inside a loop, {}", outer_logs ? "each iteration with its log" : "inner logs only"), 30, 5s,
                     {{"rt-1", {{"main", {l1, after(Plain("Z"), {"L1"})}}, {"b1", {l2}}, {"b2", {x}}}}}, [] {}, quick});
  }
  RunAgainstTheLogsCommand(cases);
}


// Generated node lifecycles on the manual clock, against the logs command over the final run:
// each node's state, log address and run data come at times of their own, before or after the
// run's final state; loops of 0 (the lists empty or absent), 1 and many iterations; "Run
// Pipeline" nodes that run, lag behind their nested run, fail before naming one or have no log
// address, down to two levels; 503, 429 and resets on run reads and log reads at every depth.
// Every log the logs command prints is printed once or named with status 1 (a "Run Pipeline"
// node named stands for its nested run), a run printed whole is never named, and the command
// ends within max(W, final + 60 s) + 1 s; with nothing named and every node's log address in by
// the final state, within two polls of the later of the final state and its last log printed.
TEST_F(PipelineWait, GeneratedLifecyclesAgainstTheLogsCommand) {
  const Settings own;
  // The command polls the run's state two run polls apart.
  const auto poll = 2 * own.run_poll;
  int named_runs = 0, whole_runs = 0, late_logs = 0, nested_runs = 0, empty_loops = 0, prompt_runs = 0;
  // What the shapes drew, over all seeds: each kind is met.
  std::map<std::string, int> drawn;
  for (unsigned seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    platform_->Reset();
    SetUp();
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto secs = [&](int64_t n) { return std::chrono::seconds(pick(static_cast<int>(n))); };
    auto whole_secs = [](utils::Clock::duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); };
    const auto final_at = 3s + secs(15);
    const int64_t wait = pick(2) == 0 ? 20 : 90;
    std::map<std::string, std::vector<FPipeline>> runs;
    std::map<std::string, std::string> runs_of;  // a "Run Pipeline" node and its run
    std::set<std::string> traded;                // logs not waited for, whose address came late
    std::vector<std::function<void()>> faults;
    int made = 0;
    // Nodes of nested runs whose run data (and so their state) comes after the followed run's
    // final state: their run's own record is behind.
    std::set<std::string> behind;
    // A node's lifecycle: final at or before the run, its log address with it or up to 30 s
    // after the final state, its run data late now and then; in a nested run, now and then
    // its run data only after the followed run's final state.
    auto lifecycle = [&](FNode& n, bool nested) {
      n.final_at = secs(whole_secs(final_at) + 1);
      n.log_at = n.final_at + (pick(4) == 0 ? secs(whole_secs(final_at) + 30) : 0s);
      late_logs += n.log_at > final_at;
      if (pick(5) == 0) n.run_at = secs(whole_secs(n.final_at) + 1);
      if (nested && pick(6) == 0) {
        n.run_at = final_at + 1s + secs(4);
        n.final_at = n.run_at;
        n.log_at = std::max(n.log_at, n.final_at);
        behind.insert(n.id);
        ++drawn["a nested node's run data after the final state"];
      }
      const std::string url = "/logs/" + n.id;
      switch (pick(8)) {
        case 0: faults.push_back([=] { platform_->Flaky(url, 1, 503); }); break;
        case 1: faults.push_back([=] { platform_->Flaky(url, 2, 429); }); break;
        case 2: faults.push_back([=] { platform_->Flaky(url, 1, 0); }); break;
        default: break;
      }
    };
    std::function<std::vector<FPipeline>(const std::string&, int)> make = [&](const std::string& run, int depth) {
      FPipeline main{"main", {}}, body{"body", {}}, body2{"body2", {}};
      const bool in_nested = run != "t";
      const int n = 1 + pick(4);
      for (int i = 0; i < n; ++i) {
        const std::string id = fmt::format("{}n{}", run, made++);
        FNode node = Plain(id);
        if (i > 0) node.from = {main.nodes.back().id};
        const int kind = pick(7);
        if ((kind == 0 || kind == 3) && depth > 0) {
          const int number = ++nested_runs;
          const std::string nested = fmt::format("aaaa-bbbb-cccc-dddd-{:04}", number);
          node = RunsPipeline(id, nested, node.from);
          runs_of[id] = nested;
          runs[nested] = make(fmt::format("r{}", number), depth - 1);
          lifecycle(node, in_nested);
          if (pick(3) == 0) node.log = false, ++drawn["a \"Run Pipeline\" node without a log of its own"];
          // known by its label alone now and then
          if (pick(4) == 0) node.kind = "", ++drawn["a node labelled \"Run Pipeline\", its input not typed"];
          // before it names its run it fails now and then
          if (pick(4) == 0) {
            node.outputs.reset();
            node.status = "Failed";
            runs_of.erase(id);
          }
          // Its own log beside the run it names is not waited for: one whose address comes
          // after the final state may be neither printed nor named.
          if (runs_of.contains(id) && node.log && node.log_at > final_at) traded.insert("/logs/" + id);
          switch (pick(6)) {
            case 0: faults.push_back([&, nested] { platform_->FailRun(nested, 503, clock_.now() + 4s); }); break;
            case 1: faults.push_back([&, nested] { platform_->FailRun(nested, 0, clock_.now() + 3s); }); break;
            default: break;
          }
        } else if (kind == 1 && body.nodes.empty()) {
          const int count = pick(3) == 0 ? 0 : pick(2) == 0 ? 1 : 3 + pick(4);
          node.loop = "body";
          node.log = false;
          if (count > 0 || pick(2) == 0) node.iterations = LoopIterations(count);
          empty_loops += count == 0;
          FNode x = Plain(fmt::format("{}x", run));
          x.log = false;
          if (count > 0 && pick(3) == 0) {
            // A loop inside the loop: the body's node loops over a body of its own, whose node's
            // outer iterations have a log of their own now and then.
            const int inner = 1 + pick(3);
            FNode y = Plain(fmt::format("{}y", run));
            y.log = false;
            y.iterations = Iterations(y.id, {count, inner});
            if (drawn["a loop inside a loop"]++ % 2 == 0) y.iterations = InnerLogsOnly(*y.iterations), ++drawn["outer iterations without a log"];
            lifecycle(y, in_nested);
            // So are outer iterations' own logs.
            if (y.log_at > final_at)
              for (int o = 0; o < count; ++o) traded.insert(fmt::format("/logs/{}/{}", y.id, o));
            x.loop = "body2";
            x.iterations = InnerLogsOnly(Iterations(x.id, {count, inner}));
            for (Value& it : x.iterations->as_array())
              for (Value& at : it["iterations"].as_array()) at.as_object().Erase("log_url");
            x.final_at = y.final_at;
            body2.nodes.push_back(std::move(y));
          } else {
            if (count > 0 || pick(2) == 0) x.iterations = Iterations(x.id, {count});
            lifecycle(x, in_nested);
            // In a nested run, a loop still running while the iterations it lists are final:
            // one more comes after the followed run's final state.
            if (in_nested && count > 0 && pick(3) == 0) {
              x.later_iterations = Iterations(x.id, {count + 1});
              node.later_iterations = LoopIterations(count + 1);
              x.later_at = x.own_final_at = node.later_at = node.own_final_at = final_at + 1s + secs(4);
              x.final_at = std::max(x.final_at, x.later_at);
              x.log_at = std::max(x.log_at, x.final_at);
              behind.insert(x.id);
              ++drawn["a nested loop running with its listed iterations final"];
            }
          }
          body.nodes.push_back(std::move(x));
          node.final_at = body.nodes.back().final_at;
        } else if (kind == 2 && !in_nested) {
          // A job node failed before its job run: it names none, and has its own log.
          node = RunsJob(id, "aaaa-bbbb-cccc-dddd-9999");
          node.from = i > 0 ? std::vector<std::string>{main.nodes.back().id} : std::vector<std::string>{};
          node.outputs.reset();
          node.status = "Failed";
          lifecycle(node, false);
          ++drawn["a job node failed before its job run"];
        } else {
          lifecycle(node, in_nested);
          if (pick(6) == 0) node.status = "Skipped", node.log = false;
        }
        main.nodes.push_back(std::move(node));
      }
      std::vector<FPipeline> out{main};
      if (!body.nodes.empty()) out.push_back(body);
      if (!body2.nodes.empty()) out.push_back(body2);
      return out;
    };
    runs["rt-1"] = make("t", 2);
    if (pick(3) == 0) faults.push_back([&] { platform_->FailRun("rt-1", 503, clock_.now() + 3s); });
    Against k{"generated", wait, final_at, runs};
    k.script = [&] {
      for (auto& f : faults) f();
    };
    // Followed, then the logs command over the final documents; the event log fails once between.
    k.feed = {{200, Started({"aaaa-bbbb-cccc-dddd-eeee"})}, {503, "", "1"}, {200, Started({"aaaa-bbbb-cccc-dddd-eeee"})}};
    // A node the final run's walk meets with no log address when the run is final (the end
    // then asks again until the drain's end).
    std::function<bool(const std::string&)> addressless = [&](const std::string& run) {
      for (const FPipeline& p : runs.at(run))
        for (const FNode& n : p.nodes) {
          // A nested run not final by its own record holds the end, whatever its node lists.
          if (behind.contains(n.id)) return true;
          if (!n.loop.empty() || n.status == "Skipped") continue;
          const bool listed = n.iterations && !n.iterations->as_array().empty();
          // A loop body's node that lists no iteration has no log to await.
          if (p.id == "body" && !listed) continue;
          // (A "Run Pipeline" node's own log beside the run it names is not waited for.)
          if ((!n.log && !listed && !runs_of.contains(n.id)) || n.log_at > final_at) return true;
          if (auto r = runs_of.find(n.id); r != runs_of.end() && addressless(r->second)) return true;
        }
      return false;
    };
    auto [e, plain_out] = FollowThenPrint(k);
    const std::map<std::string, int> expected = LogLines(plain_out), got = LogLines(e.out);
    const std::vector<std::string> named = NamedNotPrinted(e.out);
    // What a name stands for: its log, and a "Run Pipeline" node's nested run's.
    std::set<std::string> covered;
    std::function<void(const std::string&)> cover = [&](const std::string& name) {
      const size_t blank = name.find(" [");
      const std::string id = name.substr(0, blank);
      std::string url = "/logs/" + id;
      if (blank != std::string::npos) {
        std::string at = name.substr(blank + 2, name.size() - blank - 3);
        std::replace(at.begin(), at.end(), ' ', '.');
        url += "/" + at;
      }
      covered.insert(url);
      if (auto r = runs_of.find(id); r != runs_of.end())
        for (const FPipeline& p : runs.at(r->second))
          for (const FNode& node : p.nodes) {
            cover(node.id);
            if (node.iterations)
              for (size_t i = 0; i < node.iterations->as_array().size(); ++i) cover(fmt::format("{} [{}]", node.id, i));
          }
    };
    for (const std::string& name : named) cover(name);
    const std::string tail = e.out.substr(e.out.size() > 5000 ? e.out.size() - 5000 : 0);
    bool whole = true;
    for (const auto& [url, n] : expected) {
      if (traded.contains(url) && !got.contains(url)) continue;
      whole = whole && got.contains(url);
      EXPECT_TRUE(got.contains(url) || covered.contains(url)) << url << " neither printed nor named\n" << tail;
    }
    for (const auto& [url, n] : got) EXPECT_EQ(n, 1) << url << " printed twice\n" << tail;
    EXPECT_EQ(e.outcome.incomplete, !named.empty());
    // Incomplete exactly when a log is missing: a run printed whole is never named.
    EXPECT_EQ(e.outcome.incomplete, !whole) << tail;
    named_runs += !named.empty();
    whole_runs += whole;
    // Nothing named and every node's address there by the final state: nothing is left to
    // wait for once the run is final and its last log out, so the end is the next polls'.
    if (named.empty() && !addressless("rt-1")) {
      const auto since = std::max<utils::Clock::duration>(final_at, e.last_log);
      EXPECT_LE(e.took, since + 2 * poll)
          << std::chrono::duration_cast<milliseconds>(e.took).count() << " ms, the later of the final state and the last log at "
          << std::chrono::duration_cast<milliseconds>(since).count() << " ms\n" << tail;
      ++prompt_runs;
    }
    TearDown();
  }
  EXPECT_GT(whole_runs, 0);
  EXPECT_GT(prompt_runs, 0);
  EXPECT_GT(late_logs, 0);
  EXPECT_GT(nested_runs, 0);
  EXPECT_GT(empty_loops, 0);
  for (const char* kind : {"a nested node's run data after the final state", "a \"Run Pipeline\" node without a log of its own",
                           "a node labelled \"Run Pipeline\", its input not typed", "outer iterations without a log",
                           "a loop inside a loop", "a nested loop running with its listed iterations final",
                           "a job node failed before its job run"})
    EXPECT_GT(drawn[kind], 0) << kind << " of " << nested_runs;
  (void)named_runs;
}


// A job node whose job run cannot be read at first prints no header before it is asked again:
// one block, its header and the job run's log.
TEST_F(PipelineWait, AJobNodeAskedAgainPrintsOneBlock) {
  const std::string jr = "aaaa-bbbb-cccc-dddd-0009";
  const std::string finished = R"({"results":["[{\"eventID\":\"1\",\"eventType\":\"INFO\",\"msgID\":\"A-B-C-D\",\"eventDetail\":\"Finished job WJ.\"}]"],"total_count":1})";
  platform_->Run("rt-1", {{"main", {RunsJob("WJ", jr)}}});
  platform_->Feed({{200, Started({"aaaa-bbbb-cccc-dddd-eeee"})}});
  platform_->On("GET", "/v2/jobs/j-j-j-j-j/runs/" + jr,
                InTurn({Scripted{404, R"({"errors":[{"message":"not yet"}]})"},
                        Scripted{200, R"({"entity":{"job_run":{"state":"Completed"}}})"}}));
  platform_->On("GET", "/v2/jobs/j-j-j-j-j/runs/" + jr + "/logs", InTurn({Scripted{200, finished}}));
  States(5s);
  Ended e = RunWaiting(30);
  ASSERT_FALSE(e.outcome.error) << e.outcome.context;
  EXPECT_EQ(Count(e.out, "Node ID:  WJ"), 1) << e.out;
  EXPECT_EQ(Count(e.out, "Finished job WJ."), 1) << e.out;
  EXPECT_FALSE(e.outcome.incomplete) << e.out;
}

// At the final state: 200 branches whose logs come then, each log answered in 200 ms, all
// printed at status 0; and a job node whose job run's last log records come 3 s after the run is
// final, printed whole at status 0.
TEST_F(PipelineWait, LogsThatComeAtTheFinalStateArePrintedWithinTheDrain) {
  const Settings own;
  std::vector<FNode> wide;
  for (int i = 0; i < 200; ++i) {
    FNode n = Plain(fmt::format("w{:03}", i));
    n.final_at = n.log_at = 5s;
    wide.push_back(std::move(n));
  }
  RunAgainstTheLogsCommand({{"200 branches final with the run", 30, 5s, {{"rt-1", {{"main", wide}}}},
                             [] { platform_->Delay("/logs/w", 200ms); }}});

  // The first log's read stalls 40 s at the final state: the others are out within the node
  // retry's pause, the first once whole, at status 0. One of them too large to hold in memory
  // (over kGiveBackFrom) is printed whole in its turn as it is read.
  {
    std::string big;
    while (big.size() <= kGiveBackFrom) big += fmt::format("line {} of the large log\n", big.size());
    std::vector<FNode> chain;
    for (int i = 0; i < 6; ++i) {
      FNode n = Plain(fmt::format("c{}", i));
      n.final_at = n.log_at = 5s;
      if (i > 0) n.from = {chain.back().id};
      chain.push_back(std::move(n));
    }
    Against k{"a stalled read among others", 90, 5s, {{"rt-1", {{"main", chain}}}},
              [&] {
                platform_->Delay("/logs/c0", 40s);
                platform_->LogBody("/logs/c3", big);
              }};
    auto [e, plain_out] = FollowThenPrint(k);
    EXPECT_FALSE(e.outcome.incomplete) << e.out.substr(0, 4000);
    EXPECT_EQ(Count(e.out, "Node ID:  c3 "), 1);
    const size_t at = e.out.find("Node ID:  c3 ");
    EXPECT_EQ(e.out.find(big), e.out.find('\n', e.out.find('\n', at) + 1) + 1) << "the large log not whole after its header";
    // (the logs command ran without the large body)
    for (const auto& [url, n] : LogLines(plain_out))
      if (url != "/logs/c3") { EXPECT_EQ(Count(e.out, "log " + url + "\n"), 1) << url; }
    for (int i : {1, 2, 4, 5}) {
      const std::string url = fmt::format("/logs/c{}", i);
      ASSERT_TRUE(e.printed_at.contains(url)) << url;
      EXPECT_LE(e.printed_at.at(url), 5s + own.node_retry + 1s) << url;
      EXPECT_LT(e.printed_at.at(url), e.printed_at.at("/logs/c0")) << url;
    }
    EXPECT_LE(e.took, 5s + own.follower_wait + 1s);
    TearDown();
  }

  const std::string jr = "aaaa-bbbb-cccc-dddd-0009";
  const std::string partial = R"({"results":["[{\"eventID\":\"1\",\"eventType\":\"INFO\",\"msgID\":\"A-B-C-D\",\"eventDetail\":\"Started job WJ.\"}]"],"total_count":1})";
  const std::string finished =
      R"({"results":["[{\"eventID\":\"1\",\"eventType\":\"INFO\",\"msgID\":\"A-B-C-D\",\"eventDetail\":\"Started job WJ.\"}]","[{\"eventID\":\"2\",\"eventType\":\"INFO\",\"msgID\":\"A-B-C-D\",\"eventDetail\":\"Finished job WJ.\"}]"],"total_count":2})";
  platform_->Reset();
  SetUp();
  platform_->Run("rt-1", {{"main", {RunsJob("WJ", jr)}}});
  platform_->Feed({{200, Started({"aaaa-bbbb-cccc-dddd-eeee"})}});
  const auto final_at = clock_.now() + 5s, last_at = final_at + 3s;
  platform_->On("GET", "/v2/jobs/j-j-j-j-j/runs/" + jr, [=, this](core::HttpRequest&) {
    return Answer(200, std::string(R"({"entity":{"job_run":{"state":")") + (clock_.now() < last_at ? "Running" : "Completed") + R"("}}})");
  });
  platform_->On("GET", "/v2/jobs/j-j-j-j-j/runs/" + jr + "/logs",
                [=, this](core::HttpRequest&) { return Answer(200, clock_.now() < last_at ? partial : finished); });
  States(5s);
  Ended e = RunWaiting(30);
  ASSERT_FALSE(e.outcome.error) << e.outcome.context;
  EXPECT_FALSE(e.outcome.incomplete) << e.out;
  EXPECT_EQ(Count(e.out, "Node ID:  WJ"), 1) << e.out;
  EXPECT_EQ(Count(e.out, "Started job WJ."), 1) << e.out;
  EXPECT_EQ(Count(e.out, "Finished job WJ."), 1) << e.out;
  EXPECT_NE(e.out.find("Job run successful"), std::string::npos) << e.out;
  EXPECT_LE(e.took, 5s + own.follower_wait + 1s);
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
