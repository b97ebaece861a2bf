// Every generated group prints its answers through their records, on the real program: keys the
// records do not declare are left out, absent required members print as null, and a list prints
// in one form with and without --all-pages.
#include <sstream>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"

namespace tessel::e2e {
namespace {

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class PrintedRecords : public Cli {};

// `x` sits in the element and `y` beside the list, so an undeclared key is tried at both levels.
// Two cases share this answer, with and without --all-pages.
const std::string kCredentials = R"({"credentials":[{"id":"c-1","x":1}],"y":2})";
// Of the six members printed for a credential the answer has only `id`; the other five must appear
// as null. Sharing one expected text is what holds both forms of the list to the same output.
const std::string kCredentialsJson =
    "{\n  \"credentials\": [\n    {\n      \"created_at\": null,\n      \"creator_id\": null,\n      \"id\": \"c-1\",\n"
    "      \"name\": null,\n      \"owner\": null,\n      \"type\": null\n    }\n  ]\n}\n";

TEST_F(PrintedRecords, EveryGroupPrintsItsRecords) {
  // The cases differ in where an undeclared key or an absent member sits: at the top, in an
  // element or in a record nested inside an element. For example, the parameter set has no
  // `entity`, which prints as null, while the `x` in its `metadata` disappears.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string path;    // the answer's route
    std::string answer;  // the service's JSON
    std::string json;    // --output json
  } cases[] = {
      {"notebook: an empty answer shows the required members",
       {"notebook", "version", "list", "--notebook-id", "nb-1"}, "/v2/notebooks/nb-1/versions", "{}",
       "{\n  \"resources\": null,\n  \"total_results\": null\n}\n"},
      {"code-package: unknown keys left out of the page and its elements", {"code-package", "list", "--space-id", "s-1"},
       "/v2/code_packages", R"({"total_rows":1,"results":[{"asset_id":"cp-1","unknown":1}],"extra":{"a":1}})",
       "{\n  \"results\": [\n    {\n      \"asset_id\": \"cp-1\"\n    }\n  ],\n  \"total_rows\": 1\n}\n"},
      {"parameter-set: a required record absent, unknown keys nested", {"parameter-set", "list", "--space-id", "s-1"},
       "/v2/parameter_sets", R"({"parameter_sets":[{"metadata":{"asset_id":"ps-1","x":1},"y":2}],"z":true})",
       "{\n  \"parameter_sets\": [\n    {\n      \"entity\": null,\n      \"metadata\": {\n        \"asset_id\": "
       "\"ps-1\"\n      }\n    }\n  ]\n}\n"},
      {"environment: an undeclared next left out", {"environment", "hardware-specification", "list", "--space-id", "s-1"},
       "/v2/hardware_specifications",
       R"({"resources":[{"metadata":{"asset_id":"hs-1"},"zz":1}],"total_results":1,"next":"x"})",
       "{\n  \"resources\": [\n    {\n      \"metadata\": {\n        \"asset_id\": \"hs-1\"\n      }\n    }\n  ],\n"
       "  \"total_results\": 1\n}\n"},
      {"connection: a required member of an element", {"connection", "list", "--space-id", "s-1"}, "/v2/connections",
       R"({"resources":[{"metadata":{"asset_id":"c-1"},"entity":{"name":"n","x":1},"zz":1}],"total_count":1,"u":2})",
       "{\n  \"resources\": [\n    {\n      \"entity\": {\n        \"datasource_type\": null,\n        \"name\": "
       "\"n\"\n      },\n      \"metadata\": {\n        \"asset_id\": \"c-1\"\n      }\n    }\n  ],\n"
       "  \"total_count\": 1\n}\n"},
      {"credential: one record", {"credential", "get", "--id", "c-1"}, "/v1/task_credentials/c-1",
       R"({"id":"c-1","name":"k","x":1})",
       "{\n  \"created_at\": null,\n  \"creator_id\": null,\n  \"id\": \"c-1\",\n  \"name\": \"k\",\n"
       "  \"owner\": null,\n  \"type\": null\n}\n"},
      {"credential list: one page", {"credential", "list"}, "/v1/task_credentials", kCredentials, kCredentialsJson},
      {"credential list: all pages in the same form", {"credential", "list", "--all-pages"}, "/v1/task_credentials",
       kCredentials, kCredentialsJson},
  };
  // Two of the groups must be switched on by a variable. Setting both for every case spares the
  // table an extra column.
  const Env env = {{"TESSEL_ENABLE_CREDENTIAL", "1"}, {"TESSEL_ENABLE_PARAMETER_SET", "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Route("GET", c.path, Answer::Json(200, c.answer));
    std::vector<std::string> args = c.args;
    // JSON makes the check strict: nulls, key order and indentation all show in the text.
    args.insert(args.end(), {"--output", "json"});
    Outcome o = Run(args, env);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, c.json);
    // For the --all-pages case this proves that an answer without a link to a next page ends the
    // paging after one request.
    EXPECT_EQ(o.api.size(), 1u);
  }
}

// A number that no 64-bit integer or double holds as sent prints as the service's text, in
// JSON and in YAML (there in the form a YAML 1.1 reader reads as a number).
TEST_F(PrintedRecords, NumbersPrintAsTheServiceSentThem) {
  // `big` is 2^64 and `neg` is one below -2^63, so each just misses the 64-bit range. `huge` is
  // beyond the largest double, `tiny` would become zero and `exact` would lose its last digits.
  // `plain` and `small` are ordinary numbers that must come through the same path unchanged.
  Route("GET", "/v2/code_packages",
        Answer::Json(200, R"({"total_rows":1,"results":[{"asset_id":"cp-1","entity":{"big":18446744073709551616,)"
                          R"("neg":-9223372036854775809,"long":123456789012345678901234567890,"huge":1e400,)"
                          R"("tiny":-1e-400,"exact":123.4500000000000000001,"plain":1.5,"small":1e-7}}]})"));
  // The keys are sorted, so their order differs from the answer's, but each number keeps the
  // characters it was sent with.
  const std::string json =
      "{\n  \"results\": [\n    {\n      \"asset_id\": \"cp-1\",\n      \"entity\": {\n"
      "        \"big\": 18446744073709551616,\n        \"exact\": 123.4500000000000000001,\n"
      "        \"huge\": 1e400,\n        \"long\": 123456789012345678901234567890,\n"
      "        \"neg\": -9223372036854775809,\n        \"plain\": 1.5,\n        \"small\": 1e-7,\n"
      "        \"tiny\": -1e-400\n      }\n    }\n  ],\n  \"total_rows\": 1\n}\n";
  // YAML 1.1 takes an exponent form for a number only with a dot and a signed exponent, so 1e400
  // becomes 1.0e+400 and 1e-7 becomes 1.0e-07. Numbers without an exponent stay as sent.
  const std::string yaml =
      "results:\n- asset_id: cp-1\n  entity:\n    big: 18446744073709551616\n    exact: 123.4500000000000000001\n"
      "    huge: 1.0e+400\n    long: 123456789012345678901234567890\n    neg: -9223372036854775809\n"
      "    plain: 1.5\n    small: 1.0e-07\n    tiny: -1.0e-400\ntotal_rows: 1\n\n";
  // The last case puts a query in between: `big` must still compare as a number greater than 1,
  // and `huge` must leave the query with its text intact.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--output", "json"}, json},
      {{"--output", "yaml"}, yaml},
      {{"--output", "json", "-j", "results[?entity.big > `1`].entity.huge"}, "[\n  1e400\n]\n"},
  };
  for (const auto& [flags, want] : cases) {
    std::vector<std::string> args = {"code-package", "list", "--space-id", "s-1"};
    args.insert(args.end(), flags.begin(), flags.end());
    Outcome o = Run(args);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, want) << flags.back();
  }
}

