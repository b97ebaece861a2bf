// The asset `export` and `import` groups in process against the local test platform: requests
// on the wire, use lines, export start's waiting and archive, the import waits, the wait
// commands' required flags, the time-limit sender and the example texts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "clisdk/cindral/terminal/colors.h"
#include "core/base_service.h"
#include "core/context.h"
#include "core/http.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/commands/projectv2/projectv2_commands.h"
#include "plugin/commands/spacev2/exports.h"
#include "utils/extended_utils.h"
#include "utils/wait.h"

namespace tessel::plugin::commands::spacev2 {
namespace {

using fake::Answer;
using std::chrono::milliseconds;

// Builds the JSON of one export or import record. The doubled braces come out as single ones, and
// extra_status lands right after the state's closing quote, so it must be empty or begin with a
// comma. Record("e1", "failed", kFailure) gives a status object holding "state":"failed" followed
// by "failure":{...}, while the id goes into metadata beside the fixed space s1. The format
// arguments follow their places in the text, with id last although it is the first parameter.
std::string Record(std::string_view id, std::string_view state, std::string_view extra_status = "") {
  return fmt::format(R"({{"entity":{{"status":{{"state":"{}"{}}}}},"metadata":{{"id":"{}","space_id":"s1"}}}})", state,
                     extra_status, id);
}
// The id is fixed to e1 because the polling routes and the expected request lines of the tests are
// written for /v2/asset_exports/e1. The state alone decides whether a wait goes on.
Answer Export(std::string_view state, std::string_view extra = "") {
  return Answer::Json(200, Record("e1", state, extra));
}
// The import counterpart, with id i1 to match the routes under /v2/asset_imports/i1.
Answer Import(std::string_view state, std::string_view extra = "") {
  return Answer::Json(200, Record("i1", state, extra));
}
// The failure of a failed run, with two entries.
constexpr std::string_view kFailure =
    R"(,"failure":{"trace":"t","errors":[{"code":"E1","message":"M"},{"code":"E2","message":"N"}]})";
// The error answer for refused requests and failed polls. The tests look for its message, "disk on
// fire", in the error output to see that the service's own text reaches the user.
Answer Broken() {
  return Answer::Json(500, R"({"trace":"t","errors":[{"code":"internal","message":"disk on fire"}]})");
}

// Runs each command line in process: SetUp points the package's settings at a local platform, Exec
// builds a new command tree over the shared u_ and runs it, and the test then reads the streams,
// the recorded requests and the pause count. Settings outside the fixture are changed for the run
// and put back in TearDown.
class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    clisdk::terminal::SetColorsEnabled(false);
    ASSERT_TRUE(platform_.Start());
    // The platform has to be started first, since its URL is taken here, and the settings have to
    // be in place before a command or InitializeServiceInstance makes a client from them.
    lib::props::Set("SPACE_URL", platform_.http_url());
    lib::props::Set("SPACE_AUTH_TYPE", "noauth");
    // Reset on both sides of a test, so that a client made for an earlier platform's URL does not
    // serve this one.
    ResetPackageState();
    u_ = std::make_unique<utils::ExtendedUtils>(clisdk::terminal::NewUI(in_, out_, err_));
    // A reference to settings shared beyond this fixture. The copy into saved_ must come before
    // sleep is replaced, or TearDown would put the replacement back.
    utils::WaitSettings& s = utils::GetWaitSettings();
    saved_ = s;
    // Counts the pause instead of taking it, so waits of several polls finish at once and
    // ImportWaits can check how many pauses were made.
    s.sleep = [this](milliseconds) { ++pauses_; };
  }
  // The sleep function installed by SetUp holds this fixture's address, so it must be out of the
  // shared settings before the fixture is destroyed.
  void TearDown() override {
    utils::GetWaitSettings() = saved_;
    lib::props::Unset("SPACE_URL");
    lib::props::Unset("SPACE_AUTH_TYPE");
    ResetPackageState();
  }

