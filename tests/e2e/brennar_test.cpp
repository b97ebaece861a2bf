// The Spark analytics group end to end: each command's request (path, Accept present or absent,
// the submit body with its "application_details" object) and output, the flags that fill
// members of other names, the volumes' key check and decoding, the two names of the group, and
// a service without a URL.
#include <string>
#include <vector>

#include "e2e/case_tables.h"

namespace tessel::e2e {
namespace {

// Expected content type for the wire rows that send a JSON body and spell out every member; the
// empty string after it in those rows states that Accept is absent.
const std::string kBnJson = "application/json";
// The id at the end has to match the i-1 passed as -i in the tests, because the routes and the
// expected requests are both built from this path.
const std::string kBnInstancePath = "/v2/spark/v3/instances/i-1";
const std::string kBnApps = kBnInstancePath + "/spark/applications";

// The answer leaves out home_volume and two of the three quota members, so the output shows which
// ones are written as null regardless. The spark_defaults keys arrive as b, a and are expected
// back as a, b, which pins the sorting.
const std::string kBnInstance =
    R"({"instance_id":"i-1","context_type":"project","resource_quota":{"avail_cpu_quota":4},)"
    R"("configs":{"default_template":"t","spark_defaults":{"spark.b":"2","spark.a":"1"}}})";
const std::string kBnApplication = R"({"application_id":"a-1","state":"accepted","start_time":"2026-12-01T10:00:00Z"})";
// The inner object repeats the outer name: volumes sits beside it at the first level, while
// application, arguments, conf and env sit one level deeper. The submit body uses the same names
// but places volumes at the top.
const std::string kBnApplicationGet =
    R"({"application_id":"a-1","state":"running","mode":"cluster","application_details":{"volumes":[{"name":"v"}],)"
    R"("application_details":{"application":"app.py","application_arguments":["x"],"conf":{"k":"v"},"env":{"E":"1"}}}})";

class Brennar : public CaseTables {
 protected:
  // Both parameters are taken by value, so the caller's vector and environment stay as they were.
  // The switch is assigned after the copy and therefore overrides a value given in extra; a test
  // of the group without it has to call Run directly.
  static Outcome RunOn(std::vector<std::string> args, Env extra = {}) {
    args.insert(args.begin(), "brennar");
    extra["TESSEL_ENABLE_BRENNAR"] = "1";
    return Run(args, extra);
  }
  // A submit with these flags, answered; the body it sent, or the outcome when it sent none.
  static Outcome Submit(std::vector<std::string> flags) {
    // The answer must be registered before the command runs, since RunOn sends the request
    // straight away.
    Route("POST", kBnApps, Answer::Json(202, kBnApplication));
    flags.insert(flags.begin(), {"spark-app", "submit", "-i", "i-1"});
    return RunOn(flags);
  }
};

TEST_F(Brennar, EachCommandOnTheWireAndInEveryFormat) {
  // Each row gives a title, the arguments, the routes with their answers, the expected requests,
  // and then the expected texts, the last three being table, JSON and YAML; std::nullopt stands
  // where a row gives no text for a format. The quota rows show that a flag's presence counts and
  // not its value: no flag gives {}, while --cpu-quota 0 gives {"cpu_quota":0}. The spark-app stop
  // row answers with a JSON body on purpose, to show that the output is still just OK.
  const std::vector<CommandCase> cases = {
      {"instance get: the always-written members as null",
       {"instance", "get", "-i", "i-1"},
       {{"GET", kBnInstancePath, {Answer::Json(200, kBnInstance)}}},
       {{"GET", kBnInstancePath, ""}},
       "",
       "...\n                 \nconfigs          <Nested Object>\ncontext_type     project\nhome_volume      -\n"
       "instance_id      i-1\nresource_quota   <Nested Object>\n",
       "{\n  \"configs\": {\n    \"default_template\": \"t\",\n    \"spark_defaults\": {\n      \"spark.a\": \"1\",\n"
       "      \"spark.b\": \"2\"\n    }\n  },\n  \"context_type\": \"project\",\n  \"home_volume\": null,\n"
       "  \"instance_id\": \"i-1\",\n  \"resource_quota\": {\n    \"avail_cpu_quota\": 4,\n    \"cpu_quota\": null,\n"
       "    \"memory_quota_gibibytes\": null\n  }\n}\n",
       std::nullopt},
      {"set-quota with neither quota: an empty object, no Accept",
       {"instance", "set-quota", "-i", "i-1"},
       {{"PUT", kBnInstancePath + "/resource_quota", {Answer::Text(204, "")}}},
       {{"PUT", kBnInstancePath + "/resource_quota", "{}\n", kBnJson, ""}},
       "",
       "...\nOK\n",
       std::nullopt,
       std::nullopt},
      {"set-quota: the memory quota alone",
       {"instance", "set-quota", "-i", "i-1", "--memory-quota", "8"},
       {{"PUT", kBnInstancePath + "/resource_quota", {Answer::Text(204, "")}}},
       {{"PUT", kBnInstancePath + "/resource_quota", "{\"memory_quota_gibibytes\":8}\n", kBnJson, ""}},
       "",
       "...\nOK\n",
       std::nullopt,
       std::nullopt},
      {"set-quota: a cpu quota of 0 is sent",
       {"instance", "set-quota", "--cpu-quota", "0", "--instance-id", "i-1"},
       {{"PUT", kBnInstancePath + "/resource_quota", {Answer::Text(204, "")}}},
       {{"PUT", kBnInstancePath + "/resource_quota", "{\"cpu_quota\":0}\n", kBnJson, ""}},
       "",
       "...\nOK\n",
       std::nullopt,
       std::nullopt},
      {"submit with the instance only: an empty object",
       {"spark-app", "submit", "-i", "i-1"},
       {{"POST", kBnApps, {Answer::Json(202, kBnApplication)}}},
       {{"POST", kBnApps, "{}\n", kBnJson}},
       "",
       "...\n         \nState:   accepted\n",
       "{\n  \"application_id\": \"a-1\",\n  \"start_time\": \"2026-12-01T10:00:00Z\",\n  \"state\": \"accepted\"\n}\n",
       "application_id: a-1\nstart_time: \"2026-12-01T10:00:00Z\"\nstate: accepted\n\n"},
      {"spark-app get: the submitted request under application_details",
       {"spark-app", "get", "-i", "i-1", "--application-id", "a-1"},
       {{"GET", kBnApps + "/a-1", {Answer::Json(200, kBnApplicationGet)}}},
       {{"GET", kBnApps + "/a-1", ""}},
       "",
       std::nullopt,
       "{\n  \"application_details\": {\n    \"application_details\": {\n      \"application\": \"app.py\",\n"
       "      \"application_arguments\": [\n        \"x\"\n      ],\n      \"conf\": {\n        \"k\": \"v\"\n      },\n"
       "      \"env\": {\n        \"E\": \"1\"\n      }\n    },\n    \"volumes\": [\n      {\n        \"name\": \"v\"\n"
       "      }\n    ]\n  },\n  \"application_id\": \"a-1\",\n  \"mode\": \"cluster\",\n  \"state\": \"running\"\n}\n",
       std::nullopt},
      {"spark-app stop: no body, no Accept",
       {"spark-app", "stop", "-i", "i-1", "--application-id", "a-1"},
       {{"DELETE", kBnApps + "/a-1", {Answer::Json(200, R"({"ignored":true})")}}},
       {{"DELETE", kBnApps + "/a-1", "", "", ""}},
       "",
       "...\nOK\n",
       std::nullopt,
       std::nullopt},
      {"history-server start",
       {"history-server", "start", "-i", "i-1"},
       {{"POST", kBnInstancePath + "/history-server", {Answer::Json(200, R"({"message":"started"})")}}},
       {{"POST", kBnInstancePath + "/history-server", ""}},
       "",
       "...\n           \nMessage:   started\n",
       "{\n  \"message\": \"started\"\n}\n",
       std::nullopt},
      {"history-server stop",
       {"history-server", "stop", "-i", "i-1"},
       {{"DELETE", kBnInstancePath + "/history-server", {Answer::Json(200, R"({"message":"stopped"})")}}},
       {{"DELETE", kBnInstancePath + "/history-server", ""}},
       "",
       std::nullopt,
       std::nullopt,
       "message: stopped\n\n"},
  };
  // The lambda is needed because RunOn's default for extra is not part of its type, so the bare
  // function could not be called with one argument.
  RunCases(cases, [](const std::vector<std::string>& args) { return RunOn(args); });
}

// The submit flags fill members of other names; the details object appears only when one of
// them is given; lists are JSON or split at commas, an empty one kept.
TEST_F(Brennar, SubmitBodies) {
  // The keys are written out of order and one nested value is null: the expected body has "a"
  // before "spark.executor.cores" and keeps the null.
  const std::string conf = WriteFile("conf.json", R"({"spark.executor.cores": 2, "a": {"b": null}})");
  struct Case {
    std::vector<std::string> flags;
    std::string err;
    std::string body;
  };
  // The text "q",x does not parse as a JSON list, so it is split at the comma and the quotes stay
  // part of the first item, giving "\"q\"" and "x". A volume's unknown size is dropped with a
  // warning that names its index, and the request still goes out. A volume without a name sends
  // name as null, whereas an absent mount_path is left out.
  const Case cases[] = {
      {{"--name", "app.py", "--arguments", "a,b"}, "",
       R"({"application_details":{"application":"app.py","application_arguments":["a","b"]}})"},
      {{"--arguments", R"(["a,b","c d"])"}, "", R"({"application_details":{"application_arguments":["a,b","c d"]}})"},
      {{"--arguments", "[]"}, "", R"({"application_details":{"application_arguments":[]}})"},
      {{"--arguments", R"("q",x)"}, "", R"({"application_details":{"application_arguments":["\"q\"","x"]}})"},
      {{"--configuration", "@" + conf, "--environment", R"({"Z":"1","A":2})"}, "",
       R"({"application_details":{"conf":{"a":{"b":null},"spark.executor.cores":2},"env":{"A":2,"Z":"1"}}})"},
      {{"--volumes", R"([{"name":"v","size":3}])"},
       "There is at least one unsupported field in JSON flag 'volumes': '0.size'\n", R"({"volumes":[{"name":"v"}]})"},
      {{"--volumes", R"([{"mount_path":"/m","source_sub_path":"s"}])", "--name", "n"}, "",
       R"({"application_details":{"application":"n"},"volumes":[{"mount_path":"/m","name":null,"source_sub_path":"s"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(What(c.flags));
    Outcome o = Submit(c.flags);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    // The whole error text is compared, so an unexpected warning fails the rows whose err is
    // empty.
    EXPECT_EQ(o.run.err, c.err);
    // This has to be an ASSERT because the next line indexes the first request; a failure here
    // leaves the test and skips the remaining rows.
    ASSERT_EQ(o.api.size(), 1u);
    EXPECT_EQ(o.api[0].body, c.body + "\n");
  }
}

