// Job definitions in process against the local platform, on a manual clock: the schedule
// translator in three zones, create-job's requests, update-job's and schedule-job's patches, and
// cleanup-jobs over a scripted catalog (orphans, flow reads that fail, failed deletes, the pause).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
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
#include "fakeplatform/flows.h"
#include "fakeplatform/lookup_store.h"
#include "fakeplatform/projects.h"
#include "fakeplatform/spaces.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/commands/environmentv2/environmentv2_commands.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "plugin/commands/spacev2/spacev2_commands.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "plugin/commands/velderv3/velderv3_commands.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/jobs/jobs.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

using namespace std::chrono_literals;
using fake::Answer;
using nlohmann::json;

// 2026-01-15T12:00:00Z: winter in the northern zones.
constexpr std::time_t kWinterNow = 1768478400;
// 2026-07-15T12:00:00Z: daylight saving in force where the zone has it.
constexpr std::time_t kSummerNow = 1784116800;

void SetZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

class JobDefinitions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SetZone("UTC0");
    home_ = new fake::TempHome();
    platform_ = new fake::Platform();
    ASSERT_TRUE(platform_->Start());
    u_ = new ::tessel::utils::ExtendedUtils(clisdk::terminal::NewUI(in_, out_, err_));
    Service() = u_;
    sdk::config::Configuration config = test_support::OneProfile(platform_->http_url());
    projectv2::InitServiceOrDie(config, *u_, *u_);
    spacev2::InitServiceOrDie(config, *u_, *u_);
    jobv2::InitServiceOrDie(config, *u_);
    tovrinv2::InitServiceOrDie(config, *u_);
    environmentv2::InitServiceOrDie(config, *u_, *u_);
    velderv3::InitServiceOrDie(config, *u_, *u_);
    InitServiceOrDie(config, *u_);
    clock_ = new utils::ManualClock();
    Settings& s = GetSettings();
    s.clock = clock_;
    s.cleanup_pause = 0ms;
    s.fan_out = 3;
  }
  static void TearDownTestSuite() {
    GetSettings().clock = &utils::SteadyClock();
    lib::props::Clear();
    delete clock_;
    delete u_;
    delete platform_;
    delete home_;
  }
  void SetUp() override {
    SetZone("UTC0");
    clock_->SetWall(std::chrono::system_clock::from_time_t(kWinterNow));
    platform_->Clear();
    projects_.Clear();
    projects_.Add("p-1", "Churn");
    projects_.Install(*platform_);
    listing_.Clear();
    listing_.Install(*platform_);
    spaces_.Clear();
    spaces_.Add("s-1", "Staging");
    spaces_.Install(*platform_);
    flows_.Clear();
    flows_.Install(*platform_);
  }

  struct Outcome {
    int status = 0;
    std::string out, err;
  };
  // One leaf on a tree of its own, as a process builds it; standard output captured.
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
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    try {
      auto r = root.Execute(lib::cli::Args(args.begin(), args.end()));
      if (!r.status) {
        o.status = 1;
        o.err = r.status.error().message();
      }
    } catch (const ::tessel::utils::ProcessExit& e) {
      o.status = e.code;
    }
    std::fflush(stdout);
    o.out = ::testing::internal::GetCapturedStdout();
    o.err += err_.str();
    return o;
  }
  static std::vector<json> Bodies(const std::string& method, const std::string& path) {
    std::vector<json> out;
    for (const auto& r : platform_->Requests(method, path)) out.push_back(json::parse(r.decoded_body));
    return out;
  }

  inline static fake::TempHome* home_ = nullptr;
  inline static fake::Platform* platform_ = nullptr;
  inline static fake::ProjectsStore projects_;
  inline static fake::LookupStore listing_;
  inline static fake::SpacesStore spaces_;
  inline static fake::FlowsStore flows_;
  inline static std::istringstream in_;
  inline static std::ostringstream out_, err_;
  inline static ::tessel::utils::ExtendedUtils* u_ = nullptr;
  inline static utils::ManualClock* clock_ = nullptr;
};

