// The translation of an export's asset selection for the legacy export: the catalog searches
// (types, then ids, page by page), the merged result, and the quoting that keeps every given
// type and id a single term of the query.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/walk.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/listing_shapes.h"
#include "fakeplatform/test_env.h"
#include "lib/json/json.h"
#include "lib/props/props.h"
#include "plugin/commands/spacev2/tovrin_helper.h"
#include "utils/fixture.h"

namespace tessel::plugin::commands::spacev2 {
namespace {

using fake::Answer;

// Inside a quoted term only the quote and the backslash are special, and each gets a backslash in
// front. So x\" becomes x\\\": the given backslash is doubled first and cannot cancel the escape
// of the quote after it. Parentheses, OR and *:* need no change once they are within quotes, and
// an empty input still gives a term, the bare pair of quotes.
TEST(QueryTerms, QuotedAndEscaped) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"wml_model", R"("wml_model")"},
      {"", R"("")"},
      {R"(a"b)", R"("a\"b")"},
      {R"(a\b)", R"("a\\b")"},
      {R"(x) OR (*:*)", R"("x) OR (*:*")"},
      {R"(x\" OR _id:*)", R"("x\\\" OR _id:*")"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteQueryTerm(c.in), c.out) << c.in;
  std::vector<std::string> types = {"data_asset", "wml_model"};
  EXPECT_EQ(TypesQuery(types), R"(asset.asset_type:("data_asset" OR "wml_model"))");
  std::vector<std::string> ids = {R"(a" OR _id:*)"};
  EXPECT_EQ(IDsQuery(ids), R"(_id:("a\" OR _id:*"))");
}

// Catalog pages by query: each query answers its pages in order, linked by bookmarks "<n>".
struct Catalog {
  std::map<std::string, std::vector<std::string>> pages;  // query -> result lists (JSON arrays)

  // A request without a bookmark gets page 0, and bookmark "1" gets page 1. With two pages the
  // first answer names "1" as the next bookmark and the second names none, which ends the walk.
  // The bookmark is read as a number and used as an index, so it must be one that this catalog
  // handed out.
  Answer operator()(const fake::RecordedRequest& r) const {
    auto body = json::Parse(r.body);
    if (!body || !body->is_object()) return Answer::Json(400, R"({"errors":[{"message":"bad body"}]})");
    const json::Value* q = body->as_object().Find("query");
    const json::Value* b = body->as_object().Find("bookmark");
    auto it = pages.find(q != nullptr && q->is_string() ? q->as_string() : "");
    // An unexpected query is no error but simply finds nothing. A wrongly built query therefore
    // shows up as missing assets and in the list of searches.
    if (it == pages.end()) return Answer::Json(200, R"({"results":[],"total_rows":0})");
    size_t page = b != nullptr && b->is_string() ? std::stoul(b->as_string()) : 0;
    std::string next = page + 1 < it->second.size() ? fmt::format(R"(,"next":{{"bookmark":"{}"}})", page + 1) : "";
    // The total is always 9, however many hits there are. A walk that went by the count instead of
    // the bookmark would not end where the tests expect.
    return Answer::Json(200, fmt::format(R"({{"results":{},"total_rows":9{}}})", it->second[page], next));
  }
};

// Type and id are inserted without JSON escaping, so they must contain no quotes or backslashes.
std::string Hit(std::string_view type, std::string_view id) {
  return fmt::format(R"({{"metadata":{{"asset_type":"{}","asset_id":"{}"}}}})", type, id);
}

