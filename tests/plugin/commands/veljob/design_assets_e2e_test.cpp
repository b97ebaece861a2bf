// The connection and parameter-set commands on the real program against the local platform:
// listings over pages, creates with their lookups and checks, gets in each output form,
// updates with the patch sent, and deletes by id and by name with their failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakeplatform/design_assets.h"
#include "plugin/commands/veljob/workspace_fixture.h"

namespace tessel::e2e {
namespace {

using Item = fake::DesignAssetsStore::Item;
using nlohmann::json;

// Runs the program against a platform whose connections and parameter sets live in one store
// shared by the suite. Each test starts from a cleared store and the project p-1, seeds it through
// the helpers, runs commands with In, and reads the Outcome: status, both streams and the recorded
// API requests.
class VelJobDesignAssets : public VelJobWorkspace {
 public:
  static void SetUpTestSuite() {
    VelJobWorkspace::SetUpTestSuite();
    store_ = new fake::DesignAssetsStore();
  }
  // The base is torn down first, so the store is still there while the platform it was installed
  // on may be in use.
  static void TearDownTestSuite() {
    VelJobWorkspace::TearDownTestSuite();
    delete store_;
    store_ = nullptr;
  }

 protected:
  // Clearing comes before the seeding each test does. The project p-1 added here is the scope that
  // In passes and that every seeded item carries.
  void SetUp() override {
    VelJobWorkspace::SetUp();
    store_->Clear();
    store_->Install(Platform());
    AddProject("p-1", "Churn");
  }
  static void AddConn(const std::string& id, const std::string& name, json properties = json::object()) {
    store_->AddConnection({.scope = "project_id=p-1", .id = id, .name = name, .body = std::move(properties)});
  }
  static void AddSet(const std::string& id, const std::string& name, json parameters = json::array()) {
    store_->AddParamset({.scope = "project_id=p-1", .id = id, .name = name, .body = std::move(parameters)});
  }
  // Adds to the general asset listing, which is separate from the store. Deleting by id depends on
  // it: the type given here is what tells a connection from a job with a valid id.
  static void Catalog(const std::string& id, const std::string& name, const std::string& type) {
    listing_->AddAsset({.scope = "project_id=p-1", .id = id, .name = name, .type = type});
  }
  // Puts the project right after the command word, so args must not be empty: {"get-connection",
  // "-N", "c-1"} runs as get-connection -P p-1 -N c-1.
  static Outcome In(std::vector<std::string> args, Env env = {}) {
    args.insert(args.begin() + 1, {"-P", "p-1"});
    return VelJob(args, env);
  }
  // Method and target of the requests to one service path.
  static std::vector<std::string> To(const Outcome& o, const std::string& prefix) {
    // The prefix is matched against the path, but the collected target includes the query, so an
    // expected list pins the parameters too. "/v2/connections" also takes in requests to single
    // connections below it.
    std::vector<std::string> t;
    for (const auto& r : o.api)
      if (r.path.starts_with(prefix)) t.push_back(r.method + " " + r.target);
    return t;
  }
  // Searches from the newest request back and returns null when there is none, which tests use to
  // show that nothing was sent. The pointer leads into o.api, so the Outcome must be a named
  // object that outlives its use.
  static const fake::RecordedRequest* Last(const Outcome& o, const std::string& method, const std::string& prefix) {
    for (auto it = o.api.rbegin(); it != o.api.rend(); ++it)
      if (it->method == method && it->path.starts_with(prefix)) return &*it;
    return nullptr;
  }
  inline static fake::DesignAssetsStore* store_ = nullptr;
};

TEST_F(VelJobDesignAssets, ConnectionsListedOverPages) {
  for (int i = 1; i <= 5; ++i) AddConn("c-" + std::to_string(i), "conn" + std::to_string(i));
  // A page size of 2 splits five connections into 2, 2 and 1. The first request has an empty
  // start, and the next ones begin at 2 and 4.
  Outcome o = In({"list-connections"}, {{"ConnectionLimit", "2"}});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "...\nconn1\nconn2\nconn3\nconn4\nconn5\n\nTotal: 5 Connections\n\nStatus code = 0\n");
  EXPECT_EQ(To(o, "/v2/connections"),
            (std::vector<std::string>{
                "GET /v2/connections?entity.flags=personal_credentials&limit=2&project_id=p-1&start=",
                "GET /v2/connections?entity.flags=personal_credentials&limit=2&project_id=p-1&start=2",
                "GET /v2/connections?entity.flags=personal_credentials&limit=2&project_id=p-1&start=4"}));
  // The first column is as wide as its heading, so "conn1" is padded to the 15 characters of
  // "Connection Name".
  Outcome ids = In({"list-connections", "--with-id", "--sort"});
  ASSERT_EQ(ids.run.status, 0) << ids.run.err;
  EXPECT_NE(ids.run.out.find("Connection Name|Connection ID\n---------------|-------------\nconn1          |c-1\n"),
            std::string::npos)
      << ids.run.out;
}

// The steps build on one another: the connections created first are counted at the end, and the
// replaced listing route comes last because it would break every lookup after it.
TEST_F(VelJobDesignAssets, ConnectionCreated) {
  store_->SetTypes({"Db2", "MySQL", "Ärzte"});
  AddConn("c-1", "orders");
  const std::string props = WriteFile("props.json", R"({"host":"db","port":3306})");
  // The type is found without regard to case: "mysql" selects the platform's "MySQL", and the
  // request carries that entry's id, dst-MySQL.
  Outcome o = In({"create-connection", "-n", "sales", "-t", "mysql", "-f", props});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "...\nc-new-1\n\nStatus code = 0\n");
  const auto* post = Last(o, "POST", "/v2/connections");
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(post->target, "/v2/connections?project_id=p-1&test=true");
  // Both sides are parsed, so key order and spacing do not matter. The empty description and the
  // country "us" are filled in by the command, as no flag gave them.
  EXPECT_EQ(json::parse(post->body),
            json::parse(R"({"datasource_type":"dst-MySQL","description":"","name":"sales","origin_country":"us",
                            "properties":{"host":"db","port":3306}})"));
  EXPECT_EQ(To(o, "/v2/datasource_types"), (std::vector<std::string>{"GET /v2/datasource_types?limit=20&offset=0"}));

