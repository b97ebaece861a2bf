// Subflows and table definitions on the real program against the local platform: listings over
// pages, creates from files and from --column values, gets in each output form, deletes by id
// and by name, and the one connection a command's requests share.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakeplatform/velder_assets.h"
#include "plugin/commands/veljob/workspace_fixture.h"

namespace tessel::e2e {
namespace {

using nlohmann::json;

// Fixture that puts a store of subflows and table definitions behind the local platform, beside
// the catalog in listing_. Tests fill the store, run the program through In, and then judge both
// what the run printed or wrote and which requests reached the platform, read back with To, Last
// and CreatedEntity.
class VelJobVelderAssets : public VelJobWorkspace {
 public:
  static void SetUpTestSuite() {
    VelJobWorkspace::SetUpTestSuite();
    store_ = new fake::VelderAssetsStore();
  }
  static void TearDownTestSuite() {
    // The store is freed after the base's teardown has run, because Install ties it to the
    // platform in each SetUp and it has to outlive that use.
    VelJobWorkspace::TearDownTestSuite();
    delete store_;
    store_ = nullptr;
  }

 protected:
  void SetUp() override {
    VelJobWorkspace::SetUp();
    // One store serves the whole suite, so it is emptied before each test, or records of an
    // earlier one would turn up in exact listings and counts such as "Total: 5 Subflows". The
    // project p-1 is the one In puts on the command line.
    store_->Clear();
    store_->Install(Platform());
    AddProject("p-1", "Churn");
  }
  static void AddSubflow(const std::string& id, const std::string& name, json doc = json::object()) {
    store_->AddSubflow({.scope = "project_id=p-1", .id = id, .name = name, .body = std::move(doc)});
  }
  static void AddTabledef(const std::string& id, const std::string& name, json entity = json::object()) {
    store_->AddTabledef({.scope = "project_id=p-1", .id = id, .name = name, .body = std::move(entity)});
  }
  // Enters an asset in the catalog, which is apart from the store: AddSubflow alone leaves a
  // record that the listing shows and the catalog lacks. Tests use this to choose the lookup path,
  // and the type to present an id of the wrong kind, as f-1 with data_intg_flow to delete-subflow.
  static void Catalog(const std::string& id, const std::string& name, const std::string& type) {
    listing_->AddAsset({.scope = "project_id=p-1", .id = id, .name = name, .type = type});
  }
  // args[0] must be the command, because the project is inserted right behind it:
  // {"list-subflows", "--with-id"} runs as list-subflows -P p-1 --with-id. An empty vector would
  // make begin() + 1 invalid.
  static Outcome In(std::vector<std::string> args, Env env = {}) {
    args.insert(args.begin() + 1, {"-P", "p-1"});
    return VelJob(args, env);
  }
  // Picks requests by path but returns method and target, so the compared strings include the
  // query. They keep the order of o.api, which lets a test pin the sequence of pages and deletes.
  // The prefix also takes in paths below it, such as kSubflows + "/sf-1".
  static std::vector<std::string> To(const Outcome& o, const std::string& prefix) {
    std::vector<std::string> t;
    for (const auto& r : o.api)
      if (r.path.starts_with(prefix)) t.push_back(r.method + " " + r.target);
    return t;
  }
  // Walks o.api from the back, so of two deletes it yields the second. The pointer refers into o,
  // which must outlive its use. nullptr means that no such request was sent, and the tests of
  // refused input assert just that.
  static const fake::RecordedRequest* Last(const Outcome& o, const std::string& method, const std::string& prefix) {
    for (auto it = o.api.rbegin(); it != o.api.rend(); ++it)
      if (it->method == method && it->path.starts_with(prefix)) return &*it;
    return nullptr;
  }
  // Gives the whole posted body, entity and metadata both. With no POST it gives a null json, on
  // which operator[] with a key makes empty members instead of throwing, so that a caller's size
  // check fails with 0 against 1. The path is written out because kTabledefs is declared further
  // down.
  static json CreatedEntity(const Outcome& o) {
    const auto* post = Last(o, "POST", "/data_intg/v3/table_definitions");
    return post ? json::parse(post->body) : json();
  }
  inline static fake::VelderAssetsStore* store_ = nullptr;
};

constexpr const char* kSubflows = "/data_intg/v3/data_intg_flows/subflows";
constexpr const char* kTabledefs = "/data_intg/v3/table_definitions";

TEST_F(VelJobVelderAssets, SubflowsListedOverPages) {
  for (int i = 1; i <= 5; ++i) AddSubflow("sf-" + std::to_string(i), "sub" + std::to_string(i));
  // A page size of 2 for five records gives pages of 2, 2 and 1. The first request sends start
  // empty rather than leaving it out, the next ones carry 2 and 4, and the short last page is not
  // followed by a fourth request.
  Outcome o = In({"list-subflows"}, {{"VelderLimit", "2"}});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "...\nsub1\nsub2\nsub3\nsub4\nsub5\n\nTotal: 5 Subflows\n\nStatus code = 0\n");
  EXPECT_EQ(To(o, kSubflows), (std::vector<std::string>{
                                  "GET /data_intg/v3/data_intg_flows/subflows?limit=2&project_id=p-1&start=",
                                  "GET /data_intg/v3/data_intg_flows/subflows?limit=2&project_id=p-1&start=2",
                                  "GET /data_intg/v3/data_intg_flows/subflows?limit=2&project_id=p-1&start=4"}));
  Outcome ids = In({"list-subflows", "--with-id"});
  ASSERT_EQ(ids.run.status, 0) << ids.run.err;
  EXPECT_NE(ids.run.out.find("SubFlow Name|SubFlow ID\n------------|----------\nsub1        |sf-1\n"),
            std::string::npos)
      << ids.run.out;
  // The records go but the listing still answers. An empty project is a success with a total of 0,
  // not a failure.
  store_->Clear();
  Outcome none = In({"list-subflows"});
  ASSERT_EQ(none.run.status, 0) << none.run.err;
  EXPECT_EQ(none.run.out, "...\n\nTotal: 0 Subflows\n\nStatus code = 0\n");
}

TEST_F(VelJobVelderAssets, SubflowCreatedFromFile) {
  const std::string doc = WriteFile("sub.json", R"({"doc_type":"pipeline","id":"d-1","version":"3.0",
      "pipelines":[{"id":"p1","nodes":[{"id":"n1","op":"x"}]}]})");
  Outcome o = In({"create-subflow", "-n", "orders", "-f", doc});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "...\nsf-new-1\n\nStatus code = 0\n");
  const auto* post = Last(o, "POST", kSubflows);
  ASSERT_NE(post, nullptr);
  // The name travels in the query. The body is the file's document wrapped under pipeline_flows
  // with nothing added; both sides are parsed before comparing, so the order of members does not
  // count.
  EXPECT_EQ(post->target, std::string(kSubflows) + "?data_intg_subflow_name=orders&project_id=p-1");
  EXPECT_EQ(json::parse(post->body), json::parse(R"({"pipeline_flows":{"doc_type":"pipeline","id":"d-1",
      "pipelines":[{"id":"p1","nodes":[{"id":"n1","op":"x"}]}],"version":"3.0"}})"));

  struct Case {
    std::string file, context;
  };
  // A file that cannot be opened and one that opens but holds broken JSON carry different
  // contexts. In both cases no POST may go out, or the project would gain a subflow from content
  // the command had rejected.
  const Case refused[] = {
      {Home() + "/missing.json", "Error opening file '" + Home() + "/missing.json'"},
      {WriteFile("bad.json", "{"), "Error marshaling the file content"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.file);
    Outcome f = In({"create-subflow", "-n", "x", "-f", c.file});
    EXPECT_EQ(f.run.status, 1);
    EXPECT_NE(f.run.err.find("FAILED\n" + c.context + ":\n"), std::string::npos) << f.run.err;
    EXPECT_EQ(Last(f, "POST", kSubflows), nullptr);
  }
}

