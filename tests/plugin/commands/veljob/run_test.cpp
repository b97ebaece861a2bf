// The run command in process against the local platform, waits in milliseconds: scripted run
// states and logs to each outcome and exit status, the run request's body (configuration,
// parameters, warning limit, run name), the run id's fallback and a creation that is retried.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clisdk/cindral/terminal/ui.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/lookup_store.h"
#include "fakeplatform/projects.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/commands/environmentv2/environmentv2_commands.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/jobs/parameters.h"
#include "plugin/commands/veljob/jobs/runlogs.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

using namespace std::chrono_literals;
using fake::Answer;

// The configuration is spliced in as raw JSON, so the caller must pass a complete object, not a
// quoted string. The record also brings the job's own parameter N=1 and the reference PS to ps-1,
// which the tests look for in the request body.
std::string JobRecord(const std::string& configuration) {
  return R"({"metadata":{"asset_id":"j-1","name":"J"},"entity":{"job":{"asset_ref_type":"data_intg_flow",)"
         R"("asset_ref":"f-1","configuration":)" +
         configuration + R"(,"job_parameters":[{"name":"N","value":1}],"parameter_sets":[{"name":"PS","ref":"ps-1"}]}}})";
}
// Only part of this reaches a run request: TheRunRequest expects env_id, env_variables and the
// undeclared "extra" back, while env_type, version and outputs are gone from the body.
const std::string kConfiguration =
    R"({"env_id":"e-1","env_type":"x","version":"v","outputs":{},"env_variables":["A=0","B=2"],"extra":{"k":[1]}})";

// With runtime_id false the record's only id is the metadata's a-1, so the command has to follow
// the run under /runs/a-1 instead of /runs/rt-1.
std::string RunRecord(const std::string& state, bool runtime_id = true) {
  return R"({"metadata":{"asset_id":"a-1"},"entity":{"job_run":{)" +
         std::string(runtime_id ? R"("runtime_job_id":"rt-1",)" : "") + R"("state":")" + state + R"("}}})";
}
// The log answer wraps its events twice: "results" is an array of one string, and that string is
// itself the JSON text of the event list. That is why total_count is 1 for any number of events,
// and why Logs(0) still holds one result, "[]".
std::string Logs(int events) {
  std::string list;
  // The last event gets the closing text and the others a step number: Logs(3) gives "step 1",
  // "step 2", "Finished job J.", with ids "1" to "3" and a comma before each event but the first.
  for (int i = 1; i <= events; ++i)
    list += fmt::format(R"({}{{"eventID":"{}","eventType":"INFO","msgID":"A-B-C-D","occurredAt":0,"eventDetail":"{}"}})",
                        i == 1 ? "" : ",", i, i == events ? std::string("Finished job J.") : fmt::format("step {}", i));
  nlohmann::json body = {{"results", {"[" + list + "]"}}, {"total_count", 1}};
  return body.dump();
}

