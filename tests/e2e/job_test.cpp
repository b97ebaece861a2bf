// The `job` group end to end: the real program, a profile made with the config commands, the
// local test platform. One table over the generated job and run commands checks the requests
// on the wire and what is printed; the taken-over commands follow.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"

namespace tessel::e2e {
namespace {

const std::string kJobJson = "application/json";
// Leaves out asset_category, asset_type and origin_country, which the list row expects back as
// null. The same text answers create, get and update.
const std::string kJob = R"({"metadata":{"asset_id":"j-1","name":"nightly"},"entity":{"job":{"asset_ref":"a-1"}}})";
const std::string kRun = R"({"metadata":{"asset_id":"r-1"},"entity":{"job_run":{"state":"Completed"}}})";

struct JobCase {
  std::string name;
  std::vector<std::string> args;
  // The path has no query string, while the target in wire does. It is written in its encoded
  // form: the job id a/b becomes a%2Fb, so the slash does not start a new segment.
  std::string method, path;  // the route
  fake::Answer answer;
  Wire wire;
  // An empty string means that the output is not compared, not that it must be empty. A command
  // that prints an empty answer therefore expects the two quotes and a newline.
  std::string out;  // with --output json
  // Compared even when empty, so a row without a warning also proves that none was printed.
  std::string err;
};

class JobCommands : public Cli {
 protected:
  // Takes args by value because it puts "job" in front of them. Without an env no scope is set,
  // and the command depends on --space-id; the log tests pass Scope() instead.
  static Outcome RunJob(std::vector<std::string> args, const Env& env = {}) {
    args.insert(args.begin(), "job");
    return Run(args, env);
  }
  static Env Scope() { return {{"ORIEL_SCOPE", "oriel://p1/spaces/s-1"}}; }
};

// Query parameters are expected sorted by name, whatever the order of the flags. A flag that was
// given is sent even when its value is empty or zero: --asset-ref "" and --limit 0 become
// "asset_ref=&...&limit=0". The states stay one parameter, with the comma between them encoded as
// %2C.
std::vector<JobCase> Cases() {
  // Names the empty out of rows that check the request and the warnings but not the printed
  // answer.
  const std::string none;
  // Bodies are expected with sorted keys and a closing newline. Keys outside the shape are
  // dropped: foo at the top and x inside job_parameters both vanish, and the warning names foo.
  // Free keys in configuration, such as mine or zz, are kept. A warning names a key in a list by
  // its index, so "0.from" is the key from in the first patch entry. When update gets --body, that
  // list is sent and --name adds nothing to it.
  return {
      {"job list sends userfs when given, and every query flag",
       {"list", "--userfs", "--space-id", "s-1", "--asset-ref", "", "--asset-ref-type", "t", "--run-id", "r-1",
        "--limit", "0", "--next", "n"},
       "GET", "/v2/jobs", fake::Answer::Json(200, R"({"total_rows":1,"results":[)" + kJob + "]}"),
       {"GET", "/v2/jobs?asset_ref=&asset_ref_type=t&limit=0&next=n&run_id=r-1&space_id=s-1&userfs=true", ""},
       R"({
  "results": [
    {
      "entity": {
        "job": {
          "asset_ref": "a-1"
        }
      },
      "metadata": {
        "asset_category": null,
        "asset_id": "j-1",
        "asset_type": null,
        "name": "nightly",
        "origin_country": null
      }
    }
  ],
  "total_rows": 1
}
)", ""},
      {"job create wraps the job; a key outside the shape warns",
       {"create", "--space-id", "s-1", "--job",
        R"({"name":"nightly","foo":1,"configuration":{"env_id":"e","mine":true},"job_parameters":[{"name":"p","value":1,"x":2}]})"},
       "POST", "/v2/jobs", fake::Answer::Json(201, kJob),
       {"POST", "/v2/jobs?space_id=s-1",
        R"({"job":{"configuration":{"env_id":"e","mine":true},"job_parameters":[{"name":"p","value":1}],"name":"nightly"}})" "\n",
        kJobJson},
       none, "There is at least one unsupported field in JSON flag 'job': 'foo'\n"},
      {"job create without a job sends an empty object",
       {"create", "--space-id", "s-1"}, "POST", "/v2/jobs", fake::Answer::Json(201, kJob),
       {"POST", "/v2/jobs?space_id=s-1", "{}\n", kJobJson}, none, ""},
      {"job serving-name sends no scope",
       {"serving-name", "--name", "my_job"}, "GET", "/v2/jobs/serving_name/my_job",
       fake::Answer::Json(200, R"({"results":["x"]})"), {"GET", "/v2/jobs/serving_name/my_job", ""},
       "{\n  \"results\": [\n    \"x\"\n  ]\n}\n", ""},
      {"job delete: no Accept, an empty answer",
       {"delete", "--job-id", "a/b", "--space-id", "s-1"}, "DELETE", "/v2/jobs/a%2Fb", fake::Answer::Text(204, ""),
       {"DELETE", "/v2/jobs/a%2Fb?space_id=s-1", "", "", ""}, "\"\"\n", ""},
      {"job get",
       {"get", "--job-id", "j-1", "--space-id", "s-1"}, "GET", "/v2/jobs/j-1", fake::Answer::Json(200, kJob),
       {"GET", "/v2/jobs/j-1?space_id=s-1", ""}, none, ""},
      {"job update makes the patch from its fields, configuration first, as application/json",
       {"update", "--job-id", "j-1", "--space-id", "s-1", "--name", "n", "--description", "d", "--configuration",
        R"({"zz":1,"env_id":"e"})"},
       "PATCH", "/v2/jobs/j-1", fake::Answer::Json(200, kJob),
       {"PATCH", "/v2/jobs/j-1?space_id=s-1",
        R"([{"op":"add","path":"/entity/job/configuration","value":{"env_id":"e","zz":1}},)"
        R"({"op":"add","path":"/metadata/description","value":"d"},{"op":"add","path":"/metadata/name","value":"n"}])" "\n",
        kJobJson},
       none, ""},
      {"job update sends its body list unchanged; a key outside the shape warns",
       {"update", "--job-id", "j-1", "--space-id", "s-1", "--name", "ignored", "--body", R"([{"op":"replace","path":"/x","value":1,"from":"y"}])"},
       "PATCH", "/v2/jobs/j-1", fake::Answer::Json(200, kJob),
       {"PATCH", "/v2/jobs/j-1?space_id=s-1", R"([{"op":"replace","path":"/x","value":1}])" "\n", kJobJson}, none,
       "There is at least one unsupported field in JSON flag 'body': '0.from'\n"},
      {"run list joins the states",
       {"run", "list", "--job-id", "j-1", "--space-id", "s-1", "--states", "Completed,Failed", "--limit", "5"}, "GET",
       "/v2/jobs/j-1/runs", fake::Answer::Json(200, R"({"results":[]})"),
       {"GET", "/v2/jobs/j-1/runs?limit=5&space_id=s-1&states=Completed%2CFailed", ""},
       "{}\n", ""},
      {"run create with --job-id and --async",
       {"run", "create", "--job-id", "j-1", "--space-id", "s-1", "--job-run", R"({"name":"r","configuration":{"env_variables":["A=1"],"k":"v"}})",
        "--async"},
       "POST", "/v2/jobs/j-1/runs", fake::Answer::Json(201, kRun),
       {"POST", "/v2/jobs/j-1/runs?space_id=s-1", R"({"job_run":{"configuration":{"env_variables":["A=1"],"k":"v"},"name":"r"}})" "\n",
        kJobJson},
       none, ""},
      {"run delete",
       {"run", "delete", "--job-id", "j-1", "--run-id", "r-1", "--space-id", "s-1"}, "DELETE", "/v2/jobs/j-1/runs/r-1",
       fake::Answer::Text(204, ""), {"DELETE", "/v2/jobs/j-1/runs/r-1?space_id=s-1", "", "", ""}, "\"\"\n", ""},
      {"run get",
       {"run", "get", "--job-id", "j-1", "--run-id", "r-1", "--space-id", "s-1"}, "GET", "/v2/jobs/j-1/runs/r-1",
       fake::Answer::Json(200, kRun), {"GET", "/v2/jobs/j-1/runs/r-1?space_id=s-1", ""}, none, ""},
      {"run cancel sends the body object",
       {"run", "cancel", "--job-id", "j-1", "--run-id", "r-1", "--space-id", "s-1", "--body", "{}"}, "POST",
       "/v2/jobs/j-1/runs/r-1/cancel", fake::Answer::Text(204, ""),
       {"POST", "/v2/jobs/j-1/runs/r-1/cancel?space_id=s-1", "{}\n", kJobJson, ""}, "\"\"\n", ""},
      {"run logs copies the answer for JSON output",
       {"run", "logs", "--job-id", "j-1", "--run-id", "r-1", "--space-id", "s-1", "--limit", "50"}, "GET",
       "/v2/jobs/j-1/runs/r-1/logs", fake::Answer::Json(200, R"({"results":["a"],"total_count":1})"),
       {"GET", "/v2/jobs/j-1/runs/r-1/logs?limit=50&space_id=s-1", ""},
       "{\"results\":[\"a\"],\"total_count\":1}\n", ""},
      {"run pause",
       {"run", "pause", "--job-id", "j-1", "--run-id", "r-1", "--space-id", "s-1", "--body", R"({"k":1})"}, "POST",
       "/v2/jobs/j-1/runs/r-1/pause", fake::Answer::Text(204, ""),
       {"POST", "/v2/jobs/j-1/runs/r-1/pause?space_id=s-1", "{\"k\":1}\n", kJobJson, ""}, "\"\"\n", ""},
      {"run resume",
       {"run", "resume", "--job-id", "j-1", "--run-id", "r-1", "--space-id", "s-1", "--body", "{}"}, "POST",
       "/v2/jobs/j-1/runs/r-1/resume", fake::Answer::Text(204, ""),
       {"POST", "/v2/jobs/j-1/runs/r-1/resume?space_id=s-1", "{}\n", kJobJson, ""}, "\"\"\n", ""},
  };
}

TEST_F(JobCommands, EachGeneratedCommandOnTheWire) {
  for (const JobCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Platform().AddRoute(c.method, c.path, {c.answer});
    std::vector<std::string> args = c.args;
    // Added after the row's own arguments, so every row runs in JSON mode and the expected texts
    // need not say so.
    args.insert(args.end(), {"--output", "json"});
    Outcome o = RunJob(args);
    // Rows that expect a warning pass through here as well: an unsupported field is reported on
    // stderr, yet the command succeeds.
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    if (!c.out.empty()) { EXPECT_EQ(o.run.out, c.out); }
    EXPECT_EQ(o.run.err, c.err);
    // Has to be an ASSERT, since the next line indexes the first request. On failure it leaves the
    // whole test, so the rows after it do not run. The exact count also catches a command that
    // sends a request twice.
    ASSERT_EQ(o.api.size(), 1u) << o.run.err;
    ExpectWire(o.api[0], c.wire);
  }
}

// The two usage errors about --job and --job-id pass --job-run "{}" on purpose: it is a required
// flag, and without it the row would stop at the "not set" error that the row after them checks.
TEST_F(JobCommands, FailuresBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    // Matched against the end of stderr, so text printed ahead of the failure does not matter, but
    // nothing may follow it.
    std::string err_tail;
  } cases[] = {
      {{"get"}, Failure("Error executing command", R"(required flag(s) "job-id" not set)")},
      {{"run", "cancel", "--job-id", "j", "--run-id", "r"}, Failure("Error executing command", R"(required flag(s) "body" not set)")},
      {{"run", "create", "--job-run", "{}", "--job-id", "j", "--job", R"({"name":"n"})"},
       Failure("Usage error", "The flags --job and --job-id are mutually exclusive.")},
      {{"run", "create", "--job-run", "{}"}, Failure("Usage error", "One of the flags --job or --job-id must be specified.")},
      {{"run", "create", "--job-id", "j"}, Failure("Error executing command", R"(required flag(s) "job-run" not set)")},
      {{"update", "--job-id", "j"},
       Failure("Error processing the response received, most likely an error response",
               "jobsUpdateOptions failed validation:\n"
               "Key: 'JobsUpdateOptions.Body' Error:Field validation for 'Body' failed on the 'required' tag")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(What(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "job");
    // The scope is set for all rows, so a missing scope cannot be the reason for a failure and
    // hide the flag error under test.
    Outcome o = Run(args, {{"ORIEL_SCOPE", "oriel://p1/spaces/s-1"}});
    EXPECT_EQ(o.run.status, 1);
    EXPECT_TRUE(o.run.err.ends_with(c.err_tail)) << o.run.err;
    // Shows that the flags were checked before the network was used. No route is registered in
    // this test either.
    EXPECT_TRUE(o.api.empty());
  }
}

// The log lines print in table mode; with JSON output and --output-file the answer goes to
// the file.
TEST_F(JobCommands, RunLogsOutputs) {
  // total_count stands before results and the lines hold escapes, so the two outputs can be told
  // apart: table mode decodes the text, the file keeps it as sent.
  Route("GET", "/v2/jobs/j-1/runs/r-1/logs",
        fake::Answer::Json(200, R"({"total_count":2,"results":["a \"quoted\" line","b\\c"]})"));
  Outcome o = RunJob({"run", "logs", "--job-id", "j-1", "--run-id", "r-1"}, Scope());
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  // Three dots open the log and an empty line closes it. The escapes are resolved, so \" prints as
  // a plain quote and the doubled backslash as a single one.
  EXPECT_EQ(o.run.out, "...\na \"quoted\" line\nb\\c\n\n");
  const std::string file = Home() + "/logs.json";
  // Reuses the route above for a second run. With --output-file nothing may be left on stdout.
  o = RunJob({"run", "logs", "--job-id", "j-1", "--run-id", "r-1", "--output", "json", "--output-file", file}, Scope());
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "");
  std::ifstream in(file);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. Stream buffer iterators also keep whitespace, which the check of the final
  // newline needs.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Key order and escapes match the answer byte for byte, with a newline added. Decoding and
  // writing it again with sorted keys, as the list command prints, would put results first.
  EXPECT_EQ(text, R"({"total_count":2,"results":["a \"quoted\" line","b\\c"]})" "\n");
}