  // Ignoring case has to work beyond ASCII as well: "äRZTE" must match "Ärzte". --no-test changes
  // only the test parameter of the request.
  Outcome untested = In({"create-connection", "-n", "other", "-t", "äRZTE", "--no-test", "-f", props});
  ASSERT_EQ(untested.run.status, 0) << untested.run.err;
  EXPECT_EQ(Last(untested, "POST", "/v2/connections")->target, "/v2/connections?project_id=p-1&test=false");

  // The name is there: a line, status 0, nothing created.
  Outcome exists = In({"create-connection", "-n", "orders", "-t", "MySQL", "-f", props});
  EXPECT_EQ(exists.run.status, 0) << exists.run.err;
  EXPECT_EQ(exists.run.out, "...\nError running veljob: Connection  orders  already exists\n");
  EXPECT_EQ(Last(exists, "POST", "/v2/connections"), nullptr);

  Outcome unknown = In({"create-connection", "-n", "x", "-t", "Oracle", "-f", props});
  EXPECT_EQ(unknown.run.status, 1);
  // The types the platform knows go to standard output in the platform's own order, while the
  // failure itself goes to standard error.
  EXPECT_EQ(unknown.run.out, "...\nDataSource type should be one of  [Db2 MySQL Ärzte]\n");
  EXPECT_TRUE(unknown.run.err.ends_with(Failure("Error running veljob: Invalid DataSource Type.",
                                                "Failed to find DataSource Oracle")))
      << unknown.run.err;