  // The two groups as the asset tree mounts them, with --output and the --async the core adds.
  std::unique_ptr<lib::cli::Command> Tree() {
    // A new tree for each call, while the variables its flags write to live in u_ and outlast it.
    // The checks inside are EXPECT, not ASSERT, because a fatal assertion cannot be used in a
    // function that returns a value.
    auto root = std::make_unique<lib::cli::Command>("asset [command] [options]");
    EXPECT_TRUE(
        root->AddFlag({.name = "output", .def = "table", .persistent = true, .target = u_->ExposeOutputFormatVar()}));
    root->AddCommand(GetExportGroup(*u_));
    root->AddCommand(GetImportGroup(*u_));
    // The keys name the group that receives each wait command: UseLines finds them as `export
    // wait` and `import wait`. The groups must already be under root when the commands are
    // injected.
    std::map<std::string, std::unique_ptr<lib::cli::Command>> waits;
    waits["export"] = GetAssetExportsWaitCommand(*u_);
    waits["import"] = GetAssetImportsWaitCommand(*u_);
    u_->InjectCommands(*root, std::move(waits));
    // Comes after the groups and the wait commands are in place, so the walk sees the whole tree.
    AddAsync(*root);
    root->SetSilenceErrors(true);
    root->SetSilenceUsage(true);
    return root;
  }
  // Walks the tree depth first and gives --async to each child whose annotation is exactly "true".
  // The command passed in is not examined itself, just its descendants. The flags share one target
  // variable in u_, which is why Exec clears it before a run.
  void AddAsync(lib::cli::Command& command) {
    for (const auto& child : command.children()) {
      auto a = child->Annotation("x-cli-generate-async-handler");
      if (a && *a == "true") {
        EXPECT_TRUE(
            child->AddFlag({.kind = lib::cli::FlagKind::kBool, .name = "async", .target = u_->ExposeAsyncVar()}));
      }
      // Outside the condition, so a group without the annotation is still searched for commands
      // that have it.
      AddAsync(*child);
    }
  }

  // The exit status of one run; the parser's own failure lands in parse_error_.
  int Exec(const std::vector<std::string>& args) {
    // What one run leaves behind is cleared first, because tests call Exec in a loop on the same
    // fixture and read the streams, pauses and requests as those of the latest run.
    out_.str("");
    err_.str("");
    pauses_ = 0;
    parse_error_.reset();
    // Drops the requests of the previous run, which Sent() would otherwise list again. Tests add
    // routes before calling Exec and count on those routes still answering afterwards.
    platform_.Clear();
    *u_->ExposeAsyncVar() = false;
    // An --output-file given in one case stays in u_ beyond its tree; without this, a later case
    // that names no file would inherit it.
    u_->ExposeOutputFilenameVar()->clear();
    // The output format is not reset by hand above: the new tree registers --output again with its
    // default, table.
    auto root = Tree();
    // A command that ends the process does so by throwing ProcessExit, which becomes the return
    // value here. A command line the parser refuses returns 0 with parse_error_ set, so a 0 alone
    // does not prove that the command ran.
    try {
      auto result = root->Execute(args);
      if (!result.status) parse_error_ = result.status.error().message();
      return 0;
    } catch (const utils::ProcessExit& e) {
      return e.code;
    }
  }
  // One entry per request in the order recorded, query included, such as "GET
  // /v2/asset_exports?limit=5&space_id=s1". Comparing the whole list therefore catches extra,
  // missing and reordered requests.
  std::vector<std::string> Sent() const {
    std::vector<std::string> sent;
    for (const auto& r : platform_.Requests()) sent.push_back(r.method + " " + r.target);
    return sent;
  }
  std::string Path(const std::string& name) const { return home_.File(name); }
  // Reads in binary so the bytes are compared as stored. A file that cannot be opened gives an
  // empty string, so callers check separately that it exists.
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fake::TempHome home_;
  fake::Platform platform_;
  std::istringstream in_;
  std::ostringstream out_, err_;
  // Declared after the streams it writes to, and so destroyed before them.
  std::unique_ptr<utils::ExtendedUtils> u_;
  // The wait settings as they were before SetUp, written back whole by TearDown.
  utils::WaitSettings saved_;
  // Calls of the replaced sleep during the latest Exec.
  int pauses_ = 0;
  // Empty when Execute reported no failure, and also when the run ended through ProcessExit, so it
  // complements the exit status.
  std::optional<std::string> parse_error_;
};