// Every paged list of the generated groups prints all its pages as it prints one page: the
// list's rows through its records' columns, with the data in them.
TEST_F(PrintedRecords, AllPagesPrintAsOnePage) {
  // The same value fills `id`, `asset_id` and `guid`, so `x-1` shows up whichever of them a group
  // prints as its identifier.
  const std::string item = R"({"metadata":{"id":"x-1","asset_id":"x-1","guid":"x-1","name":"Named","created_at":)"
                           R"("2026-12-01T10:00:00.000Z","tags":["t1"]},"entity":{"name":"Named"}})";
  // Wraps the one item under the name that the group gives its list: page("resources") gives
  // {"limit":1,"resources":[...]}. There is no link to a next page, so the run with --all-pages
  // has one page to fetch.
  auto page = [&](const std::string& key) { return R"({"limit":1,")" + key + R"(":[)" + item + "]}"; };
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::string answer;
  } cases[] = {
      {{"space", "list"}, "/v2/spaces", page("resources")},
      {{"space", "member", "list", "--space-id", "s-1"}, "/v2/spaces/s-1/members",
       R"({"resources":[{"id":"x-1","role":"admin","state":"active","type":"user"}]})"},
      {{"connection", "list", "--space-id", "s-1"}, "/v2/connections", page("resources")},
      {{"connection", "datasource-type", "list"}, "/v2/datasource_types", page("resources")},
      {{"credential", "list"}, "/v1/task_credentials", R"({"credentials":[{"id":"x-1","name":"Named"}]})"},
      {{"parameter-set", "list", "--space-id", "s-1"}, "/v2/parameter_sets", page("parameter_sets")},
      {{"velder", "flow", "list", "--project-id", "p-1"}, "/data_intg/v3/data_intg_flows", page("data_flows")},
      {{"velder", "subflow", "list", "--project-id", "p-1"}, "/data_intg/v3/data_intg_flows/subflows",
       page("data_flows")},
      {{"velder", "table-definition", "list", "--project-id", "p-1"}, "/data_intg/v3/table_definitions",
       page("table_definitions")},
      {{"ml", "experiment", "list", "--space-id", "s-1"}, "/ml/v4/experiments", page("resources")},
      {{"ml", "model", "list", "--space-id", "s-1"}, "/ml/v4/models", page("resources")},
      {{"ml", "training", "list", "--space-id", "s-1"}, "/ml/v4/trainings", page("resources")},
      {{"ml", "pipeline", "list-revisions", "--pipeline-id", "pl-1", "--space-id", "s-1"},
       "/ml/v4/pipelines/pl-1/revisions", page("resources")},
      {{"ml", "deployment-job-definition", "list", "--space-id", "s-1"}, "/ml/v4/deployment_job_definitions",
       page("resources")},
  };
  const Env env = {{"TESSEL_ENABLE_CREDENTIAL", "1"}, {"TESSEL_ENABLE_PARAMETER_SET", "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(What(c.args));
    // Registered once for both runs below, so any difference between their outputs comes from the
    // command and not from the answer.
    Route("GET", c.path, Answer::Json(200, c.answer));
    Outcome one = Run(c.args, env);
    std::vector<std::string> args = c.args;
    args.push_back("--all-pages");
    Outcome all = Run(args, env);
    EXPECT_EQ(one.run.status, 0) << one.run.err;
    EXPECT_EQ(all.run.status, 0) << all.run.err;
    // The two runs are compared with each other instead of a fixed text, so a change of columns
    // needs no edit here as long as both forms change alike.
    EXPECT_EQ(all.run.out, one.run.out);
    EXPECT_EQ(all.run.err, one.run.err);
    // Two empty tables would be equal as well, so the item must be seen in the output.
    EXPECT_NE(all.run.out.find("x-1"), std::string::npos) << all.run.out;
    // This placeholder in a cell would mean that a row was printed from its raw objects and not
    // through the columns of its record.
    EXPECT_EQ(all.run.out.find("<Nested Object>"), std::string::npos) << all.run.out;
  }
}