  // A lookup that fails otherwise than by a missing name creates nothing.
  Route("GET", "/v2/connections", Answer::Json(500, R"({"errors":[{"message":"listing broke"}]})"));
  Outcome broken = In({"create-connection", "-n", "fresh", "-t", "MySQL", "-f", props});
  EXPECT_EQ(broken.run.status, 1);
  EXPECT_NE(broken.run.err.find("listing broke"), std::string::npos) << broken.run.err;
  EXPECT_EQ(Last(broken, "POST", "/v2/connections"), nullptr);
  // One seeded connection and the two created above; the refused and failed attempts have added
  // none.
  EXPECT_EQ(store_->Connections().size(), 3u);
}

// The data-source types come 20 a page: the walk reads on to the page that holds the type, or
// through the last when none does.
TEST_F(VelJobDesignAssets, ConnectionTypeLookedUpOverPages) {
  std::vector<std::string> types;
  // 45 types fill two pages of 20 and leave five for a third, so the names' numbers tell their
  // page: t25 is on the page at offset 20 and t44 is the last of all.
  for (int i = 0; i < 45; ++i) types.push_back("t" + std::to_string(i));
  store_->SetTypes(types);
  const std::string props = WriteFile("props.json", R"({"host":"db"})");
  const std::string page = "GET /v2/datasource_types?limit=20&offset=";
  struct Case {
    const char* name;
    std::string type;
    std::vector<std::string> asked;
    int status;
  };
  // The requests asked for show where the walk ends. It stops at the page with the match, and the
  // short third page is the end, so there is no request at offset 60.
  const Case cases[] = {
      {"on the first page", "T7", {page + "0"}, 0},
      {"on the second page", "t25", {page + "0", page + "20"}, 0},
      {"on the last page", "t44", {page + "0", page + "20", page + "40"}, 0},
      {"on no page", "t45", {page + "0", page + "20", page + "40"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name contains the type because connections created in earlier cases stay in the store,
    // and a repeated name would be refused.
    Outcome o = In({"create-connection", "-n", "sales-" + c.type, "-t", c.type, "-f", props});
    EXPECT_EQ(o.run.status, c.status) << o.run.err;
    EXPECT_EQ(To(o, "/v2/datasource_types"), c.asked);
    const auto* post = Last(o, "POST", "/v2/connections");
    if (c.status == 0) {
      ASSERT_NE(post, nullptr);
      // The id sent comes from the platform's spelling. Only "T7" is changed by this, to "t7"; the
      // other types already begin with a small letter.
      std::string id = c.type;
      id[0] = 't';
      EXPECT_EQ(json::parse(post->body)["datasource_type"], "dst-" + id);
    } else {
      EXPECT_EQ(post, nullptr);
      // When no page has the type, the message must list the types of all three pages, in order
      // and separated by single blanks.
      std::string listed;
      for (const std::string& t : types) listed += (listed.empty() ? "" : " ") + t;
      EXPECT_EQ(o.run.out, "...\nDataSource type should be one of  [" + listed + "]\n");
    }
  }
}

// Reads the same connections by name with -n and by id with -N in each output form, then covers a
// file that cannot be written and a name that does not exist.
TEST_F(VelJobDesignAssets, ConnectionReadInEachForm) {
  AddConn("c-1", "orders", json{{"host", "db"}, {"port", 1}});
  // A connection whose properties are null is printed as null and is not an error.
  AddConn("c-2", "bare", nullptr);
  Outcome j = In({"get-connection", "-n", "orders", "--output", "json"});
  ASSERT_EQ(j.run.status, 0) << j.run.err;
  EXPECT_EQ(j.run.out, "{\n    \"host\": \"db\",\n    \"port\": 1\n}\n\nStatus code = 0\n");
  Outcome none = In({"get-connection", "-N", "c-2", "--output", "json"});
  ASSERT_EQ(none.run.status, 0) << none.run.err;
  EXPECT_EQ(none.run.out, "null\n\nStatus code = 0\n");
  // Without --with-metadata only the properties are printed; with it the whole document follows,
  // with entity and metadata at the top level.
  Outcome whole = In({"get-connection", "-N", "c-1", "--output", "json", "--with-metadata"});
  ASSERT_EQ(whole.run.status, 0) << whole.run.err;
  EXPECT_TRUE(whole.run.out.starts_with("{\n    \"entity\": {\n")) << whole.run.out;
  EXPECT_NE(whole.run.out.find("\n    \"metadata\": {\n        \"asset_id\": \"c-1\","), std::string::npos)
      << whole.run.out;
  Outcome file = In({"get-connection", "-N", "c-1", "--output", "file", "--file-name", Home() + "/c.json"});
  ASSERT_EQ(file.run.status, 0) << file.run.err;
  // The file holds the bare JSON, with no status line and no newline at its end.
  EXPECT_EQ(ReadText(Home() + "/c.json"), "{\n    \"host\": \"db\",\n    \"port\": 1\n}");
  // The parent directory does not exist, so the write fails and the command must end with status
  // 1.
  Outcome unwritable =
      In({"get-connection", "-N", "c-1", "--output", "file", "--file-name", Home() + "/no/dir/c.json"});
  EXPECT_EQ(unwritable.run.status, 1);
  EXPECT_NE(unwritable.run.err.find("FAILED\nFailed to get Connection:\n"), std::string::npos) << unwritable.run.err;
  Outcome table = In({"get-connection", "-N", "c-1"});
  ASSERT_EQ(table.run.status, 0) << table.run.err;
  EXPECT_NE(table.run.out.find("entity"), std::string::npos) << table.run.out;
  Outcome missing = In({"get-connection", "-n", "nothing", "--output", "json"});
  EXPECT_EQ(missing.run.status, 1);
  EXPECT_TRUE(missing.run.err.ends_with(Failure("Error finding Connection", "Failed to find the Connection nothing")))
      << missing.run.err;
}

TEST_F(VelJobDesignAssets, ConnectionUpdatedByPatch) {
  AddConn("c-1", "orders", json{{"port", "1"}});
  Outcome o = In({"update-connection", "-n", "orders", "-r", "orders2", "--make-personal", "-v", "port=111", "-v",
                  "host=ABC"});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  // The command prints the properties as they are after the update, with the changed port and the
  // added host.
  EXPECT_EQ(o.run.out, "...\n{\n    \"host\": \"ABC\",\n    \"port\": \"111\"\n}\n\nStatus code = 0\n");
  const auto* patch = Last(o, "PATCH", "/v2/connections/");
  ASSERT_NE(patch, nullptr);
  EXPECT_EQ(patch->target, "/v2/connections/c-1?project_id=p-1&test=false");
  EXPECT_EQ(patch->header("Content-Type"), std::optional<std::string>("application/json-patch+json;charset=utf-8"));
  // The operation depends on what the connection has: port exists and is replaced, host is new and
  // is added. The array's order counts in the comparison: name, flags, then the properties by
  // name, so host precedes port although it was given second.
  EXPECT_EQ(json::parse(patch->body),
            json::parse(R"([{"op":"replace","path":"/name","value":"orders2"},
                            {"op":"add","path":"/flags","value":["personal_credentials"]},
                            {"op":"add","path":"/properties/host","value":"ABC"},
                            {"op":"replace","path":"/properties/port","value":"111"}])"));
  // With nothing to change the request is still sent, with an empty patch.
  Outcome same = In({"update-connection", "-N", "c-1"});
  ASSERT_EQ(same.run.status, 0) << same.run.err;
  EXPECT_EQ(Last(same, "PATCH", "/v2/connections/")->body, "[]\n");
  // An empty name names no connection, though the scope has one: refused before any request.
  Outcome unnamed = In({"update-connection", "-n", "", "-v", "port=1"});
  EXPECT_EQ(unnamed.run.status, 1);
  EXPECT_TRUE(unnamed.run.err.ends_with(Failure("Error executing command", "required flag \"name\" is given but empty")))
      << unnamed.run.err;
  EXPECT_TRUE(unnamed.api.empty());
  // A property needs the form name=value; one without "=" is refused.
  Outcome bad = In({"update-connection", "-N", "c-1", "-v", "novalue"});
  EXPECT_EQ(bad.run.status, 1);
  EXPECT_NE(bad.run.err.find("FAILED\nError reading params:\n"), std::string::npos) << bad.run.err;
}

TEST_F(VelJobDesignAssets, ConnectionsDeletedOneByOne) {
  // c-1 is known to the store and the catalog, c-2 to the store alone, which is enough because it
  // is deleted by name.
  AddConn("c-1", "a");
  AddConn("c-2", "b");
  Catalog("c-1", "a", "connection");
  Catalog("j-1", "job", "job");
  // j-1 exists in the catalog but is a job, so it counts as not found. One failure does not stop
  // the rest: ids are handled first, then names, and any miss makes the final status 1.
  Outcome o = In({"delete-connection", "-N", "c-1", "-N", "j-1", "-n", "b", "-n", "zz"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.out,
            "...\nDeleted Connection ID:  c-1\nFailed to find Connection:  j-1\nDeleted Connection:  b\n"
            "Failed to find Connection:  zz\n\nStatus code =  1\n");
  EXPECT_TRUE(store_->Connections().empty());
  // A refused delete is one line of four pieces, and the status line still follows.
  AddConn("c-3", "c");
  Catalog("c-3", "c", "connection");
  // Replaces the store's delete, so that c-3 is found and the failure comes from the request
  // itself.
  Platform().AddRoute("DELETE", "/v2/connections/{id}", {fake::Answer::Json(409, R"({"errors":[{"message":"cannot delete"}]})")});
  Outcome refused = In({"delete-connection", "-N", "c-3"});
  EXPECT_EQ(refused.run.status, 1);
  EXPECT_NE(refused.run.out.find("Failed to delete Connection:  c-3  ,error  "), std::string::npos) << refused.run.out;
  EXPECT_TRUE(refused.run.out.ends_with("\n\nStatus code =  1\n")) << refused.run.out;
  // Naming nothing to delete is not a failure: a line is printed and the status is 0.
  Outcome nothing = In({"delete-connection"});
  EXPECT_EQ(nothing.run.status, 0) << nothing.run.err;
  EXPECT_TRUE(nothing.run.out.starts_with("No connections specified to delete\n")) << nothing.run.out;
}

TEST_F(VelJobDesignAssets, ParamFormsOfTheNineTypes) {
  // The "@" form reads the value from this file. The trailing newline must not become part of it,
  // so the request below carries just the text.
  const std::string secret = WriteFile("secret.txt", "s3cr3t\n");
  // A parameter is written type:name:value. Blanks and quotes around the parts are dropped, and
  // only the first two colons separate, so "a:b" stays whole. A missing value ("list:l") and an
  // empty one ("time:t:") both leave the value out of the request.
  Outcome o = In({"create-paramset", "-n", "ps", "--description", "the set",
                  "-v", "int64:p1:124", "-v", "sfloat:rate:1.5", "-v", " \"string\" : \"p9\" : \"a:b\" ",
                  "-v", "list:l", "-v", "date:d:2020-01-01", "-v", "time:t:", "-v", "timestamp:ts:x",
                  "-v", "path:pa:/x", "-v", "encrypted:pw:@" + secret, "-v", "sfloat:plus:+1.5"});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "...\nps-new-1\n\nStatus code = 0\n");
  // A value read from a file must not show up in the command's output.
  EXPECT_EQ(o.run.out.find("s3cr3t"), std::string::npos);
  const auto* post = Last(o, "POST", "/v2/parameter_sets");
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(post->target, "/v2/parameter_sets?project_id=p-1");
  // The numeric types are sent as JSON numbers and the others as strings; "+1.5" becomes 1.5.
  EXPECT_EQ(json::parse(post->body), json::parse(R"({"parameter_set":{"description":"the set","name":"ps","parameters":[
      {"name":"p1","type":"int64","value":124},{"name":"rate","type":"sfloat","value":1.5},
      {"name":"p9","type":"string","value":"a:b"},{"name":"l","type":"list"},
      {"name":"d","type":"date","value":"2020-01-01"},{"name":"t","type":"time"},
      {"name":"ts","type":"timestamp","value":"x"},{"name":"pa","type":"path","value":"/x"},
      {"name":"pw","type":"encrypted","value":"s3cr3t"},{"name":"plus","type":"sfloat","value":1.5}]}})"));

  struct Case {
    std::string param, printed, error;
  };
  // `printed` is set where the type is known but the value is bad, and left empty where the form
  // itself is refused. Types are matched exactly, so "INT64" is unknown. NaN, infinities and
  // 1e999, which overflows a double, are refused because JSON has no number for them.
  const Case refused[] = {
      {"int64:p:1.5", "Err received when getting param value ", "1.5"},
      {"sfloat:p:nan", "Err received when getting param value ", "nan"},
      {"sfloat:p:inf", "Err received when getting param value ", "inf"},
      {"sfloat:p:1e999", "Err received when getting param value ", "1e999"},
      {"sfloat:p:x1", "Err received when getting param value ", "parsing \"x1\": invalid syntax"},
      {"sfloat:p:++1", "Err received when getting param value ", "parsing \"++1\": invalid syntax"},
      {"sfloat:p:+inf", "Err received when getting param value ", "parsing \"+inf\": not a finite number"},
      {"INT64:p5:1", "", "Invalid parameter type specified INT64:p5:1"},
      {"nocolon", "", "Invalid parameter type specified nocolon"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.param);
    Outcome f = In({"create-paramset", "-n", "x", "-v", c.param});
    EXPECT_EQ(f.run.status, 1);
    if (!c.printed.empty()) { EXPECT_NE(f.run.out.find(c.printed), std::string::npos) << f.run.out; }
    EXPECT_NE(f.run.err.find("FAILED\nError parsing parameter variable:\n"), std::string::npos) << f.run.err;
    EXPECT_NE(f.run.err.find(c.error), std::string::npos) << f.run.err;
    // The parameters are parsed before anything is sent, so a bad one creates no set.
    EXPECT_EQ(Last(f, "POST", "/v2/parameter_sets"), nullptr);
  }
}

