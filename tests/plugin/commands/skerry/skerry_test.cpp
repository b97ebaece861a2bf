// The `skerry` package in process: the wait commands over scripted state sequences (the pause
// shortened to 1 ms) and the client's set-up from the instance flag.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "clisdk/cindral/terminal/colors.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "core/http.h"
#include "lib/props/props.h"
#include "plugin/commands/haldengaugewellv2/haldengaugewellv2.h"
#include "sdk/runtime/operation.h"
#include "utils/extended_utils.h"
#include "utils/wait.h"

namespace tessel::plugin::commands::haldengaugewellv2 {
namespace {

using fake::Answer;

// Runs the wait commands, and one list command, in process against a local HTTP platform and
// compares exit status, recorded requests and captured output. A test scripts the answers of a
// route with Read and Broken, calls Exec with a command line, then looks at what the platform
// recorded and what the two streams hold. Routes stay in force across Exec calls, while the
// recorded requests and the stream texts are cleared at the start of each. The properties and the
// wait interval belong to the process, so the fixture sets them before a test and undoes them
// afterwards.
std::string Resource(const std::string& state, const std::string& failure = "") {
  // The failure argument is raw JSON spliced in behind the state, so it must begin with a comma:
  // state error with ,"failure":{} gives {"state":"error","failure":{}}. An empty state gives {}
  // and drops the failure text.
  std::string status = state.empty() ? "{}" : R"({"state":")" + state + "\"" + failure + "}";
  return R"({"metadata":{"id":"r-1","url":"/r-1"},"entity":{"status":)" + status + "}}";
}
Answer Read(const std::string& state, const std::string& failure = "") { return Answer::Json(200, Resource(state, failure)); }
Answer Broken() { return Answer::Json(500, R"({"errors":[{"code":"E1","message":"service down"}]})"); }

// Failure("Error executing command", "x") gives "FAILED\nError executing command:\nx\n\n", the
// whole report with its closing blank line, so it serves both for prefix checks and for exact
// comparison.
std::string Failure(const std::string& context, const std::string& error) {
  return "FAILED\n" + context + ":\n" + error + "\n\n";
}

class SkerryPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected texts hold no colour sequences, so colours must be off before the first output.
    clisdk::terminal::SetColorsEnabled(false);
    ASSERT_TRUE(platform_.Start());
    lib::props::Set("AI_GAUGEWELL_URL", platform_.http_url());
    lib::props::Set("AI_GAUGEWELL_AUTH_TYPE", "noauth");
    lib::props::Set("AI_GAUGEWELL_INSTANCE_ID", "i");
    // Reset once the properties are in place and again in TearDown, so that state the package
    // keeps between calls does not carry over from one test to the next.
    ResetPackageState();
    // GetWaitSettings hands out a reference to shared settings; the old interval has to be read
    // before the next line overwrites it.
    saved_ = utils::GetWaitSettings().interval;
    utils::GetWaitSettings().interval = std::chrono::milliseconds(1);
    u_ = std::make_unique<utils::ExtendedUtils>(clisdk::terminal::NewUI(in_, out_, err_));
    u_->InstallDefaultPrinters();
  }
  void TearDown() override {
    utils::GetWaitSettings().interval = saved_;
    ResetPackageState();
    lib::props::Clear();
  }
  // Builds a new command tree for each call and maps both ways of failing to a status: a failed
  // result gives 1, a ProcessExit thrown by a command gives its own code.
  int Exec(std::vector<std::string> args) {
    // Drops the requests of the previous run, so the counts checked after Exec belong to this run
    // alone. Tests add their routes before calling Exec and rely on them surviving this.
    platform_.Clear();
    out_.str("");
    err_.str("");
    auto root = GetAllCommands(*u_);
    root->SetSilenceErrors(true);
    root->SetSilenceUsage(true);
    try {
      return root->Execute(args).status ? 0 : 1;
    } catch (const utils::ProcessExit& e) {
      return e.code;
    }
  }

  std::istringstream in_;
  std::ostringstream out_, err_;
  // Declared after the streams its UI was built on: members are destroyed in reverse order, so the
  // UI goes before the streams do.
  std::unique_ptr<utils::ExtendedUtils> u_;
  std::chrono::milliseconds saved_{};
  fake::TempHome home_;
  fake::Platform platform_;
};

