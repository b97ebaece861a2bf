// The `orchestration` group end to end: resolve, flow commit on the wire, the refused parent run
// id, and store-logs read back from the archive it writes.
#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"

namespace tessel::e2e {
namespace {

class Orchestration : public Cli {
 protected:
  static Outcome RunOrch(std::vector<std::string> args, Env env = {}) {
    args.insert(args.begin(), "orchestration");
    env["TESSEL_ENABLE_ORCHESTRATION"] = "1";
    return Run(args, env);
  }
};

TEST_F(Orchestration, ResolvePrintsTheBareText) {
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
    EXPECT_TRUE(o.api.empty());
  }
}

TEST_F(Orchestration, FlowCommitSendsTheBareRequest) {
  Route("POST", "/apis/v1beta1/pipelines/commit", fake::Answer::Json(200, R"({"id":"pl-1","name":"flow"})"));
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
    EXPECT_EQ(o.run.out, "{\n  \"id\": \"pl-1\",\n  \"name\": \"flow\"\n}\n");
    ASSERT_EQ(o.api.size(), 1u);
    const fake::RecordedRequest& r = o.api[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/apis/v1beta1/pipelines/commit?pipelineid=f+1");
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("Project-ID"), c.project);
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("ML-Instance-ID"), std::nullopt);
    EXPECT_EQ(r.header("X-Original-User-Agent"), std::nullopt);
    EXPECT_NE(r.header("Authorization"), std::nullopt);
  }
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
  Outcome o = RunOrch({"cancel-jobs", "--parent-job-run-id", "x OR tag=y", "--project-id", "p-1"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.err.find("invalid --parent-job-run-id \"x OR tag=y\""), std::string::npos) << o.run.err;
  EXPECT_TRUE(o.api.empty());
}

// The entry names of a ZIP archive; none when it is no valid archive.
std::optional<std::vector<std::string>> ZipEntries(const std::string& path, std::vector<std::string>* data = nullptr) {
  struct archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  std::optional<std::vector<std::string>> names;
  if (archive_read_open_filename(a, path.c_str(), 10240) == ARCHIVE_OK) {
    names.emplace();
    struct archive_entry* e = nullptr;
    int rc;
    while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
      names->push_back(archive_entry_pathname(e));
      std::string content;
      char buf[8192];
      for (la_ssize_t n; (n = archive_read_data(a, buf, sizeof buf)) > 0;) content.append(buf, static_cast<size_t>(n));
      if (data) data->push_back(content);
    }
    if (rc != ARCHIVE_EOF) names.reset();
  }
  archive_read_free(a);
  return names;
}

class StoreLogs : public Orchestration {
 protected:
  // The facade asks whether the project lives in git before it hands out the catalog client.
  static void SetUpTestSuite() {
    Orchestration::SetUpTestSuite();
    Route("GET", "/v2/projects/p-1", fake::Answer::Json(200, answers::kProject1));
  }
  static void Pipeline(std::vector<fake::Answer> search) {
    Route("POST", "/v2/asset_types/orchestration_flow/search", std::move(search));
    Route("GET", "/v2/jobs", fake::Answer::Json(200, R"({"results":[{"metadata":{"asset_id":"j-1","asset_type":"job","asset_category":"USER"}}]})"));
    Route("GET", "/v2/jobs/j-1/runs",
          fake::Answer::Json(200, R"({"results":[{"metadata":{"asset_id":"r-1","asset_category":"USER"}},{"metadata":{}}]})"));
    Route("GET", "/v2/assets/r-1",
          fake::Answer::Json(200, R"({"metadata":{"asset_id":"r-1","asset_type":"job_run","asset_category":"USER"},)"
                                  R"("entity":{},"attachments":[{"object_key":"artifacts/run-7/x"}]})"));
  }
  static fake::Answer Flows(std::vector<std::string> ids, std::string bookmark = "") {
    std::string results;
    for (const auto& id : ids)
      results += (results.empty() ? "" : ",") + std::string(R"({"metadata":{"asset_id":")") + id +
                 R"(","asset_type":"orchestration_flow","asset_category":"USER"}})";
    std::string next = bookmark.empty() ? "" : R"("next":{"bookmark":")" + bookmark + R"("},)";
    return fake::Answer::Json(200, "{" + next + R"("total_rows":1,"results":[)" + results + "]}");
  }
  static std::string Archive() { return Home() + "/logs.zip"; }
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
  std::ofstream(Archive()) << "an older file that is replaced";
  Route("POST", "/v2/asset_types/orchestration_flow/search", fake::Answer::Json(200, R"({"total_rows":0,"results":[]})"));
  Outcome o = RunOrch({"store-logs", "--project-id", "p-1", "--archive-path", Archive()});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "...\n");
  auto names = ZipEntries(Archive());
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
  auto searches = platform_->Requests("POST", "/v2/asset_types/orchestration_flow/search");
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0].QueryParam("project_id"), "p-1");
  EXPECT_EQ(searches[0].body, R"({"limit":200,"query":"*:*"})" "\n");
}

