// The job tool's job and run commands on the real program against the local platform: the job
// listing's walk and its eight layouts, the runs of a job, reading one job in each output form,
// deleting jobs by id and name, and the lookup of a job by name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plugin/commands/veljob/workspace_fixture.h"

namespace tessel::e2e {
namespace {

using Lookup = fake::LookupStore;

class VelJobJobs : public VelJobWorkspace {
 protected:
  void SetUp() override {
    VelJobWorkspace::SetUp();
    AddProject("p-1", "Churn");
  }
  // The requests made to the jobs service.
  static std::vector<fake::RecordedRequest> JobRequests(const Outcome& o) {
    std::vector<fake::RecordedRequest> jobs;
    for (const auto& r : o.api)
      if (r.path.starts_with("/v2/jobs")) jobs.push_back(r);
    return jobs;
  }
  static std::vector<std::string> JobTargets(const Outcome& o) {
    std::vector<std::string> t;
    for (const auto& r : JobRequests(o)) t.push_back(r.method + " " + r.target);
    return t;
  }
};

// A job as the jobs service lists it; `job` the members of entity.job, `usage` of metadata.usage
// (none: no usage record).
std::string Job(const std::string& id, const std::string& name, const std::string& job = "",
                const std::optional<std::string>& updated = "2026-12-01T10:00:00Z") {
  std::string usage = updated ? R"(,"usage":{"last_updated_at":")" + *updated + R"("})" : "";
  return R"({"metadata":{"asset_id":")" + id + R"(","name":")" + name +
         R"(","created_at":"2026-11-30T09:00:00Z","asset_type":"job")" + usage + R"(},"entity":{"job":{)" + job + "}}}";
}

std::string Page(const std::vector<std::string>& jobs, const std::string& next, int total) {
  std::string list;
  for (const auto& j : jobs) list += (list.empty() ? "" : ",") + j;
  return R"({"total_rows":)" + std::to_string(total) + R"(,"results":[)" + list + "]" +
         (next.empty() ? "" : R"(,"next":)" + next) + "}";
}

// Three pages: each request after the first carries the previous answer's next object as its
// compact JSON (members the answer left out or sent as null stay out); a next equal to the one
// just sent ends the walk quietly, one met earlier fails instead of walking again.
TEST_F(VelJobJobs, ListJobsWalksThePagesByTheirNextObjects) {
  const std::string n1 = R"({"bookmark":"b1","limit":2,"query":null})";
  const std::string n2 = R"({"sort":"name","limit":2,"bookmark":"b2"})";
  const std::string t1 = R"({"bookmark":"b1","limit":2})";
  const std::string t2 = R"({"bookmark":"b2","limit":2,"sort":"name"})";
  struct Case {
    std::string name;
    std::string last_next;
    int status;
  };
  const Case cases[] = {
      {"the last page has no next", "", 0},
      {"the last page names the token just sent", n2, 0},
      {"the last page names an older token", n1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Route("GET", "/v2/jobs",
          {Answer::Json(200, Page({Job("j-1", "A"), Job("j-2", "B")}, n1, 5)),
           Answer::Json(200, Page({Job("j-3", "C"), Job("j-4", "D")}, n2, 5)),
           Answer::Json(200, Page({Job("j-5", "E")}, c.last_next, 5))});
    Outcome o = VelJob({"list-jobs", "-P", "p-1"}, {{"JobLimit", "2"}});
    const auto jobs = JobRequests(o);
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].target, "/v2/jobs?include=full&limit=2&project_id=p-1");
    EXPECT_EQ(jobs[1].QueryParam("next"), std::optional<std::string>(t1));
    EXPECT_EQ(jobs[2].QueryParam("next"), std::optional<std::string>(t2));
    EXPECT_EQ(jobs[0].header("Upgrade-Insecure-Requests"), std::optional<std::string>("1"));
    EXPECT_EQ(jobs[0].header("Accept"), std::optional<std::string>("application/json;charset=utf-8"));
    EXPECT_EQ(o.run.status, c.status) << o.run.err;
    if (c.status == 0) {
      EXPECT_EQ(o.run.out, "...\nA\nB\nC\nD\nE\n\nTotal: 5 Jobs\n\nStatus code = 0\n");
    } else {
      EXPECT_NE(o.run.err.find("FAILED\nError getting Jobs:\n"), std::string::npos) << o.run.err;
      EXPECT_NE(o.run.err.find("the service repeated the page token"), std::string::npos) << o.run.err;
    }
  }
  // Without JobLimit, in a space: pages of 200, the space id sent.
  Route("GET", "/v2/jobs", Answer::Json(200, Page({}, "", 0)));
  spaces_->Add("s-1", "Batch");
  Outcome o = VelJob({"list-jobs", "-S", "s-1"}, {{"JobLimit", "abc"}});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(JobTargets(o), std::vector<std::string>{"GET /v2/jobs?include=full&limit=200&space_id=s-1"});
  EXPECT_EQ(o.run.out, "...\n\nTotal: 0 Jobs\n\nStatus code = 0\n");
}