TEST_F(SkerryPackage, WaitFollowsTheStates) {
  const std::string dm = "/v2/data_marts/dm-1";
  const std::string dist = "/v2/data_sets/ds-1/distributions/dd-1";
  const std::vector<std::string> mart = {"data-mart", "wait", "--data-mart-id", "dm-1", "--service-instance-id", "i"};
  // With -j and JSON output the expected text is the state itself, "completed" in quotes, without
  // the leading "..." line of the table cases.
  const std::vector<std::string> distribution = {"data-set", "distribution", "wait", "--data-distribution-id", "dd-1",
                                                 "--data-set-id", "ds-1", "--service-instance-id", "i", "-j",
                                                 "entity.status.state", "--output", "json"};
  const std::vector<std::string> run = {"monitor", "run", "wait", "--monitoring-run-id", "run-1",
                                        "--monitor-instance-id", "mi-1", "--service-instance-id", "i"};
  const std::vector<std::string> task = {"explanation-task", "wait", "--explanation-task-id", "et-1",
                                         "--subscription-id", "sub-1", "--service-instance-id", "i"};
  // Two errors in one failure: the command is expected to print their messages on a line each,
  // "disk full" and "quota", and to leave out the codes.
  const std::string failure_body = R"(,"failure":{"trace":"t","errors":[{"code":"C","message":"disk full"},)"
                                   R"({"code":"D","message":"quota"}]})";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string path;
    // One answer per read, the last one repeating when the script runs out. The case of the sixth
    // failure in a row thus needs a single Broken() for its six reads.
    std::vector<Answer> answers;
    size_t reads;
    int status;
    std::string out, err;  // out: its beginning (the resource follows); err: its beginning
  } cases[] = {
      {"preparing twice, then active: three reads, printed once", mart, dm,
       {Read("preparing"), Read("preparing"), Read("active")}, 3, 0, "...\n", ""},
      {"disabled is final", mart, dm, {Read("disabled")}, 1, 0, "...\n", ""},
      {"deleting goes on beside the older spelling", mart, dm, {Read("deleteing"), Read("deleting"), Read("active")},
       3, 0, "...\n", ""},
      {"an error state fails with the service's reasons", mart, dm, {Read("error", failure_body)}, 1, 1, "...\n",
       "FAILED\ndisk full\nquota\n"},
      {"an error state without reasons names the state", mart, dm, {Read("error")}, 1, 1, "...\n",
       "FAILED\nthe data mart 'dm-1' reached the state \"error\"\n"},
      {"an unknown state fails at once", mart, dm, {Read("bogus")}, 1, 1, "...\n",
       Failure("Error waiting for data mart to become ready", "Unexpected state: \"bogus\"")},
      {"an answer without a state", mart, dm, {Read("")}, 1, 1, "...\n",
       Failure("Error waiting for data mart to become ready", "Unexpected state: \"\"")},
      {"five failed reads are borne", distribution, dist,
       {Broken(), Broken(), Broken(), Broken(), Broken(), Read("completed")}, 6, 0, "\"completed\"\n", ""},
      {"the sixth in a row ends the wait", distribution, dist, {Broken()}, 6, 1, "",
       Failure("Unable to get data distribution of ID dd-1", "service down")},
      {"a run queued, running, then finished", run, "/v2/monitor_instances/mi-1/runs/run-1",
       {Read("queued"), Read("running"), Read("finished")}, 3, 0, "...\n", ""},
      {"an explanation task in progress, then finished", task,
       "/v2/explanation_tasks/et-1", {Read("in_progress"), Read("finished")}, 2, 0, "...\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Adding a route for a path again replaces its script. Several cases share the data mart path,
    // and without this the "active" that ends the first one would be read by the next.
    platform_.AddRoute("GET", c.path, c.answers);
    EXPECT_EQ(Exec(c.args), c.status) << err_.str();
    // Counts requests to any path, so a request beside the expected reads fails the case too.
    EXPECT_EQ(platform_.Requests().size(), c.reads);
    EXPECT_TRUE(out_.str().starts_with(c.out)) << out_.str();
    EXPECT_TRUE(err_.str().starts_with(c.err)) << err_.str();
    // Every text starts with the empty string, so the prefix check above proves nothing for a case
    // that expects no error output; this one does.
    if (c.err.empty()) { EXPECT_EQ(err_.str(), ""); }
  }
  // The resource that failed is shown after the failure.
  platform_.AddRoute("GET", dm, {Read("error", failure_body)});
  EXPECT_EQ(Exec(mart), 1);
  EXPECT_NE(err_.str().find("\nID:        r-1\nState:     error\n"), std::string::npos) << err_.str();
  // The optional id of a wait goes with each read.
  platform_.AddRoute("GET", "/v2/explanation_tasks/et-1", {Read("finished")});
  EXPECT_EQ(Exec(task), 0) << err_.str();
  ASSERT_EQ(platform_.Requests().size(), 1u);
  // The task id goes into the path, the subscription id into the query.
  EXPECT_EQ(platform_.Requests()[0].target, "/v2/explanation_tasks/et-1?subscription_id=sub-1");
}

