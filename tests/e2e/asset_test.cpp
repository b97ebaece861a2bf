// The `asset` group end to end: the real program, a profile made with the config commands, the
// local test platform. One table over the catalog commands checks the requests on the wire and
// the exact output; the other cases cover flag values, the update's patch, failures and the
// tree.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"

namespace tessel::e2e {
namespace {

// These constants are compared byte for byte with requests and outputs, final newlines included.
const std::string kJson = "application/json";
const std::string kPatch = "application/json-patch+json";
// What a command prints on success when its answer holds nothing to show.
const std::string kOk = "...\nOK\n";
const std::string kEmptyJson = "\"\"\n";
// The YAML form of an empty answer ends in one more newline than the JSON form; the YAML outputs
// in the table end in a blank line in the same way.
const std::string kEmptyYaml = "\"\"\n\n";

// The creation time carries an offset on purpose: 12:00 at +02:00 must come out as
// 2026-12-01T10:00:00.000Z in the printed outputs. The text also serves as the metadata file of
// the data-asset create row, where the time goes out converted in the request.
const std::string kMetadata =
    R"({"asset_id":"a-1","name":"Sales","asset_type":"data_asset","asset_category":"USER","origin_country":"us",)"
    R"("created_at":"2026-12-01T12:00:00+02:00","tags":["q4"]})";
// The members are given as metadata, entity, attachments, while the expected outputs have them in
// alphabetical order; this shows that the program prints its own ordering and not the service's
// text.
const std::string kAsset = R"({"metadata":)" + kMetadata +
                           R"(,"entity":{"data_asset":{"mime_type":"text/csv"}},)"
                           R"("attachments":[{"id":"att-1","asset_type":"data_asset","mime":"text/csv"}]})";
// The bookmark bm-2 is what the table output shows as the line "Next token: 'bm-2'"; in JSON and
// YAML it stays inside the next record.
const std::string kSearch = R"({"total_rows":2,"next":{"bookmark":"bm-2","limit":1,"query":"asset.name:S*"},)"
                            R"("results":[{"href":"/v2/assets/a-1","metadata":)" + kMetadata + "}]}";
// The property named color is unknown to the command's own list of names, yet in an answer it is
// printed without a warning; warnings concern what the user passes in.
const std::string kType = R"({"name":"data_asset","description":"Data","version":2,)"
                          R"("fields":[{"key":"host","type":"string","facet":false}],)"
                          R"("properties":{"color":{"type":"string"}}})";
// The members are out of order, url2 before name before url1, so the sorted output cannot come
// from copying the answer.
const std::string kAttachment = R"({"attachment_id":"att-1","asset_type":"data_asset","mime":"text/csv",)"
                                R"("url2":"https://store/2","name":"sales.csv","url1":"https://store/1"})";
const std::string kAttributes = R"({"attributes":{"quality":{"score":0.9}}})";

// One row of the table: a command, the answer it gets, the one request it must send, and what it
// must print. A row is filled by position, so a new field has to go into every row at the same
// place.
struct AssetCase {
  std::string name;
  std::vector<std::string> args;
  // Where the answer is installed. This may be a pattern such as /v2/assets/{id}, while the exact
  // encoded target is held in the wire field.
  std::string method, path;  // the route
  fake::Answer answer;
  Wire wire;
  // Left empty, the field demands that the header is absent; it does not skip the check.
  std::optional<std::string> token;  // the X-OpenID-Connect-ID-Token header, when sent
  // The whole of standard error, the same for each output format of the row. Empty means that
  // nothing may be printed there.
  std::string err;
  // The expected standard output per format. Rows leave out formats whose output another row
  // already shows, such as the table of an asset.
  std::optional<std::string> table, json, yaml;
};

std::vector<std::string> Asset(std::vector<std::string> args) {
  args.insert(args.begin(), "asset");
  return args;
}

// Each command here names a scope, and for project p-1 the project read comes before the catalog
// request. The suite answers that read once, and RunOne takes it out of the record, so the tests
// can speak of the one request that matters.
class AssetCommands : public Cli {
 public:
  // Off the public cloud every command with a project first reads it (git-based or not).
  static void SetUpTestSuite() {
    Cli::SetUpTestSuite();
    // Has no storage record, so p-1 is an ordinary project and its requests keep their paths;
    // GitBasedProject adds a project that has one.
    Route("GET", "/v2/projects/p-1", Answer::Json(200, R"({"metadata":{"guid":"p-1"},"entity":{"name":"p"}})"));
  }