// The eight layouts over a scheduled job, a job with only schedule_info and an unscheduled one
// without a usage record; the schedule's times in the local zone on each side of a change to
// summer time, milliseconds dropped.
TEST_F(VelJobJobs, ListJobsLayouts) {
  Route("GET", "/v2/jobs",
        Answer::Json(200, Page({Job("j-1", "Nightly",
                                    R"("schedule":"30 2 * * *","schedule_info":{"startOn":1774699200789,"endOn":1774872000000,"repeat":true})",
                                    "2026-12-02T10:00:00Z"),
                                Job("j-22", "Window", R"("schedule_info":{"endOn":1774872000000,"startOn":0})",
                                    "2026-12-03T10:00:00Z"),
                                Job("j-333", "Adhoc", R"("schedule":null)", std::nullopt)},
                               "", 3)));
  const std::string sched = "Run job  at 02:30  from Sat Mar 28 13:00:00 2026 CET until Mon Mar 30 14:00:00 2026 CEST";
  const std::string until = "until Mon Mar 30 14:00:00 2026 CEST";
  struct Case {
    std::vector<std::string> flags;
    std::string table;
  };
  const Case cases[] = {
      {{"--sort"}, "Job Name\n--------\nAdhoc\nNightly\nWindow\n"},
      {{"--sched-info"},
       "Job Name|Schedule Information\n--------|--------------------\nNightly |" + sched + "\nWindow  |" + until +
           "\nAdhoc   |\n"},
      {{"--with-id"}, "Job Name|Job ID\n--------|------\nNightly |j-1\nWindow  |j-22\nAdhoc   |j-333\n"},
      {{"--with-id", "--sched-info"},
       "Job Name|Job ID|Schedule Information\n--------|------|--------------------\nNightly |j-1   |" + sched +
           "\nWindow  |j-22  |" + until + "\nAdhoc   |j-333 |\n"},
      {{"--sort-by-time"},
       "Job Name|Updated At\n--------|----------\nWindow  |2026-12-03T10:00:00Z\nNightly |2026-12-02T10:00:00Z\n"
       "Adhoc   |Nil\n"},
      {{"--sort-by-time", "--sched-info"},
       "Job Name|Updated At          |Schedule Information\n--------|----------          |--------------------\n"
       "Window  |2026-12-03T10:00:00Z|" + until + "\nNightly |2026-12-02T10:00:00Z|" + sched +
           "\nAdhoc   |Nil                 |\n"},
      {{"--with-id", "--sort-by-time"},
       "Job Name|Job ID|Updated At\n--------|------|----------\nWindow  |j-22  |2026-12-03T10:00:00Z\n"
       "Nightly |j-1   |2026-12-02T10:00:00Z\nAdhoc   |j-333 |Nil\n"},
      {{"--with-id", "--sort-by-time", "--sched-info"},
       "Job Name|Job ID|Updated At          |Schedule Information\n--------|------|----------          |--------------------\n"
       "Window  |j-22  |2026-12-03T10:00:00Z|" + until + "\nNightly |j-1   |2026-12-02T10:00:00Z|" + sched +
           "\nAdhoc   |j-333 |Nil                 |\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"list-jobs", "-P", "p-1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    SCOPED_TRACE(What(args));
    Outcome o = VelJob(args, {{"TZ", "Europe/Berlin"}});
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, "...\n" + c.table + "\nTotal: 3 Jobs\n\nStatus code = 0\n");
  }
}

