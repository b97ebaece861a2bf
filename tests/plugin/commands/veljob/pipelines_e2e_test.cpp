// The pipeline commands on the real program against the local platform: list-pipelines in each
// layout, export-pipeline in each format and output with its retry and its files, and
// import-pipeline's query and upload part.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/commands/veljob/workspace_fixture.h"

namespace tessel::e2e {
namespace {

// Requests whose path starts with this belong to the pipelines service. The helpers below use it
// to tell them from the other calls a command makes.
const std::string kA = "/apis/v1beta1";

// Gives the tests of both commands' families a workspace with one project, p-1, and the means to
// fill its catalog, run a command in that project and look at the requests it sent.
class VelJobPipelines : public VelJobWorkspace {
 protected:
  void SetUp() override {
    VelJobWorkspace::SetUp();
    AddProject("p-1", "Churn");
  }
  // Adds an asset to the project's catalog. The type defaults to that of a pipeline; passing
  // another one plants an asset that the listing has to leave out.
  static void Catalog(const std::string& id, const std::string& name, const std::string& updated,
                      const std::string& type = "orchestration_flow") {
    listing_->AddAsset({.scope = "project_id=p-1", .id = id, .name = name, .type = type, .updated_at = updated});
  }
  static Outcome Pipelines(std::vector<std::string> args, Env env = {}) {
    // The project goes in right after the command name, so {"list-pipelines", "--sort"} becomes
    // list-pipelines -P p-1 --sort. The arguments must therefore hold at least the command.
    args.insert(args.begin() + 1, {"-P", "p-1"});
    return VelJob(args, env);
  }
  // The requests to the pipelines service, method and target.
  static std::vector<std::string> Sent(const Outcome& o) {
    // The order of sending is kept and the target includes the query, so a test can compare the
    // whole exchange in one step.
    std::vector<std::string> t;
    for (const auto& r : o.api)
      if (r.path.starts_with(kA)) t.push_back(r.method + " " + r.target);
    return t;
  }
  // Searches from the newest request back and matches the path without its query. The pointer
  // leads into the outcome, which must outlive it; it is null when nothing matches.
  static const fake::RecordedRequest* Last(const Outcome& o, const std::string& path) {
    for (auto it = o.api.rbegin(); it != o.api.rend(); ++it)
      if (it->path == path) return &*it;
    return nullptr;
  }
};

TEST_F(VelJobPipelines, ListInEachLayoutWithTheTotal) {
  Catalog("pl-1", "beta", "2026-12-01T09:00:00Z");
  // The name holds a raw escape character, which would act on the terminal if printed as it is.
  // The listings must show it as the visible text \x1b.
  Catalog("pl-2", "alpha\x1b[2J", "2026-12-03T09:00:00Z");
  Catalog("pl-3", "gamma", "2026-12-02T09:00:00Z");
  Catalog("f-1", "a flow", "2026-12-02T09:00:00Z", "data_intg_flow");
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string listed;
  };
  // Column width follows the escaped name: "alpha\x1b[2J" prints as 12 characters and gets one
  // space to fill the 13 of "Pipeline Name". By time, the newest comes first: the 3rd, the 2nd,
  // the 1st. Sorting by name also brings the table header, which the plain list does not have.
  const Case cases[] = {
      {"names in the order found", {}, "beta\nalpha\\x1b[2J\ngamma\n"},
      {"with ids", {"--with-id"},
       "Pipeline Name|Pipeline ID\n-------------|-----------\nbeta         |pl-1\nalpha\\x1b[2J |pl-2\n"
       "gamma        |pl-3\n"},
      {"sorted", {"--sort"}, "Pipeline Name\n-------------\nalpha\\x1b[2J\nbeta\ngamma\n"},
      {"by time", {"--sort-by-time"},
       "Pipeline Name|Updated At\n-------------|----------\nalpha\\x1b[2J |2026-12-03T09:00:00Z\n"
       "gamma        |2026-12-02T09:00:00Z\nbeta         |2026-12-01T09:00:00Z\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"list-pipelines"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = Pipelines(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    // The catalog holds four assets, but the total is 3 because the data_intg_flow is no pipeline.
    EXPECT_EQ(o.run.out, "...\n" + c.listed + "\nTotal: 3 Pipelines\n\nStatus code = 0\n");
    EXPECT_TRUE(Sent(o).empty()) << "the catalog lists them";
  }
  Outcome refused = Pipelines({"list-pipelines", "--sort", "--sort-by-time"});
  EXPECT_EQ(refused.run.status, 1);
  EXPECT_NE(refused.run.err.find("Only one of sort,sort-by-time must be specified"), std::string::npos) << refused.run.err;

  listing_->Clear();
  // The project is put back after the clearing, so that the command works on a project that exists
  // and merely has no pipelines.
  listing_->AddProject("p-1", "Churn");
  // With nothing to list, the table header is left out too, so both layouts give the same output.
  for (const std::vector<std::string>& flags : {std::vector<std::string>{}, {"--with-id"}}) {
    std::vector<std::string> args = {"list-pipelines"};
    args.insert(args.end(), flags.begin(), flags.end());
    Outcome empty = Pipelines(args);
    ASSERT_EQ(empty.run.status, 0) << empty.run.err;
    EXPECT_EQ(empty.run.out, "...\n\nTotal: 0 Pipelines\n\nStatus code = 0\n");
  }
  // Set up last, because from here on the catalog search answers with an error.
  Route("POST", "/v2/asset_types/{type}/search", Answer::Json(500, R"({"errors":[{"message":"catalog down"}]})"));
  Outcome failed = Pipelines({"list-pipelines"});
  EXPECT_EQ(failed.run.status, 1);
  EXPECT_NE(failed.run.err.find("FAILED\nFailed to get list of pipelines:\n"), std::string::npos) << failed.run.err;
}

// A templates answer: the template, the flow text and the pipeline's own members.
std::string Templates(const std::string& tmpl, const std::string& flow) {
  // The flow is a string member, JSON text inside JSON, so whoever wants its content has to parse
  // a second time. Id and name are those of the asset that the export fixture puts in the catalog.
  nlohmann::json a = {{"template", tmpl}, {"flow", flow}, {"id", "pl-1"}, {"name", "Nightly"},
                      {"created_at", "2026-12-01T10:00:00Z"}};
  return a.dump();
}

const std::string kFlow = R"({"primary_pipeline":"main","b":1.50,"a":[1e3,{},[]],"c":"\u003c","pipelines":[]})";
const std::string kIndentedFlow =
    "{\n    \"primary_pipeline\": \"main\",\n    \"b\": 1.50,\n    \"a\": [\n        1e3,\n        {},\n"
    "        []\n    ],\n    \"c\": \"\\u003c\",\n    \"pipelines\": []\n}";

// Sets up the answers a plain export needs: one version, a template with its flow, and a catalog
// entry through which the name Nightly leads to pl-1. A test that needs another answer routes the
// same path again.
class VelJobPipelineExport : public VelJobPipelines {
 protected:
  void SetUp() override {
    VelJobPipelines::SetUp();
    Route("GET", kA + "/pipeline_versions", Answer::Json(200, R"({"versions":[{"id":"v-1"}],"total_size":1})"));
    Route("GET", kA + "/pipelines/{id}/templates", Answer::Json(200, Templates("steps:\n  - one\n", kFlow)));
    Catalog("pl-1", "Nightly", "2026-12-01T09:00:00Z");
  }
};

TEST_F(VelJobPipelineExport, EachFormatAndOutput) {
  // The template as a YAML block: a bar, then each line moved in by two spaces. The bar stands
  // alone because the template ends in a line break.
  const std::string yaml = "|\n  steps:\n    - one\n";
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string out;
  };
  // The routed answer holds both template and flow whatever format is asked for. With "flow" the
  // template is therefore still printed, while "template" drops the flow.
  const Case cases[] = {
      {"table: the pipeline's lines", {"-N", "pl-1"},
       "...\nName      :  Nightly\nID        :  pl-1\nCreated AT:  2026-12-01T10:00:00Z\n\nStatus code = 0\n"},
      {"json: template and flow", {"-n", "Nightly", "--output", "json"}, yaml + "\n" + kIndentedFlow + "\n"},
      {"json: flow", {"-N", "pl-1", "--output", "json", "--format", "flow"}, yaml + "\n" + kIndentedFlow + "\n"},
      {"json: the template alone", {"-N", "pl-1", "--output", "json", "-t", "template"}, yaml + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"export-pipeline"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = Pipelines(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, c.out);
    // The expected query is worked out from the case's own flags: "all" unless --format or its
    // short form -t is given. The loop ends one short of the last flag because it reads the one
    // after.
    std::string format = "all";
    for (size_t i = 0; i + 1 < c.flags.size(); ++i)
      if (c.flags[i] == "--format" || c.flags[i] == "-t") format = c.flags[i + 1];
    // Exactly two requests, the versions first and then the template. The id in them is pl-1 even
    // in the case that gives only the name, so the name has been resolved by then.
    EXPECT_EQ(Sent(o), (std::vector<std::string>{"GET " + kA + "/pipeline_versions?resource_key.id=pl-1",
                                                 "GET " + kA + "/pipelines/pl-1/templates?format=" + format +
                                                     "&volatile=true"}));
    const fake::RecordedRequest* t = Last(o, kA + "/pipelines/pl-1/templates");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->header("Project-ID"), "p-1");
    // The command runs in a project, so the header for a space must be absent altogether, not
    // merely empty.
    EXPECT_EQ(t->header("Space-ID"), std::nullopt);
    EXPECT_EQ(t->header("Content-Type"), "application/json");
  }
}

TEST_F(VelJobPipelineExport, FilesOfEachFormat) {
  const std::string yaml = "|\n  steps:\n    - one\n";
  // The given name is used as it stands for the flow, and the template goes beside it with ".yaml"
  // added.
  Outcome both = Pipelines({"export-pipeline", "-N", "pl-1", "--output", "file", "-f", Home() + "/out"});
  ASSERT_EQ(both.run.status, 0) << both.run.err;
  EXPECT_EQ(both.run.out, "...\n");
  EXPECT_EQ(ReadText(Home() + "/out.yaml"), yaml);
  // The file ends with the closing brace; the line break seen in the printed form is not part of
  // it.
  EXPECT_EQ(ReadText(Home() + "/out"), kIndentedFlow);

  // An empty file name: the name, else the id, with ".json"; the template alone writes no flow
  // file.
  Outcome named = Pipelines({"export-pipeline", "-n", "Nightly", "--output", "file", "-f", "", "-t", "template"});
  ASSERT_EQ(named.run.status, 0) << named.run.err;
  EXPECT_EQ(ReadText(Home() + "/Nightly.json.yaml"), yaml);
  struct stat st;
  // A failing stat shows that no flow file was made, though its name was used to build that of the
  // template.
  EXPECT_NE(::stat((Home() + "/Nightly.json").c_str(), &st), 0);
  Outcome by_id = Pipelines({"export-pipeline", "-N", "pl-1", "--output", "file", "-f", ""});
  ASSERT_EQ(by_id.run.status, 0) << by_id.run.err;
  EXPECT_EQ(ReadText(Home() + "/pl-1.json"), kIndentedFlow);

  // A file that cannot be written fails the command, the template's or the flow's.
  const std::string locked = Home() + "/locked";
  const std::string folder = Home() + "/folder";
  // Mode 0500 lets the owner read and enter the folder but not create files in it.
  ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  struct Case {
    std::string name, file_name;
    bool as_root;  // root writes into a read-only folder
  };
  // The first two cases fail on the folder the files should go to. In the third the template can
  // be written, as "folder.yaml" next to the folder, and only the flow fails, because its own name
  // is taken by a directory.
  const Case cases[] = {
      {"a read-only folder", locked + "/x", false},
      {"a missing folder", Home() + "/no/such/x", true},
      {"the flow's name is a folder", folder, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.as_root && ::geteuid() == 0) continue;
    Outcome o = Pipelines({"export-pipeline", "-N", "pl-1", "--output", "file", "-f", c.file_name});
    EXPECT_EQ(o.run.status, 1);
    EXPECT_NE(o.run.err.find("FAILED\nError writing the exported pipeline:\n"), std::string::npos) << o.run.err;
  }
  EXPECT_EQ(ReadText(folder + ".yaml"), yaml) << "the template is written before the flow";
  ::chmod(locked.c_str(), 0700);
}

// The template as one YAML scalar: quoted where it would read as another type.
TEST_F(VelJobPipelineExport, TemplateAsOneScalar) {
  struct Case {
    std::string tmpl, yaml;
  };
  // Unquoted, 123, true and null would be read back as a number, a boolean and a null, and an
  // empty text would vanish. The last template has no line break at its end, so its block opens
  // with "|-", where the one ending in a break gets a plain "|".
  const Case cases[] = {
      {"123", "\"123\"\n"}, {"true", "\"true\"\n"}, {"null", "\"null\"\n"},
      {"", "\"\"\n"},       {"plain text", "plain text\n"}, {"a: 1\nb: [2]", "|-\n  a: 1\n  b: [2]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    Route("GET", kA + "/pipelines/{id}/templates", Answer::Json(200, Templates(c.tmpl, kFlow)));
    Outcome o = Pipelines({"export-pipeline", "-N", "pl-1", "--output", "json", "-t", "template"});
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, c.yaml + "\n");
  }
}

TEST_F(VelJobPipelineExport, RetryAndFailures) {
  // A 400 on the volatile request: once more, not volatile.
  Route("GET", kA + "/pipelines/{id}/templates",
        std::vector<Answer>{Answer::Json(400, R"({"errors":[{"message":"no trial version"}]})"),
                            Answer::Json(200, Templates("t", kFlow))});
  // The two routed answers are used in turn, the 400 first. The versions are not asked for again,
  // so a successful retry makes three requests in all.
  Outcome retried = Pipelines({"export-pipeline", "-N", "pl-1", "--output", "json"});
  ASSERT_EQ(retried.run.status, 0) << retried.run.err;
  EXPECT_EQ(Sent(retried), (std::vector<std::string>{"GET " + kA + "/pipeline_versions?resource_key.id=pl-1",
                                                     "GET " + kA + "/pipelines/pl-1/templates?format=all&volatile=true",
                                                     "GET " + kA + "/pipelines/pl-1/templates?format=all&volatile=false"}));

  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::vector<Answer> templates;
    std::string failure;
    size_t sent;  // requests to the pipelines service
  };
  // The counts follow how far a case gets: 0 when it is refused before the service is called, 2
  // for the versions and one template request, 3 when a 400 brings the second attempt. After a 400
  // and a 500 the message is "b", that of the last answer. Format values and pipeline names are
  // both matched by case: "ALL" and "nightly" fail.
  const Case cases[] = {
      {"ALL is refused, nothing sent", {"-N", "pl-1", "--format", "ALL"}, {},
       "Error exporting pipeline:\nFormat value must be on of 'template' or 'flow' or 'all'", 0},
      {"a name the catalog does not know", {"-n", "nightly"}, {},
       "Error running veljob: Finding Pipeline:\nFailed to find the Pipeline nightly", 0},
      {"400 then 500", {"-N", "pl-1"},
       {Answer::Json(400, R"({"errors":[{"message":"a"}]})"), Answer::Json(500, R"({"errors":[{"message":"b"}]})")},
       "Error exporting pipeline:\nb", 3},
      {"500: no second request", {"-N", "pl-1"}, {Answer::Json(500, R"({"errors":[{"message":"down"}]})")},
       "Error exporting pipeline:\ndown", 2},
      {"a member that is no text", {"-N", "pl-1"}, {Answer::Json(200, R"({"template":"t","flow":{}})")},
       "Failed to unmarshal response:\n", 2},
      {"a flow that is no JSON", {"-N", "pl-1", "--output", "json"}, {Answer::Json(200, R"({"template":"t","flow":"{"})")},
       "Error marshaling response:\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two cases without answers send nothing to the service, so whatever route is in place
    // does not matter to them.
    if (!c.templates.empty()) Route("GET", kA + "/pipelines/{id}/templates", c.templates);
    std::vector<std::string> args = {"export-pipeline"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = Pipelines(args);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_NE(o.run.err.find("FAILED\n" + c.failure), std::string::npos) << o.run.err;
    EXPECT_EQ(Sent(o).size(), c.sent);
  }
  // The refused format is also reported on standard output, in addition to the error text checked
  // above.
  Outcome warned = Pipelines({"export-pipeline", "-N", "pl-1", "--format", "ALL"});
  EXPECT_EQ(warned.run.out, "...\nFormat value must be on of 'template' or 'flow' or 'all'\n");

  // A 200 whose body has the wrong shape, a list, is an error in reading the version; the 404
  // below is an error in fetching it. The two must stay distinguishable by their wording.
  Route("GET", kA + "/pipeline_versions", Answer::Json(200, R"([1])"));
  Outcome versions = Pipelines({"export-pipeline", "-N", "pl-1"});
  EXPECT_EQ(versions.run.status, 1);
  EXPECT_NE(versions.run.err.find("FAILED\nError reading pipeline version:\n"), std::string::npos) << versions.run.err;
  Route("GET", kA + "/pipeline_versions", Answer::Json(404, R"({"errors":[{"message":"unknown"}]})"));
  Outcome no_versions = Pipelines({"export-pipeline", "-N", "pl-1"});
  EXPECT_NE(no_versions.run.err.find("FAILED\nError fetching pipeline version:\nunknown"), std::string::npos)
      << no_versions.run.err;
}

TEST_F(VelJobPipelines, ImportUploadsTheFile) {
  const std::string file = WriteFile("pipeline.json", R"({"doc_type":"pipeline","pipelines":[]})");
  Route("POST", kA + "/pipelines/upload", Answer::Json(200, R"({"id":"pl-9","name":"N","parameters":[]})"));
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string query;
  };
  // Query members come in alphabetical order, a space is sent as "+", and a description that was
  // not given is left out. The volatile member is sent either way.
  const Case cases[] = {
      {"volatile by default", {"-n", "N", "--description", "d e"}, "description=d+e&name=N&volatile=true"},
      {"not volatile", {"-n", "N", "--volatile=false"}, "name=N&volatile=false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"import-pipeline", "-f", file};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = Pipelines(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, "...\n{\n    \"id\": \"pl-9\",\n    \"name\": \"N\",\n    \"parameters\": []\n}\n");
    ASSERT_EQ(Sent(o), (std::vector<std::string>{"POST " + kA + "/pipelines/upload?" + c.query}));
    const fake::RecordedRequest& r = *Last(o, kA + "/pipelines/upload");
    EXPECT_EQ(r.header("Project-ID"), "p-1");
    EXPECT_EQ(r.header("Accept"), "application/json");
    // The boundary's value is left open, so only the start is compared. A missing header becomes
    // an empty text and fails the check.
    EXPECT_TRUE(r.header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
    // The size is asserted before the part is used; when it is wrong, the decoder's own error says
    // why.
    ASSERT_EQ(r.parts.size(), 1u) << r.decode_error;
    EXPECT_EQ(r.parts[0].name, "uploadfile");
    // The part carries the path exactly as given on the command line, folders included, not just
    // the last component.
    EXPECT_EQ(r.parts[0].filename, file);
    EXPECT_EQ(r.parts[0].content_type, "application/json");
    EXPECT_EQ(r.parts[0].data, R"({"doc_type":"pipeline","pipelines":[]})");
  }
  // The file is opened before anything is sent, so a missing one ends the command without a
  // request to the service.
  const std::string missing = Home() + "/none.json";
  Outcome failed = Pipelines({"import-pipeline", "-n", "N", "-f", missing});
  EXPECT_EQ(failed.run.status, 1);
  EXPECT_NE(failed.run.err.find("FAILED\nError opening file '" + missing + "':\n"), std::string::npos) << failed.run.err;
  EXPECT_TRUE(Sent(failed).empty());
}

}  // namespace
}  // namespace tessel::e2e