 protected:
  // The catalog requests of the run, without the project read of that check.
  static Outcome RunOne(const std::vector<std::string>& args) {
    Outcome o = Run(Asset(args));
    // Matches the full target of p-1 and nothing else. Reads of other projects stay in the record,
    // which the git tests rely on when they count two requests.
    std::erase_if(o.api, [](const fake::RecordedRequest& r) { return r.target == "/v2/projects/p-1"; });
    return o;
  }
  // Checks that exactly one request is left and that it matches in full. A fatal failure in here
  // returns from this helper alone, so the calling test goes on with its next line.
  static void ExpectOne(const Outcome& o, const Wire& w, const std::optional<std::string>& token = std::nullopt) {
    ASSERT_EQ(o.api.size(), 1u) << o.run.err;
    ExpectWire(o.api[0], w);
    // Compares two optionals: a row without a token fails if the header is sent, and a row with
    // one fails if it is missing.
    EXPECT_EQ(o.api[0].header("X-OpenID-Connect-ID-Token"), token);
  }
};

// The expected outputs of the table are filled in below.
std::vector<AssetCase> Cases(const std::string& metadata_file);

TEST_F(AssetCommands, EachCommandOnTheWireAndInEveryFormat) {
  // Written before the table is built, because the data-asset create row puts this path behind an
  // "@".
  const std::string metadata = WriteFile("metadata.json", kMetadata);
  for (const AssetCase& c : Cases(metadata)) {
    // The route goes in once per row and has to answer the run of every format that follows.
    Platform().AddRoute(c.method, c.path, {c.answer});
    // Each format is a run of its own, with its own request, so the wire check is repeated for
    // each one.
    for (const FormatRun& f : FormatRuns(c)) {
      SCOPED_TRACE(c.name + ": " + What(f.args));
      Outcome o = RunOne(f.args);
      EXPECT_EQ(o.run.status, 0);
      // The expected output is dereferenced without a check, so each run given by FormatRuns must
      // carry one.
      EXPECT_EQ(o.run.out, *f.out);
      EXPECT_EQ(o.run.err, c.err);
      ExpectOne(o, c.wire, c.token);
    }
  }
}

}  // namespace
}  // namespace tessel::e2e

