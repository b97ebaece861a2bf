// Legacy imports, flow and pipeline zips and project exports in process against the local
// platform, every wait on the manual clock: the requests each line sends, the progress and
// outcome each scripted status leads to with its exit status, and archives kept whole or not
// at all.
#include <sys/stat.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "fakeplatform/flows.h"
#include "fakeplatform/spaces.h"
#include "plugin/commands/velderv3/velderv3_commands.h"
#include "transfer_fixture.h"

namespace tessel::plugin::commands::veljob {
namespace {

using namespace std::chrono_literals;
using fake::Answer;
using namespace test_support_transfer;

// Route keys and request filters in one, so a test scripts and counts the same path; imports are
// polled and stopped at this path plus the import id.
constexpr std::string_view kOvb = "/data_intg/v3/migration/ovb_imports";
constexpr std::string_view kZipExport = "/data_intg/v3/migration/zip_exports";
// This path starts an export with POST, downloads the archive with GET and cancels with DELETE,
// while progress is read from the status path below. The download counts depend on Sent telling
// the two apart, although one is a prefix of the other.
constexpr std::string_view kExport = "/data_intg/v3/migration/export_flows";
constexpr std::string_view kExportStatus = "/data_intg/v3/migration/export_flows_status";

// The local times at the start of progress lines, as "T".
std::string Untimed(const std::string& out) {
  // The first group captures the line break before a stamp so that $1 puts it back and lines stay
  // separate. "2024-01-02 03:04:05: Waiting" becomes "T: Waiting", while an ISO time such as
  // created_at, with a T between date and time, is left alone.
  static const std::regex stamp(R"((^|\n)\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}: )");
  return std::regex_replace(out, stamp, "$1T: ");
}

// Gives the query as a map, so that comparing it with an expected map also fails on a parameter
// nobody listed. Order is lost, and a name sent twice keeps only its last value.
std::map<std::string, std::string> Query(const fake::RecordedRequest& r) {
  std::map<std::string, std::string> q;
  for (const auto& [k, v] : r.QueryParams()) q[k] = v;
  return q;
}

// Adds spaces, flows and the data-integration client to the project fixture. The stores are static
// and shared by the tests of the suite, so SetUp empties them, while Reset separates the rows of a
// table inside one test.
class MigrationArchives : public ProjectTransfer {
 protected:
  // Hides the base class's function of the same name, so it has to call that one itself, and does
  // so before platform_ is asked for its URL.
  static void SetUpTestSuite() {
    ProjectTransfer::SetUpTestSuite();
    // The stop goes through the data-integration client.
    sdk::config::Configuration config = test_support::OneProfile(platform_->http_url());
    velderv3::InitServiceOrDie(config, *u_, *u_);
  }
  void SetUp() override {
    ProjectTransfer::SetUp();
    // Clear comes before Add because the store outlives a single test; entries from the previous
    // one would otherwise still be there.
    spaces_.Clear();
    spaces_.Add("s-1", "Yard");
    spaces_.Install(*platform_);
    flows_.Clear();
    flows_.Install(*platform_);
    GetSettings().migration_stall = 2s;
  }
  // setenv changes the whole process, so the variable is removed here, where it also happens after
  // a failed assertion. Left set, it would break the check that ML-Instance-ID is empty by
  // default.
  void TearDown() override { unsetenv("HALDEN_MACHINE_LEARNING_INSTANCE_ID"); }
  // Called at the top of a table row so that request counts and scripted answers start afresh.
  // Clearing the platform drops the stores' routes as well, hence the Install calls; the contents
  // of the stores are kept. Routes a row needs must be added after this call.
  void Reset() {
    platform_->Clear();
    ResetWall();
    projects_.Install(*platform_);
    spaces_.Install(*platform_);
    listing_.Install(*platform_);
    flows_.Install(*platform_);
  }
  // The flow "orders" (fl-1), a pipeline of the same name (pl-1) and the pipeline pl-2 "nightly".
  void Names() {
    // The flow and the pipeline share a name on purpose: a lookup by name has to use the asset
    // type to tell fl-1 from pl-1. Both exist only in project p-1.
    listing_.AddAsset({.scope = "project_id=p-1", .id = "fl-1", .name = "orders", .type = "data_intg_flow"});
    listing_.AddAsset({.scope = "project_id=p-1", .id = "pl-1", .name = "orders", .type = "orchestration_flow"});
    flows_.AddFlow({.scope = "project_id=p-1", .id = "fl-1", .name = "orders"});
    // Answers for whatever pipeline id is asked, in a project or a space, so a lookup by id gives
    // "nightly" in either scope.
    platform_->AddRoute("GET", "/apis/v1beta1/pipelines/{id}", {Answer::Json(200, R"({"id":"pl-2","name":"nightly"})")});
  }
  inline static fake::SpacesStore spaces_;
  inline static fake::FlowsStore flows_;
};

// Builds an import answer by joining text, with nothing escaped. The tally is raw JSON and is left
// out when empty; more goes inside the entity after the other members, so it must begin with a
// comma. Import("running") gives an entity holding just {"status":"running"}.
std::string Import(const std::string& state, const std::string& tally = "", const std::string& more = "") {
  return R"({"metadata":{"id":"mi-1","url":"u","created_at":"2023-08-10T12:34:56.789Z"},"entity":{"status":")" +
         state + "\"" + (tally.empty() ? "" : R"(,"tally":)" + tally) + more + "}}";
}
// Doubled braces are fmt's escape for literal ones. Tally(4, 3, 1) means 4 in total, 3 pending, 1
// imported and 0 failed. There is no renamed or replaced member, which is why the status text
// further down shows those two as null.
std::string Tally(int total, int pending, int imported, int failed = 0) {
  return fmt::format(R"({{"total":{},"pending":{},"imported":{},"failed":{},"skipped":0,"unsupported":0,"deprecated":0}})",
                     total, pending, imported, failed);
}

// ---- migrate ----

TEST_F(MigrationArchives, MigrateStartQuery) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::map<std::string, std::string> differs;  // from the defaults below
    std::vector<std::string> absent;
  };
  // Replace mode "hard" is expected only when -R comes with a conflict resolution of replace or
  // skip; under rename, or with -R alone, the parameter must not be sent at all. Since whole
  // queries are compared, a stray replace_mode fails the row.
  const Case cases[] = {
      {"defaults", {}, {}, {}},
      {"every switch", {"--import-only", "--create-missing", "--enable-platform-connection", "--enable-dataquality-rule",
                        "--create-connection-paramsets", "--on-failure", "stop", "--attachment-type", "isx"},
       {{"import_only", "true"}, {"create_missing_parameters", "true"}, {"migrate_to_platform_connection", "true"},
        {"enable_rulestage_integration", "true"}, {"create_connection_parametersets", "true"}, {"on_failure", "stop"},
        {"attachment_type", "isx"}},
       {}},
      {"local connections drop the parameter sets", {"--enable-local-connection", "--create-connection-paramsets"},
       {{"enable_local_connection", "true"}}, {"create_connection_parametersets"}},
      {"hard replace under replace", {"-R", "--conflict-resolution", "replace"},
       {{"conflict_resolution", "replace"}, {"replace_mode", "hard"}}, {}},
      {"hard replace under skip", {"-R", "--conflict-resolution", "skip"},
       {{"conflict_resolution", "skip"}, {"replace_mode", "hard"}}, {}},
      {"hard replace under rename", {"-R", "--conflict-resolution", "rename"}, {{"conflict_resolution", "rename"}}, {}},
      {"hard replace alone", {"-R"}, {}, {}},
      {"an empty attachment type is sent", {"--attachment-type", ""}, {{"attachment_type", ""}}, {}},
  };
  // The length is given because the text holds a zero byte: without it the string would end after
  // "ovb". Comparing the sent body with all 9 bytes shows that the archive is treated as binary.
  const std::string ovb = Write("legacy.isx", std::string("ovb\0bytes", 9));
  platform_->AddRoute("POST", std::string(kOvb), {Answer::Json(200, Import("running"))});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-P", "p-1", "--file-name", ovb};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = Exec("migrate", args);
    EXPECT_EQ(o.status, 0) << o.err;
    // Without --wait the command reports the start answer and ends with 0 although the import is
    // still running. The summary is blank because that answer has no tally.
    EXPECT_EQ(o.out, "\nID:       mi-1\nCreated   2023-08-10T12:34:56.789Z\nSummary\n\nStatus code = 0\n");
    // Requests pile up over the rows, as there is no Reset in this loop, so the last one belongs
    // to the current row. The assertion guards back(), which is undefined on an empty vector.
    auto sent = Sent("POST", kOvb);
    ASSERT_FALSE(sent.empty());
    std::map<std::string, std::string> want = {
        {"project_id", "p-1"}, {"file_name", ovb}, {"import_only", "false"}, {"create_missing_parameters", "false"},
        {"enable_notification", "false"}, {"enable_local_connection", "false"},
        {"migrate_to_platform_connection", "false"}, {"enable_rulestage_integration", "false"},
        {"attachment_type", "ovb"}, {"create_connection_parametersets", "false"}};
    // Overrides go in first, removals after. For the local connection row, enable_local_connection
    // turns "true" and create_connection_parametersets, "false" by default, is then erased: the
    // switch was given, yet the parameter must be missing rather than "false".
    for (const auto& [k, v] : c.differs) want[k] = v;
    for (const auto& k : c.absent) want.erase(k);
    EXPECT_EQ(Query(sent.back()), want);
    EXPECT_EQ(sent.back().body, ReadFile(ovb));
    EXPECT_EQ(sent.back().header("Content-Type"), "application/octet-stream");
  }
  // A space scope; the start answer under --output json and file, never over the archive.
  Outcome o = Exec("migrate", {"-S", "s-1", "--file-name", ovb, "--output", "json"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out.starts_with("{\n    \"entity\"")) << o.out;
  EXPECT_EQ(Query(Sent("POST", kOvb).back()).count("space_id"), 1u);
  o = Exec("migrate", {"-P", "p-1", "--file-name", ovb, "--output", "file"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(ReadFile(ovb), std::string("ovb\0bytes", 9));
  // Here --file-name names the input, so the answer goes beside it, to legacy.isx.status.json, and
  // the archive keeps its bytes.
  EXPECT_EQ(nlohmann::json::parse(ReadFile(ovb + ".status.json"))["metadata"]["id"], "mi-1");

  // Refusals before anything is sent, and a start answer without its metadata.
  platform_->Clear();
  // Only the project lookup is put back, with no import route, so both refusals below have to come
  // from the command itself.
  projects_.Install(*platform_);
  o = Exec("migrate", {"-P", "p-1"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("required flag(s) \"filename\" not set"), std::string::npos) << o.err;
  o = Exec("migrate", {"-P", "p-1", "--file-name", Path("missing.isx")});
  EXPECT_NE(o.err.find("Error opening file"), std::string::npos) << o.err;
  EXPECT_TRUE(Sent("POST", kOvb).empty());
  // A 200 is not enough: without metadata there is no import id to report or poll, so the command
  // must fail.
  platform_->AddRoute("POST", std::string(kOvb), {Answer::Json(200, R"({"entity":{"status":"running"}})")});
  o = Exec("migrate", {"-P", "p-1", "--file-name", ovb});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Error running migrate"), std::string::npos) << o.err;
}

TEST_F(MigrationArchives, MigrateWaits) {
  const std::string flows =
      R"(,"import_data_flows":[{"name":"f1","type":"data_intg_flow","status":"failed","errors":[{"name":"e","type":"t","description":"boom"}]}])";
  struct Case {
    const char* name;
    // Answers are served in order and the last one repeats, so a single entry stands for a state
    // that never changes.
    std::vector<Answer> polls;
    std::string wait;
    std::string out;  // after the waiting line
    int status;
  };
  // Two codes are checked: the one printed and the exit status. Printed 1 (failed, or completed
  // with failures), 3 (time-out) and 4 (no progress) all exit with 1. "-1" waits without a limit
  // and "-5" is a limit already behind. In the last row the polls fail with 500, which neither
  // prints a line nor ends the wait; only the limit does.
  const Case cases[] = {
      {"a changing tally",
       {Answer::Json(200, Import("running", Tally(4, 3, 1))), Answer::Json(200, Import("running", Tally(4, 1, 3))),
        Answer::Json(200, Import("completed", Tally(4, 0, 4)))},
       "-1",
       "T: Project import status: running, total: 4, imported: 1, failed: 0, skipped: 0, unsupported: 0.\n"
       "T: Project import status: running, total: 4, imported: 3, failed: 0, skipped: 0, unsupported: 0.\n"
       "T: Project import status: completed, total: 4, imported: 4, failed: 0, skipped: 0, unsupported: 0.\n"
       "\nStatus code =  0\n",
       0},
      {"a stalled tally",
       {Answer::Json(200, Import("running", Tally(2, 1, 1)))},
       "-1",
       "T: Project import status: running, total: 2, imported: 1, failed: 0, skipped: 0, unsupported: 0.\n"
       // The minute's tick asks for a fresh report.
       "T: Project import status: running, total: 2, imported: 1, failed: 0, skipped: 0, unsupported: 0.\n"
       "Exiting as no progress detected in specified time, please check status manually\n\nStatus code =  4\n",
       1},
      {"failed",
       {Answer::Json(200, Import("failed", Tally(2, 0, 1, 1)))},
       "-1",
       "T: Project import status: failed, total: 2, imported: 1, failed: 1, skipped: 0, unsupported: 0.\n"
       "\nStatus code =  1\n",
       1},
      {"completed with a failure",
       {Answer::Json(200, Import("completed", Tally(2, 0, 1, 1), flows))},
       "-1",
       "T: Project import status: completed, total: 2, imported: 1, failed: 1, skipped: 0, unsupported: 0.\n"
       "Error Detail:\n\nVelder Flow: f1 failed\nError:\n  boom\n\nStatus code =  1\n",
       1},
      // One status step at the limit, then the time-out.
      {"a limit already passed", {Answer::Json(200, Import("running", Tally(2, 1, 1)))}, "-5",
       "T: Project import status: running, total: 2, imported: 1, failed: 0, skipped: 0, unsupported: 0.\n"
       "Timeout occurred, please use 'migrate --status' call to check the project.\n\nStatus code =  3\n", 1},
      {"the time limit",
       {Answer::Json(500, R"({"errors":[{"message":"busy"}]})")},
       "5",
       "Timeout occurred, please use 'migrate --status' call to check the project.\n\nStatus code =  3\n",
       1},
  };
  const std::string ovb = Write("legacy.isx", "ovb");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the next row could meet the previous row's script and recorded requests.
    Reset();
    platform_->AddRoute("POST", std::string(kOvb), {Answer::Json(200, Import("running"))});
    platform_->AddRoute("GET", std::string(kOvb) + "/mi-1", c.polls);
    Outcome o = Exec("migrate", {"-P", "p-1", "--file-name", ovb, "--wait", c.wait});
    EXPECT_EQ(o.status, c.status) << o.err;
    // The waiting line is the same in each row, so the table holds only what follows it; the
    // stamps are replaced first because they depend on the clock.
    EXPECT_EQ(Untimed(o.out), "T: Waiting until import finishes, import id: mi-1\n" + c.out);
  }
}

// Eleven polls without progress end it: the first moves the pending count, the next eleven do not.
TEST_F(MigrationArchives, MigrateGivesUpAfterElevenPollsWithoutProgress) {
  const std::string ovb = Write("legacy.isx", "ovb");
  platform_->AddRoute("POST", std::string(kOvb), {Answer::Json(200, Import("running"))});
  platform_->AddRoute("GET", std::string(kOvb) + "/mi-1", {Answer::Json(200, Import("running", Tally(2, 1, 1)))});
  Outcome o = Exec("migrate", {"-P", "p-1", "--file-name", ovb, "--wait", "-1"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(Sent("GET", std::string(kOvb) + "/mi-1").size(), 12u);
}

TEST_F(MigrationArchives, MigrateStatus) {
  const std::string csv = "name,status\nf1,completed\n";
  // One handler serves both formats, so a command that asks for the wrong one gets the wrong kind
  // of body and fails the output check too.
  auto answer = [&](const fake::RecordedRequest& r) {
    if (r.QueryParam("format") == "csv") return Answer::Text(200, csv);
    return Answer::Json(200, Import("completed", Tally(1, 0, 1)));
  };
  // Routes stay across tests: the exact path replaces an earlier test's.
  platform_->AddHandler("GET", std::string(kOvb) + "/mi-1", answer);
  platform_->AddHandler("GET", std::string(kOvb) + "/{id}", answer);
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::string out;
    std::string file;  // what --file-name holds, when written
  };
  const std::string file = Path("status.out");
  // The tally is printed with its members in alphabetical order, and members the answer did not
  // carry, renamed and replaced, appear as null rather than 0.
  const std::string text =
      "\nID:       mi-1\nCreated   2023-08-10T12:34:56.789Z\nSummary\n{\n    \"deprecated\": 0,\n    \"failed\": 0,\n"
      "    \"imported\": 1,\n    \"pending\": 0,\n    \"renamed\": null,\n    \"replaced\": null,\n    \"skipped\": 0,\n    \"total\": 1,\n    \"unsupported\": 0\n}\n"
      "\nStatus code = 0\n";
  // The CSV format wins over --output json, and CSV on the console gets one extra line break that
  // the file does not. The json row leaves its output empty because it is checked by its opening
  // text instead.
  const Case cases[] = {
      {"text", {}, text, ""},
      {"json", {"--output", "json"}, "", ""},
      {"csv", {"--format", "csv"}, csv + "\n", ""},
      {"csv under json output", {"--format", "csv", "--output", "json"}, csv + "\n", ""},
      {"csv to a file", {"--format", "csv", "--output", "file", "--file-name", file}, "", csv},
      {"json to a file", {"--output", "file", "--file-name", file}, "", "{"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one path, so a file left by an earlier row must not satisfy the check of a
    // later one.
    std::filesystem::remove(file);
    std::vector<std::string> args = {"-P", "p-1", "--status", "mi-1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = Exec("migrate", args);
    EXPECT_EQ(o.status, 0) << o.err;
    // Picks out the plain json row: two flags, the second being "json". The row with CSV under
    // json output has four flags and goes to the exact comparison.
    if (c.flags.size() == 2 && c.flags[1] == "json")
      EXPECT_TRUE(o.out.starts_with("{\n    \"entity\"")) << o.out;
    else
      EXPECT_EQ(o.out, c.out);
    if (!c.file.empty()) { EXPECT_TRUE(ReadFile(file).starts_with(c.file)) << ReadFile(file); }
    auto sent = platform_->Requests();
    // A row that wants CSV has to list --format first, since only the second element is looked at.
    // The other rows, "--output file" included, expect a request for json.
    EXPECT_EQ(Query(sent.back()).at("format"), c.flags.size() >= 2 && c.flags[1] == "csv" ? "csv" : "json");
  }

  // A failed CSV request is a failure: no file, no error body taken for the CSV.
  platform_->AddRoute("GET", std::string(kOvb) + "/bad", {Answer::Json(500, R"({"errors":[{"message":"down"}]})")});
  std::filesystem::remove(file);
  Outcome o = Exec("migrate", {"-P", "p-1", "--status", "bad", "--format", "csv", "--output", "file", "--file-name", file});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Error running  migrate status, check import-id"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("down"), std::string::npos) << o.err;
  EXPECT_FALSE(std::filesystem::exists(file));

  // The id is one path segment.
  o = Exec("migrate", {"-P", "p-1", "--status", "../a/b"});
  EXPECT_EQ(o.status, 0) << o.err;
  // The slashes are escaped and the dots stay, so "../a/b" arrives as "..%2Fa%2Fb". Sent raw, it
  // would be several segments and name a different path.
  EXPECT_EQ(platform_->Requests().back().path, std::string(kOvb) + "/..%2Fa%2Fb");
}

TEST_F(MigrationArchives, MigrateStop) {
  platform_->AddRoute("DELETE", "*", {Answer::Text(204, "")});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> query;
  };
  const Case cases[] = {
      {"in a project", {"-P", "p-1", "--stop", "mi-1"}, {{"project_id", "p-1"}}},
      {"in a space", {"-S", "s-1", "--stop", "mi-1"}, {{"space_id", "s-1"}}},
      {"with --status: only the stop", {"-P", "p-1", "--stop", "mi-1", "--status", "mi-2"}, {{"project_id", "p-1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // The wildcard takes the DELETE at whatever path the data-integration client builds. It is
    // added after Reset, which would drop it.
    platform_->AddRoute("DELETE", "*", {Answer::Text(204, "")});
    Outcome o = Exec("migrate", c.args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "\nStatus code = 0\n");
    auto all = platform_->Requests();
    // Requests are sorted by method rather than fetched by path, so a second DELETE anywhere would
    // be counted. The reads must stay empty: when --stop and --status are both given, mi-1 is
    // stopped and mi-2 is never looked up.
    std::vector<fake::RecordedRequest> deletes, reads;
    for (const auto& r : all) {
      if (r.method == "DELETE") deletes.push_back(r);
      if (r.path.find("ovb_imports") != std::string::npos && r.method == "GET") reads.push_back(r);
    }
    ASSERT_EQ(deletes.size(), 1u);
    // Only the end of the path is compared, as the client may put its own prefix before it.
    EXPECT_TRUE(deletes[0].path.ends_with("/v3/migration/ovb_imports/mi-1")) << deletes[0].path;
    EXPECT_EQ(Query(deletes[0]), c.query);
    EXPECT_TRUE(reads.empty());
  }
  platform_->AddRoute("DELETE", "*", {Answer::Json(404, R"({"errors":[{"message":"no such import"}]})")});
  Outcome o = Exec("migrate", {"-P", "p-1", "--stop", "mi-9"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Error running  migrate -stop"), std::string::npos) << o.err;
}

// ---- export-zip ----

TEST_F(MigrationArchives, ZipEntriesByTypeAndID) {
  Names();
  platform_->AddRoute("POST", std::string(kZipExport), {Answer::Text(200, "PK-archive")});
  const std::string zip = Path("out.zip");
  // All four selectors at once. "orders" and fl-1 name the same flow and must give one entry,
  // while the pipeline "orders" stays separate because its type and id differ. pl-2 is given by id
  // alone, so its name has to be fetched.
  Outcome o = Exec("export-zip", {"-P", "p-1", "--name", "orders", "--id", "fl-1", "--pipeline", "orders",
                                  "--pipeline-id", "pl-2", "--file-name", zip});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "\nStatus code = 0\n");
  EXPECT_EQ(ReadFile(zip), "PK-archive");
  auto sent = Sent("POST", kZipExport);
  ASSERT_EQ(sent.size(), 1u);
  // Parsing both sides makes spacing and member order irrelevant, but the order of the entries
  // still counts. Pipelines listed as orchestration_flow are sent as sequence_job.
  EXPECT_EQ(nlohmann::json::parse(sent[0].body), nlohmann::json::parse(R"({"flows":[
      {"id":"fl-1","name":"orders","dependencies":null,"type":"data_intg_flow"},
      {"id":"pl-1","name":"orders","dependencies":null,"type":"sequence_job"},
      {"id":"pl-2","name":"nightly","dependencies":null,"type":"sequence_job"}]})"));
  EXPECT_EQ(sent[0].header("Accept"), "application/octet-stream");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json;charset=utf-8");
}

TEST_F(MigrationArchives, ZipFlagsQueryHeaderAndMode) {
  Names();
  platform_->AddRoute("POST", std::string(kZipExport), {Answer::Text(200, "PK")});
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::map<std::string, std::string> query;
    unsigned mode;
  };
  const Case cases[] = {
      {"defaults: secrets kept, owner only", {},
       {{"remove_secrets", "false"}, {"include_dependencies", "true"}, {"include_data_assets", "false"}}, 0600},
      // An export archive is its owner's alone, secrets removed or not.
      {"every switch", {"--no-secrets", "--no-deps", "--include-data-assets"},
       {{"remove_secrets", "true"}, {"include_dependencies", "false"}, {"include_data_assets", "true"}}, 0600},
  };
  // A fixed mask makes the mode check independent of the caller's shell. With 022 a plainly
  // created file would get 0644, so 0600 can only come from the command.
  const mode_t old = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives "defau.zip" and "every.zip", so each row creates a new file and its mode is not
    // inherited from an earlier one. A new row needs a name that differs in its first five
    // characters.
    const std::string zip = Path(std::string(c.name).substr(0, 5) + ".zip");
    std::vector<std::string> args = {"-P", "p-1", "-n", "orders", "--file-name", zip};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = Exec("export-zip", args);
    EXPECT_EQ(o.status, 0) << o.err;
    auto want = c.query;
    want["project_id"] = "p-1";
    EXPECT_EQ(Query(Sent("POST", kZipExport).back()), want);
    EXPECT_EQ(Sent("POST", kZipExport).back().header("ML-Instance-ID"), "");
    struct stat st {};
    ASSERT_EQ(stat(zip.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
  }
  umask(old);
  // Set only after the loop, whose rows expect the header to be empty; TearDown removes it.
  setenv("HALDEN_MACHINE_LEARNING_INSTANCE_ID", "ml-7", 1);
  // The space has no flows or pipelines listed, so the pipeline is named by id, which the
  // fixture's route answers in any scope.
  Outcome o = Exec("export-zip", {"-S", "s-1", "--pipeline-id", "pl-2", "--file-name", Path("space.zip")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Sent("POST", kZipExport).back().header("ML-Instance-ID"), "ml-7");
  EXPECT_EQ(Query(Sent("POST", kZipExport).back()).count("space_id"), 1u);
}

TEST_F(MigrationArchives, ZipFailuresLeaveNoFile) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<Answer> answers;
    std::string err;
  };
  // Rows without answers must fail before the POST, so no export route is set for them. The last
  // row is the hard one: status 200 arrives, then the connection closes inside a body of 100000
  // bytes, when writing may already have begun, and still no file may remain.
  const Case cases[] = {
      {"nothing named", {}, {}, "Atleast one of name,id,pipeline,pipeline-id must be specified"},
      {"an unknown flow", {"--name", "nope"}, {}, "Error finding Flow"},
      {"an unknown pipeline", {"--pipeline", "nope"}, {}, "Error finding Pipeline"},
      {"404", {"--name", "orders"}, {Answer::Json(404, R"({"errors":[{"message":"gone"}]})")}, "Call returned Error: 404"},
      {"a body cut short", {"--name", "orders"}, {{.status = 200, .body = std::string(100000, 'z'), .close_mid_body = true}},
       "Error writing to Exportzip file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Names();
    if (!c.answers.empty()) platform_->AddRoute("POST", std::string(kZipExport), c.answers);
    const std::string zip = Path("failed.zip");
    std::vector<std::string> args = {"-P", "p-1", "--file-name", zip};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = Exec("export-zip", args);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    EXPECT_FALSE(std::filesystem::exists(zip));
    if (c.answers.empty()) { EXPECT_TRUE(Sent("POST", kZipExport).empty()); }
  }
  // Nothing in this test writes to the directory itself, so any entry left here, a temporary file
  // under another name included, comes from a failed export.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) ADD_FAILURE() << entry.path();
}

// ---- project export ----

std::string Export(const std::string& state, const std::string& tally = "", const std::string& more = "") {
  // Works like Import: an empty tally is left out, and more must begin with a comma because it is
  // added inside the entity.
  return R"({"metadata":{"url":"u","project_id":"p-1","project_name":"Churn","created_at":"2023-08-10T12:34:56.789Z","created_by":"me"},)"
         R"("entity":{"status":")" +
         state + "\"" + (tally.empty() ? "" : R"(,"tally":)" + tally) + more + "}}";
}
std::string ExportTally(int total, int completed, int failed) {
  return fmt::format(R"({{"total":{},"completed":{},"failed":{},"skipped":0}})", total, completed, failed);
}

TEST_F(MigrationArchives, ExportProject) {
  // The flows arrive as b, z, a, c and are printed as a, b, z. c is left out because it completed;
  // a has no errors and prints only its name; the empty second error of z prints as "Nil". An
  // orchestration_flow is shown as a pipeline.
  const std::string failed =
      R"(,"failed_flows":[)"
      R"({"name":"b","type":"data_intg_flow","status":"failed","errors":[{"description":"bad b"}]},)"
      R"({"name":"z","type":"orchestration_flow","status":"completed_with_error","errors":[{"description":"bad z"},{}]},)"
      R"({"name":"a","type":"data_intg_flow","status":"completed_with_error"},)"
      R"({"name":"c","type":"data_intg_flow","status":"completed"}])";
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::vector<Answer> polls;
    std::string out;  // after the waiting line
    int status;
    bool downloads;
  };
  // A file name alone makes the command wait, and a first poll answered with 500 does not stop it.
  // Completion with failed flows prints 2 and exits with 1, yet the archive is still saved. No
  // progress line is printed when the tally is missing or its total is 0.
  const Case cases[] = {
      {"without waiting", {}, {}, "\nStatus code =  0\n", 0, false},
      {"with a file: waits without limit, failed flows sorted",
       {"--file-name", "project.zip"},
       {Answer::Json(500, "{}"), Answer::Json(200, Export("running", ExportTally(4, 1, 0))),
        Answer::Json(200, Export("completed", ExportTally(4, 3, 1), failed))},
       "T: Project export status: running, total: 4, completed: 1, failed: 0, skipped: 0.\n"
       "T: Project export status: completed, total: 4, completed: 3, failed: 1, skipped: 0.\n"
       "Errors:\n\tVelder Flow: a\n\tVelder Flow: b\n\t\tbad b\n\tPipeline: z\n\t\tbad z\n\t\tNil\n"
       "\nStatus code =  2\n",
       1, true},
      {"waits without a file: nothing downloaded",
       {"--wait", "-1"},
       {Answer::Json(200, Export("completed", ExportTally(0, 0, 0)))},
       "\nStatus code =  0\n", 0, false},
      {"failed", {"--wait", "-1"}, {Answer::Json(200, Export("failed"))}, "\nStatus code =  1\n", 1, false},
      {"cancelled", {"--wait", "-1"}, {Answer::Json(200, Export("canceled"))}, "\nStatus code =  4\n", 1, false},
      {"the time limit", {"--wait", "-5"}, {Answer::Json(200, Export("running"))},
       "Timeout occurred, please use save-project-export manually to save the project.\n\nStatus code =  3\n", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    platform_->AddRoute("POST", std::string(kExport), {Answer::Json(200, Export("running"))});
    if (!c.polls.empty()) platform_->AddRoute("GET", std::string(kExportStatus), c.polls);
    // Offered in every row, so a count of 0 downloads shows that the command did not ask, not that
    // it could not.
    platform_->AddRoute("GET", std::string(kExport), {Answer::Text(200, "PK-project")});
    std::vector<std::string> args = {"-P", "p-1"};
    // The bare name in the table stands for a path in the test's own directory and is replaced
    // here; other flags pass unchanged.
    for (const std::string& f : c.flags) args.push_back(f == "project.zip" ? Path(f) : f);
    Outcome o = Exec("export-project", args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(Untimed(o.out), "T: Waiting until export finishes, Status: running\n" + c.out);
    EXPECT_EQ(Sent("GET", kExport).size(), c.downloads ? 1u : 0u);
    if (c.downloads) { EXPECT_EQ(ReadFile(Path("project.zip")), "PK-project"); }
    if (c.polls.empty()) { EXPECT_TRUE(Sent("GET", kExportStatus).empty()); }
    // at(0) throws when no POST was recorded, which fails the test instead of reading past the
    // end.
    EXPECT_EQ(Query(Sent("POST", kExport).at(0)), (std::map<std::string, std::string>{{"project_id", "p-1"}, {"include_data_assets", "false"}}));
  }
}

TEST_F(MigrationArchives, SaveExportProjectDownloads) {
  const std::string file = Path("saved.zip");
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    size_t requests;
    std::string err;  // empty: saved
  };
  // A 500 with the body writer text means that the archive is gone, so it ends after 1 request.
  // Other errors are tried again, up to 10 requests, and the last message is reported. Two 503
  // answers followed by a 200 make 3 requests.
  const Case cases[] = {
      {"already taken: at once",
       {Answer::Text(500, "No message body writer has been found for class X")},
       1, "Unable to retrieve export file: File may have already been downloaded"},
      {"failing: ten tries, the last error", {Answer::Json(503, R"({"errors":[{"message":"not yet"}]})")}, 10,
       "not yet"},
      {"fails twice, then saved", {Answer::Json(503, "{}"), Answer::Json(503, "{}"), Answer::Text(200, "PK-saved")}, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    platform_->AddRoute("GET", std::string(kExport), c.answers);
    Outcome o = Exec("save-export-project", {"-P", "p-1", "--file-name", file});
    EXPECT_EQ(Sent("GET", kExport).size(), c.requests);
    if (c.err.empty()) {
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(o.out, "\nStatus code = 0\n");
      EXPECT_EQ(ReadFile(file), "PK-saved");
      // Removed so that the next row starts without the file and the directory check at the end
      // finds nothing.
      std::filesystem::remove(file);
    } else {
      EXPECT_EQ(o.status, 1);
      EXPECT_NE(o.err.find("Error fetching export project"), std::string::npos) << o.err;
      EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
      EXPECT_FALSE(std::filesystem::exists(file));
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) ADD_FAILURE() << entry.path();
}

TEST_F(MigrationArchives, GetAndStopExportProject) {
  platform_->AddRoute("GET", std::string(kExportStatus), {Answer::Json(200, Export("running", ExportTally(4, 1, 0)))});
  Outcome o = Exec("get-export-project", {"-P", "p-1"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Project export status: running, tally 1/4 complete.\nStatus code = 0\n");
  struct Case {
    std::vector<std::string> flags;
    std::set<std::string> keys;
  };
  // By default only the entity's members are printed, at the top level; --with-metadata prints the
  // whole answer, with the entity one level down. Key sets are compared whole, so times the answer
  // did not carry must still be present.
  const Case cases[] = {
      {{"--output", "json"}, {"status", "start_time", "end_time", "elapsed_time", "failed_flows", "tally"}},
      {{"--output", "json", "--with-metadata"}, {"metadata", "entity"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-P", "p-1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    o = Exec("get-export-project", args);
    EXPECT_EQ(o.status, 0) << o.err;
    // The status line follows the JSON on the same stream, so it is cut off before parsing; the
    // assertion keeps the subtraction from wrapping when the output is shorter.
    const std::string tail = "\n\nStatus code = 0\n";
    ASSERT_TRUE(o.out.ends_with(tail)) << o.out;
    auto doc = nlohmann::json::parse(o.out.substr(0, o.out.size() - tail.size()));
    std::set<std::string> keys;
    for (const auto& [k, v] : doc.items()) keys.insert(k);
    EXPECT_EQ(keys, c.keys);
    const auto& tally = c.keys.count("tally") ? doc["tally"] : doc["entity"]["tally"];
    // The scripted tally has no sequence_jobs_total, so the 0 is filled in by the command. A
    // missing end_time, by contrast, is written as null.
    EXPECT_EQ(tally["sequence_jobs_total"], 0) << "every member of the tally is written";
    EXPECT_TRUE(doc.contains("status") ? doc["end_time"].is_null() : doc["entity"]["end_time"].is_null());
  }

  platform_->AddRoute("DELETE", std::string(kExport), {Answer::Text(200, "OK\n")});
  o = Exec("stop-export-project", {"-S", "s-1"});
  EXPECT_EQ(o.status, 0) << o.err;
  // The body is printed as a list of decimal byte values: "OK\n" is 79, 75, 10.
  EXPECT_EQ(o.out, "[79 75 10]\n\nStatus code = 0\n");
  EXPECT_EQ(Query(Sent("DELETE", kExport).back()), (std::map<std::string, std::string>{{"space_id", "s-1"}}));
  // Takes the place of the answer above, to show that an empty body prints as an empty list.
  platform_->AddRoute("DELETE", std::string(kExport), {Answer::Text(200, "")});
  o = Exec("stop-export-project", {"-P", "p-1"});
  EXPECT_EQ(o.out, "[]\n\nStatus code = 0\n");
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
