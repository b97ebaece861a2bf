// Generic data-integration assets and the build-stage commands on the real program against the
// local platform: listings by section, gets by name and id in each output form, the creation
// payload, the delete shape's outcomes, and the build-stage archive with its attachments.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakeplatform/generic_assets.h"
#include "lib/zip/archive.h"
#include "plugin/commands/veljob/workspace_fixture.h"

namespace tessel::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using AssetItem = fake::GenericAssetsStore::Item;

// Type given to the assets that count as build stages here. It is also the folder of their entries
// in an exported archive, such as "data_intg_build_stage/merge.json".
constexpr const char* kBuildStage = "data_intg_build_stage";

// Unpacks an archive held in memory into (name, bytes) pairs in stored order, so a test can
// compare both the set of entries and their sequence. An archive that does not open gives one
// marker pair carrying the error text, which then shows up in the failed comparison.
std::vector<std::pair<std::string, std::string>> ZipEntries(const std::string& zip) {
  std::vector<std::pair<std::string, std::string>> out;
  auto a = lib::zip::Archive::FromBuffer(zip);
  if (!a) return {{"unreadable", a.error().message()}};
  for (uint64_t i = 0; i < a->Count(); ++i) {
    auto e = a->At(i);
    auto s = a->Open(i);
    // One bad entry discards the entries gathered so far, so a partly readable archive cannot pass
    // for a shorter good one.
    if (!e || !s) return {{"unreadable entry", ""}};
    std::string bytes;
    char buf[4096];
    for (;;) {
      auto n = (*s)->Read(buf, sizeof buf);
      if (!n || *n == 0) break;
      // Only the bytes this read returned are appended: the buffer keeps leftovers of the previous
      // chunk behind a short one.
      bytes.append(buf, *n);
    }
    out.emplace_back(e->name, std::move(bytes));
  }
  return out;
}

// Fixture for the asset commands: the base workspace plus a space, with helpers that run a command
// in project p-1 and pick out the requests it made.
class VelJobAssets : public VelJobAssetWorkspace {
 protected:
  void SetUp() override {
    VelJobAssetWorkspace::SetUp();
    // Gives the tests that pass -S s-1 a scope to name; the others stay in the project.
    spaces_->Add("s-1", "Scoring");
  }
  // Runs a command with the project scope placed right behind its name: {"get-asset", "--id",
  // "b-1"} becomes {"get-asset", "-P", "p-1", "--id", "b-1"}. The list must hold at least the
  // command name, since the insertion point is one past the first element. Tests of another scope
  // call VelJob directly.
  static Outcome In(std::vector<std::string> args, Env env = {}) {
    args.insert(args.begin() + 1, {"-P", "p-1"});
    return VelJob(args, env);
  }
  // Full targets, query included, of the requests with this method whose path starts with the
  // prefix, in the order they are recorded. A prefix also takes in longer paths, so kAssetsPath
  // matches both a listing and the read of a single asset.
  static std::vector<std::string> To(const Outcome& o, const std::string& method, const std::string& prefix) {
    std::vector<std::string> t;
    for (const auto& r : o.api)
      if (r.method == method && r.path.starts_with(prefix)) t.push_back(r.target);
    return t;
  }
};