// A schedule the describer refuses fills its cell with the failure and the command goes on.
TEST_F(VelJobJobs, ListJobsScheduleThatDoesNotParse) {
  Route("GET", "/v2/jobs",
        Answer::Json(200, Page({Job("j-1", "Four", R"("schedule":"0 0 * *")"),
                                Job("j-2", "Word", R"("schedule":"0 0 * * MON")")},
                               "", 2)));
  Outcome o = VelJob({"list-jobs", "-P", "p-1", "--sched-info"}, {{"TZ", "UTC"}});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out,
            "...\nInvalid Cron Format\nJob Name|Schedule Information\n--------|--------------------\n"
            "Four    |Error parsing schedule info: Invalid Cron Format\n"
            "Word    |Error parsing schedule info: strconv.Atoi: parsing \"MON\": invalid syntax\n"
            "\nTotal: 2 Jobs\n\nStatus code = 0\n");
}

// A run as the jobs service lists it.
std::string JobRun(const std::string& id, const std::string& state, const std::string& created,
                const std::string& updated, const std::string& name) {
  return R"({"metadata":{"asset_id":")" + id + R"(","name":")" + name + R"(","created_at":")" + created +
         R"(","asset_type":"job_run","usage":{"last_updated_at":")" + updated + R"("}},"entity":{"job_run":{"state":")" +
         state + R"(","runtime_job_id":"rt-)" + id + R"("}}})";
}
std::string RunPage(const std::vector<std::string>& runs, const std::string& next, int total) {
  return Page(runs, next, total);
}

