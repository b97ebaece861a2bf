// cancel-jobs in process against the local test platform: the catalog searches, the job-run
// cancellations, the trainings with and without the machine-learning service, the wait with a
// fast clock, and the failures that end it with status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "clisdk/cindral/terminal/colors.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/listing_shapes.h"
#include "fakeplatform/test_env.h"
#include "lib/json/json.h"
#include "lib/props/props.h"
#include "plugin/commands/haldenmachinelearningv4/haldenmachinelearningv4.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/orchestration/orchestration.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "sdk/config/config.h"
#include "utils/extended_utils.h"
#include "utils/wait.h"

namespace tessel::plugin::commands::orchestration {
namespace {

using fake::Answer;

// Runs the cancel-jobs command in process against a fake HTTP platform and compares its status,
// its printed text and the requests it sent. The functions at the top build the JSON answers.
// SetUp starts the platform, initialises the services, replaces the clock and the sleep of the
// wait, and registers searches that find nothing. A test then puts its own answers on the routes,
// calls Exec and checks the output streams and recorded requests before the next Exec clears them.
// Service state and wait settings belong to the process, so TearDown puts them back.
const std::string kSearch = "/v2/asset_types/job_run/search";

// Each hit carries the tag of the children of r-9, or the one `tags` gives it.
Answer Hits(std::vector<std::string> ids, std::string bookmark = "", std::map<std::string, std::string> tags = {}) {
  std::string results;
  for (const auto& id : ids)
    results += (results.empty() ? "" : ",") + std::string(R"({"metadata":{"asset_id":")") + id +
               R"(","asset_type":"job_run","asset_category":"USER","tags":[")" +
               (tags.contains(id) ? tags[id] : std::string("parent_run_r-9")) + R"("]}})";
  // An empty bookmark leaves out "next" altogether, which is how the last page is told from the
  // others.
  std::string next = bookmark.empty() ? "" : R"("next":{"bookmark":")" + bookmark + R"("},)";
  // The total counts the ids of this page, not those of a whole listing of several pages.
  return Answer::Json(200, "{" + next + R"("total_rows":)" + std::to_string(ids.size()) + R"(,"results":[)" + results + "]}");
}
// A jobs listing with one job. It does not name the run asked for, so one answer can serve several
// runs.
Answer Jobs(std::string id) {
  return Answer::Json(200, R"({"results":[{"metadata":{"asset_id":")" + id + R"(","asset_type":"job","asset_category":"USER"}}]})");
}
Answer NoJobs() { return Answer::Json(200, R"({"results":[]})"); }
// Tags work as in Hits: an id without an entry in `tags` becomes a child of r-9. The answer holds
// no link to a next page.
Answer Trainings(std::vector<std::string> ids, std::map<std::string, std::string> tags = {}) {
  std::string r;
  for (const auto& id : ids)
    r += (r.empty() ? "" : ",") + std::string(R"({"metadata":{"id":")") + id + R"(","tags":[")" +
         (tags.contains(id) ? tags[id] : std::string("parent_run_r-9")) + R"("]}})";
  return Answer::Json(200, R"({"limit":100,"first":{"href":"/ml/v4/trainings"},"resources":[)" + r + "]}");
}

using test_support::OneProfile;