namespace tessel::e2e {
namespace {

// Each row has a point beyond its command. In search, a limit of 0 is sent and "a,b" becomes two
// counts. In create, catalog_id is warned about and left out. In delete, the id "a/1 x" becomes
// a%2F1%20x, one segment. In promote, the flags and space_id move into a body with projectId,
// revisionId and spaceId, and mode is reported but not sent. JSON bodies end in a newline, which
// is why a "\n" follows the raw strings.
std::vector<AssetCase> Cases(const std::string& metadata_file) {
  using A = fake::Answer;
  const std::string no_body;
  // The type replace row holds two kinds of warning. An unknown key inside a field, '0.x', is
  // dropped from the request, while the property color is warned about and still sent; the
  // property named type causes no warning. In attachment create, false and 0 are sent because the
  // flags were given, not because of their values. In attachment get, the query keeps
  // response-content-type with hyphens and encodes its slash as %2F.
  return {
      {"search: the list flag, a limit of 0 and the token",
       {"search", "--type-name", "data_asset", "--query", "asset.name:S*", "--limit", "0", "--counts", "a,b",
        "--project-id", "p-1", "--x-open-id-connect-id-token", "T-1"},
       "POST", "/v2/asset_types/data_asset/search", A::Json(200, kSearch),
       {"POST", "/v2/asset_types/data_asset/search?project_id=p-1",
        R"({"counts":["a","b"],"limit":0,"query":"asset.name:S*"})" "\n", kJson},
       "T-1", "", "...\nID    Name    Created                    Type         Tags\na-1   Sales   2026-12-01T10:00:00.000Z   data_asset   [q4]\nNext token: 'bm-2'\n", "{\n  \"next\": {\n    \"bookmark\": \"bm-2\",\n    \"limit\": 1,\n    \"query\": \"asset.name:S*\"\n  },\n  \"results\": [\n    {\n      \"href\": \"/v2/assets/a-1\",\n      \"metadata\": {\n        \"asset_category\": \"USER\",\n        \"asset_id\": \"a-1\",\n        \"asset_type\": \"data_asset\",\n        \"created_at\": \"2026-12-01T10:00:00.000Z\",\n        \"name\": \"Sales\",\n        \"origin_country\": \"us\",\n        \"tags\": [\n          \"q4\"\n        ]\n      }\n    }\n  ],\n  \"total_rows\": 2\n}\n", "next:\n  bookmark: bm-2\n  limit: 1\n  query: asset.name:S*\nresults:\n- href: /v2/assets/a-1\n  metadata:\n    asset_category: USER\n    asset_id: a-1\n    asset_type: data_asset\n    created_at: \"2026-12-01T10:00:00.000Z\"\n    name: Sales\n    origin_country: us\n    tags:\n    - q4\ntotal_rows: 2\n\n"},
      {"create: an unknown metadata key is warned about and left out",
       {"create", "--metadata",
        R"({"name":"Sales","asset_type":"data_asset","asset_category":"USER","origin_country":"us","catalog_id":"c-9"})",
        "--entity", "5", "--project-id", "p-1"},
       "POST", "/v2/assets", A::Json(201, kAsset),
       {"POST", "/v2/assets?project_id=p-1",
        R"({"entity":5,"metadata":{"asset_category":"USER","asset_type":"data_asset","name":"Sales","origin_country":"us"}})" "\n",
        kJson},
       std::nullopt, "There is at least one unsupported field in JSON flag 'metadata': 'catalog_id'\n", std::nullopt,
       "{\n  \"attachments\": [\n    {\n      \"asset_type\": \"data_asset\",\n      \"id\": \"att-1\",\n      \"mime\": \"text/csv\"\n    }\n  ],\n  \"entity\": {\n    \"data_asset\": {\n      \"mime_type\": \"text/csv\"\n    }\n  },\n  \"metadata\": {\n    \"asset_category\": \"USER\",\n    \"asset_id\": \"a-1\",\n    \"asset_type\": \"data_asset\",\n    \"created_at\": \"2026-12-01T10:00:00.000Z\",\n    \"name\": \"Sales\",\n    \"origin_country\": \"us\",\n    \"tags\": [\n      \"q4\"\n    ]\n  }\n}\n", std::nullopt},
      {"delete: an id with a slash and a blank stays one segment; a false purge is sent",
       {"delete", "--asset-id", "a/1 x", "--purge-on-delete=false", "--project-id", "p-1"},
       "DELETE", "/v2/assets/{id}", A::Text(204, ""),
       {"DELETE", "/v2/assets/a%2F1%20x?project_id=p-1&purge_on_delete=false", "", "", ""},
       std::nullopt, "", kOk, kEmptyJson, kEmptyYaml},
      {"get with a revision",
       {"get", "--asset-id", "a-1", "--revision-id", "2", "--space-id", "s-1", "--x-open-id-connect-id-token", "T-2"},
       "GET", "/v2/assets/a-1", A::Json(200, kAsset), {"GET", "/v2/assets/a-1?revision_id=2&space_id=s-1", ""},
       "T-2", "", "...\n               \nID:            a-1\nName:          Sales\nCreated:       2026-12-01T10:00:00.000Z\nType:          data_asset\nTags:          [q4]\nAttachments:   ID      Type         Mime Type\n               att-1   data_asset   text/csv\n               \n", "{\n  \"attachments\": [\n    {\n      \"asset_type\": \"data_asset\",\n      \"id\": \"att-1\",\n      \"mime\": \"text/csv\"\n    }\n  ],\n  \"entity\": {\n    \"data_asset\": {\n      \"mime_type\": \"text/csv\"\n    }\n  },\n  \"metadata\": {\n    \"asset_category\": \"USER\",\n    \"asset_id\": \"a-1\",\n    \"asset_type\": \"data_asset\",\n    \"created_at\": \"2026-12-01T10:00:00.000Z\",\n    \"name\": \"Sales\",\n    \"origin_country\": \"us\",\n    \"tags\": [\n      \"q4\"\n    ]\n  }\n}\n", "attachments:\n- asset_type: data_asset\n  id: att-1\n  mime: text/csv\nentity:\n  data_asset:\n    mime_type: text/csv\nmetadata:\n  asset_category: USER\n  asset_id: a-1\n  asset_type: data_asset\n  created_at: \"2026-12-01T10:00:00.000Z\"\n  name: Sales\n  origin_country: us\n  tags:\n  - q4\n\n"},
      {"update: the patch of --name",
       {"update", "--asset-id", "a-1", "--name", "Renamed", "--project-id", "p-1"},
       "PATCH", "/v2/assets/a-1", A::Json(200, kAsset),
       {"PATCH", "/v2/assets/a-1?project_id=p-1", R"([{"op":"add","path":"/metadata/name","value":"Renamed"}])" "\n",
        kPatch},
       std::nullopt, "", std::nullopt, "{\n  \"attachments\": [\n    {\n      \"asset_type\": \"data_asset\",\n      \"id\": \"att-1\",\n      \"mime\": \"text/csv\"\n    }\n  ],\n  \"entity\": {\n    \"data_asset\": {\n      \"mime_type\": \"text/csv\"\n    }\n  },\n  \"metadata\": {\n    \"asset_category\": \"USER\",\n    \"asset_id\": \"a-1\",\n    \"asset_type\": \"data_asset\",\n    \"created_at\": \"2026-12-01T10:00:00.000Z\",\n    \"name\": \"Sales\",\n    \"origin_country\": \"us\",\n    \"tags\": [\n      \"q4\"\n    ]\n  }\n}\n", std::nullopt},
      {"promote goes to the catalog back-end with its own body",
       {"promote", "--project-id", "p-1", "--asset-id", "a-1", "--request-body", R"({"space_id":"s-1","mode":0})",
        "--revision-id", "latest"},
       "POST", "/projects/api/rest/catalogs/assets/a-1/promote", A::Json(200, kAsset),
       {"POST", "/projects/api/rest/catalogs/assets/a-1/promote",
        R"({"projectId":"p-1","revisionId":"latest","spaceId":"s-1"})" "\n", kJson, ""},
       std::nullopt, "The promotion does not set the asset's mode: \"mode\" in --request-body is checked only.\n",
       kOk, kEmptyJson, kEmptyYaml},
      {"type list", {"type", "list", "--catalog-id", "c-1"}, "GET", "/v2/asset_types",
       A::Json(200, R"({"resources":[)" + kType + "]}"), {"GET", "/v2/asset_types?catalog_id=c-1", ""}, std::nullopt,
       "", std::nullopt, "{\n  \"resources\": [\n    {\n      \"description\": \"Data\",\n      \"fields\": [\n        {\n          \"facet\": false,\n          \"key\": \"host\",\n          \"type\": \"string\"\n        }\n      ],\n      \"name\": \"data_asset\",\n      \"properties\": {\n        \"color\": {\n          \"type\": \"string\"\n        }\n      },\n      \"version\": 2\n    }\n  ]\n}\n", std::nullopt},
      {"type get", {"type", "get", "--type-name", "data_asset", "--project-id", "p-1"}, "GET",
       "/v2/asset_types/data_asset", A::Json(200, kType), {"GET", "/v2/asset_types/data_asset?project_id=p-1", ""},
       std::nullopt, "", "...\n               \nName:          data_asset\nDescription:   Data\nVersion:       2\n", "{\n  \"description\": \"Data\",\n  \"fields\": [\n    {\n      \"facet\": false,\n      \"key\": \"host\",\n      \"type\": \"string\"\n    }\n  ],\n  \"name\": \"data_asset\",\n  \"properties\": {\n    \"color\": {\n      \"type\": \"string\"\n    }\n  },\n  \"version\": 2\n}\n", "description: Data\nfields:\n- facet: false\n  key: host\n  type: string\nname: data_asset\nproperties:\n  color:\n    type: string\nversion: 2\n\n"},
      {"type replace: unknown field keys and property names warn",
       {"type", "replace", "--type-name", "t", "--fields", R"([{"key":"host","type":"string","x":1}])", "--properties",
        R"({"color":{"type":"string"},"type":{"type":"integer"}})", "--project-id", "p-1"},
       "PUT", "/v2/asset_types/t", A::Json(200, kType),
       {"PUT", "/v2/asset_types/t?project_id=p-1",
        R"({"fields":[{"key":"host","type":"string"}],"properties":{"color":{"type":"string"},"type":{"type":"integer"}}})" "\n",
        kJson},
       std::nullopt,
       "There is at least one unsupported field in JSON flag 'fields': '0.x'\n"
       "There is at least one unsupported field in JSON flag 'properties': 'color'\n",
       std::nullopt, "{\n  \"description\": \"Data\",\n  \"fields\": [\n    {\n      \"facet\": false,\n      \"key\": \"host\",\n      \"type\": \"string\"\n    }\n  ],\n  \"name\": \"data_asset\",\n  \"properties\": {\n    \"color\": {\n      \"type\": \"string\"\n    }\n  },\n  \"version\": 2\n}\n", std::nullopt},
      {"attribute list prints the answer",
       {"attribute", "list", "--asset-id", "a-1", "--project-id", "p-1", "--revision-id", "3"}, "GET",
       "/v2/assets/a-1/attributes", A::Json(200, kAttributes),
       {"GET", "/v2/assets/a-1/attributes?project_id=p-1&revision_id=3", ""}, std::nullopt, "", "...\n             \nattributes   <Nested Object>\n", "{\n  \"attributes\": {\n    \"quality\": {\n      \"score\": 0.9\n    }\n  }\n}\n", "attributes:\n  quality:\n    score: 0.9\n\n"},
      {"attribute create",
       {"attribute", "create", "--asset-id", "a-1", "--name", "quality", "--entity", R"({"score":1})", "--project-id",
        "p-1"},
       "POST", "/v2/assets/a-1/attributes", A::Text(201, ""),
       {"POST", "/v2/assets/a-1/attributes?project_id=p-1", R"({"entity":{"score":1},"name":"quality"})" "\n", kJson,
        ""},
       std::nullopt, "", kOk, kEmptyJson, std::nullopt},
      {"attribute delete", {"attribute", "delete", "--asset-id", "a-1", "--attribute-key", "quality", "--catalog-id", "c-1"},
       "DELETE", "/v2/assets/a-1/attributes/quality", A::Text(204, ""),
       {"DELETE", "/v2/assets/a-1/attributes/quality?catalog_id=c-1", "", "", ""}, std::nullopt, "", kOk,
       std::nullopt, std::nullopt},
      {"attribute get prints the answer",
       {"attribute", "get", "--asset-id", "a-1", "--attribute-key", "quality", "--project-id", "p-1"}, "GET",
       "/v2/assets/a-1/attributes/quality", A::Json(200, R"({"score":0.9})"),
       {"GET", "/v2/assets/a-1/attributes/quality?project_id=p-1", ""}, std::nullopt, "", "...\n        \nscore   0.9\n", "{\n  \"score\": 0.9\n}\n", std::nullopt},
      {"attribute update",
       {"attribute", "update", "--asset-id", "a-1", "--attribute-key", "quality", "--json-patch",
        R"([{"op":"replace","path":"/score","value":1}])", "--project-id", "p-1"},
       "PATCH", "/v2/assets/a-1/attributes/quality", A::Text(200, ""),
       {"PATCH", "/v2/assets/a-1/attributes/quality?project_id=p-1",
        R"([{"op":"replace","path":"/score","value":1}])" "\n", kPatch, ""},
       std::nullopt, "", kOk, std::nullopt, std::nullopt},
      {"attachment create: false and 0 are sent",
       {"attachment", "create", "--asset-id", "a-1", "--asset-type", "data_asset", "--is-partitioned=false",
        "--data-partitions", "0", "--user-data", "5", "--project-id", "p-1"},
       "POST", "/v2/assets/a-1/attachments", A::Json(201, kAttachment),
       {"POST", "/v2/assets/a-1/attachments?project_id=p-1",
        R"({"asset_type":"data_asset","data_partitions":0,"is_partitioned":false,"user_data":5})" "\n", kJson},
       std::nullopt, "", std::nullopt, "{\n  \"asset_type\": \"data_asset\",\n  \"attachment_id\": \"att-1\",\n  \"mime\": \"text/csv\",\n  \"name\": \"sales.csv\",\n  \"url1\": \"https://store/1\",\n  \"url2\": \"https://store/2\"\n}\n", std::nullopt},
      {"attachment delete", {"attachment", "delete", "--asset-id", "a-1", "--attachment-id", "att-1", "--project-id", "p-1"},
       "DELETE", "/v2/assets/a-1/attachments/att-1", A::Text(204, ""),
       {"DELETE", "/v2/assets/a-1/attachments/att-1?project_id=p-1", "", "", ""}, std::nullopt, "", kOk,
       std::nullopt, std::nullopt},
      {"attachment get: its query, and the unnamed members printed",
       {"attachment", "get", "--asset-id", "a-1", "--attachment-id", "att-1", "--private-url=false",
        "--response-content-type", "text/csv", "--revision-id", "1", "--project-id", "p-1"},
       "GET", "/v2/assets/a-1/attachments/att-1", A::Json(200, kAttachment),
       {"GET", "/v2/assets/a-1/attachments/att-1?private_url=false&project_id=p-1&response-content-type=text%2Fcsv&revision_id=1",
        ""},
       std::nullopt, "", "...\n        \nName:   sales.csv\nType:   data_asset\n", "{\n  \"asset_type\": \"data_asset\",\n  \"attachment_id\": \"att-1\",\n  \"mime\": \"text/csv\",\n  \"name\": \"sales.csv\",\n  \"url1\": \"https://store/1\",\n  \"url2\": \"https://store/2\"\n}\n", "asset_type: data_asset\nattachment_id: att-1\nmime: text/csv\nname: sales.csv\nurl1: https://store/1\nurl2: https://store/2\n\n"},
      {"attachment update",
       {"attachment", "update", "--asset-id", "a-1", "--attachment-id", "att-1", "--json-patch",
        R"([{"op":"replace","path":"/mime","value":"text/plain"}])", "--project-id", "p-1"},
       "PATCH", "/v2/assets/a-1/attachments/att-1", A::Json(200, R"({"asset_type":"data_asset","mime":"text/plain"})"),
       {"PATCH", "/v2/assets/a-1/attachments/att-1?project_id=p-1",
        R"([{"op":"replace","path":"/mime","value":"text/plain"}])" "\n", kPatch},
       std::nullopt, "", std::nullopt, "{\n  \"asset_type\": \"data_asset\",\n  \"mime\": \"text/plain\"\n}\n", std::nullopt},
      {"attachment mark-complete",
       {"attachment", "mark-complete", "--asset-id", "a-1", "--attachment-id", "att-1", "--project-id", "p-1"}, "POST",
       "/v2/assets/a-1/attachments/att-1/complete", A::Text(200, ""),
       {"POST", "/v2/assets/a-1/attachments/att-1/complete?project_id=p-1", "", "", ""}, std::nullopt, "", kOk,
       std::nullopt, std::nullopt},
      {"data-asset create reads its metadata from a file",
       {"data-asset", "create", "--entity", R"({"data_asset":{}})", "--metadata", "@" + metadata_file, "--project-id",
        "p-1"},
       "POST", "/v2/data_assets", A::Json(201, kAsset),
       {"POST", "/v2/data_assets?project_id=p-1",
        R"({"entity":{"data_asset":{}},"metadata":{"asset_category":"USER","asset_id":"a-1","asset_type":"data_asset",)"
        R"("created_at":"2026-12-01T10:00:00.000Z","name":"Sales","origin_country":"us","tags":["q4"]}})" "\n",
        kJson},
       std::nullopt, "", std::nullopt, "{\n  \"attachments\": [\n    {\n      \"asset_type\": \"data_asset\",\n      \"id\": \"att-1\",\n      \"mime\": \"text/csv\"\n    }\n  ],\n  \"entity\": {\n    \"data_asset\": {\n      \"mime_type\": \"text/csv\"\n    }\n  },\n  \"metadata\": {\n    \"asset_category\": \"USER\",\n    \"asset_id\": \"a-1\",\n    \"asset_type\": \"data_asset\",\n    \"created_at\": \"2026-12-01T10:00:00.000Z\",\n    \"name\": \"Sales\",\n    \"origin_country\": \"us\",\n    \"tags\": [\n      \"q4\"\n    ]\n  }\n}\n", std::nullopt},
      {"data-asset get prints its record", {"data-asset", "get", "--data-asset-id", "d-1", "--catalog-id", "c-1"}, "GET",
       "/v2/data_assets/d-1", A::Json(200, kAsset), {"GET", "/v2/data_assets/d-1?catalog_id=c-1", ""}, std::nullopt,
       "", "...\n           \nID:        a-1\nName:      Sales\nCreated:   2026-12-01T10:00:00.000Z\nType:      data_asset\nTags:      [q4]\n", "{\n  \"attachments\": [\n    {\n      \"asset_type\": \"data_asset\",\n      \"id\": \"att-1\",\n      \"mime\": \"text/csv\"\n    }\n  ],\n  \"entity\": {\n    \"data_asset\": {\n      \"mime_type\": \"text/csv\"\n    }\n  },\n  \"metadata\": {\n    \"asset_category\": \"USER\",\n    \"asset_id\": \"a-1\",\n    \"asset_type\": \"data_asset\",\n    \"created_at\": \"2026-12-01T10:00:00.000Z\",\n    \"name\": \"Sales\",\n    \"origin_country\": \"us\",\n    \"tags\": [\n      \"q4\"\n    ]\n  }\n}\n", std::nullopt},
  };
}

}  // namespace
}  // namespace tessel::e2e