TEST_F(Exports, RequestsOnTheWire) {
  // One answer for any method and path: even lists and imports get the e1 export record. That is
  // enough here, since the test looks at what is sent, and the download simply stores this record
  // as its content.
  platform_.AddRoute("*", "/*", {Answer::Json(200, Record("e1", "completed"))});
  { std::ofstream(Path("archive.zip")) << "PK"; }
  struct Case {
    std::vector<std::string> args;
    // An empty body means the body is not compared, as for import start, where the content sent is
    // the uploaded file.
    std::string sent, body;
  } cases[] = {
      {{"export", "list", "--space-id", "s1", "--limit", "5"}, "GET /v2/asset_exports?limit=5&space_id=s1", ""},
      {{"export", "start", "--space-id", "s1", "--name", "n", "--assets", R"({"all_assets":true})", "--async"},
       "POST /v2/asset_exports?space_id=s1",
       "{\"assets\":{\"all_assets\":true},\"name\":\"n\"}\n"},
      {{"export", "cancel", "--export-id", "e1", "--project-id", "p1", "--hard-delete=false"},
       "DELETE /v2/asset_exports/e1?hard_delete=false&project_id=p1",
       ""},
      {{"export", "get", "--export-id", "e1", "--catalog-id", "c1"}, "GET /v2/asset_exports/e1?catalog_id=c1", ""},
      {{"export", "download", "--export-id", "e1", "--space-id", "s1", "--output-file", Path("out.zip")},
       "GET /v2/asset_exports/e1/content?space_id=s1",
       ""},
      {{"import", "list", "--project-id", "p1", "--start", "t"}, "GET /v2/asset_imports?project_id=p1&start=t", ""},
      {{"import", "start", "--space-id", "s1", "--import-file", Path("archive.zip"), "--async"},
       "POST /v2/asset_imports?space_id=s1",
       ""},
      {{"import", "cancel", "--import-id", "i1", "--space-id", "s1"}, "DELETE /v2/asset_imports/i1?space_id=s1", ""},
      {{"import", "get", "--import-id", "i1", "--space-id", "s1"}, "GET /v2/asset_imports/i1?space_id=s1", ""},
  };
  // Both start cases pass --async, since otherwise polling would add requests to the single one
  // expected. The expected queries are in alphabetical order whatever the order of the flags:
  // --project-id before --hard-delete still gives hard_delete=false&project_id=p1.
  for (const auto& c : cases) {
    std::string what = fmt::format("{}", fmt::join(c.args, " "));
    ASSERT_EQ(Exec(c.args), 0) << what << "\n" << err_.str();
    // Needed besides the exit status, because Exec returns 0 for a command line that failed to
    // parse.
    ASSERT_FALSE(parse_error_) << what << ": " << *parse_error_;
    EXPECT_EQ(Sent(), std::vector<std::string>{c.sent}) << what;
    if (!c.body.empty()) { EXPECT_EQ(platform_.Requests()[0].body, c.body) << what; }
  }
  // The download case is the one that names this file, so its existence shows that the content was
  // written where --output-file points.
  EXPECT_TRUE(std::filesystem::exists(Path("out.zip")));
}