// Each test gets a new fixture, with its own platform, streams and counters. The command reaches
// the services through package state, which outlives the fixture and is therefore reset on both
// sides of a test.
class CancelJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected texts are plain, so colour sequences in the output would break the comparisons.
    clisdk::terminal::SetColorsEnabled(false);
    ASSERT_TRUE(platform_.Start());
    u_ = std::make_unique<utils::ExtendedUtils>(clisdk::terminal::NewUI(in_, out_, err_));
    // The platform must be started by now, because the profile takes its URL.
    config_ = OneProfile(platform_.http_url());
    Reset();
    // A failed initialisation arrives as a ProcessExit; caught here, it fails the test with the
    // text the service printed.
    try {
      tovrinv2::InitServiceOrDie(config_, *u_);
      jobv2::InitServiceOrDie(config_, *u_);
    } catch (const utils::ProcessExit&) {
      FAIL() << err_.str();
    }
    // Saved before the lines below change the settings through the reference. The new functions
    // capture this fixture, so they must be gone from the settings before it is destroyed.
    saved_ = utils::GetWaitSettings();
    utils::WaitSettings& w = utils::GetWaitSettings();
    // Counts the pauses in place of sleeping, so the wait tests take no real time.
    w.sleep = [this](std::chrono::milliseconds) { ++pauses_; };
    // Every reading of the clock moves it on by one second.
    w.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(++ticks_)); };
    // The defaults find neither runs nor trainings; a test that needs some registers the same
    // route again with its own answers.
    platform_.AddRoute("POST", kSearch, {Hits({})});
    platform_.AddRoute("GET", "/ml/v4/trainings", {Trainings({})});
    // A job holds every run it is asked for.
    platform_.AddHandler("GET", "/v2/jobs/{job}/runs/{run}", [](const fake::RecordedRequest& r) {
      // Echoes the run and the job of the path, so the check that a run belongs to its job passes
      // unless a test registers another answer.
      return Answer::Json(200, R"({"metadata":{"asset_id":")" + r.path_params.at("run") +
                                   R"(","asset_type":"job_run","asset_category":"USER","name":"n","origin_country":"us"},)"
                                   R"("entity":{"job_run":{"job_ref":")" + r.path_params.at("job") + R"("}}})");
    });
  }
  void TearDown() override {
    utils::GetWaitSettings() = saved_;
    Reset();
    lib::props::Clear();
  }
  // Also drops the machine-learning service, so a test starts without it until it calls
  // WithMachineLearning.
  static void Reset() {
    tovrinv2::ResetPackageState();
    jobv2::ResetPackageState();
    haldenmachinelearningv4::ResetPackageState();
  }
  // Call this before the Exec that should see trainings; the service then stays for the rest of
  // the test. A failed ASSERT leaves this helper, not the test that called it.
  void WithMachineLearning() { ASSERT_TRUE(haldenmachinelearningv4::InitService(config_, *u_, *u_)) << err_.str(); }

  // The command's status: 0, the ProcessExit code, or 2 for an error the parser returns.
  int Exec(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    // Forgets the requests of the run before. The routes stay, which is why tests can register
    // them ahead of Exec.
    platform_.Clear();
    // A new command for each run, so no flag values carry over from an earlier one.
    auto command = GetOrchestrationCancelJobsCommand(*u_);
    // Keeps the parser's own error and usage text out of the output that the tests compare.
    command->SetSilenceErrors(true);
    command->SetSilenceUsage(true);
    try {
      auto result = command->Execute(args);
      // Bad arguments come back as a status, while a failure of the command itself is thrown as
      // ProcessExit; the separate code 2 lets a test tell them apart.
      if (!result.status) {
        parse_error_ = result.status.error().message();
        return 2;
      }
      return 0;
    } catch (const utils::ProcessExit& e) {
      return e.code;
    }
  }
  // Method and target, query included, in the order of arrival, so a comparison also fixes the
  // sequence of the calls.
  std::vector<std::string> Targets() const {
    std::vector<std::string> t;
    for (const auto& r : platform_.Requests()) t.push_back(r.method + " " + r.target);
    return t;
  }

  fake::TempHome home_;
  fake::Platform platform_;
  std::istringstream in_;
  std::ostringstream out_, err_;
  std::unique_ptr<utils::ExtendedUtils> u_;
  sdk::config::Configuration config_;
  utils::WaitSettings saved_;
  // Adds up over the Exec calls of a test and is not reset between them.
  int pauses_ = 0;
  // Runs on from one Exec to the next, so what counts is the difference between two readings, not
  // the value.
  int64_t ticks_ = 0;
  // Written when Exec returns 2 and left alone otherwise, so read it just after such a run.
  std::string parse_error_;
};

