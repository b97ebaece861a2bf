// The `ml` groups end to end: one table over the reachable commands with each request on the
// wire (the API date whatever --version says, ids holding "/", the patch of the updates) and
// what the command prints, then the all-pages walk and the help of `ml`.
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"
#include "e2e/command_cases.h"

namespace tessel::e2e {
namespace {

// Runs the `ml` commands against canned API answers and compares the exit status, both output
// streams and the requests that arrived. Record and Page build the answers and RecordJson the JSON
// that should be printed for a record, so these must change together. RunTable registers the
// routes of its rows and checks their runs; the first test writes its rows out in full, the second
// derives them with json_case. A walk over several pages needs a different answer for each
// request, so AllPages registers its own routes and does its own comparing.
const std::string kJson = "application/json";
const std::string kPatch = "application/json";  // the client sends its patches as plain JSON
// Closes the query of the expected targets: the keys are sorted, and version comes after keys such
// as space_id, state and tag.value. The date is pinned in this one place, so a client that moves
// to another API date needs only this constant changed here.
const std::string kDate = "version=2021-04-30";

// The id goes into the JSON unescaped, so it may hold a slash, as in e/1, but no quote or
// backslash. The name stands in the metadata and in the entity on purpose of the comparison:
// RecordJson expects only the one in the metadata to come back.
std::string Record(const std::string& id) {
  return R"({"metadata":{"id":")" + id + R"(","created_at":"2026-12-01T10:00:00.000Z","name":"N"},"entity":{"name":"N"}})";
}
// Printed through the records: the entities declare no "name", so it is not printed, and an
// absent required member of an entity shows as null.
std::string RecordJson(const std::string& id, const std::string& path = "/experiments") {
  // The tests below run one after the other and a later match would replace an earlier one. Each
  // looks for a collection anywhere in the path, so /ml/v4/pipelines/p-1/revisions still selects
  // the pipeline entity, and "/deployment_job" covers both the jobs and the job definitions. A
  // path that matches none, such as the default, keeps the empty entity.
  std::string entity = "{}";
  if (path.find("/deployment_job") != std::string::npos) entity = "{\n    \"deployment\": null\n  }";
  if (path.find("/pipelines") != std::string::npos) entity = "{\n    \"document\": null\n  }";
  if (path.find("/training_definitions") != std::string::npos) entity = "{\n    \"results_reference\": null\n  }";
  return "{\n  \"entity\": " + entity + ",\n  \"metadata\": {\n    \"created_at\": "
         "\"2026-12-01T10:00:00.000Z\",\n    \"id\": \"" + id + "\",\n    \"name\": \"N\"\n  }\n}\n";
}
// A next token adds a link to the following page: the path /ml/v4/experiments with tok-2 gives
// /ml/v4/experiments?limit=1&start=tok-2. An empty token leaves the member out altogether, which
// marks the last page. The limit of 1 is fixed and does not follow the --limit of a command.
std::string Page(const std::string& path, const std::string& id, const std::string& next) {
  return R"({"limit":1,"first":{"href":")" + path + R"(?limit=1"},)" +
         (next.empty() ? std::string() : R"("next":{"href":")" + path + "?limit=1&start=" + next + R"("},)") +
         R"("resources":[)" + Record(id) + "]}";
}
// The newline belongs to the expected text, since RunTable compares the error stream as a whole.
// The path joins keys with dots and counts list items from 0: the key weight in the first entry of
// metrics is metrics.0.weight.
std::string Warning(const std::string& flag, const std::string& path) {
  return "There is at least one unsupported field in JSON flag '" + flag + "': '" + path + "'\n";
}
// Heading of the report when the options fail the client's own checks. The wording speaks of a
// response, but the cases that use it expect no request at all.
const std::string kResponseError = "Error processing the response received, most likely an error response";

class MlCommands : public Cli {
 protected:
  // Goes through the rows in order and repeats a row for each entry of FormatRuns, so the warnings
  // and the requests are checked again with each of those outputs. An expected error text that
  // starts with FAILED also sets the expected status to 1; a mere warning leaves it at 0.
  static void RunTable(const std::vector<CommandCase>& cases) {
    for (const CommandCase& c : cases) {
      // Routes outlive their row. The two rows that pass --json-patch name no route and are
      // answered by the PATCH route of the update row before them, so they cannot be moved ahead
      // of it or run alone.
      for (const auto& r : c.routes) Route(r.method, r.path, r.answers);
      for (const FormatRun& f : FormatRuns(c)) {
        SCOPED_TRACE(c.name + ": " + What(f.args));
        Outcome o = Run(f.args);
        // The expected text is dereferenced without a check, so a run handed back by FormatRuns
        // must carry one.
        EXPECT_EQ(o.run.out, *f.out);
        EXPECT_EQ(o.run.err, c.err);
        EXPECT_EQ(o.run.status, c.err.starts_with("FAILED") ? 1 : 0) << o.run.err;
        // The loop below indexes o.api by the positions of c.wire, so a wrong count has to stop
        // here. The ASSERT returns from RunTable, which means the remaining rows are not run
        // either. For a row with an empty wire list this line is the proof that nothing was sent.
        ASSERT_EQ(o.api.size(), c.wire.size()) << o.run.err;
        for (size_t i = 0; i < c.wire.size(); ++i) ExpectWire(o.api[i], c.wire[i]);
      }
    }
  }
};

// A row gives the command, its routes, the expected requests, the error text and the expected
// outputs. In the first one --version 1999-01-01 leaves kDate in the target, --tags a,b becomes a
// list of two and the unknown weight is missing from the body. JSON bodies end in a newline. The
// delete rows spell out an empty content type and Accept, where the other rows leave the last
// member to its default.
TEST_F(MlCommands, EachCommand) {
  // Must exist before the table is built, because the pipeline row passes its path as "@" + doc.
  // The body on the wire then holds the content of the file under document, not the path.
  const std::string doc = WriteFile("pipeline.json", R"({"doc_type":"pipeline","version":"2.0"})");
  const std::string ex = "/ml/v4/experiments";
  // The slash of e/1 is written as %2F in the route and in the expected target alike; sent as it
  // is, it would split the id in two and name another resource. The command line and the printed
  // record keep the plain e/1.
  const std::string ex1 = ex + "/e%2F1";
  // The update rows tell four inputs apart. Field flags become add operations in a fixed order:
  // --custom, --name, --tags is sent as tags, name, custom. A given --json-patch replaces them, so
  // the name N does not reach the wire. The list [] counts as given and is sent, while no patch
  // and no field at all fails the required check. A warning does not prove that a key was dropped:
  // from is reported as 0.from and still sent.
  RunTable({
      {"experiment create: a nested unknown key warns and is not sent",
       {"ml", "experiment", "create", "--name", "E", "--space-id", "s-1", "--tags", "a,b", "--evaluation-definition",
        R"({"method":"m","metrics":[{"name":"acc","weight":1}]})", "--version", "1999-01-01"},
       {{"POST", ex, {Answer::Json(201, Record("e-1"))}}},
       {{"POST", ex + "?" + kDate,
         R"({"evaluation_definition":{"method":"m","metrics":[{"name":"acc"}]},"name":"E","space_id":"s-1","tags":["a","b"]})"
         "\n",
         kJson}},
       Warning("evaluation-definition", "metrics.0.weight"), std::nullopt, RecordJson("e-1"), std::nullopt},
      {"experiment get: the id holding a slash stays one path segment",
       {"ml", "experiment", "get", "--experiment-id", "e/1", "--space-id", "s-1", "--rev", "2"},
       {{"GET", ex1, {Answer::Json(200, Record("e/1"))}}},
       {{"GET", ex1 + "?rev=2&space_id=s-1&" + kDate, ""}},
       "", std::nullopt, RecordJson("e/1"), std::nullopt},
      {"experiment list: one page, the query sorted",
       {"ml", "experiment", "list", "--space-id", "s-1", "--limit", "1", "--tag-value", "t", "--search", "q"},
       {{"GET", ex, {Answer::Json(200, Page(ex, "e-1", "tok-2"))}}},
       {{"GET", ex + "?limit=1&search=q&space_id=s-1&tag.value=t&" + kDate, ""}},
       "", std::nullopt, std::nullopt, std::nullopt},
      {"experiment update: the patch of the field flags in the builder's order",
       {"ml", "experiment", "update", "--experiment-id", "e/1", "--project-id", "p-1", "--custom", R"({"k":1})",
        "--name", "N", "--tags", "x"},
       {{"PATCH", ex1, {Answer::Json(200, Record("e/1"))}}},
       {{"PATCH", ex1 + "?project_id=p-1&" + kDate,
         R"([{"op":"add","path":"/tags","value":["x"]},{"op":"add","path":"/name","value":"N"},)"
         R"({"op":"add","path":"/custom","value":{"k":1}}])" "\n",
         kPatch}},
       "", std::nullopt, RecordJson("e/1"), std::nullopt},
      {"experiment update: --json-patch wins over the field flags, its from included",
       {"ml", "experiment", "update", "--experiment-id", "e/1", "--space-id", "s-1", "--name", "N", "--json-patch",
        R"([{"op":"move","from":"/a","path":"/b"}])"},
       {},
       {{"PATCH", ex1 + "?space_id=s-1&" + kDate, R"([{"op":"move","path":"/b","from":"/a"}])" "\n", kPatch}},
       Warning("json-patch", "0.from"), std::nullopt, RecordJson("e/1"), std::nullopt},
      {"experiment update: an empty --json-patch list is sent",
       {"ml", "experiment", "update", "--experiment-id", "e/1", "--space-id", "s-1", "--json-patch", "[]"},
       {},
       {{"PATCH", ex1 + "?space_id=s-1&" + kDate, "[]\n", kPatch}},
       "", std::nullopt, RecordJson("e/1"), std::nullopt},
      {"experiment update with neither a patch nor a field sends nothing",
       {"ml", "experiment", "update", "--experiment-id", "e/1", "--space-id", "s-1"},
       {},
       {},
       Failure(kResponseError, "experimentsUpdateOptions failed validation:\nKey: 'experimentsUpdateOptions.JSONPatch' "
                               "Error:Field validation for 'JSONPatch' failed on the 'required' tag"),
       std::nullopt, std::nullopt, std::nullopt},
      {"experiment delete: no Accept header",
       {"ml", "experiment", "delete", "--experiment-id", "e/1", "--space-id", "s-1"},
       {{"DELETE", ex1, {Answer::Text(204, "")}}},
       {{"DELETE", ex1 + "?space_id=s-1&" + kDate, "", "", ""}},
       "", expected::kOk, expected::kEmptyJson, std::nullopt},
      {"experiment create-revision",
       {"ml", "experiment", "create-revision", "--experiment-id", "e/1", "--space-id", "s-1", "--commit-message", "m"},
       {{"POST", ex1 + "/revisions", {Answer::Json(201, Record("e/1"))}}},
       {{"POST", ex1 + "/revisions?" + kDate, R"({"commit_message":"m","space_id":"s-1"})" "\n", kJson}},
       "", std::nullopt, RecordJson("e/1"), std::nullopt},

      {"deployment-job create: the retention in the query, a nested unknown key warns",
       {"ml", "deployment-job", "create", "--space-id", "s-1", "--name", "J", "--deployment", R"({"id":"d-1"})",
        "--hybrid-pipeline-hardware-specs", R"([{"node_runtime_id":"n","hardware_spec":{"id":"h","x":1}}])",
        "--retention", "-1"},
       {{"POST", "/ml/v4/deployment_jobs", {Answer::Json(202, Record("j-1"))}}},
       {{"POST", "/ml/v4/deployment_jobs?retention=-1&" + kDate,
         R"({"deployment":{"id":"d-1"},"hybrid_pipeline_hardware_specs":[{"node_runtime_id":"n","hardware_spec":{"id":"h"}}],)"
         R"("name":"J","space_id":"s-1"})" "\n",
         kJson}},
       Warning("hybrid-pipeline-hardware-specs", "0.hardware_spec.x"), std::nullopt, RecordJson("j-1", "/deployment_jobs"),
       std::nullopt},
      {"deployment-job delete sends a false --hard-delete",
       {"ml", "deployment-job", "delete", "--job-id", "j/1", "--space-id", "s-1", "--hard-delete=false"},
       {{"DELETE", "/ml/v4/deployment_jobs/j%2F1", {Answer::Text(204, "")}}},
       {{"DELETE", "/ml/v4/deployment_jobs/j%2F1?hard_delete=false&space_id=s-1&" + kDate, "", "", ""}},
       "", expected::kOk, std::nullopt, std::nullopt},
      {"deployment-job-definition update: an unknown key of the deployment warns, as on create",
       {"ml", "deployment-job-definition", "update", "--job-definition-id", "jd-1", "--space-id", "s-1",
        "--deployment", R"({"id":"d-2","x":1})", "--name", "D"},
       {{"PATCH", "/ml/v4/deployment_job_definitions/jd-1", {Answer::Json(200, Record("jd-1"))}}},
       {{"PATCH", "/ml/v4/deployment_job_definitions/jd-1?space_id=s-1&" + kDate,
         R"([{"op":"add","path":"/name","value":"D"},{"op":"add","path":"/deployment","value":{"id":"d-2"}}])" "\n",
         kPatch}},
       Warning("deployment", "x"), std::nullopt, RecordJson("jd-1", "/deployment_job_definitions"), std::nullopt},
      {"pipeline create reads its document from a file",
       {"ml", "pipeline", "create", "--name", "P", "--document", "@" + doc, "--project-id", "p-1"},
       {{"POST", "/ml/v4/pipelines", {Answer::Json(201, Record("pl-1"))}}},
       {{"POST", "/ml/v4/pipelines?" + kDate,
         R"({"document":{"doc_type":"pipeline","version":"2.0"},"name":"P","project_id":"p-1"})" "\n", kJson}},
       "", std::nullopt, RecordJson("pl-1", "/pipelines"), std::nullopt},
      {"training-definition update: an unknown key of the federated learning warns, as on create",
       {"ml", "training-definition", "update", "--training-definition-id", "td-1", "--space-id", "s-1",
        "--federated-learning", R"({"fusion_type":"avg","remote_training":{"remote_training_systems":[]},"bogus":1})"},
       {{"PATCH", "/ml/v4/training_definitions/td-1", {Answer::Json(200, Record("td-1"))}}},
       {{"PATCH", "/ml/v4/training_definitions/td-1?space_id=s-1&" + kDate,
         R"([{"op":"add","path":"/federated_learning","value":{"fusion_type":"avg","remote_training":)"
         R"({"remote_training_systems":[]}}}])" "\n",
         kPatch}},
       Warning("federated-learning", "bogus"), std::nullopt, RecordJson("td-1", "/training_definitions"), std::nullopt},
  });
}

// The other commands of each group: one request each, the API date last in the sorted query.
TEST_F(MlCommands, EveryOtherCommand) {
  // The collection paths serve as routes, as heads of the expected targets and, through json_case,
  // as the text in which RecordJson looks for the kind of record. A changed path may therefore
  // need a change there too.
  const std::string dj = "/ml/v4/deployment_jobs";
  const std::string jd = "/ml/v4/deployment_job_definitions";
  const std::string pl = "/ml/v4/pipelines";
  const std::string td = "/ml/v4/training_definitions";
  const std::string ex = "/ml/v4/experiments";
  // The empty token leaves out the next link, so the page is the last one.
  auto page = [](const std::string& path) { return Answer::Json(200, Page(path, "x-1", "")); };
  // json_case expects the output of the id x-1, so a row that is neither a list nor a delete must
  // answer with one("x-1"), even where the command asks for another id such as j/1. Creates get
  // the status 200 here as well.
  auto one = [](const std::string& id) { return Answer::Json(200, Record(id)); };
  // The answer to a delete has no body, so the texts kOk and kEmptyJson expected for it come from
  // the program itself.
  auto gone = [] { return Answer::Text(204, ""); };
  // Derives a full row from a few values. The path is what the route matches, and target is the
  // same path with the query that must arrive. A POST with a body expects JSON as content type and
  // as Accept, a GET without one only the Accept, and a DELETE neither. No row built here expects
  // a warning.
  auto json_case = [&](std::string name, std::vector<std::string> args, std::string method, std::string path,
                       Answer answer, std::string target, std::string body = "") -> CommandCase {
    const bool del = method == "DELETE";
    std::optional<std::string> json = del ? expected::kEmptyJson : RecordJson("x-1", path);
    // Goes by the text of the row's name and matches list as well as list-revisions. A new list
    // row must keep that word after a space, or its page would be held against the output of a
    // single record.
    if (name.find(" list") != std::string::npos) json = std::nullopt;  // pages: their wire is the point
    // The name may be moved away only now that the search above has read it. The body is copied
    // into the expected request, not moved, because the member after it still asks whether the
    // body is empty.
    return {std::move(name),
            std::move(args),
            {{method, path, {std::move(answer)}}},
            {{method, target, body, body.empty() ? "" : kJson, del ? "" : kJson}},
            "",
            del ? std::optional<std::string>(expected::kOk) : std::nullopt,
            json,
            std::nullopt};
  };
  const std::vector<std::string> s1 = {"--space-id", "s-1"};
  // Takes the first list by value and returns it extended, so s1 stays unchanged for the next row.
  // The space thus comes last on the command line but not on the wire: --state, --deployment-id,
  // --include, --tag-value, --space-id is expected as deployment_id, include, space_id, state,
  // tag.value.
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The POST rows expect the space in the body, the others expect the space or project in the
  // query. The list rows, except the one of deployment-job, have an empty start= in their target
  // although no --start is given, sorted after space_id or project_id. Ids with a slash are mixed
  // in so that the escaping is covered in more than one group.
  RunTable({
      json_case("deployment-job list", with({"ml", "deployment-job", "list", "--state", "running", "--deployment-id",
                                             "d-1", "--include", "status", "--tag-value", "t"}, s1),
                "GET", dj, page(dj),
                dj + "?deployment_id=d-1&include=status&space_id=s-1&state=running&tag.value=t&" + kDate),
      json_case("deployment-job get", with({"ml", "deployment-job", "get", "--job-id", "j/1", "--include", "x"}, s1),
                "GET", dj + "/j%2F1", one("x-1"), dj + "/j%2F1?include=x&space_id=s-1&" + kDate),
      json_case("deployment-job-definition create",
                with({"ml", "deployment-job-definition", "create", "--name", "D", "--deployment", R"({"id":"d-1"})",
                      "--scoring", R"({"environment_variables":{"a":"b"}})"}, s1),
                "POST", jd, one("x-1"), jd + "?" + kDate,
                R"({"deployment":{"id":"d-1"},"name":"D","scoring":{"environment_variables":{"a":"b"}},"space_id":"s-1"})" "\n"),
      json_case("deployment-job-definition list",
                with({"ml", "deployment-job-definition", "list", "--limit", "5", "--search", "q"}, s1), "GET", jd,
                page(jd), jd + "?limit=5&search=q&space_id=s-1&start=&" + kDate),
      json_case("deployment-job-definition get",
                with({"ml", "deployment-job-definition", "get", "--job-definition-id", "jd/1", "--rev", "latest"}, s1),
                "GET", jd + "/jd%2F1", one("x-1"), jd + "/jd%2F1?rev=latest&space_id=s-1&" + kDate),
      json_case("deployment-job-definition delete",
                with({"ml", "deployment-job-definition", "delete", "--job-definition-id", "jd/1"}, s1), "DELETE",
                jd + "/jd%2F1", gone(), jd + "/jd%2F1?space_id=s-1&" + kDate),
      json_case("deployment-job-definition create-revision",
                with({"ml", "deployment-job-definition", "create-revision", "--job-definition-id", "jd-1"}, s1),
                "POST", jd + "/jd-1/revisions", one("x-1"), jd + "/jd-1/revisions?" + kDate,
                R"({"space_id":"s-1"})" "\n"),
      json_case("deployment-job-definition list-revisions",
                with({"ml", "deployment-job-definition", "list-revisions", "--job-definition-id", "jd-1", "--limit",
                      "2"}, s1),
                "GET", jd + "/jd-1/revisions", page(jd), jd + "/jd-1/revisions?limit=2&space_id=s-1&start=&" + kDate),
      json_case("experiment list-revisions",
                with({"ml", "experiment", "list-revisions", "--experiment-id", "e-1", "--limit", "3"}, s1), "GET",
                ex + "/e-1/revisions", page(ex), ex + "/e-1/revisions?limit=3&space_id=s-1&start=&" + kDate),
      json_case("pipeline list", {"ml", "pipeline", "list", "--project-id", "p-1", "--limit", "4", "--tag-value", "t"},
                "GET", pl, page(pl), pl + "?limit=4&project_id=p-1&start=&tag.value=t&" + kDate),
      json_case("pipeline get", {"ml", "pipeline", "get", "--pipeline-id", "p/1", "--project-id", "p-1"}, "GET",
                pl + "/p%2F1", one("x-1"), pl + "/p%2F1?project_id=p-1&" + kDate),
      json_case("pipeline update from one field", {"ml", "pipeline", "update", "--pipeline-id", "p-1", "--project-id",
                                                   "p-1", "--description", "D"},
                "PATCH", pl + "/p-1", one("x-1"), pl + "/p-1?project_id=p-1&" + kDate,
                R"([{"op":"add","path":"/description","value":"D"}])" "\n"),
      json_case("pipeline delete", {"ml", "pipeline", "delete", "--pipeline-id", "p-1", "--project-id", "p-1"},
                "DELETE", pl + "/p-1", gone(), pl + "/p-1?project_id=p-1&" + kDate),
      json_case("pipeline create-revision", with({"ml", "pipeline", "create-revision", "--pipeline-id", "p-1"}, s1),
                "POST", pl + "/p-1/revisions", one("x-1"), pl + "/p-1/revisions?" + kDate,
                R"({"space_id":"s-1"})" "\n"),
      json_case("pipeline list-revisions", with({"ml", "pipeline", "list-revisions", "--pipeline-id", "p-1"}, s1),
                "GET", pl + "/p-1/revisions", page(pl), pl + "/p-1/revisions?space_id=s-1&start=&" + kDate),
      json_case("training-definition create",
                with({"ml", "training-definition", "create", "--name", "T", "--results-reference",
                      R"({"type":"fs","location":{"path":"."}})", "--experiment", R"({"id":"e-1"})"}, s1),
                "POST", td, one("x-1"), td + "?" + kDate,
                R"({"experiment":{"id":"e-1"},"name":"T","results_reference":{"type":"fs","location":{"path":"."}},)"
                R"("space_id":"s-1"})" "\n"),
      json_case("training-definition list", with({"ml", "training-definition", "list", "--search", "q"}, s1), "GET",
                td, page(td), td + "?search=q&space_id=s-1&start=&" + kDate),
      json_case("training-definition get",
                with({"ml", "training-definition", "get", "--training-definition-id", "t/1", "--rev", "1"}, s1), "GET",
                td + "/t%2F1", one("x-1"), td + "/t%2F1?rev=1&space_id=s-1&" + kDate),
      json_case("training-definition delete",
                with({"ml", "training-definition", "delete", "--training-definition-id", "t-1"}, s1), "DELETE",
                td + "/t-1", gone(), td + "/t-1?space_id=s-1&" + kDate),
      json_case("training-definition create-revision",
                with({"ml", "training-definition", "create-revision", "--training-definition-id", "t-1",
                      "--commit-message", "c"}, s1),
                "POST", td + "/t-1/revisions", one("x-1"), td + "/t-1/revisions?" + kDate,
                R"({"commit_message":"c","space_id":"s-1"})" "\n"),
      json_case("training-definition list-revisions",
                with({"ml", "training-definition", "list-revisions", "--training-definition-id", "t-1"}, s1), "GET",
                td + "/t-1/revisions", page(td), td + "/t-1/revisions?space_id=s-1&start=&" + kDate),
  });
}

// --all-pages walks the pages when true, asks for one page when false, and refuses a start.
TEST_F(MlCommands, AllPages) {
  const std::string ex = "/ml/v4/experiments";
  // Ends before the place of start, which sorts between space_id and version. A target is
  // therefore q, an optional start and then kDate.
  const std::string q = "?limit=1&space_id=s-1&";
  // The items pass through the client's records; members they do not hold are left out.
  auto item = [](const std::string& id) {
    // The same record as in RecordJson, but indented four spaces deeper because it sits in the
    // resources list, so that helper cannot be used here.
    return "    {\n      \"entity\": {},\n      \"metadata\": {\n        \"created_at\": "
           "\"2026-12-01T10:00:00.000Z\",\n        \"id\": \"" + id + "\",\n        \"name\": \"N\"\n      }\n    }";
  };
  // The merged output holds the items of both pages in page order. The limit, first and next of
  // the single pages do not appear in it.
  const std::string both = "{\n  \"resources\": [\n" + item("e-1") + ",\n" + item("e-2") + "\n  ]\n}\n";
  // The targets stand in the order in which they must arrive. In the first case the opening
  // request has no start, the token tok-2 comes from the next link of its answer, and the walk
  // ends at the second page, which has no such link.
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::vector<std::string> targets;
    std::string out, err;
  } cases[] = {
      {"true: every page", {"--all-pages"}, {ex + q + kDate, ex + q + "start=tok-2&" + kDate}, both, ""},
      // One page; the core gives the empty --start of a list command as set.
      {"false: one page", {"--all-pages=false"}, {ex + q + "start=&" + kDate}, "", ""},
      {"with a start: refused before any request",
       {"--all-pages", "--start", "tok-1"},
       {},
       "",
       Failure(kResponseError, "the 'options.Start' field should not be set")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Registered anew for each case, so that it begins at the first page again. The false case
    // takes one of the two answers and the refused case takes none; what they leave over must not
    // be served to the next run.
    Route("GET", ex, {Answer::Json(200, Page(ex, "e-1", "tok-2")), Answer::Json(200, Page(ex, "e-2", ""))});
    std::vector<std::string> args = {"ml", "experiment", "list", "--space-id", "s-1", "--limit", "1", "--output", "json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = Run(args);
    EXPECT_EQ(o.run.status, c.err.empty() ? 0 : 1) << o.run.err;
    EXPECT_EQ(o.run.err, c.err);
    // An empty out means that the output is not compared, not that it must be empty: the false
    // case prints a page that is left open here.
    if (!c.out.empty()) { EXPECT_EQ(o.run.out, c.out); }
    // Guards the indexing of o.api below. For the refused case it is also the check that no
    // request went out.
    ASSERT_EQ(o.api.size(), c.targets.size());
    for (size_t i = 0; i < c.targets.size(); ++i) EXPECT_EQ(o.api[i].target, c.targets[i]);
  }
  // As a table, every page's items are the rows of one page's columns.
  Route("GET", ex, {Answer::Json(200, Page(ex, "e-1", "tok-2")), Answer::Json(200, Page(ex, "e-2", ""))});
  // Without --output the result is a table. The heading appears once although the rows come from
  // two answers, and the Tags column shows [] because the records have no tags.
  Outcome table = Run({"ml", "experiment", "list", "--space-id", "s", "--all-pages"});
  EXPECT_EQ(table.run.status, 0) << table.run.err;
  EXPECT_EQ(table.run.out,
            "...\n"
            "ID    Name   Created                    Tags\n"
            "e-1   N      2026-12-01T10:00:00.000Z   []\n"
            "e-2   N      2026-12-01T10:00:00.000Z   []\n");
  EXPECT_EQ(table.api.size(), 2u);
  // An empty collection under --all-pages prints an empty list.
  Route("GET", ex, {Answer::Json(200, R"({"limit":1,"first":{"href":"/ml/v4/experiments?limit=1"},"resources":[]})")});
  // The answer has neither items nor a next link, so the walk ends with it. The JSON still has to
  // contain resources as an empty list instead of dropping the member.
  Outcome o = Run({"ml", "experiment", "list", "--space-id", "s-1", "--all-pages", "--output", "json"});
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "{\n  \"resources\": []\n}\n");
}

TEST_F(MlCommands, HelpListsNeitherTheGroupsBuiltApartNorVersion) {
  Outcome o = Run({"ml", "--help"});
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  // The words are searched for in the whole help text, so naming one of them in the description of
  // another group fails the test as well.
  for (const char* word : {"instance", "remote-training-system", "--version"}) {
    EXPECT_EQ(o.run.out.find(word), std::string::npos) << word << "\n" << o.run.out;
  }
  for (const char* word : {"deployment-job", "deployment-job-definition", "experiment", "pipeline",
                           "training-definition"}) {
    EXPECT_NE(o.run.out.find(word), std::string::npos) << word;
  }
  // The example is matched with its indentation and line continuations, so a new help layout or
  // sample id has to be followed here. --tags comes right after the id, the same field that leads
  // the patch in the update row.
  Outcome leaf = Run({"ml", "experiment", "update", "--help"});
  EXPECT_EQ(leaf.run.out.find("--version"), std::string::npos) << leaf.run.out;
  // The patch fields follow the required id, so that the example runs as printed.
  EXPECT_NE(leaf.run.out.find("   tessel ml experiment update \\\n    --experiment-id=5f0c2b7e-3d1a-4c8e-9b6f-2a7d4e1c8b90 "
                              "\\\n    --tags="),
            std::string::npos)
      << leaf.run.out;
}

}  // namespace
}  // namespace tessel::e2e
