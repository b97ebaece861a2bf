// Running pipelines in process against the local platform, waits in milliseconds: each outcome
// through run-pipeline and through run, the run request's parameters, the trial job, the
// creation's retries, the event log and its messages; and the pipeline get, delete, version
// and run lists with the logs command's choice of run.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <utility>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "clisdk/cindral/terminal/ui.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/lookup_store.h"
#include "fakeplatform/projects.h"
#include "fakeplatform/test_env.h"
#include "lib/io/stdio.h"
#include "lib/props/props.h"
#include "plugin/commands/environmentv2/environmentv2_commands.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/jobs/follow.h"
#include "plugin/commands/veljob/pipelines/pipeline-run.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "utils/extended_utils.h"
#include "plugin/commands/veljob/wait_test_support.h"

namespace tessel::plugin::commands::veljob {
namespace {

using namespace std::chrono_literals;
using fake::Answer;
using nlohmann::json;

const std::string kA = "/apis/v1beta1";

std::string JobRecord(const std::string& asset_ref, const std::string& type = "orchestration_flow") {
  return json{{"metadata", {{"asset_id", "j-1"}, {"name", "Trial job - P"}}},
              {"entity", {{"job", {{"asset_ref", asset_ref}, {"asset_ref_type", type}, {"configuration", json::object()}}}}}}
      .dump();
}
std::string RunRecord(const std::string& state) {
  return json{{"metadata", {{"asset_id", "a-1"}}}, {"entity", {{"job_run", {{"runtime_job_id", "rt-1"}, {"state", state}}}}}}
      .dump();
}
// The run's flow document: one pipeline without nodes.
std::string FlowRecord() {
  json flow = {{"pipelines", {{{"id", "pl-1"}, {"nodes", json::array()}}}}};
  return json{{"run", {{"id", "rt-1"}}}, {"pipeline_runtime", {{"flow_manifest", flow.dump()}}}}.dump();
}
std::string EventLog(const std::vector<std::string>& messages) {
  json logs = json::array();
  int at = 0;
  for (const std::string& m : messages)
    logs.push_back({{"created_at", fmt::format("2026-12-01T00:00:0{}Z", at++)}, {"event_type", "INFO"},
                    {"status", "Running"}, {"task_run_name", "t-1"}, {"message", m}});
  return json{{"logs", logs}, {"total_size", logs.size()}}.dump();
}

// The seconds of the outcome line ("time taken  <n>  secs"), -1 without one; and the output with
// them as "N". The cases that run on the real clock compare their output so: the seconds a loaded
// machine adds are no fault.
int SecondsTaken(const std::string& out) {
  const std::string mark = "time taken  ";
  const size_t at = out.find(mark);
  if (at == std::string::npos) return -1;
  return std::atoi(out.c_str() + at + mark.size());
}
std::string Untimed(std::string out) {
  const std::string mark = "time taken  ";
  const size_t at = out.find(mark);
  if (at == std::string::npos) return out;
  const size_t digits = at + mark.size();
  const size_t end = out.find_first_not_of("0123456789", digits);
  return out.replace(digits, end - digits, "N");
}

// The wait on the manual clock with the pauses at their own values (a poll a second, the
// lookup's 30 s, the feed's 10 s, the followers' 60 s): the clock moves `step` whenever every
// other thread (the command's and the local platform's) waits, so a pause longer than the wait
// shows as one, and a slow machine only makes the test slower.
struct Ticked {
  int status = 0;
  std::string out, err;
  utils::Clock::duration took{};  // on the manual clock
};
class PipelineRuns : public ::testing::Test {
 protected:
  // The services are activated once a process, on the platform's address: both are made once,
  // whatever the cases run, their order and their repeats.
  static void SetUpTestSuite() {
    static const bool started = [] {
      setenv("TZ", "UTC", 1);
      home_ = new fake::TempHome();
      platform_ = new fake::Platform();
      if (!platform_->Start()) return false;
      u_ = new ::tessel::utils::ExtendedUtils(clisdk::terminal::NewUI(in_, out_, err_));
      Service() = u_;
      sdk::config::Configuration config = test_support::OneProfile(platform_->http_url());
      projectv2::InitServiceOrDie(config, *u_, *u_);
      jobv2::InitServiceOrDie(config, *u_);
      tovrinv2::InitServiceOrDie(config, *u_);
      environmentv2::InitServiceOrDie(config, *u_, *u_);
      InitServiceOrDie(config, *u_);
      return true;
    }();
    ASSERT_TRUE(started);
  }
  // Each case runs with these settings, whatever the cases before it changed.
  void SetUp() override {
    Settings& s = GetSettings();
    s = Settings();
    s.run_poll = 1ms;
    s.log_pause = 1ms;
    s.create_backoff = 1ms;
    s.pipeline_lookup_pause = 1ms;
    s.follower_wait = 2s;
    s.event_log_pause = 1ms;
    // The routes of the cases before (some answer from what their case held) are gone.
    platform_->ClearRoutes();
    platform_->Clear();
    projects_.Clear();
    projects_.Add("p-1", "Churn");
    projects_.Install(*platform_);
    listing_.Clear();
    listing_.AddAsset({.scope = "project_id=p-1", .id = "pl-1", .name = "P", .type = "orchestration_flow"});
    listing_.AddAsset({.scope = "project_id=p-1", .id = "j-1", .name = "Trial job - P", .type = "job"});
    listing_.Install(*platform_);
    platform_->AddRoute("GET", kA + "/pipelines/pl-1",
                        {Answer::Json(200, R"({"id":"pl-1","name":"P","parameters":[{"name":"a","value":""},)"
                                           R"({"name":"x_pipelinerun_name","value":""}]})")});
    platform_->AddRoute("GET", "/v2/jobs/j-1", {Answer::Json(200, JobRecord("pl-1"))});
    platform_->AddRoute("POST", "/v2/jobs/j-1/runs", {Answer::Json(201, RunRecord("Starting"))});
    platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1", {Answer::Json(200, RunRecord("Running"))});
    platform_->AddRoute("GET", kA + "/runs/rt-1", {Answer::Json(200, FlowRecord())});
    platform_->AddRoute("GET", kA + "/runs/rt-1/logs", {Answer::Json(200, EventLog({}))});
  }
  void TearDown() override {
    GetSettings() = Settings();
    // A case that lost standard output forgets it itself; else every later case would stop.
    EXPECT_FALSE(lib::io::OutLost()) << "standard output left lost";
    lib::io::internal::ForgetLostOutput();
  }
  struct Outcome {
    int status = 0;
    std::string out, err;
  };
  // `capture` off: standard output stays where it is.
  static Outcome Exec(const std::string& leaf_name, std::vector<std::string> args, bool capture = true) {
    out_.str("");
    err_.str("");
    lib::cli::Command root("veljob");
    root.SetSilenceErrors(true);
    root.SetSilenceUsage(true);
    for (const auto& leaf : Leaves())
      if (leaf.name == leaf_name) root.AddCommand(BuildLeaf(leaf, *u_));
    args.insert(args.begin(), leaf_name);
    Outcome o;
    std::fflush(stdout);
    if (capture) ::testing::internal::CaptureStdout();
    try {
      auto r = root.Execute(lib::cli::Args(args.begin(), args.end()));
      if (!r.status) o.status = 1;
    } catch (const ::tessel::utils::ProcessExit& e) {
      o.status = e.code;
    }
    std::fflush(stdout);
    if (capture) o.out = ::testing::internal::GetCapturedStdout();
    o.err = err_.str();
    return o;
  }
  // `on` is the manual clock to run on, when the case reads it too.
  static Ticked ExecTicking(const std::string& leaf, const std::vector<std::string>& args,
                            utils::Clock::duration step, utils::ManualClock* on = nullptr) {
    Settings& s = GetSettings();
    const Settings own;
    const Settings saved = s;
    s.run_poll = own.run_poll;
    s.log_pause = own.log_pause;
    s.create_backoff = own.create_backoff;
    s.pipeline_lookup_pause = own.pipeline_lookup_pause;
    s.follower_wait = own.follower_wait;
    s.event_log_pause = own.event_log_pause;
    s.node_retry = own.node_retry;
    s.iteration_pause = own.iteration_pause;
    utils::ManualClock own_clock;
    utils::ManualClock& clock = on ? *on : own_clock;
    s.clock = &clock;
    std::atomic<bool> done{false};
    Ticked t;
    const auto start = clock.now();
    std::thread run([&] {
      Outcome o = Exec(leaf, args);
      t.status = o.status;
      t.out = std::move(o.out);
      t.err = std::move(o.err);
      done = true;
    });
    utils::testing::AdvanceWhileOthersWait(clock, step, done, 120s);
    run.join();
    t.took = clock.now() - start;
    const milliseconds poll = saved.run_poll;  // the suite's own settings back
    s = saved;
    s.run_poll = poll;
    return t;
  }
  static json RunBody() {
    auto sent = platform_->Requests("POST", "/v2/jobs/j-1/runs");
    if (sent.empty()) return nullptr;
    return json::parse(sent.back().decoded_body)["job_run"];
  }