// The platform, the UI and the services are built once for the suite and shared through static
// members. SetUp renews only the routes and stores, so whatever a test changes in the settings
// would carry over to the next one.
class Run : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Fixes the zone for the whole process, so that occurredAt 0 in the scripted events prints as
    // 1970-01-01 00:00:00 on any machine.
    setenv("TZ", "UTC", 1);
    home_ = new fake::TempHome();
    platform_ = new fake::Platform();
    // The platform has to be started before its URL goes into the profile below, and the profile
    // has to exist before the services are initialised from it.
    ASSERT_TRUE(platform_->Start());
    u_ = new ::tessel::utils::ExtendedUtils(clisdk::terminal::NewUI(in_, out_, err_));
    // The frame's service pointer and the services below work with this one object, so it has to
    // live until the suite is torn down.
    Service() = u_;
    sdk::config::Configuration config = test_support::OneProfile(platform_->http_url());
    projectv2::InitServiceOrDie(config, *u_, *u_);
    jobv2::InitServiceOrDie(config, *u_);
    tovrinv2::InitServiceOrDie(config, *u_);
    environmentv2::InitServiceOrDie(config, *u_, *u_);
    InitServiceOrDie(config, *u_);
    Settings& s = GetSettings();
    // Polls, log pauses and creation retries take a millisecond each, which keeps the scripted
    // runs within the "0  secs" their output is compared with. The --wait flag is not scaled by
    // this and still counts real seconds.
    s.run_poll = 1ms;
    s.log_pause = 1ms;
    s.create_backoff = 1ms;
  }
  static void TearDownTestSuite() {
    lib::props::Clear();
    delete u_;
    delete platform_;
    delete home_;
  }
  // Some tests call this again halfway, after a Clear of their own, to start over with an empty
  // record of requests: request counts made after it cover the second half alone.
  void SetUp() override {
    platform_->Clear();
    projects_.Clear();
    projects_.Add("p-1", "Churn");
    projects_.Install(*platform_);
    listing_.Clear();
    listing_.Install(*platform_);
    // The defaults cover reading the job, creating a run and its logs, but not the run's state,
    // which a test scripts itself. Adding a route again for the same method and path replaces its
    // answers. Answers are given in order, and a single answer serves every request.
    platform_->AddRoute("GET", "/v2/jobs/j-1", {Answer::Json(200, JobRecord(kConfiguration))});
    platform_->AddRoute("POST", "/v2/jobs/j-1/runs", {Answer::Json(201, RunRecord("Starting"))});
    // {run} stands for any run id. A test may still add a route for one id, as
    // SubmittedAndShortWaits does for a-1 to get an empty log.
    platform_->AddRoute("GET", "/v2/jobs/j-1/runs/{run}/logs", {Answer::Json(200, Logs(3))});
  }
  struct Outcome {
    int status = 0;
    std::string out, err;
  };
  // The run leaf on a tree of its own, as a process builds it; standard output only (the "..."
  // goes through the UI).
  static Outcome Exec(std::vector<std::string> args) {
    // The UI was built on these streams once for the suite, so they are emptied in place;
    // otherwise err would include the messages of earlier calls.
    out_.str("");
    err_.str("");
    lib::cli::Command root("veljob");
    root.SetSilenceErrors(true);
    root.SetSilenceUsage(true);
    for (const auto& leaf : Leaves())
      if (leaf.name == "run") root.AddCommand(BuildLeaf(leaf, *u_));
    args.insert(args.begin(), "run");
    Outcome o;
    // Text still buffered in stdio would otherwise be written after the redirection and end up in
    // this command's captured output.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    // A command can end in two ways: by returning a failed status, counted here as 1, or by
    // throwing ProcessExit with its own code. The exception has to be caught here so that the
    // capture is ended below; gtest aborts if a second capture starts while one is open.
    try {
      auto r = root.Execute(lib::cli::Args(args.begin(), args.end()));
      if (!r.status) o.status = 1;
    } catch (const ::tessel::utils::ProcessExit& e) {
      o.status = e.code;
    }
    std::fflush(stdout);
    o.out = ::testing::internal::GetCapturedStdout();
    o.err = err_.str();
    return o;
  }
  // Gives the job_run part of the latest creation request, since a test may run the command
  // several times. With no request it is a JSON null, on which body["name"] yields null, so the
  // comparison fails without throwing.
  static nlohmann::json RunBody() {
    auto sent = platform_->Requests("POST", "/v2/jobs/j-1/runs");
    if (sent.empty()) return nullptr;
    return nlohmann::json::parse(sent.back().decoded_body)["job_run"];
  }

  inline static fake::TempHome* home_ = nullptr;
  inline static fake::Platform* platform_ = nullptr;
  inline static fake::ProjectsStore projects_;
  inline static fake::LookupStore listing_;
  inline static std::istringstream in_;
  inline static std::ostringstream out_, err_;
  inline static ::tessel::utils::ExtendedUtils* u_ = nullptr;
};

