// The credential group end to end: each command's request and output, the key checks of its
// JSON flags, the secret as the service sends it, the number form of --limit, the profile rule
// of execution mode and a service without a URL.
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"
#include "e2e/command_cases.h"

namespace tessel::e2e {
namespace {

const std::string kCred =
    R"({"created_at":"2026-12-01T10:00:00.000Z","creator_id":"u-1","id":"c-1","name":"key1",)"
    R"("owner":{"account_id":"a-1","user_id":"u-1"},"scope":{"project_id":"p-1"},"type":"iam_api_key"})";

class Credential : public Cli {
 protected:
  static Outcome RunOn(std::vector<std::string> args, Env extra = {}) {
    args.insert(args.begin(), "credential");
    extra["TESSEL_ENABLE_CREDENTIAL"] = "1";
    return Run(args, extra);
  }
  static void ExpectRequests(const Outcome& o, const std::vector<Wire>& wire) {
    ASSERT_EQ(o.api.size(), wire.size()) << o.run.err;
    for (size_t i = 0; i < wire.size(); ++i) {
      SCOPED_TRACE(wire[i].method + " " + wire[i].target);
      ExpectWire(o.api[i], wire[i]);
    }
  }
};

const std::string kCredJson = R"({
  "created_at": "2026-12-01T10:00:00.000Z",
  "creator_id": "u-1",
  "id": "c-1",
  "name": "key1",
  "owner": {
    "account_id": "a-1",
    "user_id": "u-1"
  },
  "scope": {
    "project_id": "p-1"
  },
  "type": "iam_api_key"
}
)";

TEST_F(Credential, EachCommandOnTheWireAndInEveryFormat) {
  const std::string json = "application/json";
  const std::vector<CommandCase> cases = {
      {"list",
       {"list", "--limit", "2.5", "--total-count=false", "--scope-project-id", "p-1"},
       {{"GET", "/v1/task_credentials", {Answer::Json(200, R"({"limit":2,"credentials":[)" + kCred + "]}")}}},
       {{"GET", "/v1/task_credentials?limit=2.5&scope.project_id=p-1&start=&total_count=false", ""}},
       "",
       "...\nID    Name   Created                    Type\nc-1   key1   2026-12-01T10:00:00.000Z   iam_api_key\n",
       std::nullopt,
       std::nullopt},
      {"create: every secret member is sent, the owner goes in the query",
       {"create", "--name", "key1", "--secret", R"({"region":"eu","api_key":"K"})", "--type", "iam_api_key", "--scope",
        R"({"project_id":"p-1"})", "--owner-user-id", "u-1"},
       {{"POST", "/v1/task_credentials", {Answer::Json(201, kCred)}}},
       {{"POST", "/v1/task_credentials?owner.user_id=u-1",
         R"({"name":"key1","scope":{"project_id":"p-1"},"secret":{"api_key":"K","region":"eu"},"type":"iam_api_key"})"
         "\n",
         json}},
       "",
       std::nullopt,
       kCredJson,
       std::nullopt},
      {"delete",
       {"delete", "--id", "c-1"},
       {{"DELETE", "/v1/task_credentials/c-1", {Answer::Text(204, "")}}},
       {{"DELETE", "/v1/task_credentials/c-1", "", "", ""}},
       "",
       "...\nOK\n",
       "\"\"\n",
       std::nullopt},
      {"get",
       {"get", "--id", "c-1", "--owner-account-id", "a-1"},
       {{"GET", "/v1/task_credentials/c-1", {Answer::Json(200, kCred)}}},
       {{"GET", "/v1/task_credentials/c-1?owner.account_id=a-1", ""}},
       "",
       std::nullopt,
       kCredJson,
       "created_at: \"2026-12-01T10:00:00.000Z\"\ncreator_id: u-1\nid: c-1\nname: key1\nowner:\n  account_id: a-1\n"
       "  user_id: u-1\nscope:\n  project_id: p-1\ntype: iam_api_key\n\n"},
      {"update: the patch list as the body",
       {"update", "--id", "c-1", "--json-patch", R"([{"op":"replace","path":"/secret","value":{"api_key":"K2"}}])"},
       {{"PATCH", "/v1/task_credentials/c-1", {Answer::Json(200, kCred)}}},
       {{"PATCH", "/v1/task_credentials/c-1", R"([{"op":"replace","path":"/secret","value":{"api_key":"K2"}}])" "\n",
         "application/json-patch+json"}},
       "",
       std::nullopt,
       kCredJson,
       std::nullopt},
      {"secret-get: api_key first, the other members after it",
       {"secret-get", "--id", "c-1", "--decrypt"},
       {{"GET", "/v1/task_credentials/c-1/secret", {Answer::Json(200, R"({"zone":"z1","api_key":"K","region":"eu"})")}}},
       {{"GET", "/v1/task_credentials/c-1/secret?decrypt=true", ""}},
       "",
       "...\n          \napi_key   K\nregion    eu\nzone      z1\n",
       "{\n  \"api_key\": \"K\",\n  \"region\": \"eu\",\n  \"zone\": \"z1\"\n}\n",
       "api_key: K\nregion: eu\nzone: z1\n\n"},
  };
  for (const CommandCase& c : cases) {
    for (const auto& r : c.routes) Route(r.method, r.path, r.answers);
    for (const FormatRun& f : FormatRuns(c)) {
      SCOPED_TRACE(c.name + ": " + What(f.args));
      Outcome o = RunOn(f.args);
      EXPECT_EQ(o.run.status, 0) << o.run.err;
      EXPECT_EQ(o.run.out, *f.out);
      EXPECT_EQ(o.run.err, c.err);
      ExpectRequests(o, c.wire);
    }
  }
}

