// The archive writer of the data-integration kinds in process, against the local platform: a
// subflow's entry is its flow document and a failed read leaves only it out; a table
// definition's entry holds three texts of its metadata ("Nil" when absent) and its entity; the
// writers that read an asset whole take only a read of the asset asked; the generic assets'
// download writers, updates, imports and copies.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "clisdk/cindral/terminal/ui.h"
#include "core/context.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/io/stdio.h"
#include "lib/json/json.h"
#include "lib/zip/archive.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/velderv3/velderv3_commands.h"
#include "plugin/commands/veljob/frame/assets.h"
#include "plugin/commands/veljob/frame/export-archive.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/inprocess_fixture.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

using fake::Answer;
using nlohmann::json;

class ExportEntries : public InProcessVelJob {
 protected:
  static void SetUpTestSuite() {
    Start([](sdk::config::Configuration& c, ::tessel::utils::ExtendedUtils& u) {
      velderv3::InitServiceOrDie(c, u, u);
    });
  }
  void SetUp() override { platform_->Clear(); }

  // The kind's entries of the selection written into an archive and read back, with the lines
  // printed and the failures counted.
  struct Written {
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<std::string> manifest;
    std::string printed;
    size_t failed = 0;
  };
  static ExportSelection Selection(const std::vector<std::pair<std::string, std::string>>& assets) {
    ExportSelection selection;
    for (const auto& [id, name] : assets) selection.emplace(id, OrielObject{.ID = id, .Name = name});
    return selection;
  }
  static Written Write(std::string_view asset_type, const std::vector<std::pair<std::string, std::string>>& assets) {
    const ExportSelection selection = Selection(assets);
    return Capture([&](::tessel::utils::ArchiveFile& zip) {
      return WriteKindEntries(*KindOf(asset_type), core::Context::Background(), "p-1", "", selection, zip);
    });
  }
  // What a writer puts into a new archive, read back.
  static Written Capture(const std::function<ExportOutcome(::tessel::utils::ArchiveFile&)>& writer) {
    const std::string path = home_->path() + "/entries.zip";
    std::filesystem::remove(path);
    auto zip = CreateExportZip(path);
    EXPECT_TRUE(zip) << zip.error().message();
    Written w;
    testing::internal::CaptureStdout();
    ExportOutcome outcome = writer(**zip);
    (void)lib::io::FlushOut();
    w.printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE((*zip)->Close());
    w.failed = outcome.failed;
    for (const auto& a : outcome.written) w.manifest.push_back(a.Name + " " + a.Type);
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    auto archive = lib::zip::Archive::FromBuffer(bytes);
    EXPECT_TRUE(archive);
    for (uint64_t i = 0; archive && i < archive->Count(); ++i) {
      auto e = archive->At(i);
      auto stream = archive->Open(i);
      std::string content;
      char buf[4096];
      for (Result<size_t> n; stream && (n = (*stream)->Read(buf, sizeof buf)) && *n > 0;) content.append(buf, *n);
      w.entries.emplace_back(e ? e->name : "?", content);
    }
    return w;
  }

};

TEST_F(ExportEntries, SubflowsGoOnAfterAFailedRead) {
  const std::string path = "/data_intg/v3/data_intg_flows/subflows/";
  platform_->AddRoute("GET", path + "s-1", {Answer::Json(500, R"({"errors":[{"message":"broken"}]})")});
  for (const char* id : {"s-2", "s-3"})
    platform_->AddRoute("GET", path + id,
                        {Answer::Json(200, json{{"attachments", {{"doc_type", "subpipeline"}, {"id", id}}},
                                                {"metadata", {{"asset_id", id}}}}
                                               .dump())});
  // The failed read comes first in the pass: the others are written all the same.
  Written w = Write("data_intg_subflow", {{"s-1", "first"}, {"s-2", "second"}, {"s-3", "third"}});
  EXPECT_EQ(w.failed, 1u);
  EXPECT_EQ(w.printed, "Failed to get subflow first\n");
  ASSERT_EQ(w.entries.size(), 2u);
  EXPECT_EQ(w.entries[0].first, "data_intg_subflow/second.json");
  EXPECT_EQ(w.entries[0].second, "{\n    \"doc_type\": \"subpipeline\",\n    \"id\": \"s-2\"\n}");
  EXPECT_EQ(w.entries[1].first, "data_intg_subflow/third.json");
  EXPECT_EQ(w.manifest, (std::vector<std::string>{"second subflow", "third subflow"}));
  const auto sent = platform_->Requests("GET", path + "s-3");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, path + "s-3?project_id=p-1");
}

