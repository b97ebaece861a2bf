// The catalog search as it goes over the wire, and its answer decoded.
#include <gtest/gtest.h>

#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "sdk/tovrinv2/tovrinv2.h"

namespace tessel::sdk::tovrinv2 {
namespace {

using fake::Answer;

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform_.Start());
    auto c = NewTovrinV2UsingExternalConfig({"tovrin", platform_.http_url(), core::NewNoAuthAuthenticator()});
    ASSERT_TRUE(c) << c.error().message();
    client_ = *c;
  }
  fake::TempHome home_;
  fake::Platform platform_;
  std::shared_ptr<TovrinV2> client_;
};

TEST_F(Search, RequestOnTheWire) {
  platform_.AddRoute("POST", "/v2/asset_types/{type_name}/search", {Answer::Json(200, R"({"results":[],"total_rows":0})")});
  struct Case {
    const char* name;
    std::function<void(SearchNewAssetV2Options&)> set;
    const char* target;
    const char* body;
  } cases[] = {
      {"query only", [](auto& o) { o.SetTypeName("asset")->SetQuery("*:*"); }, "/v2/asset_types/asset/search",
       R"({"query":"*:*"})"},
      {"page of a space",
       [](auto& o) { o.SetTypeName("asset")->SetQuery("q")->SetLimit(200)->SetBookmark("b1")->SetSpaceID("s 1"); },
       "/v2/asset_types/asset/search?space_id=s+1", R"({"bookmark":"b1","limit":200,"query":"q"})"},
      {"type name is one segment", [](auto& o) { o.SetTypeName("a/b")->SetQuery("q"); },
       "/v2/asset_types/a%2Fb/search", R"({"query":"q"})"},
  };
  for (const auto& c : cases) {
    platform_.Clear();
    SearchNewAssetV2Options options;
    c.set(options);
    auto [result, response, err] = client_->SearchNewAssetV2(&options);
    ASSERT_FALSE(err) << c.name << ": " << err->message();
    auto r = platform_.Requests();
    ASSERT_EQ(r.size(), 1u) << c.name;
    EXPECT_EQ(r[0].method, "POST") << c.name;
    EXPECT_EQ(r[0].target, c.target) << c.name;
    std::string body = r[0].body;
    while (!body.empty() && body.back() == '\n') body.pop_back();
    EXPECT_EQ(body, c.body) << c.name;
    EXPECT_EQ(r[0].header("Accept"), std::optional<std::string>("application/json")) << c.name;
    EXPECT_EQ(r[0].header("Content-Type"), std::optional<std::string>("application/json")) << c.name;
  }
}

TEST_F(Search, AnswerDecoded) {
  platform_.AddRoute("POST", "/v2/asset_types/asset/search",
                     {Answer::Json(200, R"({"total_rows":2,"next":{"bookmark":"b2","limit":1},
        "results":[{"metadata":{"asset_type":"wml_model","asset_id":"m1","name":"n"}},{"href":"x"}]})")});
  SearchNewAssetV2Options options;
  options.SetTypeName("asset")->SetQuery("q");
  auto [result, response, err] = client_->SearchNewAssetV2(&options);
  ASSERT_FALSE(err) << err->message();
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->Next);
  EXPECT_EQ(result->Next->Bookmark, std::optional<std::string>("b2"));
  EXPECT_EQ(result->TotalRows, std::optional<int64_t>(2));
  ASSERT_TRUE(result->Results);
  ASSERT_EQ(result->Results->size(), 2u);
  ASSERT_TRUE((*result->Results)[0].Metadata);
  EXPECT_EQ((*result->Results)[0].Metadata->AssetID, std::optional<std::string>("m1"));
  EXPECT_EQ((*result->Results)[0].Metadata->AssetType, std::optional<std::string>("wml_model"));
  EXPECT_FALSE((*result->Results)[1].Metadata);
}

TEST_F(Search, Failures) {
  platform_.AddRoute("POST", "/v2/asset_types/asset/search",
                     {Answer::Json(400, R"({"trace":"t","errors":[{"code":"bad","message":"bad query"}]})")});
  SearchNewAssetV2Options options;
  options.SetTypeName("asset")->SetQuery("q");
  auto answer = client_->SearchNewAssetV2(&options);
  ASSERT_TRUE(answer.error);
  EXPECT_FALSE(answer.result);
  ASSERT_TRUE(answer.response);
  EXPECT_EQ(answer.response->StatusCode, 400);

  // Nothing is sent without the query or the type name.
  platform_.Clear();
  SearchNewAssetV2Options no_query;
  no_query.SetTypeName("asset");
  EXPECT_TRUE(client_->SearchNewAssetV2(&no_query).error);
  EXPECT_TRUE(client_->SearchNewAssetV2(nullptr).error);
  EXPECT_EQ(client_->SearchNewAssetV2(nullptr).error->message(), "searchNewAssetV2Options cannot be nil");
  EXPECT_TRUE(platform_.Requests().empty());
}

}  // namespace
}  // namespace tessel::sdk::tovrinv2