// The number of --limit goes out in its shortest form; the exponent form from a million up.
TEST_F(Credential, LimitAsTheShortestNumber) {
  Route("GET", "/v1/task_credentials", Answer::Json(200, R"({"credentials":[]})"));
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"list"}, "/v1/task_credentials?start="},
      {{"list", "--limit", "150"}, "/v1/task_credentials?limit=150&start="},
      {{"list", "--limit", "2.5"}, "/v1/task_credentials?limit=2.5&start="},
      {{"list", "--limit", "1000000"}, "/v1/task_credentials?limit=1e%2B06&start="},
      {{"list", "--limit", "0.00001"}, "/v1/task_credentials?limit=1e-05&start="},
  };
  for (const auto& [args, target] : cases) {
    SCOPED_TRACE(What(args));
    Outcome o = RunOn(args, {});
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    ASSERT_EQ(o.api.size(), 1u);
    EXPECT_EQ(o.api[0].target, target);
  }
}

// The keys of the JSON flags: every key of a secret is allowed; a scope or patch key outside
// the list is named with its path, and the command goes on without it.
TEST_F(Credential, KeysOfTheJsonFlags) {
  Route("POST", "/v1/task_credentials", Answer::Json(201, kCred));
  Route("PATCH", "/v1/task_credentials/c-1", Answer::Json(200, kCred));
  struct Case {
    std::vector<std::string> args;
    std::string err;
    std::string body;
  };
  const Case cases[] = {
      {{"create", "--name", "n", "--type", "t", "--secret", R"({"api_key":"K","any":{"deep":[1]}})"},
       "",
       R"({"name":"n","secret":{"any":{"deep":[1]},"api_key":"K"},"type":"t"})" "\n"},
      {{"create", "--name", "n", "--type", "t", "--secret", "{}", "--scope", R"({"project_id":"p-1","foo":1})"},
       "There is at least one unsupported field in JSON flag 'scope': 'foo'\n",
       R"({"name":"n","scope":{"project_id":"p-1"},"secret":{},"type":"t"})" "\n"},
      {{"update", "--id", "c-1", "--json-patch", R"([{"op":"add","path":"/secret"},{"op":"add","path":"/x","extra":2}])"},
       "There is at least one unsupported field in JSON flag 'json-patch': '1.extra'\n",
       R"([{"op":"add","path":"/secret"},{"op":"add","path":"/x"}])" "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(What(c.args));
    Outcome o = RunOn(c.args);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.err, c.err);
    ASSERT_EQ(o.api.size(), 1u);
    EXPECT_EQ(o.api[0].body, c.body);
  }
}