TEST_F(VelJobVelderAssets, SubflowReadInEachForm) {
  AddSubflow("sf-1", "orders", json{{"doc_type", "pipeline"}, {"id", "d-1"}});
  // With this entry the name resolves to sf-1 without the subflow listing, which is why the
  // requests checked below are a single GET of that id.
  Catalog("sf-1", "orders", "data_intg_subflow");
  Outcome j = In({"get-subflow", "-n", "orders", "--output", "json"});
  ASSERT_EQ(j.run.status, 0) << j.run.err;
  EXPECT_EQ(j.run.out, "{\n    \"doc_type\": \"pipeline\",\n    \"id\": \"d-1\"\n}\n");
  EXPECT_EQ(To(j, kSubflows), (std::vector<std::string>{std::string("GET ") + kSubflows + "/sf-1?project_id=p-1"}));
  Outcome whole = In({"get-subflow", "-N", "sf-1", "--output", "json", "--with-metadata"});
  ASSERT_EQ(whole.run.status, 0) << whole.run.err;
  EXPECT_TRUE(whole.run.out.starts_with("{\n    \"attachments\": {\n")) << whole.run.out;
  EXPECT_NE(whole.run.out.find("\n    \"metadata\": {\n        \"asset_id\": \"sf-1\","), std::string::npos)
      << whole.run.out;
  // The file is named after the name when --file-name is given empty.
  Outcome file = In({"get-subflow", "-n", "orders", "--output", "file", "--file-name", "", "--with-metadata"});
  ASSERT_EQ(file.run.status, 0) << file.run.err;
  EXPECT_EQ(file.run.out, "...\n");
  const std::string written = ReadText(Home() + "/orders.json");
  EXPECT_TRUE(written.starts_with("{\n    \"attachments\": {")) << written;
  // Standard output ends the JSON with a line break, as the first case shows; the file does not.
  EXPECT_FALSE(written.ends_with("\n"));
  Outcome unwritable =
      In({"get-subflow", "-N", "sf-1", "--output", "file", "--file-name", Home() + "/no/dir/s.json"});
  EXPECT_EQ(unwritable.run.status, 1);
  EXPECT_NE(unwritable.run.err.find("FAILED\nFailed to get Subflow information:\n"), std::string::npos)
      << unwritable.run.err;
  Outcome table = In({"get-subflow", "-N", "sf-1"});
  ASSERT_EQ(table.run.status, 0) << table.run.err;
  EXPECT_NE(table.run.out.find("attachments"), std::string::npos) << table.run.out;
  EXPECT_TRUE(table.run.out.ends_with("\nStatus code = 0\n")) << table.run.out;
  // Not in the catalog, nor in the listing: every page read, then the lookup's failure.
  Outcome missing = In({"get-subflow", "-n", "Orders", "--output", "json"});
  EXPECT_EQ(missing.run.status, 1);
  EXPECT_TRUE(
      missing.run.err.ends_with(Failure("Error running veljob: Finding Subflow", "Failed to find the Subflow Orders")))
      << missing.run.err;
}