TEST_F(ExportEntries, TableDefinitionWithItsMetadataTexts) {
  const std::string path = "/data_intg/v3/table_definitions/";
  platform_->AddRoute(
      "GET", path + "t-1",
      {Answer::Json(200, R"({"metadata":{"asset_id":"t-1","name":"orders","asset_type":"data_definition"},
                             "entity":{"column_info":{"c":1}}})")});
  // Metadata that holds only the id: its texts read "Nil". Without metadata the record names no
  // asset, so it is no read of t-3.
  platform_->AddRoute("GET", path + "t-2", {Answer::Json(200, R"({"metadata":{"asset_id":"t-2"},"entity":{}})")});
  platform_->AddRoute("GET", path + "t-3", {Answer::Json(200, R"({"entity":{}})")});
  Written w = Write("data_definition", {{"t-1", "orders"}, {"t-2", "bare"}, {"t-3", "nameless"}});
  EXPECT_EQ(w.failed, 1u) << w.printed;
  EXPECT_EQ(w.printed, "Failed to get data definition nameless\n");
  ASSERT_EQ(w.entries.size(), 2u);
  EXPECT_EQ(w.entries[0].first, "data_definition/orders.json");
  EXPECT_EQ(json::parse(w.entries[0].second),
            json::parse(R"({"metadata":{"name":"orders","asset_type":"data_definition","description":"Nil"},
                            "entity":{"column_info":{"c":1},"data_asset":null,"data_definition":null,
                                      "vel_info":null}})"));
  EXPECT_TRUE(w.entries[0].second.starts_with("{\n    \"metadata\": {\n        \"name\": \"orders\",\n"))
      << w.entries[0].second;
  EXPECT_EQ(json::parse(w.entries[1].second)["metadata"],
            json::parse(R"({"name":"Nil","asset_type":"Nil","description":"Nil"})"));
  EXPECT_EQ(w.manifest, (std::vector<std::string>{"orders tabledef", "bare tabledef"}));
}

// The writers of the other asset types: the service's export bytes as stored, whole records,
// rule and library downloads; a failed download is left out, reported and counted.
TEST_F(ExportEntries, DownloadWritersLeaveFailuresOut) {
  const auto auth = VelJobAuthenticator(*u_, "Error creating Authenticator");
  const std::string assets = "/data_intg/v3/assets/";
  platform_->AddRoute("GET", assets + "d-1/export", {Answer::Text(200, std::string("PK\3\4\0raw", 8))});
  platform_->AddRoute("GET", assets + "d-2/export", {Answer::Json(500, R"({"errors":[{"message":"gone"}]})")});
  const ExportSelection sets = Selection({{"d-1", "sales"}, {"d-2", "lost"}});
  Written w = Capture([&](::tessel::utils::ArchiveFile& zip) {
    return createAssets(
        {.project_id = "p-1", .space_id = "", .asset_type = "data_intg_data_set", .selection = sets, .zip = zip,
         .authenticator = auth});
  });
  EXPECT_EQ(w.failed, 1u);
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.entries[0], (std::pair<std::string, std::string>{"data_intg_data_set/sales", std::string("PK\3\4\0raw", 8)}));
  EXPECT_NE(w.printed.find("Processing export Data Set: sales\n"), std::string::npos) << w.printed;
  EXPECT_NE(w.printed.find("Failed to export Data Set: lost"), std::string::npos) << w.printed;
  EXPECT_EQ(w.manifest, (std::vector<std::string>{"sales data_intg_data_set"}));

  // A type without a writer: one line, every asset counted, nothing but what follows.
  Written none = Capture([&](::tessel::utils::ArchiveFile& zip) {
    return createAssets({.project_id = "p-1", .space_id = "", .asset_type = "data_intg_java_library",
                         .selection = sets, .zip = zip, .authenticator = auth});
  });
  EXPECT_EQ(none.printed, "Unable to process assets with type  data_intg_java_library\n");
  EXPECT_EQ(none.failed, 2u);
  EXPECT_TRUE(none.entries.empty());

  // The stage writer takes only the kinds that name it: another type reads nothing.
  const size_t before = platform_->Requests().size();
  Written refused = Capture([&](::tessel::utils::ArchiveFile& zip) {
    return createStages({.project_id = "p-1", .space_id = "", .asset_type = "data_intg_data_set",
                         .selection = sets, .zip = zip, .authenticator = auth});
  });
  EXPECT_EQ(refused.printed, "Incorrect Asset Type to process\n");
  EXPECT_EQ(refused.failed, 2u);
  EXPECT_TRUE(refused.entries.empty());
  EXPECT_EQ(platform_->Requests().size(), before);

  platform_->AddRoute("GET", "/data_intg/v3/rules/std/zip", {Answer::Text(200, "rule-bytes")});
  platform_->AddRoute("GET", "/data_intg/v3/rules/bad/zip", {Answer::Json(404, R"({"errors":[{"message":"no"}]})")});
  Written rules = Capture([&](::tessel::utils::ArchiveFile& zip) {
    return exportCustomRules("p-1", "", {{"loc/", "std"}, {"loc/", "bad"}}, zip, auth);
  });
  EXPECT_EQ(rules.failed, 1u);
  ASSERT_EQ(rules.entries.size(), 1u);
  EXPECT_EQ(rules.entries[0], (std::pair<std::string, std::string>{"standardization_rule/loc/std.zip", "rule-bytes"}));
  const auto sent = platform_->Requests("GET", "/data_intg/v3/rules/std/zip");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/data_intg/v3/rules/std/zip?location=loc%2F&project_id=p-1");

  platform_->AddRoute("GET", "/data_intg/v3/schema_libraries/lib1/zip", {Answer::Text(200, "lib-bytes")});
  Written libs = Capture([&](::tessel::utils::ArchiveFile& zip) {
    return exportXMLLibraries("", "s-1", {LibObject{.Name = "f1/lib1"}, LibObject{.Name = "lib1", .Folder = "f2"}},
                              zip, auth);
  });
  EXPECT_EQ(libs.failed, 0u) << libs.printed;
  ASSERT_EQ(libs.entries.size(), 2u);
  EXPECT_EQ(libs.entries[0].first, "vel_xml_schema_library/f1/lib1.zip");
  EXPECT_EQ(libs.entries[1].first, "vel_xml_schema_library/lib1.zip");
  std::vector<std::string> targets;
  for (const auto& r : platform_->Requests("GET", "/data_intg/v3/schema_libraries/lib1/zip")) targets.push_back(r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/data_intg/v3/schema_libraries/lib1/zip?folder=f1&space_id=s-1",
                                               "/data_intg/v3/schema_libraries/lib1/zip?folder=f2&space_id=s-1"}));
}

