// The `orchestration` group end to end: resolve, flow commit on the wire, the refused parent run
// id, and store-logs read back from the archive it writes.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "e2e/cli_fixture.h"
#include "objstore/dumped_bytes.h"
#include "plugin/commands/orchestration/archive_reader.h"

namespace tessel::e2e {
namespace {

// Runs the orchestration commands against a fake platform and checks the exit status, both output
// streams and the requests that the platform recorded. A test first lays down canned answers with
// Route or AddHandler, then runs the command through RunOrch, then reads the outcome. StoreLogs
// and Uploads build on this fixture and add what their commands need: a chain of catalog answers
// that leads to log files, and storage buckets that accept uploads. Answers set in SetUpTestSuite
// are shared by the tests of that suite, so a test that swaps one has to put it back, while the
// store-logs tests lay their pipeline answers anew.
class Orchestration : public Cli {
 protected:
  // Puts the group name in front of the arguments and switches the group on. Both parameters are
  // copies, so a case's own list is left as it was and can still be printed or reused. The switch
  // is assigned last and wins over an entry of the same name in env.
  static Outcome RunOrch(std::vector<std::string> args, Env env = {}) {
    args.insert(args.begin(), "orchestration");
    env["TESSEL_ENABLE_ORCHESTRATION"] = "1";
    return Run(args, env);
  }
};

TEST_F(Orchestration, ResolvePrintsTheBareText) {
  // The second row shows the three ways a value goes in: a plain placeholder escapes the quote of
  // x"y to x\"y, encode turns "a b" into a+b, and raw passes the lone quote through. The lines
  // after "---" are the parameters and are not printed. Each successful result ends with one
  // newline that the text itself need not have.
  struct Case {
    std::string what;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {"no placeholders: the text unchanged", {"resolve", "-p", "oriel://ctx/projects/p-1"}, 0,
       "oriel://ctx/projects/p-1\n", ""},
      {"parameter lines fill the placeholders, each through its helper",
       {"resolve", "--oriel-path", "a/{{ name }}/{{encode q}}/{{raw r}}\n---\nname=x\"y\nq=a b\nr=\"\n"}, 0,
       "a/x\\\"y/a+b/\"\n", ""},
      {"an unknown placeholder is dropped and its helper not checked",
       {"resolve", "--oriel-path", "[{{ nope missing }}]"}, 0, "[]\n", ""},
      {"--output yaml still prints the bare text", {"resolve", "-p", "x: {{v}}\n---\nv=1", "--output", "yaml"}, 0,
       "x: 1\n", ""},
      {"a query applies to the text", {"resolve", "-p", "abc", "-j", "length(@)"}, 0, "3\n", ""},
      {"an unknown helper", {"resolve", "-p", "{{nope v}}\n---\nv=1"}, 1, "",
       Failure("Unable to resolve OrielPath template", "unknown template helper: \"nope\"")},
      {"a parameter line without '='", {"resolve", "-p", "x\n---\nbroken"}, 1, "",
       Failure("Unable to resolve OrielPath template", "Expected '=' in parameter line: broken")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = RunOrch(c.args);
    EXPECT_EQ(o.run.status, c.status) << o.run.err;
    EXPECT_EQ(o.run.out, c.out);
    EXPECT_EQ(o.run.err, c.err);
    // Resolving is purely local, in the failing cases as well as the good ones.
    EXPECT_TRUE(o.api.empty());
  }
}

TEST_F(Orchestration, FlowCommitSendsTheBareRequest) {
  Route("POST", "/apis/v1beta1/pipelines/commit", fake::Answer::Json(200, R"({"id":"pl-1","name":"flow"})"));
  // Both rows must give the same request apart from the project header: p-1 comes straight from
  // the flag, p-2 is taken out of the scope path.
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string project;
  } cases[] = {
      {"--project-id", {"flow", "commit", "--project-id", "p-1", "--flow-id", "f 1", "--output", "json"}, "p-1"},
      {"--oriel-scope fills the project", {"flow", "commit", "--oriel-scope", "oriel://p1/projects/p-2", "--flow-id",
                                           "f 1", "--output", "json"}, "p-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = RunOrch(c.args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    // The fake answers with compact JSON, so the two-space indent shows that the program formats
    // the answer itself.
    EXPECT_EQ(o.run.out, "{\n  \"id\": \"pl-1\",\n  \"name\": \"flow\"\n}\n");
    // Exactly one request also shows that the scope is turned into a project id without a lookup.
    // It is an ASSERT because the next line indexes the list.
    ASSERT_EQ(o.api.size(), 1u);
    const fake::RecordedRequest& r = o.api[0];
    EXPECT_EQ(r.method, "POST");
    // The flow id travels as the query parameter pipelineid, form-encoded: the space of "f 1"
    // becomes a plus sign.
    EXPECT_EQ(r.target, "/apis/v1beta1/pipelines/commit?pipelineid=f+1");
    // The request has no body although it declares a JSON content type.
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("Project-ID"), c.project);
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // nullopt means that the header is absent, which is not the same as present and empty.
    EXPECT_EQ(r.header("ML-Instance-ID"), std::nullopt);
    EXPECT_EQ(r.header("X-Original-User-Agent"), std::nullopt);
    EXPECT_NE(r.header("Authorization"), std::nullopt);
  }
  // A missing flag has to be noticed before the commit goes out, hence the check that nothing was
  // recorded.
  Outcome missing = RunOrch({"flow", "commit", "--project-id", "p-1"});
  EXPECT_EQ(missing.run.status, 1);
  EXPECT_NE(missing.run.err.find("required flag(s) \"flow-id\" not set"), std::string::npos) << missing.run.err;
  EXPECT_TRUE(missing.api.empty());
  // commit is hidden: the flow group lists no command.
  Outcome help = RunOrch({"flow", "--help"});
  EXPECT_EQ(help.run.status, 0);
  EXPECT_EQ(help.run.out.find("commit"), std::string::npos) << help.run.out;
}

TEST_F(Orchestration, CancelJobsRefusesAnIdBeforeAnyRequest) {
  // The id holds spaces and an equals sign, so it reads as an expression and not as one plain id.
  // The project is given and valid in form, which leaves the id as the only reason for the
  // refusal.
  Outcome o = RunOrch({"cancel-jobs", "--parent-job-run-id", "x OR tag=y", "--project-id", "p-1"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.err.find("invalid --parent-job-run-id \"x OR tag=y\""), std::string::npos) << o.run.err;
  EXPECT_TRUE(o.api.empty());
}

// A lookup by name sends the whole name, however long: in the catalog's search query and in the
// connections' name filter, each in double quotes with its escapes.
TEST_F(Orchestration, CopyAssetsLooksUpALongNameWhole) {
  // The two lookups answer with no match. That is enough here: only what the lookup sends is
  // checked, so the status of the command is deliberately not asserted.
  Route("GET", "/v2/projects/p-1", fake::Answer::Json(200, answers::kProject1));
  Route("POST", "/v2/asset_types/data_asset/search", fake::Answer::Json(200, R"({"total_rows":0,"results":[]})"));
  Route("GET", "/v2/connections", fake::Answer::Json(200, R"({"total_count":0,"resources":[]})"));
  // A quote, which the query escapes, then 100 letters of three bytes: a name of 301 bytes.
  std::string letters;
  for (int i = 0; i < 100; ++i) letters += "\xe5\x90\x8d";
  // Both rows expect the same text, a quoted name whose inner quote carries a backslash. In the
  // JSON body each quote and backslash is escaped once more, so the opening "\" appears there as
  // \"\\\", while the GET parameter is compared after URL decoding and shows it as it is.
  struct Case {
    std::string type, method, path, want;
  } cases[] = {
      // the query as the JSON body holds it
      {"data_asset", "POST", "/v2/asset_types/data_asset/search", R"("query":"asset.name:\"\\\")" + letters + R"(\"")"},
      {"connection", "GET", "/v2/connections", "\"\\\"" + letters + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The %22 in the asset path is the leading quote of the name, percent-encoded because the path
    // sits inside a JSON string. The letters are passed as raw bytes.
    Outcome o = RunOrch({"copy-assets", "--assets",
                         "[\"oriel:///projects/p-1/assets?asset_type=" + c.type + "&name=%22" + letters + "\"]",
                         "--target", "oriel:///spaces/s-1"});
    std::vector<std::string> sent;
    for (const auto& r : o.api) {
      if (r.method != c.method || r.path != c.path) continue;
      sent.push_back(c.method == "GET" ? r.QueryParam("entity.name").value_or("<none>") : r.body);
    }
    // One matching request is required before sent[0] is read. On failure the program's own error
    // text explains why no lookup went out.
    ASSERT_EQ(sent.size(), 1u) << o.run.err;
    if (c.method == "GET") {
      EXPECT_EQ(sent[0], c.want);
    } else {
      EXPECT_NE(sent[0].find(c.want), std::string::npos) << sent[0];
    }
    EXPECT_EQ(sent[0].find("bytes)"), std::string::npos) << sent[0];
  }
}

// Reads in binary mode so that archive bytes arrive unchanged. A file that cannot be opened gives
// an empty string, not an error, so a caller has to tell the two apart itself.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The entry names of a ZIP archive (and their contents); none when it is no valid archive.
std::optional<std::vector<std::string>> ZipEntries(const std::string& path, std::vector<std::string>* data = nullptr) {
  // nullopt stands for "not a ZIP" and an empty vector for a valid ZIP without entries. Tests
  // assert the optional first, since an empty archive is a correct result in some of them.
  // Contents are appended to data in the order of the names, so equal indexes belong together.
  auto entries = test_support::ReadArchive(ReadFile(path), test_support::ArchiveKind::kZip);
  if (!entries) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& e : *entries) {
    names.push_back(e.name);
    if (data) data->push_back(e.data);
  }
  return names;
}

// The command walks from pipelines to their jobs, the jobs' runs, the run's asset and at last the
// files beside the asset's attachment. Pipeline lays out one answer for each step of that walk,
// and tests replace single steps afterwards.
class StoreLogs : public Orchestration {
 protected:
  // The facade asks whether the project lives in git before it hands out the catalog client.
  static void SetUpTestSuite() {
    // This static function hides the base's one, which would not run unless it is called here. It
    // comes first because Route needs what the base sets up.
    Orchestration::SetUpTestSuite();
    Route("GET", "/v2/projects/p-1", fake::Answer::Json(200, answers::kProject1));
  }
  // The answers in search are served one after another, one for each page asked for. When the list
  // holds a single answer, later searches get that same answer again, which the repeated bookmark
  // test relies on.
  static void Pipeline(std::vector<fake::Answer> search) {
    Route("POST", "/v2/asset_types/orchestration_flow/search", std::move(search));
    Route("GET", "/v2/jobs", fake::Answer::Json(200, R"({"results":[{"metadata":{"asset_id":"j-1","asset_type":"job","asset_category":"USER"}}]})"));
    // The second run has empty metadata and so no asset id. It must add neither an entry nor a
    // warning.
    Route("GET", "/v2/jobs/j-1/runs",
          fake::Answer::Json(200, R"({"results":[{"metadata":{"asset_id":"r-1","asset_category":"USER"}},{"metadata":{}}]})"));
    // Only the folder of the attachment's key matters: from artifacts/run-7/x the command derives
    // artifacts/run-7/runlogs.json, orchestrationflow.json and pipelinerun.yaml.
    Route("GET", "/v2/assets/r-1",
          fake::Answer::Json(200, R"({"metadata":{"asset_id":"r-1","asset_type":"job_run","asset_category":"USER"},)"
                                  R"("entity":{},"attachments":[{"object_key":"artifacts/run-7/x"}]})"));
  }
  // Builds one page of the pipeline search. Without a bookmark the "next" member is left out
  // altogether, which marks the last page. total_rows stays 1 even for a page without ids, so it
  // says nothing about the length of the page.
  static fake::Answer Flows(std::vector<std::string> ids, std::string bookmark = "") {
    std::string results;
    for (const auto& id : ids)
      results += (results.empty() ? "" : ",") + std::string(R"({"metadata":{"asset_id":")") + id +
                 R"(","asset_type":"orchestration_flow","asset_category":"USER"}})";
    std::string next = bookmark.empty() ? "" : R"("next":{"bookmark":")" + bookmark + R"("},)";
    return fake::Answer::Json(200, "{" + next + R"("total_rows":1,"results":[)" + results + "]}");
  }
  // The tests share this path, so one that must not see an earlier archive removes it before the
  // run.
  static std::string Archive() { return Home() + "/logs.zip"; }
  // Picks the warnings out of a tab-separated log on stderr and returns only the text after the
  // last tab, without time, level or source position. A last line without a newline is not looked
  // at, and a message that held a tab itself would lose its front part.
  static std::vector<std::string> WarningLines(const std::string& err) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1) {
      std::string line = err.substr(at, nl - at);
      if (line.find("\tWARN\t") != std::string::npos) lines.push_back(line.substr(line.rfind('\t') + 1));
    }
    return lines;
  }
};

