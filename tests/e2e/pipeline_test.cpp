// The `pipeline` group end to end: one table over the 34 commands with each request on the wire
// (method, raw path and query, scope headers, body or multipart part, media types), then the
// scope rules, the flag kinds, the task-results body, the HEAD probe, the log as text, the help
// and a service without a URL.
#include <optional>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"

namespace tessel::e2e::pipeline {
namespace {

// Doubles as the Accept that a table row expects by default and as the expected Content-Type of a
// JSON body.
const std::string kJson = "application/json";
// Starts both the routes registered with the fake service and the targets expected back, so a
// change here moves the two together.
const std::string kA = "/apis/v1beta1";

// Returns the complete stderr text, final newline included, because callers compare it with
// EXPECT_EQ. The path is dotted and array elements count from 0: the key "size" in the first
// element of "results" is `results.0.size`.
std::string Warning(const std::string& flag, const std::string& path) {
  return "There is at least one unsupported field in JSON flag '" + flag + "': '" + path + "'\n";
}

// The detail of the report when a command that needs a scope finds none. The Scope test wraps it
// in Failure() and expects it at the end of stderr.
const std::string kNoScope =
    R"(neither flag(s) "space-id", "project-id", "oriel-scope" nor "ORIEL_SCOPE" environment variable set)";

class PipelineCommands : public Cli {
 protected:
  // Both parameters are copies, so the shared argument lists of the callers stay as they were.
  // {"list"} runs as {"pipeline", "list"}, and the enabling variable is written last, so it
  // replaces an entry of the same name in `extra`.
  static Outcome P(std::vector<std::string> args, Env extra = {}) {
    args.insert(args.begin(), "pipeline");
    extra["TESSEL_ENABLE_PIPELINES"] = "1";
    return Run(args, extra);
  }
  // Where the scope went: the Space-ID and Project-ID headers (empty: absent).
  static void ExpectScopeHeaders(const fake::RecordedRequest& r, const std::string& space, const std::string& project) {
    // Turns an expected empty string into nullopt, so "" demands that the header be absent. A
    // plain comparison with "" would ask for a header that is present and empty.
    auto want = [](const std::string& v) { return v.empty() ? std::nullopt : std::optional<std::string>(v); };
    EXPECT_EQ(r.header("Space-ID"), want(space));
    EXPECT_EQ(r.header("Project-ID"), want(project));
  }
};

// One command: its arguments, the answer of its route, and the request it must send.
struct Row {
  // Names the row in the trace only. The rows fill the members by position, so a member added or
  // moved in the middle shifts the values after it, and as most of them are strings the compiler
  // would not notice.
  std::string name;
  std::vector<std::string> args;  // after "pipeline"
  std::string method;
  std::string target;  // raw path and query as sent; the route is its path
  // Many component rows stop after the target and take the defaults from here on: the answer `{}`,
  // no scope headers, no request body, a JSON Accept, no Content-Type and nothing on stderr.
  Answer answer = Answer::Json(200, "{}");
  // Both stay empty for the component commands, which carry their scope in the query and must not
  // repeat it as headers.
  std::string space, project;  // the scope headers sent
  std::string body;            // the exact body; for an upload, the one part's data
  std::string accept = kJson;  // empty: no Accept
  std::string content_type;    // empty: none; "multipart": one part "uploadfile" named "filename"
  // Empty when --uploadfile-content-type is not given; the part is then expected to carry no type
  // of its own.
  std::string part_type;       // the part's content type
  // Compared exactly, so the default of an empty string means that the command must write nothing
  // to stderr.
  std::string err;             // warnings
  std::string out;             // empty: not compared
};

TEST_F(PipelineCommands, EachCommandOnTheWire) {
  // One file serves all upload rows. The part's data must equal these bytes, while its name
  // "pipeline.json" must not show up in the request: the part is always named "filename".
  const std::string file = WriteFile("pipeline.json", R"({"name":"p"})");
  // The members already stand in the order in which they are sent. The row expects the same text
  // followed by a newline, the form that the JSON bodies of this table end in.
  const std::string body = R"({"pipeline_id":"pi","pipeline_run_name":"pr","results":[{"name":"n","value":"v"}]})";
  // A complete pipeline record, used as the answer of get, commit, copy and upload, and wrapped in
  // an array for the list.
  const std::string pipeline = R"({"id":"pl-1","name":"N","created_at":"2026-12-01T10:00:00Z"})";
  // Targets are spelled as they travel. Query names are in alphabetical order whatever the order
  // of the flags, a space becomes `+` ("name desc" gives `name+desc`) and a slash inside a path
  // value becomes `%2F` ("a/b/c" gives `a%2Fb%2Fc`). Object keys are sorted in bodies too: the
  // value {"b":[1],"a":"v"} goes out with "a" first.
  const std::vector<Row> rows = {
      // ---- version ----
      {"version list: the scope only, no query",
       {"version", "list", "--project-id", "P"},
       "GET", kA + "/pipeline_versions",
       Answer::Json(200, R"({"total_size":1,"next_page_token":"t2","versions":[{"id":"v-1","name":"V"}]})"),
       "", "P"},
      {"version list: each query option",
       {"version", "list", "--space-id", "S", "--resource-key-id", "K", "--page-size", "0", "--page-token", "t",
        "--sort-by", "name desc"},
       "GET", kA + "/pipeline_versions?page_size=0&page_token=t&resource_key.id=K&sort_by=name+desc", Answer::Json(200, "{}"),
       "S", ""},
      {"version delete", {"version", "delete", "--version-id", "v-1", "--space-id", "S"},
       "DELETE", kA + "/pipeline_versions/v-1", Answer::Json(200, R"({"code":0})"), "S", ""},
      {"version get", {"version", "get", "--version-id", "v-1", "--project-id", "P"},
       "GET", kA + "/pipeline_versions/v-1", Answer::Json(200, R"({"id":"v-1"})"), "", "P"},
      {"version template", {"version", "template", "--version-id", "v-1", "--project-id", "P", "--format", "template"},
       "GET", kA + "/pipeline_versions/v-1/templates?format=template", Answer::Json(200, R"({"template":"t"})"), "", "P"},
      {"version upload: the part named filename, its type, the query",
       {"version", "upload", "--uploadfile", file, "--uploadfile-content-type", "application/json", "--project-id", "P",
        "--name", "N", "--pipelineid", "pl-1", "--volatile=false"},
       "POST", kA + "/pipelines/upload_version?name=N&pipelineid=pl-1&volatile=false", Answer::Json(200, R"({"id":"v-2"})"),
       "", "P", R"({"name":"p"})", kJson, "multipart", "application/json"},
      // ---- run ----
      {"run get", {"run", "get", "--run-id", "R", "--project-id", "P"},
       "GET", kA + "/runs/R", Answer::Json(200, R"({"run":{"id":"R"}})"), "", "P"},
      {"run artifact: the path is one segment",
       {"run", "artifact", "--run-id", "R", "--artifact-path", "a/b/c", "--project-id", "P"},
       "GET", kA + "/runs/R/artifacts/a%2Fb%2Fc", Answer::Json(200, R"({"data":"aGk="})"), "", "P"},
      {"run logs", {"run", "logs", "--run-id", "R", "--space-id", "S", "--filter", "F"},
       "GET", kA + "/runs/R/logs?filter=F", Answer::Json(200, R"({"logs":[]})"), "S", ""},
      {"run log: the text asked for as text",
       {"run", "log", "--run-id", "R", "--log-id", "L", "--space-id", "S", "--output", "json"},
       "GET", kA + "/runs/R/logs/L", Answer::Text(200, "line 1\n\"two\"\n"), "S", "", "", "text/plain", "", "", "",
       "\"line 1\\n\\\"two\\\"\\n\"\n"},
      {"run node-log", {"run", "node-log", "--run-id", "R", "--node-id", "N", "--space-id", "S"},
       "GET", kA + "/runs/R/nodes/N/log", Answer::Json(200, R"({"data":"d"})"), "S", ""},
      // ---- run task-result: the pipeline id and run name are sent nowhere ----
      {"task-result head",
       {"run", "task-result", "head", "--run-id", "R", "--task-run-name", "T", "--name", "N", "--pipeline-id", "pi",
        "--pipeline-run-name", "pr", "--project-id", "P"},
       "HEAD", kA + "/runs/R/tasks/T/results/N", Answer::Text(200, ""), "", "P", "", "", "", "", "", "...\nOK\n"},
      {"task-result list",
       {"run", "task-result", "list", "--run-id", "R", "--task-run-name", "T", "--pipeline-id", "pi",
        "--pipeline-run-name", "pr", "--space-id", "S"},
       "GET", kA + "/runs/R/tasks/T/results", Answer::Json(200, R"({"results":[]})"), "S", ""},
      {"task-result create: the body as the model writes it",
       {"run", "task-result", "create", "--run-id", "R", "--task-run-name", "T", "--body", body, "--project-id", "P"},
       "POST", kA + "/runs/R/tasks/T/results", Answer::Json(200, R"({"results":[]})"), "", "P",
       R"({"pipeline_id":"pi","pipeline_run_name":"pr","results":[{"name":"n","value":"v"}]})" "\n", kJson, kJson},
      {"task-result get",
       {"run", "task-result", "get", "--run-id", "R", "--task-run-name", "T", "--name", "N", "--pipeline-id", "pi",
        "--pipeline-run-name", "pr", "--space-id", "S"},
       "GET", kA + "/runs/R/tasks/T/results/N", Answer::Json(200, R"({"name":"N","value":"v"})"), "S", ""},
      // ---- component: the scope in the query ----
      {"component versions-list: a zero page size is sent",
       {"component", "versions-list", "--project-id", "P", "--page-size", "0"},
       "GET", kA + "/component_versions?page_size=0&project_id=P"},
      {"component templates-versions-list",
       {"component", "templates-versions-list", "--space-id", "S", "--include", "internal", "--feature-flag", "all"},
       "GET", kA + "/component_versions/templates?feature_flag=all&include=internal&space_id=S"},
      {"component version", {"component", "version", "--component-version-id", "CV", "--project-id", "P"},
       "GET", kA + "/component_versions/CV?project_id=P"},
      {"component version-templates",
       {"component", "version-templates", "--component-version-id", "CV", "--project-id", "P"},
       "GET", kA + "/component_versions/CV/templates?project_id=P"},
      {"component list", {"component", "list", "--project-id", "P", "--name", "N", "--page-token", "t"},
       "GET", kA + "/components?name=N&page_token=t&project_id=P"},
      {"component create: an unknown source key warns and is not sent; an at sign is text",
       {"component", "create", "--project-id", "P", "--name", "N", "--template", "@spec.yaml", "--source",
        R"({"type":"t","content":"c","extra":1})"},
       "POST", kA + "/components?project_id=P", Answer::Json(200, "{}"), "", "",
       R"({"name":"N","source":{"content":"c","type":"t"},"template":"@spec.yaml"})" "\n", kJson, kJson, "",
       Warning("source", "extra")},
      {"component create with the scope alone sends the empty object", {"component", "create", "--space-id", "S"},
       "POST", kA + "/components?space_id=S", Answer::Json(200, "{}"), "", "", "{}\n", kJson, kJson},
      {"component delete: no Accept, OK", {"component", "delete", "--component-id", "C", "--project-id", "P"},
       "DELETE", kA + "/components/C?project_id=P", Answer::Text(204, ""), "", "", "", "", "", "", "", "...\nOK\n"},
      {"component get", {"component", "get", "--component-id", "C", "--space-id", "S"},
       "GET", kA + "/components/C?space_id=S"},
      {"component patch: one object",
       {"component", "patch", "--component-id", "C", "--op", "add", "--path", "/x", "--value", R"({"b":[1],"a":"v"})",
        "--project-id", "P"},
       "PATCH", kA + "/components/C?project_id=P", Answer::Json(200, "{}"), "", "",
       R"({"op":"add","path":"/x","value":{"a":"v","b":[1]}})" "\n", kJson, kJson},
      {"component patch: a null value sends no value member",
       {"component", "patch", "--component-id", "C", "--op", "add", "--value", "null", "--space-id", "S"},
       "PATCH", kA + "/components/C?space_id=S", Answer::Json(200, "{}"), "", "", R"({"op":"add"})" "\n", kJson, kJson},
      {"component last-template", {"component", "last-template", "--component-id", "C", "--project-id", "P"},
       "GET", kA + "/components/C/templates?project_id=P"},
      {"component templates", {"component", "templates", "--project-id", "P", "--sort-by", "id desc"},
       "GET", kA + "/templates?project_id=P&sort_by=id+desc"},
      {"component types: no scope", {"component", "types", "--sort-by", "name"}, "GET", kA + "/types?sort_by=name"},
      // ---- pipelines ----
      {"list: the scope only", {"list", "--space-id", "S"},
       "GET", kA + "/pipelines", Answer::Json(200, R"({"pipelines":[)" + pipeline + R"(],"total_size":1})"), "S", ""},
      {"list: each query option", {"list", "--project-id", "P", "--page-token", "t", "--page-size", "5", "--sort-by", "name"},
       "GET", kA + "/pipelines?page_size=5&page_token=t&sort_by=name", Answer::Json(200, "{}"), "", "P"},
      {"delete", {"delete", "--id", "pl-1", "--project-id", "P"},
       "DELETE", kA + "/pipelines/pl-1", Answer::Json(200, "{}"), "", "P"},
      {"get", {"get", "--id", "pl-1", "--project-id", "P"},
       "GET", kA + "/pipelines/pl-1", Answer::Json(200, pipeline), "", "P"},
      {"template: --volatile=false is sent", {"template", "--id", "pl-1", "--project-id", "P", "--volatile=false"},
       "GET", kA + "/pipelines/pl-1/templates?volatile=false", Answer::Json(200, "{}"), "", "P"},
      {"commit without options but the scope sends {}", {"commit", "--project-id", "P"},
       "POST", kA + "/pipelines/commit", Answer::Json(200, pipeline), "", "P", "{}\n", kJson, kJson},
      {"commit with a message", {"commit", "--space-id", "S", "--commit-message", "m", "--pipelineid", "pl-1"},
       "POST", kA + "/pipelines/commit?pipelineid=pl-1", Answer::Json(200, pipeline), "S", "",
       R"({"commit_message":"m"})" "\n", kJson, kJson},
      {"copy", {"copy", "--description", "D", "--name", "N", "--pipeline-id", "pl-1", "--project-id", "P"},
       "POST", kA + "/pipelines/copy", Answer::Json(200, pipeline), "", "P",
       R"({"description":"D","name":"N","pipeline_id":"pl-1"})" "\n", kJson, kJson},
      {"upload: no name, the part without a type", {"upload", "--uploadfile", file, "--project-id", "P"},
       "POST", kA + "/pipelines/upload", Answer::Json(200, pipeline), "", "P", R"({"name":"p"})", kJson, "multipart"},
      {"upload: the query options", {"upload", "--uploadfile", file, "--space-id", "S", "--name", "N", "--description",
        "D", "--volatile"},
       "POST", kA + "/pipelines/upload?description=D&name=N&volatile=true", Answer::Json(200, pipeline), "S", "",
       R"({"name":"p"})", kJson, "multipart"},
      {"validate: no scope", {"validate", "--uploadfile", file, "--uploadfile-content-type", "application/zip"},
       "POST", kA + "/pipelines/validate", Answer::Json(200, R"({"exceptions":[]})"), "", "", R"({"name":"p"})", kJson,
       "multipart", "application/zip"},
  };
  // The rows run in one test, so an EXPECT that fails lets the later rows go on, while an ASSERT
  // that fails ends the whole table.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name + ": " + What(r.args));
    // Routes match on the path alone, so the query is cut off:
    // `/apis/v1beta1/components/C?project_id=P` is registered as `/apis/v1beta1/components/C`.
    // Without a `?` find() gives npos and substr() keeps the whole target.
    Route(r.method, r.target.substr(0, r.target.find('?')), r.answer);
    Outcome o = P(r.args);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    // Catches a warning that is missing as well as one that is not expected, such as the "extra"
    // key of the component source.
    EXPECT_EQ(o.run.err, r.err);
    // Few rows set this. The log row shows plain text printed as one JSON string under --output
    // json; the HEAD and the component delete show "..." and "OK" for an answer without a body.
    if (!r.out.empty()) { EXPECT_EQ(o.run.out, r.out); }
    // Must stop the test, since the next line takes the first element. One request exactly also
    // rules out a retry or a second call made on the side.
    ASSERT_EQ(o.api.size(), 1u) << o.run.err;
    const fake::RecordedRequest& got = o.api[0];
    EXPECT_EQ(got.method, r.method);
    // Compares the raw text rather than a decoded form, which could not tell `a%2Fb%2Fc` from
    // three path segments and would lose the order of the query.
    EXPECT_EQ(got.target, r.target);
    ExpectScopeHeaders(got, r.space, r.project);
    EXPECT_EQ(got.header("X-Original-User-Agent"), std::optional<std::string>(kUserAgent));
    // An empty `accept` demands that the header be absent. The task-result HEAD and the component
    // delete use this, while the deletes of versions and pipelines still ask for JSON.
    EXPECT_EQ(got.header("Accept"), r.accept.empty() ? std::nullopt : std::optional<std::string>(r.accept));
    // "multipart" is a marker of this table and not a header value. It selects the checks on the
    // decoded part in place of those on the raw body.
    if (r.content_type == "multipart") {
      // Only the prefix is compared because the table cannot know the boundary. value_or("") lets
      // a missing header fail the check instead of throwing.
      EXPECT_TRUE(got.header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
      // Guards the accesses to parts[0] below and prints the decoder's message when the body could
      // not be split into parts.
      ASSERT_EQ(got.parts.size(), 1u) << got.decode_error;
      EXPECT_EQ(got.parts[0].name, "uploadfile");
      // The fixed name is the expected one even though the file on disk is pipeline.json; the
      // local name stays out of the request.
      EXPECT_EQ(got.parts[0].filename, "filename");
      EXPECT_EQ(got.parts[0].content_type, r.part_type);
      EXPECT_EQ(got.parts[0].data, r.body);
    } else {
      EXPECT_EQ(got.header("Content-Type"),
                r.content_type.empty() ? std::nullopt : std::optional<std::string>(r.content_type));
      // An empty `body` is a check too: a GET or a DELETE must send none. JSON bodies are compared
      // with their final newline.
      EXPECT_EQ(got.body, r.body);
    }
  }
}

// A scope from --oriel-scope or ORIEL_SCOPE goes where the scope flags go; both flags are both
// sent; no scope ends the command before anything is sent; the two commands without scope
// flags carry none whatever the environment says.
TEST_F(PipelineCommands, Scope) {
  // These four routes serve all the accepted cases below; the query and the scope headers play no
  // part in finding the route. The commands in `unscoped` get no route, as they must not reach the
  // service.
  Route("GET", kA + "/pipelines/pl-1", Answer::Json(200, "{}"));
  Route("GET", kA + "/components/C", Answer::Json(200, "{}"));
  Route("GET", kA + "/types", Answer::Json(200, "{}"));
  Route("POST", kA + "/pipelines/validate", Answer::Json(200, "{}"));
  const std::string file = WriteFile("validate.json", "{}");
  struct Case {
    std::vector<std::string> args;
    Env env;
    // For the component commands the scope belongs in `target` and both header values are empty.
    // For get it is the other way round.
    std::string target, space, project;
  };
  const std::string project = "oriel://p1/projects/p-9";
  // The same scope is tried on a command that sends headers and on one that sends a query, since
  // the two place it differently. The last two cases set ORIEL_SCOPE for commands that must ignore
  // it.
  const Case cases[] = {
      {{"get", "--id", "pl-1", "--oriel-scope", project}, {}, kA + "/pipelines/pl-1", "", "p-9"},
      {{"component", "get", "--component-id", "C", "--oriel-scope", project}, {}, kA + "/components/C?project_id=p-9", "", ""},
      {{"get", "--id", "pl-1", "--space-id", "S", "--project-id", "P"}, {}, kA + "/pipelines/pl-1", "S", "P"},
      {{"component", "get", "--component-id", "C", "--space-id", "S", "--project-id", "P"}, {},
       kA + "/components/C?project_id=P&space_id=S", "", ""},
      {{"get", "--id", "pl-1"}, {{"ORIEL_SCOPE", "oriel://p1/spaces/s-1"}}, kA + "/pipelines/pl-1", "s-1", ""},
      {{"component", "types"}, {{"ORIEL_SCOPE", "oriel://p1/spaces/s-1"}}, kA + "/types", "", ""},
      {{"validate", "--uploadfile", file}, {{"ORIEL_SCOPE", project}}, kA + "/pipelines/validate", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(What(c.args));
    Outcome o = P(c.args, c.env);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    ASSERT_EQ(o.api.size(), 1u) << o.run.err;
    EXPECT_EQ(o.api[0].target, c.target);
    // Runs for the component cases too, where it proves that a scope in the query is not sent a
    // second time as headers.
    ExpectScopeHeaders(o.api[0], c.space, c.project);
  }
  // One command that sends its scope as headers, one that sends it in the query and one nested
  // under run: all three must give the same report.
  const std::vector<std::string> unscoped[] = {{"list"}, {"component", "list"}, {"run", "get", "--run-id", "R"}};
  for (const auto& args : unscoped) {
    SCOPED_TRACE(What(args));
    // Sets the variable to an empty value, which must count as no scope at all and not as a
    // malformed one.
    Outcome o = P(args, {{"ORIEL_SCOPE", ""}});
    EXPECT_EQ(o.run.status, 1);
    // The command's help, then the report.
    EXPECT_TRUE(o.run.err.ends_with(Failure("Error executing command", kNoScope))) << o.run.err;
    // The scope is checked before the service is called, so the exit status alone would not be
    // enough here.
    EXPECT_TRUE(o.api.empty());
  }
}

// Values refused before any request: a missing required flag, a file that cannot be opened
// (after "..."), a body that is no object, an empty path value.
TEST_F(PipelineCommands, RefusedBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    // Tells how far the command got. A missing required flag is refused before anything is
    // printed, hence ""; a file or value refused once the command is running comes after the "..."
    // line.
    std::string out;
    // Only the beginning is compared. For the files and the values a detail follows that the table
    // does not spell out.
    std::string err_head;
  };
  // `[1]` is valid JSON but no object, so it is reported as 'JSON'. `{"results":"x"}` is an object
  // with a member of the wrong type, so the report names the model. The last case gives an empty
  // pipeline id: the value is sent nowhere, yet the command refuses it, and with the text
  // otherwise used for a bad response although no request was made.
  const Case cases[] = {
      {{"get", "--project-id", "P"}, "", Failure("Error executing command", R"(required flag(s) "id" not set)")},
      {{"version", "get", "--project-id", "P"}, "",
       Failure("Error executing command", R"(required flag(s) "version-id" not set)")},
      {{"run", "node-log", "--run-id", "R", "--space-id", "S"}, "",
       Failure("Error executing command", R"(required flag(s) "node-id" not set)")},
      {{"version", "upload", "--uploadfile", "missing.json", "--project-id", "P"}, "...\n",
       "FAILED\nError opening file 'missing.json':\n"},
      {{"upload", "--uploadfile", "missing.json", "--project-id", "P"}, "...\n", "FAILED\nError opening file 'missing.json':\n"},
      {{"run", "task-result", "create", "--run-id", "R", "--task-run-name", "T", "--body", "[1]", "--space-id", "S"},
       "...\n", "FAILED\nError parsing flag 'body' as 'JSON':\n"},
      {{"run", "task-result", "create", "--run-id", "R", "--task-run-name", "T", "--body", R"({"results":"x"})",
        "--space-id", "S"},
       "...\n", "FAILED\nError parsing flag 'body' as 'model CreateTaskResultsRequest':\n"},
      {{"component", "patch", "--component-id", "C", "--value", "[1]", "--space-id", "S"}, "...\n",
       "FAILED\nError parsing flag 'value' as 'JSON':\n"},
      {{"component", "create", "--source", R"({"type":1})", "--space-id", "S"}, "...\n",
       "FAILED\nError parsing flag 'source' as 'model ApiComponentSource':\n"},
      {{"run", "task-result", "get", "--run-id", "R", "--task-run-name", "T", "--name", "N", "--pipeline-id", "",
        "--pipeline-run-name", "pr", "--space-id", "S"},
       "...\n", "FAILED\nError processing the response received, most likely an error response:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(What(c.args));
    Outcome o = P(c.args);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.out, c.out);
    // These reports open stderr, unlike the missing scope in the Scope test, where the command's
    // help comes first and the report is matched at the end.
    EXPECT_TRUE(o.run.err.starts_with(c.err_head)) << o.run.err;
    EXPECT_TRUE(o.api.empty());
  }
  // An empty path is an empty selection: refused by the parser, before any request.
  {
    // Kept out of the table because this report is matched at the end of stderr, while the table
    // matches the beginning. An empty --pipeline-id gets past the parser; an empty --artifact-path
    // does not.
    Outcome o = P({"run", "artifact", "--run-id", "R", "--artifact-path", "", "--space-id", "S"});
    EXPECT_EQ(o.run.status, 1);
    EXPECT_TRUE(o.run.err.ends_with(Failure("Error executing command", R"(required flag "artifact-path" is given but empty)")))
        << o.run.err;
    EXPECT_TRUE(o.api.empty());
  }
}

// The task-results body: a key outside the list warns with its path and is not sent; the value
// may come from a file after an at sign.
TEST_F(PipelineCommands, TaskResultsBody) {
  Route("POST", kA + "/runs/R/tasks/T/results", Answer::Json(200, R"({"results":[]})"));
  // Holds no "results" at all, which shows that `results_from` alone is accepted and passed on.
  const std::string from_file = WriteFile("results.json", R"({"results_from":{"run_id":"r0","task_run_name":"t0"}})");
  struct Case {
    std::string body;
    std::string err;
    std::string sent;
  };
  // Each of the first two bodies has one undeclared key, at the top and inside an array element,
  // so both the short path `extra` and the nested `results.0.size` are covered. The at sign is
  // expanded for --body, whereas the --template of component create sends "@spec.yaml" as text.
  const Case cases[] = {
      {R"({"extra":1,"results":[{"name":"n"}]})", Warning("body", "extra"), R"({"results":[{"name":"n"}]})" "\n"},
      {R"({"results":[{"name":"n","size":2}]})", Warning("body", "results.0.size"), R"({"results":[{"name":"n"}]})" "\n"},
      {"@" + from_file, "", R"({"results_from":{"run_id":"r0","task_run_name":"t0"}})" "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Outcome o = P({"run", "task-result", "create", "--run-id", "R", "--task-run-name", "T", "--body", c.body,
                   "--project-id", "P"});
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    // An unknown key is a warning and no failure: the status stays 0 and the request goes out
    // without the key.
    EXPECT_EQ(o.run.err, c.err);
    ASSERT_EQ(o.api.size(), 1u);
    EXPECT_EQ(o.api[0].body, c.sent);
  }
}

// HEAD tells by its exit status whether the result exists; a missing one prints no body.
TEST_F(PipelineCommands, HeadByStatus) {
  // The base list stays constant; the run with --output json works on a copy, so the 404 run below
  // uses the same arguments as the first.
  const std::vector<std::string> head = {"run", "task-result", "head", "--run-id", "R", "--task-run-name", "T",
                                         "--name", "N", "--pipeline-id", "pi", "--pipeline-run-name", "pr",
                                         "--space-id", "S"};
  Route("HEAD", kA + "/runs/R/tasks/T/results/N", Answer::Text(200, ""));
  Outcome o = P(head);
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "...\nOK\n");
  std::vector<std::string> json = head;
  json.insert(json.end(), {"--output", "json"});
  o = P(json);
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  // The empty answer body is printed as an empty JSON string, without the "..." and "OK" lines of
  // the default output.
  EXPECT_EQ(o.run.out, "\"\"\n");