// The runs are read to the answer's total, even when the last page still names a next one;
// each request after the first carries the previous next object's compact JSON.
TEST_F(VelJobJobs, ListJobRunsPagesToTheTotal) {
  const std::string r1 = JobRun("r-1", "Completed", "2026-12-01T10:00:00Z", "2026-12-01T10:05:00Z", "beta");
  const std::string r2 = JobRun("r-2", "Failed", "2026-12-02T10:00:00Z", "2026-12-03T10:05:00Z", "alpha");
  const std::string r3 = JobRun("r-3", "Running", "2026-12-03T10:00:00Z", "2026-12-02T10:05:00Z", "gamma");
  auto route = [&] {
    Route("GET", "/v2/jobs/{job_id}/runs",
          {Answer::Json(200, RunPage({r1, r2}, R"({"bookmark":"x","limit":2})", 3)),
           Answer::Json(200, RunPage({r3}, R"({"bookmark":"y","limit":2})", 3))});
  };
  route();
  Outcome o = VelJob({"list-jobruns", "-P", "p-1", "--id", "j-1"}, {{"JobLimit", "2"}});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(JobTargets(o), (std::vector<std::string>{
                               "GET /v2/jobs/j-1/runs?limit=2&next=&project_id=p-1",
                               "GET /v2/jobs/j-1/runs?limit=2&next=%7B%22bookmark%22%3A%22x%22%2C%22limit%22%3A2%7D&project_id=p-1"}));
  EXPECT_EQ(o.run.out, "...\nr-1\nr-2\nr-3\n\nTotal: 3 Job Runs\n\nStatus code = 0\n");

  struct Case {
    std::vector<std::string> flags;
    std::string out;
  };
  const Case cases[] = {
      {{"--sort-by-time"},
       "r-2|Failed   |2026-12-02T10:00:00Z|2026-12-03T10:05:00Z|alpha\n"
       "r-3|Running  |2026-12-03T10:00:00Z|2026-12-02T10:05:00Z|gamma\n"
       "r-1|Completed|2026-12-01T10:00:00Z|2026-12-01T10:05:00Z|beta\n"},
      {{"--sort-by-runid", "--detail"},
       "Job Run ID|State     |Created At          |Updated At          |Run Name\n"
       "----------|----------|----------          |----------          |----------\n"
       "r-2       |Failed    |2026-12-02T10:00:00Z|2026-12-03T10:05:00Z|alpha\n"
       "r-1       |Completed |2026-12-01T10:00:00Z|2026-12-01T10:05:00Z|beta\n"
       "r-3       |Running   |2026-12-03T10:00:00Z|2026-12-02T10:05:00Z|gamma\n"},
  };
  for (const Case& c : cases) {
    route();
    std::vector<std::string> args = {"list-jobruns", "-P", "p-1", "--id", "j-1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    SCOPED_TRACE(What(args));
    Outcome sorted = VelJob(args, {{"JobLimit", "2"}});
    ASSERT_EQ(sorted.run.status, 0) << sorted.run.err;
    EXPECT_EQ(sorted.run.out, "...\n" + c.out + "\nTotal: 3 Job Runs\n\nStatus code = 0\n");
  }

  // JSON on standard output, and a file named after the job when --file-name is given empty.
  route();
  Outcome json = VelJob({"list-jobruns", "-P", "p-1", "--id", "j-1", "--output", "json"}, {{"JobLimit", "2"}});
  ASSERT_EQ(json.run.status, 0) << json.run.err;
  EXPECT_TRUE(json.run.out.starts_with("[\n    {\n        \"entity\": {\n            \"job_run\": {\n")) << json.run.out;
  EXPECT_TRUE(json.run.out.ends_with("    }\n]\n\nTotal: 3 Job Runs\n\nStatus code = 0\n")) << json.run.out;
  route();
  const std::string file = Home() + "/runs.json";
  Outcome written =
      VelJob({"list-jobruns", "-P", "p-1", "--id", "j-1", "--output", "file", "--file-name", file}, {{"JobLimit", "2"}});
  ASSERT_EQ(written.run.status, 0) << written.run.err;
  EXPECT_EQ(written.run.out, "...\n\nTotal: 3 Job Runs\n\nStatus code = 0\n");
  const std::string tail = "\nTotal: 3 Job Runs\n\nStatus code = 0\n";
  EXPECT_EQ(ReadText(file) + "\n" + tail, json.run.out);

  Outcome refused = VelJob({"list-jobruns", "-P", "p-1", "--id", "j-1", "--output", "json", "--detail"});
  EXPECT_EQ(refused.run.status, 1);
  EXPECT_TRUE(refused.run.err.ends_with(
      Failure("Error running veljob command, Invalid Input", "Cannot specify option --detail with --output format")))
      << refused.run.err;
  EXPECT_TRUE(JobRequests(refused).empty());
}

// get-job in each output form; the job id always one path segment.
TEST_F(VelJobJobs, GetJobOutputs) {
  const std::string job = Job("a/b", "Nightly", R"("asset_ref":"f-1","asset_ref_type":"data_intg_flow")");
  Route("GET", "/v2/jobs/{job_id}", Answer::Json(200, job));
  const std::string entity =
      "{\n    \"job\": {\n        \"asset_ref\": \"f-1\",\n        \"asset_ref_type\": \"data_intg_flow\"\n    }\n}";

  Outcome json = VelJob({"get-job", "-P", "p-1", "--id", "a/b", "--output", "json"});
  ASSERT_EQ(json.run.status, 0) << json.run.err;
  EXPECT_EQ(json.run.out, entity + "\n\nStatus code = 0\n");
  EXPECT_EQ(JobTargets(json), std::vector<std::string>{"GET /v2/jobs/a%2Fb?project_id=p-1"});

  Outcome full = VelJob({"get-job", "-P", "p-1", "--id", "a/b", "--with-metadata"});
  ASSERT_EQ(full.run.status, 0) << full.run.err;
  EXPECT_EQ(JobTargets(full), std::vector<std::string>{"GET /v2/jobs/a%2Fb?include=full&project_id=p-1"});
  EXPECT_TRUE(full.run.out.starts_with("...\n{\n    \"entity\": {\n")) << full.run.out;
  EXPECT_NE(full.run.out.find("\n    \"metadata\": {\n"), std::string::npos) << full.run.out;
  EXPECT_NE(full.run.out.find("\n        \"asset_id\": \"a/b\",\n"), std::string::npos) << full.run.out;
  EXPECT_EQ(JobRequests(full)[0].header("Upgrade-Insecure-Requests"), std::optional<std::string>("1"));

  Outcome table = VelJob({"get-job", "-P", "p-1", "--id", "a/b"});
  ASSERT_EQ(table.run.status, 0) << table.run.err;
  EXPECT_TRUE(table.run.out.starts_with("...\n")) << table.run.out;
  EXPECT_NE(table.run.out.find("\nentity     <Nested Object>\nmetadata   <Nested Object>\n"), std::string::npos)
      << table.run.out;
  EXPECT_TRUE(table.run.out.ends_with("\nStatus code = 0\n")) << table.run.out;

  // Files: --file-name, else the name, else the id, in the working folder.
  const std::filesystem::path dir = std::filesystem::path(Home()) / "out";
  std::filesystem::create_directories(dir);
  listing_->AddAsset({.scope = "project_id=p-1", .id = "a/b", .name = "Nightly", .type = "job"});
  struct FileCase {
    std::vector<std::string> flags;
    std::string file;
  };
  const FileCase files[] = {
      {{"--id", "a/b", "--file-name", (dir / "given.json").string()}, (dir / "given.json").string()},
      {{"--name", "Nightly", "--file-name", (dir / "named.json").string()}, (dir / "named.json").string()},
  };
  for (const FileCase& c : files) {
    std::vector<std::string> args = {"get-job", "-P", "p-1", "--output", "file"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    SCOPED_TRACE(What(args));
    Outcome o = VelJob(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, "...\n\nStatus code = 0\n");
    EXPECT_EQ(ReadText(c.file), entity);
  }

  // A write that fails is reported and fails the command.
  Outcome failed = VelJob({"get-job", "-P", "p-1", "--id", "a/b", "--output", "file", "--file-name",
                           (dir / "missing" / "x.json").string()});
  EXPECT_EQ(failed.run.status, 1);
  EXPECT_NE(failed.run.err.find("FAILED\nFailed to get Job:\n"), std::string::npos) << failed.run.err;
  EXPECT_EQ(failed.run.out, "...\n");
}

// The default file name of get-job (--file-name given empty): the name when given, else the id.
TEST_F(VelJobJobs, GetJobFileNames) {
  Route("GET", "/v2/jobs/{job_id}", Answer::Json(200, Job("j-7", "Weekly")));
  listing_->AddAsset({.scope = "project_id=p-1", .id = "j-7", .name = "Weekly", .type = "job"});
  // The program runs in the suite's home.
  const std::filesystem::path dir = Home();
  Outcome named = VelJob({"get-job", "-P", "p-1", "--name", "Weekly", "--output", "file", "--file-name", ""});
  Outcome by_id = VelJob({"get-job", "-P", "p-1", "--id", "j-7", "--output", "file", "--file-name", ""});
  ASSERT_EQ(named.run.status, 0) << named.run.err;
  ASSERT_EQ(by_id.run.status, 0) << by_id.run.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "Weekly.json"));
  EXPECT_TRUE(std::filesystem::exists(dir / "j-7.json"));
  std::filesystem::remove(dir / "Weekly.json");
  std::filesystem::remove(dir / "j-7.json");
}