// Calls the translation directly, without a command tree or an activated service. The local
// platform plays the catalog, and its request log tells which searches were made and in which
// order.
class Translation : public utils::testing::UtilsTest {
 protected:
  void SetUp() override {
    UtilsTest::SetUp();
    ASSERT_TRUE(platform_.Start());
    // Without an activated spaces service the catalog client reads the tovrin properties.
    lib::props::Set("TOVRIN_URL", platform_.http_url());
    lib::props::Set("TOVRIN_AUTH_TYPE", "noauth");
  }
  void TearDown() override {
    lib::props::Unset("TOVRIN_URL");
    lib::props::Unset("TOVRIN_AUTH_TYPE");
  }
  // The legacy selection, or the exit status when the translation ended the command.
  std::string Translate(const std::string& assets, int* status = nullptr) {
    std::string out;
    // When the translation ends the command, the assignment never takes place: the returned text
    // stays empty and only the status tells of the failure.
    int code = Run([&] { out = AssetsToKestrelv4(*u, assets, "s1"); });
    if (status != nullptr) *status = code;
    return out;
  }
  // (query, bookmark) of each search made, in order; every one asked for 200 in space s1.
  std::vector<std::pair<std::string, std::string>> Searches() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : platform_.Requests("POST", "/v2/asset_types/asset/search")) {
      EXPECT_EQ(r.QueryParam("space_id"), std::optional<std::string>("s1"));
      auto body = json::Parse(r.body);
      EXPECT_TRUE(body && body->is_object());
      // The expectation above records a failure but does not stop the loop, so a bad body has to
      // be skipped before it is used.
      if (!body || !body->is_object()) continue;
      const json::Value* limit = body->as_object().Find("limit");
      EXPECT_TRUE(limit != nullptr && limit->is_integer() && limit->as_int() == 200) << r.body;
      const json::Value* b = body->as_object().Find("bookmark");
      // The "-" stands for a request with no bookmark at all and keeps it distinct from one that
      // sent an empty bookmark.
      out.emplace_back(body->as_object().Find("query")->as_string(), b ? b->as_string() : "-");
    }
    return out;
  }
  fake::TempHome home_;
  fake::Platform platform_;
};

// Each case fixes the catalog's pages, the selection, the merged result and the exact searches. In
// the first, the types give m1 and m2, then m3 from page "1", and the ids give m2 again along with
// d1, an asset of another type. The result groups by type, with types and ids sorted and m2 listed
// once. Both searches add to one selection; the ids do not narrow down what the types found.
TEST_F(Translation, SearchesAndMergedResult) {
  using Searched = std::vector<std::pair<std::string, std::string>>;
  const std::string types_q = R"(asset.asset_type:("wml_model"))";
  const std::string ids_q = R"(_id:("d1" OR "m2"))";
  struct Case {
    const char* name;
    std::map<std::string, std::vector<std::string>> pages;
    std::string assets;
    std::string want;
    Searched searched;
  } cases[] = {
      {"types then ids, pages by bookmark, an id found twice listed once",
       {{types_q, {"[" + Hit("wml_model", "m1") + "," + Hit("wml_model", "m2") + "]", "[" + Hit("wml_model", "m3") + "]"}},
        {ids_q, {"[" + Hit("wml_model", "m2") + "," + Hit("data_asset", "d1") + "]"}}},
       R"({"asset_types":["wml_model"],"asset_ids":["d1","m2"]})",
       R"({"data_asset":["d1"],"wml_model":["m1","m2","m3"]})",
       {{types_q, "-"}, {types_q, "1"}, {ids_q, "-"}}},
      {"all assets: one query, the types not searched",
       {{"*:*", {"[" + Hit("t", "a") + "]"}}},
       R"({"all_assets":true,"asset_types":["wml_model"]})",
       R"({"t":["a"]})",
       {{"*:*", "-"}}},
      {"hits without a type or an id add nothing",
       {{types_q, {R"([{"metadata":{"asset_id":"x"}},{"metadata":{"asset_type":"wml_model"}},{"href":"h"},)" +
                   Hit("wml_model", "m1") + "]"}}},
       R"({"asset_types":["wml_model"]})",
       R"({"wml_model":["m1"]})",
       {{types_q, "-"}}},
      {"no hit at all", {}, R"({"asset_ids":["d1","m2"]})", "{}", {{ids_q, "-"}}},
      {"nothing selected: no search", {}, "{}", "{}", {}},
      {"a given id cannot widen the query",
       {},
       R"({"asset_ids":["x\") OR _id:(*"]})",
       "{}",
       {{R"(_id:("x\") OR _id:(*"))", "-"}}},
  };
  for (const auto& c : cases) {
    // Empties the request log, so Searches() sees this case only. The handler added next takes the
    // place of the previous case's.
    platform_.Clear();
    platform_.AddHandler("POST", "/v2/asset_types/asset/search", Catalog{c.pages});
    int status = -1;
    std::string got = Translate(c.assets, &status);
    ASSERT_EQ(status, 0) << c.name << "\n" << err.str();
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(Searches(), c.searched) << c.name;
  }
}

TEST_F(Translation, RepeatedBookmarkFails) {
  // A service that hands back the same bookmark for ever is asked once more, and the search
  // fails naming it.
  platform_.AddRoute("POST", "/v2/asset_types/asset/search",
                     {Answer::Json(200, R"({"results":[)" + Hit("t", "a") + R"(],"next":{"bookmark":"same"}})")});
  int status = -1;
  Translate(R"({"asset_types":["t"]})", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.str().find(R"(the service repeated the page token "same")"), std::string::npos) << err.str();
  // The first request carries no bookmark and is told "same"; the second sends "same" and is told
  // it again. That is the earliest point at which the repetition can be seen.
  EXPECT_EQ(platform_.Requests().size(), 2u);
}