TEST_F(StoreLogs, AnEmptyProjectGivesAnEmptyArchive) {
  // The older content is no ZIP, so the archive can only be read back below if the command really
  // replaced it.
  std::ofstream(Archive()) << "an older file that is replaced";
  Route("POST", "/v2/asset_types/orchestration_flow/search", fake::Answer::Json(200, R"({"total_rows":0,"results":[]})"));
  Outcome o = RunOrch({"store-logs", "--project-id", "p-1", "--archive-path", Archive()});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "...\n");
  auto names = ZipEntries(Archive());
  // Asserts that there is a readable archive at all. Only then does the emptiness of the list mean
  // "no entries".
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
  auto searches = platform_->Requests("POST", "/v2/asset_types/orchestration_flow/search");
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0].QueryParam("project_id"), "p-1");
  // The request body ends with a newline after the JSON. It is a separate literal because a raw
  // string would take \n as two characters.
  EXPECT_EQ(searches[0].body, R"({"limit":200,"query":"*:*"})" "\n");
}

TEST_F(StoreLogs, StoresTheRunFilesAndWarnsOfAMissingOne) {
  // Page one holds pl-1 and the bookmark b-2, page two is empty and has no bookmark, which ends
  // the walk.
  Pipeline({Flows({"pl-1"}, "b-2"), Flows({})});
  // One handler plays all the run files: the first is missing, the second is complete and the
  // third breaks off, so one run covers the three outcomes.
  platform_->AddHandler("GET", "/v2/asset_files/*", [](const fake::RecordedRequest& r) {
    if (r.path.find("runlogs.json") != std::string::npos) return fake::Answer::Json(404, R"({"errors":[{"message":"no such file"}]})");
    fake::Answer a = fake::Answer::Text(200, "content of " + r.path + std::string(64 * 1024, '.'));
    // The last file breaks off in the middle of its body.
    a.close_mid_body = r.path.find("pipelinerun.yaml") != std::string::npos;
    return a;
  });
  Outcome o = RunOrch({"store-logs", "-p", "p-1", "-a", Archive()});
  // A file that is missing or cut short costs a warning, not the exit status. Entry names that are
  // refused end with status 1 instead, as a later test shows.
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  std::vector<std::string> data;
  auto names = ZipEntries(Archive(), &data);
  ASSERT_TRUE(names);
  // The missing runlogs.json leaves no empty entry behind.
  EXPECT_EQ(*names, (std::vector<std::string>{"artifacts/run-7/orchestrationflow.json", "artifacts/run-7/pipelinerun.yaml"}));
  ASSERT_EQ(data.size(), 2u);
  EXPECT_NE(data[0].find("orchestrationflow.json"), std::string::npos);
  EXPECT_LT(data[1].size(), data[0].size());
  const auto warnings = WarningLines(o.run.err);
  ASSERT_EQ(warnings.size(), 2u) << o.run.err;
  // rfind with position 0 tests for a prefix. The cause after the colon is left open, as its
  // wording is not the point here.
  EXPECT_EQ(warnings[0].rfind("unable to store artifact artifacts/run-7/runlogs.json: ", 0), 0u) << warnings[0];
  // The entry cut short stays, and the warning says so.
  EXPECT_EQ(warnings[1].rfind("unable to store artifact artifacts/run-7/pipelinerun.yaml: ", 0), 0u) << warnings[1];
  EXPECT_NE(warnings[1].find("(the archive keeps a partial entry of "), std::string::npos) << warnings[1];
  // Progress messages go to the log on stderr and so do not mix with the command's standard
  // output.
  EXPECT_NE(o.run.err.find("\tINFO\torchestration/store_logs.cpp:"), std::string::npos) << o.run.err;
  EXPECT_NE(o.run.err.find("Storing pipeline pl-1 logs..."), std::string::npos);
  // The second page of pipelines is asked for with the first's bookmark.
  auto searches = platform_->Requests("POST", "/v2/asset_types/orchestration_flow/search");
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[1].body, R"({"bookmark":"b-2","limit":200,"query":"*:*"})" "\n");
  auto runs = platform_->Requests("GET", "/v2/jobs/j-1/runs");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].QueryParam("limit"), "50");
  EXPECT_EQ(runs[0].QueryParam("project_id"), "p-1");
  auto jobs = platform_->Requests("GET", "/v2/jobs");
  ASSERT_EQ(jobs.size(), 1u);
  // Jobs are found through the pipeline they refer to: its id and its asset type are both sent as
  // filters.
  EXPECT_EQ(jobs[0].QueryParam("asset_ref"), "pl-1");
  EXPECT_EQ(jobs[0].QueryParam("asset_ref_type"), "orchestration_flow");
  EXPECT_EQ(jobs[0].QueryParam("limit"), "200");
}