// The writers that read each asset whole (the stages and the message handlers) take an entry
// only from a read that is the asset asked: a 200 holding the entity and naming the asset. Any
// other answer is reported for that asset and counted, the next asset is written all the same,
// and an export whose only asset was refused leaves the file it was to replace as it was.
TEST_F(ExportEntries, WholeAssetWritersTakeOnlyTheAssetAsked) {
  const auto auth = VelJobAuthenticator(*u_, "Error creating Authenticator");
  const std::string assets = "/data_intg/v3/assets";
  auto record = [](const std::string& id, const std::string& name, std::string_view type, const std::string& entity) {
    return json{{"metadata", {{"asset_id", id}, {"name", name}, {"asset_type", type}}}, {"entity", json::parse(entity)}}
        .dump();
  };
  struct Form {
    std::string what;
    std::function<Answer(std::string_view type)> answer;
    std::string why;  // the text after the asset's name
  };
  const Form forms[] = {
      {"203", [&](std::string_view t) { return Answer::Json(203, record("s-1", "first", t, R"({"op":"mine"})")); },
       "the read of asset s-1 answered 203"},
      {"another's record", [&](std::string_view t) { return Answer::Json(200, record("s-9", "Other", t, R"({"op":"Other"})")); },
       "the read of asset s-1 answered with asset id \"s-9\""},
      {"200 {}", [](std::string_view) { return Answer::Json(200, "{}"); }, "the read of asset s-1 answered 200 without entity"},
      {"no entity",
       [](std::string_view t) {
         return Answer::Json(200, json{{"metadata", {{"asset_id", "s-1"}, {"name", "first"}, {"asset_type", t}}}}.dump());
       },
       "the read of asset s-1 answered 200 without entity"},
      {"204", [](std::string_view) { return Answer::Text(204, ""); }, "the read of asset s-1 answered 204"},
      {"500", [](std::string_view) { return Answer::Json(500, R"({"errors":[{"message":"broken"}]})"); },
       "the read of asset s-1 answered 500: "},
  };
  const std::string old = home_->path() + "/old.zip";
  for (std::string_view type :
       {"data_intg_build_stage", "data_intg_custom_stage", "data_intg_wrapped_stage", "data_intg_message_handler"})
    for (const Form& f : forms) {
      SCOPED_TRACE(std::string(type) + ", " + f.what);
      platform_->Clear();
      platform_->AddRoute("GET", assets + "/s-1", {f.answer(type)});
      platform_->AddRoute("GET", assets + "/s-2", {Answer::Json(200, record("s-2", "second", type, R"({"op":"x"})"))});
      const ExportSelection selection = Selection({{"s-1", "first"}, {"s-2", "second"}});
      Written w = Capture([&](::tessel::utils::ArchiveFile& zip) {
        return createAssets({.project_id = "p-1", .space_id = "", .asset_type = type, .selection = selection,
                             .zip = zip, .authenticator = auth});
      });
      EXPECT_EQ(w.failed, 1u) << w.printed;
      EXPECT_TRUE(w.printed.starts_with("Failed to get asset for  first " + f.why)) << w.printed;
      ASSERT_EQ(w.entries.size(), 1u) << w.printed;
      EXPECT_EQ(w.entries[0].first, fmt::format("{}/second.json", type));
      EXPECT_EQ(w.entries[0].second.find("Other"), std::string::npos) << w.entries[0].second;
      EXPECT_EQ(w.manifest, (std::vector<std::string>{fmt::format("second {}", type)}));

      // The asset alone, by its name, over a file that exists: the file stays as it was.
      platform_->AddRoute("GET", assets,
                          {Answer::Json(200, json{{"assets", json::array({json::parse(record("s-1", "first", type, "{}"))})}}.dump())});
      std::ofstream(old, std::ios::binary | std::ios::trunc) << "OLD";
      testing::internal::CaptureStdout();
      Status st = export_asset_zip("p-1", "", type, "first", old, "Alpha", auth);
      (void)lib::io::FlushOut();
      const std::string printed = testing::internal::GetCapturedStdout();
      ASSERT_FALSE(st) << printed;
      EXPECT_EQ(st.error().message(), "1 of 1 selected assets could not be exported");
      EXPECT_TRUE(printed.starts_with("Failed to get asset for  first " + f.why)) << printed;
      std::ifstream in(old, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "OLD");
    }
}