  inline static fake::TempHome* home_ = nullptr;
  inline static fake::Platform* platform_ = nullptr;
  inline static fake::ProjectsStore projects_;
  inline static fake::LookupStore listing_;
  inline static std::istringstream in_;
  inline static std::ostringstream out_, err_;
  inline static ::tessel::utils::ExtendedUtils* u_ = nullptr;
};

// Every outcome ends with status 0, through run-pipeline and through run on the pipeline's job.
TEST_F(PipelineRuns, OutcomesThroughBothCommands) {
  struct Case {
    std::string final_state;
    std::string block;
  };
  const Case cases[] = {
      {"Completed", "------------------- JOB STATE  Completed\n\nJob run successful, time taken  N  secs\nStatus code = 0\n"},
      {"CompletedWithWarnings",
       "------------------- JOB STATE  CompletedWithWarnings\n\nJob run submitted, time taken  N  secs\nStatus code =  1\n"},
      {"CompletedWithErrors",
       "------------------- JOB STATE  CompletedWithErrors\nJob run status:  CompletedWithErrors\n\n"
       "Job run submitted, time taken  N  secs\nStatus code =  3\n"},
      {"Failed", "------------------- JOB STATE  Failed\nJob run status:  Failed\n\nJob run submitted, time taken  N  secs\n"
                 "Status code =  4\n"},
      {"Canceled", "------------------- JOB STATE  Canceled\nJob run status:  Canceled\n\n"
                   "Job run submitted, time taken  N  secs\nStatus code =  5\n"},
  };
  const std::vector<std::string> commands[] = {{"run-pipeline", "-P", "p-1", "--id", "pl-1", "--wait", "30"},
                                               {"run", "-P", "p-1", "--job-id", "j-1", "--wait", "30"}};
  for (const auto& command : commands)
    for (const Case& c : cases) {
      SCOPED_TRACE(command[0] + " " + c.final_state);
      platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1",
                          {Answer::Json(200, RunRecord("Running")), Answer::Json(500, "{}"),
                           Answer::Json(200, RunRecord("Completed with error")), Answer::Json(200, RunRecord(c.final_state))});
      Outcome o = Exec(command[0], {command.begin() + 1, command.end()});
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(Untimed(o.out), "{[]}\nJob Run ID:  rt-1\n" + c.block);
    }
}

// The largest waits the flag takes (past the clock's range) are no deadline: the run is polled
// until its final state, through both commands.
TEST_F(PipelineRuns, TheLargestWaitsEndAtTheFinalState) {
  for (const char* command : {"run-pipeline", "run"})
    for (const char* wait : {"9223372036854775807", "9300000000"}) {
      SCOPED_TRACE(std::string(command) + " " + wait);
      platform_->Clear();
      SetUp();
      platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1",
                          {Answer::Json(200, RunRecord("Running")), Answer::Json(200, RunRecord("Running")),
                           Answer::Json(200, RunRecord("Completed"))});
      std::vector<std::string> args = {"-P", "p-1", "--wait", wait};
      if (std::string(command) == "run-pipeline") args.insert(args.end(), {"--id", "pl-1"});
      else args.insert(args.end(), {"--job-id", "j-1"});
      Outcome o = Exec(command, args);
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_NE(o.out.find("------------------- JOB STATE  Completed\n"), std::string::npos) << o.out;
      EXPECT_NE(o.out.find("Status code = 0\n"), std::string::npos) << o.out;
      EXPECT_EQ(platform_->Requests("GET", "/v2/jobs/j-1/runs/rt-1").size(), 3u);
    }
}