// Entries are named after the service's object keys: a name the entry rule refuses is neither
// read nor written, and the command ends with status 1 naming each, the other logs kept.
TEST_F(StoreLogs, NamesTheEntryRuleRefusesAreNotWritten) {
  struct Folder {
    std::string json;     // the run folder as the key's JSON text holds it
    std::string printed;  // as the failure names it
  } folders[] = {
      {"run-7", ""},           {"..", ".."},         {".", "."},
      {R"(a\u001b[31m)", R"(a\x1b[31m)"}, {R"(a\u0007)", R"(a\x07)"}, {R"(a\u202e)", R"(a\u202e)"},
      {R"(a\u009b)", R"(a\u009b)"}, {R"(a\u007f)", R"(a\x7f)"}, {R"(a\nb)", R"(a\nb)"},
  };
  Pipeline({Flows({"pl-1"})});
  std::string runs;
  for (size_t i = 0; i < std::size(folders); ++i)
    runs += fmt::format(R"({}{{"metadata":{{"asset_id":"r-{}","asset_category":"USER"}}}})", i ? "," : "", i);
  // Must come after the call to Pipeline, which sets a runs answer of its own for the same path.
  // The asset answer for r-1 is replaced by the loop below in the same way.
  Route("GET", "/v2/jobs/j-1/runs", fake::Answer::Json(200, R"({"results":[)" + runs + "]}"));
  for (size_t i = 0; i < std::size(folders); ++i)
    Route("GET", fmt::format("/v2/assets/r-{}", i),
          fake::Answer::Json(200, fmt::format(R"({{"metadata":{{"asset_id":"r-{}"}},"entity":{{}},)"
                                              R"("attachments":[{{"object_key":"artifacts/{}/x"}}]}})",
                                              i, folders[i].json)));
  platform_->AddHandler("GET", "/v2/asset_files/*", [](const fake::RecordedRequest& r) {
    return fake::Answer::Text(200, "content of " + r.path);
  });
  std::filesystem::remove(Archive());
  // The checks below read the platform's record directly and not through the outcome, so it has to
  // start empty.
  platform_->Clear();
  Outcome o = RunOrch({"store-logs", "-p", "p-1", "-a", Archive()});
  std::string sent;
  for (const auto& r : platform_->Requests()) sent += r.method + " " + r.target + "\n";
  EXPECT_EQ(o.run.status, 1) << o.run.err << sent << o.run.out;
  auto names = ZipEntries(Archive());
  ASSERT_TRUE(names);
  // The sound folder is stored completely and in this order, although it shares the run with eight
  // refused ones.
  EXPECT_EQ(*names, (std::vector<std::string>{"artifacts/run-7/runlogs.json", "artifacts/run-7/orchestrationflow.json",
                                              "artifacts/run-7/pipelinerun.yaml"}));
  // Only the sound folder's files were asked for.
  for (const auto& r : platform_->Requests())
    if (r.path.starts_with("/v2/asset_files/")) {
      EXPECT_NE(r.path.find("run-7"), std::string::npos) << r.target;
    }
  // Builds the expected list in the order of the walk: eight refused folders with three files each
  // make 24 names, beginning with 'artifacts/../runlogs.json'. The count in the message is
  // computed from the same table, so a new row needs no other change.
  std::string list;
  for (size_t i = 1; i < std::size(folders); ++i)
    for (const char* file : {"runlogs.json", "orchestrationflow.json", "pipelinerun.yaml"})
      list += fmt::format("{}'artifacts/{}/{}'", list.empty() ? "" : ", ", folders[i].printed, file);
  EXPECT_NE(o.run.err.find(Failure("Unable to store Halden Pipelines logs",
                                   fmt::format("{} archive entries not written: {}", 3 * (std::size(folders) - 1), list))),
            std::string::npos)
      << o.run.err;
  // No control character of a key reaches the terminal.
  EXPECT_EQ(o.run.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(o.run.err.find('\x07'), std::string::npos);
}

TEST_F(StoreLogs, FailuresOfTheWholeWalk) {
  // A repeated bookmark ends the search: the archive keeps what was stored.
  Pipeline({Flows({"pl-1"}, "b-2")});
  // The single search answer names b-2 as its next page each time. The second page therefore
  // points at itself, and the command has to stop instead of asking forever.
  Outcome o = RunOrch({"store-logs", "-p", "p-1", "-a", Archive()});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.err.find(Failure("Unable to store Halden Pipelines logs",
                                   "the service repeated the page token \"b-2\"")),
            std::string::npos)
      << o.run.err;

  // --pipeline-id whose job listing fails: the command fails, the archive is an empty ZIP.
  Route("GET", "/v2/jobs", fake::Answer::Json(500, R"({"errors":[{"message":"jobs are down"}]})"));
  // Without the removal, the archive of the run above could be mistaken for the result of the next
  // one.
  std::filesystem::remove(Archive());
  o = RunOrch({"store-logs", "-p", "p-1", "-a", Archive(), "--pipeline-id", "pl-1"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.err.find("FAILED\nUnable to store Halden Pipelines logs:\n"), std::string::npos) << o.run.err;
  auto names = ZipEntries(Archive());
  // The archive has to be closed properly on the failure path too: a ZIP without entries is still
  // readable, a file broken off at that point would not be.
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
}

// A full disk (here the file-size limit) fails the command instead of leaving a corrupt archive.
TEST_F(StoreLogs, AnArchiveThatCannotBeWrittenFails) {
  Pipeline({Flows({"pl-1"})});
  // A fixed seed gives the same noise in each run. Random characters from '!' to 'z' compress
  // badly, so three files of 64 KiB stay well above the size limit set below, while repeated text
  // would shrink under it.
  std::mt19937 random(7);
  std::string noise(64 * 1024, ' ');
  for (char& c : noise) c = static_cast<char>('!' + random() % 90);
  platform_->AddHandler("GET", "/v2/asset_files/*", [noise](const fake::RecordedRequest&) { return fake::Answer::Text(200, noise); });
  std::filesystem::remove(Archive());
  platform_->Clear();
  // This test starts the program through a shell instead of RunOrch, so it has to set the switch
  // for the group itself.
  Env env = BaseEnv();
  env["TESSEL_ENABLE_ORCHESTRATION"] = "1";
  // The first argument after the script becomes $0, the program to start, and the rest become
  // "$@". Because of exec, the program takes the shell's place, inherits the limit, and its own
  // status is the one returned.
  testing::RunResult r = testing::RunProgram(
      "/bin/sh", {"-c", "ulimit -f 64 && exec \"$0\" \"$@\"", kTessel, "orchestration", "store-logs", "-p", "p-1", "-a", Archive()},
      env, Home());
  // By default a write beyond the file-size limit raises a signal that ends the process. Status 1
  // together with the report below shows that the program got an ordinary write error and handled
  // it.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("FAILED\nUnable to store Halden Pipelines logs:\n"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(Archive()));
}

// The uploads store into the bucket of the project's (or space's) storage; the local platform
// plays the object store, path-style, and keeps what arrives.
class Uploads : public Orchestration {
 protected:
  static void SetUpTestSuite() {
    Orchestration::SetUpTestSuite();
    // The endpoint in the storage settings is the fake platform's own address, so an upload to
    // bucket pb arrives there as a PUT under /pb/. Project and space have different buckets, which
    // lets a test see which of the two was chosen.
    for (const auto& [kind, id, bucket] : {std::tuple{"projects", "p-7", "pb"}, std::tuple{"spaces", "s-7", "sb"}}) {
      const std::string storage = std::string(R"({"type":"bmcos_object_storage","properties":{"bucket_name":")") + bucket +
                                  R"(","endpoint_url":")" + Url() +
                                  R"(","credentials":{"admin":{"access_key_id":"AK","secret_access_key":"SK"}}}})";
      // A project names its id "guid" and a space names it "id". The kind is wrapped in a string
      // because comparing the bare character pointers would compare addresses.
      const std::string meta = std::string(kind) == "projects" ? R"("metadata":{"guid":")" : R"("metadata":{"id":")";
      Route("GET", std::string("/v2/") + kind + "/" + id,
            fake::Answer::Json(200, "{" + meta + id + R"("},"entity":{"name":"n","storage":)" + storage + "}}"));
    }
    for (const char* bucket : {"/pb/*", "/sb/*"}) {
      fake::Answer stored = fake::Answer::Text(200, "");
      stored.headers.push_back({"ETag", "\"e\""});
      Route("PUT", bucket, stored);
    }
    // The directory must exist before the first run, as the program is pointed at it through
    // TMPDIR and is_empty throws for a path that does not exist.
    std::filesystem::create_directories(TempDir());
  }
  static std::string TempDir() { return Home() + "/tmp"; }
  // Gives the program a temporary directory of its own, so that anything it leaves behind is found
  // by TempDirEmpty.
  static Outcome Upload(std::vector<std::string> args, Env env = {}) {
    env["TMPDIR"] = TempDir();
    return RunOrch(std::move(args), env);
  }
  // Keeps the uploads alone, since the same run also asks for the project or space to learn its
  // storage.
  static std::vector<fake::RecordedRequest> Puts() {
    std::vector<fake::RecordedRequest> puts;
    for (auto& r : platform_->Requests())
      if (r.method == "PUT") puts.push_back(std::move(r));
    return puts;
  }
  static bool TempDirEmpty() { return std::filesystem::is_empty(TempDir()); }
};