TEST_F(VelJobVelderAssets, SubflowsDeletedIdsBeforeNames) {
  // The catalog knows a and b but not c, so c has to be found through the listing, which explains
  // the one GET below. An id is checked for its kind as well, as f-1 shows at the end, so sf-1 and
  // sf-2 are entered with theirs.
  AddSubflow("sf-1", "a");
  AddSubflow("sf-2", "b");
  AddSubflow("sf-3", "c");
  Catalog("sf-1", "a", "data_intg_subflow");
  Catalog("sf-2", "b", "data_intg_subflow");
  Catalog("f-1", "flow", "data_intg_flow");
  Outcome o = In({"delete-subflow", "-n", "c", "-N", "sf-1", "-N", "sf-2"});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out,
            "...\nDeleted Subflow ID:  sf-1\nDeleted Subflow ID:  sf-2\nDeleted Subflow:  c\n\nStatus code =  0\n");
  // Every name is looked up before anything is deleted; the ids' delete still goes first.
  EXPECT_EQ(To(o, kSubflows), (std::vector<std::string>{
                                  std::string("GET ") + kSubflows + "?limit=100&project_id=p-1&start=",
                                  std::string("DELETE ") + kSubflows + "?id=sf-1%2Csf-2&project_id=p-1",
                                  std::string("DELETE ") + kSubflows + "?id=sf-3&project_id=p-1"}));
  EXPECT_TRUE(store_->Subflows().empty());

  // An id of another kind fails as a name not found does.
  AddSubflow("sf-4", "d");
  // The catalog has f-1 as a flow, so delete-subflow must not touch it. The failure sets status 1
  // but does not stop the rest: d is still deleted.
  Outcome other = In({"delete-subflow", "-N", "f-1", "-n", "d"});
  EXPECT_EQ(other.run.status, 1);
  EXPECT_TRUE(other.run.out.ends_with("Failed to find Subflow:  f-1\nDeleted Subflow:  d\n")) << other.run.out;
  Outcome nothing = In({"delete-subflow"});
  EXPECT_EQ(nothing.run.status, 0) << nothing.run.err;
  EXPECT_TRUE(nothing.run.out.starts_with("No subflows specified to delete\n")) << nothing.run.out;
}