TEST_F(Run, OutcomesAndExitStatus) {
  // The log lines expected for Logs(3): the id right-aligned to 4 places, the message id padded to
  // 24, then an empty field of 2. Each fetch answers the same three events, yet the output may
  // hold them only once.
  std::string lines;
  int id = 0;
  for (const char* detail : {"step 1", "step 2", "Finished job J."})
    lines += fmt::format("1970-01-01 00:00:00 {:>4} {:<24} {:>2} {}\n", ++id, "A-B-C-D", "", detail);
  struct Case {
    std::string final_state;
    int status;
    std::string block;
  };
  // The exit status and the printed status code are separate numbers: CompletedWithWarnings prints
  // 1 but exits with 0, while CompletedWithErrors prints 3 and exits with 1. The uneven spaces are
  // part of the compared text.
  const Case cases[] = {
      {"Completed", 0, "Job run successful, time taken  0  secs\nStatus code = 0\n"},
      {"CompletedWithWarnings", 0, "Job run completed, time taken  0  secs\nStatus code =  1\n"},
      {"CompletedWithErrors", 1, "Job run completed, time taken  0  secs\nStatus code =  3\n"},
      {"Failed", 1, "Job run completed, time taken  0  secs\nStatus code =  4\n"},
      {"Canceled", 1, "Job run completed, time taken  0  secs\nStatus code =  5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.final_state);
    // Four polls lead to each outcome: Starting, Running twice, then the final state. Adding the
    // route anew in each turn restarts the sequence.
    platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1",
                        {Answer::Json(200, RunRecord("Starting")), Answer::Json(200, RunRecord("Running")),
                         Answer::Json(200, RunRecord("Running")), Answer::Json(200, RunRecord(c.final_state))});
    Outcome o = Exec({"-P", "p-1", "--job-id", "j-1", "--wait", "30"});
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(o.out, "Job Run ID:  rt-1\n" + lines + "\nCurrent Job Status: " + c.final_state + "\n\n" + c.block)
        << o.out;
  }
}