TEST_F(VelJobAssets, ListAssetsBySection) {
  Add({.id = "b-1", .name = "cleanse", .type = kBuildStage});
  Add({.id = "b-2", .name = "merge", .type = kBuildStage});
  Add({.id = "d-1", .name = "sales", .type = "data_intg_data_set"});
  // Has no section in the full listing, which therefore totals 3 with four assets added. It is
  // reached only by asking for its type with -t.
  Add({.id = "x-1", .name = "odd", .type = "some_other_type"});
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    std::string out;
    // Compared in its percent-encoded form: %2B is "+", %3C is "<" and %3E is ">", so the default
    // reads +asset.name<string>.
    std::string sort;  // the sort every listing asks for
    // How many listing requests are expected: 11 when no type is given, 1 with -t. Types without
    // assets still cost a request but print no section.
    size_t listings;
  };
  const Case cases[] = {
      {"every type, in the table's order", {},
       "...\n------------\nBuild Stages\n------------\n  cleanse\n  merge\n-------\nDataSet\n-------\n  sales\n"
       "\nTotal: 3 assets\n\nStatus code = 0\n",
       "%2Basset.name%3Cstring%3E", 11},
      {"newest first asks by creation time", {"--sort-by-time"}, "", "-asset.created_at%3Cstring%3E", 11},
      {"one type", {"-t", "data_intg_data_set"},
       "...\n-------\nDataSet\n-------\n  sales\n\nTotal: 1 assets\n\nStatus code = 0\n", "%2Basset.name%3Cstring%3E",
       1},
      {"a type outside the table", {"-t", "some_other_type"},
       "...\n------\nAssets\n------\n  odd\n\nTotal: 1 assets\n\nStatus code = 0\n", "%2Basset.name%3Cstring%3E", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"list-assets"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = In(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    // An empty expectation skips the output check; the --sort-by-time case is judged by its
    // requests alone.
    if (!c.out.empty()) { EXPECT_EQ(o.run.out, c.out); }
    const auto listed = To(o, "GET", kAssetsPath);
    EXPECT_EQ(listed.size(), c.listings);
    // Each listing has to carry the sort, not just the first one, or single sections would come
    // out in another order.
    for (const auto& t : listed) EXPECT_NE(t.find("sort=" + c.sort), std::string::npos) << t;
  }
  // A failing listing: no total, the sections before it stay.
  Route("GET", kAssetsPath, Answer::Json(500, R"({"errors":[{"message":"down"}]})"));
  // The 500 is routed only after the table has run, because it answers the same path the
  // successful cases list from.
  Outcome failed = In({"list-assets"});
  EXPECT_EQ(failed.run.status, 1);
  EXPECT_TRUE(failed.run.err.ends_with(Failure("Failed to list assets", "down"))) << failed.run.err;
  EXPECT_EQ(failed.run.out.find("Total"), std::string::npos);
}

TEST_F(VelJobAssets, GetAssetByNameOrId) {
  // The angle brackets in the entity are there to show how printing escapes them.
  Add({.id = "b-1", .name = "cleanse", .type = kBuildStage, .entity = json{{"k", "<v>"}}, .description = "d"});
  const std::string entity = "{\n    \"k\": \"\\u003cv\\u003e\"\n}";
  // The catalog's search over every generic type: a near name first, then the exact one.
  Route("POST", "/v2/asset_types/asset/search",
        Answer::Json(200, json{{"total_rows", 2},
                               {"results", json::array({json{{"metadata", {{"name", "cleanse2"}, {"asset_id", "b-0"}}}},
                                                        json{{"metadata", {{"name", "cleanse"}, {"asset_id", "b-1"}}}}})}}
                              .dump()));
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    std::string out;  // empty: the table form, checked by its status line
  };
  // The case without a type goes through the search routed above, whose first hit is cleanse2 with
  // id b-0. Taking the first result instead of the exact name would ask for an asset that was
  // never added.
  const Case cases[] = {
      {"by id, json", {"--id", "b-1", "--output", "json"}, entity + "\n"},
      {"by name with its type", {"-n", "cleanse", "-t", kBuildStage, "--output", "json"}, entity + "\n"},
      {"by name over every type", {"-n", "cleanse", "--output", "json"}, entity + "\n"},
      {"table", {"--id", "b-1"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"get-asset"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = In(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    if (c.out.empty())
      EXPECT_TRUE(o.run.out.ends_with("\nStatus code = 0\n")) << o.run.out;
    else
      EXPECT_EQ(o.run.out, c.out);
  }
  // With metadata into a file named after the asset.
  const std::string file = Home() + "/cleanse.json";
  Outcome f = In({"get-asset", "-n", "cleanse", "--output", "file", "-f", file, "--with-metadata"});
  ASSERT_EQ(f.run.status, 0) << f.run.err;
  EXPECT_EQ(f.run.out, "...\n") << "nothing after the prologue";
  // Parsing undoes any escaping, so the entity's value is compared below as plain <v>, unlike the
  // text comparison above.
  const json whole = json::parse(ReadText(file));
  EXPECT_EQ(whole["metadata"]["name"], "cleanse");
  EXPECT_EQ(whole["entity"]["k"], "<v>");
  EXPECT_FALSE(whole.contains("attachments")) << "none: left out";

  // The name query quotes the name.
  bool quoted = false;
  // Looping over a member of the returned temporary keeps the whole Outcome alive until the loop
  // ends. Only the request matters here: the routed search holds no asset called "a b", and the
  // command's status is not checked. The backslashes in the pattern belong to the JSON body, where
  // the inner quotes are escaped.
  for (const auto& r : In({"get-asset", "-n", "a b", "--output", "json"}).api)
    if (r.decoded_body.find(R"(asset.name:(\"a b\"))") != std::string::npos) quoted = true;
  EXPECT_TRUE(quoted);

  // A type the command does not accept is refused even though an asset of that name exists.
  Outcome bad = In({"get-asset", "-n", "cleanse", "-t", "data_intg_flow"});
  EXPECT_EQ(bad.run.status, 1);
  EXPECT_TRUE(bad.run.err.ends_with(Failure("Error creating Asset", "Invalid AssetType: data_intg_flow"))) << bad.run.err;
}

// An entity's numbers print as the service sent them, those no double holds too.
TEST_F(VelJobAssets, GetAssetKeepsTheServicesNumbers) {
  // An id of its own: the platform's routes outlast the test.
  Route("GET", "/data_intg/v3/assets/b-num",
        Answer::Json(200, R"({"metadata":{"asset_id":"b-num","name":"numbers","asset_type":"data_intg_build_stage"},)"
                          R"("entity":{"big":18446744073709551616,"huge":-1e400,"exact":123.4500000000000000001,"n":2}})"));
  // The values are chosen to break a parse into native numbers: 18446744073709551616 is 2^64, one
  // more than an unsigned 64-bit integer holds, -1e400 lies beyond the range of a double, and
  // 123.4500000000000000001 has more digits than a double keeps.
  Outcome o = In({"get-asset", "--id", "b-num", "--output", "json"});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  // The digits are unchanged but the members are sorted by name: "exact" now stands before "huge",
  // which the service sent first.
  EXPECT_EQ(o.run.out, "{\n    \"big\": 18446744073709551616,\n    \"exact\": 123.4500000000000000001,\n"
                       "    \"huge\": -1e400,\n    \"n\": 2\n}\n");
}

TEST_F(VelJobAssets, BuildStageShapes) {
  Add({.id = "b-1", .name = "cleanse", .type = kBuildStage});
  Add({.id = "b-2", .name = "merge", .type = kBuildStage});
  Add({.id = "d-1", .name = "sales", .type = "data_intg_data_set"});
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out;
    // Compared as a whole list, so an empty one states that no DELETE was sent.
    std::vector<std::string> deleted;  // the DELETE targets
  };
  // The cases share one store and run in order. Naming nothing is a success with a message; an id
  // of a data set is treated as not found, so d-1 is never deleted; a missing name makes the
  // status 1 but does not stop the deletion of the stage that was found.
  const Case cases[] = {
      {"nothing named", {"delete-build-stage"}, 0, "...\nNo build stage specified to delete\n\nStatus code =  0\n", {}},
      {"an id of another kind", {"delete-build-stage", "--id", "d-1"}, 1, "...\nFailed to find Build Stage ID:  d-1\n",
       {}},
      {"two names, one missing", {"delete-build-stage", "-n", "cleanse", "-n", "nope"}, 1,
       "...\nFailed to find Build Stage:  nope\nDeleted Build Stage:  cleanse\n",
       {"/data_intg/v3/assets?asset_ids=b-1&project_id=p-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = In(c.args);
    EXPECT_EQ(o.run.status, c.status) << o.run.err;
    // The order of lines counts: "nope" is given after "cleanse" yet reported before the deletion,
    // so names are looked up before anything is deleted.
    EXPECT_EQ(o.run.out, c.out);
    EXPECT_EQ(To(o, "DELETE", kAssetsPath), c.deleted);
  }
  // One stage by id and by name: the id deletes it, the name is then not found.
  Outcome both = In({"delete-build-stage", "--id", "b-2", "-n", "merge"});
  EXPECT_EQ(both.run.status, 1);
  EXPECT_EQ(both.run.out, "...\nDeleted Build Stage ID:  b-2\nFailed to find Build Stage:  merge\n");

  Add({.id = "b-3", .name = "join", .type = kBuildStage, .entity = json{{"op", "join"}}});
  Outcome get = In({"get-build-stage", "-n", "join", "--output", "json"});
  ASSERT_EQ(get.run.status, 0) << get.run.err;
  EXPECT_EQ(get.run.out, "{\n    \"op\": \"join\"\n}\n");
  Outcome table = In({"get-build-stage", "--id", "b-3"});
  ASSERT_EQ(table.run.status, 0) << table.run.err;
  EXPECT_TRUE(table.run.out.ends_with("\nStatus code = 0\n")) << table.run.out;

  // The creation payload: the file's text as one string, the description always there.
  const std::string entity_text = "{\"op\": \"<x>\"}\n";
  // The angle brackets and the final newline would be changed by parsing and reprinting, so they
  // show that the text travels untouched.
  const std::string path = WriteFile("stage.json", entity_text);
  Outcome created = In({"create-build-stage", "-n", "new", "-f", path});
  ASSERT_EQ(created.run.status, 0) << created.run.err;
  EXPECT_EQ(created.run.out, "...\nnew-1\n\nStatus code = 0\n");
  // Stays empty when no creation was sent, in which case the parse below throws and fails the
  // test.
  std::string body;
  for (const auto& r : created.api)
    if (r.method == "POST" && r.path == kAssetsPath) body = r.body;
  const json payload = json::parse(body);
  // The entity is a JSON string holding the file's text, not a nested object.
  EXPECT_EQ(payload["entity"], entity_text);
  EXPECT_EQ(payload["description"], "");
  // Member order is checked on the raw body because the parsed json object sorts its keys. The 15
  // characters are exactly {"asset_type":" up to the opening quote of the value.
  EXPECT_EQ(body.substr(0, 15), "{\"asset_type\":\"") << "members in order: asset_type, description, entity, name";
  EXPECT_LT(body.find("\"description\""), body.find("\"entity\""));
  EXPECT_LT(body.find("\"entity\""), body.find("\"name\""));

  // With the store emptied, the listing shows no section at all, only the total.
  store_->Clear();
  Outcome empty = In({"list-build-stages"});
  ASSERT_EQ(empty.run.status, 0) << empty.run.err;
  EXPECT_EQ(empty.run.out, "...\n\nTotal: 0 build-stages\n\nStatus code = 0\n");

  // Calls VelJob directly, since In would add a third scope to the two that are meant to clash.
  Outcome two = VelJob({"list-build-stages", "-p", "Churn", "-S", "s-1"});
  EXPECT_EQ(two.run.status, 1);
  EXPECT_NE(two.run.err.find("Only one of"), std::string::npos) << two.run.err;
  // Requests to other paths are tolerated; a listing of assets is not.
  EXPECT_TRUE(two.api.empty() || To(two, "GET", kAssetsPath).empty());
}

// Stages that name one library write it once: one entry a name.
TEST_F(VelJobAssets, ALibraryOfSeveralStagesIsWrittenOnce) {
  // The three libraries share the name n-1 but differ in id and bytes, so only the name can make
  // them one entry.
  for (const char* id : {"s-1", "s-2", "s-3"})
    Add({.id = id, .name = std::string("stage-") + id, .type = kBuildStage,
         .attachments = {{.id = std::string("a-") + id, .name = "n-1", .bytes = std::string("lib of ") + id}}});
  const std::string target = Home() + "/once.zip";
  // The name is a pattern here, and "." matches all three stages.
  Outcome o = In({"export-build-stage", "-n", ".", "-f", target});
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  std::vector<std::string> names;
  for (const auto& [n, _] : ZipEntries(ReadText(target))) names.push_back(n);
  // The library follows the first stage that carries it and is not repeated after the other two;
  // the manifest closes the archive.
  EXPECT_EQ(names, (std::vector<std::string>{"data_intg_build_stage/stage-s-1.json", "custom_stage_library/n-1",
                                             "data_intg_build_stage/stage-s-2.json", "data_intg_build_stage/stage-s-3.json",
                                             "Velder-README.json"}));
}

TEST_F(VelJobAssets, BuildStageArchive) {
  // One attachment of each sort: a named binary one, one without a name and one whose download is
  // made to fail. The literal is split after \x7f because the E of ELF would otherwise be read as
  // another hex digit, and the length 6 keeps the zero byte and the x after it.
  Add({.id = "b-1",
       .name = "cleanse",
       .type = kBuildStage,
       .entity = json{{"op", "c"}},
       .attachments = {{.id = "a-1", .name = "lib.so", .bytes = std::string("\x7f" "ELF\0x", 6)},
                       {.id = "a-2", .name = std::nullopt, .bytes = "unnamed"},
                       {.id = "a-gone", .name = "gone.so", .bytes = ""}}});
  Add({.id = "b-2", .name = "merge", .type = kBuildStage, .tags = std::vector<std::string>{"t"}});
  Route("GET", std::string(kAssetsPath) + "/b-1/attachments/a-gone", Answer::Json(500, R"({"errors":[{"message":"lost"}]})"));
  const std::string target = Home() + "/stages.zip";
  struct Case {
    const char* name;
    int status;
    std::vector<std::string> entries;
  };
  // A literal name and an anchored pattern select merge alone; "." takes both stages. The
  // attachment without a name is filed as "Nil", and gone.so has no entry.
  const Case cases[] = {
      {"merge", 0, {"data_intg_build_stage/merge.json", "Velder-README.json"}},
      {"^mer", 0, {"data_intg_build_stage/merge.json", "Velder-README.json"}},
      {".", 1,
       {"data_intg_build_stage/cleanse.json", "custom_stage_library/lib.so", "custom_stage_library/Nil",
        "data_intg_build_stage/merge.json", "Velder-README.json"}},
  };
  // Every case exports to the same path, so a leftover of the previous archive would show in the
  // list of entries.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = In({"export-build-stage", "-n", c.name, "-f", target});
    EXPECT_EQ(o.run.status, c.status) << o.run.err;
    auto entries = ZipEntries(ReadText(target));
    std::vector<std::string> names;
    for (const auto& [n, _] : entries) names.push_back(n);
    EXPECT_EQ(names, c.entries);
    if (c.status == 0) {
      EXPECT_TRUE(o.run.out.ends_with("\nStatus code = 0\n")) << o.run.out;
      // In a stage's entry the indent is two spaces, and a description that was not set is written
      // as "Nil".
      EXPECT_EQ(entries[0].second,
                "{\n  \"name\": \"merge\",\n  \"description\": \"Nil\",\n  \"asset_type\": \"data_intg_build_stage\",\n"
                "  \"tags\": [\n    \"t\"\n  ],\n  \"entity\": {}\n}");
      continue;
    }
    // The failed download is left out and reported; the stage itself and its manifest line stay.
    EXPECT_NE(o.run.out.find("Failed to write attachemnt  gone.so  for  cleanse"), std::string::npos) << o.run.out;
    // One lost attachment is enough to count cleanse as not exported, although its definition and
    // its other attachments are in the archive.
    EXPECT_TRUE(o.run.err.ends_with(Failure("Error exporting", "1 of 2 selected assets could not be exported")))
        << o.run.err;
    EXPECT_EQ(entries[1].second, std::string("\x7f" "ELF\0x", 6));
    EXPECT_EQ(entries[2].second, "unnamed");
    const json stage = json::parse(entries[0].second);
    // The first stage was added without tags: the member is still written, as null, where merge
    // has a list.
    EXPECT_TRUE(stage["tags"].is_null());
    const json manifest = json::parse(entries.back().second);
    EXPECT_EQ(manifest["project_name"], "Churn");
    // The manifest names both stages, including the one counted as failed.
    EXPECT_EQ(manifest["assets"].size(), 2u);
    EXPECT_EQ(manifest["assets"][0], (json{{"name", "cleanse"}, {"type", kBuildStage}}));
  }
  // Nothing exported: the target keeps what it held rather than an archive of the manifest alone.
  Route("GET", std::string(kAssetsPath) + "/b-2", Answer::Json(404, R"({"errors":[{"message":"gone"}]})"));
  const std::string old = Home() + "/old.zip";
  // The temporary stream closes at the end of this statement, so the old content is on disk before
  // the command runs.
  std::ofstream(old) << "OLD";
  Outcome lost = In({"export-build-stage", "-n", "merge", "-f", old});
  EXPECT_EQ(lost.run.status, 1);
  EXPECT_TRUE(lost.run.err.ends_with(Failure("Error exporting", "1 of 1 selected assets could not be exported")))
      << lost.run.err;
  EXPECT_EQ(ReadText(old), "OLD");
  // A pattern that matches no stage has its own message, apart from the count of failed assets,
  // and creates no file.
  Outcome none = In({"export-build-stage", "-n", "zz.*", "-f", Home() + "/none.zip"});
  EXPECT_EQ(none.run.status, 1);
  EXPECT_TRUE(none.run.err.ends_with(Failure("Error exporting", "Nothing to export, Failed to match with zz.*")))
      << none.run.err;
  EXPECT_FALSE(fs::exists(Home() + "/none.zip"));
}

TEST_F(VelJobAssets, ExportAssetWritesTheExportAsSent) {
  // The explicit length of 11 keeps the zero byte in the middle; along with \xff it would expose
  // any handling of the export as text.
  const std::string bytes("PK\3\4\0\xff data", 11);
  Add({.id = "d-1", .name = "sales", .type = "data_intg_data_set", .export_bytes = bytes});
  const std::string file = Home() + "/sales.zip";
  Outcome o = In({"export-asset", "-n", "sales", "-t", "data_intg_data_set", "-f", file});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "...\n\nStatus code = 0\n");
  EXPECT_EQ(ReadText(file), bytes);
  // A failed export must not leave an empty or partial file under the target name.
  Outcome missing = In({"export-asset", "--id", "nope", "-t", "data_intg_data_set", "-f", Home() + "/nope.zip"});
  EXPECT_EQ(missing.run.status, 1);
  EXPECT_NE(missing.run.err.find("FAILED\nFailed to export Asset:\n"), std::string::npos) << missing.run.err;
  EXPECT_FALSE(fs::exists(Home() + "/nope.zip"));
}

TEST_F(VelJobAssets, AttachmentInASpace) {
  // Lives in the space rather than the project. The slash in the attachment's id tests the
  // encoding of the path.
  Add({.scope = "space_id=s-1",
       .id = "b-9",
       .name = "spaced",
       .type = kBuildStage,
       .attachments = {{.id = "dir/one", .name = "one.so", .bytes = "1"}}});
  Outcome o = VelJob({"export-build-stage", "-S", "s-1", "-n", "spaced", "-f", Home() + "/space.zip"});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  // The slash arrives as %2F, keeping the id one path segment. For a space the project parameter
  // is still sent, but empty.
  EXPECT_EQ(To(o, "GET", std::string(kAssetsPath) + "/b-9/attachments"),
            (std::vector<std::string>{"/data_intg/v3/assets/b-9/attachments/dir%2Fone?project_id=&space_id=s-1"}));
}

}  // namespace
}  // namespace tessel::e2e