// Export and import records print through their declared fields in every format: no cell of
// nested objects, and the failure entries of the status are kept.
TEST_F(Exports, RecordsPrintThroughTheirFields) {
  // A failed record with its failure entries, used both alone and inside the list answer, so the
  // get and list cases print the same data.
  const std::string one = Record("e1", "failed", kFailure);
  platform_.AddRoute("GET", "/v2/asset_exports/e1", {Answer::Json(200, one)});
  platform_.AddRoute("GET", "/v2/asset_imports/i1", {Answer::Json(200, Record("i1", "completed"))});
  platform_.AddRoute("GET", "/v2/asset_exports", {Answer::Json(200, R"({"total_count":1,"resources":[)" + one + "]}")});
  platform_.AddRoute("GET", "/v2/asset_imports",
                     {Answer::Json(200, R"({"total_count":1,"resources":[)" + Record("i1", "running") + "]}")});
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> out_has;
  } cases[] = {
      {{"export", "get", "--export-id", "e1", "--space-id", "s1"}, {"ID:", "e1", "State:", "failed", "E1", "M"}},
      {{"import", "get", "--import-id", "i1", "--space-id", "s1"}, {"ID:", "i1", "State:", "completed"}},
      {{"export", "list", "--space-id", "s1"}, {"ID", "State", "e1", "failed"}},
      {{"import", "list", "--space-id", "s1"}, {"ID", "State", "i1", "running"}},
      {{"export", "get", "--export-id", "e1", "--space-id", "s1", "--output", "json"},
       {R"("failure": {)", R"("code": "E1")", R"("message": "N")", R"("id": "e1")"}},
      {{"export", "list", "--space-id", "s1", "--output", "yaml"}, {"code: E1", "state: failed", "total_count: 1"}},
  };
  // The cases cover table, JSON and YAML output. The table cases name no format and rely on the
  // default that each new tree sets.
  for (const auto& c : cases) {
    const std::string what = fmt::format("{}", fmt::join(c.args, " "));
    ASSERT_EQ(Exec(c.args), 0) << what << "\n" << err_.str();
    for (const auto& t : c.out_has) EXPECT_NE(out_.str().find(t), std::string::npos) << what << ": " << t << "\n" << out_.str();
    // This placeholder would show that a record was printed as an opaque object instead of through
    // its declared fields.
    EXPECT_EQ(out_.str().find("<Nested Object>"), std::string::npos) << what << "\n" << out_.str();
  }
}

// Compares use lines as whole strings, so the order of flags, the brackets around optional ones
// and the placeholders all count.
TEST_F(Exports, UseLines) {
  auto root = Tree();
  // Two spellings on purpose: the placeholders of the service commands keep the hyphen (SPACE-ID),
  // those of the wait commands have an underscore (SPACE_ID).
  const std::string scope = "[--space-id SPACE-ID] [--project-id PROJECT-ID] [--catalog-id CATALOG-ID]";
  const std::string wait_scope = "[--space-id SPACE_ID] [--project-id PROJECT_ID] [--catalog-id CATALOG_ID]";
  struct Case {
    std::string group, word, use;
  } cases[] = {
      {"export", "list", "list " + scope + " [--start START] [--limit LIMIT]"},
      {"export", "start",
       "start [--assets ASSETS] [--description DESCRIPTION] [--encryption-key ENCRYPTION-KEY] [--format FORMAT] "
       "[--name NAME] " +
           scope},
      {"export", "cancel", "cancel --export-id EXPORT-ID " + scope + " [--hard-delete HARD-DELETE]"},
      {"export", "get", "get --export-id EXPORT-ID " + scope},
      {"export", "download", "download --export-id EXPORT-ID " + scope},
      {"export", "wait", "wait --export-id EXPORT_ID " + wait_scope},
      {"import", "list", "list " + scope + " [--start START] [--limit LIMIT]"},
      {"import", "start",
       "start --import-file IMPORT-FILE [--file-content-type FILE-CONTENT-TYPE] [--encryption-key ENCRYPTION-KEY] "
       "[--format FORMAT] " +
           scope},
      {"import", "cancel", "cancel --import-id IMPORT-ID " + scope + " [--hard-delete HARD-DELETE]"},
      {"import", "get", "get --import-id IMPORT-ID " + scope},
      {"import", "wait", "wait --import-id IMPORT_ID " + wait_scope},
  };
  for (const auto& c : cases) {
    lib::cli::Command* group = root->FindChild(c.group);
    // Fatal, because the next lines dereference the pointer; the same holds for the leaf below.
    ASSERT_NE(group, nullptr) << c.group;
    EXPECT_EQ(group->use(), c.group + " [action]");
    lib::cli::Command* leaf = group->FindChild(c.word);
    ASSERT_NE(leaf, nullptr) << c.group << " " << c.word;
    EXPECT_EQ(leaf->use(), c.use) << c.group << " " << c.word;
  }
  // Export start has its own --output-file, with the text of its waiting archive.
  const lib::cli::Flag* out = root->FindChild("export")->FindChild("start")->LocalFlag("output-file");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->usage(),
            "Wait for an export process to be completed and store exported archive in the provided file path");
  // The space group does not carry them.
  auto space = GetSpaceV2Command(*u_);
  // The groups are mounted by Tree alone, so a space command built by itself must not offer them.
  EXPECT_EQ(space->FindChild("export"), nullptr);
  EXPECT_EQ(space->FindChild("import"), nullptr);
}