// --- the schedule translator ---

struct ScheduleCase {
  const char* name;
  const char* tz;
  std::time_t now;
  JobObject job;
  // The outcome: the error text, or the schedule and what was printed.
  std::string error;
  JobSchedule want;
  std::string printed;
};

const std::string kDaysFailure = "Error validating create-job input:\nValue for days-of-week is incorrect";
const std::string kMinutesFailure = "Error validating create-job input:\nValue for minutes is incorrect";
const std::string kDayOfMonthFailure = "Error validating create-job input:\nValue for day-of-month is incorrect";

JobObject Repeat(std::string repeat, int64_t hours, int64_t minutes, std::string days = "*", int64_t day_of_month = 0) {
  return {.Repeat = std::move(repeat), .DayOfWeek = std::move(days), .Minutes = minutes, .Hours = hours,
          .DayOfMonth = day_of_month};
}
JobObject Window(std::string start, std::string end, std::string repeat = "none") {
  return {.ScheduleStart = std::move(start), .ScheduleEnd = std::move(end), .Repeat = std::move(repeat),
          .DayOfWeek = "*"};
}

TEST_F(JobDefinitions, ScheduleTranslation) {
  const ScheduleCase cases[] = {
      // One-time schedules keep the local wall clock of their start; the instant is UTC.
      {"once utc", "UTC0", kWinterNow, Window("2026-02-03:04:05", ""), "", {1770091500000, 0, "5 4 3 2 *", false}, ""},
      {"once ist", "IST-5:30", kWinterNow, Window("2026-02-03:04:05", ""), "", {1770071700000, 0, "5 4 3 2 *", false}, ""},
      {"once nst", "NST3:30NDT", kWinterNow, Window("2026-02-03:04:05", ""), "",
       {1770104100000, 0, "5 4 3 2 *", false}, ""},
      {"window without a cron", "UTC0", kWinterNow, Window("2026-02-03:04:05", "2026-03-01", "daily"), "",
       {1770091500000, 1772323200000, "0 0 * * *", true}, ""},
      {"end in the past alone", "UTC0", kWinterNow, Window("", "2026-01-01"), "", {0, 1767225600000, "", false}, ""},
      {"start in the past", "UTC0", kWinterNow, Window("2026-01-15:11:59", ""),
       "Incorrect Schedule time: \nStart time cannot be in the past 2026-01-15:11:59", {}, ""},
      // Beyond the years a nanosecond clock holds, on either side of now.
      {"start after 2262", "UTC0", kWinterNow, Window("2300-01-01", ""), "", {10413792000000, 0, "0 0 1 1 *", false}, ""},
      {"start in the last year", "UTC0", kWinterNow, Window("9999-12-31", ""), "",
       {253402214400000, 0, "0 0 31 12 *", false}, ""},
      {"start before 1678", "UTC0", kWinterNow, Window("1500-01-01", ""),
       "Incorrect Schedule time: \nStart time cannot be in the past 1500-01-01", {}, ""},
      {"start in the first year", "UTC0", kWinterNow, Window("0001-01-01", ""),
       "Incorrect Schedule time: \nStart time cannot be in the past 0001-01-01", {}, ""},
      {"end before start", "UTC0", kWinterNow, Window("2026-02-03:04:05", "2026-02-01"),
       "Error validating Schedule times:\nend time (2026-02-01) cannot be before the start time (2026-02-03:04:05)", {},
       ""},
      // Intervals and hours are not moved; values they do not use are named.
      {"every 15 on days", "IST-5:30", kWinterNow, Repeat("every", 3, 15, "1,3", 4), "", {0, 0, "*/15 * * * 1,3", true},
       "\nIgnore flag --hours  with value 3\nIgnore flag --day-of-month with value 4"},
      {"every 60", "UTC0", kWinterNow, Repeat("every", 0, 60), kMinutesFailure, {}, ""},
      {"every 0", "UTC0", kWinterNow, Repeat("every", 0, 0), kMinutesFailure, {}, ""},
      {"hourly unbounded minutes", "NST3:30NDT", kWinterNow, Repeat("hourly", 0, 75), "", {0, 0, "75 * * * *", true}, ""},
      // Daily and weekly: moved to UTC, the days shifted when midnight is crossed.
      {"daily utc", "UTC0", kWinterNow, Repeat("daily", 1, 30), "", {0, 0, "30 1 * * *", true}, ""},
      {"daily ist back a day", "IST-5:30", kWinterNow, Repeat("daily", 2, 0, "0,6"), "", {0, 0, "30 20 * * 6,5", true},
       ""},
      {"daily nst on a day", "NST3:30NDT", kWinterNow, Repeat("daily", 22, 45, "5,6"), "", {0, 0, "15 2 * * 6,0", true},
       ""},
      {"daily nst summer offset", "NST3:30NDT", kSummerNow, Repeat("daily", 22, 0, "6"), "", {0, 0, "30 0 * * 0", true},
       ""},
      {"daily minutes 60", "UTC0", kWinterNow, Repeat("daily", 1, 60), kMinutesFailure, {}, ""},
      {"daily bad days", "UTC0", kWinterNow, Repeat("daily", 1, 0, "1,8"), kDaysFailure, {}, ""},
      {"daily named day", "UTC0", kWinterNow, Repeat("daily", 1, 0, "mon"), kDaysFailure, {}, ""},
      {"weekly star kept", "IST-5:30", kWinterNow, Repeat("weekly", 0, 30, "*", 9), "", {0, 0, "0 19 * * *", true},
       "\nIgnore flag --day-of-month with value 9"},
      // Monthly: the day of the month follows the day shift, 31 wrapping to 1 and 0 to 31.
      {"monthly no day", "UTC0", kWinterNow, Repeat("monthly", 0, 0, "1"), "", {0, 0, "0 0 31 * *", true},
       "\nIgnore flag --day-of-week with value 1"},
      {"monthly 31 on", "NST3:30NDT", kWinterNow, Repeat("monthly", 23, 0, "*", 31), "", {0, 0, "30 2 1 * *", true}, ""},
      {"monthly 1 back", "IST-5:30", kWinterNow, Repeat("monthly", 0, 0, "*", 1), "", {0, 0, "30 18 31 * *", true}, ""},
      {"monthly 32", "UTC0", kWinterNow, Repeat("monthly", 0, 0, "*", 32), kDayOfMonthFailure, {}, ""},
      {"unknown repeat", "UTC0", kWinterNow, Repeat("Daily", 0, 0),
       "Error processing schedule repeats:\n--repeat is used incorrectly", {}, ""},
      {"empty repeat", "UTC0", kWinterNow, Repeat("", 0, 0),
       "Error processing schedule repeats:\n--repeat is used incorrectly", {}, ""},
  };
  for (const ScheduleCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetZone(c.tz);
    clock_->SetWall(std::chrono::system_clock::from_time_t(c.now));
    JobObject job = c.job;
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    auto got = processJobSchedule(job);
    std::fflush(stdout);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->cron, c.want.cron);
    EXPECT_EQ(got->start_ms, c.want.start_ms);
    EXPECT_EQ(got->end_ms, c.want.end_ms);
    EXPECT_EQ(got->repeat, c.want.repeat);
    EXPECT_EQ(printed, c.printed);
  }
}