// A flow document that cannot be read at first is read again until a read succeeds, and its
// node's log is printed; one never read is said, with status 1.
TEST_F(PipelineRuns, AFlowReadThatFailsIsReadAgain) {
  json node = {{"id", "n"}, {"type", "execution_node"},
               {"app_data", {{"componentLabelRef", "x"}, {"pipeline_data", {{"name", "N"}, {"human_name", "N"}}},
                             {"run_data", {{"id", "r"}, {"status", "Completed"}, {"log_url", "/logs/n"},
                                           {"start_time", "2026-12-01 10:00:00Z"}}}}}};
  json doc = {{"pipelines", {{{"id", "pl-1"}, {"nodes", {node}}}}}};
  const Answer flow = Answer::Json(200, json{{"pipeline_runtime", {{"flow_manifest", doc.dump()}}}}.dump());
  struct Case {
    std::vector<Answer> reads;
    int status;
    std::string line;
  };
  const Case cases[] = {
      {{Answer::Json(503, "{}"), flow}, 0, "the node's log\n"},
      {{Answer::Json(503, "{}")}, 1, "The run's nodes could not be read, so their logs were not printed:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    platform_->Clear();
    SetUp();
    platform_->AddRoute("GET", kA + "/runs/rt-1", c.reads);
    platform_->AddRoute("GET", kA + "/runs/rt-1/logs",
                        {Answer::Json(200, EventLog({"Pipeline started (PipelineRun: aaaa-bbbb-cccc-dddd-eeee)"}))});
    platform_->AddRoute("GET", "/logs/n", {Answer::Text(200, "the node's log")});
    platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1",
                        {Answer::Json(200, RunRecord("Running")), Answer::Json(200, RunRecord("Running")),
                         Answer::Json(200, RunRecord("Running")), Answer::Json(200, RunRecord("Completed"))});
    Outcome o = Exec("run-pipeline", {"-P", "p-1", "--id", "pl-1", "--wait", "30"});
    EXPECT_EQ(o.status, c.status) << o.err << o.out;
    EXPECT_NE(o.out.find(c.line), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Status code = 0\n"), std::string::npos) << o.out;
    EXPECT_EQ(platform_->Requests("GET", "/logs/n").size(), c.status == 0 ? 1u : 0u);
  }
}

// No wait, a creation answer already final, and a deadline that passes first: the last polled
// state is the one reported.
TEST_F(PipelineRuns, ImmediateEndsAndTheDeadline) {
  const std::string done = "\nJob run successful, time taken  N  secs\nStatus code = 0\n";
  Outcome o = Exec("run-pipeline", {"-P", "p-1", "--id", "pl-1"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Untimed(o.out), "{[]}\nJob Run ID:  rt-1\n" + done);
  EXPECT_TRUE(platform_->Requests("GET", "/v2/jobs/j-1/runs/rt-1").empty());

  platform_->AddRoute("POST", "/v2/jobs/j-1/runs", {Answer::Json(201, RunRecord("Failed"))});
  o = Exec("run-pipeline", {"-P", "p-1", "--id", "pl-1", "--wait", "30"});
  EXPECT_EQ(Untimed(o.out), "{[]}\nJob Run ID:  rt-1\n" + done);

  platform_->AddRoute("POST", "/v2/jobs/j-1/runs", {Answer::Json(201, RunRecord("Queued"))});
  o = Exec("run-pipeline", {"-P", "p-1", "--id", "pl-1", "--wait", "1"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Untimed(o.out), "{[]}\nJob Run ID:  rt-1\nTimeout occured before Job run completed\nJob Status:  Running\n"
                            "\nJob run submitted, time taken  N  secs\nStatus code =  -1\n");
  EXPECT_GE(SecondsTaken(o.out), 1) << "the deadline passed first";
}

// The real clock, with every timed wait asked of it counted: a command without --wait asks none.
class CountingClock : public utils::Clock {
 public:
  time_point now() const override { return utils::SteadyClock().now(); }
  wall_time wall_now() const override { return utils::SteadyClock().wall_now(); }
  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::stop_token stop,
                 time_point deadline, const std::function<bool()>& pred) override {
    if (deadline != kNever) ++waits;
    return utils::SteadyClock().WaitUntil(cv, lock, stop, deadline, pred);
  }
  std::atomic<int> waits{0};
};

// Declared parameters are listed first and not sent; the rest are sent as the map holds them;
// parameter sets split at their first dot. Without --wait it is the run request alone: no poll
// of the run, no pause.
TEST_F(PipelineRuns, TheRunRequest) {
  const std::string file = home_->path() + "/params.json";
  std::FILE* f = std::fopen(file.c_str(), "w");
  std::fputs(R"({"n": 5})", f);
  std::fclose(f);
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1", {Answer::Json(200, RunRecord("Completed"))});
  CountingClock clock;
  GetSettings().clock = &clock;
  Outcome o = Exec("run-pipeline", {"-P", "p-1", "--id", "pl-1", "--param", "a=1", "--param", "b=2", "--param",
                                    "x_pipelinerun_name=r", "--param-file", file, "--paramset", "PS2.VS2",
                                    "--paramset", "PS1=PROJDEF", "--description", "ignored"});
  GetSettings().clock = &utils::SteadyClock();
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(clock.waits.load(), 0);
  EXPECT_TRUE(platform_->Requests("GET", "/v2/jobs/j-1/runs/rt-1").empty());
  EXPECT_EQ(platform_->Requests("POST", "/v2/jobs/j-1/runs").size(), 1u);
  EXPECT_NE(o.out.find("{[{a 1} {b 2} {n 5} {x_pipelinerun_name r}]}\n"), std::string::npos) << o.out;
  json body = RunBody();
  EXPECT_EQ(body["configuration"], json::object());
  EXPECT_EQ(body["job_parameters"], json::parse(R"([{"name":"b","value":"2"},{"name":"n","value":5},)"
                                                R"({"name":"x_pipelinerun_name","value":"r"}])"));
  EXPECT_EQ(body["parameter_sets"], json::parse(R"([{"name":"PS2","value_set":"VS2"},{"name":"PS1=PROJDEF"}])"));
  EXPECT_FALSE(body.contains("name"));
  EXPECT_FALSE(body.contains("description"));
}

// A job found by name must run this pipeline; a missing one is made as a trial job.
TEST_F(PipelineRuns, TheTrialJob) {
  for (const std::string& record : {JobRecord("pl-2"), JobRecord("pl-1", "data_intg_flow")}) {
    platform_->AddRoute("GET", "/v2/jobs/j-1", {Answer::Json(200, record)});
    Outcome o = Exec("run-pipeline", {"-P", "p-1", "--id", "pl-1"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Error incorrect Job specified, Trial job - P"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Job specified does not belong to the pipeline: pl-1"), std::string::npos) << o.err;
  }
  platform_->AddRoute("GET", "/v2/jobs/j-1", {Answer::Json(200, JobRecord("pl-1"))});
  platform_->AddRoute("POST", "/v2/jobs", {Answer::Json(201, R"({"metadata":{"asset_id":"j-1"}})")});
  struct Case {
    std::vector<std::string> flags;
    std::string version;
  };
  const Case cases[] = {{{}, "pl-1-0"}, {{"--version", "v7"}, "v7"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    platform_->Clear();
    SetUp();
    platform_->AddRoute("POST", "/v2/jobs", {Answer::Json(201, R"({"metadata":{"asset_id":"j-1"}})")});
    std::vector<std::string> args = {"-P", "p-1", "--id", "pl-1", "--job-name", "other"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = Exec("run-pipeline", args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.substr(0, 4), "j-1\n");
    auto made = platform_->Requests("POST", "/v2/jobs");
    ASSERT_EQ(made.size(), 1u);
    json job = json::parse(made[0].decoded_body)["job"];
    EXPECT_EQ(job["name"], "other");
    EXPECT_EQ(job["description"], "Trial job and run created for the pipeline: P");
    EXPECT_EQ(job["asset_ref"], "pl-1");
    EXPECT_EQ(job["configuration"], json({{"env_id", ""}, {"version", c.version}, {"sub_type", "oflow_trial_run"}}));
  }
}

TEST_F(PipelineRuns, CreationRetries) {
  struct Case {
    int status;
    size_t attempts;
  };
  for (const Case c : {Case{503, 7}, Case{400, 1}}) {
    SCOPED_TRACE(c.status);
    platform_->Clear();
    SetUp();
    platform_->AddRoute("POST", "/v2/jobs/j-1/runs",
                        {Answer::Json(c.status, R"({"reason":{"error_message":"no room"}})")});
    Outcome o = Exec("run-pipeline", {"-P", "p-1", "--id", "pl-1"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(platform_->Requests("POST", "/v2/jobs/j-1/runs").size(), c.attempts);
    EXPECT_NE(o.err.find("Error creating Job"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("\nno room"), std::string::npos) << o.err;
  }
}

// Entries are printed as blocks. Two "Pipeline started" entries for one pipeline make one
// follower; its pipeline is named only after failed lookups, and meanwhile the wait goes on
// polling, so the node's log comes from the lookup on the final document, and the state line
// after the feed's last entry (the walks do not wait for the feed). On the manual clock at the command's
// own pauses: the entries come after the map's read, the second lookup a lookup pause after the
// first, the run is final at its 21st poll (2 s apart), and the read of the final document
// finds the pipeline.
TEST_F(PipelineRuns, TheEventLogAndItsFollowers) {
  const std::string started = "Pipeline started (PipelineRun: aaaa-bbbb-cccc-dddd-eeee)";
  platform_->AddRoute("GET", kA + "/runs/rt-1/logs",
                      {Answer::Json(200, EventLog({"Starting"})), Answer::Json(200, EventLog({"Starting", started, started}))});
  auto flow = [](const std::string& run_data_id) {
    json node = {{"id", "n"}, {"type", "execution_node"},
                 {"app_data", {{"componentLabelRef", "x"}, {"pipeline_data", {{"name", "N"}}},
                               {"run_data", {{"id", run_data_id}, {"status", "Completed"}, {"log_url", "/logs/n"}}}}}};
    json doc = {{"pipelines", {{{"id", "pl-1"}, {"nodes", json::array()}}, {{"id", "pl-2"}, {"nodes", {node}}}}}};
    return Answer::Json(200, json{{"pipeline_runtime", {{"flow_manifest", doc.dump()}}}}.dump());
  };
  // The map, then three lookups: a failed read, a run naming another pipeline, the started one.
  const std::vector<Answer> reads = {flow("aaaa-bbbb-cccc-dddd-eeee-1"), Answer::Json(404, "{}"), flow("ffff-1"),
                                     flow("aaaa-bbbb-cccc-dddd-eeee-1")};
  utils::ManualClock clock;
  std::mutex mu;
  std::vector<utils::Clock::time_point> read_at;  // the first is the map's, as the run starts
  platform_->AddHandler("GET", kA + "/runs/rt-1", [&](const fake::RecordedRequest&) {
    std::lock_guard lock(mu);
    read_at.push_back(clock.now());
    return reads[std::min(read_at.size(), reads.size()) - 1];
  });
  platform_->AddRoute("GET", "/logs/n", {Answer::Text(200, "the node's log")});
  std::vector<Answer> states(20, Answer::Json(200, RunRecord("Running")));
  states.push_back(Answer::Json(200, RunRecord("Completed")));
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1", states);
  Ticked t = ExecTicking("run-pipeline", {"-P", "p-1", "--id", "pl-1", "--wait", "60"}, 100ms, &clock);
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_NE(t.out.find("\nMessage:      Starting\nCreated At:   2026-12-01T00:00:00Z\nStatus:       Running\n"
                       "Event Type:   INFO\nRuntime ID:   t-1\n"),
            std::string::npos)
      << t.out;
  const size_t final_state = t.out.find("------------------- JOB STATE  Completed\n");
  const size_t node_log = t.out.find("the node's log");
  ASSERT_NE(final_state, std::string::npos) << t.out;
  ASSERT_NE(node_log, std::string::npos) << t.out;
  EXPECT_LT(t.out.rfind("Pipeline started"), node_log) << t.out;
  EXPECT_LT(t.out.rfind("\nMessage:"), final_state) << t.out;
  EXPECT_EQ(t.out.find("the node's log", node_log + 1), std::string::npos) << "one follower: " << t.out;
  EXPECT_EQ(platform_->Requests("GET", "/logs/n").size(), 1u);
  std::lock_guard lock(mu);
  ASSERT_EQ(read_at.size(), 4u);
  const Settings own;
  EXPECT_GT(read_at[1], read_at[0]);
  EXPECT_GE(read_at[2] - read_at[1], own.pipeline_lookup_pause);
  EXPECT_GE(read_at[3] - read_at[0], 20 * 2 * own.run_poll) << "read after the final state";
  EXPECT_NE(t.out.find("\nJob run successful, time taken  "), std::string::npos) << t.out;
  EXPECT_TRUE(t.out.ends_with("  secs\nStatus code = 0\n")) << t.out;
  // the node's log ends the drain: not waited out
  EXPECT_LT(t.took, read_at[3] - read_at[0] + own.follower_wait);
}

// How the wait ends: the event log's last entries come before the outcome lines although the
// feed was pausing, a stalled poll ends by the deadline, and a flow that cannot be walked or a
// pipeline that cannot be read fail the command, the latter before anything is created.
TEST_F(PipelineRuns, EndingsOfTheWait) {
  Settings& s = GetSettings();
  const auto log_pause = std::exchange(s.log_pause, 5s);  // the feed sleeps through the final state
  platform_->AddRoute("GET", kA + "/runs/rt-1/logs",
                      {Answer::Json(200, EventLog({})), Answer::Json(200, EventLog({"last words"}))});
  // the feed's first fetch comes while the first poll is under way, its last after the second
  Answer slow = Answer::Json(200, RunRecord("Running"));
  slow.delay_ms = 500;
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1", {slow, Answer::Json(200, RunRecord("Completed"))});
  const auto started = std::chrono::steady_clock::now();
  Outcome o = Exec("run-pipeline", {"-P", "p-1", "--id", "pl-1", "--wait", "30"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "the last fetch waits for no pause";
  s.log_pause = log_pause;
  ASSERT_EQ(o.status, 0) << o.err;
  const size_t last = o.out.find("Message:      last words\n");
  ASSERT_NE(last, std::string::npos) << o.out;
  EXPECT_LT(last, o.out.find("------------------- JOB STATE  Completed\n")) << o.out;
  // the fetches after the final state go on until one brings nothing new
  EXPECT_EQ(platform_->Requests("GET", kA + "/runs/rt-1/logs").size(), 3u);

  // a status poll that stalls ends with the wait
  platform_->Clear();
  SetUp();
  Answer stalled = Answer::Json(200, RunRecord("Running"));
  stalled.delay_ms = 20000;
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1", {stalled});
  const auto polled = std::chrono::steady_clock::now();
  o = Exec("run-pipeline", {"-P", "p-1", "--id", "pl-1", "--wait", "1"});
  EXPECT_LT(std::chrono::steady_clock::now() - polled, 8s);
  EXPECT_NE(o.out.find("Timeout occured before Job run completed\n"), std::string::npos) << o.out;

  // links that lead back: the run goes on, not followed
  platform_->Clear();
  SetUp();
  auto node = [](const std::string& id, std::vector<std::string> from) {
    json links = json::array();
    for (const std::string& f : from) links.push_back({{"node_id_ref", f}});
    json n = {{"id", id}, {"type", "execution_node"}, {"app_data", {{"componentLabelRef", "x"}}}};
    if (!from.empty()) n["inputs"] = {{{"id", "inPort"}, {"links", links}}};
    return n;
  };
  json cyclic = {{"pipelines", {{{"id", "pl-1"}, {"nodes", {node("A", {}), node("B", {"A", "C"}), node("C", {"B"})}}}}}};
  platform_->AddRoute("GET", kA + "/runs/rt-1",
                      {Answer::Json(200, json{{"pipeline_runtime", {{"flow_manifest", cyclic.dump()}}}}.dump())});
  o = Exec("run-pipeline", {"-P", "p-1", "--id", "pl-1", "--wait", "30"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("Job Run ID:  rt-1\n"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find("job run rt-1 goes on and is not followed"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("lead back"), std::string::npos) << o.err;

  // a pipeline id that names nothing: its lookup's line, then the failure, and nothing made
  platform_->Clear();
  SetUp();
  platform_->AddRoute("GET", kA + "/pipelines/nope", {Answer::Json(404, R"({"errors":[{"message":"no such pipeline"}]})")});
  platform_->AddRoute("POST", "/v2/jobs", {Answer::Json(201, R"({"metadata":{"asset_id":"j-9"}})")});
  o = Exec("run-pipeline", {"-P", "p-1", "-N", "nope", "--wait", "30"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "Failed to call get pipeline name for  nope  Error:  no such pipeline\n") << o.out;
  EXPECT_NE(o.err.find("Error running veljob: Finding Pipeline"), std::string::npos) << o.err;
  EXPECT_TRUE(platform_->Requests("POST", "/v2/jobs").empty());
  EXPECT_TRUE(platform_->Requests("POST", "/v2/jobs/j-1/runs").empty());
}

// A flow document of one pipeline whose nodes are final with their own logs, each fed by the one
// before it.
Answer ChainFlow(const std::vector<std::string>& ids) {
  json nodes = json::array();
  for (size_t i = 0; i < ids.size(); ++i) {
    json n = {{"id", ids[i]}, {"type", "execution_node"},
              {"app_data", {{"componentLabelRef", "x"}, {"pipeline_data", {{"name", ids[i]}, {"human_name", ids[i]}}},
                            {"run_data", {{"id", "r"}, {"status", "Completed"}, {"log_url", "/logs/" + ids[i]}}}}}};
    if (i > 0) n["inputs"] = {{{"id", "inPort"}, {"links", {{{"node_id_ref", ids[i - 1]}}}}}};
    nodes.push_back(n);
  }
  json doc = {{"pipelines", {{{"id", "pl-1"}, {"nodes", nodes}}}}};
  return Answer::Json(200, json{{"pipeline_runtime", {{"flow_manifest", doc.dump()}}}}.dump());
}

// The run is final before a node's log (slow to come) is printed: what is left is printed past
// the wait, within the drain's limit; past that limit the nodes not printed are named and the
// command ends with status 1. A last event fetch that stalls holds the end only to the wait.
TEST_F(PipelineRuns, WhatIsLeftAfterTheFinalState) {
  Settings& s = GetSettings();
  struct Case {
    std::chrono::milliseconds drain;
    int status;
    std::string line;
  };
  // Past the limit a is named; b, readable at once, is printed by the end's walk or named with
  // a, whichever the end reached first: never both, never neither.
  const Case cases[] = {{3s, 0, "log of b\n"}, {300ms, 1, "Node logs not printed: a"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    platform_->Clear();
    SetUp();
    const auto drain = std::exchange(s.follower_wait, c.drain);
    platform_->AddRoute("GET", kA + "/runs/rt-1", {ChainFlow({"a", "b"})});
    platform_->AddRoute("GET", kA + "/runs/rt-1/logs",
                        {Answer::Json(200, EventLog({"Pipeline started (PipelineRun: aaaa-bbbb-cccc-dddd-eeee)"}))});
    Answer slow = Answer::Text(200, "log of a");
    slow.delay_ms = 1200;
    platform_->AddRoute("GET", "/logs/a", {slow});
    platform_->AddRoute("GET", "/logs/b", {Answer::Text(200, "log of b")});
    platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1", {Answer::Json(200, RunRecord("Completed"))});
    Outcome o = Exec("run-pipeline", {"-P", "p-1", "--id", "pl-1", "--wait", "1"});
    s.follower_wait = drain;
    EXPECT_EQ(o.status, c.status) << o.err << o.out;
    EXPECT_NE(o.out.find(c.line), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Status code = 0\n"), std::string::npos) << o.out;
    if (c.status == 0) {
      // A follower still reading a at the final state finishes it while the end prints b: both
      // come before the outcome, in whichever order the two reads ended.
      EXPECT_LT(o.out.find("log of a\n"), o.out.find("Job run successful")) << o.out;
      EXPECT_LT(o.out.find("log of b\n"), o.out.find("Job run successful")) << o.out;
    } else {
      const bool printed = o.out.find("log of b\n") != std::string::npos;
      const bool named = o.out.find("Node logs not printed: a, b\n") != std::string::npos;
      EXPECT_NE(printed, named) << o.out;
      EXPECT_EQ(o.out.find("log of a\n"), std::string::npos) << o.out;
    }
  }

  // the last fetch stalls: the end comes by the wait, not by the drain's limit
  platform_->Clear();
  SetUp();
  const auto drain = std::exchange(s.follower_wait, 30s);
  Answer stalled = Answer::Json(200, EventLog({}));
  stalled.delay_ms = 20000;
  platform_->AddRoute("GET", kA + "/runs/rt-1/logs", {Answer::Json(200, EventLog({})), stalled});
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1",
                      {Answer::Json(200, RunRecord("Running")), Answer::Json(200, RunRecord("Completed"))});
  const auto started = std::chrono::steady_clock::now();
  Outcome o = Exec("run-pipeline", {"-P", "p-1", "--id", "pl-1", "--wait", "2"});
  const auto took = std::chrono::steady_clock::now() - started;
  s.follower_wait = drain;
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_LT(took, 8s);
  EXPECT_NE(o.out.find("Status code = 0\n"), std::string::npos) << o.out;
}

// The pauses against the wait (the lookup's, the feed's, a slow node log, a stalled read) run
// in veljob_pipeline_follow_test on a clock that moves only while the command waits.

// A Retry-After of 300 s or more is said before it is waited; the log then comes.
TEST_F(PipelineRuns, ALongRetryAfterIsSaid) {
  platform_->AddRoute("GET", kA + "/runs/r-9", {ChainFlow({"a"})});
  Answer throttled = Answer::Text(429, "slow down");
  throttled.headers.push_back({"Retry-After", "300"});
  platform_->AddRoute("GET", "/logs/a", {throttled, Answer::Text(200, "log of a")});
  Ticked t = ExecTicking("get-pipeline-logs", {"-P", "p-1", "--run-id", "r-9"}, 1s);
  EXPECT_EQ(t.status, 0) << t.err << t.out;
  EXPECT_NE(t.out.find("The service asks to wait 300 s before the log of node a is asked for again; waiting\n"),
            std::string::npos)
      << t.out;
  EXPECT_NE(t.out.find("log of a\n"), std::string::npos) << t.out;
  EXPECT_GE(t.took, 300s);
}

// get-pipeline-logs: a node log that cannot be read is named and the command ends with status 1;
// a reader that is gone stops the printing at the first failed write.
TEST_F(PipelineRuns, PipelineLogsFailuresAreFailures) {
  GetSettings().log_pause = 1ms;
  platform_->AddRoute("GET", kA + "/runs/r-9", {ChainFlow({"a", "b"})});
  platform_->AddRoute("GET", "/logs/a", {Answer::Json(500, R"({"errors":[{"message":"log store down"}]})")});
  platform_->AddRoute("GET", "/logs/b", {Answer::Text(200, "log of b")});
  Outcome o = Exec("get-pipeline-logs", {"-P", "p-1", "--run-id", "r-9"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("log of b\n"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find("Error reading node logs"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("could not be read whole: a"), std::string::npos) << o.err;
  EXPECT_EQ(platform_->Requests("GET", "/logs/a").size(), static_cast<size_t>(GetSettings().node_log_tries));

  std::vector<std::string> many;
  for (int i = 0; i < 50; ++i) many.push_back(fmt::format("n{}", i));
  platform_->AddRoute("GET", kA + "/runs/r-9", {ChainFlow(many)});
  for (const std::string& id : many) platform_->AddRoute("GET", "/logs/" + id, {Answer::Text(200, std::string(64 * 1024, 'x') + "\n")});
  auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  std::fflush(stdout);
  const int saved = ::dup(1);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::dup2(fds[1], 1);
  ::close(fds[1]);
  o = Exec("get-pipeline-logs", {"-P", "p-1", "--run-id", "r-9"}, false);
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  lib::io::internal::ForgetLostOutput();  // the loss was this case's own
  std::signal(SIGPIPE, old_pipe);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Error writing the pipeline logs"), std::string::npos) << o.err;
  size_t asked = 0;
  for (const std::string& id : many) asked += platform_->Requests("GET", "/logs/" + id).size();
  EXPECT_LE(asked, 2u);
}

// Standard output a closed pipe (as `| head` leaves it): the wait stops at once with status 1
// instead of polling for the whole wait.
TEST_F(PipelineRuns, AClosedOutputEndsTheWait) {
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1", {Answer::Json(200, RunRecord("Running"))});
  auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  std::fflush(stdout);
  const int saved = ::dup(1);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::dup2(fds[1], 1);
  ::close(fds[1]);
  const auto started = std::chrono::steady_clock::now();
  Outcome o = Exec("run-pipeline", {"-P", "p-1", "--id", "pl-1", "--wait", "30"}, false);
  const auto took = std::chrono::steady_clock::now() - started;
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  lib::io::internal::ForgetLostOutput();  // the loss was this case's own
  std::signal(SIGPIPE, old_pipe);
  EXPECT_EQ(o.status, 1);
  EXPECT_LT(took, 10s);
  EXPECT_NE(o.err.find("Error writing the run's output"), std::string::npos) << o.err;
  EXPECT_LE(platform_->Requests("GET", "/v2/jobs/j-1/runs/rt-1").size(), 1u);
}

// A reader that goes after three lines (run-pipeline ... | head -3): the walk stops at the first
// failed write; the rest of the chain's logs are never asked for.
TEST_F(PipelineRuns, AReaderGoneStopsTheWalk) {
  std::vector<std::string> ids;
  for (int i = 0; i < 200; ++i) ids.push_back(fmt::format("n{}", i));
  platform_->AddRoute("GET", kA + "/runs/rt-1", {ChainFlow(ids)});
  platform_->AddRoute("GET", kA + "/runs/rt-1/logs",
                      {Answer::Json(200, EventLog({"Pipeline started (PipelineRun: aaaa-bbbb-cccc-dddd-eeee)"}))});
  platform_->AddRoute("GET", "/logs/*", {Answer::Text(200, std::string(4096, 'x'))});
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1", {Answer::Json(200, RunRecord("Running"))});
  auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  std::fflush(stdout);
  const int saved = ::dup(1);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::dup2(fds[1], 1);
  ::close(fds[1]);
  std::thread head([fd = fds[0]] {
    int lines = 0;
    char c;
    while (lines < 3 && ::read(fd, &c, 1) == 1) lines += c == '\n';
    ::close(fd);
  });
  Outcome o = Exec("run-pipeline", {"-P", "p-1", "--id", "pl-1", "--wait", "60"}, false);
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  lib::io::internal::ForgetLostOutput();  // the loss was this case's own
  head.join();
  std::signal(SIGPIPE, old_pipe);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Error writing the run's output"), std::string::npos) << o.err;
  size_t asked = 0;
  for (const std::string& id : ids) asked += platform_->Requests("GET", "/logs/" + id).size();
  EXPECT_LE(asked, 3u);
}

// Random runs: event logs of random length with started pipelines among them, polls that fail
// or stay running for a random count, answers of random delay, and deadlines that pass before
// the first poll, during a lookup or while a follower waits. Every call ends within a bound of its
// wait with the code of its last state, all its tasks joined.
TEST_F(PipelineRuns, RandomRunsEndAndJoin) {
  std::mt19937 random(20261218);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  GetSettings().follower_wait = 300ms;
  auto credentials = u_->GetAuthenticator("VelJob");
  ASSERT_TRUE(credentials.has_value());
  const int runs = 24;
  for (int i = 0; i < runs; ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> messages;
    for (int m = pick(0, 40); m > 0; --m)
      messages.push_back(pick(0, 4) == 0 ? fmt::format("Pipeline started (PipelineRun: aaaa-bbbb-cccc-dddd-{:04})", pick(0, 3))
                                         : fmt::format("entry {}", m));
    const int delay = pick(0, 3);
    auto slow = [delay](Answer a) {
      a.delay_ms = delay;
      return a;
    };
    platform_->AddRoute("GET", kA + "/runs/rt-1/logs", {slow(Answer::Json(200, EventLog(messages)))});
    platform_->AddRoute("GET", kA + "/runs/rt-1", {slow(Answer::Json(pick(0, 3) == 0 ? 500 : 200, FlowRecord())),
                                                    slow(Answer::Json(200, FlowRecord()))});
    const bool ends = pick(0, 2) != 0;
    const std::string last = ends ? std::vector<std::string>{"Completed", "Failed", "CompletedWithErrors"}[pick(0, 2)]
                                  : "Running";
    std::vector<Answer> states;
    for (int k = pick(0, 30); k > 0; --k)
      states.push_back(slow(pick(0, 5) == 0 ? Answer::Json(500, "{}") : Answer::Json(200, RunRecord("Running"))));
    states.push_back(slow(Answer::Json(200, RunRecord(last))));
    platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1", states);
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    PipelineOutcome got = runPipeline(core::Context::Background(),
                                      {.project_id = "p-1", .pipeline_id = "pl-1", .job_id = "j-1", .wait = 1,
                                       .authenticator = *credentials});
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(got.error) << got.context;
    EXPECT_LT(took, 8s) << out;
    if (out.find("Timeout occured before Job run completed") != std::string::npos)
      EXPECT_EQ(got.code, -1) << out;
    else
      EXPECT_EQ(got.code, RunStatusCode(last)) << out;
  }
  GetSettings().follower_wait = 2s;
}

TEST(PipelineMessages, EachRule) {
  struct Case {
    std::string project, message;
    ParsedMessage want;
  };
  const std::string u1 = "11-22-33-44-55", u2 = "aa-bb-cc-dd-ee";
  const Case cases[] = {
      {"p", "Running node (Node ID: abc_1)", {"abc_1", "", ""}},
      {"p", "  Pipeline started  (PipelineRun: " + u1 + ") more", {"Pipeline", u1, ""}},
      {"p", "Job run " + u1 + " for data_intg_flow " + u2, {"/projects/p/assets/" + u2, u1, ""}},
      {"", "Job run " + u1 + " for orchestration_flow " + u2 + " x", {"/spaces/s/assets/" + u2, u1, ""}},
      {"p", "x Pipeline completed (PipelineRun: pipeline-a-b-c-d-e, iteration: 3, y", {"a-b-c", "3", "control_parallel_for"}},
      {"p", "x Pipeline started (PipelineRun: " + u1 + ")", {}},
      {"p", "nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(parseMessage(c.project, "s", c.message), c.want);
  }
}

TEST(PipelineStates, CodesAndFinalStates) {
  struct Case {
    std::string state;
    int64_t code;
    bool final;
  };
  const Case cases[] = {{"Completed", 0, true},          {"CompletedWithWarnings", 1, true},
                        {"Completed with warning", 1, false}, {"Completed with error", 3, false},
                        {"CompletedWithErrors", 3, true},  {"Failed", 4, true},
                        {"Canceled", 5, true},             {"Running", -1, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(RunStatusCode(c.state), c.code) << c.state;
    EXPECT_EQ(IsFinalState(c.state), c.final) << c.state;
  }
}

// A wrong id now fails the command like a wrong name; ids go first, then names.
TEST_F(PipelineRuns, Deletes) {
  platform_->AddRoute("DELETE", kA + "/pipelines/pl-1", {Answer::Json(200, "{}")});
  Outcome none = Exec("delete-pipeline", {"-P", "p-1"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "No pipelines specified to delete\n\nStatus code = 0\n");
  Outcome good = Exec("delete-pipeline", {"-P", "p-1", "--name", "P", "--id", "pl-1"});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out, "Deleted Pipeline ID:  pl-1\nDeleted Pipeline:  P\n\nStatus code = 0\n");
  Outcome bad = Exec("delete-pipeline", {"-P", "p-1", "--id", "nope"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "Failed to find Pipeline:  nope\n");
}

// The run list and the logs' choice of run ask the catalog for the pipeline's jobs with the id
// as one quoted term.
TEST_F(PipelineRuns, JobsOfAPipelineAreAskedQuoted) {
  std::vector<std::string> queries;
  platform_->AddHandler("POST", "/v2/asset_types/job/search", [&](const fake::RecordedRequest& r) {
    queries.push_back(json::parse(r.decoded_body).value("query", ""));
    return Answer::Json(200, R"({"total_rows":0,"results":[]})");
  });
  Outcome runs = Exec("list-pipeline-runs", {"-P", "p-1", "--id", "p\"l OR x", "--detail"});
  EXPECT_EQ(runs.status, 0) << runs.err;
  EXPECT_EQ(runs.out, "\nStatus code = 0\n");
  Outcome logs = Exec("get-pipeline-logs", {"-P", "p-1", "--id", "p\"l OR x"});
  EXPECT_EQ(logs.status, 1);
  EXPECT_NE(logs.err.find("No job run found"), std::string::npos) << logs.err;
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0], R"(asset-ref="p\"l OR x" AND asset_ref_type=orchestration_flow)");
  EXPECT_EQ(queries[1], R"(asset-ref="p\"l OR x")");

  Outcome neither = Exec("get-pipeline-logs", {"-P", "nowhere"});
  EXPECT_EQ(neither.status, 1);
  EXPECT_NE(neither.err.find("Please specifiy one of Pipeline Name, Pipeline ID or Run ID"), std::string::npos)
      << neither.err;
}

// Two jobs run the pipeline: the run list prints each job's runs (by name with --sort), and the
// logs command prints the newest run of either job.
TEST_F(PipelineRuns, RunsOfThePipelinesJobs) {
  platform_->AddHandler("POST", "/v2/asset_types/job/search", [](const fake::RecordedRequest&) {
    return Answer::Json(200, R"({"total_rows":2,"results":[{"metadata":{"asset_id":"j-2","name":"later"}},)"
                             R"({"metadata":{"asset_id":"j-1","name":"early"}}]})");
  });
  auto run = [](const std::string& id, const std::string& created) {
    return json{{"metadata", {{"asset_id", id}, {"name", "r"}, {"created_at", created}}},
                {"entity", {{"job_run", {{"state", "Completed"}, {"runtime_job_id", "rt-" + id}}}}}};
  };
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs",
                      {Answer::Json(200, json{{"total_rows", 2},
                                              {"results", {run("r-1", "2026-12-01T00:00:00Z"),
                                                           run("r-3", "2026-12-03T00:00:00Z")}}}
                                             .dump())});
  platform_->AddRoute("GET", "/v2/jobs/j-2/runs",
                      {Answer::Json(200, json{{"total_rows", 1}, {"results", {run("r-2", "2026-12-02T00:00:00Z")}}}.dump())});
  Outcome listed = Exec("list-pipeline-runs", {"-P", "p-1", "--id", "pl-1", "--sort", "--detail"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const size_t early = listed.out.find("Job: early\n" + std::string(80, '-') + "\n");
  const size_t later = listed.out.find("Job: later\n" + std::string(80, '-') + "\n");
  ASSERT_NE(early, std::string::npos) << listed.out;
  ASSERT_NE(later, std::string::npos) << listed.out;
  EXPECT_LT(early, later);
  EXPECT_NE(listed.out.find("\nTotal: 2 Pipeline Runs\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("\nTotal: 1 Pipeline Runs\n"), std::string::npos) << listed.out;
  EXPECT_TRUE(listed.out.ends_with("\nTotal: 1 Pipeline Runs\n\nStatus code = 0\n")) << listed.out;

  platform_->AddRoute("GET", kA + "/runs/r-3", {Answer::Json(200, FlowRecord())});
  Outcome logs = Exec("get-pipeline-logs", {"-P", "p-1", "--name", "P"});
  EXPECT_EQ(logs.status, 0) << logs.err;
  EXPECT_EQ(platform_->Requests("GET", kA + "/runs/r-3").size(), 1u);
  Outcome by_run = Exec("get-pipeline-logs", {"-P", "p-1", "--run-id", "r-3", "--name", "unknown"});
  EXPECT_EQ(by_run.status, 0) << by_run.err;
  EXPECT_EQ(platform_->Requests("GET", kA + "/runs/r-3").size(), 2u);
}

TEST_F(PipelineRuns, GetAndVersions) {
  platform_->AddRoute("GET", kA + "/pipelines/pl-1",
                      {Answer::Json(200, R"({"id":"pl-1","name":"P","created_at":"2026-12-01T00:00:00Z"})")});
  Outcome got = Exec("get-pipeline", {"-P", "p-1", "--name", "P"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "Name      :  P\nID        :  pl-1\nCreated AT:  2026-12-01T00:00:00Z\n\nStatus code = 0\n");
  platform_->AddRoute("GET", kA + "/pipeline_versions",
                      {Answer::Json(200, R"({"versions":[{"id":"v-1","name":"one","created_at":"2026-12-01T00:00:00Z"},)"
                                         R"({"id":"v-2","name":"two","created_at":"2026-12-02T00:00:00Z"}]})")});
  Outcome versions = Exec("list-pipeline-versions", {"-P", "p-1", "--id", "pl-1"});
  EXPECT_EQ(versions.status, 0) << versions.err;
  EXPECT_EQ(versions.out, "v-1\nv-2\n\nTotal: 2 Pipeline Versions\n\nStatus code = 0\n");
  auto sent = platform_->Requests("GET", kA + "/pipeline_versions");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().QueryParam("resource_key.id"), "pl-1");
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
