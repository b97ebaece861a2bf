// The four pagers of the data-integration client: the start token taken from each page's
// "next" link (absolute links too), the last page (no link, a link without "start", an empty
// body), a failing middle page (what was gathered and the error; the same page asked again),
// a repeated token, and a preset start token refused.
#include <gtest/gtest.h>

#include <functional>

#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "sdk/velderv3/velderv3.h"

namespace tessel {
namespace {

using namespace sdk::velderv3;
using fake::Answer;

// Drives the client's pagers against a local fake platform that answers each GET with the next
// page of a scripted list, then compares the items gathered and the requests the platform
// recorded. The fixture starts the platform before it builds the client, because the client's base
// URL comes from the running platform. Each case clears the platform, registers its pages, makes
// options and a pager, walks it, and only then reads the requests. The expected number of requests
// matters as much as the items, since it shows where a walk stopped.
class VelderPagers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform_.Start());
    auto c = NewVelderV3({.URL = platform_.http_url() + "/data_intg", .Authenticator = core::NewNoAuthAuthenticator()});
    ASSERT_TRUE(c) << c.error().message();
    client_ = *c;
  }
  // Members are destroyed in reverse order, so the client goes first, then the platform it talks
  // to, and the temporary home last.
  fake::TempHome home_;
  fake::Platform platform_;
  std::shared_ptr<VelderV3> client_;
};

// Builds a page holding one flow. An empty next leaves the "next" member out, so FlowPage("a", "")
// gives {"data_flows":[{"metadata":{"asset_id":"a"}}],"total_count":9}. The total stays at 9
// though no walk here gathers more than three flows, so a pager that counted towards it would not
// stop where the cases expect. Both arguments are pasted in without JSON escaping and must hold no
// quotes or backslashes.
Answer FlowPage(const std::string& id, const std::string& next) {
  return Answer::Json(200, R"({"data_flows":[{"metadata":{"asset_id":")" + id + R"("}}],"total_count":9)" +
                               (next.empty() ? "" : R"(,"next":{"href":")" + next + "\"}") + "}");
}

TEST_F(VelderPagers, Flows) {
  const std::string here = "/data_intg/v3/data_intg_flows";
  struct Case {
    const char* name;
    // One answer per request, in order. The pages with id "x" lie after the end of the list: a
    // pager that went on would gather the "x" and send one request too many.
    std::vector<Answer> answers;
    std::vector<std::string> ids;  // gathered, in page order
    // Null when the walk should succeed, otherwise the exact message.
    const char* error;
    std::vector<std::string> starts;  // the start token of each request ("" for none)
  } cases[] = {
      {"absolute links",
       {FlowPage("a", "https://elsewhere.example" + here + "?limit=1&start=t2"),
        FlowPage("b", "http://h/x?start=t3&limit=1"), FlowPage("c", "")},
       {"a", "b", "c"},
       nullptr,
       {"", "t2", "t3"}},
      {"a link without start", {FlowPage("a", here + "?limit=1"), FlowPage("x", "")}, {"a"}, nullptr, {""}},
      {"an empty start", {FlowPage("a", here + "?start="), FlowPage("x", "")}, {"a"}, nullptr, {""}},
      {"an empty body", {FlowPage("a", here + "?start=t2"), Answer::Text(200, "")}, {"a"}, nullptr, {"", "t2"}},
      {"a failing middle page",
       {FlowPage("a", here + "?start=t2"), Answer::Json(500, R"({"errors":[{"message":"down"}]})"), FlowPage("b", "")},
       {"a"},
       "down",
       {"", "t2"}},
      {"a repeated token",
       {FlowPage("a", here + "?start=t2"), FlowPage("b", here + "?start=t2")},
       {"a"},
       "the service repeated the page token \"t2\"",
       {"", "t2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    platform_.AddRoute("GET", here, c.answers);
    auto o = client_->NewListVelderFlowsOptions();
    // An empty start counts as no preset token, so the pager is still granted.
    o->SetLimit(1)->SetProjectID("p")->SetStart("");
    auto pager = client_->NewVelderFlowsPager(o.get());
    ASSERT_TRUE(pager) << pager.error().message();
    std::vector<DataIntgFlow> partial;
    // On failure the result holds only the error, and the flows of the earlier pages come back
    // through partial. With a repeated token that is just "a": page "b" arrived, but its link
    // named t2 again, so its flow is not handed over.
    auto all = (*pager)->GetAllWithContext(core::Context::Background(), &partial);
    const auto& got = all ? *all : partial;
    std::vector<std::string> ids;
    // The "?" keeps a flow without an id in the list, so it shows up as a mismatch and not as a
    // shorter list.
    for (const auto& f : got) ids.push_back(f.Metadata && f.Metadata->AssetID ? *f.Metadata->AssetID : "?");
    EXPECT_EQ(ids, c.ids);
    auto reqs = platform_.Requests();
    // Fatal, because the loop below indexes c.starts by request number.
    ASSERT_EQ(reqs.size(), c.starts.size());
    for (size_t i = 0; i < reqs.size(); ++i) {
      // A request without start and one with an empty start compare equal here; EveryPager checks
      // the exact target.
      EXPECT_EQ(reqs[i].QueryParam("start").value_or(""), c.starts[i]) << "request " << i;
      EXPECT_EQ(reqs[i].QueryParam("limit"), std::optional<std::string>("1"));
      EXPECT_EQ(reqs[i].QueryParam("project_id"), std::optional<std::string>("p"));
    }
    // The tokens t2 and t3 went into requests without being written into the options object the
    // caller passed in.
    EXPECT_EQ(o->Start, std::optional<std::string>("")) << "the caller's options stay as they were";
    if (c.error == nullptr) {
      ASSERT_TRUE(all) << all.error().message();
      EXPECT_FALSE((*pager)->HasNext());
      // Asking past the end is an error, not an empty page.
      EXPECT_EQ((*pager)->GetNext().error().message(), "no more results available");
      continue;
    }
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().message(), c.error);
    // An error does not end the list: the pager still has the failed page to ask for.
    EXPECT_TRUE((*pager)->HasNext());
  }
  // After a failed page the next call asks for the same page again.
  platform_.Clear();
  platform_.AddRoute("GET", here, {FlowPage("a", here + "?start=t2"), Answer::Json(503, "{}"), FlowPage("b", "")});
  // The pointer to the options is a temporary that ends with this statement, so the GetNext calls
  // below run without the caller holding them.
  auto pager = client_->NewVelderFlowsPager(client_->NewListVelderFlowsOptions().get());
  ASSERT_TRUE(pager);
  EXPECT_TRUE((*pager)->GetNext());
  EXPECT_FALSE((*pager)->GetNext());
  auto again = (*pager)->GetNext();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->size(), 1u);
  auto reqs = platform_.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The requests carry no token, then t2 (answered 503), then t2 again: the failure did not move
  // the pager on.
  EXPECT_EQ(reqs[2].QueryParam("start"), std::optional<std::string>("t2"));
}

