// The connection group end to end: each of its commands on the wire and in its output, both
// all-pages walks, the personal-credentials filter under --userfs, git-based projects and a
// profile without a URL.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/cli_fixture.h"
#include "e2e/command_cases.h"

namespace tessel::e2e {
namespace {

// In the Wire values below this fills the last slot when a JSON answer is asked for, and the slot
// before it as well when the request carries a plain JSON body. The update case differs there,
// because a patch goes out as application/json-patch+json.
constexpr const char* kJsonUtf8 = "application/json;charset=utf-8";

// The expected request of a plain read: the two empty slots say that neither a body nor a body
// type is sent. Targets are written with their query parameters in alphabetical order, whatever
// order the flags were given in.
Wire Get(std::string target) { return {"GET", std::move(target), "", "", kJsonUtf8}; }

// The members are out of alphabetical order and create_time has no fraction of a second. The
// printed form has to sort the members and show 10:00:00Z as 10:00:00.000Z, so a program that
// merely echoed the answer would fail.
const std::string kConn1 =
    R"({"metadata":{"asset_id":"c-1","asset_type":"connection","create_time":"2026-12-01T10:00:00Z","space_id":"s-1"},)"
    R"("entity":{"datasource_type":"db2","name":"Warehouse","flags":["personal_credentials"],"properties":{"port":50000}}})";
// It has no asset_type, which leaves its Type cell blank in the expected table. The Type of c-1
// reads "connection", taken from the asset_type in the metadata and not from datasource_type.
const std::string kConn2 = R"({"metadata":{"asset_id":"c-2"},"entity":{"datasource_type":"pg","name":"Sales"}})";
// Built from kConn1 and kConn2, so it has to stay below them: strings at namespace scope in one
// source file are initialized in the order they are defined.
const std::string kConnections = R"({"total_count":2,"first":{"href":"/v2/connections?space_id=s-1"},"resources":[)" + kConn1 +
                                 "," + kConn2 + "]}";
const std::string kType1 = R"({"metadata":{"asset_id":"t-1"},"entity":{"name":"db2","label":"Db2","type":"database"}})";
// Unlike kType1 it has no entity type, so the table must leave that cell blank and the JSON and
// YAML must leave the member out.
const std::string kType2 = R"({"metadata":{"asset_id":"t-2"},"entity":{"name":"pg","label":"PostgreSQL"}})";
// The offset of 0 is expected back in the printed JSON and YAML: a zero that the service sent
// counts as a value, not as an absent member.
const std::string kTypes = R"({"offset":0,"total_count":2,"resources":[)" + kType1 + "," + kType2 + "]}";
const std::string kAssets = R"({"path":"/","total_count":1,"assets":[{"id":"SCHEMA1","name":"SCHEMA1","type":"schema","has_children":true}]})";

// The expected print of kConn1: members sorted at each depth, two spaces per level and a final
// line break. The whole output is compared, so a change to spacing here fails every case that uses
// it.
const std::string kConn1Json = R"({
  "entity": {
    "datasource_type": "db2",
    "flags": [
      "personal_credentials"
    ],
    "name": "Warehouse",
    "properties": {
      "port": 50000
    }
  },
  "metadata": {
    "asset_id": "c-1",
    "asset_type": "connection",
    "create_time": "2026-12-01T10:00:00.000Z",
    "space_id": "s-1"
  }
}
)";

// Members that the answer lacked, such as flags, properties and create_time, must not turn up as
// null or empty.
const std::string kConn2Json = R"({
  "entity": {
    "datasource_type": "pg",
    "name": "Sales"
  },
  "metadata": {
    "asset_id": "c-2"
  }
}
)";
const std::string kType1Json = R"({
  "entity": {
    "label": "Db2",
    "name": "db2",
    "type": "database"
  },
  "metadata": {
    "asset_id": "t-1"
  }
}
)";
const std::string kType2Json = R"({
  "entity": {
    "label": "PostgreSQL",
    "name": "pg"
  },
  "metadata": {
    "asset_id": "t-2"
  }
}
)";
// Shared by the discover-adhoc and discover-data-asset cases, which are routed the same answer and
// so must print the same text.
const std::string kAssetsJson = R"({
  "assets": [
    {
      "has_children": true,
      "id": "SCHEMA1",
      "name": "SCHEMA1",
      "type": "schema"
    }
  ],
  "path": "/",
  "total_count": 1
}
)";