// Follows export start from the first record to the stored archive. The start always answers
// pending and the content is always available, so the answers to the polls and the flags decide
// each outcome.
TEST_F(Exports, ExportStartWaits) {
  platform_.AddRoute("POST", "/v2/asset_exports", {Export("pending")});
  platform_.AddRoute("GET", "/v2/asset_exports/e1/content", {Answer::Text(200, "PK-archive")});
  const std::string file = Path("export.zip");
  const std::string poll = "GET /v2/asset_exports/e1?space_id=s1";
  const std::string start = "POST /v2/asset_exports?space_id=s1";
  const std::string content = "GET /v2/asset_exports/e1/content?space_id=s1";
  // The two sides of the limit on failed polls. Five failures followed by a completed record make
  // six polls and exit 0; a sixth failure in a row ends the command with 1.
  std::vector<Answer> six_broken(6, Broken());
  std::vector<Answer> five_broken(5, Broken());
  five_broken.push_back(Export("completed"));
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    // Answers to successive polls, in order: running then completed means two polls before the
    // content is fetched.
    std::vector<Answer> polls;
    int code;
    std::vector<std::string> sent;
    std::vector<std::string> out_has, err_has;
    // Text that must not be printed, used to show that JSON output is not mixed with the "Output
    // written" line.
    std::string out_lacks;
    bool stored;
  } cases[] = {
      {"--async prints the start record without polling",
       {"--async", "--output-file", file, "--output", "json"},
       {Export("completed")},
       0,
       {start},
       {R"("state": "pending")"},
       {},
       "Output written",
       false},
      {"completed: the archive is stored, then the final record",
       {"--output-file", file},
       {Export("running"), Export("completed")},
       0,
       {start, poll, poll, content},
       {"...\nOutput written to " + file + "\n", "ID:", "e1", "State:", "completed"},
       {},
       "",
       true},
      {"completed with JSON output: no written line",
       {"--output-file", file, "--output", "json"},
       {Export("completed")},
       0,
       {start, poll, content},
       {R"("state": "completed")"},
       {},
       "Output written",
       true},
      {"completed without a file: nothing is fetched",
       {"--output", "json"},
       {Export("completed")},
       0,
       {start, poll},
       {R"("state": "completed")"},
       {},
       "",
       false},
      {"failed: the failure entries, no download",
       {"--output-file", file},
       {Export("failed", kFailure)},
       1,
       {start, poll},
       {},
       {"FAILED\nExport e1 failed:\n[E1] M\n[E2] N\n"},
       "",
       false},
      {"failed without failure entries",
       {},
       {Export("failed")},
       1,
       {start, poll},
       {},
       {"Export e1 failed:\nthe export failed without details\n"},
       "",
       false},
      {"canceled is a failure and nothing is downloaded",
       {"--output-file", file},
       {Export("canceled")},
       1,
       {start, poll},
       {},
       {"Export e1 canceled:\nthe export was canceled\n"},
       "",
       false},
      {"an unknown state is named and polling goes on",
       {},
       {Export("queued"), Export("completed")},
       0,
       {start, poll, poll},
       {"Unexpected state \"queued\" of export \"e1\"\n"},
       {},
       "",
       false},
      {"five failed polls are absorbed",
       {"--output", "json"},
       five_broken,
       0,
       {start, poll, poll, poll, poll, poll, poll},
       {R"("state": "completed")"},
       {},
       "",
       false},
      {"six failed polls end the command",
       {},
       six_broken,
       1,
       {start, poll, poll, poll, poll, poll, poll},
       {},
       {"Unable to get export e1:\n", "disk on fire"},
       "",
       false},
  };
  for (const auto& c : cases) {
    // The cases share one path, so an archive stored by an earlier case would make a later one
    // look as if it had stored its own. Removing a file that does not exist is no error.
    std::filesystem::remove(file);
    platform_.AddRoute("GET", "/v2/asset_exports/e1", c.polls);
    std::vector<std::string> args = {"export", "start", "--space-id", "s1"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(Exec(args), c.code) << c.name << "\n" << out_.str() << err_.str();
    // The full order matters: start, then the polls, then the content. A download before the
    // completed poll, or one after a failed or canceled state, would change this list.
    EXPECT_EQ(Sent(), c.sent) << c.name;
    for (const auto& t : c.out_has) EXPECT_NE(out_.str().find(t), std::string::npos) << c.name << "\n" << out_.str();
    for (const auto& t : c.err_has) EXPECT_NE(err_.str().find(t), std::string::npos) << c.name << "\n" << err_.str();
    // A find for an empty text matches at position 0, so cases with nothing to exclude must skip
    // the check.
    if (!c.out_lacks.empty()) {
      EXPECT_EQ(out_.str().find(c.out_lacks), std::string::npos) << c.name << "\n" << out_.str();
    }
    // Checks both directions: the archive is there when it should be, and no file is left by
    // --async, failed or canceled runs.
    EXPECT_EQ(std::filesystem::exists(file), c.stored) << c.name;
    if (c.stored) { EXPECT_EQ(Slurp(file), "PK-archive") << c.name; }
  }
}

