// The export and import commands of the asset tree on a release up to 3.0.1: legacy runners
// under /v4, the export's asset selection found by catalog search; on a later release the
// spaces service's own operations and no search.
#include <gtest/gtest.h>

#include "plugin/commands/switch/fixture.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"

namespace tessel::plugin::commands::spacev2 {
namespace {

using fake::Answer;

// The %s is no printf directive: Export() swaps it for a state by plain text replacement, so the
// braces around it need no escaping.
constexpr std::string_view kExport = R"({"metadata":{"id":"e1","space_id":"s1"},"entity":{"status":{"state":"%s"}}})";

// Works on a copy of the template and replaces the two characters of the first %s.
// Export("pending") ends in {"status":{"state":"pending"}}. The template must keep its
// placeholder: without one, find() yields npos and replace() throws.
std::string Export(std::string_view state) {
  std::string text(kExport);
  text.replace(text.find("%s"), 2, state);
  return text;
}

// Adds a small asset catalog and export service to the legacy fixture. The tests run whole command
// lines through Asset() and judge them by the requests the local platform recorded, so the routes
// below need only be good enough for a runner to go on.
class ExportSwitch : public testing::LegacyRelease {
 protected:
  void SetUp() override {
    // The base comes first: it starts platform_, on which the routes below are registered, and
    // creates the u that the command trees are built from.
    LegacyRelease::SetUp();
    tovrinv2::ResetPackageState();
    // Starting answers pending while reading e1 answers completed, so a wait on e1 finds a
    // finished export at its first look.
    platform_.AddRoute("POST", "/v4/spaces/s1/exports", {Answer::Json(201, Export("pending"))});
    platform_.AddRoute("GET", "/v4/spaces/s1/exports/e1", {Answer::Json(200, Export("completed"))});
    platform_.AddRoute("*", "/v4/*", {Answer::Json(200, R"({"resources":[]})")});
    platform_.AddRoute("*", "/v2/asset_exports*", {Answer::Json(200, R"({"resources":[]})")});
    platform_.AddRoute("*", "/v2/asset_imports*", {Answer::Json(200, R"({"resources":[]})")});
    // One handler serves both searches and tells them apart by their text: only the query for
    // types contains asset_type. That one finds a2 and then a1, the query for ids finds a1 again.
    // The overlap and the reversed order are deliberate, as the export's body is expected to list
    // a1 once and ahead of a2.
    platform_.AddHandler("POST", "/v2/asset_types/asset/search", [](const fake::RecordedRequest& r) {
      if (r.body.find("asset_type") != std::string::npos) {
        return Answer::Json(200, R"({"total_rows":2,"results":[{"metadata":{"asset_type":"t","asset_id":"a2"}},)"
                                 R"({"metadata":{"asset_type":"t","asset_id":"a1"}}]})");
      }
      return Answer::Json(200, R"({"total_rows":1,"results":[{"metadata":{"asset_type":"t","asset_id":"a1"}}]})");
    });
  }
  void TearDown() override {
    tovrinv2::ResetPackageState();
    LegacyRelease::TearDown();
  }
  // Builds a new command tree for each call. Exec() empties the streams and the request log first,
  // so Sent() and err afterwards speak of this one command; the routes from SetUp() stay in force.
  int Asset(const std::vector<std::string>& args) { return Exec(tovrinv2::GetAllCommands(*u), args); }
};

TEST_F(ExportSwitch, AssetTree) {
  auto root = tovrinv2::GetAllCommands(*u);
  EXPECT_EQ(root->use(), "asset [command] [options]");
  std::vector<std::string> names;
  // Collected in the tree's own order, so the comparison pins the order of the subcommands as well
  // as their names.
  for (const auto& c : root->children()) names.push_back(c->name());
  EXPECT_EQ(names, (std::vector<std::string>{"search", "create", "delete", "get", "update", "promote", "type",
                                             "attribute", "attachment", "data-asset", "file", "script", "export",
                                             "import"}));
  for (const char* group : {"export", "import"}) {
    lib::cli::Command* g = root->FindChild(group);
    ASSERT_NE(g, nullptr);
    EXPECT_NE(g->FindChild("wait"), nullptr) << group;
  }
}

TEST_F(ExportSwitch, CatalogActivatedOnce) {
  // The fixture has set this property already. It is removed so that the value found after
  // activation can only have come from the profile's URL.
  lib::props::Unset("TOVRIN_URL");
  ASSERT_EQ(Run([&] { tovrinv2::InitServiceOrDie(*config_, *u); }), 0) << err.str();
  ASSERT_NE(tovrinv2::ActiveService(), nullptr);
  EXPECT_EQ(lib::props::Get("TOVRIN_URL"), std::optional<std::string>(platform_.http_url()));
  ASSERT_NE(tovrinv2::ActiveProfile(), nullptr);
  EXPECT_EQ(tovrinv2::ActiveProfile()->Name, "p");
  // A second call keeps the first activation, whatever the configuration.
  sdk::config::Configuration empty;
  // An empty configuration cannot activate anything, as the call after the reset shows with its
  // exit status 1. The 0 here therefore means that the configuration was not needed again.
  ASSERT_EQ(Run([&] { tovrinv2::InitServiceOrDie(empty, *u); }), 0) << err.str();
  EXPECT_EQ(tovrinv2::ActiveService()->URL, platform_.http_url());

  tovrinv2::ResetPackageState();
  EXPECT_EQ(Run([&] { tovrinv2::InitServiceOrDie(empty, *u); }), 1);
  EXPECT_NE(err.str().find("FAILED\nError activating halden_studio service:\n"), std::string::npos) << err.str();
}

TEST_F(ExportSwitch, LegacyExportStartWithTranslatedSelection) {
  ASSERT_EQ(Asset({"export", "start", "--space-id", "s1", "--name", "n", "--description", "d e",
                   "--format", "zip", "--assets", R"({"asset_types":["t"],"asset_ids":["a1"]})"}),
            0)
      << err.str();
  std::vector<std::string> sent = Sent();
  // Stops the test before the indexing below can run past the end. Requests after the first three
  // are tolerated.
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], "POST /v2/asset_types/asset/search?space_id=s1");
  EXPECT_EQ(sent[1], "POST /v2/asset_types/asset/search?space_id=s1");
  EXPECT_EQ(sent[2], "POST /v4/spaces/s1/exports");
  auto searches = platform_.Requests("POST", "/v2/asset_types/asset/search");
  // The query travels as a JSON string, so its quotes arrive with backslashes:
  // asset.asset_type:("t") is looked for as asset.asset_type:(\"t\").
  EXPECT_NE(searches[0].body.find(R"(asset.asset_type:(\"t\"))"), std::string::npos) << searches[0].body;
  EXPECT_NE(searches[1].body.find(R"(_id:(\"a1\"))"), std::string::npos) << searches[1].body;
  // The types gave a2 and a1, the ids a1 once more; the merged selection is {"t":["a1","a2"]}. The
  // given --format leaves no trace in the legacy body.
  EXPECT_EQ(BodyOf("POST", "/v4/spaces/s1/exports"), R"({"assets":{"t":["a1","a2"]},"description":"d e","name":"n"})");
}

