// The archive writer of the data-integration kinds in process, against the local platform: a
// subflow's entry is its flow document and a failed read leaves only it out; a table
// definition's entry holds three texts of its metadata ("Nil" when absent) and its entity.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clisdk/cindral/terminal/ui.h"
#include "core/context.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/io/stdio.h"
#include "lib/zip/archive.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/velderv3/velderv3_commands.h"
#include "plugin/commands/veljob/migration.h"
#include "plugin/commands/veljob/service.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

using fake::Answer;
using nlohmann::json;

class ExportEntries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new fake::TempHome();
    platform_ = new fake::Platform();
    ASSERT_TRUE(platform_->Start());
    u_ = new ::tessel::utils::ExtendedUtils(clisdk::terminal::NewUI(in_, out_, err_));
    Service() = u_;
    config_ = new sdk::config::Configuration(test_support::OneProfile(platform_->http_url()));
    try {
      velderv3::InitServiceOrDie(*config_, *u_, *u_);
      InitServiceOrDie(*config_, *u_);
    } catch (const ::tessel::utils::ProcessExit&) {
      FAIL() << err_.str();
    }
  }
  static void TearDownTestSuite() {
    delete platform_;
    delete config_;
    delete home_;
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
  static Written Write(std::string_view asset_type, const std::vector<std::pair<std::string, std::string>>& assets) {
    ExportSelection selection;
    for (const auto& [id, name] : assets) selection.emplace(id, OrielObject{.ID = id, .Name = name});
    const std::string path = home_->path() + "/entries.zip";
    std::filesystem::remove(path);
    auto zip = createExportZip(path);
    EXPECT_TRUE(zip) << zip.error().message();
    Written w;
    testing::internal::CaptureStdout();
    ExportOutcome outcome =
        writeKindEntries(*KindOf(asset_type), core::Context::Background(), "p-1", "", selection, **zip);
    lib::io::FlushOut();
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

  inline static fake::TempHome* home_ = nullptr;
  inline static fake::Platform* platform_ = nullptr;
  inline static sdk::config::Configuration* config_ = nullptr;
  inline static std::istringstream in_;
  inline static std::ostringstream out_, err_;
  inline static ::tessel::utils::ExtendedUtils* u_ = nullptr;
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
  platform_->AddRoute("GET", path + "t-2", {Answer::Json(200, R"({"entity":{}})")});
  Written w = Write("data_definition", {{"t-1", "orders"}, {"t-2", "bare"}});
  EXPECT_EQ(w.failed, 0u) << w.printed;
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

}  // namespace
}  // namespace tessel::plugin::commands::veljob