TEST_F(VelJobDesignAssets, ParamsetReadListedAndUpdated) {
  // One parameter has a value and a prompt and the other has neither, so the table shows both
  // filled and missing cells.
  AddSet("ps-1", "rates", json::parse(R"([{"name":"a","type":"int64","value":1000000,"prompt":"A?"},
                                          {"name":"b","type":"string"}])"));
  AddSet("ps-2", "other");
  Outcome table = In({"get-paramset", "-n", "rates"});
  ASSERT_EQ(table.run.status, 0) << table.run.err;
  // The text form prints the number as 1e+06 and a missing value as <nil>, while the JSON form
  // below keeps 1000000. The "d" after the id is the set's description.
  EXPECT_EQ(table.run.out,
            "...\nParamSet: rates(ps-1) d\nName|Type  |Default|Prompt\n----|----  |-------|------\n"
            "a   |int64 |1e+06  |A?\nb   |string|<nil>  |\n\nStatus code = 0\n");
  Outcome j = In({"get-paramset", "-N", "ps-1", "--output", "json"});
  ASSERT_EQ(j.run.status, 0) << j.run.err;
  EXPECT_TRUE(j.run.out.starts_with("{\n    \"parameter_set\": {\n")) << j.run.out;
  EXPECT_NE(j.run.out.find("\"value\": 1000000"), std::string::npos) << j.run.out;
  // The JSON form of a parameter set is printed without the status line, unlike that of a
  // connection.
  EXPECT_EQ(j.run.out.find("Status code"), std::string::npos) << j.run.out;

  // A page size of 1 forces a request per set; the names must still come out as one list in the
  // listing's order.
  Outcome list = In({"list-paramsets"}, {{"ParameterSetLimit", "1"}});
  ASSERT_EQ(list.run.status, 0) << list.run.err;
  EXPECT_EQ(list.run.out, "...\nrates\nother\n\nTotal: 2 Parameter Sets\n\nStatus code = 0\n");

  // Covers a rename, a changed parameter, a new one and a deleted one. The name "nothing" matches
  // no parameter and is passed over without a failure.
  Outcome up = In({"update-paramset", "-n", "rates", "-r", "rates2", "-v", "string:a:x", "-v", "int64:c:3",
                   "-V", "b", "-V", "nothing"});
  ASSERT_EQ(up.run.status, 0) << up.run.err;
  EXPECT_EQ(up.run.out, "...\nParameterSet updated for Paramset ID:  ps-1\n\nStatus code = 0\n");
  const auto* patch = Last(up, "PATCH", "/v2/parameter_sets/");
  ASSERT_NE(patch, nullptr);
  EXPECT_EQ(patch->target, "/v2/parameter_sets/ps-1?project_id=p-1");
  // The whole object replaced after a test of it as read.
  EXPECT_EQ(json::parse(patch->body), json::parse(R"([{"op":"test","path":"/entity/parameter_set","value":
      {"description":"d","name":"rates","parameters":[{"name":"a","prompt":"A?","type":"int64","value":1000000},
                                                      {"name":"b","type":"string"}]}},
      {"op":"replace","path":"/entity/parameter_set","value":
      {"description":"d","name":"rates2","parameters":[{"name":"a","prompt":"A?","type":"string","value":"x"},
                                                       {"name":"c","type":"int64","value":3}]}}])"));
}