// Refusals at either end of the sequence. A refused start gives one request; a refused download
// gives three: the start, one poll that answers completed, and the content request.
TEST_F(Exports, ExportStartFailures) {
  const std::string file = Path("refused.zip");
  struct Case {
    std::string name;
    Answer start, content;
    std::string err_has;
    size_t requests;
  } cases[] = {
      {"a refused start ends before any poll", Broken(), Answer::Text(200, "PK"), "disk on fire", 1},
      {"a refused download of a completed export", Export("pending"), Broken(), "Error downloading exported archive:\n",
       3},
  };
  for (const auto& c : cases) {
    platform_.AddRoute("POST", "/v2/asset_exports", {c.start});
    platform_.AddRoute("GET", "/v2/asset_exports/e1", {Export("completed")});
    platform_.AddRoute("GET", "/v2/asset_exports/e1/content", {c.content});
    EXPECT_EQ(Exec({"export", "start", "--space-id", "s1", "--output-file", file}), 1) << c.name;
    EXPECT_NE(err_.str().find(c.err_has), std::string::npos) << c.name << "\n" << err_.str();
    EXPECT_EQ(platform_.Requests().size(), c.requests) << c.name;
    // Even the refused download must leave no file at the target path, neither an empty one nor
    // one holding the error body.
    EXPECT_FALSE(std::filesystem::exists(file)) << c.name;
  }
}

