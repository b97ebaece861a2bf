// The `velder` group end to end: one table over the reachable commands with each request on the
// wire (method, raw path, sorted query, body, media types, the module-path user agent), then the
// flag kinds, the file answers, the all-pages walk, the scope and the help of `velder`.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"
#include "e2e/command_cases.h"

namespace tessel::e2e::velder {
namespace {

// Drives `velder` commands through the Cli fixture and compares exit status, output streams and
// recorded HTTP requests with expected values. Where a request is expected, the test first
// registers a canned answer with Route or a sink handler, then calls Run, then reads the Outcome:
// `run` holds the status and streams, `api` the requests that arrived. The answer has to be
// registered before the run, since the command asks for it while running. The larger tests are
// tables whose rows hold arguments, answers and expectations, checked by one loop. FlowPage
// supplies the list pages for the command table, the paging test and the scope test.
const std::string kJson = "application/json";
const std::string kCharset = "application/json;charset=utf-8";
const std::string kOctets = "application/octet-stream";
// The std::string around the first part lets `+` append the version text even when the macro is a
// plain literal, as two literals cannot be added. The whole value is compared, so the agent must
// follow the version the tests are built with.
const std::string kVelderAgent = std::string("code.quillfen.example/Quillfen/tessel/") + TESSEL_VERSION_TEXT;
const std::string kV3 = "/data_intg/v3";
// Headline of the failure that AllPages expects when --start is combined with --all-pages. It is
// printed although no request was sent and so no response was received.
const std::string kResponseError = "Error processing the response received, most likely an error response";

// Builds the exact warning line for one dropped key. The flag is given without its dashes and the
// path is dotted, with list positions as numbers from zero: Warning("pipeline-flow",
// "pipelines.0.y") points at key y of the first pipeline. RunTable compares the whole of standard
// error with it, so a second warning or any other text fails the case.
std::string Warning(const std::string& flag, const std::string& path) {
  return "There is at least one unsupported field in JSON flag '" + flag + "': '" + path + "'\n";
}

// Reads in binary mode so that NUL bytes and line ends survive the comparison. A file that cannot
// be opened yields an empty string instead of an error, so a missing output file shows up as a
// mismatch with the non-empty content expected by the callers.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A flow page of the list; `next` empty: the last page.
std::string FlowPage(const std::string& id, const std::string& next) {
  // With id "f-1" and next "tok-2" the page has a `next` link ending in start=tok-2 and one flow
  // whose asset_id is f-1. With an empty `next` the whole member is left out, not sent as null or
  // as an empty link. Both arguments are pasted in unescaped, so they must not contain quotes or
  // backslashes.
  return R"({"limit":1,"first":{"href":"/v3/data_intg_flows?limit=1"},)" +
         (next.empty() ? std::string() : R"("next":{"href":"/v3/data_intg_flows?limit=1&start=)" + next + R"("},)") +
         R"("data_flows":[{"metadata":{"asset_id":")" + id + R"("}}]})";
}

// Fixture for the tests below. It adds a row type and a loop for commands that succeed with
// exactly one request; tests that expect failures, files or several requests bring their own Case
// type and loop.
class VelderCommands : public Cli {
 protected:
  // One row of the command table. `route.path` is the path without a query, under which the answer
  // is registered, while the target in `wire` includes the query. Trailing members that a row
  // leaves out take their defaults, so a row that stops after `err` has an empty `out` and its
  // standard output is not checked.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Routed route;
    Wire wire;
    std::string err;  // standard error: warnings
    std::string out;  // empty: not compared
  };
  // Handles one row at a time: registers the answer, runs the command, then checks the streams and
  // the single recorded request. Each row must exit with status 0, so a command that is meant to
  // fail does not belong in this table.
  static void RunTable(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + ": " + What(c.args));
      // The path is registered in its escaped form. For the id f/1 that is /f%2F1, so the row also
      // shows that the slash was not sent as a separator.
      Route(c.route.method, c.route.path, c.route.answers);
      Outcome o = Run(c.args);
      EXPECT_EQ(o.run.status, 0) << o.run.err;
      // Compared even when the row expects nothing: an empty `err` means that standard error must
      // be empty.
      EXPECT_EQ(o.run.err, c.err);
      if (!c.out.empty()) { EXPECT_EQ(o.run.out, c.out); }
      // Has to be an ASSERT because the code below indexes api[0]. On failure it leaves RunTable,
      // so the remaining rows are not run.
      ASSERT_EQ(o.api.size(), 1u) << o.run.err;
      // The row is const, so the agent common to all rows is filled in on a copy. A user agent
      // written in a row would be overwritten here.
      Wire w = c.wire;
      w.user_agent = kVelderAgent;
      ExpectWire(o.api[0], w);
    }
  }
  // Puts the group name in front, so {"flow", "list"} becomes {"velder", "flow", "list"}. The
  // parameter is taken by value, which makes the insertion local to this call.
  static std::vector<std::string> V(std::vector<std::string> args) {
    args.insert(args.begin(), "velder");
    return args;
  }
};