// Unlike connections, parameter sets given by id go out in a single delete request.
TEST_F(VelJobDesignAssets, ParamsetsDeletedInBatches) {
  AddSet("ps-1", "a");
  AddSet("ps-2", "b");
  AddSet("ps-3", "c");
  Catalog("ps-1", "a", "parameter_set");
  Catalog("ps-2", "b", "parameter_set");
  // ps-3 is not in the catalog, as it is deleted by its name c.
  Outcome o = In({"delete-paramset", "-N", "ps-1", "-N", "ps-2", "-n", "c", "-n", "zz"});
  EXPECT_EQ(o.run.status, 1);
  // The whole sequence is compared: one listing for each of the two names, then the delete for
  // both ids, joined by an encoded comma, then the delete for the set found by name.
  EXPECT_EQ(To(o, "/v2/parameter_sets"),
            // Every name is looked up before anything is deleted.
            (std::vector<std::string>{"GET /v2/parameter_sets?limit=100&project_id=p-1&start=",
                                      "GET /v2/parameter_sets?limit=100&project_id=p-1&start=",
                                      "DELETE /v2/parameter_sets?id=ps-1%2Cps-2&project_id=p-1",
                                      "DELETE /v2/parameter_sets?id=ps-3&project_id=p-1"}));
  // The miss of zz is printed before c is deleted because the lookups come first. This output has
  // no status line, although the command ends with status 1.
  EXPECT_EQ(o.run.out,
            "...\nDeleted Paramset ID:  ps-1\nDeleted Paramset ID:  ps-2\nFailed to find Paramset:  zz\n"
            "Deleted Paramset:  c\n");
  EXPECT_TRUE(store_->Paramsets().empty());
}