// The listing shapes every walk meets, as the catalog's search of the selected types: every
// page's assets are selected, an empty page that names a bookmark going on; a repeated bookmark
// and a search without end fail it.
TEST_F(Translation, ListingShapes) {
  // Keeps the shape that never ends down to a few requests. The same 5 is handed to EndingOf()
  // below, and the two must agree or the expected request count is wrong.
  core::SetWalkSettings({.max_pages = 5});
  // The walk settings are global and would outlast this test. The destructor puts the defaults
  // back however the test is left.
  struct Restore {
    ~Restore() { core::SetWalkSettings({}); }
  } restore;
  for (const auto& shape : fake::kListingShapes) {
    SCOPED_TRACE(shape.name);
    platform_.Clear();
    err.str("");
    // The shape is copied into the handler, which the platform keeps beyond this pass of the loop.
    platform_.AddHandler("POST", "/v2/asset_types/asset/search", [shape = shape.shape](const fake::RecordedRequest& r) {
      std::optional<std::string> bookmark;
      if (auto body = json::Parse(r.body); body && body->is_object())
        if (const json::Value* b = body->as_object().Find("bookmark"); b && b->is_string()) bookmark = b->as_string();
      // The bookmark stays unset for the first request, which is how the shape knows that its
      // first page is wanted.
      fake::ShapedPage page = fake::PageOf(shape, bookmark);
      std::string hits;
      for (const auto& id : page.ids) hits += (hits.empty() ? "" : ",") + Hit("t", id);
      const std::string next = page.next ? fmt::format(R"(,"next":{{"bookmark":"{}"}})", *page.next) : "";
      // No total_rows is sent here: the walk has to manage with the bookmarks alone.
      return Answer::Json(200, fmt::format(R"({{"results":[{}]{}}})", hits, next));
    });
    const fake::ShapeEnding want = fake::EndingOf(shape.shape, false, 5);
    int status = -1;
    const std::string got = Translate(R"({"asset_types":["t"]})", &status);
    EXPECT_EQ(status, want.error.empty() ? 0 : 1);
    EXPECT_EQ(platform_.Requests().size(), want.requests);
    if (want.error.empty()) {
      // Every shape that ends well spreads the same six ids over its pages, so a single expected
      // text serves them all. A walk that stopped at an empty page would lose some of them.
      EXPECT_EQ(got, R"({"t":["a1","a2","a3","b1","b2","b3"]})");
    } else {
      EXPECT_NE(err.str().find(want.error), std::string::npos) << err.str();
    }
  }
}

// The first four cases fail while the selection is being read, before the catalog is asked; only
// the last has a usable selection and runs into the 500. The context in the report tells these
// stages apart.
TEST_F(Translation, Failures) {
  platform_.AddRoute("POST", "/v2/asset_types/asset/search",
                     {Answer::Json(500, R"({"errors":[{"code":"e","message":"catalog down"}]})")});
  struct Case {
    const char* name;
    std::string assets;
    std::string context;
    bool searched;
  } cases[] = {
      {"no --assets", "", "Error starting export", false},
      {"not an object", R"(["wml_model"])", "Error starting export", false},
      {"not an ExportAssets", R"({"asset_types":"wml_model"})", "Error starting export", false},
      {"unreadable file", "@" + home_.File("missing.json"), "Error reading file '" + home_.File("missing.json") + "'",
       false},
      {"search failure", R"({"asset_types":["t"]})", "Error searching for assets", true},
  };
  for (const auto& c : cases) {
    // Clears the recorded requests but not the failing route, which is registered just once, ahead
    // of the loop.
    platform_.Clear();
    err.str("");
    int status = 0;
    Translate(c.assets, &status);
    EXPECT_EQ(status, 1) << c.name;
    // The context must stand alone on the line after FAILED, closed by a colon. The error text
    // below it is not compared.
    EXPECT_NE(err.str().find("FAILED\n" + c.context + ":\n"), std::string::npos) << c.name << "\n" << err.str();
    EXPECT_EQ(!platform_.Requests().empty(), c.searched) << c.name;
  }
}

}  // namespace
}  // namespace tessel::plugin::commands::spacev2
