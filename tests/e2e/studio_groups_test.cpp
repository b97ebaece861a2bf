// The notebook, code-package and parameter-set groups end to end: one table per group with each
// command's request on the wire and its output, then the points where a group differs.
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"
#include "e2e/command_cases.h"

namespace tessel::e2e {
namespace {

const std::string kJson = "application/json";
const std::string kCharset = "application/json;charset=utf-8";

const std::string kNotebook =
    R"({"metadata":{"asset_id":"nb-1","name":"N","created_at":"2026-12-01T10:00:00Z"},"entity":{"href":"/v2/notebooks/nb-1"}})";
const std::string kNotebookJson =
    "{\n  \"entity\": {\n    \"href\": \"/v2/notebooks/nb-1\"\n  },\n  \"metadata\": {\n    \"asset_id\": \"nb-1\",\n"
    "    \"created_at\": \"2026-12-01T10:00:00Z\",\n    \"name\": \"N\"\n  }\n}\n";
const std::string kVersion = R"({"metadata":{"guid":"v-1","created_at":1700000000},"entity":{"rev_id":3}})";
const std::string kVersionJson =
    "{\n  \"entity\": {\n    \"rev_id\": 3\n  },\n  \"metadata\": {\n    \"created_at\": 1700000000,\n"
    "    \"guid\": \"v-1\"\n  }\n}\n";

const std::string kCodePackage = R"({"asset_id":"cp-1","href":"/v2/code_packages/cp-1","metadata":{"name":"C","size":12}})";
const std::string kCodePackageJson =
    "{\n  \"asset_id\": \"cp-1\",\n  \"href\": \"/v2/code_packages/cp-1\",\n  \"metadata\": {\n    \"name\": \"C\",\n"
    "    \"size\": 12\n  }\n}\n";
const std::string kRevision =
    R"({"asset_id":"cp-1","metadata":{"revision_id":2,"commit_info":{"commit_message":"m","commited_at":"t"}}})";
const std::string kRevisionJson =
    "{\n  \"asset_id\": \"cp-1\",\n  \"metadata\": {\n    \"commit_info\": {\n      \"commit_message\": \"m\",\n"
    "      \"commited_at\": \"t\"\n    },\n    \"revision_id\": 2\n  }\n}\n";

const std::string kParameterSet =
    R"({"metadata":{"asset_id":"ps-1","name":"P"},"entity":{"parameter_set":{"name":"P","parameters":[{"name":"a","type":"string"}]}}})";
const std::string kParameterSetJson =
    "{\n  \"entity\": {\n    \"parameter_set\": {\n      \"name\": \"P\",\n      \"parameters\": [\n        {\n"
    "          \"name\": \"a\",\n          \"type\": \"string\"\n        }\n      ]\n    }\n  },\n"
    "  \"metadata\": {\n    \"asset_id\": \"ps-1\",\n    \"name\": \"P\"\n  }\n}\n";

class StudioGroups : public Cli {
 protected:
  static Env Enabled(Env extra = {}) {
    extra["TESSEL_ENABLE_PARAMETER_SET"] = "1";
    return extra;
  }
  static void RunTable(const std::vector<CommandCase>& cases) {
    for (const CommandCase& c : cases) {
      for (const auto& r : c.routes) Route(r.method, r.path, r.answers);
      for (const FormatRun& f : FormatRuns(c)) {
        SCOPED_TRACE(c.name + ": " + What(f.args));
        Outcome o = Run(f.args, Enabled());
        EXPECT_EQ(o.run.status, 0) << o.run.err;
        EXPECT_EQ(o.run.out, *f.out);
        EXPECT_EQ(o.run.err, c.err);
        ASSERT_EQ(o.api.size(), c.wire.size()) << o.run.err;
        for (size_t i = 0; i < c.wire.size(); ++i) ExpectWire(o.api[i], c.wire[i]);
      }
    }
  }
};

TEST_F(StudioGroups, NotebookCommands) {
  const std::string nb = "/v2/notebooks/nb-1";
  const std::string vs = "/v2/notebooks/nb-1/versions";
  RunTable({
      {"create: the scope goes in the body",
       {"notebook", "create", "--file-reference", "f.ipynb", "--name", "N", "--space-id", "s-1"},
       {{"POST", "/v2/notebooks", {Answer::Json(201, kNotebook)}}},
       {{"POST", "/v2/notebooks", R"({"file_reference":"f.ipynb","name":"N","space":"s-1"})" "\n", kJson}},
       "",
       std::nullopt,
       kNotebookJson,
       "entity:\n  href: /v2/notebooks/nb-1\nmetadata:\n  asset_id: nb-1\n  created_at: \"2026-12-01T10:00:00Z\"\n"
       "  name: \"N\"\n\n"},
      {"create through the deprecated --project",
       {"notebook", "create", "--file-reference", "f", "--name", "N", "--project", "p-1"},
       {},
       {{"POST", "/v2/notebooks", R"({"file_reference":"f","name":"N","project":"p-1"})" "\n", kJson}},
       "Flag --project has been deprecated, use '--project-id' instead.\n",
       std::nullopt,
       kNotebookJson,
       std::nullopt},
      {"delete",
       {"notebook", "delete", "--notebook-id", "nb-1"},
       {{"DELETE", nb, {Answer::Text(204, "")}}},
       {{"DELETE", nb, "", "", ""}},
       "",
       "...\nOK\n",
       "\"\"\n",
       std::nullopt},
      {"update: a false switch is sent",
       {"notebook", "update", "--notebook-id", "nb-1", "--spark-monitoring-enabled=false", "--kernel", R"({"name":"py"})"},
       {{"PATCH", nb, {Answer::Json(200, kNotebook)}}},
       {{"PATCH", nb, R"({"kernel":{"name":"py"},"spark_monitoring_enabled":false})" "\n", kJson}},
       "",
       std::nullopt,
       kNotebookJson,
       std::nullopt},
      {"revert without a source: an empty object",
       {"notebook", "revert", "--notebook-id", "nb-1"},
       {{"PUT", nb, {Answer::Json(200, kNotebook)}}},
       {{"PUT", nb, "{}\n", kJson}},
       "",
       std::nullopt,
       kNotebookJson,
       std::nullopt},
      {"revert to a source",
       {"notebook", "revert", "--notebook-id", "nb-1", "--source", "v-1"},
       {},
       {{"PUT", nb, R"({"source":"v-1"})" "\n", kJson}},
       "",
       std::nullopt,
       kNotebookJson,
       std::nullopt},
      {"version list",
       {"notebook", "version", "list", "--notebook-id", "nb-1"},
       {{"GET", vs, {Answer::Json(200, R"({"total_results":1,"resources":[)" + kVersion + "]}")}}},
       {{"GET", vs, ""}},
       "",
       "...\nID    Created\nv-1   1700000000\n",
       std::nullopt,
       "resources:\n- entity:\n    rev_id: 3\n  metadata:\n    created_at: 1700000000\n    guid: v-1\ntotal_results: 1\n\n"},
      {"version create: no body and no Content-Type",
       {"notebook", "version", "create", "--notebook-id", "nb-1"},
       {{"POST", vs, {Answer::Json(201, kVersion)}}},
       {{"POST", vs, "", ""}},
       "",
       std::nullopt,
       kVersionJson,
       std::nullopt},
      {"version delete",
       {"notebook", "version", "delete", "--notebook-id", "nb-1", "--version-id", "v-1"},
       {{"DELETE", vs + "/v-1", {Answer::Text(204, "")}}},
       {{"DELETE", vs + "/v-1", "", "", ""}},
       "",
       std::nullopt,
       "\"\"\n",
       std::nullopt},
      {"version get",
       {"notebook", "version", "get", "--notebook-id", "nb-1", "--version-id", "v-1"},
       {{"GET", vs + "/v-1", {Answer::Json(200, kVersion)}}},
       {{"GET", vs + "/v-1", ""}},
       "",
       std::nullopt,
       kVersionJson,
       std::nullopt},
      {"version update: neither kernel nor schedule sends an empty object",
       {"notebook", "version", "update", "--notebook-id", "nb-1", "--version-id", "v-1"},
       {{"PATCH", vs + "/v-1", {Answer::Json(200, kVersion)}}},
       {{"PATCH", vs + "/v-1", "{}\n", kJson}},
       "",
       std::nullopt,
       kVersionJson,
       std::nullopt},
  });
}

TEST_F(StudioGroups, CodePackageCommands) {
  const std::string cp = "/v2/code_packages/cp-1";
  RunTable({
      {"list",
       {"code-package", "list", "--project-id", "p-1"},
       {{"GET", "/v2/code_packages", {Answer::Json(200, R"({"total_rows":1,"results":[)" + kCodePackage + "]}")}}},
       {{"GET", "/v2/code_packages?project_id=p-1", ""}},
       "",
       std::nullopt,
       std::nullopt,
       "results:\n- asset_id: cp-1\n  href: /v2/code_packages/cp-1\n  metadata:\n    name: C\n    size: 12\n"
       "total_rows: 1\n\n"},
      {"create",
       {"code-package", "create", "--name", "C", "--file-reference", "c.zip", "--space-id", "s-1"},
       {{"POST", "/v2/code_packages", {Answer::Json(201, kCodePackage)}}},
       {{"POST", "/v2/code_packages?space_id=s-1", R"({"file_reference":"c.zip","name":"C"})" "\n", kJson}},
       "",
       std::nullopt,
       kCodePackageJson,
       std::nullopt},
      {"delete",
       {"code-package", "delete", "--code-package-id", "cp-1", "--space-id", "s-1"},
       {{"DELETE", cp, {Answer::Text(204, "")}}},
       {{"DELETE", cp + "?space_id=s-1", "", "", ""}},
       "",
       "...\nOK\n",
       std::nullopt,
       std::nullopt},
      {"get",
       {"code-package", "get", "--code-package-id", "cp-1", "--project-id", "p-1", "--space-id", "s-1"},
       {{"GET", cp, {Answer::Json(200, kCodePackage)}}},
       {{"GET", cp + "?project_id=p-1&space_id=s-1", ""}},
       "",
       std::nullopt,
       kCodePackageJson,
       std::nullopt},
      {"promote: source project and revision in the query, target space in the body",
       {"code-package", "promote", "--code-package-id", "cp-1", "--revision-id", "2", "--project-id", "p-1", "--space-id",
        "s-1", "--name", "C2"},
       {{"POST", cp + "/promote", {Answer::Json(200, kRevision)}}},
       {{"POST", cp + "/promote?project_id=p-1&revision_id=2", R"({"name":"C2","space_id":"s-1"})" "\n", kJson}},
       "",
       std::nullopt,
       kRevisionJson,
       std::nullopt},
      {"revision list",
       {"code-package", "revision", "list", "--code-package-id", "cp-1", "--project-id", "p-1"},
       {{"GET", cp + "/revisions", {Answer::Json(200, R"({"results":[{"href":"h","metadata":{"revision_id":2}}]})")}}},
       {{"GET", cp + "/revisions?project_id=p-1", ""}},
       "",
       std::nullopt,
       "{\n  \"results\": [\n    {\n      \"href\": \"h\",\n      \"metadata\": {\n        \"revision_id\": 2\n      }\n"
       "    }\n  ]\n}\n",
       std::nullopt},
      {"revision create without a message: an empty object",
       {"code-package", "revision", "create", "--code-package-id", "cp-1", "--project-id", "p-1"},
       {{"POST", cp + "/revisions", {Answer::Json(201, kRevision)}}},
       {{"POST", cp + "/revisions?project_id=p-1", "{}\n", kJson}},
       "",
       std::nullopt,
       kRevisionJson,
       std::nullopt},
      {"revision delete",
       {"code-package", "revision", "delete", "--code-package-id", "cp-1", "--revision-id", "2", "--project-id", "p-1"},
       {{"DELETE", cp + "/revisions/2", {Answer::Text(204, "")}}},
       {{"DELETE", cp + "/revisions/2?project_id=p-1", "", "", ""}},
       "",
       std::nullopt,
       "\"\"\n",
       std::nullopt},
      {"revision get",
       {"code-package", "revision", "get", "--code-package-id", "cp-1", "--revision-id", "2", "--project-id", "p-1"},
       {{"GET", cp + "/revisions/2", {Answer::Json(200, kRevision)}}},
       {{"GET", cp + "/revisions/2?project_id=p-1", ""}},
       "",
       std::nullopt,
       kRevisionJson,
       std::nullopt},
  });
}

TEST_F(StudioGroups, ParameterSetCommands) {
  const std::string ps = "/v2/parameter_sets/ps-1";
  RunTable({
      {"delete: the ids in one parameter, the comma escaped",
       {"parameter-set", "delete", "--parameter-set-id", "a,b", "--project-id", "p-1"},
       {{"DELETE", "/v2/parameter_sets", {Answer::Text(204, "")}}},
       {{"DELETE", "/v2/parameter_sets?id=a%2Cb&project_id=p-1", "", "", ""}},
       "",
       "...\nOK\n",
       "\"\"\n",
       std::nullopt},
      {"delete: a JSON list of ids is the same",
       {"parameter-set", "delete", "--parameter-set-id", R"(["a","b"])", "--project-id", "p-1"},
       {},
       {{"DELETE", "/v2/parameter_sets?id=a%2Cb&project_id=p-1", "", "", ""}},
       "",
       "...\nOK\n",
       std::nullopt,
       std::nullopt},
      {"list",
       {"parameter-set", "list", "--project-id", "p-1", "--limit", "50", "--name", "n"},
       {{"GET", "/v2/parameter_sets", {Answer::Json(200, R"({"limit":50,"parameter_sets":[)" + kParameterSet + "]}")}}},
       {{"GET", "/v2/parameter_sets?entity.name=n&limit=50&project_id=p-1&start=", "", "", kCharset}},
       "",
       std::nullopt,
       std::nullopt,
       "limit: 50\nparameter_sets:\n- entity:\n    parameter_set:\n      name: P\n      parameters:\n      - name: a\n"
       "        type: string\n  metadata:\n    asset_id: ps-1\n    name: P\n\n"},
      {"create",
       {"parameter-set", "create", "--project-id", "p-1", "--parameter-set",
        R"({"name":"P","parameters":[{"name":"a","type":"string"}]})"},
       {{"POST", "/v2/parameter_sets", {Answer::Json(201, kParameterSet)}}},
       {{"POST", "/v2/parameter_sets?project_id=p-1",
         R"({"parameter_set":{"name":"P","parameters":[{"name":"a","type":"string"}]}})" "\n", kCharset, kCharset}},
       "",
       std::nullopt,
       kParameterSetJson,
       std::nullopt},
      {"get",
       {"parameter-set", "get", "--parameter-set-id", "ps-1", "--catalog-id", "c-1"},
       {{"GET", ps, {Answer::Json(200, kParameterSet)}}},
       {{"GET", ps + "?catalog_id=c-1", "", "", kCharset}},
       "",
       std::nullopt,
       kParameterSetJson,
       std::nullopt},
      {"update: the array itself, with its charset",
       {"parameter-set", "update", "--parameter-set-id", "ps-1", "--space-id", "s-1", "--parameter-set-patch-entity",
        R"([{"op":"replace","path":"/name","value":"Q"}])"},
       {{"PATCH", ps, {Answer::Json(200, kParameterSet)}}},
       {{"PATCH", ps + "?space_id=s-1", R"([{"op":"replace","path":"/name","value":"Q"}])" "\n", kCharset, kCharset}},
       "",
       std::nullopt,
       kParameterSetJson,
       std::nullopt},
      {"clone: no body",
       {"parameter-set", "clone", "--parameter-set-id", "ps-1", "--space-id", "s-1"},
       {{"POST", ps + "/clone", {Answer::Json(201, kParameterSet)}}},
       {{"POST", ps + "/clone?space_id=s-1", "", "", kCharset}},
       "",
       std::nullopt,
       kParameterSetJson,
       std::nullopt},
  });
}

// The deprecated options of notebook create: listed in help with their text, absent from the
// use line; the value given last wins.
TEST_F(StudioGroups, NotebookDeprecatedOptions) {
  Outcome o = Run({"notebook", "create", "--help"});
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_NE(o.run.out.find("USAGE:\n   tessel notebook create --file-reference FILE-REFERENCE --name NAME [--compute COMPUTE] "
                           "[--description DESCRIPTION] [--kernel KERNEL] [--originates-from ORIGINATES-FROM] "
                           "[--project-id PROJECT-ID] [--runtime RUNTIME] [--space-id SPACE-ID]\n"),
            std::string::npos)
      << o.run.out;
  EXPECT_NE(o.run.out.find("The ID of the project to use. (DEPRECATED: use '--project-id' instead.)"), std::string::npos)
      << o.run.out;
  EXPECT_NE(o.run.out.find("The ID of the space to use. (DEPRECATED: use '--space-id' instead.)"), std::string::npos)
      << o.run.out;
  EXPECT_EQ(o.run.out.find("--project="), std::string::npos) << o.run.out;

  Route("POST", "/v2/notebooks", Answer::Json(201, kNotebook));
  o = Run({"notebook", "create", "--file-reference", "f", "--name", "N", "--space-id", "s-1", "--space", "s-2", "-q"});
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.err, "Flag --space has been deprecated, use '--space-id' instead.\n");
  ASSERT_EQ(o.api.size(), 1u);
  EXPECT_EQ(o.api[0].body, R"({"file_reference":"f","name":"N","space":"s-2"})" "\n");
}

// Refused before any request: an empty id list or id of parameter-set delete, an empty path
// id, a missing scope, missing required flags in their order.
TEST_F(StudioGroups, RefusedBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string err_head;
  };
  const std::string processing = "FAILED\nError processing the response received, most likely an error response:\n";
  // An empty id, or a list of none or holding an empty one, selects nothing: the parser's refusal
  // (after the usage) or the list's, the same text.
  for (const char* ids : {"", "a,,b", "[]"}) {
    SCOPED_TRACE(ids);
    Outcome o = Run({"parameter-set", "delete", "--parameter-set-id", ids, "--project-id", "p-1"}, Enabled());
    EXPECT_EQ(o.run.status, 1);
    EXPECT_TRUE(o.run.err.ends_with(
        Failure("Error executing command", R"(required flag "parameter-set-id" is given but empty)")))
        << o.run.err;
    EXPECT_TRUE(o.api.empty());
  }
  const Case cases[] = {
      {{"code-package", "promote", "--space-id", "s-1"},
       Failure("Error executing command", R"(required flag(s) "code-package-id", "revision-id", "project-id" not set)")},
      {{"notebook", "create", "--space-id", "s-1"},
       Failure("Error executing command", R"(required flag(s) "file-reference", "name" not set)")},
      {{"parameter-set", "update", "--parameter-set-id", "ps-1", "--space-id", "s", "--parameter-set-patch-entity", "{}"},
       "FAILED\nError parsing flag 'parameter-set-patch-entity' as 'JSON':\n"},
      {{"parameter-set", "list", "--all-pages", "--start", "x", "--space-id", "s"},
       Failure("Error processing the response received, most likely an error response",
               "the 'options.Start' field should not be set")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(What(c.args));
    Outcome o = Run(c.args, Enabled());
    EXPECT_EQ(o.run.status, 1);
    EXPECT_TRUE(o.run.err.starts_with(c.err_head)) << o.run.err;
    EXPECT_TRUE(o.api.empty());
  }
  // An empty id is an empty selection: refused by the parser, before any request.
  {
    Outcome o = Run({"code-package", "get", "--code-package-id", "", "--space-id", "s-1"}, Enabled());
    EXPECT_EQ(o.run.status, 1);
    EXPECT_TRUE(o.run.err.ends_with(Failure("Error executing command", R"(required flag "code-package-id" is given but empty)")))
        << o.run.err;
    EXPECT_TRUE(o.api.empty());
  }
  // Without a scope the core's rule names the scope options in their order.
  Outcome o = Run({"code-package", "list"}, Enabled());
  EXPECT_EQ(o.run.status, 1);
  EXPECT_TRUE(o.run.err.ends_with(Failure(
      "Error executing command", R"(neither flag(s) "space-id", "project-id", "oriel-scope" nor "ORIEL_SCOPE" environment variable set)")))
      << o.run.err;
}

// The key checks of the JSON flags name the dotted path and still send the request.
TEST_F(StudioGroups, KeyChecks) {
  Route("PATCH", "/v2/notebooks/nb-1", Answer::Json(200, kNotebook));
  Route("PATCH", "/v2/parameter_sets/ps-1", Answer::Json(200, kParameterSet));
  Route("POST", "/v2/parameter_sets", Answer::Json(201, kParameterSet));
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"notebook", "update", "--notebook-id", "nb-1", "--shares", R"({"github":{"owner":"x"}})"},
       "There is at least one unsupported field in JSON flag 'shares': 'github.owner'\n"},
      {{"notebook", "update", "--notebook-id", "nb-1", "--shares", R"({"other":{}})"},
       "There is at least one unsupported field in JSON flag 'shares': 'other'\n"},
      {{"parameter-set", "update", "--parameter-set-id", "ps-1", "--space-id", "s", "--parameter-set-patch-entity",
        R"([{"op":"add","path":"/x","from":"/y"}])"},
       "There is at least one unsupported field in JSON flag 'parameter-set-patch-entity': '0.from'\n"},
      {{"parameter-set", "create", "--space-id", "s", "--parameter-set",
        R"({"name":"P","parameters":[{"name":"a","type":"t"},{"name":"b","type":"t","odd":1}]})"},
       "There is at least one unsupported field in JSON flag 'parameter-set': 'parameters.1.odd'\n"},
  };
  for (const auto& [args, err] : cases) {
    SCOPED_TRACE(What(args));
    Outcome o = Run(args, Enabled());
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.err, err);
    EXPECT_EQ(o.api.size(), 1u);
  }
}