TEST_F(VelJobDesignAssets, ParamsetFilesAndValueSets) {
  // A file holding an entity names the set itself; a list of parameters takes the flags' name.
  const std::string entity = WriteFile("entity.json", R"({"parameter_set":{"name":"other","parameters":[
      {"name":"a","type":"string"}],"value_sets":[{"name":"vs","values":[{"name":"a","value":null}]}]}})");
  // With an entity in the file, neither -n nor -v is used: the set is named "other", and the
  // parameter "bad", which would be refused on its own, does no harm.
  Outcome o = In({"create-paramset", "-n", "ignored", "-f", entity, "-v", "bad"});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(json::parse(Last(o, "POST", "/v2/parameter_sets")->body),
            json::parse(R"({"parameter_set":{"name":"other","parameters":[{"name":"a","type":"string"}],
                            "value_sets":[{"name":"vs","values":[{"name":"a","value":null}]}]}})"));
  const std::string list = WriteFile("list.json", R"([{"name":"b","type":"int64","value":2}])");
  // A bare list has no name or description, so both come from the flags.
  Outcome listed = In({"create-paramset", "-n", "flags", "--description", "x", "-f", list});
  ASSERT_EQ(listed.run.status, 0) << listed.run.err;
  EXPECT_EQ(json::parse(Last(listed, "POST", "/v2/parameter_sets")->body),
            json::parse(R"({"parameter_set":{"description":"x","name":"flags",
                            "parameters":[{"name":"b","type":"int64","value":2}]}})"));
  // An opened and never closed object cannot be decoded, so the command must fail on the file.
  const std::string bad = WriteFile("bad.json", "{");
  Outcome undecodable = In({"create-paramset", "-n", "x", "-f", bad});
  EXPECT_EQ(undecodable.run.status, 1);
  EXPECT_TRUE(undecodable.run.out.starts_with("...\nUnable to read the paramset ")) << undecodable.run.out;
  EXPECT_NE(undecodable.run.err.find("FAILED\nError marshaling the file content:\n"), std::string::npos);

  // The value set in the text form, and the file named after the set.
  Outcome table = In({"get-paramset", "-N", "ps-new-1"});
  ASSERT_EQ(table.run.status, 0) << table.run.err;
  EXPECT_NE(table.run.out.find("\nValueSet: vs\nName|Default\n----|-------\na   |<nil>\n\nStatus code = 0\n"),
            std::string::npos)
      << table.run.out;
  // An empty file name falls back to the set's name with .json added, here other.json.
  Outcome file = In({"get-paramset", "-n", "other", "--output", "file", "--file-name", ""});
  ASSERT_EQ(file.run.status, 0) << file.run.err;
  const std::string written = ReadText(Home() + "/other.json");
  EXPECT_NE(written.find("\"value\": null"), std::string::npos) << written;

  // An update from a file merges by name: the value always, type and prompt when given.
  const std::string change = WriteFile("change.json", R"({"parameter_set":{"description":"new",
      "parameters":[{"name":"a","type":"int64","prompt":"P"},{"name":"z","type":"path","value":"/z"}]}})");
  Outcome up = In({"update-paramset", "-N", "ps-new-1", "-f", change});
  ASSERT_EQ(up.run.status, 0) << up.run.err;
  // Element 0 of the patch is the test and element 1 the replacement, so only the new object is
  // compared. The name and the value sets must have survived the merge.
  EXPECT_EQ(json::parse(Last(up, "PATCH", "/v2/parameter_sets/")->body)[1]["value"],
            json::parse(R"({"description":"new","name":"other","parameters":[{"name":"a","prompt":"P","type":"int64"},
                            {"name":"z","type":"path","value":"/z"}],
                            "value_sets":[{"name":"vs","values":[{"name":"a","value":null}]}]})"));
}