// Values that cannot be read, or an empty id, end the command before any request.
TEST_F(Credential, RefusedBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string err_head;
    std::string err_lacks;  // a secret the report must not show
  };
  const Case cases[] = {
      {{"create"}, Failure("Error executing command", R"(required flag(s) "name", "secret", "type" not set)")},
      {{"create", "--name", "n", "--type", "t", "--secret", R"({"api_key": 12345678})"},
       Failure("Error parsing flag 'secret' as 'model Secret'", "the value of flag 'secret' is not valid"), "12345678"},
      {{"create", "--name", "n", "--type", "t", "--secret", R"({"api_key": "s3cr3t)"},
       "FAILED\nError parsing flag 'secret' as 'JSON':\n", "s3cr3t"},
      {{"update", "--id", "c-1", "--json-patch", R"({"op":"add","path":"/secret","value":{"api_key":"K9"}})"},
       "FAILED\nError parsing flag 'json-patch' as 'JSON':\n", "K9"},
      {{"list", "--all-pages", "--start", "x"},
       Failure("Error processing the response received, most likely an error response",
               "the 'options.Start' field should not be set")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(What(c.args));
    Outcome o = RunOn(c.args);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_TRUE(o.run.err.starts_with(c.err_head)) << o.run.err;
    if (!c.err_lacks.empty()) { EXPECT_EQ(o.run.err.find(c.err_lacks), std::string::npos) << o.run.err; }
    EXPECT_TRUE(o.api.empty());
  }
  // An empty id is an empty selection: refused by the parser, before any request.
  {
    Outcome o = RunOn({"get", "--id", ""});
    EXPECT_EQ(o.run.status, 1);
    EXPECT_TRUE(o.run.err.ends_with(Failure("Error executing command", R"(required flag "id" is given but empty)")))
        << o.run.err;
    EXPECT_TRUE(o.api.empty());
  }
}

// --all-pages follows the start token of each next link, also when a page repeats the token
// it was asked with, and prints one object holding only the credentials.
TEST_F(Credential, AllPages) {
  Platform().AddHandler("GET", "/v1/task_credentials", [](const fake::RecordedRequest& r) {
    const std::string start = r.QueryParam("start").value_or("");
    if (r.QueryParam("scope.run_id") == std::optional<std::string>("loop"))
      return Answer::Json(200, R"({"next":{"href":"/v1/task_credentials?start=t2"},"credentials":[)" + kCred + "]}");
    if (start.empty())
      return Answer::Json(200, R"({"next":{"href":"/v1/task_credentials?start=t2&limit=1"},"credentials":[)" + kCred + "]}");
    if (start == "t2") {
      std::string second = kCred;
      second.replace(second.find(R"("id":"c-1")"), 10, R"("id":"c-2")");
      return Answer::Json(200, R"({"next":{"href":"/v1/task_credentials?start=t3"},"credentials":[)" + second + "]}");
    }
    return Answer::Json(200, R"({"next":{"href":"/v1/task_credentials?limit=1"},"credentials":[]})");
  });
  Outcome o = RunOn({"list", "--all-pages", "--limit", "1", "--output", "json", "-j", "keys(@)"});
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "[\n  \"credentials\"\n]\n");
  ASSERT_EQ(o.api.size(), 3u);
  EXPECT_EQ(o.api[0].target, "/v1/task_credentials?limit=1");
  EXPECT_EQ(o.api[1].target, "/v1/task_credentials?limit=1&start=t2");
  EXPECT_EQ(o.api[2].target, "/v1/task_credentials?limit=1&start=t3");

  // A page that names its own token again ends the walk instead of asking for it without end.
  o = RunOn({"list", "--all-pages", "--scope-run-id", "loop"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.err, Failure("Error processing the response received, most likely an error response",
                               "the service repeated the page token \"t2\""));
  EXPECT_EQ(o.api.size(), 2u);
}

// Execution mode names its profile for credentials as for every group; with it, the hook lets
// the command go on to the activation (whose configuration comes from the host).
TEST_F(Credential, ExecutionModeNeedsTheProfile) {
  Route("GET", "/v1/task_credentials/c-1", Answer::Json(200, kCred));
  const Env exec = {{"ORIEL_CLI_EXECUTION_MODE", "TRUE"}};
  Outcome o = RunOn({"get", "--id", "c-1"}, exec);
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.err, Failure("Plugin init error", R"(required flag(s) "profile" not set)"));
  EXPECT_TRUE(o.api.empty());

  o = RunOn({"get", "--id", "c-1", "--profile", "p1"}, exec);
  EXPECT_EQ(o.run.status, 1);
  EXPECT_TRUE(o.run.err.starts_with("FAILED\nError activating halden_studio service:\n")) << o.run.err;
  EXPECT_TRUE(o.api.empty());
}

// Without the switch the group does not exist; without a URL nothing is sent and the variable
// to set is named (there is no built-in public-cloud URL to fall back on).
TEST_F(Credential, SwitchAndMissingURL) {
  Outcome o = Run({"credential", "list"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_TRUE(o.api.empty());

  const std::string named = WriteFile("credential-creds.env", "CREDENTIAL_AUTH_TYPE=noauth\n");
  o = RunOn({"list"}, {{"VELORIN_CREDENTIALS_FILE", named}});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.err, "FAILED\nService API endpoint must be set.\nSet it using the CREDENTIAL_URL environment variable.\n\n");
  EXPECT_TRUE(o.api.empty());
}

}  // namespace
}  // namespace tessel::e2e