TEST_F(VelJobVelderAssets, ColumnForms) {
  // What a column gets with no attribute part: zeros and false throughout. Once an attribute is
  // given, the others take defaults instead: length 100 (6 for Numeric), scale 0, nullable true,
  // signed false. So String:c:length=20 comes out nullable while String:CUSTNAME does not.
  const json no_attrs = {{"length", 0}, {"scale", 0}, {"nullable", false}, {"signed", false}};
  auto type = [](int length, int scale, bool nullable, bool is_signed) {
    return json{{"length", length}, {"scale", scale}, {"nullable", nullable}, {"signed", is_signed}};
  };
  struct Case {
    std::string column, name;
    json type;
  };
  // In "scale=2, length=12" the second key is " length" with its blank, which is passed over like
  // the unknown color, so the length stays 100. A repeated key takes its last value:
  // scale=3,scale=4 gives 4. Booleans may be written F or 1, a number may carry a plus sign, and
  // blanks and quotes around type and name are removed.
  const Case cases[] = {
      {"String:CUSTNAME", "CUSTNAME", no_attrs},
      {"String:c:nullable=false", "c", type(100, 0, false, false)},
      {"String:c:length=20", "c", type(20, 0, true, false)},
      {"Numeric:p1:scale=2,length=12", "p1", type(12, 2, true, false)},
      {"Numeric:p1:scale=2", "p1", type(6, 2, true, false)},
      {"Decimal:p1:scale=2,length=12", "p1", type(12, 2, true, false)},
      {"Decimal:p1:scale=2, length=12", "p1", type(100, 2, true, false)},
      {"Date:d:nullable=F,signed=1", "d", type(100, 0, false, true)},
      {"Time:t:length=+8", "t", type(8, 0, true, false)},
      {"Timestamp:ts:color=red,scale=3,scale=4", "ts", type(100, 4, true, false)},
      {" \"General\" : \"my col\" ", "my col", no_attrs},
      {"General::", "", no_attrs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    Outcome o = In({"create-tabledef", "-n", "t", "-v", c.column});
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    const json columns = CreatedEntity(o)["entity"]["data_asset"]["columns"];
    // The count is asserted before columns[0] is read, since indexing a const json array past its
    // end is undefined.
    ASSERT_EQ(columns.size(), 1u) << columns;
    EXPECT_EQ(columns[0]["name"], c.name);
    EXPECT_EQ(columns[0]["type"], c.type);
  }
  struct Bad {
    std::string column, error;
  };
  // Type names are matched by case, so string is refused though String is known. In Time:c1:a:b
  // the text after the second colon stays whole as the attribute a:b. An attribute without an
  // equals sign is a format error, one with an unreadable value a parse error.
  const Bad refused[] = {
      {"Varchar:c1", "Invalid type specified Varchar:c1"},
      {"nocolon", "Invalid type specified nocolon"},
      {"string:c1", "Invalid type specified string:c1"},
      {"Decimal:p1:scale=two", "Failed to parse column attributes scale=two"},
      {"Decimal:p1:nullable=yes", "Failed to parse column attributes nullable=yes"},
      {"Decimal:p1:scale", "Incorrectly formatted column attribute scale"},
      {"Time:c1:a:b", "Incorrectly formatted column attribute a:b"},
  };
  for (const Bad& b : refused) {
    SCOPED_TRACE(b.column);
    // A good column stands in front of the bad one: a single refused column holds back the whole
    // definition, not just itself.
    Outcome f = In({"create-tabledef", "-n", "t", "-v", "String:ok", "-v", b.column});
    EXPECT_EQ(f.run.status, 1);
    EXPECT_TRUE(f.run.err.ends_with(Failure("Error parsing column", b.error))) << f.run.err;
    EXPECT_EQ(Last(f, "POST", kTabledefs), nullptr);
  }
}

TEST_F(VelJobVelderAssets, TabledefCreatedWithDefaultProperties) {
  Outcome o = In({"create-tabledef", "-n", "cust", "--description", "the customers", "-v", "String:a", "-v",
                  "Numeric:b:length=3"});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "...\ntd-new-1\n\nStatus code = 0\n");
  const auto* post = Last(o, "POST", kTabledefs);
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(post->target, std::string(kTabledefs) + "?project_id=p-1");
  // Both columns get this same block whatever their type or place: field_pos and key_position are
  // 1 for b too. The values are literal, down to data_element being the string "null" and
  // description a single blank.
  const json properties = json::parse(R"({"Maps from input column":"","MisFieldProperties":"","data_element":"null",
      "description":" ","display_size":0,"extended":"","extended_precision":0,"field_pos":1,"key_position":1,
      "level_no":0,"occurs":0,"occurs_varying":0,"pad_char":"","primary_key":false,"sign_option":0,"sqltype":1,
      "tagged_subrec":0,"vel_data_type":"Ostrav.QUEUENAME","vel_scd_purpose":0,"vel_sync_indicator":0})");
  ASSERT_EQ(properties.size(), 20u);
  json expected = {
      {"entity",
       {{"column_info", json::object()},
        {"data_asset",
         {{"additionalProperties", json::object()},
          {"columns",
           {{{"name", "a"},
             {"properties", properties},
             {"type", {{"length", 0}, {"scale", 0}, {"nullable", false}, {"signed", false}}}},
            {{"name", "b"},
             {"properties", properties},
             {"type", {{"length", 3}, {"scale", 0}, {"nullable", true}, {"signed", false}}}}}}}},
        {"data_definition", json::object()},
        {"vel_info", json::object()}}},
      {"metadata", {{"description", "the customers"}, {"name", "cust"}}}};
  EXPECT_EQ(json::parse(post->body), expected);
  // The properties go out with their keys in byte order, the entity's members in their own.
  EXPECT_NE(post->body.find(R"("properties":{"Maps from input column":"","MisFieldProperties":"","data_element")"),
            std::string::npos)
      << post->body;
  EXPECT_NE(post->body.find(R"({"entity":{"column_info":{},"data_asset":{"additionalProperties":{},"columns":[)"),
            std::string::npos)
      << post->body;

  // Without columns or description: an empty list and an empty description.
  Outcome bare = In({"create-tabledef", "-n", "empty"});
  ASSERT_EQ(bare.run.status, 0) << bare.run.err;
  EXPECT_EQ(CreatedEntity(bare), json::parse(R"({"entity":{"column_info":{},"data_asset":{"additionalProperties":{},
      "columns":[]},"data_definition":{},"vel_info":{}},"metadata":{"description":"","name":"empty"}})"));

  // A file wins over the columns; its entity goes out with the members the records know.
  const std::string file = WriteFile("td.json", R"({"column_info":{"x":1},"data_asset":{"additionalProperties":[],"columns":[
      {"name":"f","type":{"length":5}}],"mime_type":"text/csv","unknown":true},"data_definition":{},
      "vel_info":{"record_level":{"a":"b"}}})");
  // Bad:col would be refused as a column, so status 0 shows that -v is not checked when -f is
  // given. In the posted entity unknown is dropped, mime_type is kept, and the column that had no
  // properties gets them as null, while its type stays as short as the file had it.
  Outcome from_file = In({"create-tabledef", "-n", "filed", "-f", file, "-v", "Bad:col"});
  ASSERT_EQ(from_file.run.status, 0) << from_file.run.err;
  EXPECT_EQ(CreatedEntity(from_file)["entity"], json::parse(R"({"column_info":{"x":1},"data_asset":{
      "additionalProperties":[],"columns":[{"name":"f","properties":null,"type":{"length":5}}],
      "mime_type":"text/csv"},"data_definition":{},"vel_info":{"record_level":{"a":"b"}}})"));
  // [1] is valid JSON but no object, and is refused with the same context as broken JSON.
  Outcome bad = In({"create-tabledef", "-n", "x", "-f", WriteFile("bad.json", "[1]")});
  EXPECT_EQ(bad.run.status, 1);
  EXPECT_NE(bad.run.err.find("FAILED\nError marshaling the file content:\n"), std::string::npos) << bad.run.err;
  EXPECT_EQ(Last(bad, "POST", kTabledefs), nullptr);
}