// Checks the request produced by each row's arguments, mostly with the smallest flag set that
// works, plus rows for edge values such as a zero limit, an empty --start or a switch set to
// false. A new command is covered by adding a row with its arguments, route, expected wire and
// expected warning.
TEST_F(VelderCommands, EachReachableCommand) {
  // The explicit length of 18 keeps the NUL in the middle: 4 bytes of prefix, 8 for the blank and
  // the word, 1 NUL and 5 for the last word. Without it the string would end at the NUL and the
  // upload rows would no longer show that binary data passes unchanged. The length must be changed
  // together with the text.
  const std::string body = WriteFile("velder-body.bin", std::string("PK\x03\x04 archive\0bytes", 18));
  const std::string fl = kV3 + "/data_intg_flows";
  const std::string sub = fl + "/subflows";
  const std::string lib = kV3 + "/schema_libraries";
  const std::string mig = kV3 + "/migration";
  const std::string td = kV3 + "/table_definitions";
  // Wraps a body in a one-element answer list with status 200. The default "{}" serves rows that
  // look only at the request; rows whose command needs a certain shape, such as a list, pass their
  // own body.
  auto json = [](std::string b = "{}") { return std::vector<Answer>{Answer::Json(200, std::move(b))}; };
  // The answer for the delete rows: status 204 and no body. These rows also expect an empty
  // Accept, given as the last "" of their wire.
  const std::vector<Answer> gone = {Answer::Text(204, "")};
  const std::string entity =
      R"({"column_info":{},"data_asset":{"additionalProperties":{},"columns":[{"name":"c","properties":{},"type":{}}]},)"
      R"("data_definition":{},"vel_info":{}})";
  // Same as `entity` except for "x":1 inside the first column. The create row passes this one and
  // expects the body built from `entity`, together with a warning for data_asset.columns.0.x. Keep
  // the two texts in step, or that row fails for a reason other than the extra key.
  const std::string entity_extra =
      R"({"column_info":{},"data_asset":{"additionalProperties":{},"columns":[{"name":"c","properties":{},"type":{},"x":1}]},)"
      R"("data_definition":{},"vel_info":{}})";
  // The body expected from both the create and the replace row. Those rows pass the metadata as
  // name, then description, yet description is expected first, so the flag's text is not forwarded
  // as typed. The final newline is part of the body.
  const std::string td_body = R"({"entity":)" + entity + R"(,"metadata":{"description":"d","name":"n"}})" "\n";
  // Expected targets are written escaped and with the query sorted by name. The comma list a,b,c
  // and the JSON array ["a","b","c"] both give id=a%2Cb%2Cc, one parameter and not three. A blank
  // in a query value becomes a plus, so "a, b" gives a%2C+b, whereas a slash in a path segment
  // becomes %2F.
  RunTable({
      // ---- flow ----
      {"flow delete: the ids joined, no Accept",
       V({"flow", "delete", "--flow-id", "a,b,c", "--project-id", "p-1", "--force"}),
       {"DELETE", fl, gone},
       {"DELETE", fl + "?force=true&id=a%2Cb%2Cc&project_id=p-1", "", "", ""},
       "", expected::kOk},
      {"flow delete: the ids as a JSON array",
       V({"flow", "delete", "--flow-id", R"(["a","b","c"])", "--project-id", "p-1", "--output", "json"}),
       {"DELETE", fl, gone},
       {"DELETE", fl + "?id=a%2Cb%2Cc&project_id=p-1", "", "", ""},
       "", expected::kEmptyJson},
      {"flow list: a zero limit is sent, an empty --start is not",
       V({"flow", "list", "--project-id", "p-1", "--limit", "0", "--sort", "-metadata.create_time", "--name", "n",
          "--description", "d", "--start", ""}),
       {"GET", fl, json(FlowPage("f-1", ""))},
       {"GET", fl + "?entity.description=d&entity.name=n&limit=0&project_id=p-1&sort=-metadata.create_time", ""},
       ""},
      {"flow create without --pipeline-flow sends the empty object",
       V({"flow", "create", "--name", "F", "--project-id", "p-1"}),
       {"POST", fl, json()},
       {"POST", fl + "?data_intg_flow_name=F&project_id=p-1", "{}\n", kJson},
       ""},
      {"flow create: an unknown key of the document warns and is not sent",
       V({"flow", "create", "--name", "F", "--space-id", "s-1", "--pipeline-flow",
          R"({"doc_type":"pipeline","version":"3.0","x":1})"}),
       {"POST", fl, json()},
       {"POST", fl + "?data_intg_flow_name=F&space_id=s-1",
        R"({"pipeline_flows":{"doc_type":"pipeline","version":"3.0"}})" "\n", kJson},
       Warning("pipeline-flow", "x")},
      {"flow create: a nested unknown key names its path",
       V({"flow", "create", "--name", "F", "--project-id", "p-1", "--pipeline-flow",
          R"({"pipelines":[{"id":"p","y":2}]})"}),
       {"POST", fl, json()},
       {"POST", fl + "?data_intg_flow_name=F&project_id=p-1", R"({"pipeline_flows":{"pipelines":[{"id":"p"}]}})" "\n",
        kJson},
       Warning("pipeline-flow", "pipelines.0.y")},
      {"flow get: an id holding a slash stays one segment",
       V({"flow", "get", "--flow-id", "f/1", "--catalog-id", "c-1"}),
       {"GET", fl + "/f%2F1", json()},
       {"GET", fl + "/f%2F1?catalog_id=c-1", ""},
       ""},
      {"flow update", V({"flow", "update", "--flow-id", "f-1", "--name", "F", "--space-id", "s-1"}),
       {"PUT", fl + "/f-1", json()},
       {"PUT", fl + "/f-1?data_intg_flow_name=F&space_id=s-1", "{}\n", kJson},
       ""},
      {"flow clone", V({"flow", "clone", "--flow-id", "f-1", "--project-id", "p-1"}),
       {"POST", fl + "/f-1/clone", json()},
       {"POST", fl + "/f-1/clone?project_id=p-1", ""},
       ""},
      {"flow get-compile-status: a false switch is sent",
       V({"flow", "get-compile-status", "--flow-id", "f-1", "--project-id", "p-1", "--enable-sql-pushdown=false"}),
       {"GET", kV3 + "/vel_codegen/compile/status/f-1", json(R"({"type":"ok","message":{"a":1}})")},
       {"GET", kV3 + "/vel_codegen/compile/status/f-1?enable_sql_pushdown=false&project_id=p-1", "", "", kCharset},
       ""},
      {"flow compile", V({"flow", "compile", "--flow-id", "f-1", "--project-id", "p-1", "--runtime-type", "spark"}),
       {"POST", kV3 + "/vel_codegen/compile/f-1", json()},
       {"POST", kV3 + "/vel_codegen/compile/f-1?project_id=p-1&runtime_type=spark", "", "", kCharset},
       ""},

      // ---- subflow ----
      {"subflow delete: a blank after the comma stays", V({"subflow", "delete", "--subflow-id", "a, b", "--project-id", "p-1"}),
       {"DELETE", sub, gone},
       {"DELETE", sub + "?id=a%2C+b&project_id=p-1", "", "", ""},
       ""},
      {"subflow delete: a backslash is taken literally", V({"subflow", "delete", "--subflow-id", R"(a\n,b)", "--project-id", "p-1"}),
       {"DELETE", sub, gone},
       {"DELETE", sub + "?id=a%5Cn%2Cb&project_id=p-1", "", "", ""},
       ""},
      {"subflow list", V({"subflow", "list", "--project-id", "p-1"}),
       {"GET", sub, json(R"({"data_flows":[]})")},
       {"GET", sub + "?project_id=p-1", ""},
       ""},
      {"subflow create", V({"subflow", "create", "--name", "S", "--project-id", "p-1"}),
       {"POST", sub, json()},
       {"POST", sub + "?data_intg_subflow_name=S&project_id=p-1", "{}\n", kJson},
       ""},
      {"subflow get", V({"subflow", "get", "--subflow-id", "s-9", "--project-id", "p-1"}),
       {"GET", sub + "/s-9", json()},
       {"GET", sub + "/s-9?project_id=p-1", ""},
       ""},
      {"subflow update", V({"subflow", "update", "--subflow-id", "s-9", "--name", "S", "--project-id", "p-1",
                            "--pipeline-flow", R"({"id":"d"})"}),
       {"PUT", sub + "/s-9", json()},
       {"PUT", sub + "/s-9?data_intg_subflow_name=S&project_id=p-1", R"({"pipeline_flows":{"id":"d"}})" "\n", kJson},
       ""},
      {"subflow clone", V({"subflow", "clone", "--subflow-id", "s-9", "--project-id", "p-1"}),
       {"POST", sub + "/s-9/clone", json()},
       {"POST", sub + "/s-9/clone?project_id=p-1", ""},
       ""},

      // ---- xml-schema-library ----
      {"library list", V({"xml-schema-library", "list", "--project-id", "p-1"}),
       {"GET", lib, json(R"({"libraries":[],"total":0})")},
       {"GET", lib + "?project_id=p-1", "", "", kCharset},
       ""},
      {"library create", V({"xml-schema-library", "create", "--name", "L", "--project-id", "p-1", "--folder", "f",
                            "--description", "d"}),
       {"POST", lib, json()},
       {"POST", lib + "?description=d&folder=f&name=L&project_id=p-1", "", "", kCharset},
       ""},
      {"library delete", V({"xml-schema-library", "delete", "--library-id", "l-1", "--project-id", "p-1"}),
       {"DELETE", lib + "/l-1", gone},
       {"DELETE", lib + "/l-1?project_id=p-1", "", "", ""},
       ""},
      {"library get", V({"xml-schema-library", "get", "--library-id", "l-1", "--project-id", "p-1"}),
       {"GET", lib + "/l-1", json()},
       {"GET", lib + "/l-1?project_id=p-1", "", "", kCharset},
       ""},
      {"library upload: the file as it is", V({"xml-schema-library", "upload", "--library-id", "l-1", "--body", body,
                                              "--file-name", "a.xsd", "--project-id", "p-1"}),
       {"PUT", lib + "/l-1", json()},
       {"PUT", lib + "/l-1?file_name=a.xsd&project_id=p-1", ReadAll(body), kOctets, kCharset},
       ""},
      {"library clone", V({"xml-schema-library", "clone", "--library-id", "l-1", "--project-id", "p-1"}),
       {"POST", lib + "/l-1/clone", json()},
       {"POST", lib + "/l-1/clone?project_id=p-1", "", "", kCharset},
       ""},
      {"library delete-files: the names as one value",
       V({"xml-schema-library", "delete-files", "--file-name", "a.xsd,b.xsd", "--library-id", "l-1", "--project-id", "p-1"}),
       {"DELETE", lib + "/l-1/file", gone},
       {"DELETE", lib + "/l-1/file?file_names=a.xsd%2Cb.xsd&project_id=p-1", "", "", ""},
       ""},
      {"library rename", V({"xml-schema-library", "rename", "--library-id", "l-1", "--name", "M", "--project-id", "p-1"}),
       {"POST", lib + "/l-1/rename", json()},
       {"POST", lib + "/l-1/rename?name=M&project_id=p-1", "", "", kCharset},
       ""},
      {"library import-velder-library-zip",
       V({"xml-schema-library", "import-velder-library-zip", "--library-name", "Lib", "--body", body, "--project-id", "p-1"}),
       {"PUT", lib + "/Lib/zip", json()},
       {"PUT", lib + "/Lib/zip?project_id=p-1", ReadAll(body), kOctets, kJson},
       ""},

      // ---- migration ----
      {"migration create: switches sent as given",
       V({"migration", "create", "--body", body, "--project-id", "p-1", "--conflict-resolution", "rename",
          "--enable-notification=false", "--import-only"}),
       {"POST", mig + "/ovb_imports", json()},
       {"POST", mig + "/ovb_imports?conflict_resolution=rename&enable_notification=false&import_only=true&project_id=p-1",
        ReadAll(body), kOctets, kCharset},
       ""},
      {"migration delete", V({"migration", "delete", "--import-id", "i-1", "--project-id", "p-1"}),
       {"DELETE", mig + "/ovb_imports/i-1", gone},
       {"DELETE", mig + "/ovb_imports/i-1?project_id=p-1", "", "", ""},
       ""},
      {"migration get", V({"migration", "get", "--import-id", "i-1", "--project-id", "p-1", "--format", "json"}),
       {"GET", mig + "/ovb_imports/i-1", json()},
       {"GET", mig + "/ovb_imports/i-1?format=json&project_id=p-1", "", "", kCharset},
       ""},
      {"migration create-from-zip",
       V({"migration", "create-from-zip", "--body", body, "--catalog-id", "c-1", "--include-dependencies=false"}),
       {"POST", mig + "/zip_imports", json()},
       {"POST", mig + "/zip_imports?catalog_id=c-1&include_dependencies=false", ReadAll(body), kOctets, kCharset},
       ""},
      {"migration delete-zip", V({"migration", "delete-zip", "--import-id", "i-1", "--project-id", "p-1"}),
       {"DELETE", mig + "/zip_imports/i-1", gone},
       {"DELETE", mig + "/zip_imports/i-1?project_id=p-1", "", "", ""},
       ""},
      {"migration get-zip", V({"migration", "get-zip", "--import-id", "i-1", "--project-id", "p-1"}),
       {"GET", mig + "/zip_imports/i-1", json()},
       {"GET", mig + "/zip_imports/i-1?project_id=p-1", "", "", kCharset},
       ""},

      // ---- table-definition ----
      {"table-definition delete", V({"table-definition", "delete", "--table-definition-id", "t-1,t-2", "--project-id", "p-1"}),
       {"DELETE", td, gone},
       {"DELETE", td + "?id=t-1%2Ct-2&project_id=p-1", "", "", ""},
       ""},
      {"table-definition list", V({"table-definition", "list", "--project-id", "p-1", "--name", "n", "--description", "d"}),
       {"GET", td, json(R"({"table_definitions":[]})")},
       {"GET", td + "?asset.description=d&asset.name=n&project_id=p-1", "", "", kCharset},
       ""},
      {"table-definition create: a key inside a column warns and is not sent",
       V({"table-definition", "create", "--entity", entity_extra, "--metadata", R"({"name":"n","description":"d"})",
          "--project-id", "p-1", "--asset-category", "USER"}),
       {"POST", td, json()},
       {"POST", td + "?asset_category=USER&project_id=p-1", td_body, kCharset, kCharset},
       Warning("entity", "data_asset.columns.0.x")},
      {"table-definition get", V({"table-definition", "get", "--table-definition-id", "t-1", "--project-id", "p-1"}),
       {"GET", td + "/t-1", json()},
       {"GET", td + "/t-1?project_id=p-1", "", "", kCharset},
       ""},
      {"table-definition update: the patch list as plain JSON",
       V({"table-definition", "update", "--table-definition-id", "t-1", "--project-id", "p-1", "--json-patch",
          R"([{"op":"replace","path":"/metadata/name","value":"m"}])"}),
       {"PATCH", td + "/t-1", json()},
       {"PATCH", td + "/t-1?project_id=p-1", R"([{"op":"replace","path":"/metadata/name","value":"m"}])" "\n", kCharset,
        kCharset},
       ""},
      {"table-definition replace",
       V({"table-definition", "replace", "--table-definition-id", "t-1", "--entity", entity, "--metadata",
          R"({"name":"n","description":"d"})", "--project-id", "p-1"}),
       {"PUT", td + "/t-1", json()},
       {"PUT", td + "/t-1?project_id=p-1", td_body, kCharset, kCharset},
       ""},
      {"table-definition clone", V({"table-definition", "clone", "--table-definition-id", "t-1", "--project-id", "p-1"}),
       {"POST", td + "/t-1/clone", json()},
       {"POST", td + "/t-1/clone?project_id=p-1", "", "", kCharset},
       ""},

      // ---- codegen ----
      {"codegen generate-buildop: model and free JSON flags",
       V({"codegen", "generate-buildop", "--buildop-id", "b-1", "--project-id", "p-1", "--creator",
          R"({"author":"a","x":1})", "--ui-data", R"({"k":{"z":1,"a":2}})", "--runtime-type", "spark"}),
       {"POST", kV3 + "/vel_codegen/generateBuildOp/b-1", json()},
       {"POST", kV3 + "/vel_codegen/generateBuildOp/b-1?project_id=p-1&runtime_type=spark",
        R"({"creator":{"author":"a"},"ui_data":{"k":{"a":2,"z":1}}})" "\n", kJson, kCharset},
       Warning("creator", "x")},
  });
}