TEST_F(Uploads, UploadArtifactPacksTheFileIntoTheScopesBucket) {
  // At 114 characters the name does not fit the 100-byte name field of a tar header, so it has to
  // be carried in another way and still read back whole.
  const std::string long_name = std::string(110, 'm') + ".bin";
  // The key is the path, a slash, the name and ".tgz", joined without tidying: "runs/7" gives
  // runs/7/model.tgz and "runs/7/" gives runs/7//model.tgz. Object keys are plain strings, so the
  // two are different objects.
  struct Case {
    std::string what, name, content, path, key;
    std::vector<std::string> scope;
    std::string bucket;
  } cases[] = {
      {"a file, its key the path, the name and .tgz", "metrics.json", "{\"acc\":0.9}", "runs/7", "runs/7/model.tgz",
       {"--project-id", "p-7"}, "pb"},
      {"a final slash of the path stays", "metrics.json", "x", "runs/7/", "runs/7//model.tgz", {"--space-id", "s-7"}, "sb"},
      {"the project wins over the space; an empty file", "empty.txt", "", "runs/7", "runs/7/model.tgz",
       {"--project-id", "p-7", "--space-id", "s-7"}, "pb"},
      {"a name over 100 bytes", long_name, std::string(3000, 'z'), "runs/7", "runs/7/model.tgz", {"--project-id", "p-7"},
       "pb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = WriteFile(c.name, c.content);
    // Sets the mode explicitly, because the one a new file gets depends on the umask of whoever
    // runs the tests. The same value is expected in the entry.
    std::filesystem::permissions(file, std::filesystem::perms(0640));
    std::vector<std::string> args = {"upload-artifact", "--name", "model", "--file", file, "--path", c.path,
                                     "--progress=false"};
    args.insert(args.end(), c.scope.begin(), c.scope.end());
    Outcome o = Upload(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, "Artifact \"model\" (" + file + ") uploaded to " + c.key + "\nOK\n");
    auto puts = Puts();
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].path, "/" + c.bucket + "/" + c.key);
    EXPECT_EQ(puts[0].header("Content-Type"), "application/gzip");
    auto entries = test_support::ReadArchive(puts[0].body, test_support::ArchiveKind::kTarGz);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    const test_support::ArchiveEntry& t = entries->front();
    EXPECT_EQ(t.name, c.name);
    EXPECT_EQ(t.mode, 0640u);
    EXPECT_EQ(t.size, static_cast<int64_t>(c.content.size()));
    // Time and owner are zero in the entry, so the archive does not depend on when or by whom the
    // file was made. Only the mode is taken over.
    EXPECT_EQ(t.mtime, 0);
    EXPECT_EQ(t.uid, 0);
    EXPECT_EQ(t.gid, 0);
    EXPECT_EQ(t.data, c.content);
    EXPECT_TRUE(TempDirEmpty());
  }
  // --output json: the line still printed, no "OK".
  Outcome json = Upload({"upload-artifact", "--name", "m", "--file", WriteFile("a.txt", "a"), "--path", "p",
                         "--project-id", "p-7", "--output", "json"});
  EXPECT_EQ(json.run.status, 0) << json.run.err;
  EXPECT_EQ(json.run.out.find("OK"), std::string::npos);
}