// Compares fragments of each command's help exactly as the program prints them, so a change of
// wording there has to be made here too.
TEST_F(VelJobDesignAssets, HelpTexts) {
  struct Case {
    std::string command;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"list-connections", {"List all connections in a project.", "[--sort | sort-by-time] [--with-id]"}},
      {"create-connection", {"create-connection  {{--project", "Data Source type for the connection ex: MySQL",
                             "Create a connection without validating the connection to the backend."}},
      {"get-connection", {"Get connection by name to fetch connection properties.", "ID of the connection."}},
      {"update-connection", {"List of connection properties to update. ex: --property port=111 --property host=ABC",
                             "Make the connection personal, and do not share the credentials with others."}},
      {"delete-connection", {"Delete a connection by name in a project.", "Name of the connection."}},
      {"list-paramsets", {"List Parameter Set from a given project."}},
      {"create-paramset", {"Create Parameter Set in a given project.", "int64:p1:124, type should be one of"}},
      {"get-paramset", {"Get Parameter Set from a given project by name.", "Input file with list of Parameters."}},
      {"update-paramset", {"Delete the param that exists in a Paramset by name ex: --delete-param <param name>"}},
      {"delete-paramset", {"Delete Parameter Set from a given project by name.", "ID of the Parameter Set."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Calls VelJob directly, since help needs no project.
    Outcome o = VelJob({c.command, "--help"});
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    for (const auto& t : c.texts) EXPECT_NE(o.run.out.find(t), std::string::npos) << t << "\n" << o.run.out;
  }
}

}  // namespace
}  // namespace tessel::e2e