// The operations later kinds build on: an update replaces the entity from its file plus the extra
// members (a file that is no JSON object is reported and left out), an import streams the file
// as the body, a copy posts nothing.
TEST_F(ExportEntries, UpdateImportAndCopy) {
  const std::string asset = R"({"metadata":{"asset_id":"a-1","name":"n"},"entity":{}})";
  platform_->AddRoute("PUT", "/data_intg/v3/assets/a-1", {Answer::Json(200, asset)});
  platform_->AddRoute("PUT", "/data_intg/v3/assets", {Answer::Json(200, asset)});
  platform_->AddRoute("POST", "/data_intg/v3/assets/a-1/clone", {Answer::Json(201, asset)});
  const std::string good = home_->path() + "/entity.json", bad = home_->path() + "/bad.json";
  std::ofstream(good) << R"({"b": 1, "a": "x"})";
  std::ofstream(bad) << "[1, 2]";
  struct Case {
    const char* what;
    std::string path;
    json sent;
    bool reported;
  };
  const Case cases[] = {
      {"an object and an extra member", good, json{{"entity", {{"a", "x"}, {"b", 1}, {"extra", true}}}}, false},
      {"no object: only the extra member", bad, json{{"entity", {{"extra", true}}}}, true},
      {"no file", "", json{{"entity", {{"extra", true}}}}, false},
  };
  size_t updates = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    auto got = updateAssets(core::Context::Background(), "p-1", "", "a-1", c.path, {{"extra", ::tessel::json::Value(true)}});
    (void)lib::io::FlushOut();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(got.error) << got.error->message();
    EXPECT_EQ(printed.starts_with("Failed to Marshal "), c.reported) << printed;
    const auto sent = platform_->Requests("PUT", "/data_intg/v3/assets/a-1");
    ASSERT_EQ(sent.size(), ++updates);
    EXPECT_EQ(json::parse(sent.back().body), c.sent);
  }
  auto missing = updateAssets(core::Context::Background(), "p-1", "", "a-1", home_->path() + "/none", {});
  EXPECT_TRUE(missing.error);

  const std::string archive = home_->path() + "/import.zip";
  std::ofstream(archive, std::ios::binary) << std::string("PK\3\4\0\xff", 6);
  auto imported = importAssets(core::Context::Background(), "", "s-1", "data_intg_data_set", archive);
  EXPECT_FALSE(imported.error) << imported.error->message();
  const auto put = platform_->Requests("PUT", "/data_intg/v3/assets");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].target, "/data_intg/v3/assets?asset_type=data_intg_data_set&space_id=s-1");
  EXPECT_EQ(put[0].body, std::string("PK\3\4\0\xff", 6));
  EXPECT_EQ(put[0].header("Content-Type"), std::optional<std::string>("application/octet-stream"));

  auto copied = copyAsset(core::Context::Background(), "p-1", "", "a-1");
  EXPECT_FALSE(copied.error) << copied.error->message();
  const auto clone = platform_->Requests("POST", "/data_intg/v3/assets/a-1/clone");
  ASSERT_EQ(clone.size(), 1u);
  EXPECT_EQ(clone[0].body, "");
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