// findJob: the catalog's exact name needs no listing; a name the catalog lacks is found by the
// listing, on a later page; a name that matches only in another case is found nowhere.
TEST_F(VelJobJobs, FindJobByName) {
  listing_->AddAsset({.scope = "project_id=p-1", .id = "j-cat", .name = "Alpha", .type = "job"});
  Route("GET", "/v2/jobs/{job_id}", Answer::Json(200, Job("j-x", "Any")));
  Route("GET", "/v2/jobs",
        {Answer::Json(200, Page({Job("j-1", "Alpha"), Job("j-2", "Beta ")}, R"({"bookmark":"b1"})", 3)),
         Answer::Json(200, Page({Job("j-3", "Beta")}, "", 3))});
  struct Case {
    std::string name;
    std::vector<std::string> jobs;  // the requests to the jobs service
    std::string error;              // empty: found
  };
  const Case cases[] = {
      {"Alpha", {"GET /v2/jobs/j-cat?project_id=p-1"}, ""},
      {"Beta",
       {"GET /v2/jobs?limit=200&next=&project_id=p-1", "GET /v2/jobs?limit=200&next=%7B%22bookmark%22%3A%22b1%22%7D&project_id=p-1",
        "GET /v2/jobs/j-3?project_id=p-1"},
       ""},
      {"alpha",
       {"GET /v2/jobs?limit=200&next=&project_id=p-1", "GET /v2/jobs?limit=200&next=%7B%22bookmark%22%3A%22b1%22%7D&project_id=p-1"},
       "Failed to find the Job alpha"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Route("GET", "/v2/jobs",
          {Answer::Json(200, Page({Job("j-1", "Alpha"), Job("j-2", "Beta ")}, R"({"bookmark":"b1"})", 3)),
           Answer::Json(200, Page({Job("j-3", "Beta")}, "", 3))});
    Outcome o = VelJob({"get-job", "-P", "p-1", "--name", c.name, "--output", "json"});
    EXPECT_EQ(JobTargets(o), c.jobs);
    if (c.error.empty()) {
      EXPECT_EQ(o.run.status, 0) << o.run.err;
    } else {
      EXPECT_EQ(o.run.status, 1);
      EXPECT_TRUE(o.run.err.ends_with(Failure("Error Finding Job, projectid: p-1, job: " + c.name, c.error)))
          << o.run.err;
    }
  }
}

// delete-job: ids first, then names, each tried; an id of another kind and a failed deletion
// are counted, and the command ends with status 1 after the status line, without a report.
TEST_F(VelJobJobs, DeleteJobs) {
  listing_->AddAsset({.scope = "project_id=p-1", .id = "j-1", .name = "One", .type = "job"});
  listing_->AddAsset({.scope = "project_id=p-1", .id = "j-2", .name = "Two", .type = "job"});
  listing_->AddAsset({.scope = "project_id=p-1", .id = "f-1", .name = "Flow", .type = "data_intg_flow"});
  listing_->AddAsset({.scope = "project_id=p-1", .id = "j-3", .name = "Three", .type = "job"});
  // A name to delete must be one job's: the service's listing is read whole, not the catalog.
  Route("GET", "/v2/jobs", Answer::Json(200, Page({Job("j-1", "One"), Job("j-2", "Two"), Job("j-3", "Three")}, "", 3)));
  Platform().AddHandler("DELETE", "/v2/jobs/{job_id}", [](const fake::RecordedRequest& r) {
    if (r.path_params.at("job_id") == "j-2") return Answer::Json(409, R"({"errors":[{"message":"job is running"}]})");
    return Answer::Text(204, "");
  });
  Outcome o = VelJob({"delete-job", "-P", "p-1", "--name", "Three", "--id", "j-1", "--id", "j-2", "--id", "f-1",
                      "--name", "Nobody"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.err.find("FAILED"), std::string::npos) << o.run.err;
  EXPECT_EQ(o.run.out,
            "...\n"
            "Deleted Job ID:  j-1\n"
            "Failed to delete Job:  j-2  ,error  job is running\n"
            "Failed to find Job:  f-1\n"
            "Deleted Job:  Three\n"
            "Failed to find Job:  Nobody\n"
            "\nStatus code =  1\n");
  std::vector<std::string> deletes;
  for (const auto& r : JobRequests(o))
    if (r.method == "DELETE") deletes.push_back(r.target);
  EXPECT_EQ(deletes, (std::vector<std::string>{"/v2/jobs/j-1?project_id=p-1", "/v2/jobs/j-2?project_id=p-1",
                                               "/v2/jobs/j-3?project_id=p-1"}));

  Outcome none = VelJob({"delete-job", "-P", "p-1"});
  ASSERT_EQ(none.run.status, 0) << none.run.err;
  EXPECT_EQ(none.run.out, "...\nNo Jobs specified to delete\n\nStatus code =  0\n");
}

// run on the real program: a job found by name, its run followed to its state with its log
// printed once, the exit status by the state's code (no failure report for a failed run); a job
// of another type fails.
TEST_F(VelJobJobs, RunFollowsTheRunToItsOutcome) {
  listing_->AddAsset({.scope = "project_id=p-1", .id = "j-1", .name = "Nightly", .type = "job"});
  Route("GET", "/v2/jobs/j-1",
        Answer::Json(200, Job("j-1", "Nightly", R"("asset_ref_type":"data_intg_flow","asset_ref":"f-1")")));
  Route("POST", "/v2/jobs/j-1/runs", Answer::Json(201, R"({"metadata":{"asset_id":"a-1"},"entity":{"job_run":{"runtime_job_id":"rt-1","state":"Starting"}}})"));
  Route("GET", "/v2/jobs/j-1/runs/rt-1/logs",
        Answer::Json(200, R"({"results":["[{\"eventID\":\"1\",\"eventType\":\"WARNING\",\"msgID\":\"A-B-C-D\",\"occurredAt\":0,\"eventDetail\":\"slow\"},{\"eventID\":\"2\",\"eventType\":\"INFO\",\"msgID\":\"A-B-C-E\",\"occurredAt\":0,\"eventDetail\":\"Finished job Nightly.\"}]"],"total_count":1})"));
  const std::string log =
      "1970-01-01 00:00:00    1 A-B-C-D                   W slow\n"
      "1970-01-01 00:00:00    2 A-B-C-E                     Finished job Nightly.\n";
  struct Case {
    std::string state;
    int status;
    std::string block;
  };
  const Case cases[] = {
      {"Completed", 0, "Job run successful, time taken  0  secs\nStatus code = 0\n"},
      {"Failed", 1, "Job run completed, time taken  0  secs\nStatus code =  4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    Route("GET", "/v2/jobs/j-1/runs/rt-1",
          Answer::Json(200, R"({"entity":{"job_run":{"state":")" + c.state + R"("}}})"));
    Outcome o = VelJob({"run", "-p", "Churn", "--job", "Nightly", "--wait", "60"}, {{"TZ", "UTC"}});
    EXPECT_EQ(o.run.status, c.status) << o.run.err;
    EXPECT_EQ(o.run.err.find("FAILED"), std::string::npos) << o.run.err;
    EXPECT_EQ(o.run.out, "...\nJob Run ID:  rt-1\n" + log + "\nCurrent Job Status: " + c.state + "\n\n" + c.block);
  }

  // A pipeline job goes to the pipeline runs: one that names no pipeline fails before a run is made.
  Route("GET", "/v2/jobs/j-1", Answer::Json(200, Job("j-1", "Nightly", R"("asset_ref_type":"orchestration_flow")")));
  Outcome pipeline = VelJob({"run", "-P", "p-1", "--id", "j-1"});
  EXPECT_EQ(pipeline.run.status, 1);
  EXPECT_NE(pipeline.run.err.find("path parameter 'pipeline_id' is empty"), std::string::npos) << pipeline.run.err;

  Route("GET", "/v2/jobs/j-1", Answer::Json(200, Job("j-1", "Nightly", R"("asset_ref_type":"notebook")")));
  Outcome o = VelJob({"run", "-P", "p-1", "--id", "j-1"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.err.find("Error running job, jobtype should be orchestration_flow or data_intg_flow but found: notebook"),
            std::string::npos)
      << o.run.err;
}

}  // namespace
}  // namespace tessel::e2e