using test_support::Gunzip;

TEST_F(Uploads, UploadLogStreamsTheLinesAsEntries) {
  // Two lines with different endings: the first must lose its carriage return along with the
  // newline, and the second counts as a line although nothing ends it.
  const std::string log = WriteFile("step.log", "a\r\nb");
  // Without --path the key is artifacts/, the run, the task and step-main.tgz. An unset variable
  // leaves its segment empty but keeps the slashes, hence artifacts///step-main.tgz. With --path
  // the variables play no part.
  struct Case {
    std::string what;
    std::vector<std::string> extra;
    Env env;
    std::string key;
  } cases[] = {
      {"the run and task of the step", {}, {{"TEKTON_PIPELINE_RUN", "run-1"}, {"TEKTON_PIPELINE_TASK", "train"}},
       "artifacts/run-1/train/step-main.tgz"},
      {"both unset: empty segments", {}, {}, "artifacts///step-main.tgz"},
      {"--path is the whole key", {"--path", "logs/x.gz"}, {{"TEKTON_PIPELINE_RUN", "run-1"}}, "logs/x.gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"upload-log", "--file", log, "--project-id", "p-7"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Outcome o = Upload(args, c.env);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, "Log file \"" + log + "\" uploaded to " + c.key + "\nOK\n");
    auto puts = Puts();
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].path, "/pb/" + c.key);
    EXPECT_EQ(puts[0].header("Content-Type"), "application/gzip");
    // The body is the gzipped text itself, with no tar layer around it, even where the key ends in
    // .tgz.
    const std::string text = Gunzip(puts[0].body);
    EXPECT_EQ(text.rfind(R"({"log":"a","timestamp":")", 0), 0u) << text;
    // The entries follow each other directly, with neither a comma nor a newline between the
    // objects. The timestamps vary from run to run, so only the text around them is compared.
    EXPECT_NE(text.find(R"("}{"log":"b","timestamp":")"), std::string::npos) << text;
    EXPECT_TRUE(TempDirEmpty());
  }
  Outcome refused = Upload({"upload-log", "--file", log, "--project-id", "p-7", "--progress"});
  EXPECT_EQ(refused.run.status, 1);
  EXPECT_NE(refused.run.err.find("unknown flag: --progress"), std::string::npos) << refused.run.err;
}