// A log's texts with a C1 control and a byte that is no UTF-8: JSON and YAML output write them
// as every JSON output does, the rest of the answer as sent.
TEST_F(JobCommands, RunLogsMachineOutputsAreValid) {
  Route("GET", "/v2/jobs/j-1/runs/r-1/logs",
        fake::Answer::Json(200, "{\"results\":[\"a\xc2\x9b[2Jb\xff\"],\"total_count\":1e400}"));
  for (const char* format : {"json", "yaml"}) {
    Outcome o = RunJob({"run", "logs", "--job-id", "j-1", "--run-id", "r-1", "--output", format}, Scope());
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, "{\"results\":[\"a\\u009b[2Jb\\ufffd\"],\"total_count\":1e400}\n") << format;
  }
}

// Each line shows as its chunk arrives; a body cut short keeps the lines read and fails.
TEST_F(JobCommands, RunLogsChunkedAndCut) {
  fake::Answer chunked;
  chunked.headers = {{"Content-Type", "application/json"}};
  // The cuts fall between the array's elements, so no chunk is valid JSON by itself and the reader
  // has to carry its state from one to the next.
  chunked.chunked = {{R"({"results":["first",)", 0}, {R"("second"],)", 300}, {R"("total_count":2})", 300}};
  Route("GET", "/v2/jobs/j-1/runs/r-1/logs", chunked);
  Outcome o = RunJob({"run", "logs", "--job-id", "j-1", "--run-id", "r-1"}, Scope());
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "...\nfirst\nsecond\n\n");

  fake::Answer cut = fake::Answer::Json(200, R"({"results":["first","second","third"],"total_count":3})");
  cut.close_mid_body = true;
  // Registers the same method and path again, so the second run must get the cut answer and not
  // the chunked one.
  Route("GET", "/v2/jobs/j-1/runs/r-1/logs", cut);
  o = RunJob({"run", "logs", "--job-id", "j-1", "--run-id", "r-1"}, Scope());
  EXPECT_EQ(o.run.status, 1);
  // How many lines get through depends on where the connection closes, so only the opening dots
  // are fixed. The failure is likewise looked for by its word, not by its full text.
  EXPECT_TRUE(o.run.out.starts_with("...\n")) << o.run.out;
  EXPECT_NE(o.run.err.find("FAILED"), std::string::npos) << o.run.err;
}

}  // namespace
}  // namespace tessel::e2e