const std::vector<std::string> kProject = {"--parent-job-run-id", "r-9", "--project-id", "p-1"};

TEST_F(CancelJobs, CancelsTheChildrenItFinds) {
  struct Case {
    std::string what;
    std::vector<std::string> args;
    // Answers are used in order and the last one repeats: in the case of two pages a single jobs
    // answer serves both r-1 and r-2.
    std::vector<Answer> search, jobs, cancel;
    int code;
    // The number printed is that of the runs found by the search, before the jobs service is
    // asked; a run that is then skipped still counts.
    std::string out;
    // In the searches both scope parameters appear, the one not given being empty, while the jobs
    // requests carry just the one given.
    std::vector<std::string> requests;
  } cases[] = {
      {"no children", kProject, {Hits({})}, {NoJobs()}, {Answer::Text(204, "")}, 0,
       "Number of job run(s) to cancel: 0\n",
       {"POST /v2/asset_types/job_run/search?project_id=p-1&space_id="}},
      {"answers without a body are empty lists", kProject, {Answer::Json(200, "")}, {NoJobs()}, {Answer::Text(204, "")}, 0,
       "Number of job run(s) to cancel: 0\n", {"POST /v2/asset_types/job_run/search?project_id=p-1&space_id="}},
      {"a run the jobs list answers without a body is skipped", kProject, {Hits({"r-1"})}, {Answer::Json(200, "")},
       {Answer::Text(204, "")}, 0, "Number of job run(s) to cancel: 1\n",
       {"POST /v2/asset_types/job_run/search?project_id=p-1&space_id=", "GET /v2/jobs?limit=1&project_id=p-1&run_id=r-1"}},
      {"a run unknown to the jobs service is skipped silently", kProject, {Hits({"r-1"})}, {NoJobs()},
       {Answer::Text(204, "")}, 0, "Number of job run(s) to cancel: 1\n",
       {"POST /v2/asset_types/job_run/search?project_id=p-1&space_id=", "GET /v2/jobs?limit=1&project_id=p-1&run_id=r-1"}},
      {"two pages, the second asked for by the first's bookmark; --space-id alone",
       {"--parent-job-run-id", "r-9", "--space-id", "s-1"}, {Hits({"r-1"}, "b-2"), Hits({"r-2"})}, {Jobs("j-1")},
       {Answer::Text(204, "")}, 0,
       "Number of job run(s) to cancel: 2\nJob Run 'r-1' has been canceled\nJob Run 'r-2' has been canceled\n",
       {"POST /v2/asset_types/job_run/search?project_id=&space_id=s-1",
        "POST /v2/asset_types/job_run/search?project_id=&space_id=s-1", "GET /v2/jobs?limit=1&run_id=r-1&space_id=s-1",
        "GET /v2/jobs/j-1/runs/r-1?space_id=s-1", "POST /v2/jobs/j-1/runs/r-1/cancel?space_id=s-1",
        "GET /v2/jobs?limit=1&run_id=r-2&space_id=s-1", "GET /v2/jobs/j-1/runs/r-2?space_id=s-1",
        "POST /v2/jobs/j-1/runs/r-2/cancel?space_id=s-1"}},
      {"a refused cancellation prints the answer's reason and ends with status 1", kProject, {Hits({"r-1"})},
       {Jobs("j-1")}, {Answer::Json(400, R"({"reason":"the run has ended","code":400})")}, 1,
       "Number of job run(s) to cancel: 1\nFailure while canceling Job run 'r-1': the run has ended\n",
       {"POST /v2/asset_types/job_run/search?project_id=p-1&space_id=", "GET /v2/jobs?limit=1&project_id=p-1&run_id=r-1",
        "GET /v2/jobs/j-1/runs/r-1?project_id=p-1", "POST /v2/jobs/j-1/runs/r-1/cancel?project_id=p-1"}},
      {"a repeated bookmark fails the search; what it found is still cancelled", kProject,
       {Hits({"r-1"}, "b-2"), Hits({"r-2"}, "b-2")}, {NoJobs()}, {Answer::Text(204, "")}, 1,
       "Failure during search for job run with tag 'parent_run_r-9': the service repeated the page token \"b-2\"\n"
       "Number of job run(s) to cancel: 2\n",
       {"POST /v2/asset_types/job_run/search?project_id=p-1&space_id=",
        "POST /v2/asset_types/job_run/search?project_id=p-1&space_id=", "GET /v2/jobs?limit=1&project_id=p-1&run_id=r-1",
        "GET /v2/jobs?limit=1&project_id=p-1&run_id=r-2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All three routes are set again for each case, so no answers are left over from the case
    // before.
    platform_.AddRoute("POST", kSearch, c.search);
    platform_.AddRoute("GET", "/v2/jobs", c.jobs);
    platform_.AddRoute("POST", "/v2/jobs/{job}/runs/{run}/cancel", c.cancel);
    EXPECT_EQ(Exec(c.args), c.code) << err_.str();
    EXPECT_EQ(out_.str(), c.out);
    EXPECT_EQ(Targets(), c.requests);
    // One text fits all failing cases because each has exactly one failure; a case with two would
    // need its own count.
    if (c.code == 1) {
      EXPECT_EQ(err_.str(), "FAILED\nUnable to cancel every child job:\n1 search(es) or cancellation(s) failed\n\n");
    }
  }
  // The searches: the query with the child tag; the second page carries the bookmark.
  platform_.AddRoute("POST", kSearch, {Hits({"r-1"}, "b-2"), Hits({})});
  ASSERT_EQ(Exec(kProject), 0);
  auto searches = platform_.Requests("POST", kSearch);
  // One search per page: the bookmark b-2 of the first answer leads to the second request, whose
  // answer has none and ends the walk.
  ASSERT_EQ(searches.size(), 2u);
  // The body is compared as text, with its closing line feed. The raw string needs a delimiter of
  // its own because the query ends in a bracket followed by a quote, which would close a plain
  // one.
  EXPECT_EQ(searches[0].body, R"j({"query":"tag=parent_run_r-9 AND (entity.state=Running OR entity.state=Starting)"})j" "\n");
  EXPECT_EQ(searches[1].body,
            R"j({"bookmark":"b-2","query":"tag=parent_run_r-9 AND (entity.state=Running OR entity.state=Starting)"})j" "\n");
}

// The listing shapes every walk meets, as the catalog's search for the child runs: the runs of
// every page are cancelled; a repeated bookmark and a search without end fail it, what it
// found still cancelled. An empty page is sent both ways the service writes it: with an empty
// list and with no "results" at all.
TEST_F(CancelJobs, ListingShapes) {
  // The page limit is shared by the process: lowered so that a listing without end stops after a
  // few requests, and put back at the end of the test.
  const int saved = GetSettings().max_pages;
  GetSettings().max_pages = 5;
  for (const bool bare : {false, true})
  for (const auto& shape : fake::kListingShapes) {
    SCOPED_TRACE(std::string(shape.name) + (bare ? ", empty pages without results" : ""));
    platform_.AddHandler("POST", kSearch, [shape = shape.shape, bare](const fake::RecordedRequest& r) {
      // The walk's position comes from the request itself; a body without a bookmark asks for the
      // first page and leaves this empty.
      std::optional<std::string> bookmark;
      if (auto body = json::Parse(r.body); body && body->is_object())
        if (const json::Value* b = body->as_object().Find("bookmark"); b && b->is_string()) bookmark = b->as_string();
      fake::ShapedPage page = fake::PageOf(shape, bookmark);
      // An empty page may still carry a bookmark, and then the walk has to go on although there is
      // no "results" member to read.
      if (bare && page.ids.empty())
        return Answer::Json(200, page.next ? R"({"next":{"bookmark":")" + *page.next + R"("}})" : std::string("{}"));
      return Hits(page.ids, page.next.value_or(""));
    });
    // No job is listed for any run, so nothing is cancelled here; the lookup by run id is the sign
    // that the command took up a hit.
    platform_.AddRoute("GET", "/v2/jobs", {NoJobs()});
    // The 5 has to match the page limit set above, as the expected ending is worked out from it.
    const fake::ShapeEnding want = fake::EndingOf(shape.shape, false, 5);
    EXPECT_EQ(Exec(kProject), want.error.empty() ? 0 : 1) << err_.str();
    EXPECT_EQ(platform_.Requests("POST", kSearch).size(), want.requests);
    if (!want.error.empty()) { EXPECT_NE(out_.str().find(want.error), std::string::npos) << out_.str(); }
    // Ids found before a failure are expected here too, which shows that a broken walk does not
    // discard them.
    const auto asked = platform_.Requests("GET", "/v2/jobs");
    for (const auto& id : want.ids)
      EXPECT_TRUE(std::ranges::any_of(asked, [&](const auto& q) { return q.QueryParam("run_id") == id; })) << id;
  }
  GetSettings().max_pages = saved;
}

// The services match a tag by more than its text, and a job listing may ignore its run filter:
// only a hit carrying the child tag itself is cancelled, and only through a job whose own read
// of the run answers it.
TEST_F(CancelJobs, OnlyChildrenOfTheRunThroughTheJobThatHoldsThem) {
  struct Case {
    std::string what;
    Answer run;  // the job's read of r-1; a 0 status: the job holds it
    int code;
    // The start of the expected output, not all of it: in the 404 case the answer's own message
    // follows.
    std::string out;
  } cases[] = {
      {"the job holds the run", Answer::Json(0, ""), 0,
       "Number of job run(s) to cancel: 1\nJob Run 'r-1' has been canceled\n"},
      {"the job does not know the run", Answer::Json(404, R"({"errors":[{"message":"no such run"}]})"), 1,
       "Number of job run(s) to cancel: 1\nFailure during search for job run 'r-1': job 'j-1' listed for it: the read "
       "of run r-1 answered 404: "},
      {"the read names another run", Answer::Json(200, R"({"metadata":{"asset_id":"r-7","asset_type":"job_run",)"
                                                       R"("asset_category":"USER","name":"n","origin_country":"us"}})"),
       1, "Number of job run(s) to cancel: 1\nFailure during search for job run 'r-1': job 'j-1' listed for it: the read "
          "of run r-1 answered with run id \"r-7\"\n"},
      {"the run is another job's", Answer::Json(200, R"({"metadata":{"asset_id":"r-1","asset_type":"job_run",)"
                                                     R"("asset_category":"USER","name":"n","origin_country":"us"},)"
                                                     R"("entity":{"job_run":{"job_ref":"j-2"}}})"),
       1, "Number of job run(s) to cancel: 1\nFailure during search for job run 'r-1': job 'j-1' listed for it: the run "
          "belongs to job 'j-2'\n"},
      {"a 203 read", Answer::Json(203, R"({"metadata":{"asset_id":"r-1","asset_type":"job_run",)"
                                       R"("asset_category":"USER","name":"n","origin_country":"us"}})"),
       1, "Number of job run(s) to cancel: 1\nFailure during search for job run 'r-1': job 'j-1' listed for it: the read "
          "of run r-1 answered 203\n"},
  };
  // The case in which the job holds the run has to stay first. It relies on the handler from
  // SetUp, and the route that a later case registers for r-1 remains in place for the cases after
  // it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // r-2 is a child of r-90, which the tag search for r-9 finds too.
    platform_.AddRoute("POST", kSearch, {Hits({"r-1", "r-2"}, "", {{"r-2", "parent_run_r-90"}})});
    platform_.AddRoute("GET", "/v2/jobs", {Jobs("j-1")});
    platform_.AddRoute("POST", "/v2/jobs/{job}/runs/{run}/cancel", {Answer::Text(204, "")});
    if (c.run.status != 0) platform_.AddRoute("GET", "/v2/jobs/j-1/runs/r-1", {c.run});
    EXPECT_EQ(Exec(kProject), c.code) << err_.str();
    EXPECT_EQ(out_.str().rfind(c.out, 0), 0u) << out_.str();
    // One lookup for two hits: r-2 is dropped by its tag before the jobs service is asked, and it
    // is missing from the printed count as well.
    EXPECT_TRUE(platform_.Requests("GET", "/v2/jobs").size() == 1u);
    EXPECT_EQ(platform_.Requests("POST", "/v2/jobs/j-1/runs/r-2/cancel").size(), 0u);
    // The cancellation is sent when the job's read confirms the run; each of the failing reads
    // must prevent it, even the 203 whose body names the right run.
    EXPECT_EQ(platform_.Requests("POST", "/v2/jobs/j-1/runs/r-1/cancel").size(), c.code == 0 ? 1u : 0u);
  }
  // The trainings too: t-2 is a child of r-90.
  WithMachineLearning();
  // With no job runs to find, what follows depends on the trainings alone.
  platform_.AddRoute("POST", kSearch, {Hits({})});
  platform_.AddRoute("GET", "/ml/v4/trainings", {Trainings({"t-1", "t-2"}, {{"t-2", "parent_run_r-90"}})});
  platform_.AddRoute("DELETE", "/ml/v4/trainings/{id}", {Answer::Text(204, "")});
  ASSERT_EQ(Exec(kProject), 0) << err_.str();
  // The count is 1 although the service lists two, so t-2 is sorted out before counting.
  EXPECT_NE(out_.str().find("Number of training(s) to be canceled: 1\nTraining 't-1' has been canceled\n"),
            std::string::npos)
      << out_.str();
  EXPECT_TRUE(platform_.Requests("DELETE", "/ml/v4/trainings/t-2").empty());
}

// The id becomes part of the search query. "x OR tag=y" would turn it into "tag=parent_run_x OR
// tag=y AND (...)", which matches runs that are no children of x.
TEST_F(CancelJobs, RefusesAnIdThatWouldChangeTheQuery) {
  for (std::string id : {"x OR tag=y", "", "r\"1", "r-1)"}) {
    SCOPED_TRACE(id);
    // Status 2 means that the value is refused while the arguments are parsed, so no request may
    // have been sent.
    EXPECT_EQ(Exec({"--parent-job-run-id", id, "--project-id", "p-1"}), 2);
    EXPECT_NE(parse_error_.find("invalid --parent-job-run-id"), std::string::npos) << parse_error_;
    EXPECT_TRUE(platform_.Requests().empty());
  }
}

TEST_F(CancelJobs, TrainingsOnlyWithTheMachineLearningService) {
  // The first deletion succeeds and the second is answered 404. The run without the service
  // deletes nothing, so both answers are still there for t-1 and t-2.
  platform_.AddRoute("DELETE", "/ml/v4/trainings/{id}", {Answer::Text(204, ""), Answer::Json(404, R"({"errors":[{"code":"x","message":"gone"}]})")});
  // Without the service the trainings are not listed and no line about them is printed, and that
  // is no failure.
  ASSERT_EQ(Exec(kProject), 0);
  EXPECT_EQ(out_.str(), "Number of job run(s) to cancel: 0\n");
  EXPECT_TRUE(platform_.Requests("GET", "/ml/v4/trainings").empty());

  WithMachineLearning();
  platform_.AddRoute("GET", "/ml/v4/trainings", {Trainings({"t-1", "t-2"})});
  // One failed training is enough for status 1, although t-1 was cancelled; the loop goes on past
  // a result instead of ending with it.
  EXPECT_EQ(Exec(kProject), 1);
  const std::string out = out_.str();
  EXPECT_NE(out.find("Number of training(s) to be canceled: 2\nTraining 't-1' has been canceled\n"
                     "Failure while canceling training 't-2': "),
            std::string::npos)
      << out;
  auto lists = platform_.Requests("GET", "/ml/v4/trainings");
  // The three states are asked for in one listing, not in one request each.
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].QueryParam("tag.value"), "parent_run_r-9");
  EXPECT_EQ(lists[0].QueryParam("state"), "queued,pending,running");
  EXPECT_EQ(lists[0].QueryParam("project_id"), "p-1");
  // Unlike the catalog search, the listing leaves out the scope that was not given instead of
  // sending it empty.
  EXPECT_EQ(lists[0].QueryParam("space_id"), std::nullopt);
  auto deletes = platform_.Requests("DELETE", "/ml/v4/trainings/t-1");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].QueryParam("hard_delete"), std::nullopt);
}