TEST_F(JobDefinitions, DaysOfWeekShift) {
  EXPECT_EQ(updateDayOfWeek("0,3,6", -1), "6,2,5");
  EXPECT_EQ(updateDayOfWeek("0,3,6", 1), "1,4,0");
  EXPECT_EQ(updateDayOfWeek(",2", 1), "1,3");
}

// --- create-job ---

const std::string kCreated = R"({"metadata":{"asset_id":"j-9"},"entity":{"job":{}}})";

TEST_F(JobDefinitions, CreateJobRequests) {
  listing_.AddAsset({.scope = "project_id=p-1", .id = "f-1", .name = "Flow1", .type = "data_intg_flow"});
  platform_->AddRoute("POST", "/v2/jobs", {Answer::Json(201, kCreated)});
  platform_->AddRoute("POST", "/v2/assets/set_relationships", {Answer::Json(200, "{}")});

  // By name: the job named after the flow; no schedule, so neither schedule nor schedule_info;
  // the version always sent, the asset's type never.
  Outcome o = Exec("create-job", {"-P", "p-1", "--flow", "Flow1"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "j-9\n\nStatus code = 0\n");
  auto created = Bodies("POST", "/v2/jobs");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0], json::parse(R"({"job":{"asset_ref":"f-1","configuration":{"version":"0.1"},
                                            "name":"Flow1.Velder job"}})"));
  EXPECT_EQ(platform_->Requests("POST", "/v2/jobs")[0].query, "project_id=p-1");
  EXPECT_EQ(platform_->Requests("POST", "/v2/jobs")[0].header("Content-Type"),
            std::optional<std::string>("application/json"));
  auto related = platform_->Requests("POST", "/v2/assets/set_relationships");
  ASSERT_EQ(related.size(), 1u);
  EXPECT_EQ(related[0].query, "project_id=p-1");
  EXPECT_EQ(json::parse(related[0].decoded_body), json::parse(R"({"relationships":[{"relationship_name":"uses",
      "source":{"project_id":"p-1","asset_id":"j-9","asset_type":"job"},
      "target":{"project_id":"p-1","asset_id":"f-1","asset_type":"data_intg_flow"}}]})"));

  // By id in a space, with a description and a one-time schedule: the ignored hour comes before
  // the id on the same line; the relationship carries an empty project id.
  platform_->Clear();
  spaces_.Install(*platform_);
  platform_->AddRoute("POST", "/v2/jobs", {Answer::Json(201, kCreated)});
  platform_->AddRoute("POST", "/v2/assets/set_relationships", {Answer::Json(200, "{}")});
  o = Exec("create-job", {"-S", "s-1", "--flow-id", "f-7", "--description", "nightly", "--schedule-start",
                          "2026-02-03:04:05", "--schedule-end", "2026-03-01", "--repeat", "every", "--minutes", "20",
                          "--hours", "2"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "\nIgnore flag --hours  with value 2j-9\n\nStatus code = 0\n");
  created = Bodies("POST", "/v2/jobs");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0], json::parse(R"({"job":{"asset_ref":"f-7","configuration":{"version":"0.1"},
      "description":"nightly","name":"Trial-f-7","schedule":"*/20 * * * *",
      "schedule_info":{"endOn":1772323200000,"repeat":true,"startOn":1770091500000}}})"));
  EXPECT_EQ(platform_->Requests("POST", "/v2/jobs")[0].query, "space_id=s-1");
  related = platform_->Requests("POST", "/v2/assets/set_relationships");
  ASSERT_EQ(related.size(), 1u);
  EXPECT_EQ(related[0].query, "project_id=");
  json rel = json::parse(related[0].decoded_body)["relationships"][0];
  EXPECT_EQ(rel["source"]["project_id"], "");
  EXPECT_EQ(rel["target"]["project_id"], "");
}