TEST_F(VelJobVelderAssets, TabledefsListedReadAndDeleted) {
  // This entity has two of the four members. The JSON output further down shows the others,
  // data_asset and vel_info, as null rather than leaving them out.
  AddTabledef("td-1", "cust", json{{"column_info", json::object()}, {"data_definition", {{"k", "v"}}}});
  AddTabledef("td-2", "orders");
  AddTabledef("td-3", "x");
  Outcome list = In({"list-tabledefs"}, {{"TableDefinitionLimit", "1"}});
  ASSERT_EQ(list.run.status, 0) << list.run.err;
  EXPECT_EQ(list.run.out, "...\ncust\norders\nx\n\nTotal: 3 Table Definitions\n\nStatus code = 0\n");
  // Three records at a page size of 1 take three requests, with none for an empty page at the end.
  EXPECT_EQ(To(list, kTabledefs).size(), 3u);

  // A one-character name never asks the catalog; the listing finds it.
  Outcome one = In({"get-tabledef", "-n", "x", "--output", "json"});
  ASSERT_EQ(one.run.status, 0) << one.run.err;
  for (const auto& r : one.api) EXPECT_EQ(r.path.find("/search"), std::string::npos) << r.path;

  Outcome j = In({"get-tabledef", "-n", "cust", "--output", "json"});
  ASSERT_EQ(j.run.status, 0) << j.run.err;
  EXPECT_EQ(j.run.out,
            "{\n    \"column_info\": {},\n    \"data_asset\": null,\n    \"data_definition\": {\n"
            "        \"k\": \"v\"\n    },\n    \"vel_info\": null\n}\n");
  // get-tabledef has the core's --output-file: what the core prints (the answer's table) goes
  // to that file, the job tool's status line to standard output.
  const std::string out_file = Home() + "/out.txt";
  Outcome to_file = In({"get-tabledef", "-N", "td-1", "--output-file", out_file});
  ASSERT_EQ(to_file.run.status, 0) << to_file.run.err;
  EXPECT_EQ(to_file.run.out, "\nStatus code = 0\n");
  EXPECT_EQ(ReadText(out_file), "...\n           \nentity     <Nested Object>\nmetadata   <Nested Object>\n");
  Outcome no_output_file = In({"create-tabledef", "-n", "x", "--output-file", out_file});
  EXPECT_EQ(no_output_file.run.status, 1);
  EXPECT_NE(no_output_file.run.err.find("unknown flag: --output-file"), std::string::npos) << no_output_file.run.err;
  // Read by id, the file is named after the id, td-1.json, although the definition is called cust;
  // orders.json in the subflow test came from a read by name.
  Outcome written = In({"get-tabledef", "-N", "td-1", "--output", "file", "--file-name", ""});
  ASSERT_EQ(written.run.status, 0) << written.run.err;
  EXPECT_TRUE(ReadText(Home() + "/td-1.json").starts_with("{\n    \"column_info\": {}")) << ReadText(Home() + "/td-1.json");
  Outcome unwritable = In({"get-tabledef", "-N", "td-1", "--output", "file", "--file-name", Home() + "/no/dir/t"});
  EXPECT_EQ(unwritable.run.status, 1);
  EXPECT_NE(unwritable.run.err.find("FAILED\nFailed to get Table Definition:\n"), std::string::npos)
      << unwritable.run.err;

  Catalog("td-1", "cust", "data_definition");
  Catalog("ps-1", "set", "parameter_set");
  // The catalog has ps-1 as a parameter_set, so it counts as not found, like zz, which exists
  // nowhere. Within ids and within names, failures are reported ahead of deletions and do not hold
  // them back. A name given twice is not folded: orders prints two lines and its id is sent twice.
  Outcome del = In({"delete-tabledef", "-N", "td-1", "-N", "ps-1", "-n", "orders", "-n", "zz", "-n", "orders"});
  EXPECT_EQ(del.run.status, 1);
  EXPECT_EQ(del.run.out,
            "...\nFailed to find TableDef:  ps-1\nDeleted TableDef ID:  td-1\nFailed to find TableDef:  zz\n"
            "Deleted TableDef:  orders\nDeleted TableDef:  orders\n");
  const auto* second = Last(del, "DELETE", kTabledefs);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->target, std::string(kTabledefs) + "?id=td-2%2Ctd-2&project_id=p-1");
  ASSERT_EQ(store_->Tabledefs().size(), 1u);
  Outcome nothing = In({"delete-tabledef"});
  EXPECT_EQ(nothing.run.status, 0) << nothing.run.err;
  EXPECT_TRUE(nothing.run.out.starts_with("No Table Definitions specified to delete\n")) << nothing.run.out;
}

