// The catalog search as it goes over the wire, its answer decoded, and the records with a form
// of their own: the attachment answer, the two asset forms, date-times and the patch builder.
#include <gtest/gtest.h>

#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/json/json.h"
#include "sdk/tovrinv2/tovrinv2.h"

namespace tessel::sdk::tovrinv2 {
namespace {

using fake::Answer;

// gtest builds a new fixture object for each test, so routes, recorded requests and the client
// never carry over from one test to the next. Members are destroyed in reverse order: client_ lets
// go of its service before platform_ goes, and home_ outlasts both.
class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion in SetUp keeps the test body from running, so no test reaches a null
    // client_ when the platform does not start or the client cannot be built.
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
  // One route with a placeholder serves every case below, including the type name that contains a
  // slash.
  platform_.AddRoute("POST", "/v2/asset_types/{type_name}/search", {Answer::Json(200, R"({"results":[],"total_rows":0})")});
  // Each case fills the options, then states the exact target and body. Type name and space go
  // into the target, the rest into the body: "s 1" becomes space_id=s+1, "a/b" becomes a%2Fb. Body
  // keys are expected in sorted order, not in the order of the setters, and options left unset do
  // not appear.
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
    // Without this the requests of earlier cases would add up and the count of one below would
    // fail from the second case on. The route is added only once, so it has to survive the call.
    platform_.Clear();
    SearchNewAssetV2Options options;
    c.set(options);
    auto [result, response, err] = client_->SearchNewAssetV2(&options);
    ASSERT_FALSE(err) << c.name << ": " << err->message();
    auto r = platform_.Requests();
    // The size check is fatal because r[0] is read right after it.
    ASSERT_EQ(r.size(), 1u) << c.name;
    EXPECT_EQ(r[0].method, "POST") << c.name;
    EXPECT_EQ(r[0].target, c.target) << c.name;
    // Trailing newlines are dropped from a copy before comparing, so the test fixes the JSON text
    // but not how the body ends.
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
  // Decoded members may be absent, so presence is asserted fatally before each dereference.
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->Next);
  EXPECT_EQ(result->Next->Bookmark, std::optional<std::string>("b2"));
  EXPECT_EQ(result->TotalRows, std::optional<int64_t>(2));
  ASSERT_TRUE(result->Results);
  ASSERT_EQ(result->Results->size(), 2u);
  ASSERT_TRUE((*result->Results)[0].Metadata);
  EXPECT_EQ((*result->Results)[0].Metadata->AssetID, std::optional<std::string>("m1"));
  EXPECT_EQ((*result->Results)[0].Metadata->AssetType, std::optional<std::string>("wml_model"));
  // The second result carries only "href"; a missing object stays empty and is not decoded as a
  // blank record.
  EXPECT_FALSE((*result->Results)[1].Metadata);
}

TEST_F(Search, Failures) {
  platform_.AddRoute("POST", "/v2/asset_types/asset/search",
                     {Answer::Json(400, R"({"trace":"t","errors":[{"code":"bad","message":"bad query"}]})")});
  SearchNewAssetV2Options options;
  options.SetTypeName("asset")->SetQuery("q");
  auto answer = client_->SearchNewAssetV2(&options);
  // An error status yields an error and no result, yet the response is still returned so that a
  // caller can read the status code.
  ASSERT_TRUE(answer.error);
  EXPECT_FALSE(answer.result);
  ASSERT_TRUE(answer.response);
  EXPECT_EQ(answer.response->StatusCode, 400);

  // Nothing is sent without the query or the type name.
  platform_.Clear();
  SearchNewAssetV2Options no_query;
  no_query.SetTypeName("asset");
  // The check is on the options alone; it fails before any request goes out, which the empty
  // request list at the end confirms.
  EXPECT_TRUE(client_->SearchNewAssetV2(&no_query).error);
  EXPECT_TRUE(client_->SearchNewAssetV2(nullptr).error);
  EXPECT_EQ(client_->SearchNewAssetV2(nullptr).error->message(), "searchNewAssetV2Options cannot be nil");
  EXPECT_TRUE(platform_.Requests().empty());
}