// What pipeline jobs are created with: an environment, and a version sent also when empty.
TEST_F(JobDefinitions, CreateJobEnvironmentAndEmptyVersion) {
  platform_->AddRoute("POST", "/v2/jobs", {Answer::Json(201, kCreated)});
  auto id = createJob(core::Context::Background(), "", "s-1", {.AssetID = "pl-1", .Repeat = "none", .EnvID = "e-1"});
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, "j-9");
  auto created = Bodies("POST", "/v2/jobs");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0], json::parse(R"({"job":{"asset_ref":"pl-1","configuration":{"env_id":"e-1","version":""},
                                            "name":"Trial-pl-1"}})"));
  EXPECT_EQ(platform_->Requests("POST", "/v2/jobs")[0].query, "space_id=s-1");
}

TEST_F(JobDefinitions, CreateJobFailures) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<Answer> create;
    int creates;
    std::string out, err_has;
  };
  const Case cases[] = {
      {"refused with a message",
       {"-P", "p-1", "--flow-id", "f-1"},
       {Answer::Json(400, R"({"code":"bad","message":"name taken"})")},
       1,
       "{\"code\":\"bad\",\"message\":\"name taken\"}\n",
       "Error Creating Job:\nname taken:\nname taken\n"},
      {"refused without a message",
       {"-P", "p-1", "--flow-id", "f-1"},
       {Answer::Json(409, R"({"trace":"t-1"})")},
       1,
       "{\"trace\":\"t-1\"}\n",
       "Error Creating Job:\nConflict:\n{\n    \"StatusCode\": 409,"},
      {"bad schedule creates nothing",
       {"-P", "p-1", "--flow-id", "f-1", "--repeat", "daily", "--day-of-week", "mon"},
       {Answer::Json(201, kCreated)},
       0,
       "",
       "Error parsing Schedule Parameters:\nError validating create-job input:\nValue for days-of-week is incorrect"},
      {"flow not found", {"-P", "p-1", "--flow", "Nope"}, {Answer::Json(201, kCreated)}, 0, "", "Error finding Flow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    platform_->AddRoute("POST", "/v2/jobs", c.create);
    Outcome o = Exec("create-job", c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, c.out);
    EXPECT_NE(o.err.find(c.err_has), std::string::npos) << o.err;
    EXPECT_EQ(platform_->Requests("POST", "/v2/jobs").size(), static_cast<size_t>(c.creates));
    EXPECT_TRUE(platform_->Requests("POST", "/v2/assets/set_relationships").empty());
  }
}