// The requests of one command to a service go over one connection: more pages, or more names
// looked up and deleted, open no more connections.
TEST_F(VelJobVelderAssets, OneConnectionPerCommand) {
  for (int i = 1; i <= 5; ++i) AddTabledef("td-" + std::to_string(i), "t" + std::to_string(i));
  // The platform's counter runs on across commands, so the difference around one run is that run's
  // share. The status is checked with EXPECT_EQ because ASSERT_EQ returns without a value, which a
  // lambda returning size_t cannot do.
  auto connections = [&](std::vector<std::string> args, const std::string& limit) {
    const size_t before = Platform().AcceptedConnections();
    Outcome o = In(std::move(args), {{"TableDefinitionLimit", limit}});
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    return Platform().AcceptedConnections() - before;
  };
  EXPECT_EQ(connections({"list-tabledefs"}, "1"), connections({"list-tabledefs"}, "100"));
  // The operands of EXPECT_EQ may run in either order, so the two deletes use different names. The
  // count of 1 afterwards, for t5, shows that both really deleted.
  EXPECT_EQ(connections({"delete-tabledef", "-n", "t1", "-n", "t2", "-n", "t3"}, "1"),
            connections({"delete-tabledef", "-n", "t4"}, "100"));
  EXPECT_EQ(store_->Tabledefs().size(), 1u);
}