// Covers import start and both wait commands, which poll until a final state. A failed or canceled
// record exits with 1, with the reasons on the error stream and the "Error response body" heading
// on the output stream.
TEST_F(Exports, ImportWaits) {
  { std::ofstream(Path("archive.zip")) << "PK"; }
  // The start itself answers pending, so the final state in each start case has to come from the
  // polls.
  platform_.AddRoute("POST", "/v2/asset_imports", {Import("pending")});
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<Answer> polls;
    int code;
    // Polls expected over both routes, from which the expected number of pauses follows.
    size_t polls_made;
    std::vector<std::string> out_has, err_has;
  } cases[] = {
      {"start waits until completed",
       {"import", "start", "--space-id", "s1", "--import-file", Path("archive.zip"), "--output", "json"},
       {Import("running"), Import("completed")},
       0,
       2,
       {R"("state": "completed")"},
       {}},
      {"start ending failed reports the failure entries, the record as error body",
       {"import", "start", "--space-id", "s1", "--import-file", Path("archive.zip")},
       {Import("failed", kFailure)},
       1,
       1,
       {"Error response body"},
       {"FAILED\n[E1] M\n[E2] N\n", "i1", "E1"}},
      {"start ending failed without entries says so",
       {"import", "start", "--space-id", "s1", "--import-file", Path("archive.zip")},
       {Import("failed")},
       1,
       1,
       {"Error response body"},
       {"FAILED\nthe import failed without details\n"}},
      {"wait settles when completed",
       {"import", "wait", "--import-id", "i1", "--space-id", "s1", "--output", "json"},
       {Import("pending"), Import("completed")},
       0,
       2,
       {R"("state": "completed")"},
       {}},
      {"wait on a canceled import fails",
       {"import", "wait", "--import-id", "i1", "--space-id", "s1"},
       {Import("canceled")},
       1,
       1,
       {"Error response body"},
       {"the import was canceled", "canceled"}},
      {"export wait on a failed export reports its failure without fetching",
       {"export", "wait", "--export-id", "e1", "--space-id", "s1"},
       {Export("failed", kFailure)},
       1,
       1,
       {"Error response body"},
       {"FAILED\n[E1] M\n[E2] N\n", "e1", "E2"}},
  };
  for (const auto& c : cases) {
    // Both routes get the case's answers because the table mixes import and export commands. A
    // command polls one of them, so the sum below is its own poll count.
    platform_.AddRoute("GET", "/v2/asset_imports/i1", c.polls);
    platform_.AddRoute("GET", "/v2/asset_exports/e1", c.polls);
    EXPECT_EQ(Exec(c.args), c.code) << c.name << "\n" << out_.str() << err_.str();
    size_t polls = platform_.Requests("GET", "/v2/asset_imports/i1").size() +
                   platform_.Requests("GET", "/v2/asset_exports/e1").size();
    EXPECT_EQ(polls, c.polls_made) << c.name;
    // A pause falls between two polls, not before the first or after the last: two polls give one
    // pause, and a single poll gives none.
    EXPECT_EQ(pauses_, static_cast<int>(c.polls_made) - 1) << c.name;
    // Waiting for an export does not download it; fetching the archive belongs to export start
    // with --output-file and to export download.
    EXPECT_TRUE(platform_.Requests("GET", "/v2/asset_exports/e1/content").empty()) << c.name;
    for (const auto& t : c.out_has) EXPECT_NE(out_.str().find(t), std::string::npos) << c.name << "\n" << out_.str();
    for (const auto& t : c.err_has) EXPECT_NE(err_.str().find(t), std::string::npos) << c.name << "\n" << err_.str();
  }
}

// The required flag is checked before the command does its work: the run returns 0 with a parser
// message naming the flag, and no request goes out.
TEST_F(Exports, WaitCommandsRequireTheirId) {
  struct Case {
    std::string group, flag;
  } cases[] = {{"export", "export-id"}, {"import", "import-id"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Exec({c.group, "wait", "--space-id", "s1"}), 0);
    // Fatal, since the message is dereferenced on the next line.
    ASSERT_TRUE(parse_error_) << c.group;
    EXPECT_EQ(*parse_error_, fmt::format("required flag(s) \"{}\" not set", c.flag));
    EXPECT_TRUE(platform_.Requests().empty());
  }
}