// Looks each wait command up by walking the tree word by word, then compares its help texts. The
// usage lines name the ids of the resource but not --service-instance-id, which the runs in this
// file pass as well.
TEST_F(SkerryPackage, WaitCommandsUnderTheirGroups) {
  auto root = GetAllCommands(*u_);
  struct Case {
    std::vector<std::string> path;
    std::string use, short_text, long_text;
  } cases[] = {
      {{"data-mart", "wait"}, "wait --data-mart-id DATA-MART-ID", "Wait until the data mart is ready.",
       "Wait until the data mart enters one of these states: active, disabled, error."},
      {{"data-set", "distribution", "wait"}, "wait --data-distribution-id DATA-DISTRIBUTION-ID --data-set-id DATA-SET-ID",
       "Wait until the data distribution is ready.",
       "Wait until the data distribution enters one of these states: completed, failed."},
      {{"monitor", "instance", "wait"}, "wait --monitor-instance-id MONITOR-INSTANCE-ID",
       "Wait until the monitor instance is ready.",
       "Wait until the monitor instance enters one of these states: active, failed."},
      {{"monitor", "run", "wait"}, "wait --monitoring-run-id MONITORING-RUN-ID --monitor-instance-id MONITOR-INSTANCE-ID",
       "Wait until the monitoring run is ready.", "Wait until the monitoring run enters one of these states: error, finished."},
      {{"explanation-task", "wait"}, "wait --explanation-task-id EXPLANATION-TASK-ID --subscription-id SUBSCRIPTION-ID",
       "Wait until the explanation task is ready.",
       "Wait until the explanation task enters one of these states: finished."},
  };
  for (const Case& c : cases) {
    lib::cli::Command* at = root.get();
    for (const std::string& word : c.path) {
      lib::cli::Command* next = nullptr;
      for (const auto& child : at->children())
        if (child->name() == word) next = child.get();
      // Stops the test before a word that was not found leaves a null pointer to be followed in
      // the next round.
      ASSERT_NE(next, nullptr) << word;
      at = next;
    }
    EXPECT_EQ(at->use(), c.use);
    EXPECT_EQ(at->short_desc(), c.short_text);
    EXPECT_EQ(at->long_desc(), c.long_text);
    EXPECT_EQ(at->parent()->children().back().get(), at);  // appended last
  }
  // A required id is the parser's: nothing is read without it.
  EXPECT_EQ(Exec({"data-set", "distribution", "wait", "--data-distribution-id", "dd-1", "--service-instance-id", "i"}), 1);
  // The run above leaves out --data-set-id. Exec emptied the record before it, so an empty list
  // means that this run sent nothing.
  EXPECT_TRUE(platform_.Requests().empty());
}

// Without a configured URL the instance template is filled with the flag's value.
TEST_F(SkerryPackage, TemplateURLWithoutAConfiguredOne) {
  // Removes the URL that SetUp configured, and the authentication type with it, which is why the
  // latter is set again.
  lib::props::Clear();
  lib::props::Set("AI_GAUGEWELL_AUTH_TYPE", "noauth");
  // The request goes to the platform's https address, so its certificate authority has to be known
  // to the HTTP client.
  core::SetDefaultCAFile(platform_.ca_file());
  const std::string https = platform_.https_url();
  sdk::runtime::SetInstanceURLHost("ai_gaugewell", https.substr(https.find("://") + 3));
  platform_.AddRoute("GET", "/gaugewell/inst-7/v2/data_marts", {Answer::Json(200, R"({"data_marts":[]})")});
  EXPECT_EQ(Exec({"data-mart", "list", "--service-instance-id", "inst-7", "--output", "json"}), 0) << err_.str();
  // Host and CA file are process-wide. They are put back before the ASSERT below, which would
  // leave the test early on failure.
  sdk::runtime::SetInstanceURLHost("ai_gaugewell", "api.aigauge.cloud.oriel.example");
  core::SetDefaultCAFile("");
  ASSERT_EQ(platform_.Requests().size(), 1u);
  EXPECT_EQ(platform_.Requests()[0].target, "/gaugewell/inst-7/v2/data_marts");
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(out_.str(), "{\n  \"data_marts\": []\n}\n");
}

// The instance flag is checked first: without it no credentials are looked up.
TEST_F(SkerryPackage, InstanceFlagBeforeCredentials) {
  // No URL, authentication type or instance id is left, so the exact error text shows which of the
  // missing things is reported first.
  lib::props::Clear();
  EXPECT_EQ(Exec({"data-mart", "list"}), 1);
  EXPECT_EQ(err_.str(), Failure("Error executing command", "required flag(s) \"service-instance-id\" not set"));
  EXPECT_EQ(Exec({"data-mart", "wait", "--data-mart-id", "d"}), 1);
  // The wait command has already written its "..." line when the missing flag is reported.
  EXPECT_EQ(out_.str(), "...\n");
  EXPECT_EQ(err_.str(), Failure("Error executing command", "required flag(s) \"service-instance-id\" not set"));
  EXPECT_TRUE(platform_.Requests().empty());
}

}  // namespace
}  // namespace tessel::plugin::commands::haldengaugewellv2