// A printed object as an element of a printed list: every line indented, the last line break
// dropped.
std::string Indent(const std::string& text, size_t by) {
  // The parentheses around pad's arguments matter: they give "by" copies of a space, whereas
  // braces would be read as a list of two characters.
  std::string out, pad(by, ' ');
  size_t at = 0;
  // Indent("{\n}\n", 4) takes "{" at 0 and "}" at 2, then at becomes 4, the size of the text, and
  // the loop ends. The last line break therefore adds no empty line, and the caller can append ","
  // or "\n" directly. Empty text gives an empty result.
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    // Text without a final line break still yields its last line: at then becomes size + 1, which
    // also ends the loop.
    if (nl == std::string::npos) nl = text.size();
    // The break goes before each line except the first, so none is left at the end.
    if (!out.empty()) out += '\n';
    out += pad + text.substr(at, nl - at);
    at = nl + 1;
  }
  return out;
}

// The vector is taken by value, so putting the group name in front leaves the caller's arguments
// as they were. The case tables rely on this when they pass c.args.
std::vector<std::string> Conn(std::vector<std::string> args) {
  args.insert(args.begin(), "connection");
  return args;
}

// Helpers shared by the tests of the group. They are static and keep no state of their own, so
// what one test needs has to be routed within that test.
class ConnectionCommands : public Cli {
 protected:
  // A static method hides the one in Cli and does not override it, so the base setup runs here
  // only through the explicit call. It comes first because the profile command below already uses
  // Url(), BaseEnv() and Home().
  static void SetUpTestSuite() {
    Cli::SetUpTestSuite();
    // Stores the profile "nourl" once for the whole suite. Refusals selects it with --profile
    // nourl and expects the complaint that the service endpoint is not set. If this step fails,
    // its stderr is shown as the reason.
    testing::RunResult r = testing::RunProgram(
        kTessel, {"config", "profile", "set", "nourl", "--url", Url(), "--user", "u1", "--halden-studio-url", "/"},
        BaseEnv(), Home());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Hands over all the answers of a route together, so that an all-pages case can give one path a
  // first and a second page.
  static void Apply(const CommandCase& c) {
    for (const auto& r : c.routes) Route(r.method, r.path, r.answers);
  }
  static void ExpectRequests(const Outcome& o, const std::vector<Wire>& wire) {
    // The counts must match before the loop, since it indexes o.api by the size of wire. The
    // assertion returns from this helper alone, and the calling test goes on with its next run.
    ASSERT_EQ(o.api.size(), wire.size()) << o.run.err;
    for (size_t i = 0; i < wire.size(); ++i) {
      // Names the request in a failure message, as one run may send several.
      SCOPED_TRACE(wire[i].method + " " + wire[i].target);
      ExpectWire(o.api[i], wire[i]);
    }
  }
  // The targets of the service requests of one run.
  static std::vector<std::string> Targets(const Outcome& o) {
    // For tests that check which requests go out and in what order, but not their bodies or
    // headers. An entry reads like "GET /v2/projects/p-git".
    std::vector<std::string> out;
    for (const auto& r : o.api) out.push_back(r.method + " " + r.target);
    return out;
  }
};

// Each row holds a name, the arguments, the routed answers, the expected requests and the expected
// stderr, then the output as table, JSON and YAML, with std::nullopt where a format has no
// expected text. The path is a parameter because the create case passes it as "@" plus the file
// name, and the file is written when the test runs.
std::vector<CommandCase> Cases(const std::string& properties_file) {
  // The second page has no "next" link, which is what ends the walk. The first page links to
  // offset=1, and the second request must repeat the discovery and limit flags along with that
  // offset. The merged output holds both resources and no "next".
  const std::string types_page2 = R"({"resources":[)" + kType2 + "]}";
  // Some rows pin down edge cases. In create, an empty --flags becomes [""], "a,b" becomes two
  // tags, and the rov member "unknown" is dropped while "mode":0 is kept. In discover, text that
  // is not JSON is passed on as it is, and an empty path is still sent. In datasource-type get,
  // "my/odd type" must stay one path segment, so it becomes my%2Fodd%20type, while a space in the
  // query becomes "+". A 204 answer to delete prints as an empty JSON string.
  return {
      {"list", Conn({"list", "--space-id", "s-1"}), {{"GET", "/v2/connections", {Answer::Json(200, kConnections)}}},
       {Get("/v2/connections?space_id=s-1&start=")}, "",
       "...\nID    Name        Type         Tags\nc-1   Warehouse   connection   []\nc-2   Sales                    []\n",
       "{\n  \"first\": {\n    \"href\": \"/v2/connections?space_id=s-1\"\n  },\n  \"resources\": [\n    {\n      \"entity\": "
       "{\n        \"datasource_type\": \"db2\",\n        \"flags\": [\n          \"personal_credentials\"\n        ],\n        "
       "\"name\": \"Warehouse\",\n        \"properties\": {\n          \"port\": 50000\n        }\n      },\n      \"metadata\": "
       "{\n        \"asset_id\": \"c-1\",\n        \"asset_type\": \"connection\",\n        \"create_time\": "
       "\"2026-12-01T10:00:00.000Z\",\n        \"space_id\": \"s-1\"\n      }\n    },\n    {\n      \"entity\": {\n        "
       "\"datasource_type\": \"pg\",\n        \"name\": \"Sales\"\n      },\n      \"metadata\": {\n        \"asset_id\": "
       "\"c-2\"\n      }\n    }\n  ],\n  \"total_count\": 2\n}\n",
       "first:\n  href: /v2/connections?space_id=s-1\nresources:\n- entity:\n    datasource_type: db2\n    flags:\n    - "
       "personal_credentials\n    name: Warehouse\n    properties:\n      port: 50000\n  metadata:\n    asset_id: c-1\n    "
       "asset_type: connection\n    create_time: \"2026-12-01T10:00:00.000Z\"\n    space_id: s-1\n- entity:\n    datasource_type: "
       "pg\n    name: Sales\n  metadata:\n    asset_id: c-2\ntotal_count: 2\n\n"},
      {"list --all-pages", Conn({"list", "--space-id", "s-1", "--limit", "1", "--all-pages"}),
       {{"GET", "/v2/connections",
         {Answer::Json(200, R"({"next":{"href":"/v2/connections?space_id=s-1&limit=1&start=t2"},"resources":[)" + kConn1 + "]}"),
          Answer::Json(200, R"({"resources":[)" + kConn2 + "]}")}}},
       {Get("/v2/connections?limit=1&space_id=s-1"), Get("/v2/connections?limit=1&space_id=s-1&start=t2")}, "", std::nullopt,
       "{\n  \"resources\": [\n" + Indent(kConn1Json, 4) + ",\n" + Indent(kConn2Json, 4) + "\n  ]\n}\n",
       std::nullopt},
      {"create", Conn({"create", "--space-id", "s-1", "--datasource-type", "db2", "--name", "Warehouse", "--properties",
                       "@" + properties_file, "--tags", "a,b", "--rov", R"({"mode":0,"unknown":1})", "--flags", "",
                       "--test=false"}),
       {{"POST", "/v2/connections", {Answer::Json(201, kConn1)}}},
       {{"POST", "/v2/connections?space_id=s-1&test=false",
         R"({"datasource_type":"db2","flags":[""],"name":"Warehouse","properties":{"b":1,"port":50000,"x":{"y":null}},"rov":{"mode":0},"tags":["a","b"]})"
         "\n",
         kJsonUtf8, kJsonUtf8}},
       "", std::nullopt, kConn1Json, std::nullopt},
      {"get", Conn({"get", "--connection-id", "c-1", "--space-id", "s-1", "--inject-token=false"}),
       {{"GET", "/v2/connections/c-1", {Answer::Json(200, kConn1)}}}, {Get("/v2/connections/c-1?space_id=s-1")}, "",
       "...\n        \nID:     c-1\nName:   Warehouse\nType:   connection\nTags:   []\n", kConn1Json,
       "entity:\n  datasource_type: db2\n  flags:\n  - personal_credentials\n  name: Warehouse\n  properties:\n    port: "
       "50000\nmetadata:\n  asset_id: c-1\n  asset_type: connection\n  create_time: \"2026-12-01T10:00:00.000Z\"\n  space_id: "
       "s-1\n\n"},
      {"update", Conn({"update", "--connection-id", "c-1", "--space-id", "s-1", "--patch-request",
                       R"([{"op":"replace","path":"/name","value":"W2"}])", "--skip-enforcement"}),
       {{"PATCH", "/v2/connections/c-1", {Answer::Json(200, R"({"datasource_type":"db2","name":"W2"})")}}},
       {{"PATCH", "/v2/connections/c-1?space_id=s-1", R"([{"op":"replace","path":"/name","value":"W2"}])" "\n",
         "application/json-patch+json;charset=utf-8", kJsonUtf8}},
       "", "...\n        \nName:   W2\nTags:   []\n",
       "{\n  \"datasource_type\": \"db2\",\n  \"name\": \"W2\"\n}\n", std::nullopt},
      {"delete", Conn({"delete", "--connection-id", "c-1", "--space-id", "s-1"}),
       {{"DELETE", "/v2/connections/c-1", {Answer::Json(204, "")}}}, {{"DELETE", "/v2/connections/c-1?space_id=s-1", "", "", ""}},
       "", "...\nOK\n", "\"\"\n", std::nullopt},
      {"list-actions", Conn({"list-actions", "--connection-id", "c-1", "--space-id", "s-1", "--accept-language", "de"}),
       {{"GET", "/v2/connections/c-1/actions", {Answer::Json(200, R"({"actions":[{"name":"test","description":"Test it"}]})")}}},
       {Get("/v2/connections/c-1/actions?space_id=s-1")}, "", "...\nName   Description\ntest   Test it\n",
       "{\n  \"actions\": [\n    {\n      \"description\": \"Test it\",\n      \"name\": \"test\"\n    }\n  ]\n}\n", std::nullopt},
      {"perform-action", Conn({"perform-action", "--connection-id", "c-1", "--action-name", "test", "--request",
                               R"({"b":{"z":1,"y":2},"a":[true]})", "--space-id", "s-1"}),
       {{"PUT", "/v2/connections/c-1/actions/test", {Answer::Json(200, R"({"status":"ok","took":12})")}}},
       // Members sorted at every depth.
       {{"PUT", "/v2/connections/c-1/actions/test?space_id=s-1", R"({"a":[true],"b":{"y":2,"z":1}})" "\n", kJsonUtf8, kJsonUtf8}}, "",
       "...\n         \nstatus   ok\ntook     12\n", "{\n  \"status\": \"ok\",\n  \"took\": 12\n}\n", std::nullopt},
      {"discover", Conn({"discover", "--connection-id", "c-1", "--path", "", "--space-id", "s-1", "--offset", "200",
                         "--limit", "50", "--properties", "{not json"}),
       {{"GET", "/v2/connections/c-1/assets", {Answer::Json(200, kAssets)}}},
       {Get("/v2/connections/c-1/assets?limit=50&offset=200&path=&properties=%7Bnot+json&space_id=s-1")}, "",
       "...\npath   total_count   id        has_children   name      type\n/      1             SCHEMA1   true           SCHEMA1   "
       "schema\n",
       std::nullopt, std::nullopt},
      {"discover-adhoc (no userfs, no scope)",
       Conn({"discover-adhoc", "--path", "/", "--datasource-type", "db2", "--name", "n", "--properties", R"({"host":"h"})",
             "--asset-properties", R"({"q":1})", "--new-location-definition", R"({"physical_location_code":"us"})",
             "--userfs"}),
       {{"POST", "/v2/connections/assets", {Answer::Json(200, kAssets)}}},
       {{"POST", "/v2/connections/assets?path=%2F&properties=%7B%22q%22%3A1%7D",
         R"({"datasource_type":"db2","location_definition":{"physical_location_code":"us"},"name":"n","properties":{"host":"h"}})"
         "\n",
         kJsonUtf8, kJsonUtf8}},
       "", std::nullopt, kAssetsJson, std::nullopt},
      {"discover-data-asset", Conn({"discover-data-asset", "--data-asset-id", "d-1", "--space-id", "s-1", "--userfs"}),
       {{"GET", "/v2/connections/assets/d-1", {Answer::Json(200, kAssets)}}},
       {Get("/v2/connections/assets/d-1?space_id=s-1&userfs=true")}, "", std::nullopt, kAssetsJson, std::nullopt},
      {"datasource-type list", Conn({"datasource-type", "list"}), {{"GET", "/v2/datasource_types", {Answer::Json(200, kTypes)}}},
       {Get("/v2/datasource_types")}, "",
       "...\nID    Name   Type       Tags\nt-1   db2    database   []\nt-2   pg                []\n",
       "{\n  \"offset\": 0,\n  \"resources\": [\n" + Indent(kType1Json, 4) + ",\n" + Indent(kType2Json, 4) +
           "\n  ],\n  \"total_count\": 2\n}\n",
       "offset: 0\nresources:\n- entity:\n    label: Db2\n    name: db2\n    type: database\n  metadata:\n    asset_id: t-1\n- "
       "entity:\n    label: PostgreSQL\n    name: pg\n  metadata:\n    asset_id: t-2\ntotal_count: 2\n\n"},
      {"datasource-type list --all-pages",
       Conn({"datasource-type", "list", "--all-pages", "--limit", "1", "--offset", "0", "--discovery=false"}),
       {{"GET", "/v2/datasource_types",
         {Answer::Json(200, R"({"next":{"href":"/v2/datasource_types?offset=1&limit=1"},"resources":[)" + kType1 + "]}"),
          Answer::Json(200, types_page2)}}},
       {Get("/v2/datasource_types?discovery=false&limit=1"), Get("/v2/datasource_types?discovery=false&limit=1&offset=1")}, "",
       std::nullopt, "{\n  \"resources\": [\n" + Indent(kType1Json, 4) + ",\n" + Indent(kType2Json, 4) + "\n  ]\n}\n",
       std::nullopt},
      {"datasource-type get (one segment, no userfs, no scope)",
       Conn({"datasource-type", "get", "--datasource-type", "my/odd type", "--userfs", "--actions"}),
       {{"GET", "/v2/datasource_types/{name}", {Answer::Json(200, kType1)}}},
       {Get("/v2/datasource_types/my%2Fodd%20type?actions=true")}, "",
       "...\n        \nID:     t-1\nName:   db2\nType:   database\nTags:   []\n", kType1Json,
       "entity:\n  label: Db2\n  name: db2\n  type: database\nmetadata:\n  asset_id: t-1\n\n"},
  };
}

TEST_F(ConnectionCommands, EachCommandOnTheWireAndInEveryFormat) {
  // The members are out of order and hold a nested null. The create case expects them sorted as b,
  // port, x, with the null kept in the body.
  const std::string properties = WriteFile("conn-properties.json", R"({"port":50000,"x":{"y":null},"b":1})");
  for (const CommandCase& c : Cases(properties)) {
    // Routes are set once per case, not once per format. The all-pages cases, whose two answers
    // must be taken in turn, have expected text for JSON alone.
    Apply(c);
    for (const FormatRun& f : FormatRuns(c)) {
      SCOPED_TRACE(c.name + ": " + What(f.args));
      // An empty ORIEL_SCOPE counts as not set, as Refusals shows, so the scope of a case comes
      // from its flags alone.
      Outcome o = Run(f.args, {{"ORIEL_SCOPE", ""}});
      // These checks do not stop the test, so one failing run still reports its output, its stderr
      // and its requests, and the other formats still run.
      EXPECT_EQ(o.run.status, 0);
      EXPECT_EQ(o.run.out, *f.out);
      EXPECT_EQ(o.run.err, c.err);
      // Repeated for each format, because the choice of output must not change what is sent.
      ExpectRequests(o, c.wire);
    }
  }
}

// Under --userfs (given or set for a git-based project) `connection list` also asks for the
// connections with personal credentials; a flag list that holds the item already is kept.
TEST_F(ConnectionCommands, PersonalCredentials) {
  // An empty list is enough, since this test compares the requests and not the output.
  Route("GET", "/v2/connections", Answer::Json(200, R"({"resources":[]})"));
  // The two projects differ in their storage type: local_git_storage must switch userfs on,
  // assetfiles must not.
  Route("GET", "/v2/projects/p-git",
        Answer::Json(200, R"({"metadata":{"guid":"p-git"},"entity":{"name":"g","storage":{"type":"local_git_storage"}}})"));
  Route("GET", "/v2/projects/p-plain",
        Answer::Json(200, R"({"metadata":{"guid":"p-plain"},"entity":{"name":"g","storage":{"type":"assetfiles"}}})"));
  // The filter is compared item by item. From ",,a" the empty items are dropped and the name
  // appended, giving "a,personal_credentials". The item "-personal_credentials_x" merely contains
  // the name, so the name is still appended, while "-personal_credentials" counts as holding it
  // and the list stays as it is. For the git-based project even --userfs=false is sent as true.
  // With a space there is no project to look up, so the list request is the only one.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> targets;
    // The default lets a row leave out the environment; just the row that takes its project from
    // ORIEL_SCOPE fills it.
    Env env = {};
  } cases[] = {
      {{"--space-id", "s"}, {"GET /v2/connections?space_id=s&start="}},
      {{"--space-id", "s", "--userfs"},
       {"GET /v2/connections?entity.flags=personal_credentials&space_id=s&start=&userfs=true"}},
      {{"--space-id", "s", "--userfs", "--entity-flags", "a"},
       {"GET /v2/connections?entity.flags=a%2Cpersonal_credentials&space_id=s&start=&userfs=true"}},
      {{"--space-id", "s", "--userfs", "--entity-flags", ",,a"},
       {"GET /v2/connections?entity.flags=a%2Cpersonal_credentials&space_id=s&start=&userfs=true"}},
      {{"--space-id", "s", "--userfs", "--entity-flags", "-personal_credentials_x"},
       {"GET /v2/connections?entity.flags=-personal_credentials_x%2Cpersonal_credentials&space_id=s&start=&userfs=true"}},
      {{"--space-id", "s", "--userfs", "--entity-flags", "a,personal_credentials"},
       {"GET /v2/connections?entity.flags=a%2Cpersonal_credentials&space_id=s&start=&userfs=true"}},
      {{"--space-id", "s", "--userfs", "--entity-flags", "a,-personal_credentials"},
       {"GET /v2/connections?entity.flags=a%2C-personal_credentials&space_id=s&start=&userfs=true"}},
      {{"--space-id", "s", "--userfs=false", "--entity-flags", "a"},
       {"GET /v2/connections?entity.flags=a&space_id=s&start=&userfs=false"}},
      {{"--project-id", "p-git", "--userfs=false"},
       {"GET /v2/projects/p-git", "GET /v2/connections?entity.flags=personal_credentials&project_id=p-git&start=&userfs=true"}},
      {{}, {"GET /v2/projects/p-git", "GET /v2/connections?entity.flags=personal_credentials&project_id=p-git&start=&userfs=true"},
       {{"ORIEL_SCOPE", "oriel://p1/projects/p-git"}}},
      {{"--project-id", "p-plain"}, {"GET /v2/projects/p-plain", "GET /v2/connections?project_id=p-plain&start="}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = Conn({"list", "--output", "json"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(What(args));
    // Starts from an empty scope, which the loop below replaces for the row that brings its own.
    // The other way round, that row would lose its project.
    Env env = {{"ORIEL_SCOPE", ""}};
    for (const auto& [k, v] : c.env) env[k] = v;
    Outcome o = Run(args, env);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    // The order counts: the project has to be read first, because its storage type decides how the
    // list request is built.
    EXPECT_EQ(Targets(o), c.targets);
  }
}

// A git-based project turns userfs on for every operation that takes it; the data-source
// types and the inline discovery never send it.
TEST_F(ConnectionCommands, GitBasedProject) {
  // Both get and discover must read this project before their own request, to learn whether userfs
  // applies.
  Route("GET", "/v2/projects/p-git",
        Answer::Json(200, R"({"metadata":{"guid":"p-git"},"entity":{"name":"g","storage":{"type":"local_git_storage"}}})"));
  Route("GET", "/v2/connections/c-1", Answer::Json(200, kConn1));
  Route("GET", "/v2/connections/c-1/assets", Answer::Json(200, kAssets));
  Route("GET", "/v2/datasource_types", Answer::Json(200, kTypes));
  // The first two rows pass no --userfs and still expect userfs=true. The last expects a single
  // request, so listing the types must not even look the project up.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> targets;
  } cases[] = {
      {{"get", "--connection-id", "c-1", "--project-id", "p-git"},
       {"GET /v2/projects/p-git", "GET /v2/connections/c-1?project_id=p-git&userfs=true"}},
      {{"discover", "--connection-id", "c-1", "--path", "/", "--project-id", "p-git"},
       {"GET /v2/projects/p-git", "GET /v2/connections/c-1/assets?path=%2F&project_id=p-git&userfs=true"}},
      {{"datasource-type", "list"}, {"GET /v2/datasource_types"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = Conn(c.args);
    args.insert(args.end(), {"--output", "json"});
    SCOPED_TRACE(What(args));
    // The scope names the git-based project for each row. That gives the datasource-type row its
    // meaning: a project is at hand and the command still ignores it.
    Outcome o = Run(args, {{"ORIEL_SCOPE", "oriel://p1/projects/p-git"}});
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(Targets(o), c.targets);
  }
}

// Failures: each ends with status 1 and sends nothing.
TEST_F(ConnectionCommands, Refusals) {
  // Used in two forms: normally with "FAILED" before it and an empty line after it, and with -q as
  // the bare text.
  const std::string no_url = "Service API endpoint must be set.\nSet it using the CONNECTION_URL environment variable.\n";
  // The wording speaks of a response, but here it introduces a refusal made before any request:
  // --all-pages sets the page position itself, so a given start or offset is rejected. An offset
  // of 0 is accepted, as the all-pages case in Cases shows, and is left out of the first request.
  const std::string kResponseContext = "Error processing the response received, most likely an error response";
  // The rows fix what is reported as well as the refusal. Missing flags are all named in one
  // message. A value of the wrong shape is refused while the flags are parsed, such as an array
  // for --request or an object for --patch-request. In [{"a":1},1,"x",null] the number 1 is the
  // first element that is not an object, and it alone is named.
  struct Case {
    std::vector<std::string> args;
    std::string err;
    bool after_usage = false;  // the scope failure follows the command's usage text
  } cases[] = {
      {{"get", "--connection-id", "c-1", "--space-id", "s-1", "--profile", "nourl"}, "FAILED\n" + no_url + "\n"},
      {{"datasource-type", "list", "--profile", "nourl", "-q"}, no_url},
      {{"perform-action", "--space-id", "s-1"},
       Failure("Error executing command", R"(required flag(s) "connection-id", "action-name", "request" not set)")},
      {{"get", "--connection-id", "c-1"},
       Failure("Error executing command",
               R"(neither flag(s) "space-id", "project-id", "catalog-id", "oriel-scope" nor "ORIEL_SCOPE" environment variable set)"),
       true},
      {{"perform-action", "--connection-id", "c", "--action-name", "test", "--request", "[1]", "--space-id", "s-1"},
       Failure("Error parsing flag 'request' as 'JSON'",
               "error unmarshalling property 'request': cannot decode array into a value of type map[string]any")},
      {{"update", "--connection-id", "c", "--patch-request", R"({"op":"add","path":"/a"})", "--space-id", "s-1"},
       Failure("Error parsing flag 'patch-request' as 'JSON'", "cannot decode object into a raw list")},
      {{"create", "--datasource-type", "d", "--name", "n", "--rov", R"({"mode":"x"})", "--space-id", "s-1"},
       Failure("Error parsing flag 'rov' as 'model ConnectionRov'",
               "error unmarshalling property 'rov' as ConnectionRov: error unmarshalling property 'mode': cannot decode "
               "string into a value of type int64")},
      {{"create", "--datasource-type", "d", "--name", "n", "--child-source-systems", R"([{"a":1},1,"x",null])",
        "--space-id", "s-1"},
       Failure("Error parsing flag 'child-source-systems' as 'JSON'",
               "error unmarshalling property 'child_source_systems': cannot decode number 1 into a value of type "
               "map[string]any")},
      {{"list", "--all-pages", "--start", "x", "--space-id", "s-1"},
       Failure(kResponseContext, "the 'options.Start' field should not be set")},
      {{"datasource-type", "list", "--all-pages", "--offset", "5"},
       Failure(kResponseContext, "the 'options.Offset' field should not be set")},
      // An empty selection: refused by the parser, after the usage text.
      {{"datasource-type", "get", "--datasource-type", ""},
       Failure("Error executing command", "required flag \"datasource-type\" is given but empty"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(What(c.args));
    // Cleared so that a scope from the environment cannot satisfy the row that expects the
    // missing-scope error.
    Env env = {{"ORIEL_SCOPE", ""}};
    Outcome o = Run(Conn(c.args), env);
    EXPECT_EQ(o.run.status, 1);
    if (c.after_usage) {
      // The usage text itself is not compared, just the end of stderr: an empty line and then the
      // failure. Rows without the flag must match stderr in full.
      EXPECT_TRUE(o.run.err.ends_with("\n\n" + c.err)) << o.run.err;
    } else {
      EXPECT_EQ(o.run.err, c.err);
    }
    // Shows that the refusal comes before the network, also for the rows whose flags are complete
    // but hold a bad value.
    EXPECT_TRUE(o.api.empty());
  }
}

// Markup a gateway or a service answers, read by its own rules end to end: a sign-on page and a
// login form keep their text after their void elements, the anti-forgery tokens masked; a
// closed <input> holds its text; a record holding each layout of a secret property is shown
// masked and written to --output-file its owner's alone, under the masks 022 and 000.
TEST_F(ConnectionCommands, MarkupInAnswersEndToEnd) {
  // Builds an answer marked as HTML. Assigning the headers replaces any that Answer::Text had set,
  // which leaves the content type as the single entry.
  auto html = [](int status, std::string body) {
    Answer a = Answer::Text(status, std::move(body));
    a.headers = {{"Content-Type", "text/html"}};
    return a;
  };
  const std::vector<std::string> get = Conn({"get", "--connection-id", "h1", "--project-id", "p-1"});
  // With a project scope the command reads the project before the connection, so this route is
  // needed although its content is not checked. The project has no storage entry.
  Route("GET", "/v2/projects/p-1", Answer::Json(200, R"({"metadata":{"guid":"p-1"},"entity":{"name":"p"}})"));
  // The secret must be absent from the output, and each kept fragment must appear as written. A
  // masker that removed too much, such as all the text after an <input>, would fail on the
  // fragments.
  struct Page {
    const char* what;
    std::string body, secret;
    std::vector<std::string> kept;
  } pages[] = {
      {"a sign-on page",
       R"(<html><head><meta name="csrf-token" content="E2E0175A"><title>Sign in</title></head><body><h1>Sign-in expired</h1>)"
       "<p>Your session ended: sign in again at https://sso.example/login.</p></body></html>",
       "E2E0175A",
       {R"(content="[redacted]"><title>Sign in</title>)", "<h1>Sign-in expired</h1>", "https://sso.example/login."}},
      {"a login form",
       R"(<form method="post"><input type="hidden" name="csrf_token" value="E2E0175B"><input type="password" name="password">)"
       "<button>Sign in</button></form><p>Forgot it? Ask your administrator.</p>",
       "E2E0175B",
       {R"(<input type="password" name="password"><button>Sign in</button>)", "Forgot it? Ask your administrator."}},
      {"a closed input", "<input \nname=\"password\">E2E0175C</input><p>after</p>", "E2E0175C", {"<p>after</p>"}},
  };
  for (const Page& p : pages) {
    SCOPED_TRACE(p.what);
    // Each pass routes the same path again, so the test relies on the latest call deciding the
    // answer. Status 403 sends the page through the error output.
    Route("GET", "/v2/connections/h1", html(403, p.body));
    Outcome o = Run(get);
    EXPECT_EQ(o.run.status, 1);
    // Both streams are joined for the search, so the token may not turn up in either. The kept
    // fragments are looked for in stderr alone.
    EXPECT_EQ((o.run.out + o.run.err).find(p.secret), std::string::npos) << o.run.err;
    for (const std::string& kept : p.kept) EXPECT_NE(o.run.err.find(kept), std::string::npos) << kept << "\n" << o.run.err;
  }
  // The same secret in each form lets one search serve them all. The forms vary what a reader of
  // markup could trip over: line breaks inside a tag, CR LF before the ">", names in mixed case,
  // name and value in sibling elements, JSON inside a CSV field with doubled quotes, and a comment
  // holding a closing tag that must not end the element.
  const std::string forms[] = {
      "<property\n    name=\"javax.net.ssl.keyStorePassword\"\n    value=\"E2E0175D\"/>",
      "<entry\n key=\"db.password\">E2E0175D</entry>",
      "<password\r\n>E2E0175D</password>",
      R"(<Setting Name="DbPassword"><Value>E2E0175D</Value></Setting>)",
      R"(<add Key="password" Value="E2E0175D"/>)",
      "<property>\n  <name>javax.jdo.option.ConnectionPassword</name>\n  <value>E2E0175D</value>\n</property>",
      R"(flow1,done,"{""password"":""E2E0175D""}")",
      R"(<setting name="password"><!-- </setting> --><value>E2E0175D</value></setting>)",
  };
  // Counts across both loops, so the 8 forms under 2 masks write markup-0.json to markup-15.json.
  // With a new file each time, the mode checked below is not left over from an earlier run.
  int n = 0;
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    std::string quoted = "\"";
    // Escapes a form into a JSON string by hand: line breaks, carriage returns, quotes and
    // backslashes. Other control characters would pass through and make the JSON invalid, so a new
    // form with a tab, for instance, needs a further case here.
    for (const char c : form)
      quoted += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    quoted += '"';
    Route("GET", "/v2/connections/h1",
          Answer::Json(200, R"({"metadata":{"asset_id":"h1"},"entity":{"name":"W","datasource_type":"db2","properties":{"config":)" +
                                quoted + "}}}"));
    // Tracing is switched on for this run, and its stderr must still not hold the secret.
    Outcome shown = Run(get, {{"TESSEL_TRACE", "1"}});
    EXPECT_EQ(shown.run.status, 0) << shown.run.err;
    EXPECT_EQ(shown.run.err.find("E2E0175D"), std::string::npos) << shown.run.err;
    // A file created in the usual way with 0666 would end up as 0644 under 022 and as 0666 under
    // 0. Getting 0600 under both shows that the program restricts the file itself and does not
    // depend on the caller's mask.
    for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
      const std::string file = Home() + "/markup-" + std::to_string(n++) + ".json";
      std::vector<std::string> args = get;
      args.insert(args.end(), {"--output", "json", "--output-file", file});
      // The mask belongs to the whole process and is inherited by the programs it starts, so it is
      // set just around the run. It is put back before the assertions, because a failing one
      // returns from the test and would leave the mask in place for later tests.
      const mode_t old = ::umask(mask);
      Outcome o = Run(args);
      ::umask(old);
      ASSERT_EQ(o.run.status, 0) << o.run.err;
      struct stat st {};
      // Fatal on failure, since the mode read below means something only if stat has filled the
      // structure.
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      // 07777 keeps the permission, set-id and sticky bits and drops the file type, which would
      // otherwise make the comparison fail. A failure prints the mask in decimal, so 022 shows as
      // 18.
      EXPECT_EQ(st.st_mode & 07777, 0600u) << "mask " << mask;
    }
  }
}

// The group's help lists its commands in the order they were added, without --userfs.
TEST_F(ConnectionCommands, Help) {
  Outcome o = Run({"connection", "--help"});
  EXPECT_EQ(o.run.status, 0);
  // The flag is accepted, as the tests above show, but must not be mentioned anywhere in the help.
  EXPECT_EQ(o.run.out.find("userfs"), std::string::npos) << o.run.out;
  size_t at = 0;
  for (const char* w : {"list", "create", "discover-adhoc", "discover-data-asset", "delete", "get", "update", "list-actions",
                        "perform-action", "discover", "datasource-type"}) {
    // The line break and two spaces in front and the space behind match a whole command name at
    // the start of its line. Without the last space "list" would also match "list-actions", and
    // "discover" would match "discover-adhoc". Searching from at is what checks the order.
    size_t found = o.run.out.find(std::string("\n  ") + w + " ", at);
    // Has to stop the test: with found at npos, found + 1 would wrap to 0 and the next search
    // would start again from the top.
    ASSERT_NE(found, std::string::npos) << w << "\n" << o.run.out;
    at = found + 1;
  }
  // The list command takes --userfs, so its own help is checked as well as that of the group.
  o = Run({"connection", "list", "--help"});
  EXPECT_EQ(o.run.out.find("userfs"), std::string::npos) << o.run.out;
}

}  // namespace
}  // namespace tessel::e2e