// gtest's ASSERT macros work only in functions returning void, so a bad text is reported with
// EXPECT and a default value is returned in its place.
json::Value Parsed(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Encodes through the record's own T::Info() description, so the tests can compare whole records
// as compact JSON text.
template <class T>
std::string Written(const T& record) {
  return json::ToCompact(lib::model::EncodeRecord(T::Info(), &record));
}

TEST(Records, AttachmentAnswerKeepsUnnamedMembersAndWritesSortedKeys) {
  const json::Value answer =
      Parsed(R"({"url2":"https://s/2","name":"a.csv","asset_type":"data_asset","url1":"https://s/1","mime":"text/csv"})");
  std::shared_ptr<AttachmentResponse> r;
  ASSERT_TRUE(UnmarshalAttachmentResponse(&answer, &r));
  ASSERT_TRUE(r->GetProperties());
  // Of the five keys in the answer three are named members; only the other two are kept as
  // additional properties.
  EXPECT_EQ(r->GetProperties()->size(), 2u);
  EXPECT_EQ(Written(*r), R"({"asset_type":"data_asset","mime":"text/csv","name":"a.csv","url1":"https://s/1","url2":"https://s/2"})");

  // A named member wins over an additional one of the same key; without it the extra shows.
  r->SetProperty("name", json::Value("other"));
  EXPECT_EQ(Written(*r), R"({"asset_type":"data_asset","mime":"text/csv","name":"a.csv","url1":"https://s/1","url2":"https://s/2"})");
  r->Name.reset();
  r->AssetType.reset();
  EXPECT_EQ(Written(*r), R"({"mime":"text/csv","name":"other","url1":"https://s/1","url2":"https://s/2"})");

  const json::Value named = Parsed(R"({"asset_type":"data_asset","attachment_id":"att-1"})");
  // r still holds the earlier record here. Decoding into it must leave none of the old additional
  // properties behind, neither "url1" nor the "name" set by hand.
  ASSERT_TRUE(UnmarshalAttachmentResponse(&named, &r));
  EXPECT_FALSE(r->GetProperties());
  EXPECT_EQ(r->GetProperty("url1"), nullptr);
}

// The same answer goes through both decoders: a string as entity is refused by one, with an error
// naming the property, and kept as a plain JSON value by the other.
TEST(Records, TextEntityIsAnAssetButNoGenericAsset) {
  const json::Value answer = Parsed(R"({"metadata":{"name":"n"},"entity":"plain"})");
  std::shared_ptr<GenericAsset> generic;
  auto st = UnmarshalGenericAsset(&answer, &generic);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("error unmarshalling property 'entity'"), std::string::npos) << st.error().message();
  std::shared_ptr<Asset> asset;
  ASSERT_TRUE(UnmarshalAsset(&answer, &asset));
  ASSERT_TRUE(asset->Entity);
  EXPECT_EQ(json::ToCompact(*asset->Entity), R"("plain")");
}

TEST(Records, MetadataWritesRequiredMembersAndUtcDateTimes) {
  const json::Value answer = Parsed(R"({"name":"n","created_at":"2026-12-01T12:00:00+02:00","tags":[]})");
  std::shared_ptr<AssetMetadata> m;
  ASSERT_TRUE(UnmarshalAssetMetadata(&answer, &m));
  // 12:00 at +02:00 is written as 10:00 UTC with milliseconds. Required members that were not in
  // the answer are written as null, while the empty tags list is left out.
  EXPECT_EQ(Written(*m),
            R"({"asset_category":null,"asset_type":null,"created_at":"2026-12-01T10:00:00.000Z","name":"n","origin_country":null})");
  // A null argument is accepted: an asset comes back without an error.
  auto [asset, err] = NewAsset(nullptr);
  EXPECT_TRUE(asset);
  EXPECT_FALSE(err);
}

TEST(Records, PatchBuilder) {
  TovrinV2 client;
  auto classification = std::make_shared<Classification>();
  classification->ClassificationName = "pii";
  // A case sets fields on a fresh request and gives the expected operations. Their order comes
  // from the builder, not the setters: tags are assigned before description but come out after it.
  struct Case {
    const char* name;
    std::function<void(AssetPatchRequest&)> set;
    std::optional<std::string> patch;  // nullopt: no list
  } cases[] = {
      {"name alone", [](auto& r) { r.Metadataname = "N"; }, R"([{"op":"add","path":"/metadata/name","value":"N"}])"},
      {"description before tags",
       [](auto& r) {
         r.Metadatatags = std::vector<std::string>{"x", "y"};
         r.Metadatadescription = "D";
       },
       R"([{"op":"add","path":"/metadata/description","value":"D"},{"op":"add","path":"/metadata/tags","value":["x","y"]}])"},
      {"empty tags still count", [](auto& r) { r.Metadatatags = std::vector<std::string>{}; },
       R"([{"op":"add","path":"/metadata/tags","value":[]}])"},
      {"a record value", [&](auto& r) { r.Metadataclassification = classification; },
       R"([{"op":"add","path":"/metadata/classification","value":{"classificationName":"pii"}}])"},
      {"nothing set", [](auto&) {}, std::nullopt},
  };
  for (const auto& c : cases) {
    AssetPatchRequest request;
    c.set(request);
    auto ops = client.NewAssetPatchRequestPatch(&request);
    // An untouched request must give no list at all, not an empty one. Comparing presence first
    // also ensures that *c.patch holds a value once the loop gets past the next line.
    ASSERT_EQ(ops.has_value(), c.patch.has_value()) << c.name;
    if (!ops) continue;
    json::Array items;
    for (const auto& op : *ops) items.push_back(lib::model::EncodeRecord(JSONPatchOperation::Info(), &op));
    EXPECT_EQ(json::ToCompact(json::Value(std::move(items))), *c.patch) << c.name;
  }
}

}  // namespace
}  // namespace tessel::sdk::tovrinv2
