// Runs across many jobs in process against the local platform, on a manual clock: the active
// runs of 30 projects (a failed search, an unreadable job, each order and output, the spaces, the
// fan-out's width), their clean-up (dry run, --before, narrowing, scopes of one job name, a
// failed delete), the pruning of finished runs, the status list over pages and a job's
// information with its configuration and hidden secrets.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "clisdk/cindral/terminal/ui.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/lookup_store.h"
#include "fakeplatform/projects.h"
#include "fakeplatform/spaces.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "plugin/commands/spacev2/spacev2_commands.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/jobs/jobs-runs.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "sdk/jobv2/jobv2.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

using namespace std::chrono_literals;
using fake::Answer;
using fake::RecordedRequest;
using nlohmann::json;

// The manual clock's wall time: 2026-12-15T12:00:00Z.
constexpr int64_t kNow = 1797336000;

// Formats Unix seconds as UTC text to the second, the form the platform's answers give for times.
// At(kNow - 3600) is 2026-12-15T11:00:00Z. The text has a fixed width, so comparing two of them as
// strings orders them by time, which the sort checks rely on.
std::string At(int64_t unix_seconds) {
  const std::time_t t = unix_seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The platform's jobs and runs, by scope ("project_id=p" or "space_id=s"), with the faults a
// case asks for, and the peak of catalog searches in flight.
struct Runs {
  // One run as the platform holds it. An empty `state` stands for a run without one: RunJSON then
  // leaves out both state and duration, and a search by state does not find it.
  struct Run {
    std::string id, state;
    int64_t created = kNow - 3600;
    std::string created_text;  // when set, sent instead of `created`
  };
  // `scope` is the whole query pair, such as "project_id=p-1", so it compares directly with what
  // ScopeOf builds. `readable` is looked at by GetJob alone; the job's asset, its runs and their
  // listing stay available. `configuration` must be valid JSON text, because the answers parse it
  // without a fallback.
  struct Job {
    std::string scope, id, name;
    std::vector<Run> runs;
    bool readable = true;
    std::string configuration = "{}";
  };

  // Guards `jobs` and the failing sets while handlers answer parallel requests. The tests fill
  // these without the lock, so that has to happen before a command starts or after it has ended.
  std::mutex mu;
  std::vector<Job> jobs;
  std::set<std::string> failing_searches;  // scopes
  std::set<std::string> failing_deletes;   // run ids
  std::set<std::string> failing_lists;     // job ids whose runs cannot be listed
  // The delays keep requests in flight long enough to overlap; without them a peak could stay low
  // however wide the fan-out is.
  int search_delay_ms = 0;
  int list_delay_ms = 0;
  std::atomic<int> in_flight{0}, peak{0};
  std::atomic<int> lists_in_flight{0}, lists_peak{0};

  // Gives the key that Job::scope and the failing sets use. A request with neither parameter
  // yields "space_id=" with nothing after it, which matches no job the tests add.
  static std::string ScopeOf(const RecordedRequest& r) {
    if (auto p = r.QueryParam("project_id")) return "project_id=" + *p;
    return "space_id=" + r.QueryParam("space_id").value_or("");
  }
  // The update time is put 60 seconds after the creation, once as text and once in milliseconds.
  // Both come from `created` even when `created_text` replaces the creation time, so a run with an
  // unreadable creation time still has a valid update time.
  static json RunJSON(const Job& j, const Run& r) {
    return {{"metadata",
             {{"asset_id", r.id},
              {"name", "run of " + j.name},
              {"created_at", r.created_text.empty() ? At(r.created) : r.created_text},
              {"usage", {{"last_updated_at", At(r.created + 60)}, {"last_update_time", (r.created + 60) * 1000}}}}},
            {"entity", {{"job_run", r.state.empty() ? json{{"job_ref", j.id}}
                                                    : json{{"job_ref", j.id}, {"state", r.state}, {"duration", 42}}}}}};
  }
  // The caller must hold `mu`. The pointer leads into the `jobs` vector, so it is good only until
  // a job is added or the vector is cleared.
  Job* FindJob(const std::string& scope, const std::string& id) {
    for (auto& j : jobs)
      if (j.scope == scope && j.id == id) return &j;
    return nullptr;
  }
  // Counts one request in and raises the peak without a lock. When another thread changes the peak
  // first, the failed exchange reloads `p` and the loop decides again: with n = 3 and a peak that
  // just went from 1 to 2, the second round stores 3; had it gone to 4, the loop would end and
  // leave 4.
  static void Peak(std::atomic<int>& now, std::atomic<int>& peak) {
    const int n = ++now;
    int p = peak.load();
    while (n > p && !peak.compare_exchange_weak(p, n)) {
    }
  }

  // Counts the search before the pause and sleeps without holding `mu`, so that parallel searches
  // wait side by side instead of one after another. The count goes down only once the answer is
  // built.
  Answer Search(const RecordedRequest& r) {
    Peak(in_flight, peak);
    if (search_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(search_delay_ms));
    Answer a = SearchAnswer(r);
    --in_flight;
    return a;
  }
  Answer SearchAnswer(const RecordedRequest& r) {
    const json body = json::parse(r.decoded_body, nullptr, false);
    const std::string query = body.value("query", "");
    const std::string scope = ScopeOf(r);
    std::lock_guard lock(mu);
    // The message text matters: the failed search cases look for it at the end of the line the
    // command prints for the scope.
    if (failing_searches.contains(scope)) return Answer::Json(500, R"({"errors":[{"message":"search is down"}]})");
    std::vector<std::pair<const Job*, const Run*>> hits;
    for (const auto& j : jobs) {
      if (j.scope != scope) continue;
      for (const auto& run : j.runs) {
        if (query.starts_with("state=")) {
          // The state is looked for as plain text anywhere in the query, so one query can name
          // several states. The check for an empty state is needed because find("") succeeds in
          // any string, and a run without a state would otherwise count as active.
          if (query.find(run.state) != std::string::npos && !run.state.empty()) hits.push_back({&j, &run});
        } else if (query == "asset.owner_id=" + j.id) {
          hits.push_back({&j, &run});
        }
      }
    }
    // A query for the runs of one job answers with the newest run only, whatever limit or order
    // the request names. Runs created in the same second have no fixed order here, as std::sort is
    // not stable.
    if (!query.starts_with("state=")) {
      std::sort(hits.begin(), hits.end(), [](auto& a, auto& b) { return a.second->created > b.second->created; });
      if (hits.size() > 1) hits.resize(1);
    }
    json results = json::array();
    for (auto [j, run] : hits)
      results.push_back({{"metadata", {{"asset_id", run->id}, {"name", run->id}, {"created_at", At(run->created)}}}});
    // The answer carries all hits and no `next` object, so a search is complete after one page.
    return Answer::Json(200, json{{"total_rows", results.size()}, {"results", results}}.dump());
  }
  // Jobs and runs are both assets here and share one id space within a scope. A job is found even
  // when its `readable` is false, since that only affects GetJob. For a run, `job_ref` is the way
  // back to its job, while the state is left out and has to be read through GetRun.
  Answer ReadAsset(const RecordedRequest& r) {
    const std::string id = r.path_params.at("id");
    std::lock_guard lock(mu);
    for (const auto& j : jobs) {
      if (j.scope != ScopeOf(r)) continue;
      if (j.id == id)
        return Answer::Json(200, json{{"metadata",
                                        {{"asset_id", j.id},
                                         {"name", j.name},
                                         {"asset_type", "job"},
                                         {"asset_attributes", {"job"}},
                                         {"created_at", "2026-12-01T10:00:00.5Z"},
                                         {"owner_id", "u-1"},
                                         {"rov", {{"mode", 0}}},
                                         {"size", 0},
                                         {"tags", json::array()}}},
                                       {"entity",
                                        {{"job",
                                          {{"asset_ref_type", "data_intg_flow"},
                                           {"configuration", json::parse(j.configuration)},
                                           {"enable_notifications", true},
                                           {"future_scheduled_runs", json::array()}}}}}}
                                      .dump());
      for (const auto& run : j.runs)
        if (run.id == id)
          return Answer::Json(200, json{{"metadata", {{"asset_id", run.id}, {"created_at", At(run.created)}}},
                                         {"entity", {{"job_run", {{"job_ref", j.id}, {"duration", 42}}}}}}
                                        .dump());
    }
    return Answer::Json(404, R"({"errors":[{"message":"asset not found"}]})");
  }
  // A run listed in `failing_deletes` is refused before anything is changed, so it stays in the
  // store. A successful delete removes the run, and a second delete of the same id gets 404. Only
  // runs are looked up, so the id of a job gets 404 as well.
  Answer DeleteAsset(const RecordedRequest& r) {
    const std::string id = r.path_params.at("id");
    std::lock_guard lock(mu);
    if (failing_deletes.contains(id)) return Answer::Json(500, R"({"errors":[{"message":"delete failed"}]})");
    for (auto& j : jobs) {
      if (j.scope != ScopeOf(r)) continue;
      auto it = std::find_if(j.runs.begin(), j.runs.end(), [&](const Run& run) { return run.id == id; });
      // Not in this job, but another job of the same scope may hold the run, so the search goes
      // on.
      if (it == j.runs.end()) continue;
      j.runs.erase(it);
      return Answer::Text(204, "");
    }
    return Answer::Json(404, R"({"errors":[{"message":"asset not found"}]})");
  }
  Answer GetJob(const RecordedRequest& r) {
    std::lock_guard lock(mu);
    Job* j = FindJob(ScopeOf(r), r.path_params.at("job"));
    // A job that is missing and one marked unreadable give the same answer, so a client cannot
    // tell them apart.
    if (j == nullptr || !j->readable) return Answer::Json(404, R"({"errors":[{"message":"no such job"}]})");
    return Answer::Json(200, json{{"metadata", {{"asset_id", j->id}, {"name", j->name}, {"owner_id", "u-1"},
                                                {"asset_type", "job"}}},
                                  {"entity",
                                   {{"job",
                                     {{"asset_ref", "f-" + j->id},
                                      {"asset_ref_type", "data_intg_flow"},
                                      {"configuration", json::parse(j->configuration)}}}}}}
                                 .dump());
  }
  // Does not look at `readable`: the run of a job that GetJob refuses can still be read, which is
  // how r-05-0 keeps its state and duration in the list of active runs.
  Answer GetRun(const RecordedRequest& r) {
    std::lock_guard lock(mu);
    Job* j = FindJob(ScopeOf(r), r.path_params.at("job"));
    if (j != nullptr)
      for (const auto& run : j->runs)
        if (run.id == r.path_params.at("run")) return Answer::Json(200, RunJSON(*j, run).dump());
    return Answer::Json(404, R"({"errors":[{"message":"no such run"}]})");
  }
  Answer ListRuns(const RecordedRequest& r) {
    Peak(lists_in_flight, lists_peak);
    if (list_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(list_delay_ms));
    // The answer is built in a lambda so that each of its returns, errors included, passes through
    // the count-down below. The lock is released when the lambda ends, and the pause above is
    // outside it, so listings can overlap.
    Answer a = [&] {
      std::lock_guard lock(mu);
      Job* j = FindJob(ScopeOf(r), r.path_params.at("job"));
      if (j == nullptr) return Answer::Json(404, R"({"errors":[{"message":"no such job"}]})");
      if (failing_lists.contains(j->id)) return Answer::Json(500, R"({"errors":[{"message":"listing is down"}]})");
      json results = json::array();
      for (const auto& run : j->runs) results.push_back(RunJSON(*j, run));
      return Answer::Json(200, json{{"total_rows", results.size()}, {"results", results}}.dump());
    }();
    --lists_in_flight;
    return a;
  }
  // Pages of `limit` jobs; the next object's bookmark is the offset of the next page.
  Answer ListJobs(const RecordedRequest& r) {
    // Without a `limit` the page holds 200 jobs. `next` is itself a JSON object whose bookmark is
    // a number written as text, as this method sends it further down.
    const size_t limit = std::stoul(r.QueryParam("limit").value_or("200"));
    size_t offset = 0;
    if (auto next = r.QueryParam("next"); next && !next->empty())
      offset = std::stoul(json::parse(*next).value("bookmark", "0"));
    std::lock_guard lock(mu);
    std::vector<const Job*> in;
    for (const auto& j : jobs)
      if (j.scope == ScopeOf(r)) in.push_back(&j);
    json results = json::array();
    // Both bounds are needed: the last page may be short, and an offset past the end gives an
    // empty page rather than a read outside the vector.
    for (size_t i = offset; i < in.size() && i < offset + limit; ++i)
      results.push_back({{"metadata", {{"asset_id", in[i]->id}, {"name", in[i]->name}}}, {"entity", {{"job", json::object()}}}});
    json page = {{"total_rows", in.size()}, {"results", results}};
    // Only a page with jobs after it names a next one. Six jobs with limit 2 give offsets 0, 2 and
    // 4; at 4 the sum is 6, not less than 6, so the third page ends the walk.
    if (offset + limit < in.size()) page["next"] = {{"bookmark", std::to_string(offset + limit)}, {"limit", limit}};
    return Answer::Json(200, page.dump());
  }
  // The handlers keep `this`, so the object must outlive the platform's use of them. The fixture
  // meets this by holding it as a static member.
  void Install(fake::Platform& p) {
    p.AddHandler("POST", "/v2/asset_types/job_run/search", [this](const RecordedRequest& r) { return Search(r); });
    p.AddHandler("GET", "/v2/assets/{id}", [this](const RecordedRequest& r) { return ReadAsset(r); });
    p.AddHandler("DELETE", "/v2/assets/{id}", [this](const RecordedRequest& r) { return DeleteAsset(r); });
    p.AddHandler("GET", "/v2/jobs", [this](const RecordedRequest& r) { return ListJobs(r); });
    p.AddHandler("GET", "/v2/jobs/{job}", [this](const RecordedRequest& r) { return GetJob(r); });
    p.AddHandler("GET", "/v2/jobs/{job}/runs", [this](const RecordedRequest& r) { return ListRuns(r); });
    p.AddHandler("GET", "/v2/jobs/{job}/runs/{run}", [this](const RecordedRequest& r) { return GetRun(r); });
  }
  // The in-flight counts are left alone, since each handler takes back its own increment; the
  // peaks do not fall by themselves and have to be reset.
  void Clear() {
    std::lock_guard lock(mu);
    jobs.clear();
    failing_searches.clear();
    failing_deletes.clear();
    failing_lists.clear();
    search_delay_ms = list_delay_ms = 0;
    peak = lists_peak = 0;
  }
};

// Runs the commands in process and checks what they print and which requests they send. The
// platform, the clients and the stores are static and shared by all tests, so a test must start
// from SetUp and may not count on data from an earlier one.
class JobsRuns : public ::testing::Test {
 protected:
  // The client set is made once a process, so every suite of the file shares one platform, left
  // to the process's end.
  static void SetUpTestSuite() {
    // googletest calls this once for each suite, and the fixtures derived from this class inherit
    // it, so every call after the first returns here.
    if (platform_ != nullptr) return;
    // Times given without a zone, such as the cut-off of --before, must mean the same on every
    // machine. It is set before any client or command exists that could convert a time.
    setenv("TZ", "UTC", 1);
    home_ = new fake::TempHome();
    platform_ = new fake::Platform();
    ASSERT_TRUE(platform_->Start());
    // The UI is tied to the static streams, so they have to live as long as it does. Exec empties
    // `err_` before a command and reads it afterwards.
    u_ = new ::tessel::utils::ExtendedUtils(clisdk::terminal::NewUI(in_, out_, err_));
    Service() = u_;
    // The profile needs the platform's address, so the platform is started first; the clients
    // below are then all made from this one profile.
    sdk::config::Configuration config = test_support::OneProfile(platform_->http_url());
    projectv2::InitServiceOrDie(config, *u_, *u_);
    spacev2::InitServiceOrDie(config, *u_, *u_);
    jobv2::InitServiceOrDie(config, *u_);
    tovrinv2::InitServiceOrDie(config, *u_);
    InitServiceOrDie(config, *u_);
    // Stops the commands' clock at kNow, which makes ages exact: a run created at kNow - 3600 is
    // listed with a duration of 0d 1h 0m 0s. Settings keep a pointer to the clock, which is why it
    // is static.
    clock_.SetWall(std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
    GetSettings().clock = &clock_;
  }
  // Also called by hand between the cases of one test, so it must be repeatable. Those loops
  // compare Deleted() exactly, and so depend on this emptying the recorded requests as well as the
  // stores.
  void SetUp() override {
    // Restores the width, because settings outlive a test and one of them narrows the fan-out to
    // 5.
    GetSettings().fan_out = 20;
    platform_->Clear();
    projects_.Clear();
    listing_.Clear();
    spaces_.Clear();
    runs_.Clear();
    listing_.Install(*platform_);
    projects_.Install(*platform_);
    spaces_.Install(*platform_);
    runs_.Install(*platform_);
    platform_->Clear();
  }
  // A project goes into both stores under the same id and name, so that whichever of them answers
  // a request gives the same project.
  static void AddProject(const std::string& id, const std::string& name) {
    projects_.Add(id, name);
    listing_.AddProject(id, name);
  }
  // The reference leads into a vector and can dangle after the next AddJob, so callers change the
  // job at once. No lock is taken: call it only while no command runs.
  static Runs::Job& AddJob(const std::string& scope, const std::string& id, const std::string& name,
                           std::vector<Runs::Run> runs = {}) {
    runs_.jobs.push_back({.scope = scope, .id = id, .name = name, .runs = std::move(runs)});
    return runs_.jobs.back();
  }
  // `status` is 0 on success, 1 when the command returned an error, and the exit code when it
  // asked to end the process. `err` joins the returned error's text with what was written to the
  // error stream.
  struct Outcome {
    int status = 0;
    std::string out, err;
  };
  // Builds a new root and leaf for each call, so that flag values from an earlier command cannot
  // carry over into the next.
  static Outcome Exec(const std::string& leaf_name, std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    lib::cli::Command root("veljob");
    root.SetSilenceErrors(true);
    root.SetSilenceUsage(true);
    for (const auto& leaf : Leaves())
      if (leaf.name == leaf_name) root.AddCommand(BuildLeaf(leaf, *u_));
    args.insert(args.begin(), leaf_name);
    Outcome o;
    // Text still in stdio's buffer would otherwise be written after the redirection and turn up in
    // the command's output.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    // A request to end the process arrives here as an exception. It is caught so that the code
    // below still runs: googletest allows one capture of stdout at a time, and only
    // GetCapturedStdout ends it.
    try {
      auto r = root.Execute(lib::cli::Args(args.begin(), args.end()));
      if (!r.status) {
        o.status = 1;
        o.err = r.status.error().message();
      }
    } catch (const ::tessel::utils::ProcessExit& e) {
      o.status = e.code;
    }
    // Pushes the command's last buffered text into the capture before it is read back.
    std::fflush(stdout);
    o.out = ::testing::internal::GetCapturedStdout();
    o.err += err_.str();
    return o;
  }
  // Built from the requests, not from the store, so a delete the platform refused is listed too,
  // and one sent twice would appear twice. An entry reads r-1@project_id=p-1. Sorting is needed
  // because parallel workers send their deletes in no fixed order.
  static std::vector<std::string> Deleted() {
    std::vector<std::string> d;
    for (const auto& r : platform_->Requests())
      if (r.method == "DELETE") d.push_back(r.path.substr(r.path.rfind('/') + 1) + "@" + Runs::ScopeOf(r));
    std::sort(d.begin(), d.end());
    return d;
  }
  // The newline at the end of the text adds no empty last line, while blank lines in between are
  // kept and count towards the sizes the tests check.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  inline static fake::TempHome* home_ = nullptr;
  inline static fake::Platform* platform_ = nullptr;
  inline static fake::ProjectsStore projects_;
  inline static fake::LookupStore listing_;
  inline static fake::SpacesStore spaces_;
  inline static Runs runs_;
  inline static utils::ManualClock clock_;
  inline static std::istringstream in_;
  inline static std::ostringstream out_, err_;
  inline static ::tessel::utils::ExtendedUtils* u_ = nullptr;
};

// 30 projects holding 0 to 3 active runs each beside a finished one: 40 active runs, as the
// search of p-07 (3 of them) fails; the job of p-05 cannot be read.
constexpr size_t kActive = 40;

// The figure behind kActive: projects 0 to 27 hold 7 * (0 + 1 + 2 + 3) = 42 active runs, p-28 none
// and p-29 one, which makes 43; the 3 runs of p-07 are lost with its failed search, leaving 40.
// Changing the number of projects or the failing one changes kActive.
class ActiveRuns : public JobsRuns {
 protected:
  void SetUp() override {
    JobsRuns::SetUp();
    const char* states[] = {"Running", "Queued", "Paused"};
    for (int p = 0; p < 30; ++p) {
      const std::string id = fmt::format("p-{:02}", p);
      AddProject(id, fmt::format("Proj {:02}", p));
      // A finished run in each project, which must not show up in any list of active runs.
      std::vector<Runs::Run> runs{{.id = "f-" + id, .state = "Completed"}};
      // `k` stays below 3, within `states`. The creation times differ for every run, because p * 4
      // + k is different for each pair while k is below 4, so an order by time has no ties to hide
      // behind.
      for (int k = 0; k < p % 4; ++k)
        runs.push_back({.id = fmt::format("r-{:02}-{}", p, k), .state = states[k], .created = kNow - 60 * (p * 4 + k)});
      // Five names over thirty projects, so each name belongs to six jobs and the orders by name
      // have to cope with ties.
      Runs::Job& job = AddJob("project_id=" + id, "j-" + id, fmt::format("Job {}", p % 5), runs);
      // p-05 holds one active run, since 5 % 4 = 1; it is the one whose record is checked for
      // missing job details.
      job.readable = p != 5;
    }
    runs_.failing_searches.insert("project_id=p-07");
  }
  // The listed records, after the failed search's line.
  static json Listed(const std::string& out) {
    const std::string prefix = "Got errors searching of job run p-07: ";
    EXPECT_EQ(out.rfind(prefix, 0), 0u) << out;
    // The list is cut out from the first '[' on, so the line before it may not contain one.
    // Without any bracket the result is null, and text that does not parse gives a discarded
    // value; both fail the callers' checks.
    const auto at = out.find('[');
    return at == std::string::npos ? json() : json::parse(out.substr(at), nullptr, false);
  }
};

// Each order is checked on neighbouring records only, which is enough because the relations are
// transitive.
TEST_F(ActiveRuns, EachOrderOverThirtyProjects) {
  using Less = bool (*)(const json&, const json&);
  // `before` accepts equal records, since many share a name, type or state. The order by duration
  // is checked on the start time, latest first, because the platform reports the same stored
  // duration of 42 for all of these runs.
  struct Case {
    std::string flag;
    Less before;  // a record that must not follow the next one
  } cases[] = {
      {"", [](const json& a, const json& b) {
         return a["project_name"] != b["project_name"] ? a["project_name"] > b["project_name"] : a["job_name"] <= b["job_name"];
       }},
      {"--sort-by-time", [](const json& a, const json& b) { return a["last_updated_time"] >= b["last_updated_time"]; }},
      {"--sort-by-jobname", [](const json& a, const json& b) { return a["job_name"] <= b["job_name"]; }},
      {"--sort-by-assettype", [](const json& a, const json& b) { return a["job_type"] <= b["job_type"]; }},
      {"--sort-by-duration", [](const json& a, const json& b) { return a["started_at"] >= b["started_at"]; }},
      {"--sort-by-state", [](const json& a, const json& b) { return a["state"] >= b["state"]; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    std::vector<std::string> args{"--output", "json"};
    if (!c.flag.empty()) args.push_back(c.flag);
    Outcome o = Exec("list-active-runs", args);
    ASSERT_EQ(o.status, 0) << o.err;
    const json list = Listed(o.out);
    ASSERT_TRUE(list.is_array()) << o.out;
    ASSERT_EQ(list.size(), kActive);
    // Written as i + 1 < size so that an empty list ends the loop at once; size() - 1 would wrap
    // around for an unsigned size.
    for (size_t i = 0; i + 1 < list.size(); ++i) EXPECT_TRUE(c.before(list[i], list[i + 1])) << list[i] << list[i + 1];
  }
  // Every member, always; the run whose job cannot be read keeps its run's fields.
  Outcome o = Exec("list-active-runs", {"--output", "json", "--sort-by-jobname"});
  const json list = Listed(o.out);
  const json* lost = nullptr;
  for (const json& r : list)
    if (r["run_id"] == "r-05-0") lost = &r;
  ASSERT_NE(lost, nullptr);
  std::vector<std::string> keys;
  for (const auto& [k, v] : lost->items()) keys.push_back(k);
  EXPECT_EQ(keys.size(), 21u);
  EXPECT_EQ((*lost)["job_name"], "");
  EXPECT_EQ((*lost)["state"], "Running");
  EXPECT_EQ((*lost)["project_id"], "p-05");
  EXPECT_EQ((*lost)["duration"], 42);
  EXPECT_EQ((*lost)["avg_durations"], 0);
  EXPECT_EQ((*lost)["is_git_based"], false);
  // With job names ascending, the last record is one of the "Job 4" runs. Which project it comes
  // from is not fixed, so its `job_ref` is compared with its own `job_id`, following GetJob's "f-"
  // plus the id.
  const json& full = list.back();
  EXPECT_EQ(full["job_name"], "Job 4");
  EXPECT_EQ(full["owner_id"], "u-1");
  EXPECT_EQ(full["job_ref"], "f-" + full["job_id"].get<std::string>()) << full;
  EXPECT_EQ(full["type"], "job");
  EXPECT_EQ(full["space_name"], "");
}

TEST_F(ActiveRuns, TableFileAndSpaces) {
  Outcome o = Exec("list-active-runs", {});
  ASSERT_EQ(o.status, 0) << o.err;
  // The lines are the failed search, the heading, the rule under it and the records: 3 + 40 = 43,
  // with the first record at index 3.
  auto lines = Lines(o.out);
  // The failed search's line ends before the table.
  ASSERT_EQ(lines.size(), 3 + kActive) << o.out;
  EXPECT_EQ(lines[0].rfind("Got errors searching of job run p-07: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("Project Name| Job Name| Job Run ID| Run Name    | Started At", 0), 0u) << lines[1];
  // Project names descending: p-29's single run first.
  EXPECT_EQ(lines[3].rfind("Proj 29 ", 0), 0u) << lines[3];

  const std::string file = home_->path() + "/active.json";
  o = Exec("list-active-runs", {"--output", "file", "--file-name", file});
  ASSERT_EQ(o.status, 0) << o.err;
  // No bracket on stdout shows that the records went to the file alone.
  EXPECT_EQ(o.out.find('['), std::string::npos) << o.out;
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(json::parse(text.str()).size(), kActive);

  // The table is what comes out without --output, but it cannot be asked for by name.
  o = Exec("list-active-runs", {"--output", "table"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Valid value for output is 'json' or 'file', but 'table' is specified"), std::string::npos) << o.err;

  // With --all-spaces the projects' runs and the failing search of p-07 play no part, so the
  // output is exactly a heading, a rule and two records. r-s3 has failed and is left out.
  spaces_.Add("s-1", "Batch");
  spaces_.Add("s-2", "Adhoc");
  AddJob("space_id=s-1", "j-s1", "Zed", {{.id = "r-s1", .state = "Starting"}});
  AddJob("space_id=s-2", "j-s2", "Alp", {{.id = "r-s2", .state = "Canceling"}, {.id = "r-s3", .state = "Failed"}});
  o = Exec("list-active-runs", {"--all-spaces"});
  ASSERT_EQ(o.status, 0) << o.err;
  lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 4u) << o.out;
  EXPECT_EQ(lines[0], "Space Name  | Job Name| Job Run ID| Run Name  | Started At          | Duration   | State");
  EXPECT_EQ(lines[1], "------------| --------| ----------| --------  | ----------          | --------   | -----");
  EXPECT_EQ(lines[2], "Adhoc       | Alp     | r-s2      | run of Alp| 2026-12-15T11:00:00Z| 0d 1h 0m 0s| Canceling");
  EXPECT_EQ(lines[3], "Batch       | Zed     | r-s1      | run of Zed| 2026-12-15T11:00:00Z| 0d 1h 0m 0s| Starting");
}

// The searches in flight never pass the fan-out's width.
TEST_F(ActiveRuns, TheWidthBoundsTheSearches) {
  // 30 ms per search lets the thirty searches overlap. The upper bound is exact, while the lower
  // one asks only for more than one at a time, so that a slow machine does not fail the test.
  runs_.search_delay_ms = 30;
  for (int width : {5, 20}) {
    SCOPED_TRACE(width);
    GetSettings().fan_out = width;
    // SetUp is not called between the widths, so the peak of the earlier round has to be dropped
    // here.
    runs_.peak = 0;
    Outcome o = Exec("list-active-runs", {"--output", "json"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Listed(o.out).size(), kActive);
    EXPECT_LE(runs_.peak.load(), width);
    EXPECT_GT(runs_.peak.load(), 1);
  }
}

// The name Load occurs in two projects and a space, and Sort in a project and a space, so a
// selection by name must also keep to its scope. The runs created at kNow - 7200 date from exactly
// 10:00:00, the cut-off the cases use; r-2 dates from 11:59:00 and r-3 is finished.
class Clean : public JobsRuns {
 protected:
  void SetUp() override {
    JobsRuns::SetUp();
    AddProject("p-1", "Alpha");
    AddProject("p-2", "Beta");
    AddJob("project_id=p-1", "j-1", "Load",
           {{.id = "r-1", .state = "Running", .created = kNow - 7200},
            {.id = "r-2", .state = "Queued", .created = kNow - 60},
            {.id = "r-3", .state = "Completed"}});
    AddJob("project_id=p-1", "j-2", "Sort", {{.id = "r-4", .state = "Running", .created = kNow - 7200}});
    AddJob("project_id=p-2", "j-9", "Load", {{.id = "r-9", .state = "Paused", .created = kNow - 7200}});
    spaces_.Add("s-1", "Batch");
    spaces_.Add("s-2", "Adhoc");
    AddJob("space_id=s-1", "j-s1", "Load", {{.id = "r-s1", .state = "Resuming"}});
    AddJob("space_id=s-2", "j-s2", "Sort", {{.id = "r-s2", .state = "Canceling"}});
  }
};

// The cut-off is inclusive: --before 10:00:00 takes r-1 and r-4, created in that very second, and
// half a second before it takes nothing. That case also shows that an hour of one digit and a
// fraction are read.
TEST_F(Clean, SelectionsAndScopes) {
  // `deleted` must be written in sorted order, as Deleted() returns it.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> deleted;
  } cases[] = {
      {"a project", {"-P", "p-1"}, {"r-1@project_id=p-1", "r-2@project_id=p-1", "r-4@project_id=p-1"}},
      {"every project, one name in two", {"--name", "Load"},
       {"r-1@project_id=p-1", "r-2@project_id=p-1", "r-9@project_id=p-2"}},
      {"a job id", {"--id", "j-9"}, {"r-9@project_id=p-2"}},
      {"one run", {"-p", "Alpha", "--run-id", "r-2"}, {"r-2@project_id=p-1"}},
      {"at the cut-off second", {"-P", "p-1", "--before", "2026-12-15:10:00:00"}, {"r-1@project_id=p-1", "r-4@project_id=p-1"}},
      {"a second before it", {"-P", "p-1", "--before", "2026-12-15:9:59:59.5"}, {}},
      {"a dry run", {"--dry-run"}, {}},
      {"a space", {"--space", "Batch"}, {"r-s1@space_id=s-1"}},
      {"every space", {"--all-spaces", "--name", "Sort"}, {"r-s2@space_id=s-2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case removed runs and left its requests behind, so each case starts from a
    // fresh store.
    SetUp();
    Outcome o = Exec("jobrunclean", c.args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Deleted(), c.deleted);
    EXPECT_TRUE(o.out.ends_with("\nStatus code = 0\n")) << o.out;
  }
  SetUp();
  // A dry run prints the same lines as a real one, grouped by job; only the absence of DELETE
  // requests, checked in the cases above, tells them apart.
  Outcome o = Exec("jobrunclean", {"--dry-run", "-P", "p-1"});
  EXPECT_NE(o.out.find("Project: Alpha, Job: Load(j-1)\n\tsuccessfully issued delete on RunID: r-1\n"
                       "\tsuccessfully issued delete on RunID: r-2\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("Project: Alpha, Job: Sort(j-2)\n\tsuccessfully issued delete on RunID: r-4\n"), std::string::npos);
  // The space is given by its id here, where the case above gives its name. The whole output is
  // compared, so anything extra would fail.
  o = Exec("jobrunclean", {"--dry-run", "-S", "s-2"});
  EXPECT_EQ(o.out, "Space: Adhoc, Job: Sort(j-s2)\n\tsuccessfully issued delete on RunID: r-s2\n\nStatus code = 0\n");
}

TEST_F(Clean, FailuresEndWithStatusOne) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"a before time in another form", {"-P", "p-1", "--before", "2026-12-15T10:00:00"},
       "Error processing Before time(yyyy-mm-dd:hh:ss): 2026-12-15T10:00:00"},
      {"a start time with an offset", {"-P", "p-1", "--before", "2026-12-15:10:00:00"},
       "Failed to parse Job Creations time on Job Load in Alpha"},
      {"a failed delete", {"-P", "p-1"}, "1 of the deletions failed"},
  };
  // The failed delete has to stay the last case, because the check after the loop reads the
  // requests that case left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // This changes r-1, the first run of the first job SetUp adds. The form with an offset matters
    // only when a cut-off has to be compared with it: the last case has no --before and deletes
    // r-1 as usual.
    runs_.jobs[0].runs[0].created_text = "2026-12-15T10:00:00+00:00";
    if (c.name == "a failed delete") runs_.failing_deletes.insert("r-2");
    Outcome o = Exec("jobrunclean", c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("Status code = 0"), std::string::npos) << o.out;
  }
  // Every run was tried, the failed one too.
  EXPECT_EQ(Deleted(), (std::vector<std::string>{"r-1@project_id=p-1", "r-2@project_id=p-1", "r-4@project_id=p-1"}));
}

// A scope whose runs cannot be searched is named on a line of its own; the other scopes are
// cleaned, and the command ends with status 1 after its lines.
TEST_F(Clean, AFailedSearchEndsWithStatusOne) {
  // `failing` is the scope's query pair, as Runs keys it, and `id` is the same scope as the
  // command names it in its line. `deleted` covers the scopes that could still be searched.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string failing, id;
    std::vector<std::string> deleted;
  } cases[] = {
      {"every project", {}, "project_id=p-2", "p-2", {"r-1@project_id=p-1", "r-2@project_id=p-1", "r-4@project_id=p-1"}},
      {"every project, one name", {"--name", "Load"}, "project_id=p-1", "p-1", {"r-9@project_id=p-2"}},
      {"every space", {"--all-spaces"}, "space_id=s-1", "s-1", {"r-s2@space_id=s-2"}},
      {"the one space", {"--space", "Batch"}, "space_id=s-1", "s-1", {}},
      {"a dry run", {"--dry-run"}, "project_id=p-1", "p-1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    runs_.failing_searches = {c.failing};
    Outcome o = Exec("jobrunclean", c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(Deleted(), c.deleted);
    const std::string line = "Got errors searching of job run " + c.id + ": ";
    // Starts as false, so a missing line fails as well. Checking the start and the end of one line
    // shows that the message was neither cut nor broken up by other output.
    bool whole = false;
    for (const std::string& l : Lines(o.out))
      if (l.starts_with(line)) whole = l.ends_with("search is down");
    EXPECT_TRUE(whole) << o.out;
    EXPECT_EQ(o.out.find("Status code = 0"), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("the active runs of 1 scope(s) could not be searched, none of them deleted"), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("Error running veljob: Searching Job Runs"), std::string::npos) << o.err;
  }
}

class Prune : public JobsRuns {
 protected:
  // A job of `n` runs, the i-th (from 1) created i days ago; finished unless listed in `active`.
  static void JobOfRuns(const std::string& id, const std::string& name, int n, std::set<int> active = {}) {
    std::vector<Runs::Run> runs;
    // Runs are stored newest first, with ids from 1: j-1-3 was created three days before kNow.
    // Finished runs alternate between Completed for odd numbers and Failed for even ones, so both
    // kinds are up for pruning.
    for (int i = 1; i <= n; ++i)
      runs.push_back({.id = fmt::format("{}-{}", id, i),
                      .state = active.contains(i) ? "Running" : (i % 2 ? "Completed" : "Failed"),
                      .created = kNow - i * 86400});
    AddJob("project_id=p-1", id, name, runs);
  }
  void SetUp() override {
    JobsRuns::SetUp();
    AddProject("p-1", "Alpha");
  }
  static std::vector<std::string> Ids(const std::string& job, std::vector<int> is) {
    std::vector<std::string> out;
    for (int i : is) out.push_back(fmt::format("{}-{}@project_id=p-1", job, i));
    // Sorted as text, like Deleted(), so j-1-10 comes before j-1-4; comparing the numbers in their
    // given order would fail from 10 runs on.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Keeping 3 of 10 spares runs 1 to 3, and run 5 because it is active. Keeping 10 days spares run
// 10, created exactly ten days ago, and deletes from run 11 on, except the active run 12. Keeping
// 0 runs or 0 days deletes all finished runs but still no active one.
TEST_F(Prune, CandidatesKept) {
  struct Case {
    std::string name;
    int runs;
    std::set<int> active;
    std::vector<std::string> args;
    std::vector<int> deleted;
  } cases[] = {
      {"keep 3 of 3", 3, {}, {"--keep-runs", "3"}, {}},
      {"keep 3 of 10, an active one among the rest", 10, {5}, {"--keep-runs", "3"}, {4, 6, 7, 8, 9, 10}},
      {"keep none", 4, {2}, {"--keep-runs", "0"}, {1, 3, 4}},
      {"keep 10 days", 15, {12}, {"--keep-days", "10"}, {11, 13, 14, 15}},
      {"keep 0 days", 2, {}, {"--keep-days", "0"}, {1, 2}},
      // Counts reaching before the nanosecond clock's first year, or past an int, keep everything.
      {"keep 127600 days", 3, {}, {"--keep-days", "127600"}, {}},
      {"keep 200000 days", 3, {}, {"--keep-days", "200000"}, {}},
      {"keep 4294967295 days", 3, {}, {"--keep-days", "4294967295"}, {}},
      {"keep the most days", 3, {}, {"--keep-days", "9223372036854775807"}, {}},
      {"a dry run", 3, {}, {"--keep-runs", "1", "--dry-run"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // The job is added after SetUp, which would otherwise clear it.
    JobOfRuns("j-1", "Load", c.runs, c.active);
    std::vector<std::string> args{"-P", "p-1", "--name", "Load"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = Exec("prune", args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Deleted(), Ids("j-1", c.deleted));
    EXPECT_EQ(o.out.rfind("Found 1 jobs to process.\n", 0), 0u) << o.out;
    EXPECT_NE(o.out.find("Successfully completed processing Job: Load(j-1)\n"), std::string::npos) << o.out;
  }
  // A creation time that does not read counts as the oldest: deleted when finished.
  SetUp();
  JobOfRuns("j-1", "Load", 2);
  // Run 1 would be the newest by its place in the job. With an unreadable time it ranks behind run
  // 2, so keeping one run keeps run 2 and deletes run 1.
  runs_.jobs[0].runs[0].created_text = "yesterday";
  Outcome o = Exec("prune", {"-P", "p-1", "--id", "j-1", "--keep-runs", "1"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Deleted(), Ids("j-1", {1}));
  EXPECT_NE(o.out.find("successfully issued delete on RunID: j-1-1\n"), std::string::npos) << o.out;
  // The job was selected by id, and the report shows an empty name before it.
  EXPECT_NE(o.out.find("Successfully completed processing Job: (j-1)\n"), std::string::npos) << o.out;
}

TEST_F(Prune, RefusalsAndFailures) {
  for (const char* flag : {"--keep-runs", "--keep-days"}) {
    SCOPED_TRACE(flag);
    // The value is joined with '=' so that -5 cannot be taken for a flag of its own. -1 is the
    // lowest value accepted.
    Outcome o = Exec("prune", {"-P", "p-1", std::string(flag) + "=-5"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(std::string(flag) + " must be -1 or more, but -5 is specified"), std::string::npos) << o.err;
    // The value is refused before the project is even looked up.
    EXPECT_TRUE(platform_->Requests().empty());
  }
  // A failed delete stops that job's pruning only.
  JobOfRuns("j-1", "A", 4);
  JobOfRuns("j-2", "B", 3);
  // One run is kept, so j-1-2, j-1-3 and j-1-4 are due. The deletes of a job go one after another
  // from the newest: j-1-2 succeeds, j-1-3 fails and j-1-4 is not tried, which is why it is
  // missing from the expected list. j-2 is pruned in full.
  runs_.failing_deletes.insert("j-1-3");
  Outcome o = Exec("prune", {"-P", "p-1", "--keep-runs", "1"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(Deleted(), (std::vector<std::string>{"j-1-2@project_id=p-1", "j-1-3@project_id=p-1", "j-2-2@project_id=p-1",
                                                 "j-2-3@project_id=p-1"}));
  EXPECT_NE(o.out.find("Failed to prune job: A(j-1), error: "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Successfully completed processing Job: B(j-2)\n"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find("1 of the deletions failed"), std::string::npos) << o.err;
}

// A job whose runs cannot be listed is reported as such, not as a failed deletion.
TEST_F(Prune, AFailedListingIsNamedAsOne) {
  // When both kinds of failure occur, the report is headed by the deletion and the listing is
  // added to its text; with only a listing failed, the word deletions may not appear as failed.
  // `not_err` checks that the other heading or count stays out.
  struct Case {
    std::string name;
    std::set<std::string> lists, deletes;
    std::vector<std::string> deleted;
    std::vector<std::string> err;  // in the failure report
    std::string not_err;
  } cases[] = {
      {"the listing of the only job", {"j-1"}, {}, {},
       {"Error running veljob: Listing Job Runs", "the runs of 1 job(s) could not be listed, none of them deleted"},
       "deletions failed"},
      {"a listing and a deletion", {"j-1"}, {"j-2-3"}, {"j-2-2@project_id=p-1", "j-2-3@project_id=p-1"},
       {"Error running veljob: Deleting Job Runs",
        "1 of the deletions failed; the runs of 1 job(s) could not be listed, none of them deleted"},
       "Listing Job Runs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    JobOfRuns("j-1", "A", 3);
    // The second job exists only in the case that expects deletes, so in the first one the failed
    // listing is all that happens.
    if (!c.deleted.empty()) JobOfRuns("j-2", "B", 3);
    runs_.failing_lists = c.lists;
    runs_.failing_deletes = c.deletes;
    Outcome o = Exec("prune", {"-P", "p-1", "--keep-runs", "1"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(Deleted(), c.deleted);
    EXPECT_NE(o.out.find("Failed to prune job: A(j-1), error: listing its runs: "), std::string::npos) << o.out;
    for (const std::string& e : c.err) EXPECT_NE(o.err.find(e), std::string::npos) << e << "\n" << o.err;
    EXPECT_EQ(o.err.find(c.not_err), std::string::npos) << o.err;
  }
}

// --threads below and above the pool's bounds: 5 and 20 workers.
TEST_F(Prune, WorkersWithinBounds) {
  // One run per job with one run to keep leaves nothing to delete, so the time goes into the
  // listings, whose overlap shows the number of workers.
  for (int j = 0; j < 30; ++j) JobOfRuns(fmt::format("j-{}", j), fmt::format("J{}", j), 1);
  runs_.list_delay_ms = 50;
  // A request for 1 worker is raised to 5 and one for 50 is cut to 20. The lower bound of most / 2
  // proves the raise: 5 / 2 is 2, so at least 3 listings must have overlapped, which one worker
  // could not do.
  struct Case {
    std::string threads;
    int most;
  } cases[] = {{"1", 5}, {"50", 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threads);
    runs_.lists_peak = 0;
    Outcome o = Exec("prune", {"-P", "p-1", "--keep-runs", "1", "--threads", c.threads});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.rfind("Found 30 jobs to process.\n", 0), 0u);
    EXPECT_LE(runs_.lists_peak.load(), c.most);
    EXPECT_GT(runs_.lists_peak.load(), c.most / 2);
  }
}

TEST_F(JobsRuns, JobStatusOverThreePages) {
  AddProject("p-1", "Alpha");
  // `ago` is the run's age in seconds at kNow. The entries must stay in the order A to E, as the
  // expected text finds them by letter.
  struct J {
    const char* name;
    const char* state;
    int64_t ago;
    const char* created_text;
  } jobs[] = {{"A", "Completed", 100, ""}, {"B", "Failed", 50, ""},         {"C", "Running", 300, ""},
              {"D", "Completed", 10, ""},  {"E", "Completed", 5, "no time"}};
  for (const J& j : jobs)
    AddJob("project_id=p-1", std::string("j-") + j.name, j.name,
           {{.id = std::string("r-") + j.name, .state = j.state, .created = kNow - j.ago, .created_text = j.created_text}});
  // A job without runs: it counts towards the 6 jobs of the summary, but not towards the 5 with
  // runs, and has no row.
  AddJob("project_id=p-1", "j-F", "F");
  // Two jobs to a page make three pages of the six jobs, each ending in one progress line. The
  // variable belongs to the whole process and is removed at the end, so that other tests do not
  // page by two.
  setenv("JobLimit", "2", 1);
  // By time the newest comes first, D, B, A, C, and E last although it was created only 5 seconds
  // ago, because its time does not read. By status the names go alphabetically, with A, D and E,
  // all completed, in order of job name.
  struct Case {
    std::string flag;
    std::string order;
  } cases[] = {{"--sort", "ABCDE"}, {"--sort-by-time", "DBACE"}, {"--sort-by-status", "ADEBC"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    Outcome o = Exec("list-job-status", {"-P", "p-1", c.flag});
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::string> processed, rest;
    // Splits the progress lines from the report, so that the report can be compared as a whole
    // wherever the progress appears in it.
    for (const auto& l : Lines(o.out)) (l.starts_with("Processed ") ? processed : rest).push_back(l);
    ASSERT_EQ(processed.size(), 3u) << o.out;
    EXPECT_EQ(processed.back(), "Processed 5 Job Runs...");
    std::string expected = std::string(60, '-') + "\nJob Name |Run ID |Run Status |Run Creation Time\n"
                                                  "-------- |------ |---------- |------------------\n";
    for (char n : c.order) {
      // Turns the letter into an index: 'D' - 'A' is 3, the fourth entry.
      const J& j = jobs[n - 'A'];
      expected += fmt::format("{:<9}|r-{:<5}|{:<11}|{}\n", std::string(1, n) + " ", n, std::string(j.state) + " ",
                              *j.created_text ? j.created_text : At(kNow - j.ago));
    }
    expected += "\nSummary\n";
    for (auto [label, n] : std::vector<std::pair<std::string, int>>{
             {"Total jobs", 6}, {"Total jobs with runs", 5}, {"Completed", 3}, {"Failed", 1}, {"Running", 1}})
      expected += fmt::format("{:<23}{}\n", label + ": ", n);
    expected += "\nStatus code = 0\n";
    std::string got;
    for (const auto& l : rest) got += l + "\n";
    EXPECT_EQ(got, expected);
  }
  unsetenv("JobLimit");
}

TEST_F(JobsRuns, JobInformation) {
  AddProject("p-1", "Alpha");
  // r-2 has no state, so the platform sends neither state nor duration for it, and the command
  // shows Unknown and -1.
  Runs::Job& job = AddJob("project_id=p-1", "j-1", "Load",
                          {{.id = "r-1", .state = "Completed", .created = kNow - 3600}, {.id = "r-2", .state = ""}});
  // Covers secrets as list entries and as a key of their own, in upper and mixed case, beside
  // plain values of each JSON kind. One of the environment entries is expected to be missing from
  // the output altogether, not just hidden.
  job.configuration = R"({"env_variables":["A=1","ORIEL_TOKEN_X=abc","db_Password=x","B=2"],)"
                      R"("job_parameters":["p1=a","API_KEY=zz"],"retries":1000000,"opts":{"b":[1,"x"],"a":true},)"
                      R"("list":[1,2.5],"metrics":{"m":1},"Secret_Thing":"s"})";
  Outcome o = Exec("jobinfo", {"-P", "p-1", "--name", "Load", "--list-params"});
  ASSERT_EQ(o.status, 0) << o.err;
  // Keys come in byte order, so the capital of Secret_Thing puts it first, and the environment
  // variables follow in a section of their own. Numbers are printed as floating point, 1000000 as
  // 1e+06; `metrics` appears as JSON, while `opts` appears as a map with sorted keys.
  const std::string conf =
      "\nJob Parameters:\n\t Secret_Thing  =  [redacted]\njob_parameters :\n\t p1=a\n\t API_KEY=[redacted]\n"
      "\t list  =  [1 2.5]\n\t metrics = {\"m\":1}\n\t opts  =  map[a:true b:[1 x]]\n\t retries  =  1e+06\n\n"
      "Environment Variables:\n\t A=1\n\t db_Password=[redacted]\n\t B=2\n\n";
  EXPECT_EQ(o.out, conf +
                       "Job run:\n" +
                       fmt::format("{:<20}|{:<20}|{:<20}|{}\n", "id: r-1", "state: Completed   ", "duration: 42",
                                   "Created: 2026-12-15T11:00:00.000Z") +
                       fmt::format("{:<20}|{:<20}|{:<20}|{}\n", "id: r-2", "state: Unknown   ", "duration: -1",
                                   "Created: 2026-12-15T11:00:00.000Z") +
                       "\nStatus code = 0\n");

  o = Exec("jobinfo", {"-P", "p-1", "--id", "j-1", "--full"});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto lines = Lines(o.out);
  // Members the asset does not have, such as the category and the country, are printed as Nil. The
  // creation time is brought to milliseconds, from .5Z to .500Z. The same secrets are hidden
  // inside the one-line configuration, and here `metrics` is a map like the others.
  const std::vector<std::string> job_lines = {
      "Asset Type                :  data_intg_flow",
      "Configuration             :  map[Secret_Thing:[redacted] env_variables:[A=1 db_Password=[redacted] B=2] "
      "job_parameters:[p1=a API_KEY=[redacted]] list:[1 2.5] metrics:map[m:1] opts:map[a:true b:[1 x]] retries:1e+06]",
      "Enable Notifications      :  true",
      "Scheduled Runs            :  []",
      "Attributes                :  [job]",
      "Category                  :  Nil",
      "Asset ID                  :  j-1",
      "State                     :  Nil",
      "Asset Type                :  job",
      "Children                  :  []",
      "Created                   :  2026-12-01T10:00:00.500Z",
      "Description               :  Nil",
      "Name                      :  Load",
      "Country                   :  Nil",
      "Owner                     :  u-1",
      "Rov                       :  0",
      "Size                      :  0",
      "Tags                      :  []",
      "Job run:",
      std::string(79, '='),
      "Duration      :  42",
      "Scheduled Run :  <nil>",
  };
  // Stops the test when lines are missing, as the loop below would otherwise index past the end.
  ASSERT_GE(lines.size(), job_lines.size()) << o.out;
  for (size_t i = 0; i < job_lines.size(); ++i)
    EXPECT_EQ(lines[i], job_lines[i]);
  // 18 lines on the job, the "Job run:" heading, 17 lines for each of the two runs and 2 closing
  // lines make 55.
  EXPECT_EQ(lines.size(), 18u + 1 + 2 * 17 + 2) << o.out;
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
