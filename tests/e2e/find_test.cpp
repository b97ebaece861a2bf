// The find command end to end: paths completed from flags and ORIEL_SCOPE, lookups through the
// client facade against the local test platform, and what is printed in each output format.
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"

namespace tessel::e2e::find {
namespace {

const std::string kSearch = "/v2/asset_types/data_asset/search";
// Stage, status, scope, creator_id and url are absent here, and the JSON row of the table expects
// each of them printed as null.
const std::string kSpace =
    R"({"metadata":{"id":"s-1","created_at":"2026-12-03T09:00:00.000Z"},"entity":{"name":"Production","tags":["a"]}})";
const std::string kHit = R"({"total_rows":1,"results":[{"metadata":{"asset_id":"a-1","name":"A","tags":["x"]}}]})";
// Answered with status 200 just like the hit, so the failure in the last row comes from the empty
// result list and not from an HTTP error.
const std::string kNoHit = R"({"total_rows":0,"results":[]})";
// The seven columns of a path that names a scope, and of one that names an asset in it.
const std::string kScopeTable = "                 \nScope Type:      spaces\nScope ID:        s-1\nScope Path:      oriel://c/spaces/s-1\nFile Path:       \nResource Type:   \nResource ID:     \nResource Path:   \n";
// Two rows end in this table: one finds a-1 through a search, the other has the id in its path and
// sends no request. Values start after 17 characters: the longest label, "Resource Type:", takes
// 14 and three blanks follow.
const std::string kAssetTable = "                 \nScope Type:      spaces\nScope ID:        s-1\nScope Path:      oriel://c/spaces/s-1\nFile Path:       \nResource Type:   assets\nResource ID:     a-1\nResource Path:   oriel://c/spaces/s-1/assets/a-1\n";
// Keys print in byte order, so the capital T of TypeHints comes before the lowercase names. The
// rows that print JSON therefore put query, resource and result between this opening and
// kJsonScope, which closes the object.
const std::string kJsonPath = "{\n  \"TypeHints\": null,\n  \"file\": {},\n";
const std::string kJsonScope =
    "  \"scope\": {\n    \"id\": \"s-1\",\n    \"path\": \"oriel://c/spaces/s-1\",\n    \"type\": \"spaces\"\n  }\n}\n";

// Rows are aggregate initialised, so one that stops at out expects an empty err and status 0. A
// row for a failure has to spell out both.
struct FindCase {
  std::string name;
  std::vector<std::string> args;
  Env env;
  std::vector<std::pair<std::string, std::string>> routes;  // path, answer (GET spaces, POST search)
  // Empty means the command must send no request, which separates an error raised while the path
  // is completed from a lookup that failed.
  std::vector<std::string> wire;                            // method and target of each request
  std::string out;
  std::string err;
  int status = 0;
};

class FindCommand : public Cli {
 protected:
  static void RunCases(const std::vector<FindCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + ": " + What(c.args));
      // The method follows from the path: kSearch is a POST, a space is a GET. The route is
      // registered without a query string although the request carries one. kSearch gets kHit in
      // earlier rows and kNoHit in later ones, so the latest answer has to be the one served.
      for (const auto& [path, body] : c.routes)
        Route(path.starts_with("/v2/asset_types") ? "POST" : "GET", path, Answer::Json(200, body));
      std::vector<std::string> args = {"find"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      Outcome o = Run(args, c.env);
      // Both streams are compared whole, so one extra blank or warning fails the row. EXPECT
      // instead of ASSERT lets the remaining checks and rows run.
      EXPECT_EQ(o.run.out, c.out);
      EXPECT_EQ(o.run.err, c.err);
      EXPECT_EQ(o.run.status, c.status);
      std::vector<std::string> wire;
      for (const auto& r : o.api) {
        // The target keeps its query, so "?space_id=s-1" shows that the scope id taken from the
        // path reached the search.
        wire.push_back(r.method + " " + r.target);
        EXPECT_EQ(r.header("User-Agent"), std::optional<std::string>("go-oriel-client"));
      }
      EXPECT_EQ(wire, c.wire);
    }
  }
};

TEST_F(FindCommand, PathsFlagsAndOutputs) {
  RunCases({
      {"a scope path sends no request; the seven columns", {"-p", "oriel://c/spaces/s-1"}, {}, {}, {}, kScopeTable},
      {"--result fetches the space and prints it after the path", {"-p", "oriel://c/spaces/s-1", "--result"}, {},
       {{"/v2/spaces/s-1", kSpace}}, {"GET /v2/spaces/s-1"}, kScopeTable + "           \nID:        s-1\nName:      Production\nCreated:   2026-12-03T09:00:00.000Z\nTags:      [a]\n"},
      {"--output json with --result", {"-p", "oriel://c/spaces/s-1", "--result", "--output", "json"}, {},
       {{"/v2/spaces/s-1", kSpace}}, {"GET /v2/spaces/s-1"}, kJsonPath +
           "  \"query\": {\n    \"context\": \"c\"\n  },\n  \"resource\": {\n    \"id\": \"\",\n    \"type\": \"\"\n  },\n"
           "  \"result\": {\n    \"entity\": {\n      \"name\": \"Production\",\n      \"scope\": null,\n      \"stage\": null,\n"
           "      \"status\": null,\n      \"tags\": [\n        \"a\"\n      ]\n    },\n    \"metadata\": {\n"
           "      \"created_at\": \"2026-12-03T09:00:00.000Z\",\n      \"creator_id\": null,\n      \"id\": \"s-1\",\n"
           "      \"url\": null\n    }\n  },\n" +
           kJsonScope},
      {"--output json: a lookup by query adds the result without --result",
       {"-p", "oriel://c/spaces/s-1/assets?name=A", "--asset-type", "data_asset", "--output", "json"}, {},
       {{kSearch, kHit}}, {"POST " + kSearch + "?space_id=s-1"}, kJsonPath +
           "  \"query\": {\n    \"asset_type\": \"data_asset\",\n    \"context\": \"c\",\n    \"name\": \"A\"\n  },\n"
           "  \"resource\": {\n    \"id\": \"a-1\",\n    \"path\": \"oriel://c/spaces/s-1/assets/a-1\",\n"
           "    \"type\": \"assets\"\n  },\n  \"result\": {\n    \"metadata\": {\n      \"asset_category\": null,\n"
           "      \"asset_id\": \"a-1\",\n      \"asset_type\": null,\n      \"name\": \"A\",\n"
           "      \"origin_country\": null,\n      \"tags\": [\n        \"x\"\n      ]\n    }\n  },\n" +
           kJsonScope},
      {"the value conflict", {"-p", "oriel://c/spaces/s-1/assets?name=A", "--name", "B"}, {}, {}, {}, "",
       Failure("Invalid parameters",
               R"(value conflict for parameter "name". Value from Oriel Path: "A", other value: "B".)"),
       1},
      {"--asset-type on a path that ends at a scope searches by query",
       {"-p", "oriel://c/spaces/s-1", "--asset-type", "data_asset"}, {}, {{kSearch, kHit}},
       {"POST " + kSearch + "?space_id=s-1"}, kAssetTable},
      {"--name on a single segment adds nothing: the text stays as given", {"-p", "jobs", "--name", "N"},
       {{"ORIEL_SCOPE", "oriel://c/spaces/s-1"}}, {}, {}, "",
       Failure("Error in resolving Oriel Path", R"(Expected resolved ORIEL Path, got: "jobs")"), 1},
      {"ORIEL_SCOPE without a scope id", {"-p", "oriel://c/assets/a-1"}, {{"ORIEL_SCOPE", "oriel://c/spaces"}}, {}, {},
       "", Failure(R"(Invalid `ORIEL_SCOPE` environment variable value: "oriel://c/spaces")", "scope ID not specified"),
       1},
      {"ORIEL_SCOPE completes a path without a scope", {"-p", "oriel://x/assets/a-1"},
       {{"ORIEL_SCOPE", "oriel://c/spaces/s-1"}}, {}, {}, kAssetTable},
      {"--ignore in table output", {"-p", "oriel://c/spaces/s-1/assets?asset_type=data_asset&name=Z", "--ignore"}, {},
       {{kSearch, kNoHit}}, {"POST " + kSearch + "?space_id=s-1"}, "Not found\n"},
      {"--ignore in JSON output",
       {"-p", "oriel://c/spaces/s-1/assets?asset_type=data_asset&name=Z", "--ignore", "--output", "json"}, {},
       {{kSearch, kNoHit}}, {"POST " + kSearch + "?space_id=s-1"}, ""},
      {"a failed lookup without --ignore", {"-p", "oriel://c/spaces/s-1/assets?asset_type=data_asset&name=Z"}, {},
       {{kSearch, kNoHit}}, {"POST " + kSearch + "?space_id=s-1"}, "",
       Failure("Unable to find a resource", R"(unable to find asset with query: "name=Z&asset_type=data_asset")"), 1},
  });
}

}  // namespace
}  // namespace tessel::e2e::find