// The missing selection is noticed before the catalog or the export service is asked, so the
// command fails with nothing sent.
TEST_F(ExportSwitch, LegacyExportStartWithoutAssets) {
  EXPECT_EQ(Asset({"export", "start", "--space-id", "s1"}), 1);
  EXPECT_NE(err.str().find("FAILED\nError starting export:\n"), std::string::npos) << err.str();
  EXPECT_TRUE(Sent().empty());
}

// Only the method and target of the first request matter here. The --project-id given to the
// export list is accepted but does not show up in the legacy target.
TEST_F(ExportSwitch, LegacyRunners) {
  struct Case {
    std::vector<std::string> args;
    std::string first;  // the first request sent
  } cases[] = {
      {{"export", "list", "--space-id", "s1", "--limit", "3", "--project-id", "p"}, "GET /v4/spaces/s1/exports?limit=3"},
      {{"export", "get", "--space-id", "s1", "--export-id", "e1"}, "GET /v4/spaces/s1/exports/e1"},
      {{"export", "cancel", "--space-id", "s1", "--export-id", "e1"}, "DELETE /v4/spaces/s1/exports/e1"},
      {{"export", "wait", "--space-id", "s1", "--export-id", "e1"}, "GET /v4/spaces/s1/exports/e1"},
      {{"import", "list", "--space-id", "s1"}, "GET /v4/spaces/s1/imports"},
      {{"import", "get", "--space-id", "s1", "--import-id", "i1"}, "GET /v4/spaces/s1/imports/i1"},
      {{"import", "cancel", "--space-id", "s1", "--import-id", "i1"}, "DELETE /v4/spaces/s1/imports/i1"},
  };
  for (const auto& c : cases) {
    std::string what = fmt::format("{}", fmt::join(c.args, " "));
    // The exit status is left unchecked: several of these commands get the catch-all's empty
    // listing as their answer, which is not shaped like a single export or import.
    Asset(c.args);
    auto sent = Sent();
    ASSERT_FALSE(sent.empty()) << what << "\n" << err.str();
    EXPECT_EQ(sent.front(), c.first) << what << "\n" << err.str();
  }
}

TEST_F(ExportSwitch, LaterReleaseUnchanged) {
  Release("4.0.0.0");
  ASSERT_EQ(Asset({"export", "list", "--space-id", "s1"}), 0) << err.str();
  EXPECT_EQ(Sent(), std::vector<std::string>{"GET /v2/asset_exports?space_id=s1"});
  ASSERT_EQ(Asset({"import", "get", "--space-id", "s1", "--import-id", "i1"}), 0) << err.str();
  EXPECT_EQ(Sent(), std::vector<std::string>{"GET /v2/asset_imports/i1?space_id=s1"});
  EXPECT_TRUE(platform_.Requests("POST", "/v2/asset_types/asset/search").empty());
}

}  // namespace
}  // namespace tessel::plugin::commands::spacev2
