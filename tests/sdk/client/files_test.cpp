// The asset-files back-end of the facade: a folder listing read entry by entry, and the test of
// the public cloud by the URL's host.
#include <gtest/gtest.h>

#include "core/authenticators.h"
#include "core/context.h"
#include "core/walk.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/listing_shapes.h"
#include "fakeplatform/test_env.h"
#include "sdk/assetfilesv2/assetfilesv2.h"
#include "sdk/client/client.h"
#include "sdk/client/files/files.h"

namespace tessel::sdk::client {
namespace {

using sdk::common::orielpath::OrielPath;
using sdk::common::orielpath::OrielScope;

std::shared_ptr<Client> Facade(std::string url, std::string version) {
  auto config = NewConfigWithLimits(core::Context::Background(), std::move(url), std::move(version), "", false, 2, 1,
                                    std::chrono::seconds(5));
  EXPECT_TRUE(config);
  auto client = NewClient(core::NewNoAuthAuthenticator(), std::move(*config));
  EXPECT_TRUE(client);
  return std::move(*client);
}

OrielScope Scope(std::string project, std::string space, std::string catalog) {
  OrielScope s;
  s.ProjectID = std::move(project);
  s.SpaceID = std::move(space);
  s.CatalogID = std::move(catalog);
  return s;
}

// The public cloud is told by the URL's host alone, never by a text anywhere in the URL.
TEST(FilesBackends, PublicCloudByHost) {
  fake::TempHome home;
  struct Case {
    std::string url, version;
    bool public_cloud;
  } cases[] = {
      {"https://api.dataplatform.oriel.cindral.cloud", "", true},
      {"https://API.Dataplatform.Oriel.Cindral.Cloud/x", "", true},
      {"http://127.0.0.1:9/?next=api.dataplatform.oriel.cindral.cloud", "", false},
      {"http://127.0.0.1:9/api.dataplatform.oriel.cindral.cloud/", "", false},
      {"https://api.dataplatform.oriel.cindral.cloud", "4.6.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Facade(c.url, c.version)->GetConfig().IsPublicCloud(), c.public_cloud) << c.url;
}

// A folder listing is read entry by entry, keeping only the entries printed; whatever it holds,
// the outcome is the one of decoding the whole answer.
TEST(FilesBackends, FolderListingsReadEntryByEntry) {
  fake::TempHome home;
  fake::Platform platform;
  ASSERT_TRUE(platform.Start());
  auto facade = Facade(platform.http_url(), "4.6.1");
  auto files = facade->WithScope(Scope("", "S", ""))->FilesClient(core::Context::Background());
  ASSERT_TRUE(files) << files.error().message();
  const std::string entries = R"([{"path":"dir/x","size":1},{"path":"dir/xz"},{"path":"dir/x/a","type":"file"},)"
                              R"({"path":"dir/y"},{"path":"dir/x/b"}])";
  struct Case {
    const char* name;
    std::string body;
    std::string limit, offset;
    std::vector<std::string> paths;
    std::string error;  // when it fails: the text of decoding the whole answer
  } cases[] = {
      {"the path and what lies below it", R"({"resources":)" + entries + "}", "", "", {"dir/x", "dir/x/a", "dir/x/b"}, ""},
      {"other members around the list", R"({"total_count":5,"resources":)" + entries + R"(,"limit":100})", "", "",
       {"dir/x", "dir/x/a", "dir/x/b"}, ""},
      {"offset and limit", R"({"resources":)" + entries + "}", "1", "1", {"dir/x/a"}, ""},
      {"a repeated list: the last one", R"({"resources":[{"path":"dir/x"}],"resources":[{"path":"dir/x/c"}]})", "", "",
       {"dir/x/c"}, ""},
      {"a list replaced by null", R"({"resources":[{"path":"dir/x"}],"resources":null})", "", "", {}, ""},
      {"an entry that does not decode", R"({"resources":[{"path":"dir/x"},{"path":7}]})", "", "", {}, "x"},
      {"a member that does not decode", R"({"resources":[{"path":"dir/x"}],"limit":"many"})", "", "", {}, "x"},
      {"text that is no JSON", R"({"resources":[{"path":"dir/x"},)", "", "", {}, "x"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform.Clear();
    platform.AddRoute("GET", "/v2/asset_files/dir", {fake::Answer::Json(200, c.body)});
    if (!c.error.empty()) {
      // What decoding the whole answer says.
      auto value = json::Parse(c.body);
      std::shared_ptr<sdk::assetfilesv2::GetAssetFileListResponse> whole;
      c.error = value ? sdk::assetfilesv2::UnmarshalGetAssetFileListResponse(&*value, &whole).error().message()
                      : "the folder listing of 'dir' is no JSON: " + value.error().message();
    }
    auto list = (*files)->ListFiles(core::Context::Background(), "dir/x", c.limit, c.offset);
    if (!c.error.empty()) {
      ASSERT_FALSE(list);
      EXPECT_EQ(list.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(list) << list.error().message();
    std::vector<std::string> paths;
    for (const auto& f : *list) paths.push_back(f.Path.value_or("-"));
    EXPECT_EQ(paths, c.paths);
  }
}

// The listing shapes every walk meets, as the scope's listing of every page names the next
// page's offset: every page's entries, whatever empty page lies between; a repeated offset and
// a listing without end fail it.
TEST(FilesBackends, EveryPageOverTheListingShapes) {
  fake::TempHome home;
  fake::Platform platform;
  ASSERT_TRUE(platform.Start());
  struct RestoreWalk {
    ~RestoreWalk() { core::SetWalkSettings({}); }
  } restore;
  core::SetWalkSettings({.max_pages = 5});
  auto facade = Facade(platform.http_url(), "4.6.1");
  auto files = facade->WithScope(Scope("", "S", ""))->FilesClient(core::Context::Background());
  ASSERT_TRUE(files) << files.error().message();
  for (const auto& shape : fake::kListingShapes) {
    SCOPED_TRACE(shape.name);
    platform.Clear();
    platform.AddHandler("GET", "/v2/asset_files", [shape = shape.shape](const fake::RecordedRequest& r) {
      const fake::ShapedPage page = fake::PageOf(shape, r.QueryParam("offset"));
      std::string items;
      for (const auto& id : page.ids) items += std::string(items.empty() ? "" : ",") + R"({"path":")" + id + R"("})";
      const std::string next = page.next ? R"(,"next":{"href":"/v2/asset_files?offset=)" + *page.next + R"("})" : "";
      return fake::Answer::Json(200, R"({"resources":[)" + items + "]" + next + "}");
    });
    const fake::ShapeEnding want = fake::EndingOf(shape.shape, false, 5);
    auto list = (*files)->ListAllFiles(core::Context::Background(), "", "", "");
    EXPECT_EQ(list ? std::string() : list.error().message(), want.error);
    EXPECT_EQ(platform.Requests("GET", "/v2/asset_files").size(), want.requests);
    if (!list) continue;
    std::vector<std::string> paths;
    for (const auto& f : *list) paths.push_back(f.Path.value_or("-"));
    EXPECT_EQ(paths, want.ids);
  }
}

}  // namespace
}  // namespace tessel::sdk::client