namespace tessel::e2e {
namespace {

// Unknown keys of JSON flags are warned about with their dotted path and dropped; the metadata
// list checks the members of its nested records too.
TEST_F(AssetCommands, UnknownKeysOfJsonFlags) {
  // Both routes answer with a full asset, so the commands succeed and the warning is the one thing
  // on standard error.
  Route("POST", "/v2/assets", Answer::Json(201, kAsset));
  Route("PATCH", "/v2/assets/a-1", Answer::Json(200, kAsset));
  // Shared by both create rows, so the nested record with the extra key x is all that differs
  // between them.
  const std::string meta = R"("name":"n","asset_type":"t","asset_category":"USER","origin_country":"us")";
  // The flag and the path are the two variable parts of the warning. Positions in a list count
  // from 0: with x in the second of two source systems the path is child_source_systems.1.x, and
  // with x in the first patch operation it is 0.x.
  struct Case {
    std::vector<std::string> args;
    std::string flag, path;
  } cases[] = {
      {{"create", "--metadata", "{" + meta + R"(,"rov":{"mode":0,"x":1}})"}, "metadata", "rov.x"},
      {{"create", "--metadata",
        "{" + meta + R"(,"child_source_systems":[{"source":"a"},{"source":"b","x":1}]})"},
       "metadata", "child_source_systems.1.x"},
      {{"update", "--asset-id", "a-1", "--json-patch", R"([{"op":"add","path":"/a","x":1}])"}, "json-patch", "0.x"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--project-id", "p-1", "--output", "json"});
    SCOPED_TRACE(What(args));
    Outcome o = RunOne(args);
    EXPECT_EQ(o.run.status, 0);
    // An exact comparison, so the known keys around x must not be reported as well.
    EXPECT_EQ(o.run.err,
              "There is at least one unsupported field in JSON flag '" + c.flag + "': '" + c.path + "'\n");
    ASSERT_EQ(o.api.size(), 1u);
    // A warning alone is not enough; the key must also be gone from the body. Searching for it
    // with its quotes keeps an x inside some other word from matching.
    EXPECT_EQ(o.api[0].body.find("\"x\""), std::string::npos) << o.api[0].body;
  }
  // The classification has no key list: an unknown key is dropped without a warning.
  Outcome o = RunOne({"update", "--asset-id", "a-1", "--classification", R"({"classificationName":"pii","x":1})",
                      "--project-id", "p-1", "--output", "json"});
  // Standard error is empty although x was given, so for this flag the missing key in the body is
  // the one sign that it was dropped.
  EXPECT_EQ(o.run.err, "");
  ASSERT_EQ(o.api.size(), 1u);
  // The flag's value is wrapped into one add operation on /metadata/classification, in the same
  // way that --name is turned into a patch.
  EXPECT_EQ(o.api[0].body,
            R"([{"op":"add","path":"/metadata/classification","value":{"classificationName":"pii"}}])" "\n");
}

// --counts is read by the list parser: commas split, a JSON list is taken whole, and an at sign
// is no file.
TEST_F(AssetCommands, CountsAreAList) {
  // The answer holds no results because this test is about the request; a valid empty search is
  // enough for the command to succeed.
  Route("POST", "/v2/asset_types/asset/search", Answer::Json(200, R"({"results":[],"total_rows":0})"));
  // The same two characters of input can mean different things: a,b gives two entries, while
  // ["a,b"] gives one entry that keeps its comma. @f stays the plain text "@f", unlike the "@" of
  // --metadata, which reads a file.
  struct Case {
    std::string counts, body;
  } cases[] = {
      {"a,b", R"({"counts":["a","b"],"query":"q"})"},
      {R"(["a,b"])", R"({"counts":["a,b"],"query":"q"})"},
      {"@f", R"({"counts":["@f"],"query":"q"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counts);
    Outcome o = RunOne({"search", "--type-name", "asset", "--query", "q", "--counts", c.counts, "--project-id", "p-1",
                        "--output", "json"});
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    ASSERT_EQ(o.api.size(), 1u);
    EXPECT_EQ(o.api[0].body, c.body + "\n");
  }
}

// Without --json-patch the metadata flags make the patch; a given patch wins; without either
// the validation refuses the options and nothing is sent.
TEST_F(AssetCommands, UpdatePatches) {
  // One answer serves all rows, since they differ just in the patch that is sent.
  Route("PATCH", "/v2/assets/a-1", Answer::Json(200, kAsset));
  // The first row gives --tags before --description and still expects the description first, so
  // the order of the operations does not follow the command line. An empty --tags counts as given
  // and sends a list holding one empty string. The patch "[]" also counts as given: it goes out as
  // it is, and --name is ignored.
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  } cases[] = {
      {{"--tags", "x,y", "--description", "D"},
       R"([{"op":"add","path":"/metadata/description","value":"D"},{"op":"add","path":"/metadata/tags","value":["x","y"]}])"},
      {{"--tags", ""}, R"([{"op":"add","path":"/metadata/tags","value":[""]}])"},
      {{"--json-patch", R"([{"op":"remove","path":"/metadata/description"}])", "--name", "Ignored"},
       R"([{"op":"remove","path":"/metadata/description"}])"},
      {{"--json-patch", "[]", "--name", "Ignored"}, "[]"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"update", "--asset-id", "a-1", "--project-id", "p-1", "--output", "json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    SCOPED_TRACE(What(args));
    Outcome o = RunOne(args);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    // The body gains the newline that the program puts after its JSON, and the content type must
    // be the one for patches, not plain JSON.
    ExpectOne(o, {"PATCH", "/v2/assets/a-1?project_id=p-1", c.body + "\n", kPatch});
  }

  // Names the asset but gives nothing to change, so no patch can be built.
  Outcome o = RunOne({"update", "--asset-id", "a-1", "--project-id", "p-1"});
  EXPECT_EQ(o.run.status, 1);
  // The dots are printed before the options are checked, so they appear even though the command
  // fails.
  EXPECT_EQ(o.run.out, "...\n");
  EXPECT_EQ(o.run.err, Failure("Error processing the response received, most likely an error response",
                               "updateNewAssetV2Options failed validation:\nKey: 'UpdateNewAssetV2Options.JSONPatch' "
                               "Error:Field validation for 'JSONPatch' failed on the 'required' tag"));
  // The refusal comes from the command's own check, before the catalog is asked.
  EXPECT_TRUE(o.api.empty());
}

// Each row breaks while flags are read, and the shape asked for differs by flag: --drilldown
// refuses an object, --fields refuses a single object where a list is due, and the --entity of
// data-asset create refuses a list. The --entity of plain create is looser: the table above sends
// the number 5 through it.
TEST_F(AssetCommands, FlagFailuresSendNothing) {
  struct Case {
    std::vector<std::string> args;
    // A prefix is compared, so the rows about files and JSON can stop before the detailed reason
    // that follows the first lines.
    std::string err_start;
  } cases[] = {
      {{"create", "--metadata", "@" + Home() + "/absent.json", "--project-id", "p-1"},
       "FAILED\nError reading file '" + Home() + "/absent.json':\n"},
      {{"search", "--type-name", "t", "--query", "q", "--drilldown", "{}", "--project-id", "p-1"},
       "FAILED\nError parsing flag 'drilldown' as 'JSON':\n"},
      {{"type", "replace", "--type-name", "t", "--fields", R"({"key":"k","type":"string"})", "--project-id", "p-1"},
       "FAILED\nError parsing flag 'fields' as 'JSON':\n"},
      {{"data-asset", "create", "--entity", "[1]", "--metadata", R"({"name":"n"})", "--project-id", "p-1"},
       "FAILED\nError parsing flag 'entity' as 'JSON':\n"},
      {{"attachment", "create", "--asset-id", "a-1", "--project-id", "p-1"},
       Failure("Error executing command", R"(required flag(s) "asset-type" not set)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(What(c.args));
    Outcome o = RunOne(c.args);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_TRUE(o.run.err.starts_with(c.err_start)) << o.run.err;
    // Says that no catalog request was sent. It does not tell whether p-1 was read, since RunOne
    // removes that read from the record.
    EXPECT_TRUE(o.api.empty());
  }
}

// The children of `asset` in their order, each once.
TEST_F(AssetCommands, TreeInHelp) {
  Outcome o = RunOne({"--help"});
  EXPECT_EQ(o.run.status, 0);
  std::vector<std::string> words;
  const std::string& out = o.run.out;
  // The order of this list is itself the expectation: a command that moves in the help breaks the
  // search below, even if its name is still printed.
  for (const char* w : {"search", "create", "delete", "get", "update", "promote", "type", "attribute", "attachment",
                        "data-asset", "file", "script", "export", "import"}) {
    words.emplace_back(w);
  }
  // The start of the next search. It moves forward only, which turns a search for each name into a
  // check of their order.
  size_t at = 0;
  for (const std::string& w : words) {
    // The newline, two blanks and the blank after the name tie the match to a command's own line,
    // so "type" inside a description or in a longer word does not count.
    size_t found = out.find("\n  " + w + " ", at);
    ASSERT_NE(found, std::string::npos) << w << " after " << at << "\n" << out;
    // Steps past the match. If "get" is found at 200, "update" is looked for from 201 on, and a
    // line for it further up is not found.
    at = found + 1;
  }
}

// A project stored in git moves the catalog requests of the command below /userfs; the export
// commands keep the service URL.
TEST_F(AssetCommands, GitBasedProject) {
  // The storage type is what sets this project apart from p-1; nothing on the command line says
  // that it is kept in git.
  Route("GET", "/v2/projects/p-git",
        Answer::Json(200, R"({"metadata":{"guid":"p-git"},"entity":{"name":"g","storage":{"type":"local_git_storage"}}})"));
  // The asset is routed below /userfs, so the command gets it when it has moved its path.
  Route("GET", "/userfs/v2/assets/a-1", Answer::Json(200, kAsset));
  Outcome o = Run(Asset({"get", "--asset-id", "a-1", "--project-id", "p-git", "--output", "json"}));
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  // Two requests, since RunOne's filter for p-1 is not in play: the project has to be read first,
  // because its answer decides the path of the second request.
  ASSERT_EQ(o.api.size(), 2u);
  EXPECT_EQ(o.api[0].target, "/v2/projects/p-git");
  EXPECT_EQ(o.api[1].target, "/userfs/v2/assets/a-1?project_id=p-git");

  Route("GET", "/v2/asset_exports", Answer::Json(200, R"({"resources":[]})"));
  o = Run(Asset({"export", "list", "--project-id", "p-git", "--output", "json"}));
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  // Without this check the loop below would pass on an empty record and prove nothing.
  EXPECT_FALSE(o.api.empty());
  // Covers each request of the run, the project read included, so one moved path among several is
  // caught.
  for (const auto& r : o.api) EXPECT_FALSE(r.target.starts_with("/userfs")) << r.target;
}

// The switch to the user file system moves the command's one reading of the catalog service:
// the host its credentials file named, with the token read with it. The file rewritten after
// the activation (here while the project is read, before the switch) changes neither.
TEST_F(AssetCommands, GitBasedProjectKeepsTheOneReading) {
  // A second local platform, so the two readings of the credentials file can be told apart by
  // host: the file first names this one, and its rewritten form names the suite's own. Where the
  // catalog request lands shows which reading was used.
  fake::Platform named;
  ASSERT_TRUE(named.Start());
  // The single route on this host, for the moved path of the asset.
  named.AddRoute("GET", "/userfs/v2/assets/a-1", {Answer::Json(200, kAsset)});
  // Builds both versions of the file from one form, so they differ just in the URL and the token.
  auto credentials = [](const std::string& url, const std::string& token) {
    return "TOVRIN_URL=" + url + "\nTOVRIN_AUTH_TYPE=bearerToken\nTOVRIN_BEARER_TOKEN=" + token + "\n";
  };
  const std::string file = WriteFile("moved-credentials.env", credentials(named.http_url(), "one"));
  const std::string rewritten = credentials(Url(), "two");
  // The rewrite happens inside the answer to the project read, which places it after the command
  // has read its credentials and before it switches to the /userfs path. Both strings are captured
  // by value, so the handler has copies of its own.
  Platform().AddHandler("GET", "/v2/projects/p-moved", [file, rewritten](const fake::RecordedRequest&) {
    // The stream is a temporary and closes at the end of this statement, so the new content is
    // completely on disk before the answer goes back to the command.
    std::ofstream(file, std::ios::trunc) << rewritten;
    return Answer::Json(200, R"({"metadata":{"guid":"p-moved"},"entity":{"name":"g","storage":{"type":"local_git_storage"}}})");
  });
  // The variable points this one run at the file, which at this moment still holds the first
  // version.
  Outcome o = Run(Asset({"get", "--asset-id", "a-1", "--project-id", "p-moved", "--output", "json"}),
                  {{"VELORIN_CREDENTIALS_FILE", file}});
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  // The suite's platform must have seen the project read and nothing more. A command that read the
  // file again would send its asset request here, and the count would be 2.
  ASSERT_EQ(o.api.size(), 1u) << o.run.err;
  EXPECT_EQ(o.api[0].target, "/v2/projects/p-moved");
  const auto sent = named.Requests();
  ASSERT_EQ(sent.size(), 1u);
  // The path has moved below /userfs while the host has stayed the one first named.
  EXPECT_EQ(sent[0].target, "/userfs/v2/assets/a-1?project_id=p-moved");
  // The token must belong to the same reading as the host; "Bearer two" here would mean that the
  // two were mixed.
  EXPECT_EQ(sent[0].header("Authorization"), std::optional<std::string>("Bearer one"));
}

// A required flag held in the host CLI's plug-in configuration ("tovrin-" and the flag's
// name) passes the check, and its stored value goes out.
TEST_F(AssetCommands, RequiredFlagFromThePluginConfiguration) {
  namespace fs = std::filesystem;
  // Prefers the first folder and falls back to the second when just the second exists. With
  // neither there, the first is kept and made below, so the test also works in an empty home.
  fs::path dir = fs::path(Home()) / ".dovarodozezi";
  if (!fs::exists(dir) && fs::exists(fs::path(Home()) / ".cindral")) dir = fs::path(Home()) / ".cindral";
  dir /= "plugins/tessel";
  fs::create_directories(dir);
  const fs::path config = dir / "config.json";
  // The key is the flag's name, type-name, behind the prefix. The temporary stream closes at the
  // end of the statement, so the file is complete before the program starts.
  std::ofstream(config) << R"({"tovrin-type-name":"data_asset"})";
  Route("GET", "/v2/asset_types/data_asset", Answer::Json(200, kType));
  // Leaves out --type-name, which `type get` is given in the table above; the value can come from
  // the configuration alone.
  Outcome o = RunOne({"type", "get", "--project-id", "p-1", "--output", "json"});
  // Removed right after the run and before any check. A fatal check returns from the test at once,
  // and a file left behind would go on supplying a type name to later runs in the same home.
  fs::remove(config);
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  ASSERT_EQ(o.api.size(), 1u);
  // The stored value stands in the path just as it would if the flag had been typed, so it is used
  // for the request and not merely for the check.
  EXPECT_EQ(o.api[0].target, "/v2/asset_types/data_asset?project_id=p-1");
}

}  // namespace
}  // namespace tessel::e2e