// The help of each command: its long text, its usage line, its own flags' texts.
TEST_F(VelJobVelderAssets, HelpTexts) {
  const std::string scope = "{{--project PROJECT | --project-id PROJID} | {--space SPACE | --space-id SPACEID}}";
  const std::string paramset = " {--paramset PARAMSET | --paramset-id PARAMSETID}";
  struct Case {
    std::string command;
    std::vector<std::string> texts;
  };
  // The texts are searched for as substrings and their spacing counts: the two blanks before
  // [--value in the usage of update-paramset-valueset, and the blank before the line break in that
  // of delete-paramset-valueset, are part of what is expected.
  const Case cases[] = {
      {"create-subflow",
       {"Create a Subflow with a given name in a project.", "create-subflow " + scope + " --name NAME --pipeline-file FILENAME",
        "Name of file that contains pipelines to create the Subflow."}},
      {"list-subflows", {"List all Subflows in a project.", "list-subflows " + scope + " [--sort | --sort-by-time] [--with-id]"}},
      {"get-subflow", {"Get a Subflow with a given name in a project.", "ID of the Subflow.",
                       "Fully qualified name of the output file."}},
      {"delete-subflow", {"Delete a Subflow with a given name in a project.",
                          "delete-subflow " + scope + " {--name NAME | --id ID}..."}},
      {"create-tabledef", {"Create Table Definition in a given project.", "Description of the Table Definition.",
                           "[--column type:name:columnattribute...]",
                           "Attribute format is comma separated list ex: nullable=true,length=120,scale=2,signed=true"}},
      {"list-tabledefs", {"List Table Definition from a given project."}},
      {"get-tabledef", {"Get Table Definition from a given project by name.", "Input file with list of Parameters.",
                        "--output-file"}},
      {"delete-tabledef", {"Delete Table Definition from a given project by name.", "ID of the Table Definition."}},
      {"create-paramset-valueset",
       {"Create a new ValueSet for a given ParameterSet.",
        "create-paramset-valueset " + scope + paramset + " --name NAME [--file-name FILENAME] [--value name=value ...]",
        "Value in a ValueSet specified as name-value pair ex: --value field1=value1 --value field2=value2.",
        "Filename that contains ValueSet definition."}},
      {"get-paramset-valueset", {"Get a ValueSet for a given ParameterSet.", "Name of the ValueSet."}},
      {"list-paramset-valuesets", {"List of ValueSets for a given ParameterSet.", "Name of the Parameter Set."}},
      {"delete-paramset-valueset",
       {"Delete a ValueSet for a given ParameterSet.", "delete-paramset-valueset " + scope + paramset + " --name NAME \n"}},
      {"update-paramset-valueset",
       {"Update a ValueSet for a given ParameterSet.", "--name NAME [--to-name RENAME]  [--value name=value ...]",
        "Name to which the current name of the ValueSet is renamed."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // VelJob is called directly, as In would add -P p-1 to the command line; help has to come
    // without a project.
    Outcome o = VelJob({c.command, "--help"});
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    for (const auto& t : c.texts) EXPECT_NE(o.run.out.find(t), std::string::npos) << t << "\n" << o.run.out;
  }
  // get-tabledef alone of the four takes the core's --output-file.
  Outcome other = VelJob({"get-subflow", "--help"});
  EXPECT_EQ(other.run.out.find("--output-file"), std::string::npos) << other.run.out;
}

}  // namespace
}  // namespace tessel::e2e