// Each pager walks its own list; a preset start token is refused and an empty one accepted.
TEST_F(VelderPagers, EveryPager) {
  using Walk = std::function<Result<size_t>(VelderV3&, const char* start)>;
  // Hides each list's own option and pager types behind one Walk, so all four fit in a table. The
  // inner lambda captures by value because make_options and make_pager end with the outer call. A
  // null start leaves the option unset, and the result is the number of items over all pages.
  auto walk = [](auto make_options, auto make_pager) -> Walk {
    return [=](VelderV3& c, const char* start) -> Result<size_t> {
      auto o = make_options(c);
      if (start != nullptr) o->SetStart(start);
      auto p = make_pager(c, o.get());
      if (!p) return Fail(p.error());
      auto all = (*p)->GetAll();
      if (!all) return Fail(all.error());
      return all->size();
    };
  };
  struct Case {
    const char* name;
    std::string path;
    std::string items;  // the page's list key
    Walk run;
  } cases[] = {
      {"flows", "/data_intg/v3/data_intg_flows", "data_flows",
       walk([](VelderV3& c) { return c.NewListVelderFlowsOptions(); },
            [](VelderV3& c, const ListVelderFlowsOptions* o) { return c.NewVelderFlowsPager(o); })},
      {"subflows", "/data_intg/v3/data_intg_flows/subflows", "data_flows",
       walk([](VelderV3& c) { return c.NewListVelderSubflowsOptions(); },
            [](VelderV3& c, const ListVelderSubflowsOptions* o) { return c.NewVelderSubflowsPager(o); })},
      {"table definitions", "/data_intg/v3/table_definitions", "table_definitions",
       walk([](VelderV3& c) { return c.NewGetTableDefinitionsOptions(); },
            [](VelderV3& c, const GetTableDefinitionsOptions* o) { return c.NewGetTableDefinitionsPager(o); })},
      {"assets", "/data_intg/v3/assets", "assets",
       walk([](VelderV3& c) { return c.NewFindAssetsOptions(); },
            [](VelderV3& c, const FindAssetsOptions* o) { return c.NewFindAssetsPager(o); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    platform_.AddRoute(
        "GET", c.path,
        {Answer::Json(200, R"({")" + c.items + R"(":[{},{}],"next":{"href":")" + c.path + R"(?start=s2"}})"),
         Answer::Json(200, R"({")" + c.items + R"(":[{}],"next":{"href":")" + c.path + R"("}})")});
    auto n = c.run(*client_, "");
    ASSERT_TRUE(n) << n.error().message();
    // Two items on the first page and one on the second, whose link has no start and so ends the
    // walk.
    EXPECT_EQ(*n, 3u);
    auto reqs = platform_.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The whole target is compared, query included, so an empty start must not be sent as
    // "?start=".
    EXPECT_EQ(reqs[0].target, c.path);
    EXPECT_EQ(reqs[1].target, c.path + "?start=s2");
    auto refused = c.run(*client_, "s1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the 'options.Start' field should not be set");
    // Still the two requests of the first walk: a preset token is refused before anything is sent.
    EXPECT_EQ(platform_.Requests().size(), 2u);
  }
}

}  // namespace
}  // namespace tessel