// A help example pastes as it reads: every JSON sample stands in single quotes, and the job
// update example shows the three patch fields after the job it updates (required, so that the
// example runs as printed).
TEST_F(PrintedRecords, HelpExamplesPasteAsTheyRead) {
  struct Case {
    std::vector<std::string> command;
    // Only the job update is compared in full; for the others a new option in the example does not
    // break the test.
    std::string example;  // empty: only the quoting is checked
  } cases[] = {
      {{"asset", "type", "replace"}, ""},
      {{"asset", "search"}, ""},
      {{"asset", "create"}, ""},
      {{"asset", "attachment", "create"}, ""},
      {{"asset", "attachment", "update"}, ""},
      {{"asset", "attribute", "create"}, ""},
      {{"asset", "data-asset", "create"}, ""},
      {{"job", "update"},
       "   tessel job update \\\n"
       "    --job-id=exampleString \\\n"
       "    --configuration='{\"deployment_job_definition_id\": \"exampleString\", \"env_id\": \"exampleString\", "
       "\"env_type\": \"exampleString\", \"env_variables\": [\"key1=value1\", \"key2=value2\"], \"outputs\": "
       "{\"total_bytes_read\": 0, \"total_bytes_written\": 0, \"total_rows_read\": 0, \"total_rows_written\": 0}, "
       "\"version\": \"exampleString\"}' \\\n"
       "    --description=exampleString \\\n"
       "    --name=exampleString\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.command;
    args.push_back("--help");
    SCOPED_TRACE(What(args));
    Outcome o = Run(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    const size_t from = o.run.out.find("EXAMPLES:\n");
    // The search starts with the newline of the blank line before OPTIONS, so the example keeps
    // its own last newline and leaves the blank line out.
    const size_t to = o.run.out.find("\nOPTIONS:");
    // Both positions feed the arithmetic below, so a missing heading has to end the test here.
    ASSERT_NE(from, std::string::npos) << o.run.out;
    ASSERT_NE(to, std::string::npos) << o.run.out;
    // 10 is the length of "EXAMPLES:\n"; it is taken off the length too, as the text starts that
    // much later.
    const std::string example = o.run.out.substr(from + 10, to - from - 10);
    if (!c.example.empty()) { EXPECT_EQ(example, c.example); }
    std::istringstream lines(example);
    for (std::string line; std::getline(lines, line);) {
      const size_t eq = line.find('=');
      // Passes over lines that give no option, such as the command itself, and options without a
      // value. The last condition also keeps the next line from reading past the end when nothing
      // follows the `=`.
      if (!line.starts_with("    --") || eq == std::string::npos || eq + 1 >= line.size()) continue;
      const char first = line[eq + 1];
      // A sample that begins with a bare brace or bracket would be open to the shell. In
      // `--configuration='{...}'` the first character is the quote, and a plain value such as
      // `exampleString` passes as well.
      EXPECT_TRUE(first != '{' && first != '[') << line;
    }
  }
}

}  // namespace
}  // namespace tessel::e2e