// Values that cannot be read, a missing flag or an empty id end the command before any request.
TEST_F(Brennar, RefusedBeforeAnyRequest) {
  // err_head is only the start of the error output, so a row can stop before the decoder's own
  // wording.
  struct Case {
    std::vector<std::string> args;
    std::string err_head;
  };
  // The rows fail at different depths: an object where a list is needed, a list whose element has
  // a number as name, a list where an object is needed, and a required flag left out.
  const Case cases[] = {
      {{"spark-app", "submit", "-i", "i-1", "--volumes", R"({"name":"v"})"},
       Failure("Error parsing flag 'volumes' as 'JSON'", "cannot decode object into a raw list")},
      {{"spark-app", "submit", "-i", "i-1", "--volumes", R"([{"name":7}])"},
       "FAILED\nError parsing flag 'volumes' as 'model Volumes':\n"},
      {{"spark-app", "submit", "-i", "i-1", "--configuration", "[1]"}, "FAILED\nError parsing flag 'configuration' as 'JSON':\n"},
      {{"spark-app", "get", "-i", "i-1"}, Failure("Error executing command", R"(required flag(s) "application-id" not set)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(What(c.args));
    Outcome o = RunOn(c.args);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_TRUE(o.run.err.starts_with(c.err_head)) << o.run.err;
    EXPECT_TRUE(o.api.empty());
  }
  // An empty id is an empty selection: refused by the parser, before any request.
  {
    // The flag is present here, so the message differs from the "not set" one above, and it uses
    // the long name although -i was typed.
    Outcome o = RunOn({"instance", "get", "-i", ""});
    EXPECT_EQ(o.run.status, 1);
    EXPECT_TRUE(o.run.err.ends_with(Failure("Error executing command", R"(required flag "instance-id" is given but empty)")))
        << o.run.err;
    EXPECT_TRUE(o.api.empty());
  }
}

// The group's two names and the flag's two spellings run the same request.
TEST_F(Brennar, AliasAndShorthand) {
  Route("GET", kBnInstancePath, Answer::Json(200, kBnInstance));
  // Run is called directly because RunOn would put brennar in front, so the switch has to be set
  // by hand. Both runs also place the instance flag ahead of the subcommand.
  Outcome by_alias = Run({"bn", "-i", "i-1", "instance", "get", "--output", "json"}, {{"TESSEL_ENABLE_BRENNAR", "1"}});
  Outcome by_name = RunOn({"--instance-id", "i-1", "instance", "get", "--output", "json"});
  for (const Outcome* o : {&by_alias, &by_name}) {
    EXPECT_EQ(o->run.status, 0) << o->run.err;
    // One request is expected per outcome, although both runs share the route registered above.
    ASSERT_EQ(o->api.size(), 1u);
    ExpectWire(o->api[0], {"GET", kBnInstancePath, ""});
  }
  EXPECT_EQ(by_alias.run.out, by_name.run.out);
}

// Without the switch the group does not exist; without a URL nothing is sent and BN_URL is
// named, under --quiet too (without the report's frame).
TEST_F(Brennar, SwitchAndMissingURL) {
  // RunOn would set the switch, so this case goes through Run.
  Outcome o = Run({"brennar", "instance", "get", "-i", "i-1"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_TRUE(o.api.empty());

  // The file sets an authentication type but no URL, leaving the endpoint as the setting the error
  // reports.
  const std::string file = WriteFile("bn-nourl.env", "BN_AUTH_TYPE=noauth\n");
  const std::string no_url = "Service API endpoint must be set.\nSet it using the BN_URL environment variable.\n";
  for (const bool quiet : {false, true}) {
    // Built anew in each pass, so that -q is present only in the quiet one.
    std::vector<std::string> args = {"instance", "get", "-i", "i-1"};
    if (quiet) args.push_back("-q");
    SCOPED_TRACE(What(args));
    o = RunOn(args, {{"VELORIN_CREDENTIALS_FILE", file}});
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.out, "");
    // The frame is the FAILED line before the text and one extra newline after it; with -q the two
    // lines of no_url are the entire error output.
    EXPECT_EQ(o.run.err, quiet ? no_url : "FAILED\n" + no_url + "\n");
    EXPECT_TRUE(o.api.empty());
  }
}

}  // namespace
}  // namespace tessel::e2e