// --- update-job and schedule-job ---

std::string JobRecord(const std::string& schedule_members) {
  return R"({"metadata":{"asset_id":"j-1","name":"J"},"entity":{"job":{"asset_ref_type":"data_intg_flow",)"
         R"("asset_ref":"f-1","configuration":{"env_id":"e-1","version":"v","env_variables":["A=0"]},)"
         R"("job_parameters":[{"name":"N","value":1}],"parameter_sets":[{"name":"PS","ref":"ps-1"}])" +
         schedule_members + "}}}";
}

TEST_F(JobDefinitions, UpdateJobPatch) {
  platform_->AddRoute("GET", "/v2/jobs/j-1", {Answer::Json(200, JobRecord(""))});
  platform_->AddRoute("PATCH", "/v2/jobs/j-1", {Answer::Json(200, JobRecord(""))});

  Outcome o = Exec("update-job", {"-P", "p-1", "--job-id", "j-1", "--param", "N=5", "--env", "A=1"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "\nStatus code = 0\n");
  auto patches = Bodies("PATCH", "/v2/jobs/j-1");
  ASSERT_EQ(patches.size(), 1u);
  const json& ops = patches[0];
  ASSERT_EQ(ops.size(), 3u) << ops.dump();
  EXPECT_EQ(ops[0]["op"], "replace");
  EXPECT_EQ(ops[0]["path"], "/entity/job/configuration");
  EXPECT_EQ(ops[0]["value"]["env_id"], "e-1");
  EXPECT_EQ(ops[0]["value"]["env_variables"], json::parse(R"(["A=1"])"));
  EXPECT_EQ(ops[1], json::parse(R"({"op":"add","path":"/entity/job/job_parameters","value":[{"name":"N","value":"5"}]})"));
  EXPECT_EQ(ops[2], json::parse(R"({"op":"add","path":"/entity/job/parameter_sets",
                                    "value":[{"name":"PS","ref":"ps-1"}]})"));

  // A paramset alone changes nothing.
  o = Exec("update-job", {"-P", "p-1", "--job-id", "j-1", "--paramset", "PS"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(platform_->Requests("PATCH", "/v2/jobs/j-1").size(), 1u);
}

TEST_F(JobDefinitions, ScheduleJobPatch) {
  const std::string scheduled = R"(,"schedule":"0 1 * * *","schedule_info":{"repeat":true,"startOn":1})";
  const std::string nulls = R"(,"schedule":null,"schedule_info":null)";
  struct Case {
    const char* name;
    std::string job;
    std::vector<std::string> flags;
    int patches;
    std::string body;
  };
  const Case cases[] = {
      {"add to a job without one", "", {"--repeat", "daily", "--hours", "1", "--schedule-start", "2026-02-03:04:05"}, 1,
       R"([{"op":"add","path":"/entity/job/schedule","value":"0 1 * * *"},
           {"op":"add","path":"/entity/job/schedule_info",
            "value":{"endOn":0,"repeat":true,"startOn":1770091500000}}])"},
      {"null members are absent", nulls, {"--repeat", "hourly"}, 1,
       R"([{"op":"add","path":"/entity/job/schedule","value":"0 * * * *"}])"},
      {"replace what is there", scheduled, {"--schedule-end", "2026-03-01"}, 1,
       R"([{"op":"replace","path":"/entity/job/schedule_info",
            "value":{"endOn":1772323200000,"repeat":false,"startOn":0}}])"},
      {"nothing to change", scheduled, {}, 1, "[]"},
      {"an empty repeat sends nothing", scheduled, {"--repeat", ""}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    platform_->AddRoute("GET", "/v2/jobs/j-1", {Answer::Json(200, JobRecord(c.job))});
    platform_->AddRoute("PATCH", "/v2/jobs/j-1", {Answer::Json(200, JobRecord(c.job))});
    std::vector<std::string> args = {"-P", "p-1", "--id", "j-1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = Exec("schedule-job", args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "\nStatus code = 0\n");
    auto sent = platform_->Requests("PATCH", "/v2/jobs/j-1");
    ASSERT_EQ(sent.size(), static_cast<size_t>(c.patches));
    if (c.patches > 0) {
      EXPECT_EQ(json::parse(sent[0].decoded_body), json::parse(c.body));
      EXPECT_EQ(sent[0].query, "project_id=p-1");
    }
  }
}

// --- cleanup-jobs ---

// The catalog of the clean-up cases: jobs per scope ("project_id=P" or "space_id=S"), each with
// the flow it names; flows answered by status; deletes refused for some jobs.
class Catalog {
 public:
  struct JobAsset {
    std::string id, flow, type = "data_intg_flow";
  };
  void Install(fake::Platform& p) {
    p.AddHandler("POST", "/v2/asset_types/job/search", [this](const fake::RecordedRequest& r) {
      std::lock_guard lock(mu_);
      if (failing_scopes_.count(r.query)) return Answer::Json(500, R"({"errors":[{"message":"search down"}]})");
      json results = json::array();
      for (const auto& j : jobs_[r.query]) results.push_back({{"metadata", {{"asset_id", j.id}, {"name", j.id}}}});
      return Answer::Json(200, json{{"total_rows", results.size()}, {"results", results}}.dump());
    });
    p.AddHandler("GET", "/v2/assets/{id}", [this](const fake::RecordedRequest& r) {
      std::lock_guard lock(mu_);
      const std::string id = r.path_params.at("id");
      for (const auto& j : jobs_[r.query])
        if (j.id == id)
          return Answer::Json(200, json{{"metadata", {{"asset_id", id}, {"asset_type", "job"}}},
                                        {"entity", {{"job", {{"asset_ref", j.flow}, {"asset_ref_type", j.type}}}}}}
                                       .dump());
      if (auto shown = flow_bodies_.find(id); shown != flow_bodies_.end()) return Answer::Json(200, shown->second);
      auto flow = flows_.find(id);
      const int status = flow == flows_.end() ? 404 : flow->second;
      if (status == 200)
        return Answer::Json(200, json{{"metadata", {{"asset_id", id}, {"asset_type", "data_intg_flow"}}}}.dump());
      return Answer::Json(status, R"({"errors":[{"message":"flow read )" + std::to_string(status) + R"("}]})");
    });
    p.AddHandler("DELETE", "/v2/jobs/{id}", [this](const fake::RecordedRequest& r) {
      std::lock_guard lock(mu_);
      if (refused_.count(r.path_params.at("id"))) return Answer::Json(500, R"({"errors":[{"message":"no"}]})");
      return Answer::Text(204, "");
    });
  }
  void Add(const std::string& scope, JobAsset job) { jobs_[scope].push_back(std::move(job)); }
  std::map<std::string, std::vector<JobAsset>> jobs_;
  std::map<std::string, int> flows_;
  std::map<std::string, std::string> flow_bodies_;  // a flow read answered 200 with this body
  std::set<std::string> refused_, failing_scopes_;
  std::mutex mu_;
};

std::vector<std::string> Deleted(const fake::Platform& p) {
  std::vector<std::string> out;
  for (const auto& r : p.Requests())
    if (r.method == "DELETE" && r.path.starts_with("/v2/jobs/")) out.push_back(r.path.substr(9) + "?" + r.query);
  return out;
}

TEST_F(JobDefinitions, CleanupJobs) {
  Catalog catalog;
  catalog.Install(*platform_);
  // j-1 an orphan (404), j-2 has its flow, j-3's flow read fails (500), j-4 runs a pipeline.
  catalog.Add("project_id=p-1", {"j-1", "f-gone"});
  catalog.Add("project_id=p-1", {"j-2", "f-here"});
  catalog.Add("project_id=p-1", {"j-3", "f-down"});
  catalog.Add("project_id=p-1", {"j-4", "f-gone", "orchestration_flow"});
  catalog.flows_ = {{"f-here", 200}, {"f-down", 500}};

  Outcome o = Exec("cleanup-jobs", {"-P", "p-1", "--dry-run"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "\nProject ID: p-1, Deleted Job: j-1\nProject ID: p-1, Deleting Job: j-3, error: flow read 500");
  EXPECT_NE(o.err.find("Unable to clean up every orphaned job"), std::string::npos) << o.err;
  EXPECT_TRUE(Deleted(*platform_).empty());

  o = Exec("cleanup-jobs", {"-P", "p-1"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(Deleted(*platform_), std::vector<std::string>{"j-1?project_id=p-1"});

  // Every flow answered: a clean run ends with status 0.
  catalog.flows_["f-down"] = 200;
  o = Exec("cleanup-jobs", {"-P", "p-1"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "\nProject ID: p-1, Deleted Job: j-1");

  // A refused delete is printed and fails the command.
  catalog.refused_ = {"j-1"};
  o = Exec("cleanup-jobs", {"-P", "p-1"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out.rfind("\nProject ID: p-1, Deleting Job: j-1, error: ", 0), 0u) << o.out;
}

// Only a 404 shows a flow gone: a 200 that does not show the flow asked for keeps the job, and
// is printed and counted as a failure.
TEST_F(JobDefinitions, CleanupKeepsJobsWhoseFlowReadShowsAnotherAsset) {
  struct Case {
    std::string name, body, error;
  };
  const Case cases[] = {
      {"no asset type", R"({"metadata":{"asset_id":"f-1"}})",
       R"(the read of asset f-1 answered with asset type "", not data_intg_flow)"},
      {"another type", R"({"metadata":{"asset_id":"f-1","asset_type":"job"}})",
       R"(the read of asset f-1 answered with asset type "job", not data_intg_flow)"},
      {"another id", R"({"metadata":{"asset_id":"f-2","asset_type":"data_intg_flow"}})",
       R"(the read of asset f-1 answered with asset id "f-2")"},
      {"no id", R"({"metadata":{"asset_type":"data_intg_flow"}})", R"(the read of asset f-1 answered with asset id "")"},
      {"no metadata", R"({"entity":{}})", "the asset's answer holds no metadata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->Clear();
    Catalog catalog;
    catalog.Install(*platform_);
    catalog.Add("project_id=p-1", {"j-1", "f-1"});
    catalog.flow_bodies_ = {{"f-1", c.body}};
    Outcome o = Exec("cleanup-jobs", {"-P", "p-1"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "\nProject ID: p-1, Deleting Job: j-1, error: " + c.error);
    EXPECT_NE(o.err.find("Unable to clean up every orphaned job"), std::string::npos) << o.err;
    EXPECT_TRUE(Deleted(*platform_).empty());
  }
}

TEST_F(JobDefinitions, CleanupScopes) {
  Catalog catalog;
  catalog.Install(*platform_);
  listing_.AddProject("p-1", "Churn");
  listing_.AddProject("p-2", "Sales");
  projects_.Add("p-2", "Sales");
  catalog.Add("project_id=p-1", {"j-1", "f-gone"});
  catalog.Add("project_id=p-2", {"j-2", "f-gone"});
  catalog.Add("space_id=s-1", {"j-3", "f-gone"});

  // No flags: every project, no space.
  Outcome o = Exec("cleanup-jobs", {"--dry-run"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("\nProject ID: p-1, Deleted Job: j-1"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\nProject ID: p-2, Deleted Job: j-2"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("Space ID"), std::string::npos) << o.out;

  // --all-spaces: every space and no project.
  o = Exec("cleanup-jobs", {"--all-spaces", "--dry-run"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "\nSpace ID: s-1, Deleted Job: j-3");

  // A project beside a space: only the project.
  o = Exec("cleanup-jobs", {"-P", "p-2", "-S", "s-1"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "\nProject ID: p-2, Deleted Job: j-2");
  EXPECT_EQ(Deleted(*platform_), std::vector<std::string>{"j-2?project_id=p-2"});

  // A scope that cannot be read is named with its error and counted; the others go on.
  platform_->Clear();
  listing_.Install(*platform_);
  catalog.Install(*platform_);
  catalog.failing_scopes_ = {"project_id=p-1"};
  o = Exec("cleanup-jobs", {});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("\nProject ID: p-1, Reading Jobs, error: "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\nProject ID: p-2, Deleted Job: j-2"), std::string::npos) << o.out;
}

// Nothing is deleted until the pause after the scan has passed on the clock.
TEST_F(JobDefinitions, CleanupPausesBeforeDeleting) {
  Catalog catalog;
  catalog.Install(*platform_);
  catalog.Add("project_id=p-1", {"j-1", "f-gone"});
  GetSettings().cleanup_pause = 1s;
  Outcome o;
  std::thread command([&] { o = Exec("cleanup-jobs", {"-P", "p-1"}); });
  ASSERT_TRUE(clock_->AwaitWaiters(1));
  EXPECT_TRUE(Deleted(*platform_).empty());
  clock_->Advance(999ms);
  EXPECT_TRUE(Deleted(*platform_).empty());
  clock_->Advance(1ms);
  command.join();
  GetSettings().cleanup_pause = 0ms;
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Deleted(*platform_), std::vector<std::string>{"j-1?project_id=p-1"});
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