// Without --wait the state after creation; a run without runtime_job_id is followed by its
// asset id; a wait shorter than the run reports the last state polled.
TEST_F(Run, SubmittedAndShortWaits) {
  // A run that has not finished is no failure: code -1 is printed and the exit status is 0. The
  // default log route has three events, but none is printed without --wait.
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1", {Answer::Json(200, RunRecord("Queued"))});
  Outcome o = Exec({"-P", "p-1", "--id", "j-1"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Job Run ID:  rt-1\n\nCurrent Job Status: Queued\n\nJob run submitted, time taken  0  secs\n"
                   "Status code =  -1\n");

  // Neither the creation answer nor the polled record has a runtime_job_id here, so the state and
  // the logs are both asked for under a-1.
  platform_->AddRoute("POST", "/v2/jobs/j-1/runs", {Answer::Json(201, RunRecord("Starting", false))});
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs/a-1", {Answer::Json(200, RunRecord("Starting", false))});
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs/a-1/logs", {Answer::Json(200, Logs(0))});
  // The state stays Starting for good, so the wait runs out after one real second, which is the
  // "1" in the expected time taken.
  o = Exec({"-P", "p-1", "--id", "j-1", "--wait", "1"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Job Run ID:  a-1\n\nCurrent Job Status: Starting\n\nJob run submitted, time taken  1  secs\n"
                   "Status code =  -1\n");
}

// The body: the job's variables after --env and the "$" parameters, its undeclared members, its
// environment id, the warning limit over its flow_limits, the run's name and description.
TEST_F(Run, TheRunRequest) {
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1", {Answer::Json(200, RunRecord("Queued"))});
  // The first parameter checks trimming: the spaces around name and value and the quotes go,
  // leaving N with the text 5. The env_id entry replaces the job's e-1 and does not become a
  // variable.
  Outcome o = Exec({"-P", "p-1", "--id", "j-1", "--param", " N = \"5\" ", "--param", "$V=x", "--env", "A=1",
                    "--env", "env_id=e-9", "--warn-limit", "5", "--run-name", "nightly"});
  ASSERT_EQ(o.status, 0) << o.err;
  nlohmann::json body = RunBody();
  EXPECT_EQ(body["name"], "nightly");
  EXPECT_EQ(body["description"], "This is veljob created run, nightly ");
  // Variables are merged by name: $V=x comes first, A=1 from --env takes the place of the job's
  // A=0, and B=2 is kept from the job.
  EXPECT_EQ(body["configuration"],
            nlohmann::json::parse(R"({"env_id":"e-9","env_variables":["$V=x","A=1","B=2"],"extra":{"k":[1]},)"
                                  R"("flow_limits":{"warn_limit":5}})"));
  EXPECT_EQ(body["parameter_sets"], nlohmann::json::parse(R"([{"name":"PS","ref":"ps-1"}])"));
  // Each value is dumped as JSON, so text shows its quotes and 5 can be told from "5". A appears
  // twice on purpose: as "0" when the parameters append the job's variables, then as "1" once
  // --env has replaced it.
  std::vector<std::string> names;
  for (const auto& p : body["job_parameters"]) names.push_back(p["name"].get<std::string>() + "=" + p["value"].dump());
  // The environment entries are appended once by the parameters and once by --env.
  EXPECT_EQ(names, (std::vector<std::string>{"N=\"5\"", "$V=\"x\"", "A=\"0\"", "B=\"2\"", "$V=\"x\"", "A=\"1\"",
                                             "B=\"2\""}));

  // No flag of either kind: the job's own parameters; a limit keeps the job's other limits.
  platform_->AddRoute("GET", "/v2/jobs/j-1",
                      {Answer::Json(200, JobRecord(R"({"flow_limits":{"row_limit":9,"warn_limit":1}})"))});
  // Only warn_limit changes, from 1 to 7, and row_limit 9 stays. Without a run name neither name
  // nor description is sent, and the job's N stays the number 1.
  o = Exec({"-P", "p-1", "--id", "j-1", "-W", "7"});
  ASSERT_EQ(o.status, 0) << o.err;
  body = RunBody();
  EXPECT_FALSE(body.contains("name"));
  EXPECT_FALSE(body.contains("description"));
  EXPECT_EQ(body["configuration"], nlohmann::json::parse(R"({"flow_limits":{"row_limit":9,"warn_limit":7}})"));
  EXPECT_EQ(body["job_parameters"], nlohmann::json::parse(R"([{"name":"N","value":1}])"));
}

// 503 twice, then created; a 400 fails at once with the answer's reason.
TEST_F(Run, CreationRetries) {
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1", {Answer::Json(200, RunRecord("Queued"))});
  // Two busy answers and the creation make exactly three requests, with the shortened backoff
  // between them.
  platform_->AddRoute("POST", "/v2/jobs/j-1/runs",
                      {Answer::Json(503, R"({"message":"busy"})"), Answer::Json(503, R"({"message":"busy"})"),
                       Answer::Json(201, RunRecord("Starting"))});
  Outcome o = Exec({"-P", "p-1", "--id", "j-1"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(platform_->Requests("POST", "/v2/jobs/j-1/runs").size(), 3u);

  // Drops the three requests recorded above, so that the count of 1 below shows that the 400 was
  // not tried again.
  platform_->Clear();
  SetUp();
  platform_->AddRoute("POST", "/v2/jobs/j-1/runs", {Answer::Json(400, R"({"message":"bad","reason":"no flow"})")});
  o = Exec({"-P", "p-1", "--id", "j-1"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(platform_->Requests("POST", "/v2/jobs/j-1/runs").size(), 1u);
  EXPECT_NE(o.err.find("Error creating Job"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("bad:no flow"), std::string::npos) << o.err;
}

// getLogs over the wire: raw lines taken only once across fetches (nothing parsed when no line
// came), a JSON list whole on each fetch, and the lone placeholder event.
TEST_F(Run, LogsAcrossFetches) {
  // Builds an answer of plain text lines, one result per line, unlike Logs. The index is the last
  // digit of the seconds, so the times stay valid for up to ten lines.
  auto raw = [](int lines) {
    nlohmann::json results = nlohmann::json::array();
    for (int i = 0; i < lines; ++i)
      results.push_back(fmt::format("INFO A-B-C-D 2026-12-01 10:00:0{}(1) line {}", i, i));
    return nlohmann::json{{"results", results}, {"total_count", lines}}.dump();
  };
  // The six answers in turn: five raw lines give ids 0 to 4, the same five give nothing, seven
  // give only 5 and 6, the JSON list gives 1 and 2 both times, and the last is the placeholder
  // with an empty detail.
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs/r-1/logs",
                      {Answer::Json(200, raw(5)), Answer::Json(200, raw(5)), Answer::Json(200, raw(7)),
                       Answer::Json(200, Logs(2)), Answer::Json(200, Logs(2)),
                       Answer::Json(200, R"({"results":["[{\"eventID\":\"1\",\"eventDetail\":\"\"}]"]})")});
  // Carries the reading position from one call to the next, so the same object must be passed for
  // the whole run. The JSON fetches leave last_raw_index at 6, where the raw lines ended.
  LogPosition at;
  std::vector<std::string> fetched;
  for (int i = 0; i < 5; ++i) {
    auto events = getLogs(core::Context::Background(), "p-1", "", "j-1", "r-1", at);
    ASSERT_TRUE(events) << events.error().message();
    std::string ids;
    for (const auto& e : *events) ids += e.EventID + " ";
    fetched.push_back(ids);
    if (i == 1) { EXPECT_EQ(at.raw_offset, 5); }
  }
  EXPECT_EQ(fetched, (std::vector<std::string>{"0 1 2 3 4 ", "", "5 6 ", "1 2 ", "1 2 "}));
  EXPECT_EQ(at.last_raw_index, 6);
  // The sixth answer: a single event without detail is reported as an error, not as an empty list.
  auto unknown = getLogs(core::Context::Background(), "p-1", "", "j-1", "r-1", at);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Unknown Event");
  EXPECT_EQ(platform_->Requests("GET", "/v2/jobs/j-1/runs/r-1/logs").front().target,
            "/v2/jobs/j-1/runs/r-1/logs?project_id=p-1");
}

// A parameter set as the service lists and reads it.
std::string ParamSet(const std::string& id, const std::string& name, const std::string& parameters,
                     const std::string& value_sets = "[]") {
  // Parameters and value sets are spliced in as raw JSON arrays. The name is written both in the
  // metadata and in the entity.
  return R"({"metadata":{"asset_id":")" + id + R"(","name":")" + name +
         R"(","create_time":"2026-12-01T10:00:00Z"},"entity":{"parameter_set":{"name":")" + name +
         R"(","parameters":)" + parameters + R"(,"value_sets":)" + value_sets + "}}}";
}

// Specs against three sets: values from another set, a value set, a name of three parts and
// a missing value set (printed and skipped); --param wins over a set's value; the references
// sent are the specs' in their order, then the job's own.
TEST_F(Run, ParameterSets) {
  // With PS1=PROJDEF and --param PS1.P=given, each parameter ends differently: P is "given", R
  // takes PROJDEF's "from def", and Q keeps its 3, sent as text, because PROJDEF's value for it is
  // empty.
  const std::string ps1 = ParamSet("ps-1", "PS1", R"([{"name":"P","type":"string","value":"a"},)"
                                                  R"({"name":"Q","type":"int64","value":3},)"
                                                  R"({"name":"R","type":"string","value":"r"}])");
  // The value set replaces X's default x0 with x2 and also brings Y, which the set itself does not
  // declare. Y's null is sent as the text "<nil>".
  const std::string ps2 = ParamSet("ps-2", "PS2", R"([{"name":"X","type":"string","value":"x0"}])",
                                   R"([{"name":"VS2","values":[{"name":"X","value":"x2"},{"name":"Y","value":null}]}])");
  const std::string def = ParamSet("ps-9", "PROJDEF", R"([{"name":"R","type":"string","value":"from def"},)"
                                                      R"({"name":"Q","type":"string","value":""}])");
  platform_->AddRoute("GET", "/v2/parameter_sets",
                      {Answer::Json(200, R"({"parameter_sets":[)" + ps1 + "," + ps2 + "," + def + "]}")});
  platform_->AddRoute("GET", "/v2/parameter_sets/ps-1", {Answer::Json(200, ps1)});
  platform_->AddRoute("GET", "/v2/parameter_sets/ps-2", {Answer::Json(200, ps2)});
  platform_->AddRoute("GET", "/v2/parameter_sets/ps-9", {Answer::Json(200, def)});
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1", {Answer::Json(200, RunRecord("Queued"))});
  Outcome o = Exec({"-P", "p-1", "--id", "j-1", "--paramset", "PS1=PROJDEF", "--paramset", "PS2.VS2", "--paramset",
                    "A.B.C", "--paramset", "PS2.NOPE", "--param", "PS1.P=given"});
  ASSERT_EQ(o.status, 0) << o.err;
  // Both notices about values come before both about references, so the output does not follow the
  // specs one by one. The command still succeeds, with the bad specs left out.
  EXPECT_TRUE(o.out.starts_with(
      "\nFailed while getting parameter set values, defaults will be used. A.B.C\n\n"
      "\nFailed while getting parameter set values, defaults will be used. PS2.NOPE\n\n"
      "Error finding paramset  A\nFailed to find the valueset with name  NOPE\nJob Run ID:  rt-1\n"))
      << o.out;
  nlohmann::json body = RunBody();
  // PS1 and the job's own PS both point to ps-1 and both are sent, so a shared ref does not merge
  // them. PS2 appears once, as the PS2.NOPE spec adds no reference.
  EXPECT_EQ(body["parameter_sets"],
            nlohmann::json::parse(R"([{"name":"PS1","ref":"ps-1"},{"name":"PS2","ref":"ps-2","value_set":"VS2"},)"
                                  R"({"name":"PS","ref":"ps-1"}])"));
  EXPECT_EQ(body["job_parameters"],
            nlohmann::json::parse(R"([{"name":"N","value":1},{"name":"PS1.P","value":"given"},)"
                                  R"({"name":"PS1.Q","value":"3"},{"name":"PS1.R","value":"from def"},)"
                                  R"({"name":"PS2.X","value":"x2"},{"name":"PS2.Y","value":"<nil>"}])"));
}

// findParamset: pages by the "start" of each next link; an empty name gives every set (its
// update time empty when the usage has none); a name of one character skips the catalog.
TEST_F(Run, FindParamsetPages) {
  const std::string a = ParamSet("ps-1", "A", "[]");
  std::string b = ParamSet("ps-2", "B2", "[]");
  // Replacing zero characters inserts the usage block in front of create_time, so only the second
  // set has an update time.
  b.replace(b.find(R"("create_time")"), 0, R"("usage":{"last_updated_at":"2026-12-02T00:00:00Z"},)");
  platform_->AddRoute("GET", "/v2/parameter_sets",
                      {Answer::Json(200, R"({"parameter_sets":[)" + a + R"(],"next":{"href":"/v2/parameter_sets?start=s2"}})"),
                       Answer::Json(200, R"({"parameter_sets":[)" + b + "]}")});
  // The creation time comes back with milliseconds added, while the update time is passed on as
  // the service wrote it. The first page is asked for with an empty start, and the lack of a next
  // link ends the paging.
  OrielList all = findParamset(core::Context::Background(), "p-1", "", "");
  ASSERT_FALSE(all.error) << all.error->message();
  ASSERT_EQ(all.items.size(), 2u);
  EXPECT_EQ(all.items[0].ID, "ps-1");
  EXPECT_EQ(all.items[0].CreatedAt, "2026-12-01T10:00:00.000Z");
  EXPECT_EQ(all.items[0].UpdatedAt, "");
  EXPECT_EQ(all.items[1].UpdatedAt, "2026-12-02T00:00:00Z");
  const auto pages = platform_->Requests("GET", "/v2/parameter_sets");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].target, "/v2/parameter_sets?limit=100&project_id=p-1&start=");
  EXPECT_EQ(pages[1].QueryParam("start"), std::optional<std::string>("s2"));

  platform_->Clear();
  SetUp();
  platform_->AddRoute("GET", "/v2/parameter_sets", {Answer::Json(200, R"({"parameter_sets":[)" + a + "]}")});
  // This lookup goes by space instead of project. The search count of 1 further down belongs to
  // "Zed" alone, since the one-character "A" must have sent none.
  OrielList one = findParamset(core::Context::Background(), "", "s-1", "A");
  ASSERT_FALSE(one.error);
  EXPECT_EQ(one.items.size(), 1u);
  EXPECT_TRUE(platform_->Requests("POST", "/v2/asset_types/parameter_set/search").empty());
  OrielList none = findParamset(core::Context::Background(), "", "s-1", "Zed");
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error->message(), "Failed to find the parameter set Zed");
  EXPECT_EQ(platform_->Requests("POST", "/v2/asset_types/parameter_set/search").size(), 1u);
}

// A spec whose set name is empty names no set: where the lookup would list them all and take the
// first, its values are not read and no reference is added; the job keeps its own.
TEST_F(Run, AnEmptySetNameSelectsNoSet) {
  const std::string ps1 = ParamSet("ps-1", "PS1", R"([{"name":"P","type":"string","value":"a"}])",
                                   R"([{"name":"vs1","values":[{"name":"P","value":"v"}]}])");
  platform_->AddRoute("GET", "/v2/parameter_sets", {Answer::Json(200, R"({"parameter_sets":[)" + ps1 + "]}")});
  platform_->AddRoute("GET", "/v2/parameter_sets/ps-1", {Answer::Json(200, ps1)});
  const ContextPtr ctx = core::Context::Background();
  sdk::jobv2::ParameterSets own;
  // The job's own reference uses ps-7, an id no listed set has, so a reference wrongly taken from
  // the list would show up as ps-1.
  own.Name = "PS";
  own.Ref = "ps-7";
  // The set name is empty before a dot, before an equals sign, or before both, while the part
  // after it may well name something that exists, such as vs1 or PS1.
  for (const char* spec : {".vs1", "=PS1", ".", "=", ".vs1=PS1"}) {
    SCOPED_TRACE(spec);
    platform_->Clear();
    auto values = getParamSetValues(ctx, "p-1", "", spec);
    ASSERT_FALSE(values);
    EXPECT_EQ(values.error().message(), "Failed to find parameter set , an empty name selects no parameter set");
    const auto refs = setJobParameterSets(ctx, "p-1", "", {own}, {spec});
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs.front().Ref, std::optional<std::string>("ps-7"));
    // Reports each request by method and target, so a failure shows which lookup went out for the
    // spec.
    for (const auto& r : platform_->Requests()) ADD_FAILURE() << "sent " << r.method << " " << r.target;
  }
}