  // Registers the same method and path again. The new answer must take the place of the 200 above,
  // or the next run would still succeed.
  Route("HEAD", kA + "/runs/R/tasks/T/results/N", Answer::Text(404, ""));
  o = P(head);
  EXPECT_EQ(o.run.status, 1);
  // The progress line is printed before the answer is known, so it stays; "OK" must not follow it.
  EXPECT_EQ(o.run.out, "...\n");
  EXPECT_TRUE(o.run.err.starts_with("FAILED\n")) << o.run.err;
  // An answer to HEAD has no body, so the title that introduces an error body would have nothing
  // under it.
  EXPECT_EQ(o.run.err.find("Error response body"), std::string::npos) << o.run.err;
  // Also shows that a 404 is not tried again. It must stop the test because the next line reads
  // the first request.
  ASSERT_EQ(o.api.size(), 1u);
  EXPECT_EQ(o.api[0].header("Accept"), std::nullopt);
}

// A good answer that does not decode (a code over 64 bits) was no error answer: its text is the
// decoding failure's detail, with no error-body title and no table.
TEST_F(PipelineCommands, AGoodAnswerThatFailsToDecode) {
  // The code has 20 digits and is larger than 18446744073709551615, the greatest unsigned 64-bit
  // value, so no 64-bit integer can hold it. The rest of the answer is well formed.
  const std::string answer = R"({"code":99999999999999999999,"message":"gone"})";
  // The status is 200 on purpose: the failure has to come from decoding alone and not from the
  // status.
  Route("DELETE", kA + "/pipelines/pl-9", Answer::Json(200, answer));
  Outcome o = P({"delete", "--id", "pl-9", "--project-id", "P"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.out, "...\n");
  // The general message comes first, then the chain of the decoder, which names the model and the
  // property that failed.
  EXPECT_TRUE(o.run.err.starts_with("FAILED\nError processing the response received, most likely an error response:\n"
                                    "error unmarshalling ApiStatus: error unmarshalling property 'code': "))
      << o.run.err;
  // The service's text closes the report byte for byte, followed by a blank line, so the number
  // can still be read as it was sent.
  EXPECT_TRUE(o.run.err.ends_with("\n" + answer + "\n\n")) << o.run.err;
  EXPECT_EQ(o.run.err.find("Error response body"), std::string::npos) << o.run.err;
}

// The log is printed as the service sent it: bare under --raw-output, and through --output-file.
TEST_F(PipelineCommands, LogAsText) {
  // Quotes, a tab and terminal colour codes are characters that JSON would escape, so any encoding
  // on the way would show. The `[` ends the `\x1b` escape, as it is no hexadecimal digit.
  const std::string log = "2026-12-01 step \"a\"\tdone\n\x1b[31mred\x1b[0m\n";
  Route("GET", kA + "/runs/R/logs/L", Answer::Text(200, log));
  const std::vector<std::string> args = {"run", "log", "--run-id", "R", "--log-id", "L", "--space-id", "S"};
  std::vector<std::string> raw = args;
  // --raw-output is what turns the JSON string into bare text. With --output json alone the log
  // row of the command table expects quotes and escapes.
  raw.insert(raw.end(), {"--output", "json", "--raw-output"});
  Outcome o = P(raw);
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  // The log already ends with a newline and the printer adds its own, so the output ends with an
  // empty line.
  EXPECT_EQ(o.run.out, log + "\n");
  EXPECT_EQ(o.run.err, "");
  ASSERT_EQ(o.api.size(), 1u);
  EXPECT_EQ(o.api[0].header("Accept"), std::optional<std::string>("text/plain"));
}

// The tree in the order of the group's rows, a few use lines and examples as declared.
TEST_F(PipelineCommands, Help) {
  // Collects the first word of each line of the COMMANDS section in printed order. A help without
  // that section gives an empty list, which then fails the comparison.
  auto commands = [](const std::string& help) {
    std::vector<std::string> words;
    const size_t at = help.find("COMMANDS:\n");
    if (at == std::string::npos) return words;
    // 10 is the length of "COMMANDS:\n", so reading starts at the first command line.
    size_t line = at + 10;
    // The section ends at the first line that is not indented by two spaces, such as the blank
    // line before the next heading.
    while (line < help.size() && help.compare(line, 2, "  ") == 0) {
      size_t word = help.find_first_not_of(' ', line);
      // Takes the text from the first non-blank up to the next space, which leaves the description
      // out.
      words.push_back(help.substr(word, help.find(' ', word) - word));
      line = help.find('\n', line) + 1;
    }
    return words;
  };
  Outcome o = P({"--help"});
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  // Compares whole lists, so a command that is added, dropped or moved fails here, even if it
  // works.
  EXPECT_EQ(commands(o.run.out), (std::vector<std::string>{"version", "run", "component", "list", "delete", "get",
                                                          "template", "commit", "copy", "upload", "validate"}))
      << o.run.out;
  o = P({"run", "--help"});
  EXPECT_EQ(commands(o.run.out),
            (std::vector<std::string>{"get", "artifact", "logs", "log", "node-log", "task-result"}))
      << o.run.out;

  // Each entry pairs the arguments with pieces of text the help must contain. The pieces include
  // their newlines and indentation, so a flag that changes its place in a use line or loses its
  // line break in an example is noticed.
  const std::pair<std::vector<std::string>, std::vector<std::string>> helps[] = {
      {{"version", "delete", "--help"},
       {"  tessel pipeline version delete --version-id VERSION-ID [--space-id SPACE-ID] [--project-id PROJECT-ID]\n",
        "   tessel pipeline version delete \\\n    --version-id=exampleString \\\n    --space-id=exampleString \\\n"
        "    --project-id=exampleString\n"}},
      {{"version", "upload", "--help"},
       {"upload --uploadfile UPLOADFILE [--uploadfile-content-type UPLOADFILE-CONTENT-TYPE] [--space-id SPACE-ID] "
        "[--project-id PROJECT-ID] [--name NAME] [--pipelineid PIPELINEID] [--volatile VOLATILE]\n",
        "    --uploadfile=tempdir/test-file.txt \\\n", "    --volatile=true\n"}},
      {{"run", "task-result", "head", "--help"},
       {"   tessel pipeline run task-result head \\\n    --run-id=exampleString \\\n",
        "Gets metadata about task result given by output name and `TaskRun` or `Run` name.\n"}},
      {{"run", "artifact", "--help"},
       {"    --artifact-path=pipeline-b9eb6393-control-user-variables/outputs/variables-x \\\n"}},
      {{"template", "--help"}, {"    --format=template \\\n", "    --volatile=true\n"}},
      {{"component", "create", "--help"},
       {R"(    --source='{"content":"exampleString","type":"exampleString"}' \)" "\n"}},
      {{"component", "patch", "--help"}, {R"(    --value='{"anyKey":"anyValue"}' \)" "\n"}},
      {{"component", "types", "--help"}, {"types [--sort-by SORT-BY]\n"}},
  };
  for (const auto& [args, pieces] : helps) {
    SCOPED_TRACE(What(args));
    o = P(args);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    // Each piece is searched for from the start of the output, so the order of the pieces in an
    // entry does not matter.
    for (const std::string& piece : pieces) EXPECT_NE(o.run.out.find(piece), std::string::npos) << piece << o.run.out;
  }
  // The task results live under run only.
  o = P({"task-result", "list"});
  // No route is needed: the command must end before any request because `task-result` is no direct
  // child of the group.
  EXPECT_EQ(o.run.status, 1);
  EXPECT_TRUE(o.api.empty());
}

// Without a URL for the service nothing is sent and the variable to set is named, under --quiet
// too; execution mode does not ask the group for --profile.
TEST_F(PipelineCommands, MissingURLAndExecutionMode) {
  // Gives the authentication type but no URL, so the missing address is the only thing left to
  // complain about.
  const std::string file = WriteFile("pipeline-nourl.env", "PIPELINE_AUTH_TYPE=noauth\n");
  const std::string report = "Service API endpoint must be set.\nSet it using the PIPELINE_URL environment variable.\n";
  // Runs the command without and with -q. Quiet mode may drop the framing, but not the error
  // itself.
  for (const auto& quiet : {std::vector<std::string>{}, std::vector<std::string>{"-q"}}) {
    std::vector<std::string> args = {"list", "--space-id", "S"};
    args.insert(args.end(), quiet.begin(), quiet.end());
    SCOPED_TRACE(What(args));
    Outcome o = P(args, {{"VELORIN_CREDENTIALS_FILE", file}});
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.out, "");
    // Without -q the report stands between "FAILED" and a blank line; with -q the two lines of the
    // report are all that is printed.
    EXPECT_EQ(o.run.err, quiet.empty() ? "FAILED\n" + report + "\n" : report);
    EXPECT_TRUE(o.api.empty());
  }
  Outcome o = P({"list", "--space-id", "S"}, {{"ORIEL_CLI_EXECUTION_MODE", "TRUE"}});
  EXPECT_EQ(o.run.status, 1);
  // The failure has to come from activating the service and not from the start of the plugin,
  // which is where a demand for --profile would appear.
  EXPECT_FALSE(o.run.err.starts_with("FAILED\nPlugin init error")) << o.run.err;
  EXPECT_TRUE(o.run.err.starts_with("FAILED\nError activating halden_studio service:\n")) << o.run.err;
  EXPECT_TRUE(o.api.empty());
}

}  // namespace
}  // namespace tessel::e2e::pipeline