TEST_F(StoreLogs, StoresTheRunFilesAndWarnsOfAMissingOne) {
  Pipeline({Flows({"pl-1"}, "b-2"), Flows({})});
  platform_->AddHandler("GET", "/v2/asset_files/*", [](const fake::RecordedRequest& r) {
    if (r.path.find("runlogs.json") != std::string::npos) return fake::Answer::Json(404, R"({"errors":[{"message":"no such file"}]})");
    fake::Answer a = fake::Answer::Text(200, "content of " + r.path);
    return a;
  });
  Outcome o = RunOrch({"store-logs", "-p", "p-1", "-a", Archive()});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  std::vector<std::string> data;
  auto names = ZipEntries(Archive(), &data);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"artifacts/run-7/orchestrationflow.json", "artifacts/run-7/pipelinerun.yaml"}));
  ASSERT_EQ(data.size(), 2u);
  EXPECT_NE(data[0].find("orchestrationflow.json"), std::string::npos);
  const auto warnings = WarningLines(o.run.err);
  ASSERT_EQ(warnings.size(), 1u) << o.run.err;
  EXPECT_EQ(warnings[0].rfind("unable to store artifact artifacts/run-7/runlogs.json: ", 0), 0u) << warnings[0];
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
  EXPECT_EQ(jobs[0].QueryParam("asset_ref"), "pl-1");
  EXPECT_EQ(jobs[0].QueryParam("asset_ref_type"), "orchestration_flow");
  EXPECT_EQ(jobs[0].QueryParam("limit"), "200");
}

TEST_F(StoreLogs, FailuresOfTheWholeWalk) {
  // A repeated bookmark ends the search: the archive keeps what was stored.
  Pipeline({Flows({}, "b-2")});
  Outcome o = RunOrch({"store-logs", "-p", "p-1", "-a", Archive()});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.err.find(Failure("Unable to store Halden Pipelines logs",
                                   "the catalog repeated the bookmark 'b-2' of the pipeline search")),
            std::string::npos)
      << o.run.err;

  // --pipeline-id whose job listing fails: the command fails, the archive is an empty ZIP.
  Route("GET", "/v2/jobs", fake::Answer::Json(500, R"({"errors":[{"message":"jobs are down"}]})"));
  std::filesystem::remove(Archive());
  o = RunOrch({"store-logs", "-p", "p-1", "-a", Archive(), "--pipeline-id", "pl-1"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.err.find("FAILED\nUnable to store Halden Pipelines logs:\n"), std::string::npos) << o.run.err;
  auto names = ZipEntries(Archive());
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
}

// A full disk (here the file-size limit) fails the command instead of leaving a corrupt archive.
TEST_F(StoreLogs, AnArchiveThatCannotBeWrittenFails) {
  Pipeline({Flows({"pl-1"})});
  std::mt19937 random(7);
  std::string noise(64 * 1024, ' ');
  for (char& c : noise) c = static_cast<char>('!' + random() % 90);
  platform_->AddHandler("GET", "/v2/asset_files/*", [noise](const fake::RecordedRequest&) { return fake::Answer::Text(200, noise); });
  std::filesystem::remove(Archive());
  platform_->Clear();
  Env env = BaseEnv();
  env["TESSEL_ENABLE_ORCHESTRATION"] = "1";
  testing::RunResult r = testing::RunProgram(
      "/bin/sh", {"-c", "ulimit -f 64 && exec \"$0\" \"$@\"", kTessel, "orchestration", "store-logs", "-p", "p-1", "-a", Archive()},
      env, Home());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("FAILED\nUnable to store Halden Pipelines logs:\n"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(Archive()));
}

}  // namespace
}  // namespace tessel::e2e