// --all-pages of parameter-set list: one object of every page's sets; a repeated token ends it.
TEST_F(StudioGroups, ParameterSetAllPages) {
  Platform().AddHandler("GET", "/v2/parameter_sets", [](const fake::RecordedRequest& r) {
    const std::string start = r.QueryParam("start").value_or("");
    if (r.QueryParam("sort") == std::optional<std::string>("loop"))
      return Answer::Json(200, R"({"next":{"href":"/v2/parameter_sets?start=t2"},"parameter_sets":[)" + kParameterSet + "]}");
    if (start.empty())
      return Answer::Json(200, R"({"next":{"href":"/v2/parameter_sets?start=t2&limit=1"},"parameter_sets":[)" +
                                   kParameterSet + "]}");
    std::string second = kParameterSet;
    second.replace(second.find("ps-1"), 4, "ps-2");
    return Answer::Json(200, R"({"limit":1,"parameter_sets":[)" + second + "]}");
  });
  Outcome o = Run({"parameter-set", "list", "--space-id", "s", "--all-pages", "--output", "json", "-j",
                   "[keys(@), length(parameter_sets)]"},
                  Enabled());
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "[\n  [\n    \"parameter_sets\"\n  ],\n  2\n]\n");
  ASSERT_EQ(o.api.size(), 2u);
  EXPECT_EQ(o.api[1].target, "/v2/parameter_sets?space_id=s&start=t2");

  o = Run({"parameter-set", "list", "--space-id", "s", "--sort", "loop", "--all-pages"}, Enabled());
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.err, Failure("Error processing the response received, most likely an error response",
                               "the service repeated the page token \"t2\""));
}

// A service without a URL is named by each group, before any request.
TEST_F(StudioGroups, MissingURL) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"NOTEBOOK", {"notebook", "version", "list", "--notebook-id", "nb-1"}},
      {"CODE_PACKAGE", {"code-package", "list", "--space-id", "s-1"}},
      {"PARAMETER_SET", {"parameter-set", "get", "--parameter-set-id", "ps-1", "--space-id", "s-1"}},
  };
  for (const auto& [name, args] : cases) {
    SCOPED_TRACE(What(args));
    const std::string file = WriteFile("nourl.env", name + "_AUTH_TYPE=noauth\n");
    Outcome o = Run(args, Enabled({{"VELORIN_CREDENTIALS_FILE", file}}));
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.err,
              "FAILED\nService API endpoint must be set.\nSet it using the " + name + "_URL environment variable.\n\n");
    EXPECT_TRUE(o.api.empty());
  }
}

}  // namespace
}  // namespace tessel::e2e
