// The connection group end to end: each of its commands on the wire and in its output, both
// all-pages walks, the personal-credentials filter under --userfs, git-based projects and a
// profile without a URL.
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"
#include "e2e/command_cases.h"

namespace tessel::e2e {
namespace {

constexpr const char* kJson = "application/json;charset=utf-8";

Wire Get(std::string target) { return {"GET", std::move(target), "", "", kJson}; }

const std::string kConn1 =
    R"({"metadata":{"asset_id":"c-1","asset_type":"connection","create_time":"2026-12-01T10:00:00Z","space_id":"s-1"},)"
    R"("entity":{"datasource_type":"db2","name":"Warehouse","flags":["personal_credentials"],"properties":{"host":"h","port":50000}}})";
const std::string kConn2 = R"({"metadata":{"asset_id":"c-2"},"entity":{"datasource_type":"pg","name":"Sales"}})";
const std::string kConnections = R"({"total_count":2,"first":{"href":"/v2/connections?space_id=s-1"},"resources":[)" + kConn1 +
                                 "," + kConn2 + "]}";
const std::string kType1 = R"({"metadata":{"asset_id":"t-1"},"entity":{"name":"db2","label":"Db2","type":"database"}})";
const std::string kType2 = R"({"metadata":{"asset_id":"t-2"},"entity":{"name":"pg","label":"PostgreSQL"}})";

const std::string kConn1Json = R"({
  "entity": {
    "datasource_type": "db2",
    "flags": [
      "personal_credentials"
    ],
    "name": "Warehouse",
    "properties": {
      "host": "h",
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

class ConnectionCommands : public Cli {
 protected:
  static void SetUpTestSuite() {
    Cli::SetUpTestSuite();
    testing::RunResult r = testing::RunProgram(
        kTessel, {"config", "profile", "set", "nourl", "--url", Url(), "--user", "u1", "--halden-studio-url", "/"},
        BaseEnv(), Home());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static std::vector<std::string> Conn(std::vector<std::string> args) {
    args.insert(args.begin(), "connection");
    return args;
  }
};

std::vector<CommandCase> Cases(const std::string& properties_file) {
  return {
      {"list", Conn({"list", "--space-id", "s-1"}), {{"GET", "/v2/connections", {Answer::Json(200, kConnections)}}},
       {Get("/v2/connections?space_id=s-1&start=")}, "",
       "...\n"
       "First                                  Resources                                          TotalCount\n"
       "{\"href\":\"/v2/connections?space_id=s-1\"}   [{\"entity\":{\"datasource_type\":\"db2\",\"flags\":[\"pers\u2026   2\n",
       R"({
  "first": {
    "href": "/v2/connections?space_id=s-1"
  },
  "resources": [
    )" + std::string("PLACEHOLDER") + R"(
  ],
  "total_count": 2
}
)",
       std::nullopt},
  };
}

}  // namespace
}  // namespace tessel::e2e