TEST_F(Uploads, FailuresLeaveNoTemporaryFile) {
  fake::Answer refused = fake::Answer::Text(500, "<Error><Code>InternalError</Code><Message>disk on fire</Message></Error>");
  // Replaces the suite's answer for the project bucket, and the end of the test sets it back.
  Route("PUT", "/pb/*", refused);
  const std::string file = WriteFile("m.bin", "model");
  Outcome o = Upload({"upload-artifact", "--name", "m", "--file", file, "--path", "p", "--project-id", "p-7"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.err.find("FAILED\nError uploading file:\n"), std::string::npos) << o.run.err;
  EXPECT_TRUE(TempDirEmpty());
  o = Upload({"upload-log", "--file", file, "--project-id", "p-7"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_TRUE(TempDirEmpty());

  // Here the failure comes from opening the input and not from the store, so the other early way
  // out is checked for leftovers too.
  o = Upload({"upload-artifact", "--name", "m", "--file", Home() + "/missing", "--path", "p", "--project-id", "p-7"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.err.find("FAILED\nUnable to open artifact file:\n"), std::string::npos) << o.run.err;
  EXPECT_TRUE(TempDirEmpty());
  // Later tests of the suite count on uploads being accepted, and SetUpTestSuite does not run
  // again between them.
  fake::Answer stored = fake::Answer::Text(200, "");
  stored.headers.push_back({"ETag", "\"e\""});
  Route("PUT", "/pb/*", stored);
}

// The store's reason is a line the program glues from its code and message: shown whole, though
// its code ends in a secret's word; what the message holds is judged as the store's own text.
TEST_F(Uploads, TheStoresReasonPrintsWhole) {
  // shown is the whole reason as printed, and hidden is the piece that must not appear. An empty
  // hidden also means that nothing in the output may be masked.
  struct Case {
    int status;
    std::string code, message, shown, hidden;
  } cases[] = {
      {400, "ExpiredToken", "The provided token has expired.", "ExpiredToken: The provided token has expired.", ""},
      {400, "InvalidToken", "The provided token is malformed or otherwise invalid.",
       "InvalidToken: The provided token is malformed or otherwise invalid.", ""},
      {404, "NoSuchKey", "The specified key does not exist.", "NoSuchKey: The specified key does not exist.", ""},
      {403, "AccessDenied", "Access Denied", "AccessDenied: Access Denied", ""},
      {400, "InvalidToken", "refused password=V0-E2E", "InvalidToken: refused password=[redacted]", "V0-E2E"},
      // A line the store wrote itself is a header line still.
      {400, "InvalidRequest", "credential: c-123 not found", "InvalidRequest: credential: [redacted]", "c-123"},
      {400, "ExpiredToken", "The provided token has expired.\nx-api-key: V1-E2E",
       "ExpiredToken: The provided token has expired.\nx-api-key: [redacted]", "V1-E2E"},
      // A code that names a secret makes no line of the program's: the pair is the store's text.
      {400, "password", "V2-E2E", "password: [redacted]", "V2-E2E"},
      {400, "x-api-key", "V3-E2E", "x-api-key: [redacted]", "V3-E2E"},
  };
  const std::string log = WriteFile("l.txt", "a\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code + ": " + c.message);
    // Code and message go into the XML as they are, so a new row must not hold characters such as
    // < or & without escaping them.
    Route("PUT", "/pb/*",
          fake::Answer::Text(c.status, "<Error><Code>" + c.code + "</Code><Message>" + c.message + "</Message></Error>"));
    Outcome o = Upload({"upload-log", "--file", log, "--path", "p/l.txt", "--project-id", "p-7"});
    EXPECT_EQ(o.run.status, 1);
    // The newlines on both sides make this a check of the complete reason: text added before or
    // after it would fail.
    EXPECT_NE(o.run.err.find("FAILED\nError uploading file:\n" + c.shown + "\n"), std::string::npos) << o.run.err;
    if (!c.hidden.empty()) {
      EXPECT_EQ(o.run.err.find(c.hidden), std::string::npos) << o.run.err;
    }
    // Compares two truth values, so it catches a needless mask as well as a missing one.
    EXPECT_EQ(o.run.err.find("[redacted]") != std::string::npos, !c.hidden.empty()) << o.run.err;
  }
  fake::Answer stored = fake::Answer::Text(200, "");
  stored.headers.push_back({"ETag", "\"e\""});
  Route("PUT", "/pb/*", stored);
}

// A gateway in front of the store answers the upload with a page that echoes the signed request:
// no error document, so the report dumps the page; the dump shows only what the rules have read
// of the whole page, in the hex and in the characters.
TEST_F(Uploads, AnEchoedRequestDumpsMasked) {
  const std::string token = "STS-FwoGZXIvYXdzEJr//////////wEaDH7Kq9V4S3KR1TTOKEN0123456789abcdef";
  const std::string signature = "5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7";
  fake::Answer page;
  page.status = 400;
  page.headers.push_back({"Content-Type", "text/html"});
  page.body = "<html><body><h1>400 Bad Request</h1><pre>\nPUT /pb/h4/l.txt HTTP/1.1\nX-Amz-Security-Token: " + token +
              "\nAuthorization: AWS4-HMAC-SHA256 Credential=AK/20240101/us-south/s3/aws4_request, "
              "SignedHeaders=host;x-amz-date, Signature=" + signature + "\nX-Amz-Date: 20240101T000000Z\n</pre></body></html>";
  Route("PUT", "/pb/*", page);
  const std::string log = WriteFile("l.txt", "a\n");
  Outcome o = Upload({"upload-log", "--file", log, "--path", "h4/l.txt", "--project-id", "p-7"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.err.find("SerializationError: failed to unmarshal error message"), std::string::npos) << o.run.err;
  // The dump shows the same bytes twice, as hex and as characters. Both are put together again
  // from the rows, because a value that runs across two rows would not be found in the plain
  // output.
  const auto [hex_bytes, chars] = test_support::DumpedBytes(o.run.err);
  for (const char* kept : {"<h1>400 Bad Request</h1>", "X-Amz-Security-Token: [redacted]", "X-Amz-Date: 20240101T000000Z"})
    EXPECT_NE(hex_bytes.find(kept), std::string::npos) << kept << "\n" << o.run.err;
  EXPECT_NE(chars.find("400 Bad Request"), std::string::npos) << o.run.err;
  // Looks for pieces from the front and the back of each value, since a mask that covers only a
  // part would slip past a search for the whole.
  for (const std::string& secret : {token.substr(0, 20), token.substr(30), signature.substr(0, 16), signature.substr(40)}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(hex_bytes.find(secret), std::string::npos) << o.run.err;
    EXPECT_EQ(chars.find(secret), std::string::npos) << o.run.err;
    EXPECT_EQ(o.run.err.find(secret), std::string::npos) << o.run.err;
  }
  // The dump's rows are printed as made: a line break dumped as "." joins no tag's name to the
  // cause after the rows.
  page.body = "<html><body><password\r\n>S3KR1T-E2E</password><p>retry later</p></body></html>";
  Route("PUT", "/pb/*", page);
  o = Upload({"upload-log", "--file", log, "--path", "h4/l.txt", "--project-id", "p-7"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.err.find("S3KR1T"), std::string::npos) << o.run.err;
  EXPECT_NE(test_support::DumpedBytes(o.run.err).first.find("<password\r\n>[redacted]</password><p>retry later</p>"), std::string::npos)
      << o.run.err;
  // The last row ends with its bar, then comes an empty line and then the cause, so the dump and
  // the cause stay apart.
  EXPECT_NE(o.run.err.find("|\n\ncaused by: "), std::string::npos) << o.run.err;
  fake::Answer stored = fake::Answer::Text(200, "");
  stored.headers.push_back({"ETag", "\"e\""});
  Route("PUT", "/pb/*", stored);
}

}  // namespace
}  // namespace tessel::e2e