// The sender sets its own time limit on the shared HTTP client for one call and must put the old
// one back, whether the call returns an error or throws. A limit left behind would apply to later
// requests of the same client.
TEST_F(Exports, TimeLimitRestoredOnEveryWayOut) {
  // Nothing listens on the port: the request fails at the transport.
  lib::props::Set("SPACE_URL", "http://127.0.0.1:1");
  // Built after SPACE_URL is changed, because the client takes its address from that setting.
  InitializeServiceInstance(Declarations(), *u_);
  ASSERT_TRUE(ServiceInstance());
  auto http = ServiceInstance()->Service->GetHTTPClient();
  ASSERT_TRUE(http);
  // A value that differs from both limits used below, so a restore that did not happen cannot pass
  // unnoticed.
  http->timeout = milliseconds(7000);
  // Filled inside the wrapped call. If the inner sender never ran it would stay empty, and an
  // empty optional does not equal 0 ms.
  std::optional<milliseconds> seen;
  RequestSenderWithCustomTimeout failing{[&](void* o) {
                                           // Read while the request is being sent, the moment at
                                           // which the sender's limit of 0 must be in force
                                           // instead of 7000.
                                           seen = http->timeout;
                                           auto r = ServiceInstance()->ExportsStartWithContext(
                                               core::Context::Background(),
                                               static_cast<const sdk::spacev2::ExportsStartOptions*>(o));
                                           return pattern::SendOutcome{r.response, r.error};
                                         },
                                         milliseconds(0)};
  sdk::spacev2::ExportsStartOptions options;
  pattern::SendOutcome out = failing(&options);
  // The failed request comes back as a value in the outcome, so this is the ordinary way out; the
  // throwing one follows.
  EXPECT_TRUE(out.error.has_value());
  EXPECT_EQ(seen, milliseconds(0));
  EXPECT_EQ(http->timeout, milliseconds(7000));

  // The inner sender leaves by exception, as a command that ends the process does. Restoring the
  // limit must therefore happen during unwinding, not in a statement after the call.
  RequestSenderWithCustomTimeout ending{[&](void*) -> pattern::SendOutcome { throw utils::ProcessExit{1}; },
                                        milliseconds(120000)};
  EXPECT_THROW(ending(&options), utils::ProcessExit);
  // Still 7000 and not 120000, although the call never returned normally.
  EXPECT_EQ(http->timeout, milliseconds(7000));
}

// Checks one example in full for its layout, with a backslash at the end of each continued line
// and none after the last, and then the parts of other examples that show how values are written.
TEST_F(Exports, ExampleTexts) {
  auto root = Tree();
  EXPECT_EQ(root->FindChild("export")->FindChild("get")->example(),
            "   tessel space export get \\\n"
            "    --export-id=5f0c2b7e-3d1a-4c8e-9b6f-2a7d4e1c8b90 \\\n"
            "    --space-id=5f0c2b7e-3d1a-4c8e-9b6f-2a7d4e1c8b90 \\\n"
            "    --project-id=5f0c2b7e-3d1a-4c8e-9b6f-2a7d4e1c8b90 \\\n"
            "    --catalog-id=5f0c2b7e-3d1a-4c8e-9b6f-2a7d4e1c8b90");
  // JSON values stand in single quotes; numbers and switches bare.
  const std::string start(root->FindChild("export")->FindChild("start")->example());
  // The single quotes let a shell pass the JSON, with its double quotes, as one word. The trailing
  // backslash in the expected text shows that another flag follows.
  EXPECT_NE(
      start.find("    --assets='{\"all_assets\":true,\"asset_ids\":[\"example\"],\"asset_types\":[\"example\"]}' \\\n"),
      std::string::npos)
      << start;
  EXPECT_NE(std::string(root->FindChild("export")->FindChild("list")->example()).find("    --limit=10"),
            std::string::npos);
  // Every generated command has one; the first line names the command path.
  auto project = projectv2::GetProjectV2Command(*u_);
  // Checks just the beginning, so these lines hold the command path and layout without fixing the
  // sample values after it.
  EXPECT_TRUE(std::string(project->FindChild("list")->example()).starts_with("   tessel project list \\\n"));
  auto space = GetSpaceV2Command(*u_);
  EXPECT_TRUE(std::string(space->FindChild("member")->FindChild("get")->example())
                  .starts_with("   tessel space member get \\\n    --space-id="));
}

}  // namespace
}  // namespace tessel::plugin::commands::spacev2