TEST_F(CancelJobs, WaitsForTheChildrenToFinish) {
  // A copy, so that kProject stays as it is for the other tests.
  std::vector<std::string> wait = kProject;
  for (const char* w : {"--wait", "--verbose", "--timeout", "1"}) wait.push_back(w);
  // The first search cancels nothing; the polls keep finding r-1 until the limit.
  platform_.AddRoute("POST", kSearch, {Hits({}), Hits({"r-1"})});
  // The clock moves one second at each reading, so the limit of one second is passed within two
  // polls: two lines of r-1 and a single pause between them.
  EXPECT_EQ(Exec(wait), 1);
  EXPECT_EQ(out_.str(),
            "Number of job run(s) to cancel: 0\nWait for child job runs to complete\n"
            "Number of not completed job runs: 1 : [r-1]\nNumber of not completed job runs: 1 : [r-1]\n");
  EXPECT_EQ(err_.str(), "FAILED\nTimeout exceeded: 1 seconds:\ntimeout exceeeded\n\n");
  // Holds because this follows the first Exec of the test; the later ones add to the same counter.
  EXPECT_EQ(pauses_, 1);

  platform_.AddRoute("POST", kSearch, {Hits({}), Hits({"r-1", "r-2"}), Hits({})});
  // A timeout of 0 does not expire at once: the first poll still finds two runs, and the wait goes
  // on to the poll that finds none.
  EXPECT_EQ(Exec({"--parent-job-run-id", "r-9", "--project-id", "p-1", "--wait", "--verbose", "--timeout", "0"}), 0);
  EXPECT_EQ(out_.str(),
            "Number of job run(s) to cancel: 0\nWait for child job runs to complete\n"
            "Number of not completed job runs: 2 : [r-1 r-2]\nNumber of not completed job runs: 0 : []\n");
  auto searches = platform_.Requests("POST", kSearch);
  // One search for the runs to cancel and two polls.
  ASSERT_EQ(searches.size(), 3u);
  // The polls ask for more states than the first search, which names Running and Starting. A run
  // that is being cancelled thus still counts as not completed until it has ended.
  EXPECT_NE(searches[1].body.find("entity.state=Canceling OR entity.state=Starting OR entity.state=Paused"),
            std::string::npos);

  // A failed search during the wait ends it.
  platform_.AddRoute("POST", kSearch, {Hits({}), Answer::Json(500, R"({"errors":[{"code":"c","message":"down"}]})")});
  // The first search succeeds and the 500 meets the first poll, so status 1 comes from the wait
  // and not from the cancelling.
  EXPECT_EQ(Exec({"--parent-job-run-id", "r-9", "--project-id", "p-1", "--wait"}), 1);
  EXPECT_NE(out_.str().find("Failure during search for job run with tag 'parent_run_r-9': "), std::string::npos);
  // The heading differs from the one for an exceeded timeout, which tells the two endings of a
  // wait apart.
  EXPECT_EQ(err_.str().rfind("FAILED\nError waiting for child jobs:\n", 0), 0u) << err_.str();
}

}  // namespace
}  // namespace tessel::plugin::commands::orchestration