// The file answers of download, export-velder-library-zip and export-flows-with-dependencies:
// written whole, or not at all; an existing file keeps its content on failure, and its mode
// unless what was written is an archive, which is its owner's alone.
TEST_F(VelderCommands, FileAnswers) {
  const std::string lib = kV3 + "/schema_libraries";
  const std::string out = Home() + "/velder-out.zip";
  // Does not begin with the archive prefix used for `zip`, so writing it must leave the file mode
  // alone. Its size is repeated as the Content-Length text in the row with the cut-off body;
  // change both together.
  const std::string content(70000, 'z');
  // The prefix of 4 bytes in front of the content is what makes this body an archive for the mode
  // check below. The URL or the name of the output file does not decide it: `out` ends in .zip in
  // the other rows too.
  const std::string zip = std::string("PK\x03\x04", 4) + content;
  // `path` is where the answer is registered and `target` is the path with the query expected on
  // the wire. `body` and `content_type` describe the request, not the answer, and are empty for
  // the GET rows. `ok` selects which half of the checks applies.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string method, path;
    Answer answer;
    std::string target, body, content_type;
    bool ok;
  } cases[] = {
      {"download: the answer's bytes replace a longer file",
       {"xml-schema-library", "download", "--library-id", "l-1", "--project-id", "p-1"},
       "GET", lib + "/l-1/file", Answer::Text(200, content), lib + "/l-1/file?project_id=p-1", "", "", true},
      {"export-velder-library-zip",
       {"xml-schema-library", "export-velder-library-zip", "--library-name", "Lib", "--folder", "f", "--project-id", "p-1"},
       "GET", lib + "/Lib/zip", Answer::Text(200, content), lib + "/Lib/zip?folder=f&project_id=p-1", "", "", true},
      {"export-flows-with-dependencies: an unknown member warns and is not sent",
       {"migration", "export-flows-with-dependencies", "--flows", R"([{"id":"f-1","type":"data_intg_flow","colour":"r"}])",
        "--id", "a,b", "--project-id", "p-1"},
       "POST", kV3 + "/migration/zip_exports", Answer::Text(200, zip),
       kV3 + "/migration/zip_exports?id=a%2Cb&project_id=p-1", R"({"flows":[{"id":"f-1","type":"data_intg_flow"}]})" "\n",
       kCharset, true},
      {"a 404: no file written", {"xml-schema-library", "download", "--library-id", "l-1", "--project-id", "p-1"},
       "GET", lib + "/l-1/file", Answer::Json(404, R"({"message":"no such library"})"), lib + "/l-1/file?project_id=p-1",
       "", "", false},
      {"a body cut short: no file written",
       {"xml-schema-library", "download", "--library-id", "l-1", "--project-id", "p-1"}, "GET", lib + "/l-1/file",
       Answer{.status = 200, .headers = {{"Content-Length", "70000"}}, .body = content, .close_mid_body = true},
       lib + "/l-1/file?project_id=p-1", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = "the file that was there before, longer than nothing at all";
    // Starts each case from a fresh file, since an earlier case may have left other content or
    // mode 0600. The chmod that follows sets 0644 explicitly, so the later mode check does not
    // depend on the umask.
    std::filesystem::remove(out);
    { std::ofstream(out, std::ios::binary) << (c.ok ? before + before : before); }
    ::chmod(out.c_str(), 0644);
    Route(c.method, c.path, c.answer);
    std::vector<std::string> args = {"velder"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Appended here for every row, so the rows themselves do not name the output file.
    args.insert(args.end(), {"--output-file", out});
    Outcome o = Run(args);
    // The failing rows also need exactly one request: their command must get as far as the answer,
    // and must not ask again after the body breaks off.
    ASSERT_EQ(o.api.size(), 1u) << o.run.err;
    ExpectWire(o.api[0], {c.method, c.target, c.body, c.content_type, kOctets, kVelderAgent});
    if (c.ok) {
      EXPECT_EQ(o.run.status, 0) << o.run.err;
      EXPECT_EQ(o.run.out, "...\nOK\nOutput written to " + out + "\n");
      // Comparing the whole content also shows that nothing of the earlier text remains at the
      // end.
      EXPECT_EQ(ReadAll(out), c.answer.body);
      struct stat st {};
      ASSERT_EQ(::stat(out.c_str(), &st), 0);
      // The mask drops the file type bits, which stat returns in the same field. Only the export
      // row that answers with `zip` expects 0600; the two rows that answer with plain content keep
      // the 0644 set above.
      EXPECT_EQ(st.st_mode & 07777, c.answer.body == zip ? 0600u : 0644u);
    } else {
      EXPECT_EQ(o.run.status, 1);
      EXPECT_TRUE(o.run.err.starts_with("FAILED\n")) << o.run.err;
      // The old text must still be there in full. A command that truncated the target before it
      // had the complete answer would fail here, in particular in the cut-off row, where part of
      // the body does arrive.
      EXPECT_EQ(ReadAll(out), before);
    }
    // Looks through the home directory after successes and failures alike, so a temporary file
    // left beside the target is noticed in both.
    for (const auto& entry : std::filesystem::directory_iterator(Home()))
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
  // The file commands' own --output-file is required and left out of the use line.
  Outcome o = Run({"velder", "xml-schema-library", "download", "--library-id", "l-1", "--project-id", "p-1"});
  EXPECT_EQ(o.run.err, Failure("Error executing command", R"(required flag(s) "output-file" not set)"));
  EXPECT_TRUE(o.api.empty());
  Outcome help = Run({"velder", "xml-schema-library", "download", "--help"});
  // The newline at the end of the searched text matters: it shows that the use line stops after
  // --space-id, with no --output-file behind it.
  EXPECT_NE(help.run.out.find("download --library-id LIBRARY-ID [--file-name FILE-NAME] [--catalog-id CATALOG-ID]"
                              " [--project-id PROJECT-ID] [--space-id SPACE-ID]\n"),
            std::string::npos)
      << help.run.out;
  // The flag is absent from the use line but must still appear in the example of the help.
  EXPECT_NE(help.run.out.find("--output-file=tempdir/example-output.txt"), std::string::npos) << help.run.out;
}

// --body goes out as it is read, chunked, byte for byte.
TEST_F(VelderCommands, BodyIsStreamed) {
  // Fills 3 MiB with a pattern that makes misplaced data visible. The product repeats every 256
  // bytes, and the shifted term changes every 512, so neighbouring blocks differ: byte 0 is 0 and
  // byte 512 is 1. A buffer of equal bytes would hide blocks that were swapped or sent twice.
  std::string data(3 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 9));
  const std::string in = WriteFile("velder-upload.bin", data);
  const std::string sunk = Home() + "/velder-sunk.bin";
  // Has the request body written to a file, which is compared with the source below. The handler
  // ignores the request and answers 202, so the run also shows that a success status other than
  // 200 is accepted.
  Platform().AddSinkHandler("POST", kV3 + "/migration/ovb_imports",
                            [](const fake::RecordedRequest&) { return Answer::Json(202, "{}"); }, {sunk});
  Outcome o = Run({"velder", "migration", "create", "--body", in, "--project-id", "p-1"});
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  ASSERT_EQ(o.api.size(), 1u);
  // Chunked transfer means that the length is not announced in advance, which fits a body that is
  // sent while it is being read.
  EXPECT_EQ(o.api[0].header("Transfer-Encoding"), std::optional<std::string>("chunked"));
  EXPECT_EQ(o.api[0].header("Content-Type"), std::optional<std::string>(kOctets));
  EXPECT_EQ(o.api[0].sunk_bytes, data.size());
  // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a mismatch from printing both 3 MiB
  // strings.
  EXPECT_TRUE(ReadAll(sunk) == data);
}

// Flag values that end the command before any request.
TEST_F(VelderCommands, BadFlagValuesSendNothing) {
  // Nothing in this test creates the file, so both the @file form and --body meet a path that does
  // not exist.
  const std::string missing = Home() + "/no-such-file.json";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // Only the beginning of the output is given, up to the headline; the detail that follows a
    // parse or file error is not compared.
    std::string err_start;
  } cases[] = {
      {"an empty --pipeline-flow", {"flow", "create", "--name", "F", "--project-id", "p-1", "--pipeline-flow", ""},
       "...\nFAILED\nError parsing flag 'pipeline-flow' as 'JSON':\n"},
      {"a JSON array as --pipeline-flow",
       {"flow", "create", "--name", "F", "--project-id", "p-1", "--pipeline-flow", "[]"},
       "...\nFAILED\nError parsing flag 'pipeline-flow' as 'JSON':\n"},
      {"a missing @file", {"subflow", "update", "--subflow-id", "s", "--name", "S", "--project-id", "p-1",
                           "--pipeline-flow", "@" + missing},
       "...\nFAILED\nError reading file '" + missing + "':\n"},
      {"a --body that does not open", {"migration", "create", "--body", missing, "--project-id", "p-1"},
       "...\nFAILED\nError opening file '" + missing + "':\n"},
      {"a patch entry whose value no record takes",
       {"table-definition", "update", "--table-definition-id", "t", "--project-id", "p-1", "--json-patch",
        R"({"op":"add"})"},
       "...\nFAILED\nError parsing flag 'json-patch' as 'JSON':\n"},
      {"a required flag missing", {"flow", "update", "--flow-id", "f", "--project-id", "p-1"},
       Failure("Error executing command", R"(required flag(s) "name" not set)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"velder"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = Run(args);
    EXPECT_EQ(o.run.status, 1);
    // The expected text may span two streams. The progress line "..." goes to standard output and
    // "FAILED" to standard error, so those rows match only when the two are joined in that order.
    // The row with the missing flag matches on standard error alone.
    EXPECT_TRUE(o.run.err.starts_with(c.err_start) || (o.run.out + o.run.err).starts_with(c.err_start))
        << o.run.out << o.run.err;
    // The point of the test: the bad value is found before anything reaches the API, even though
    // the exit status alone would look the same after a failed request.
    EXPECT_TRUE(o.api.empty());
  }
}

// --all-pages walks the pages when true, asks for one page when false, refuses a start and
// prints nothing when a page fails.
TEST_F(VelderCommands, AllPages) {
  const std::string fl = kV3 + "/data_intg_flows";
  // The merged result of two pages: one data_flows list with f-1 and f-2 in page order. The limit,
  // first and next members of the single pages do not appear in it.
  const std::string both =
      "{\n  \"data_flows\": [\n    {\n      \"metadata\": {\n        \"asset_id\": \"f-1\"\n      }\n    },\n"
      "    {\n      \"metadata\": {\n        \"asset_id\": \"f-2\"\n      }\n    }\n  ]\n}\n";
  // `answers` are the pages in the order they are served and `targets` the requests expected in
  // the same order. An empty `err` means success, the bare word "FAILED" is a marker for the
  // looser check in the loop, and other text is compared exactly. An empty `out` is not compared,
  // except in the "FAILED" case.
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::vector<Answer> answers;
    std::vector<std::string> targets;
    std::string out, err;
  } cases[] = {
      {"true: every page",
       {"--all-pages"},
       {Answer::Json(200, FlowPage("f-1", "tok-2")), Answer::Json(200, FlowPage("f-2", ""))},
       {fl + "?limit=1&project_id=p-1", fl + "?limit=1&project_id=p-1&start=tok-2"},
       both, ""},
      {"an empty --start pages from the start",
       {"--all-pages", "--start", ""},
       {Answer::Json(200, FlowPage("f-1", "tok-2")), Answer::Json(200, FlowPage("f-2", ""))},
       {fl + "?limit=1&project_id=p-1", fl + "?limit=1&project_id=p-1&start=tok-2"},
       both, ""},
      {"false: one page",
       {"--all-pages=false"},
       {Answer::Json(200, FlowPage("f-1", "tok-2"))},
       {fl + "?limit=1&project_id=p-1"},
       "", ""},
      {"with a start: refused before any request",
       {"--all-pages", "--start", "tok-1"},
       {},
       {},
       "", Failure(kResponseError, "the 'options.Start' field should not be set")},
      {"a failing page: nothing printed",
       {"--all-pages"},
       {Answer::Json(200, FlowPage("f-1", "tok-2")), Answer::Json(500, R"({"message":"page two broke"})")},
       {fl + "?limit=1&project_id=p-1", fl + "?limit=1&project_id=p-1&start=tok-2"},
       "", "FAILED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The refused case has no answers, so nothing is routed for it, and its empty `targets`
    // demands that no request is made.
    if (!c.answers.empty()) Route("GET", fl, c.answers);
    std::vector<std::string> args = {"velder", "flow", "list", "--project-id", "p-1", "--limit", "1", "--output", "json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = Run(args);
    EXPECT_EQ(o.run.status, c.err.empty() ? 0 : 1) << o.run.err;
    // The first page succeeds and the second answers 500. Standard output must stay empty, so f-1
    // from the first page may not be printed while the walk is still going on. The server's
    // message has to reach the user.
    if (c.err == "FAILED") {
      EXPECT_TRUE(o.run.err.starts_with("FAILED\n")) << o.run.err;
      EXPECT_NE(o.run.err.find("page two broke"), std::string::npos) << o.run.err;
      EXPECT_EQ(o.run.out, "");
    } else {
      EXPECT_EQ(o.run.err, c.err);
      if (!c.out.empty()) { EXPECT_EQ(o.run.out, c.out); }
    }
    // Guards the indexing below and fixes the length of the walk. In the first case the link of
    // page one leads to start=tok-2, and page two has no link, so there are two requests. With
    // --all-pages=false the same first page still offers tok-2, but only one request is allowed.
    ASSERT_EQ(o.api.size(), c.targets.size());
    for (size_t i = 0; i < c.targets.size(); ++i) EXPECT_EQ(o.api[i].target, c.targets[i]);
  }
}

// Every command needs a scope, from its flags, --oriel-scope or ORIEL_SCOPE.
TEST_F(VelderCommands, Scope) {
  const std::string fl = kV3 + "/data_intg_flows";
  // One registration serves both successful runs below; the first run must stop before it reaches
  // the API.
  Route("GET", fl, Answer::Json(200, FlowPage("f-1", "")));
  // The variable is set to an empty value, and the message must still report it as not set, so
  // empty counts as absent.
  Outcome none = Run({"velder", "flow", "list"}, {{"ORIEL_SCOPE", ""}});
  EXPECT_EQ(none.run.status, 1);
  EXPECT_TRUE(none.run.err.ends_with(Failure(
      "Error executing command",
      R"(neither flag(s) "space-id", "project-id", "catalog-id", "oriel-scope" nor "ORIEL_SCOPE" environment variable set)")))
      << none.run.err;
  EXPECT_TRUE(none.api.empty());

  Outcome env = Run({"velder", "flow", "list"}, {{"ORIEL_SCOPE", "oriel://p1/projects/p-9"}});
  EXPECT_EQ(env.run.status, 0) << env.run.err;
  ASSERT_EQ(env.api.size(), 1u);
  EXPECT_EQ(env.api[0].target, fl + "?project_id=p-9");

  Outcome flag = Run({"velder", "flow", "list", "--oriel-scope", "oriel://p1/spaces/s-9"});
  EXPECT_EQ(flag.run.status, 0) << flag.run.err;
  ASSERT_EQ(flag.api.size(), 1u);
  EXPECT_EQ(flag.api[0].target, fl + "?space_id=s-9");
}

// Checks both sides: the groups that must be offered, and others that must be neither shown nor
// callable.
TEST_F(VelderCommands, HelpListsOnlyTheSixGroups) {
  Outcome o = Run({"velder", "--help"});
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  // The two blanks before and the one after the word make it match as a whole entry. Otherwise
  // "flow" would also be found inside "subflow", and a missing flow group would go unnoticed.
  for (const char* word : {"flow", "subflow", "xml-schema-library", "migration", "table-definition", "codegen"})
    EXPECT_NE(o.run.out.find(std::string("  ") + word + " "), std::string::npos) << word << "\n" << o.run.out;
  // Searched without blanks, so these words may not occur anywhere in the help, not even inside a
  // description.
  for (const char* word : {"velder-asset", "tidewell-standardization-rules", "attachment"})
    EXPECT_EQ(o.run.out.find(word), std::string::npos) << word << "\n" << o.run.out;
  // Being absent from the help is not enough: calling such a group must fail as well, and without
  // sending a request.
  Outcome unknown = Run({"velder", "velder-asset", "list", "--project-id", "p-1"});
  EXPECT_EQ(unknown.run.status, 1);
  EXPECT_TRUE(unknown.api.empty());
}

}  // namespace
}  // namespace tessel::e2e::velder
