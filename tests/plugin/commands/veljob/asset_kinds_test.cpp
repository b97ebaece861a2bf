// The generic asset kinds: each kind row's slot texts against what its commands must print, the
// writer each asset type's archive entries go through, the section titles, the name query and
// the creation payload made from an entity file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fakeplatform/test_env.h"
#include "plugin/commands/veljob/frame/assets.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/veljob/jobs/run.h"

namespace tessel::plugin::commands::veljob {
namespace {

TEST(AssetKinds, SlotTexts) {
  struct Row {
    const char* kind;
    const char* asset_type;
    const char* create_failed;
    const char* total_noun;
    const char* lookup_failed;
    const char* delete_none;
    const char* bad_id;
    const char* deleted_id;
    const char* name_not_found;
    const char* deleted_name;
    const char* delete_failed;
    const char* list_failed;
    const char* get_failed;
  };
  const Row rows[] = {
      {"build_stage", "data_intg_build_stage", "Error creating BuildStage", "build-stages", "Error finding asset ID",
       "No build stage specified to delete", "Failed to find Build Stage ID: ", "Deleted Build Stage ID: ",
       "Failed to find Build Stage: ", "Deleted Build Stage: ", "Error deleting build stages", "Failed to list assets",
       "Error getting asset"},
      {"custom_stage", "data_intg_custom_stage", "Error creating CustomStage", "custom-stages", "Error finding asset ID",
       "No custom stages specified to delete", "Failed to find Custom Stage ID: ", "Deleted Custom Stage ID: ",
       "Failed to find Custom Stage: ", "Deleted Custom Stage: ", "Error deleting custom stages",
       "Failed to list assets", "Error getting asset"},
      {"wrapped_stage", "data_intg_wrapped_stage", "Error creating WrappedStage", "wrapped-stages",
       "Error finding asset ID", "No wrapped stages specified to delete", "Failed to find Wrapped Stage ID: ",
       "Deleted Wrapped Stage ID: ", "Failed to find Wrapped Stage: ", "Deleted Wrapped Stage: ",
       "Error deleting wrapped stages", "Failed to list assets", "Error getting asset"},
      // No create command; the listing and the read have texts of their own.
      {"match_spec", "vel_match_specification", "", "match-specs", "Error finding Match Specification ID",
       "No match specifications to delete", "Failed to find Match Specification ID: ",
       "Deleted Match Specification ID: ", "Failed to find Match Specification: ", "Deleted Match Specification: ",
       "Error deleting match specifications", "Failed to list Match Specifications",
       "Error getting Match Specification"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kind);
    const AssetKind* k = KindNamed(r.kind);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->asset_type, r.asset_type);
    EXPECT_EQ(k->texts.create_failed, r.create_failed);
    EXPECT_EQ(k->total_noun, r.total_noun);
    EXPECT_EQ(k->texts.lookup_failed, r.lookup_failed);
    EXPECT_EQ(k->texts.delete_none, r.delete_none);
    EXPECT_EQ(k->texts.bad_id, r.bad_id);
    EXPECT_EQ(k->texts.deleted_id, r.deleted_id);
    EXPECT_EQ(k->texts.name_not_found, r.name_not_found);
    EXPECT_EQ(k->texts.deleted_name, r.deleted_name);
    EXPECT_EQ(k->texts.delete_failed, r.delete_failed);
    EXPECT_EQ(k->texts.list_failed, r.list_failed);
    EXPECT_EQ(k->texts.get_failed, r.get_failed);
    EXPECT_EQ(k->texts.export_failed, "Error exporting");
  }
}

TEST(AssetKinds, WriterAndSectionOfEachType) {
  struct Case {
    const char* type;
    AssetWriter writer;
    const char* section;
  };
  const Case cases[] = {
      {"data_intg_build_stage", createStages, "Build Stages"},
      {"data_intg_custom_stage", createStages, "Custom Stages"},
      {"data_intg_wrapped_stage", createStages, "Wrapped Stages"},
      {"data_intg_data_set", exportAssetZip, "DataSet"},
      {"data_intg_file_set", exportAssetZip, "FileSet"},
      {"data_intg_tamblin", exportAssetZip, "Wickmores"},
      {"vel_match_specification", exportAssetZip, "Match Specification"},
      {"data_intg_message_handler", exportAssetJSON, "Message Handlers"},
      // No writer: reported, nothing but the manifest.
      {"data_intg_java_library", nullptr, "Java Library"},
      {"data_intg_parallel_function", nullptr, "User Defined Function"},
      {"data_intg_job_routine", nullptr, "Job Routines"},
      {"some_other_type", nullptr, "Assets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(WriterOf(c.type), c.writer);
    EXPECT_EQ(AssetSectionTitle(c.type), c.section);
  }
}

// A listing of every type walks the sections in this order; a kind with a section title and no
// place in the walk would never be listed, and a place given twice would list a type twice.
TEST(AssetKinds, ListingWalksEverySectionOnce) {
  const std::vector<std::string_view> walk = {
      "data_intg_job_routine",  "data_intg_build_stage",       "data_intg_custom_stage",
      "vel_match_specification", "data_intg_wrapped_stage",    "data_intg_java_library",
      "data_intg_parallel_function", "data_intg_data_set",     "data_intg_file_set",
      "data_intg_message_handler", "data_intg_tamblin"};
  std::vector<std::string_view> walked;
  for (const AssetKind* k : SectionKinds()) walked.push_back(k->asset_type);
  EXPECT_EQ(walked, walk);
  for (const AssetKind& k : Kinds()) {
    SCOPED_TRACE(k.asset_type);
    EXPECT_EQ(k.section.empty(), k.section_place == 0);
  }
}

TEST(AssetKinds, NameQueryQuotesTheName) {
  const std::string types =
      "data_intg_build_stage OR data_intg_custom_stage OR data_intg_job_routine OR vel_match_specification OR "
      "data_intg_wrapped_stage OR data_intg_java_library OR data_intg_parallel_function OR data_intg_data_set OR "
      "data_intg_file_set OR data_intg_message_handler OR data_intg_tamblin";
  EXPECT_EQ(GetAssetQueryList("a b"), "asset.asset_type:(" + types + ") AND asset.name:(\"a b\")");
  // A name cannot reach outside its term.
  EXPECT_EQ(GetAssetQueryList("x) OR asset.name:(*").find(") OR asset.name:(*)"), std::string::npos);
}

TEST(AssetKinds, CreationPayload) {
  fake::TempHome home;
  const std::string path = home.path() + "/entity.json";
  std::ofstream(path, std::ios::binary) << "{\"a\": \"<&>\"}\n";
  auto payload = prepareCreateAsset("st", "", "data_intg_build_stage", path);
  ASSERT_TRUE(payload) << payload.error().message();
  EXPECT_EQ(*payload,
            R"({"asset_type":"data_intg_build_stage","description":"","entity":"{\"a\": \"\u003c\u0026\u003e\"}\n","name":"st"})");
  EXPECT_FALSE(prepareCreateAsset("st", "", "data_intg_build_stage", home.path() + "/missing.json"));
}

// The wings give the rows their functions and columns at the first read of the table (and the
// jobs wing its pipeline runner); a row whose wing registered nothing (a mistyped type, a part
// left out, a registration the command table does not list) would fail only when used.
TEST(AssetKinds, WingsFillTheirRows) {
  struct Case {
    const char* type;
    bool design;     // a design kind: lookup, read and delete
    bool entry;      // an export entry reader
    bool inventory;  // the inventory's columns
    bool report;     // the reports' columns
  };
  const Case cases[] = {
      {"data_intg_flow", true, false, true, true},
      {"connection", true, true, true, true},
      {"data_definition", true, true, true, false},
      {"data_intg_subflow", true, true, true, true},
      {"parameter_set", true, true, true, true},
      {"job", false, false, true, true},
      {"orchestration_flow", false, false, false, true},
      {"data_intg_message_handler", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const AssetKind* k = KindOf(c.type);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->lookup != nullptr && k->read != nullptr && k->remove != nullptr, c.design);
    EXPECT_EQ(k->exports.read != nullptr, c.entry);
    EXPECT_EQ(k->inventory != nullptr, c.inventory);
    EXPECT_EQ(k->report != nullptr, c.report);
  }
  EXPECT_FALSE(RegisterKindParts("no_such_type", {}));
  EXPECT_TRUE(RunPipelineHook());
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