// Parameter files: lines with a comment, an empty line and one without "="; a JSON object whose
// values keep their kind ("$" names also become variables, a number with six decimals); a
// "$" value with no text form fails before anything is sent. --env env=NAME sets the id of
// that environment and sends no "env".
TEST_F(Run, ParameterFilesAndEnvironments) {
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1", {Answer::Json(200, RunRecord("Queued"))});
  listing_.AddEnvironment({.scope = "project_id=p-1", .id = "e-77", .name = "Spark", .type = "velder"});
  // Returns the path so that a file can be written in the middle of an argument list. The stream
  // is a temporary, closed at the end of its statement, so the text is complete before the command
  // reads it.
  auto write = [&](const std::string& name, const std::string& text) {
    const std::string path = home_->path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
  // The comment and the empty line are skipped silently, but B is reported because it has no "=".
  // A's value loses its quotes and the spaces inside them, leaving "1".
  Outcome o = Exec({"-P", "p-1", "--id", "j-1", "-f", write("p.txt", "# comment\n\n A = \" 1 \" \nB\n"), "--env",
                    "env=Spark"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out.starts_with("Job param/env not properly formatted, ignoring:  [B]\nJob Run ID:")) << o.out;
  nlohmann::json body = RunBody();
  EXPECT_EQ(body["job_parameters"][0], nlohmann::json::parse(R"({"name":"A","value":"1"})"));
  EXPECT_EQ(body["configuration"]["env_id"], "e-77");
  // The file's A has no "$", so it is only a job parameter, and the variable A=0 stays as the job
  // has it.
  EXPECT_EQ(body["configuration"]["env_variables"], nlohmann::json::parse(R"(["A=0","B=2"])"));
  for (const auto& p : body["job_parameters"]) EXPECT_NE(p["name"], "env");

  // $F and $V come out in name order, not file order. As a variable $F is the text 5.000000, but
  // as a job parameter it stays the number 5. The file's N=5 is sent in place of the job's N=1.
  o = Exec({"-P", "p-1", "--id", "j-1", "-f", write("p.json", R"({"N":5,"$V":"x","$F":5})")});
  ASSERT_EQ(o.status, 0) << o.err;
  body = RunBody();
  EXPECT_EQ(body["configuration"]["env_variables"], nlohmann::json::parse(R"(["$F=5.000000","$V=x","A=0","B=2"])"));
  EXPECT_EQ(body["job_parameters"],
            nlohmann::json::parse(R"([{"name":"N","value":5},{"name":"$F","value":5},{"name":"$V","value":"x"},)"
                                  R"({"name":"A","value":"0"},{"name":"B","value":"2"}])"));

  // The runs above sent creation requests, so the record has to be emptied for the check that this
  // one sends none.
  platform_->Clear();
  SetUp();
  o = Exec({"-P", "p-1", "--id", "j-1", "-f", write("bad.json", R"({"$L":[1,2]})")});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Error processing params"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("$L"), std::string::npos) << o.err;
  EXPECT_TRUE(platform_->Requests("POST", "/v2/jobs/j-1/runs").empty());
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
