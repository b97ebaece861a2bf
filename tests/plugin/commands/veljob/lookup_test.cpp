// The job tool's catalog searches and lookups by name against the local platform: the catalog
// fast path and its fall-through to the owning service's listing, the page-token rules, the
// quoted name query, the project lookup's deadline on the settings' clock and its counting by
// guid, and what the clients put on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "clisdk/cindral/terminal/ui.h"
#include "core/context.h"
#include "core/retry.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/flows.h"
#include "fakeplatform/lookup_store.h"
#include "fakeplatform/test_env.h"
#include "fakeplatform/velder_assets.h"
#include "lib/io/stdio.h"
#include "lib/json/json.h"
#include "lib/model/model.h"
#include "plugin/commands/environmentv2/environmentv2_commands.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "plugin/commands/spacev2/spacev2.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "plugin/commands/velderv3/velderv3_commands.h"
#include "plugin/commands/veljob/frame/catalog.h"
#include "plugin/commands/veljob/jobs/jobruns.h"
#include "plugin/commands/veljob/jobs/jobs.h"
#include "plugin/commands/veljob/design/flows.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/pipelines/pipeline.h"
#include "plugin/commands/veljob/frame/projects.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/every_service_fixture.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/projects.h"
#include "plugin/commands/veljob/frame/spaces.h"
#include "plugin/commands/veljob/design/sub-flows.h"
#include "plugin/commands/veljob/design/table-definitions.h"
#include "plugin/commands/veljob/frame/clock.h"
#include "plugin/commands/veljob/frame/walk.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/times.h"
#include "plugin/commands/veljob/frame/tasks.h"
#include "plugin/commands/veljob/veljob_commands.h"
#include "sdk/jobv2/jobv2.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

// The tests' lookups run on the main task, under no deadline.
const ContextPtr kBg = core::Context::Background();

using fake::Answer;
using Item = fake::LookupStore::Item;

// Fixture for all the lookups. The two stores are the data behind the platform's routes and live
// as long as the suite, while SetUp empties them before each test. The platform's Clear drops the
// recorded requests but leaves routes and store contents in place, so a test may call it half way
// through to count afresh. Routes a test adds answer ahead of the stores' own until the next SetUp
// installs those again.
class Lookups : public InProcessEveryService {
 protected:
  // gtest calls the suite functions through the fixture's own name, so this one hides any
  // inherited version and has to start the services itself. The stores are made after that, once
  // for the whole suite.
  static void SetUpTestSuite() {
    StartEveryService();
    store_ = new fake::LookupStore();
    flows_ = new fake::FlowsStore();
  }
  static void TearDownTestSuite() {
    delete store_;
    delete flows_;
    // Hiding applies to the teardown as well: without this explicit call the base's teardown would
    // not run for this suite.
    InProcessVelJob::TearDownTestSuite();
  }
  void SetUp() override {
    platform_->Clear();
    store_->Clear();
    // Tests change this cap (CatalogSearchesPageByBookmark sets 2), so it goes back to a value
    // larger than the data of any test here, and one page then holds a whole catalog answer.
    store_->catalog_page_cap = 1000;
    // Hooks left by an earlier test may refer to its local variables, as the deadline test's hook
    // does to its clock and counter. The hook has to be gone before the next request is answered.
    store_->before_answer = nullptr;
    // Installed anew before each test, because tests put routes of their own over the same paths
    // and those would otherwise keep answering.
    store_->Install(*platform_);
    flows_->Clear();
    flows_->Install(*platform_);
  }
  static std::vector<fake::RecordedRequest> Sent(std::string_view method, std::string_view path) {
    return platform_->Requests(method, path);
  }
  // Gives the member as JSON text, so a string keeps its quotes and a number has none: an empty
  // bookmark reads as two quote characters, a limit as 100. "<absent>" stands for a missing key
  // and also for a body that is no JSON object, which keeps a member sent empty apart from one not
  // sent. Parsing runs without exceptions, so a bad body cannot end the test by a throw.
  static std::string Body(const fake::RecordedRequest& r, const char* key) {
    auto body = nlohmann::json::parse(r.decoded_body, nullptr, false);
    return body.is_object() && body.contains(key) ? body[key].dump() : "<absent>";
  }
  // Folds value and error into one string, so a table row needs a single expected text. The "!"
  // marks an error and is what keeps a message from passing for an id.
  static std::string Text(const Result<std::string>& r) { return r ? *r : "!" + r.error().message(); }

  // Static, since gtest builds a new fixture object for each test while these must outlast it.
  inline static fake::LookupStore* store_ = nullptr;
  inline static fake::FlowsStore* flows_ = nullptr;
};

// The lookups by name, one row each: the catalog first (a hit counts when its id has more than
// one character and its name is exactly the name), then the listing of the owning service.
TEST_F(Lookups, ByNameFastPathThenListing) {
  struct Case {
    const char* name;
    std::vector<Item> catalog, envs, hws, exports;
    // Run after the row's items are in the store; the lambdas capture nothing and carry their
    // arguments themselves.
    std::function<Result<std::string>()> find;
    std::string want;  // "!" + error
    size_t listings;   // listing requests sent
  };
  // Shared by the environment rows. Its id differs from the catalog ids of those rows, so the id
  // returned tells which source answered. Its type "spark" is what the "python" row filters out.
  const Item env_a{.scope = "project_id=p1", .id = "env-a", .name = "Spark Env", .type = "spark"};
  // Two rows traced: with catalog hits "Spark Env 2" and "Spark Env" the first is passed over, c-2
  // is returned and no listing is sent. With the lone hit "z" the name fits but the id has one
  // character, so the environments are listed once and env-a is returned.
  const Case cases[] = {
      {"the catalog's first hit has another name, a later one matches",
       {{.scope = "project_id=p1", .id = "c-1", .name = "Spark Env 2", .type = "environment"},
        {.scope = "project_id=p1", .id = "c-2", .name = "Spark Env", .type = "environment"}},
       {env_a}, {}, {},
       [] { return findEnv(kBg, "p1", "", "Spark Env", "all"); }, "c-2", 0},
      {"a one-character id falls through to the listing",
       {{.scope = "project_id=p1", .id = "z", .name = "Spark Env", .type = "environment"}},
       {env_a}, {}, {},
       [] { return findEnv(kBg, "p1", "", "Spark Env", ""); }, "env-a", 1},
      {"not in the catalog, in the listing", {}, {env_a}, {}, {},
       [] { return findEnv(kBg, "p1", "", "Spark Env", "ALL"); }, "env-a", 1},
      {"a name differing in case is no match",
       {{.scope = "project_id=p1", .id = "c-3", .name = "Spark Env", .type = "environment"}},
       {env_a}, {}, {},
       [] { return findEnv(kBg, "p1", "", "spark env", ""); }, "!Failed to find the Environment", 1},
      {"the type filters the listing", {}, {env_a}, {}, {},
       [] { return findEnv(kBg, "p1", "", "Spark Env", "python"); }, "!Failed to find the Environment", 1},
      {"a space's hardware specification from the listing", {},
       {}, {{.scope = "space_id=s1", .id = "hw-1", .name = "XS"}, {.scope = "space_id=s1", .id = "hw-2", .name = "S"}},
       {}, [] { return findHws(kBg, "", "s1", "S"); }, "hw-2", 1},
      {"a hardware specification from the catalog",
       {{.scope = "space_id=s1", .id = "hw-c", .name = "S", .type = "hardware_specification"}}, {}, {}, {},
       [] { return findHws(kBg, "", "s1", "S"); }, "hw-c", 0},
      {"no hardware specification", {}, {}, {}, {},
       [] { return findHws(kBg, "p1", "", "M"); }, "!Failed to find the Hardware Specification", 1},
      {"an export on the second page", {}, {}, {},
       {{.scope = "space_id=s1", .id = "x-1", .name = "one"}, {.scope = "space_id=s1", .id = "x-2", .name = "two"},
        {.scope = "space_id=s1", .id = "x-3", .name = "three"}},
       [] { return findExport(kBg, "", "s1", "three"); }, "x-3", 2},
      {"no export of the name, after every page", {}, {}, {},
       {{.scope = "project_id=p1", .id = "x-1", .name = "one"}, {.scope = "project_id=p1", .id = "x-2", .name = "two"},
        {.scope = "project_id=p1", .id = "x-3", .name = "three"}},
       [] { return findExport(kBg, "p1", "", "a(b"); }, "!Failed to find the Export a(b", 2},
  };
  fake::TempHome env;
  // Two exports a page: the third of three exports lies on page two, hence 2 listing requests in
  // the export rows, whether the name is found there or not found at all.
  env.Set("ConnectionLimit", "2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the requests of the row before, so that the counts below belong to this row alone. The
    // store is emptied too, or an earlier row's catalog hit could answer this one.
    platform_->Clear();
    store_->Clear();
    for (const auto& i : c.catalog) store_->AddAsset(i);
    for (const auto& i : c.envs) store_->AddEnvironment(i);
    for (const auto& i : c.hws) store_->AddHardwareSpecification(i);
    for (const auto& i : c.exports) store_->AddExport(i);
    EXPECT_EQ(Text(c.find()), c.want);
    // Sums the three listing services, which lets one number per row cover environments, hardware
    // specifications and exports. A catalog hit shows as 0, because the search goes to another
    // path.
    EXPECT_EQ(Sent("GET", "/v2/environments").size() + Sent("GET", "/v2/hardware_specifications").size() +
                  Sent("GET", "/v2/asset_exports").size(),
              c.listings);
  }
}

// What the lookups put on the wire: the catalog query and scope keys, the listing filters, and
// the export listing's "start" and "project_id" sent also when empty.
TEST_F(Lookups, WhatTheListingsSend) {
  fake::TempHome env;
  env.Set("ConnectionLimit", "2");
  store_->AddExport({.scope = "space_id=s1", .id = "x-1", .name = "one"});
  store_->AddExport({.scope = "space_id=s1", .id = "x-2", .name = "two"});
  store_->AddExport({.scope = "space_id=s1", .id = "x-3", .name = "three"});
  EXPECT_EQ(Text(findExport(kBg, "", "s1", "three")), "x-3");
  auto exports = Sent("GET", "/v2/asset_exports");
  ASSERT_EQ(exports.size(), 2u);
  // QueryParam gives an optional, and an absent parameter does not equal the empty text. The
  // comparison therefore proves that the key is on the wire with an empty value.
  EXPECT_EQ(exports[0].QueryParam("project_id"), "");
  EXPECT_EQ(exports[0].QueryParam("start"), "");
  EXPECT_EQ(exports[0].QueryParam("space_id"), "s1");
  EXPECT_EQ(exports[0].QueryParam("limit"), "2");
  EXPECT_EQ(exports[1].QueryParam("start"), "2") << "the first answer's next start";

  // The export requests are done with; from here the environment lookups are counted from zero.
  platform_->Clear();
  EXPECT_EQ(Text(findEnv(kBg, "", "s9", "e", "ALL")), "!Failed to find the Environment");
  // Both scopes are given here. The catalog search passes both on, whereas the environment listing
  // sends the project and leaves the space out.
  EXPECT_EQ(Text(findEnv(kBg, "p1", "s9", "e", "spark")), "!Failed to find the Environment");
  auto searches = Sent("POST", "/v2/asset_types/environment/search");
  ASSERT_EQ(searches.size(), 2u);
  // The raw query string is compared as a whole, so an additional parameter or another order of
  // the keys fails as well.
  EXPECT_EQ(searches[0].query, "space_id=s9");
  EXPECT_EQ(searches[1].query, "project_id=p1&space_id=s9") << "the catalog fast path sends both";
  // Body returns JSON text, so the phrase's own quotes appear escaped inside the quotes of the
  // JSON string.
  EXPECT_EQ(Body(searches[0], "query"), R"("\"e\"")");
  // The lookup by name leaves limit and sort out altogether, unlike searchObjects, which sends a
  // limit of 100 and its sort key.
  EXPECT_EQ(Body(searches[0], "limit"), "<absent>");
  EXPECT_EQ(Body(searches[0], "sort"), "<absent>");
  auto envs = Sent("GET", "/v2/environments");
  ASSERT_EQ(envs.size(), 2u);
  EXPECT_EQ(envs[0].query, "space_id=s9") << "no types filter for ALL";
  EXPECT_EQ(envs[1].query, "project_id=p1&types=spark");
}

TEST_F(Lookups, ExportLinkWithoutStartEndsTheWalk) {
  // The next link has a limit but no start. Following it would mean asking with an empty start,
  // which is the first page again, so the walk has to stop after one request.
  platform_->AddRoute("GET", "/v2/asset_exports",
                      {Answer::Json(200, R"({"resources":[{"metadata":{"id":"x-1","name":"one","created_at":)"
                                         R"("2023-08-10T12:00:00Z","creator_id":"u"}}],)"
                                         R"("next":{"href":"https://127.0.0.1/v2/asset_exports?limit=2"}})")});
  EXPECT_EQ(Text(findExport(kBg, "p1", "", "two")), "!Failed to find the Export two");
  EXPECT_EQ(Sent("GET", "/v2/asset_exports").size(), 1u);
  platform_->Clear();
  // The bracket of the IPv6 host is not closed, which makes the link unparsable although it does
  // contain a start. For this lookup that is an ordinary end of the listing, and the answer is
  // "not found".
  platform_->AddRoute("GET", "/v2/asset_exports",
                      {Answer::Json(200, R"({"resources":[],"next":{"href":"http://[::1/v2/asset_exports?start=2"}})")});
  EXPECT_EQ(Text(findExport(kBg, "p1", "", "two")), "!Failed to find the Export two") << "a link that does not parse";
  EXPECT_EQ(Sent("GET", "/v2/asset_exports").size(), 1u);
  // A failed page, unlike a bad link, must not turn into "not found": the service's message
  // reaches the caller with nothing put before it.
  platform_->AddRoute("GET", "/v2/asset_exports", {Answer::Json(500, R"({"errors":[{"message":"down"}]})")});
  EXPECT_EQ(Text(findExport(kBg, "p1", "", "two")), "!down") << "the listing's error as is";
}

// The name goes to the catalog as one quoted phrase, whatever it holds; the result still has
// to carry exactly that name.
TEST_F(Lookups, NameQueryIsQuoted) {
  struct Case {
    std::string name, query;
  };
  // Quotes and backslashes are escaped; colons, parentheses and AND pass through, since inside a
  // quoted phrase they are plain text. The third row needs the raw-string delimiter q because its
  // text contains a parenthesis followed by a quote, which would end an ordinary raw string early.
  const Case cases[] = {
      {R"(say "hi")", R"("say \"hi\"")"},
      {"x:y", R"("x:y")"},
      {"f(1)", R"q("f(1)")q"},
      {"a AND b", R"("a AND b")"},
      {R"(back\slash)", R"("back\\slash")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->Clear();
    store_->Clear();
    // A decoy whose name contains the wanted one, added first. The lookup has to go past it to
    // id-1, so taking the first hit unchecked would fail here.
    store_->AddAsset({.scope = "project_id=p1", .id = "id-x", .name = c.name + " copy", .type = "job"});
    store_->AddAsset({.scope = "project_id=p1", .id = "id-1", .name = c.name, .type = "job"});
    EXPECT_EQ(NameQuery(c.name), c.query);
    EXPECT_EQ(getObjectID(kBg, "p1", "", c.name, "job"), "id-1");
    auto sent = Sent("POST", "/v2/asset_types/job/search");
    ASSERT_EQ(sent.size(), 1u);
    // Body yields dumped JSON, so the expected query is dumped in the same way before the two are
    // compared.
    EXPECT_EQ(Body(sent[0], "query"), nlohmann::json(c.query).dump());
  }
  platform_->AddRoute("POST", "/v2/asset_types/{type}/search", {Answer::Json(500, R"({"errors":[{"message":"x"}]})")});
  // The caller gets the same empty id for a failed search and for a missing asset, and cannot tell
  // the two apart from this result.
  EXPECT_EQ(getObjectID(kBg, "p1", "", "a", "job"), "") << "a failed search reads as not found";
}

TEST_F(Lookups, CatalogSearchesPageByBookmark) {
  // With a cap of 2 the five assets come as pages of 2, 2 and 1, and the store hands out the
  // offsets "2" and "4" as bookmarks. The client still asks for 100 a page, so it must go by the
  // bookmark and not by how full a page is.
  store_->catalog_page_cap = 2;
  for (int i = 1; i <= 5; ++i)
    store_->AddAsset({.scope = "project_id=p1", .id = "a-" + std::to_string(i), .name = "flow " + std::to_string(i),
                      .type = "data_intg_flow", .created_at = "2023-08-10T14:34:56.7+02:00"});
  auto all = searchObjects(kBg, "p1", "", "flow", "data_intg_flow", "asset.name");
  ASSERT_FALSE(all.error) << all.error->message();
  ASSERT_EQ(all.list.size(), 5u);
  EXPECT_EQ(*all.list[4].Metadata->AssetID, "a-5");
  auto pages = Sent("POST", "/v2/asset_types/data_intg_flow/search");
  ASSERT_EQ(pages.size(), 3u);
  // The first request carries an empty bookmark; a request without the member would read as
  // "<absent>".
  EXPECT_EQ(Body(pages[0], "bookmark"), R"("")");
  EXPECT_EQ(Body(pages[1], "bookmark"), R"("2")");
  EXPECT_EQ(Body(pages[2], "bookmark"), R"("4")");
  EXPECT_EQ(Body(pages[0], "limit"), "100");
  EXPECT_EQ(Body(pages[0], "sort"), R"("asset.name")");

  auto listed = searchAsset(kBg, "p1", "", "flow 3", "data_intg_flow");
  ASSERT_EQ(listed.list.size(), 1u);
  EXPECT_EQ(listed.list[0].Name, "flow 3");
  // 14:34:56.7 at +02:00 is 12:34:56.7 in UTC, written here with three digits of fraction. The raw
  // search below prints the fraction only as long as it needs to be.
  EXPECT_EQ(listed.list[0].CreatedAt, "2023-08-10T12:34:56.700Z");
  // The item sets a creation time alone, and searchAsset gives the same text for both fields.
  // getOrielAsset leaves UpdatedAt empty for such an asset.
  EXPECT_EQ(listed.list[0].UpdatedAt, listed.list[0].CreatedAt);

  platform_->Clear();
  // The 5 comes from the total in the answer, not from counting entries: the request asks for one
  // result, as the loop below checks. The same limit of 1 serves searchAndGetOne.
  EXPECT_EQ(getAssetTotal(kBg, "p1", "", "flow", "data_intg_flow"), 5);
  auto one = searchAndGetOne(kBg, "p1", "", "flow", "data_intg_flow", "");
  EXPECT_EQ(one.list.size(), 1u);
  for (const auto& r : Sent("POST", "/v2/asset_types/data_intg_flow/search")) {
    EXPECT_EQ(Body(r, "limit"), "1");
    EXPECT_EQ(Body(r, "sort"), "<absent>");
  }

  // A failing second page: the first page's results and the error.
  platform_->Clear();
  // Counts the answers given, and with that picks the page: 0 gives the good first page, whose
  // bookmark leads on, and anything above it gives the failure.
  int n = 0;
  platform_->AddHandler("POST", "/v2/asset_types/{type}/search", [&](const fake::RecordedRequest&) {
    if (n++ == 0)
      return Answer::Json(200, R"({"total_rows":3,"results":[{"metadata":{"asset_id":"a"}}],"next":{"bookmark":"b"}})");
    return Answer::Json(503, R"({"errors":[{"message":"busy"}]})");
  });
  auto partial = searchObjects(kBg, "p1", "", "flow", "data_intg_flow", "");
  EXPECT_EQ(partial.list.size(), 1u);
  ASSERT_TRUE(partial.error);
  EXPECT_EQ(partial.error->message(), "busy");
  // Starts the next search at the failing answer, so its very first page fails and there are no
  // earlier results to keep.
  n = 1;
  auto none = searchAsset(kBg, "p1", "", "flow", "data_intg_flow");
  EXPECT_TRUE(none.list.empty());
  EXPECT_TRUE(none.error);
  // A failed count reads as 0, the same as a search without hits.
  EXPECT_EQ(getAssetTotal(kBg, "p1", "", "flow", "data_intg_flow"), 0);
}

// The raw search: the next bookmark is the top-level one, else the one of "next"; times in UTC
// with the fraction they need; a page that does not decode ends it with what came before.
TEST_F(Lookups, RawSearchBookmarksAndTimes) {
  // The four pages in turn: an empty top-level bookmark gives way to next's "x"; the top-level
  // "top" is taken; with no top-level one, next's "y" is taken; the last page has a creation time
  // that is no time, so it fails to decode and its "again" is not followed. Four requests and
  // three entries come of it.
  std::vector<std::string> answers = {
      R"({"total_results":2,"bookmark":"","next":{"bookmark":"x","limit":100,"query":"q","sort":""},"results":[)"
      R"({"metadata":{"name":"one","asset_id":"r-1","created_at":"2023-08-10T14:34:56.5+02:00",)"
      R"("usage":{"last_updated_at":"2023-08-11T08:00:00Z"}}}]})",
      R"({"total_results":2,"bookmark":"top","results":[{"metadata":{"name":"two","asset_id":"r-2"}}]})",
      R"({"total_results":2,"next":{"bookmark":"y"},"results":[{"metadata":{"name":"three","asset_id":"r-3",)"
      R"("created_at":"2023-08-10T12:00:00.000000001Z"}}]})",
      R"({"results":[{"metadata":{"name":"bad","created_at":"yesterday"}}],"bookmark":"again"})",
  };
  size_t n = 0;
  platform_->AddHandler("POST", "/v2/asset_types/{type}/search", [&](const fake::RecordedRequest&) {
    // The index stops at the last answer, so a search that asked too often would get that page
    // again and show up in the request count instead of reading past the vector.
    return Answer::Json(200, answers[std::min(n++, answers.size() - 1)]);
  });
  auto got = searchRaw(kBg, "", "s1", "q", "job", "", core::NewNoAuthAuthenticator());
  auto sent = Sent("POST", "/v2/asset_types/job/search");
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].query, "space_id=s1");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // Parsed and dumped again, since the dump writes the keys in sorted order. The check then rests
  // on the members and their values, not on the order in which the client wrote them.
  EXPECT_EQ(nlohmann::json::parse(sent[0].decoded_body).dump(), R"({"bookmark":"","limit":100,"query":"q","sort":""})");
  EXPECT_EQ(Body(sent[1], "bookmark"), R"("x")") << "the bookmark of next";
  EXPECT_EQ(Body(sent[2], "bookmark"), R"("top")");
  EXPECT_EQ(Body(sent[3], "bookmark"), R"("y")");
  ASSERT_TRUE(got.error);
  // Checked by its beginning, because what follows is the decoder's own wording.
  EXPECT_TRUE(got.error->message().starts_with("Error reading resources ")) << got.error->message();
  ASSERT_EQ(got.list.size(), 3u);
  EXPECT_EQ(got.list[0].CreatedAt, "2023-08-10T12:34:56.5Z");
  EXPECT_EQ(got.list[0].UpdatedAt, "2023-08-11T08:00:00Z");
  // The second page's entry has no creation time: the field stays empty here and does not become
  // "Nil".
  EXPECT_EQ(got.list[1].CreatedAt, "");
  EXPECT_EQ(got.list[2].CreatedAt, "2023-08-10T12:00:00.000000001Z");

  // Both bookmarks empty: complete, no error.
  platform_->Clear();
  // The handler holds answers and n by reference and stays installed through Clear, so changing
  // the two is enough to give it a new script. n has to go back to 0 along with the new list.
  answers = {R"({"results":[{"metadata":{"name":"only","asset_id":"r-9"}}],"next":{"bookmark":""}})"};
  n = 0;
  auto whole = searchRaw(kBg, "p1", "s1", "q", "job", "asset.name", core::NewNoAuthAuthenticator());
  EXPECT_FALSE(whole.error);
  EXPECT_EQ(whole.list.size(), 1u);
  ASSERT_EQ(Sent("POST", "/v2/asset_types/job/search").size(), 1u);
  // Project and space were both given, and the raw search sends the project alone. The catalog
  // fast path of the lookups by name sends both.
  EXPECT_EQ(Sent("POST", "/v2/asset_types/job/search")[0].query, "project_id=p1");

  platform_->AddRoute("POST", "/v2/asset_types/{type}/search", {Answer::Json(500, R"({"errors":[{"message":"m"}]})")});
  // A request that fails is reported as "Error searching resources", while a page that arrives and
  // does not decode gives "Error reading resources".
  auto failed = searchRaw(kBg, "p1", "", "q", "job", "", core::NewNoAuthAuthenticator());
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->message(), "Error searching resources m");
}

TEST_F(Lookups, SingleAssets) {
  // The two assets differ in scope as well as in type, so a lookup that ignored either one would
  // find something in the refusals below.
  store_->AddAsset({.scope = "project_id=p1", .id = "job-1", .name = "nightly", .type = "job"});
  store_->AddAsset({.scope = "space_id=s1", .id = "flow-1", .name = "f", .type = "data_intg_flow"});
  EXPECT_TRUE(isValidAssetID(kBg, "p1", "", "job-1", "job"));
  EXPECT_FALSE(isValidAssetID(kBg, "p1", "", "job-1", "data_intg_flow")) << "an id of another type";
  EXPECT_FALSE(isValidAssetID(kBg, "p1", "", "job-9", "job"));
  auto o = getOrielAsset(kBg, "", "s1", "flow-1");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->ID, "flow-1");
  EXPECT_EQ(o->Name, "f");
  EXPECT_EQ(o->CreatedAt, "2023-08-10T12:34:56.789Z");
  // The asset has no update time, and the field is empty and not "Nil", which the bare asset below
  // gets for its missing id and name.
  EXPECT_EQ(o->UpdatedAt, "");
  EXPECT_FALSE(getOrielAsset(kBg, "p1", "", "flow-1")) << "not in that scope";
  // An asset that exists but whose metadata is empty still counts as found; "Nil" then stands in
  // for its id and name.
  platform_->AddRoute("GET", "/v2/assets/bare", {Answer::Json(200, R"({"metadata":{},"entity":{}})")});
  auto bare = getOrielAsset(kBg, "p1", "", "bare");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->ID, "Nil");
  EXPECT_EQ(bare->Name, "Nil");

  platform_->Clear();
  EXPECT_TRUE(deleteAsset(kBg, "p1", "", "job-1"));
  auto deletes = Sent("DELETE", "/v2/assets/job-1");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].QueryParam("purge_on_delete"), "true");
  EXPECT_EQ(deletes[0].QueryParam("project_id"), "p1");
  // The scope that was not given is left out of the request entirely, not sent empty as the export
  // listing does with project_id.
  EXPECT_FALSE(deletes[0].QueryParam("space_id"));
  // The first delete really took the asset out of the store, so the second one gets the service's
  // error and passes it on.
  auto again = deleteAsset(kBg, "p1", "", "job-1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "asset not found");
}

TEST_F(Lookups, ProjectPageSize) {
  struct Case {
    std::optional<std::string> value;
    std::string limit;
  };
  fake::TempHome env;
  // Values that are no number, and those below 1, fall back to 100; "7" is taken as it stands. An
  // unset variable is a row of its own, told apart from an empty one by the optional.
  for (const Case& c : {Case{std::nullopt, "100"}, Case{"0", "100"}, Case{"-5", "100"}, Case{"x", "100"},
                        Case{"7", "7"}}) {
    SCOPED_TRACE(c.value.value_or("unset"));
    env.Set("ProjectLimit", c.value);
    platform_->Clear();
    EXPECT_EQ(std::to_string(getProjectLimit()), c.limit);
    auto r = getProjects(kBg, 40);
    EXPECT_FALSE(r.error);
    auto sent = Sent("GET", "/v2/projects");
    ASSERT_EQ(sent.size(), 1u);
    // The skip of 40 goes through as given, and the whole query is compared, so no further
    // parameter is sent.
    EXPECT_EQ(sent[0].query, "limit=" + c.limit + "&skip=40");
    EXPECT_EQ(sent[0].header("Accept"), "application/json");
    // The header just has to be there; its value is not checked.
    EXPECT_TRUE(sent[0].header("ML-Instance-ID"));
  }
}

// Projects are counted by guid: two of one name make no restarts. A pass that counts fewer
// projects than it skipped (pages that overlap) restarts, ten times at most.
TEST_F(Lookups, FindProjectPasses) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> projects;  // guid, name
    std::string wanted, want;
    // Counts the pages asked for over all passes, so an unwanted restart shows up here even when
    // the result is right.
    size_t requests;
  };
  // With two projects a page: "twin" is met as g3 on the second page, which makes 2 requests. Four
  // projects fill two pages exactly, so a third, empty one is needed to learn that the list is
  // over. Five end on a third page that is short, and nothing more is asked.
  const Case cases[] = {
      {"two of one name, the first wins", {{"g1", "a"}, {"g2", "b"}, {"g3", "twin"}, {"g4", "twin"}, {"g5", "c"}},
       "twin", "g3", 2},
      {"two of one name, no match: one pass", {{"g1", "a"}, {"g2", "twin"}, {"g3", "twin"}, {"g4", "b"}, {"g5", "c"}},
       "none", "!Failed to find the Project", 3},
      {"letter case counts", {{"g1", "Sales"}}, "sales", "!Failed to find the Project", 1},
      {"a full last page asks for one more", {{"g1", "a"}, {"g2", "b"}, {"g3", "c"}, {"g4", "d"}}, "e",
       "!Failed to find the Project", 3},
      {"on the last page", {{"g1", "a"}, {"g2", "b"}, {"g3", "c"}, {"g4", "d"}, {"g5", "e"}}, "e", "g5", 3},
  };
  fake::TempHome env;
  env.Set("ProjectLimit", "2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->Clear();
    store_->Clear();
    for (const auto& [guid, name] : c.projects) store_->AddProject(guid, name);
    EXPECT_EQ(Text(findProject(kBg, c.wanted)), c.want);
    EXPECT_EQ(Sent("GET", "/v2/projects").size(), c.requests);
  }

  // Pages that repeat a project: a full first page of one guid twice, then an empty page.
  platform_->Clear();
  // The first page counts as two entries skipped but holds one distinct guid, and the empty page
  // then ends the pass. One project counted is fewer than two skipped, so the walk starts again,
  // with the same outcome each time, until its restarts are used up.
  platform_->AddHandler("GET", "/v2/projects", [](const fake::RecordedRequest& r) {
    if (r.QueryParam("skip") != "0") return Answer::Json(200, R"({"total_results":0,"resources":[]})");
    return Answer::Json(200, R"({"total_results":2,"resources":[{"metadata":{"guid":"g1"},"entity":{"name":"a"}},)"
                             R"({"metadata":{"guid":"g1"},"entity":{"name":"a"}}]})");
  });
  EXPECT_EQ(Text(findProject(kBg, "b")), "!Failed to find the Project");
  EXPECT_EQ(Sent("GET", "/v2/projects").size(), 11u * 2) << "a first pass and ten restarts, of two pages each";

  platform_->Clear();
  // A success status without a page must not read as an empty list, or a project that exists would
  // be reported as missing.
  platform_->AddRoute("GET", "/v2/projects", {Answer::Json(204, "")});
  EXPECT_EQ(Text(findProject(kBg, "a")), "!the listing answered 204")
      << "an answer that is no page is the listing's failure, no project found or missing";
  platform_->AddRoute("GET", "/v2/projects", {Answer::Json(400, R"({"errors":[{"message":"down"}]})")});
  EXPECT_EQ(Text(findProject(kBg, "a")), "!down");
}

// The lookup's deadline runs on the settings' clock: moved past 30 s while the third page is
// answered, the lookup ends with the deadline's error before a fourth page, whenever the
// deadline's watcher thread runs (the lookup asks its deadline before each page).
TEST_F(Lookups, FindProjectDeadlineOnTheSettingsClock) {
  utils::ManualClock clock;
  // The settings now point at a local object. They have to be set back before the test returns, or
  // later lookups would read a clock that is gone.
  GetSettings().clock = &clock;
  fake::TempHome env;
  env.Set("ProjectLimit", "1");
  // One project a page and the wanted one last: without the deadline the lookup would need a
  // hundred pages, so ending after three can come only from the clock.
  for (int i = 0; i < 100; ++i) store_->AddProject("g" + std::to_string(i), "p" + std::to_string(i));
  int seen = 0;
  store_->before_answer = [&](const fake::RecordedRequest& r) {
    // Runs before the third page is answered. That page still arrives, and the check ahead of the
    // fourth request finds the 30 seconds used up. Requests on other paths are not counted.
    if (r.path == "/v2/projects" && ++seen == 3) clock.Advance(std::chrono::seconds(30));
  };
  auto found = findProject(kBg, "p99");
  // Set back straight after the lookup and before the first check, so the settings are right again
  // whatever the checks find.
  GetSettings().clock = &utils::SteadyClock();
  EXPECT_EQ(Text(found), "!context deadline exceeded");
  EXPECT_EQ(Sent("GET", "/v2/projects").size(), 3u);
  EXPECT_EQ(clock.waiters(), 0u) << "the watcher is gone with the lookup";
}

// Services that never end a listing: a new start token with every page of spaces, and pages
// of new projects whose totals keep the pass going. Each walk fails at the settings' bound.
TEST_F(Lookups, ListingsEndAtThePageBound) {
  // The bound is shared by all walks. It is lowered to 5 to keep the test short and put back at
  // the end.
  const int64_t saved = GetSettings().walk_pages;
  GetSettings().walk_pages = 5;
  // Numbers the pages, which gives each one a new start token. A repeated token would end the walk
  // by another rule and leave the bound untested.
  int n = 0;
  platform_->AddHandler("GET", "/v2/spaces", [&](const fake::RecordedRequest&) {
    ++n;
    return Answer::Json(200, R"({"resources":[{"metadata":{"id":"s)" + std::to_string(n) +
                                 R"("},"entity":{"name":"n"}}],"next":{"href":"/v2/spaces?start=t)" + std::to_string(n) + R"("}})");
  });
  OrielList spaces = findSpace(core::Context::Background(), "");
  ASSERT_TRUE(spaces.error);
  EXPECT_EQ(spaces.error->message(), "the listing did not end within 5 pages (the bound on pages walked)");
  // The entries of the five pages read are returned together with the error, one per page.
  EXPECT_EQ(spaces.items.size(), 5u);
  EXPECT_EQ(Sent("GET", "/v2/spaces").size(), 5u);

  // Each page brings a guid not met before, so the rules against repeated entries and against
  // short counts do not apply, and the page bound is what has to end the walk.
  int m = 0;
  platform_->AddHandler("GET", "/v2/projects", [&](const fake::RecordedRequest&) {
    ++m;
    return Answer::Json(200, R"({"total_results":1,"resources":[{"metadata":{"guid":"g)" + std::to_string(m) +
                                 R"("},"entity":{"name":"p"}}]})");
  });
  OrielList projects = GetAllProjects(core::Context::Background());
  ASSERT_TRUE(projects.error);
  EXPECT_EQ(projects.error->message(), "the listing did not end within 5 pages (the bound on pages walked)");
  GetSettings().walk_pages = saved;
}

// Every lookup runs its requests under the caller's context: a task stopped while the platform
// holds its answer is joined while the answer is still held, not after the stall limit.
TEST_F(Lookups, EveryLookupEndsWithItsStoppedTask) {
  // Answers are held until the test opens the gate again; each opening frees the held ones. A
  // hold that outlasts its limit is counted: a join that waited for it.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    // Counts the releases. Each waiting request remembers the count it started from, so a release
    // frees the requests now held and leaves the gate closed for later ones.
    int opened = 0;
    bool open = false;
    int outlasted = 0;
    void Hold() {
      std::unique_lock lock(mu);
      // Read under the lock that the wait gives up, so a release cannot slip in unnoticed between
      // here and the wait. Comparing counts also keeps a spurious wake-up from letting the request
      // through.
      const int seen = opened;
      // A timeout is counted rather than reported here, since this runs on the platform's side;
      // the test reads the count after its join.
      if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return open || opened != seen; })) ++outlasted;
    }
    // With for_good the gate stays open and later holds return at once. Without it the higher
    // count frees the present waiters alone.
    void Release(bool for_good) {
      std::lock_guard lock(mu);
      ++opened;
      open = for_good;
      cv.notify_all();
    }
  };
  // Shared, because the hook and the handlers hold a copy and may still run after the test body
  // has left.
  auto gate = std::make_shared<Gate>();
  // The hook covers the routes of the lookup store. The paths in the loop below get handlers of
  // their own that hold in the same way.
  store_->before_answer = [gate](const fake::RecordedRequest&) { gate->Hold(); };
  for (const char* path : {"/v2/spaces", "/v2/spaces/{id}", "/v2/projects/{id}"})
    platform_->AddHandler("GET", path, [gate](const fake::RecordedRequest&) {
      gate->Hold();
      return Answer::Json(200, "{}");
    });
  using Lookup = std::function<void(const ContextPtr&)>;
  // What is filled in chooses the way taken by getProjectID: a name with an empty id looks the
  // project up by name, and an empty name with an id reads it by that id. The space pair asks by
  // name.
  std::string name = "n", id;
  std::string id_only_name, given_id = "p-1";
  std::string space_name = "s", space_id;
  const std::pair<const char*, Lookup> lookups[] = {
      {"searchObjects", [](const ContextPtr& c) { (void)searchObjects(c, "p1", "", "q", "t", ""); }},
      {"searchAsset", [](const ContextPtr& c) { (void)searchAsset(c, "p1", "", "q", "t"); }},
      {"searchRaw",
       [](const ContextPtr& c) { (void)searchRaw(c, "p1", "", "q", "t", "", core::NewNoAuthAuthenticator()); }},
      {"searchAndGetOne", [](const ContextPtr& c) { (void)searchAndGetOne(c, "p1", "", "q", "t", ""); }},
      {"getAssetTotal", [](const ContextPtr& c) { (void)getAssetTotal(c, "p1", "", "q", "t"); }},
      {"getObjectID", [](const ContextPtr& c) { (void)getObjectID(c, "p1", "", "n", "t"); }},
      {"getGenericAsset", [](const ContextPtr& c) { (void)getGenericAsset(c, "p1", "", "a-1"); }},
      {"getOrielAsset", [](const ContextPtr& c) { (void)getOrielAsset(c, "p1", "", "a-1"); }},
      {"isValidAssetID", [](const ContextPtr& c) { (void)isValidAssetID(c, "p1", "", "a-1", "t"); }},
      {"deleteAsset", [](const ContextPtr& c) { (void)deleteAsset(c, "p1", "", "a-1"); }},
      {"getEnvs", [](const ContextPtr& c) { (void)getEnvs(c, "p1", "", ""); }},
      {"findEnv", [](const ContextPtr& c) { (void)findEnv(c, "p1", "", "n", ""); }},
      {"getHws", [](const ContextPtr& c) { (void)getHws(c, "p1", ""); }},
      {"findHws", [](const ContextPtr& c) { (void)findHws(c, "p1", "", "n"); }},
      {"getExports", [](const ContextPtr& c) { (void)getExports(c, "p1", "", ""); }},
      {"findExport", [](const ContextPtr& c) { (void)findExport(c, "p1", "", "n"); }},
      {"getProjects", [](const ContextPtr& c) { (void)getProjects(c, 0); }},
      {"findProject", [](const ContextPtr& c) { (void)findProject(c, "n"); }},
      {"getProjectID by name", [&](const ContextPtr& c) { (void)getProjectID(c, name, id); }},
      {"getProjectID by id", [&](const ContextPtr& c) { (void)getProjectID(c, id_only_name, given_id); }},
      {"GetAllProjects", [](const ContextPtr& c) { (void)GetAllProjects(c); }},
      {"getSpaces", [](const ContextPtr& c) { (void)getSpaces(c, ""); }},
      {"findSpace by name", [](const ContextPtr& c) { (void)findSpace(c, "s"); }},
      {"findSpace, every space", [](const ContextPtr& c) { (void)findSpace(c, ""); }},
      {"GetSpace", [](const ContextPtr& c) { (void)GetSpace(c, "s-1"); }},
      {"getSpaceID", [&](const ContextPtr& c) { (void)getSpaceID(c, space_name, space_id); }},
  };
  for (const auto& [what, lookup] : lookups) {
    SCOPED_TRACE(what);
    platform_->Clear();
    utils::TaskGroup group;
    // The task gets its own copy of the function through the init-capture. The task's context is
    // handed on to the lookup, which is the very thing under test: a lookup that used another
    // context would not notice the stop.
    group.Start([&, lookup = lookup](const utils::Task& task) { lookup(task.ctx); });
    // The request has to have reached the platform before the stop. A task stopped earlier would
    // send nothing and the row would show nothing about a held answer.
    ASSERT_TRUE(platform_->WaitForRequests(1, std::chrono::seconds(5)));
    group.stop();
    // The gate is still closed here, so the join can return early only if the lookup gives up its
    // request.
    group.join();
    {
      // The block ends the lock before Release below takes the same mutex; holding it any longer
      // would deadlock the test with itself.
      std::lock_guard lock(gate->mu);
      EXPECT_EQ(gate->outlasted, 0) << "the join waited for the held answer";
    }
    EXPECT_EQ(platform_->Requests().size(), 1u) << "a stopped lookup sends nothing more";
    // Frees the answer still held for this row once the checks are done, and leaves the gate
    // closed for the request of the next row.
    gate->Release(false);
  }
  // The gate stays open from here on, so no request that arrives late has to sit out the 30
  // seconds.
  gate->Release(true);
}

// The walk's page-token rules over pages held in memory: which tokens it asks with, and how
// it ends.
TEST(PageWalk, TokenRulesAndEnds) {
  using utils::Page;
  using utils::PageToken;
  using utils::TokenRule;
  // One walk per row: the pages are the service, and the tokens asked with are what is checked.
  struct Case {
    const char* name;
    TokenRule rule;
    utils::PassEnd pass_end;
    std::vector<Page<std::string>> pages;  // the n-th request gets the n-th page (the last repeats)
    std::vector<std::string> asked;        // text or skip of each request
    // Separate from the error text: a link that does not parse is reported in link_error while
    // error stays empty, whereas a repeated token is a failure of the walk itself.
    bool link_error;
    std::string error = {};                // how the walk failed
  };
  // Builds a page with one entry unless told otherwise, so that a page in a token row does not
  // look empty by accident.
  auto links = [](utils::PageLinks l, std::vector<std::string> entries = {"k"}) {
    Page<std::string> p;
    p.links = std::move(l);
    p.entries = std::move(entries);
    return p;
  };
  // Skip moves on by the entries received and not by the page size: with pages of 2 and then 1
  // entry at page size 5, the skips asked are 0, 2 and 3. Under kShortPage the walk stops sooner:
  // one entry where two fit ends it after skip 2. In the first row "a" wins over "b", then "c" is
  // used, and a page without either ends the walk.
  const Case cases[] = {
      {"catalog: top-level bookmark first, then next's", TokenRule::kCatalogBookmark, {},
       {links({.bookmark = "a", .next_bookmark = "b"}), links({.next_bookmark = "c"}), links({})},
       {"", "a", "c"}, false},
      {"next.href start; a link without start ends", TokenRule::kNextHrefStart, {},
       {links({.has_next = true, .next_href = "/x?start=s2&limit=2"}), links({.has_next = true, .next_href = "/x?limit=2"})},
       {"", "s2"}, false},
      {"a link that does not parse ends with its error", TokenRule::kNextHrefStart, {},
       {links({.has_next = true, .next_href = "http://[::1/x?start=1"})}, {""}, true},
      {"one page", TokenRule::kNone, {}, {links({.bookmark = "a"})}, {""}, false},
      {"skip: a short page ends the pass", TokenRule::kSkipWithTotal, utils::PassEnd::kShortPage,
       {links({.total = 2, .page_size = 2}, {"a", "b"}), links({.total = 1, .page_size = 2}, {"c"})}, {"0", "2"}, false},
      {"skip: an empty page ends the pass", TokenRule::kSkipWithTotal, utils::PassEnd::kEmptyPage,
       {links({.total = 2, .page_size = 5}, {"a", "b"}), links({.total = 1, .page_size = 5}, {"c"}),
        links({.total = 0, .page_size = 5}, {})},
       {"0", "2", "3"}, false},
      // Services that answer a page again would be walked for ever.
      {"catalog: a bookmark met before", TokenRule::kCatalogBookmark, {},
       {links({.bookmark = "a"})}, {"", "a"}, false, "the service repeated the page token \"a\""},
      {"next.href: a start met before", TokenRule::kNextHrefStart, {},
       {links({.has_next = true, .next_href = "/x?start=s2"})}, {"", "s2"}, false,
       "the service repeated the page token \"s2\""},
      {"next.href: back to an earlier page", TokenRule::kNextHrefStart, {},
       {links({.has_next = true, .next_href = "/x?start=s1"}), links({.has_next = true, .next_href = "/x?start=s2"}),
        links({.has_next = true, .next_href = "/x?start=s1"})},
       {"", "s1", "s2"}, false, "the service repeated the page token \"s1\""},
      {"skip: a service that ignores the skip", TokenRule::kSkipWithTotal, utils::PassEnd::kShortPage,
       {links({.total = 2, .page_size = 2}, {"a", "b"})}, {"0", "2"}, false,
       "the service answered the same entries again for skip 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    // Outside skip passes each request's entries are its own: only the tokens end these walks.
    auto list = [&](const PageToken& t) {
      // Logged before the page is chosen, so the log's size is the number of this request,
      // counting from 1, which the next line relies on.
      asked.push_back(c.rule == TokenRule::kSkipWithTotal ? std::to_string(t.skip) : t.text);
      Page<std::string> p = c.pages[std::min(asked.size(), c.pages.size()) - 1];
      // Numbering the entries makes them differ from request to request. In skip passes they stay
      // as they are, which is how the last row gets the same entries for skip 0 and skip 2 and
      // fails.
      if (c.rule != TokenRule::kSkipWithTotal)
        for (auto& e : p.entries) e += "#" + std::to_string(asked.size());
      return p;
    };
    // The first callback never asks to stop, so the walk ends by its token rules or its failures.
    // The second one makes the entry its own key.
    auto end = utils::Walk<std::string>(
        c.rule, list, [](const Page<std::string>&) { return false; }, [](const std::string& k) { return k; },
        {.pass_end = c.pass_end});
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(end.link_error.has_value(), c.link_error);
    EXPECT_EQ(end.error ? end.error->message() : std::string(), c.error);
  }
  // A pass that counts fewer distinct keys than it skipped restarts, ten times at most.
  size_t requests = 0;
  // Two entries with one key, then an empty page: one distinct key against a skip of 2, so the
  // pass starts over. A first pass and ten restarts of two requests each make 22, and the skip
  // left at the end is that of the last pass.
  auto repeating = [&](const PageToken& t) {
    ++requests;
    Page<std::string> p;
    if (t.skip == 0) p.entries = {"same", "same"};
    p.links = {.total = static_cast<int64_t>(p.entries.size()), .page_size = 2};
    return p;
  };
  auto end = utils::Walk<std::string>(
      TokenRule::kSkipWithTotal, repeating, [](const Page<std::string>&) { return false; },
      [](const std::string& k) { return k; });
  EXPECT_EQ(requests, 22u);
  EXPECT_EQ(end.skip, 2);
}

// The projects client gets the listing's retries only when the listing makes it. Each case
// runs in a process of its own, where the client set is still empty.
TEST_F(Lookups, ListingRetriesOnlyWhenTheListingMakesTheClient) {
  // In this style gtest starts the test program again for each death test instead of merely
  // forking, so a client made earlier in this process is not carried over into the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child can hand back little more than its exit code, so the whole condition is folded into
  // it: 0 when the listing's client retries five times and waits two seconds at most.
  EXPECT_EXIT(
      {
        getProjects(kBg, 0);
        auto* retrying = Projects()->Service->RetryingClient();
        std::exit(retrying && retrying->RetryMax == 5 && retrying->RetryWaitMax == std::chrono::seconds(2) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The order is the point: Projects() makes the client first, and the listing that follows takes
  // it as it is, so there is no retrying client behind it.
  EXPECT_EXIT(
      {
        Projects();
        getProjects(kBg, 0);
        std::exit(Projects()->Service->RetryingClient() == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A run as the jobs service lists it; an empty id leaves the member out.
std::string RunJSON(const std::string& asset_id, const std::string& runtime_id, const std::string& state,
                    const std::string& created) {
  // The values are pasted in without escaping, so they must not hold quotes or backslashes.
  // created_at and state are written whatever their value.
  std::string meta = R"("created_at":")" + created + R"(")";
  if (!asset_id.empty()) meta += R"(,"asset_id":")" + asset_id + R"(")";
  std::string run = R"("state":")" + state + R"(")";
  if (!runtime_id.empty()) run += R"(,"runtime_job_id":")" + runtime_id + R"(")";
  // With both ids empty this gives a run that has a state and a time but no name, which StopRunID
  // and the endless listing depend on.
  return R"({"metadata":{)" + meta + R"(},"entity":{"job_run":{)" + run + "}}}";
}

// The run to stop: the newest run not "Completed" (every other state a candidate), the first
// listed of equal seconds, its runtime id before its asset id; a run named by no id ends the
// walk.
TEST_F(Lookups, StopRunID) {
  struct Case {
    const char* name;
    std::vector<std::string> runs;
    std::string want;  // "!" + error
  };
  // In the third row the completed run is two days newer, yet the failed one is chosen, as
  // completed runs are passed over first. Times ending in .100 and .900 fall into the same second,
  // so the later one does not win. In the last row r-3 is the newest, but the run without ids
  // stands before it and stops the walk, which leaves rt-1.
  const Case cases[] = {
      {"no runs", {}, "!No Job Runs found at this time"},
      {"only completed runs",
       {RunJSON("r-1", "rt-1", "Completed", "2026-12-01T10:00:00Z"), RunJSON("r-2", "", "Completed", "2026-12-02T10:00:00Z")},
       "!No Job Runs found at this time"},
      {"a failed run is stopped",
       {RunJSON("r-1", "rt-1", "Completed", "2026-12-03T10:00:00Z"), RunJSON("r-2", "rt-2", "Failed", "2026-12-01T10:00:00Z")},
       "rt-2"},
      {"the newest candidate",
       {RunJSON("r-1", "rt-1", "Running", "2026-12-01T10:00:00Z"), RunJSON("r-2", "rt-2", "Queued", "2026-12-02T10:00:00Z")},
       "rt-2"},
      {"equal seconds: the first listed",
       {RunJSON("r-1", "rt-1", "Running", "2026-12-01T10:00:00.100Z"),
        RunJSON("r-2", "rt-2", "Running", "2026-12-01T10:00:00.900Z")},
       "rt-1"},
      {"the asset id without a runtime id", {RunJSON("r-1", "", "Starting", "2026-12-01T10:00:00Z")}, "r-1"},
      {"a run without ids ends the walk",
       {RunJSON("r-1", "rt-1", "Running", "2026-12-01T10:00:00Z"), RunJSON("", "", "Running", "2026-12-05T10:00:00Z"),
        RunJSON("r-3", "rt-3", "Running", "2026-12-09T10:00:00Z")},
       "rt-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string list;
    for (const auto& r : c.runs) list += (list.empty() ? "" : ",") + r;
    platform_->AddRoute("GET", "/v2/jobs/{job_id}/runs",
                        {Answer::Json(200, R"({"total_rows":)" + std::to_string(c.runs.size()) + R"(,"results":[)" + list + "]}")});
    EXPECT_EQ(Text(getStopRunID(kBg, "p1", "s1", "j-1")), c.want);
  }
}

// Every run of a job: pages of JobLimit (200 unless a whole number of 1 or more), each after
// the first asking by the compact JSON of the answer's next object, to the answer's total
// even when the last page still names a next one; without a total, to the page without next.
TEST_F(Lookups, JobRunListPagesToTheTotal) {
  platform_->AddHandler("GET", "/v2/jobs/{job_id}/runs", [](const fake::RecordedRequest& r) {
    const int limit = std::stoi(r.QueryParam("limit").value_or("0"));
    // A request without "next" reads as "?", which is no JSON and fails to parse. It cannot be
    // taken for the first page, whose "next" is sent empty.
    const std::string next = r.QueryParam("next").value_or("?");
    // The bookmark is the offset of the next run as text, read back from the JSON object the
    // client returns.
    const int from = next.empty() ? 0 : std::stoi(nlohmann::json::parse(next).value("bookmark", "0"));
    // Leaving out total_rows for a space lets one handler serve both ways of ending: by the total,
    // and by a page without "next".
    const int total = r.QueryParam("space_id") ? 0 : 450;  // in a space: no total_rows
    std::string list;
    for (int i = from; i < std::min(from + limit, 450); ++i)
      list += (list.empty() ? "" : ",") + RunJSON("r-" + std::to_string(i), "", "Completed", "2026-12-01T10:00:00Z");
    std::string page = R"({"results":[)" + list + "]";
    if (total) page += R"(,"total_rows":450)";
    // With a total, even the last page names a next one, so a client that went by "next" alone
    // would ask again. Without a total, "next" is dropped once 450 is reached.
    if (from + limit < 450 || total) page += R"(,"next":{"bookmark":")" + std::to_string(from + limit) + R"(","limit":)" + std::to_string(limit) + "}";
    return Answer::Json(200, page + "}");
  });
  struct Case {
    const char* name;
    const char* job_limit;  // null: unset
    std::string project, space;
    size_t requests;
  };
  // 450 runs in pages of 200 take 3 requests (200, 200 and 50), and in pages of 50 they take 9.
  // The unusable limits have to give the same 3 as the unset one.
  const Case cases[] = {
      {"the default page size", nullptr, "p1", "", 3},
      {"a page size of 0 is the default", "0", "p1", "", 3},
      {"-5 too", "-5", "p1", "", 3},
      {"abc too", "abc", "p1", "", 3},
      {"50", "50", "p1", "", 9},
      {"no total: to the page without next", nullptr, "", "s1", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->Clear();
    // A null limit unsets the variable, so the value of the row before does not carry over.
    home_->Set("JobLimit", c.job_limit ? std::optional<std::string>(c.job_limit) : std::nullopt);
    auto runs = getJobRunList(kBg, c.project, c.space, "j-1");
    ASSERT_TRUE(runs) << runs.error().message();
    EXPECT_EQ(runs->size(), 450u);
    auto sent = Sent("GET", "/v2/jobs/j-1/runs");
    ASSERT_EQ(sent.size(), c.requests);
    const std::string limit = c.requests == 9 ? "50" : "200";
    EXPECT_EQ(sent[0].QueryParam("next"), std::optional<std::string>(""));
    EXPECT_EQ(sent[0].QueryParam("limit"), std::optional<std::string>(limit));
    // The answer's next object comes back whole, both members in it, without blanks. For the
    // default size it holds the bookmark "200" and the limit 200.
    EXPECT_EQ(sent[1].QueryParam("next"), std::optional<std::string>(R"({"bookmark":")" + limit + R"(","limit":)" + limit + "}"));
    EXPECT_EQ(sent[0].QueryParam(c.project.empty() ? "space_id" : "project_id"),
              std::optional<std::string>(c.project.empty() ? c.space : c.project));
  }
  // The home belongs to the fixture and not to this test, so the variable is taken back by hand.
  home_->Set("JobLimit", std::nullopt);
}

// A service that names a fresh next for ever: a page of runs all seen before ends the walk
// with what came; fresh runs end it at the bound on the runs kept, with the walk's failure;
// runs named by no id never count as seen.
TEST_F(Lookups, JobRunListEndsOnAnEndlessService) {
  struct Case {
    const char* name;
    bool repeat;    // every page the same two runs
    bool no_ids;    // runs named by no id
    int64_t bound;  // walk_runs
    std::string want;  // "!" + error, else the runs kept
    size_t requests;
  };
  // There are two runs a page. With a bound of 5 the third page would make 6, so the walk fails
  // after 3 requests. With 6 that page still fits and the fourth one fails. Runs without ids count
  // 2, 4, 6 and 8 against the bound of 7, although each page repeats them. The same named runs end
  // the walk at the second page, with 2 kept and no error.
  const Case cases[] = {
      {"the same runs again end it", true, false, 100, "2", 2},
      {"fresh runs end at the bound", false, false, 5, "!the listing holds more than 5 entries (the bound on entries kept)", 3},
      {"the bound itself is kept", false, false, 6, "!the listing holds more than 6 entries (the bound on entries kept)", 4},
      {"runs without ids are never seen", true, true, 7, "!the listing holds more than 7 entries (the bound on entries kept)", 4},
  };
  const int64_t saved = GetSettings().walk_runs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->Clear();
    GetSettings().walk_runs = c.bound;
    // The handler is copied into the platform and outlives this turn of the loop, so it shares the
    // counter and takes its own copy of the row.
    auto pages = std::make_shared<int>(0);
    platform_->AddHandler("GET", "/v2/jobs/{job_id}/runs", [pages, c](const fake::RecordedRequest&) {
      const int n = ++*pages;
      std::string list;
      for (int i = 0; i < 2; ++i) {
        // Repeating pages hold r-0 and r-1 each time. Fresh ones count on from the page number:
        // r-2 and r-3 on page 1, r-4 and r-5 on page 2, with no id given twice.
        const std::string id = c.no_ids ? "" : "r-" + std::to_string(c.repeat ? i : 2 * n + i);
        list += (list.empty() ? "" : ",") + RunJSON(id, "", "Running", "2026-12-01T10:00:00Z");
      }
      // No total, and a new bookmark on each page, so neither the total nor a repeated token can
      // end the walk in place of the rule under test.
      return Answer::Json(200, R"({"results":[)" + list + R"(],"next":{"bookmark":"b)" + std::to_string(n) + R"("}})");
    });
    auto runs = getJobRunList(kBg, "p1", "", "j-1");
    EXPECT_EQ(runs ? std::to_string(runs->size()) : "!" + runs.error().message(), c.want);
    EXPECT_EQ(Sent("GET", "/v2/jobs/j-1/runs").size(), c.requests);
  }
  GetSettings().walk_runs = saved;
}

// list-jobruns keeps each run only as far as it prints it (its fields, or its place in the
// page's text for JSON): every print form gives the bytes the decoded records give, sorted
// the same way through ties, over runs of unusual values, across pages.
TEST_F(Lookups, ListedRunsPrintAsTheirRecords) {
  // Two times lie within one second and one is no time at all, so sorting by whole seconds has to
  // deal with ties and with a value it cannot read.
  const std::string times[] = {"2026-12-01T10:00:00.100Z", "2026-12-01T10:00:00.900Z", "2026-12-02T08:00:00Z", "not a time"};
  const std::string names[] = {"b", "a", "", "b"};
  std::vector<std::string> runs;
  // The moduli spread the gaps so that they fall together in different ways: run 3 has no name,
  // run 2 has no usage, and run 8 has neither. With four times and three different names over
  // sixty runs there are plenty of ties.
  for (int i = 0; i < 60; ++i) {
    const std::string id = "r-" + std::to_string(i);
    std::string meta = R"("asset_id":")" + id + R"(","asset_type":"job_run","created_at":")" + times[(i * 7) % 4] + R"(")";
    if (i % 5 != 3) meta += R"(,"name":")" + names[i % 4] + R"(")";
    if (i % 6 != 2) meta += R"(,"usage":{"last_updated_at":")" + times[i % 4] + R"(","access_count":)" + std::to_string(i) + "}";
    runs.push_back(R"({"metadata":{)" + meta + R"(},"entity":{"job_run":{"state":"Running","runtime_job_id":"rt-)" + id +
                   R"("}}})");
  }
  // Runs of unusual values: escapes, text no terminal should act on, bytes that are no UTF-8,
  // members no record knows, free and sorted members, numbers and durations of each form.
  runs.insert(runs.begin() + 3,
              R"({"metadata":{"asset_id":"r-<&>\u2028","name":"tab\there \u001b[31m é","asset_type":"job_run",)"
              R"("created_at":"2026-12-01T10:00:00Z","unknown":{"x":[1,2]},"usage":{"last_updated_at":"2026-12-01T10:00:00Z",)"
              R"("access_count":9007199254740993}},"entity":{"job_run":{"state":"R\"un","resource_usage":0.1,)"
              R"("duration":"12","isScheduledRun":false,"configuration":{"zeta":1,"alpha":{"b":null,"a":"\u00e9"},)"
              R"("env_type":"x","env_variables":[]},"job_parameters":[{"name":"p","value":{"k":[true,null,1.5e300,-0.0]}}],)"
              R"("status_reason":{"code":"c","message":"m\n","errors":[]},"dropped":"yes"}}})");
  // An ordinary literal, since a raw one would keep the backslash escapes as text. The id holds
  // two bytes that occur nowhere in UTF-8, and the name ends in the first byte of a two-byte
  // sequence.
  runs.insert(runs.begin() + 10, "{\"metadata\":{\"asset_id\":\"bad-\xff\xfe\",\"name\":\"z\xc3\",\"asset_type\":\"job_run\"},"
                                 "\"entity\":{\"job_run\":{\"duration\":7,\"resource_usage\":3}}}");
  // These three runs lack an asset id in different ways: metadata without ids, a runtime id alone,
  // and an empty object. The table can name just the second of them; the other forms have to print
  // all three.
  runs.insert(runs.begin() + 20, R"({"metadata":{"name":"no ids","asset_type":"job_run"},"entity":{}})");
  runs.insert(runs.begin() + 21, R"({"entity":{"job_run":{"runtime_job_id":"rt-only","state":"Queued"}}})");
  runs.insert(runs.begin() + 22, "{}");
  // First, a run whose one kept field is an empty text.
  runs.insert(runs.begin(), R"({"metadata":{"name":"","asset_type":"job_run"}})");
  // "next" is named on the last page too, so the total ends the walk here. The handler keeps its
  // own copy of the runs.
  platform_->AddHandler("GET", "/v2/jobs/{job_id}/runs", [runs](const fake::RecordedRequest& r) {
    const size_t limit = std::stoul(r.QueryParam("limit").value_or("0"));
    const std::string next = r.QueryParam("next").value_or("");
    const size_t from = next.empty() ? 0 : std::stoul(nlohmann::json::parse(next).value("bookmark", "0"));
    std::string list;
    for (size_t i = from; i < std::min(from + limit, runs.size()); ++i) list += (list.empty() ? "" : ",") + runs[i];
    return Answer::Json(200, R"({"total_rows":)" + std::to_string(runs.size()) + R"(,"results":[)" + list +
                                 R"(],"next":{"bookmark":")" + std::to_string(from + limit) + R"("}})");
  });
  // Seven runs a page spread the 66 runs over ten pages, so kept fields and kept text have to hold
  // across page borders.
  home_->Set("JobLimit", "7");
  auto records = getJobRunList(kBg, "p1", "", "j-1");
  ASSERT_TRUE(records) << records.error().message();
  ASSERT_EQ(records->size(), runs.size());

  // What the records print: sorted as they are, then each form from the whole list.
  auto reference = [&](JobRunListArray list, const RunsPrint& p) {
    auto text = [](const std::optional<std::string>& v) { return v ? *v : std::string("Nil"); };
    auto updated = [](const sdk::jobv2::JobRun& r) {
      return r.Metadata && r.Metadata->Usage ? r.Metadata->Usage->LastUpdatedAt : std::nullopt;
    };
    if (p.sort_by_time)
      std::sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
        // A run without an update time counts as second 0. As the newest come first, such runs go
        // to the end.
        auto seconds = [&](const auto& r) { return updated(r) ? utils::timeInSecs(*updated(r)) : 0; };
        return seconds(a) > seconds(b);
      });
    // Runs after the sort by time, so with both asked for the name decides. The time order is
    // merely the input of this sort and is not kept among equal names.
    if (p.sort_by_name)
      std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return (a.Metadata ? a.Metadata->Name : std::nullopt).value_or("") <
               (b.Metadata ? b.Metadata->Name : std::nullopt).value_or("");
      });
    // The JSON form takes the sorting into account but not the detail flag, and it holds all runs,
    // those without ids as well.
    if (p.format == "json") {
      json::Array all;
      for (const auto& r : list) all.push_back(lib::model::EncodeRecord(sdk::jobv2::JobRun::Info(), &r));
      return utils::IndentedJSON(json::Value(std::move(all))) + "\n";
    }
    std::string out;
    // The plain form prints one id a line in the listed order, "Nil" for a run without an asset
    // id, and escapes it so that control characters do not reach the terminal as such.
    if (!p.sort_by_time && !p.detail && !p.sort_by_name) {
      for (const auto& r : list) out += utils::Escaped(text(r.Metadata ? r.Metadata->AssetID : std::nullopt)) + "\n";
      return out;
    }
    utils::Aligner table;
    // The heading belongs to the detail form. A list that is merely sorted has the same five
    // columns without it.
    if (p.detail) {
      table.Row({"Job Run ID", "State", "Created At", "Updated At", "Run Name"});
      table.Row(std::vector<std::string>(5, "----------"));
    }
    for (const auto& r : list) {
      const auto* m = r.Metadata.get();
      const auto* j = r.Entity && r.Entity->JobRun ? r.Entity->JobRun.get() : nullptr;
      // The asset id comes first, then the runtime id. A run with neither is left out of the
      // table, though it still counts in size().
      auto id = m && m->AssetID ? m->AssetID : j ? j->RuntimeJobID : std::nullopt;
      if (!id) continue;
      table.Row({*id, text(j ? j->State : std::nullopt), text(m ? m->CreatedAt : std::nullopt), text(updated(r)),
                 text(m ? m->Name : std::nullopt)});
    }
    return table.Text();
  };
  // Without a file name the text goes to standard output. The writer is flushed before the capture
  // is read, or text still in its buffer would be missing from the comparison.
  auto printed = [](const ListedRuns& listed) {
    testing::internal::CaptureStdout();
    Status st = listed.Print(std::string());
    (void)lib::io::FlushOut();
    std::string out = testing::internal::GetCapturedStdout();
    return st ? out : "!" + st.error().message();
  };
  const RunsPrint prints[] = {
      {"", false, false, false}, {"", true, false, false},   {"", false, true, false},   {"", false, false, true},
      {"", true, true, true},    {"json", false, false, false}, {"json", true, false, false}, {"json", false, false, true},
      {"json", true, false, true},
  };
  for (const RunsPrint& p : prints) {
    SCOPED_TRACE(fmt::format("format '{}' time {} detail {} name {}", p.format, p.sort_by_time, p.detail, p.sort_by_name));
    // Both ways of filling a ListedRuns are held against one expected text: Read, which takes the
    // pages off the wire, and Add, which takes records already decoded.
    const std::string want = reference(*records, p);
    ListedRuns read(p);
    ASSERT_TRUE(read.Read(kBg, "p1", "", "j-1"));
    EXPECT_EQ(read.size(), runs.size());
    EXPECT_EQ(printed(read), want);
    ListedRuns held(p);
    ASSERT_TRUE(held.Add(*records));
    EXPECT_EQ(printed(held), want);
  }
  // The file form holds the same list without the line end.
  const std::string file = home_->path() + "/runs.json";
  // Sorted by time, so the file is shown to go through the same sort as the printed JSON. The line
  // end is added below to make up for the one the file lacks.
  ListedRuns to_file(RunsPrint{"file", true, false, false});
  ASSERT_TRUE(to_file.Read(kBg, "p1", "", "j-1"));
  ASSERT_TRUE(to_file.Print(file));
  std::ifstream in(file);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written + "\n", reference(*records, {"json", true, false, false}));
  home_->Set("JobLimit", std::nullopt);
}

// A listing that fails part way fails list-jobruns' read as it fails every reader of the runs:
// a page cut short, one that is no JSON, the bound on the runs kept, a token handed out again.
TEST_F(Lookups, ListedRunsFailAsTheWalkDoes) {
  // A good page of two runs whose token "b1" leads to whatever the row gives as its second answer.
  const std::string first = R"({"results":[)" + RunJSON("r-1", "", "Running", "2026-12-01T10:00:00Z") + "," +
                            RunJSON("r-2", "", "Running", "2026-12-01T10:00:00Z") + R"(],"next":{"bookmark":"b1"}})";
  const std::string second = R"({"results":[)" + RunJSON("r-3", "", "Running", "2026-12-01T10:00:00Z") + R"(],"next":{"bookmark":"b2"}})";
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    int64_t bound;
    // Empty where the wording belongs to the transport or the decoder. The two readers are then
    // compared with one another and not with a fixed text.
    std::string want;  // the error
  };
  // With a bound of 2 the first page just fits, and the one run of the second page goes over it.
  // In the last row the page that was asked for with "b1" hands out "b1" again.
  const Case cases[] = {
      {"a page cut short", {Answer::Json(200, first), Answer{.status = 200, .body = second, .close_mid_body = true}}, 100, ""},
      {"a page that is no JSON", {Answer::Json(200, first), Answer::Json(200, "{\"results\":[{")}, 100, ""},
      {"the bound on runs kept", {Answer::Json(200, first), Answer::Json(200, second)}, 2,
       "the listing holds more than 2 entries (the bound on entries kept)"},
      {"a token handed out again", {Answer::Json(200, first), Answer::Json(200, R"({"results":[)" +
                                       RunJSON("r-4", "", "Running", "2026-12-01T10:00:00Z") + R"(],"next":{"bookmark":"b1"}})")},
       100, ""},
  };
  const int64_t saved = GetSettings().walk_runs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GetSettings().walk_runs = c.bound;
    platform_->Clear();
    platform_->AddRoute("GET", "/v2/jobs/{job_id}/runs", c.answers);
    auto records = getJobRunList(kBg, "p1", "", "j-1");
    ASSERT_FALSE(records);
    if (!c.want.empty()) { EXPECT_EQ(records.error().message(), c.want); }
    // The two formats keep a run in different ways, as fields or as a place in the page's text, so
    // the failure is checked for both.
    for (const char* format : {"", "json"}) {
      platform_->Clear();
      // The answers are given out in order, so the route is added again for each read to start
      // from the first page.
      platform_->AddRoute("GET", "/v2/jobs/{job_id}/runs", c.answers);
      ListedRuns listed(RunsPrint{format, false, false, false});
      Status read = listed.Read(kBg, "p1", "", "j-1");
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message(), records.error().message());
    }
  }
  GetSettings().walk_runs = saved;
}

// The newest run: the catalog's one run of the job, newest first, then that run read; none
// without an error when the catalog has none.
TEST_F(Lookups, LastRun) {
  // Two answers for the two lookups of this test: a run, then an empty result.
  platform_->AddRoute("POST", "/v2/asset_types/{type}/search",
                      {Answer::Json(200, R"({"total_rows":1,"results":[{"metadata":{"asset_id":"r-9","name":"n"}}]})"),
                       Answer::Json(200, R"({"total_rows":0,"results":[]})")});
  platform_->AddRoute("GET", "/v2/jobs/{job_id}/runs/{run_id}", {Answer::Json(200, RunJSON("r-9", "rt-9", "Running", "2026-12-01T10:00:00Z"))});
  auto last = getLastRun(kBg, "p1", "", "j-1");
  ASSERT_TRUE(last) << last.error().message();
  // There are two layers: the outer result tells whether the lookup worked, the inner optional
  // whether there is a run. Reading the run needs both.
  ASSERT_TRUE(last->has_value());
  EXPECT_EQ((*last)->Metadata->AssetID, std::optional<std::string>("r-9"));
  auto search = Sent("POST", "/v2/asset_types/job_run/search");
  ASSERT_EQ(search.size(), 1u);
  // The job is named as owner in the query, and the leading minus of the sort key below puts the
  // newest first. Together with a limit of 1 the single hit is the last run.
  EXPECT_EQ(Body(search[0], "query"), R"("asset.owner_id=j-1")");
  EXPECT_EQ(Body(search[0], "sort"), R"("-asset.created_at<string>")");
  EXPECT_EQ(Body(search[0], "limit"), "1");
  EXPECT_EQ(Sent("GET", "/v2/jobs/j-1/runs/r-9").size(), 1u);

  auto none = getLastRun(kBg, "p1", "", "j-1");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(none->has_value());
}

// What a job runs: the two texts of its entity; both empty when it cannot be read.
TEST_F(Lookups, CheckJobType) {
  // The answers serve the three calls in order: a typed job, one without a type, and one that does
  // not exist.
  platform_->AddRoute("GET", "/v2/jobs/{job_id}",
                      {Answer::Json(200, R"({"entity":{"job":{"asset_ref":"f-1","asset_ref_type":"data_intg_flow"}}})"),
                       Answer::Json(200, R"({"entity":{"job":{"asset_ref":"f-2"}}})"),
                       Answer::Json(404, R"({"errors":[{"message":"no such job"}]})")});
  const JobType flow = checkJobType(kBg, "p1", "", "j-1");
  EXPECT_EQ(flow.asset_ref_type, kFlowJobType);
  EXPECT_EQ(flow.asset_ref, "f-1");
  const JobType untyped = checkJobType(kBg, "p1", "", "j-1");
  // A missing type does not cost the reference: each text is read on its own.
  EXPECT_EQ(untyped.asset_ref_type, "");
  EXPECT_EQ(untyped.asset_ref, "f-2");
  const JobType failed = checkJobType(kBg, "p1", "", "j-1");
  EXPECT_EQ(failed.asset_ref_type + failed.asset_ref, "");
}

// Every job as a listed asset: the usage's last update as UpdatedAt, "Nil" for what is absent,
// a page whose status is not 200 adding nothing, the total of the last page that carried one;
// a failed page ends it with the total so far.
TEST_F(Lookups, AllJobs) {
  // The 203 page is dropped with its entry and its total of 9, but its bookmark b2 is still
  // followed. The third page has no total, so the 3 of the first one stands, and no "next", so the
  // 500 answer is not asked for.
  platform_->AddRoute(
      "GET", "/v2/jobs",
      {Answer::Json(200, R"({"total_rows":3,"results":[{"metadata":{"asset_id":"j-1","name":"One","created_at":"c1",)"
                         R"("usage":{"last_updated_at":"u1"}}},{"metadata":{"asset_id":"j-2"}}],"next":{"bookmark":"b1"}})"),
       Answer::Json(203, R"({"total_rows":9,"results":[{"metadata":{"asset_id":"j-x","name":"Skipped"}}],"next":{"bookmark":"b2"}})"),
       Answer::Json(200, R"({"results":[{"metadata":{"asset_id":"j-3","name":"Three"}}]})"),
       Answer::Json(500, R"({"errors":[{"message":"down"}]})")});
  utils::OrielArray list;
  JobTotal all = getAllJobs(kBg, "p1", "", list);
  EXPECT_FALSE(all.error) << all.error->message();
  EXPECT_EQ(all.total, 3);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].ID + list[0].Name + list[0].CreatedAt + list[0].UpdatedAt, "j-1Onec1u1");
  EXPECT_EQ(list[1].ID + "|" + list[1].Name + "|" + list[1].CreatedAt + "|" + list[1].UpdatedAt, "j-2|Nil|Nil|Nil");
  EXPECT_EQ(list[2].Name, "Three");
  const auto sent = Sent("GET", "/v2/jobs");
  ASSERT_EQ(sent.size(), 3u);
  // The token of the dropped page is the one sent on, again as the whole next object.
  EXPECT_EQ(sent[2].QueryParam("next"), std::optional<std::string>(R"({"bookmark":"b2"})"));

  utils::OrielArray more;
  platform_->AddRoute("GET", "/v2/jobs",
                      {Answer::Json(200, R"({"total_rows":4,"results":[{"metadata":{"asset_id":"j-1"}}],"next":{"bookmark":"b1"}})"),
                       Answer::Json(500, R"({"errors":[{"message":"down"}]})")});
  // The good page's total and entry stay with the caller next to the error, so a caller has to
  // look at the error before trusting that the list is complete.
  JobTotal failed = getAllJobs(kBg, "p1", "", more);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.total, 4);
  EXPECT_EQ(more.size(), 1u);
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob

namespace tessel::plugin::commands::veljob {
namespace {

using Flow = fake::FlowsStore::Flow;

// Keeps the order of the list, so the comparisons check the order of the entries as well.
std::vector<std::string> Ids(const OrielList& l) {
  std::vector<std::string> ids;
  for (const auto& o : l.items) ids.push_back(o.ID);
  return ids;
}
// No error reads as the empty text, which lets a row of a table ask for success in the same
// column.
std::string ErrorOf(const OrielList& l) { return l.error ? l.error->message() : std::string(); }

// The flow lookup in both modes: the catalog first for an exact name or a plain pattern, the
// listing page by page (VelderLimit a page), a pattern found anywhere in a name.
TEST_F(Lookups, FindFlowsBothModes) {
  fake::TempHome env;
  env.Set("VelderLimit", "2");
  for (const auto& [id, name] : {std::pair{"f-1", "flow1"}, {"f-10", "flow10"}, {"f-3", "a(b"}, {"f-4", "other"}})
    flows_->AddFlow({.scope = "project_id=p1", .id = id, .name = name});
  // The catalog's id differs from the f-1 of the listing, so a result shows which of the two
  // answered.
  store_->AddAsset({.scope = "project_id=p1", .id = "c-f1", .name = "flow1", .type = "data_intg_flow"});
  struct Case {
    const char* name;
    std::string flow;
    bool pattern;
    std::vector<std::string> ids;
    std::string error;
    size_t searches, listings;
  };
  // With two flows a page, flow10 is on the first page and ends an exact lookup there. "flow1" as
  // a pattern would fit flow10 too, but the catalog's hit settles it without a listing. An exact
  // name that is not found returns all flows seen along with the error; a pattern that matches
  // nothing returns none.
  const Case cases[] = {
      {"an empty name: every flow", "", false, {"f-1", "f-10", "f-3", "f-4"}, "", 0, 2},
      {"an empty pattern: every flow", "", true, {"f-1", "f-10", "f-3", "f-4"}, "", 0, 2},
      {"a(b exact: the catalog, then the listing finds it", "a(b", false, {"f-3"}, "", 1, 2},
      {"an exact name nowhere: every flow seen, not found", "a(c", false, {"f-1", "f-10", "f-3", "f-4"},
       "Failed to find the Flow a(c", 1, 2},
      {"a(b as a pattern does not compile: no listing", "a(b", true, {}, "error parsing regexp: missing ): a(b", 0, 0},
      {"a plain name the catalog knows", "flow1", true, {"c-f1"}, "", 1, 0},
      {"a plain name the catalog does not know is found anywhere", "low", true, {"f-1", "f-10"}, "", 1, 2},
      {"a pattern matching nothing", "flow.*x", true, {}, "Failed to find the Flow flow.*x", 0, 2},
      {"exact: the first page's flow ends the listing", "flow10", false, {"f-10"}, "", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->Clear();
    OrielList found = findFlows(kBg, "p1", "", c.flow, c.pattern);
    EXPECT_EQ(Ids(found), c.ids);
    EXPECT_EQ(ErrorOf(found), c.error);
    EXPECT_EQ(Sent("POST", "/v2/asset_types/data_intg_flow/search").size(), c.searches);
    EXPECT_EQ(Sent("GET", "/data_intg/v3/data_intg_flows").size(), c.listings);
  }
  // A listed flow carries its times; the catalog's, its id and name only.
  OrielList listed = findFlows(kBg, "p1", "", "other", false);
  ASSERT_EQ(listed.items.size(), 1u);
  EXPECT_EQ(listed.items[0].Name, "other");
  EXPECT_EQ(listed.items[0].CreatedAt, "2026-12-01T10:00:00.000Z");
  EXPECT_EQ(listed.items[0].UpdatedAt, "2026-12-02T10:00:00.000Z");
  OrielList cataloged = findFlows(kBg, "p1", "", "flow1", false);
  ASSERT_EQ(cataloged.items.size(), 1u);
  EXPECT_EQ(cataloged.items[0].Name, "flow1");
  EXPECT_EQ(cataloged.items[0].CreatedAt, "");
}

// A next link without "start" ends the listing; one that does not parse is printed and ends it.
TEST_F(Lookups, FindFlowsNextLinks) {
  // Ends inside the href text; each case adds its own link and closes the JSON.
  const std::string page = R"({"data_flows":[{"metadata":{"asset_id":"f-1","name":"one"}}],"next":{"href":")";
  platform_->AddRoute("GET", "/data_intg/v3/data_intg_flows",
                      {Answer::Json(200, page + R"(https://127.0.0.1/v3/data_intg_flows?limit=2"}})")});
  OrielList ended = findFlows(kBg, "p1", "", "", false);
  EXPECT_EQ(Ids(ended), std::vector<std::string>{"f-1"});
  EXPECT_EQ(Sent("GET", "/data_intg/v3/data_intg_flows").size(), 1u);
  platform_->Clear();
  platform_->AddRoute("GET", "/data_intg/v3/data_intg_flows",
                      {Answer::Json(200, page + R"(http://[::1/v3/data_intg_flows?start=2"}})")});
  ::testing::internal::CaptureStdout();
  // A name not found together with a broken link: the error is that of the name, and the link's
  // trouble shows in the printed text alone.
  OrielList bad = findFlows(kBg, "p1", "", "two", false);
  std::fflush(stdout);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Ids(bad), std::vector<std::string>{"f-1"});
  EXPECT_EQ(ErrorOf(bad), "Failed to find the Flow two");
  EXPECT_EQ(Sent("GET", "/data_intg/v3/data_intg_flows").size(), 1u);
  EXPECT_NE(printed.find("[::1"), std::string::npos) << printed;
}

// Subflows and table definitions: the catalog first (for a table definition only a name of two
// characters or more asks it), then the listing page by page, names matched exactly; a page
// answered otherwise than 200 adds nothing and the listing goes on.
TEST_F(Lookups, SubflowAndTabledefLookups) {
  // Installed over the fixture's routes for this test, since subflows and table definitions come
  // from a store of their own.
  fake::VelderAssetsStore assets;
  assets.Install(*platform_);
  fake::TempHome env;
  // Each listing has its own limit variable. With 2 a page, the five entries need three pages in
  // both.
  env.Set("VelderLimit", "2");
  env.Set("TableDefinitionLimit", "2");
  for (const auto& [id, name] : {std::pair{"s-1", "a"}, {"s-2", "orders"}, {"s-3", "Orders "}, {"s-4", "x"},
                                 {"s-5", "last"}}) {
    assets.AddSubflow({.scope = "project_id=p1", .id = id, .name = name});
    // Drops the leading letter and puts a "t" in its place: s-1 becomes t-1, so the two listings
    // hold the same names under ids that tell them apart.
    assets.AddTabledef({.scope = "project_id=p1", .id = "t" + std::string(id).substr(1), .name = name});
  }
  store_->AddAsset({.scope = "project_id=p1", .id = "c-orders", .name = "orders", .type = "data_intg_subflow"});
  store_->AddAsset({.scope = "project_id=p1", .id = "c-orders", .name = "orders", .type = "data_definition"});
  // An exact name with an id of one character. The lookup has to refuse this hit and go on to the
  // listing, where "last" is s-5 on the third page.
  store_->AddAsset({.scope = "project_id=p1", .id = "z", .name = "last", .type = "data_intg_subflow"});
  store_->AddAsset({.scope = "project_id=p1", .id = "c-a", .name = "a", .type = "data_intg_subflow"});
  store_->AddAsset({.scope = "project_id=p1", .id = "c-a", .name = "a", .type = "data_definition"});
  store_->AddAsset({.scope = "project_id=p1", .id = "ps-1", .name = "rates", .type = "parameter_set"});
  const std::string sub_search = "/v2/asset_types/data_intg_subflow/search";
  const std::string td_search = "/v2/asset_types/data_definition/search";
  const std::string subs = "/data_intg/v3/data_intg_flows/subflows";
  const std::string tds = "/data_intg/v3/table_definitions";
  const std::vector<std::string> every_sub = {"s-1", "s-2", "s-3", "s-4", "s-5"};
  const std::vector<std::string> every_td = {"t-1", "t-2", "t-3", "t-4", "t-5"};
  struct Case {
    const char* what;
    // Both lookups fit this type. A call through a pointer has no default arguments, so the last
    // parameter is given as {} in the loop, while the direct calls further down leave it out.
    OrielList (*find)(const ContextPtr&, std::string_view, std::string_view, std::string_view, std::string_view);
    std::string name, search, listing;
    std::vector<std::string> ids;
    std::string error;
    size_t searches, listings;
  };
  // "x" is the fourth of five, so the listing ends on page 2. "Orders" equals neither "orders" nor
  // "Orders " with its blank, so all three pages are read and all entries come back with the
  // error. For "a" the subflow lookup returns the catalog's c-a, while the table definition lookup
  // goes straight to the listing and finds t-1, though the catalog has a c-a for it too.
  const Case cases[] = {
      {"every subflow", findSubflow, "", sub_search, subs, every_sub, "", 0, 3},
      {"a subflow the catalog knows", findSubflow, "orders", sub_search, subs, {"c-orders"}, "", 1, 0},
      {"a one-character subflow name asks the catalog", findSubflow, "a", sub_search, subs, {"c-a"}, "", 1, 0},
      {"a one-character id from the catalog reads the listing", findSubflow, "last", sub_search, subs, {"s-5"}, "",
       1, 3},
      {"the listing stops at the first match", findSubflow, "x", sub_search, subs, {"s-4"}, "", 1, 2},
      {"a trailing blank is another name", findSubflow, "Orders", sub_search, subs, every_sub,
       "Failed to find the Subflow Orders", 1, 3},
      {"every table definition", findTabledef, "", td_search, tds, every_td, "", 0, 3},
      {"a table definition the catalog knows", findTabledef, "orders", td_search, tds, {"c-orders"}, "", 1, 0},
      {"a one-character name never asks the catalog", findTabledef, "a", td_search, tds, {"t-1"}, "", 0, 1},
      {"a name only a parameter set bears", findTabledef, "rates", td_search, tds, every_td,
       "Failed to find the Table Definition rates", 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform_->Clear();
    OrielList found = c.find(kBg, "p1", "", c.name, {});
    EXPECT_EQ(Ids(found), c.ids);
    EXPECT_EQ(ErrorOf(found), c.error);
    EXPECT_EQ(Sent("POST", c.search).size(), c.searches);
    EXPECT_EQ(Sent("GET", c.listing).size(), c.listings);
  }
  // A listed entry carries its times; one the catalog found, its id and name only.
  OrielList listed = findTabledef(kBg, "p1", "", "x");
  ASSERT_EQ(listed.items.size(), 1u);
  EXPECT_EQ(listed.items[0].CreatedAt, "2026-12-01T10:00:00.000Z");
  EXPECT_EQ(listed.items[0].UpdatedAt, "2026-12-02T10:00:00.000Z");
  EXPECT_EQ(findSubflow(kBg, "p1", "", "orders").items[0].CreatedAt, "");

  // A page answered 500 without a request error adds nothing; its link is still followed.
  platform_->AddRoute("GET", subs,
                      {Answer::Json(200, R"({"data_flows":[{"metadata":{"asset_id":"s-1","name":"one"}}],
                                            "next":{"href":"https://127.0.0.1/v3/x?start=2"}})"),
                       Answer::Json(202, R"({"data_flows":[{"metadata":{"asset_id":"s-2","name":"two"}}],
                                            "next":{"href":"https://127.0.0.1/v3/x?start=4"}})"),
                       Answer::Json(200, R"({"data_flows":[{"metadata":{"asset_id":"s-3","name":"three"}}]})")});
  // Page by page: s-1 is kept, the 202 page's s-2 is dropped while its start=4 is followed, and
  // s-3 arrives from the last page.
  OrielList skipped = findSubflow(kBg, "p1", "", "");
  EXPECT_EQ(Ids(skipped), (std::vector<std::string>{"s-1", "s-3"}));
  EXPECT_EQ(ErrorOf(skipped), "");
  // A next link that does not parse is printed and ends the listing with what it read.
  platform_->AddRoute("GET", tds, {Answer::Json(200, R"({"table_definitions":[{"entity":{},
      "metadata":{"asset_id":"t-1","name":"one"}}],"next":{"href":"http://[::1/v3/table_definitions?start=2"}})")});
  ::testing::internal::CaptureStdout();
  // Asked for all entries, the lookup reports no error for the broken link. getAssets differs: it
  // returns such a link's error with its list.
  OrielList bad = findTabledef(kBg, "p1", "", "");
  std::fflush(stdout);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Ids(bad), std::vector<std::string>{"t-1"});
  EXPECT_EQ(ErrorOf(bad), "");
  EXPECT_NE(printed.find("[::1"), std::string::npos) << printed;
}

// The assets listing sorted by name for the lookup; a failed page in between ends it with its
// error; an empty name names no asset.
TEST_F(Lookups, AssetsAndTheAssetLookup) {
  fake::TempHome env;
  env.Set("AssetLimit", "2");
  for (const auto& [id, name] : {std::pair{"a-3", "zeta"}, {"a-1", "alpha"}, {"a-2", "mid"}})
    flows_->AddAsset({.scope = "space_id=s1", .id = id, .name = name, .type = "data_intg_build_stage"});
  // The same name under another asset type. It must not turn up in the listing of build stages,
  // nor be the "mid" that findAsset returns.
  flows_->AddAsset({.scope = "space_id=s1", .id = "o-1", .name = "mid", .type = "data_intg_custom_stage"});
  OrielList all = getAssets(kBg, "", "s1", "data_intg_build_stage", "");
  // Without a sort key the entries keep the order in which they were added; findAsset asks for the
  // order by name.
  EXPECT_EQ(Ids(all), (std::vector<std::string>{"a-3", "a-1", "a-2"}));
  EXPECT_EQ(ErrorOf(all), "");
  auto sent = Sent("GET", "/data_intg/v3/assets");
  ASSERT_EQ(sent.size(), 2u);
  // Three assets at 2 a page take two requests. The first sends sort and start although both are
  // empty.
  EXPECT_EQ(sent[0].query, "asset_type=data_intg_build_stage&limit=2&sort=&space_id=s1&start=");

  platform_->Clear();
  auto found = findAsset(kBg, "", "s1", "mid", "data_intg_build_stage");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->ID, "a-2");
  EXPECT_EQ(Sent("GET", "/data_intg/v3/assets").front().QueryParam("sort"), "+asset.name");
  EXPECT_EQ(findAsset(kBg, "", "s1", "Mid", "data_intg_build_stage").error().message(),
            "Failed to find the Velder Asset Mid");
  platform_->Clear();
  EXPECT_EQ(findAsset(kBg, "", "s1", "", "data_intg_build_stage").error().message(), "Failed to find the Velder Asset ");
  // An empty name is refused before anything is sent, whereas for flows and subflows an empty name
  // asks for all of them.
  EXPECT_TRUE(Sent("GET", "/data_intg/v3/assets").empty());

  // The second page fails: what came before is kept with the error.
  const std::string first = R"({"assets":[{"metadata":{"asset_id":"a-1","name":"alpha"},"entity":{}}],)"
                            R"("next":{"href":"/v3/assets?start=2"}})";
  platform_->AddRoute("GET", "/data_intg/v3/assets",
                      {Answer::Json(200, first), Answer::Json(500, R"({"errors":[{"message":"page broke"}]})")});
  OrielList broken = getAssets(kBg, "", "s1", "data_intg_build_stage", "");
  EXPECT_EQ(Ids(broken), std::vector<std::string>{"a-1"});
  EXPECT_EQ(ErrorOf(broken), "page broke");
  // The first read used up both answers, so the route is added again for the second lookup to
  // start from the good page.
  platform_->AddRoute("GET", "/data_intg/v3/assets",
                      {Answer::Json(200, first), Answer::Json(500, R"({"errors":[{"message":"page broke"}]})")});
  // "zeta" might have been on the page that failed, so the listing's error is returned and not a
  // claim that there is no such asset.
  EXPECT_EQ(findAsset(kBg, "", "s1", "zeta", "data_intg_build_stage").error().message(), "page broke");
  // A link that does not parse: the list so far and its error.
  platform_->AddRoute("GET", "/data_intg/v3/assets",
                      {Answer::Json(200, R"({"assets":[{"metadata":{"asset_id":"a-1","name":"alpha"},"entity":{}}],)"
                                         R"("next":{"href":"http://[::1/v3/assets?start=2"}})")});
  OrielList unparsed = getAssets(kBg, "", "s1", "data_intg_build_stage", "");
  EXPECT_EQ(Ids(unparsed), std::vector<std::string>{"a-1"});
  EXPECT_NE(ErrorOf(unparsed), "");
}

// A flow's name by id, and the asset a job runs: of the expected kind only.
TEST_F(Lookups, FlowNameAndTheFlowOfAJob) {
  flows_->AddFlow({.scope = "project_id=p1", .id = "f-1", .name = "orders"});
  auto named = findFlowName(kBg, "p1", "", "f-1");
  ASSERT_TRUE(named) << named.error().message();
  EXPECT_EQ(named->ID, "f-1");
  EXPECT_EQ(named->Name, "orders");
  EXPECT_EQ(findFlowName(kBg, "p1", "", "f-9").error().message(),
            "Failed to fetch the flow with id:f-9, error: flow not found");

  // One route serves jobs and the assets they run, since findFlowFromJob reads both by id: the job
  // first, then the asset its entity refers to.
  platform_->AddHandler("GET", "/v2/assets/{id}", [](const fake::RecordedRequest& r) {
    const std::string id = r.path_params.at("id");
    auto job = [](const std::string& entity) {
      return Answer::Json(200, R"({"metadata":{"asset_id":"j","name":"job"},"entity":)" + entity + "}");
    };
    if (id == "j-flow") return job(R"({"job":{"asset_ref_type":"data_intg_flow","asset_ref":"f-1"}})");
    if (id == "j-pipe") return job(R"({"job":{"asset_ref_type":"orchestration_flow","asset_ref":"o-1"}})");
    if (id == "j-untyped") return job(R"({"job":{"asset_ref":"f-1"}})");
    if (id == "j-nojob") return job(R"({"other":{}})");
    // The reference is a number. It is not turned into the id "7" but treated like a job that
    // names no flow.
    if (id == "j-notext") return job(R"({"job":{"asset_ref_type":"data_intg_flow","asset_ref":7}})");
    if (id == "j-gone") return job(R"({"job":{"asset_ref_type":"data_intg_flow","asset_ref":"f-gone"}})");
    if (id == "j-nameless") return job(R"({"job":{"asset_ref_type":"data_intg_flow","asset_ref":"f-nameless"}})");
    if (id == "f-1") return Answer::Json(200, R"({"metadata":{"asset_id":"f-1","name":"orders"},"entity":{}})");
    if (id == "o-1") return Answer::Json(200, R"({"metadata":{"asset_id":"o-1","name":"nightly"},"entity":{}})");
    if (id == "f-nameless") return Answer::Json(200, R"({"metadata":{"asset_id":"f-nameless"},"entity":{}})");
    return Answer::Json(404, R"({"errors":[{"message":"asset not found"}]})");
  });
  struct Case {
    std::string job, kind, want;  // "!" + error
  };
  // The texts tell at which step it failed: a job that cannot be read gives its own sentence, a
  // job of another kind or without a usable reference gives "Cannot be Found", and an asset that
  // is gone gives the service's message. An asset without a name is a success, named "Nil".
  const Case cases[] = {
      {"j-flow", "data_intg_flow", "orders"},
      {"j-pipe", "orchestration_flow", "nightly"},
      {"j-pipe", "data_intg_flow", "!Flow/Pipeline Cannot be Found"},
      {"j-untyped", "data_intg_flow", "!Flow/Pipeline Cannot be Found"},
      {"j-nojob", "data_intg_flow", "!Flow/Pipeline Cannot be Found"},
      {"j-notext", "data_intg_flow", "!Flow/Pipeline Cannot be Found"},
      {"j-gone", "data_intg_flow", "!asset not found"},
      {"j-nameless", "data_intg_flow", "Nil"},
      {"j-404", "data_intg_flow", "!specified job does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job + " as " + c.kind);
    EXPECT_EQ(Text(findFlowFromJob(kBg, "p1", "", c.job, c.kind)), c.want);
  }
}

// The delete shape of a kind deleting one item a request: each failure reported and counted,
// the rest deleted; the closing status follows.
TEST_F(Lookups, DeleteShapeOneRequestPerItem) {
  platform_->AddRoute("GET", "/v2/projects/p1", {Answer::Json(200, R"({"metadata":{"guid":"p1"},"entity":{"name":"P"}})")});
  for (const char* id : {"f-1", "f-2"}) store_->AddAsset({.scope = "project_id=p1", .id = id, .name = id, .type = "data_intg_flow"});
  // Known to the flow listing and not to the catalog, so the name "orders" has to be resolved
  // through the listing to f-3.
  flows_->AddFlow({.scope = "project_id=p1", .id = "f-3", .name = "orders"});
  // Fails for f-2 alone. Standing in the middle, it shows that the deletes after a failure still
  // go out.
  platform_->AddHandler("DELETE", "/data_intg/v3/data_intg_flows", [](const fake::RecordedRequest& r) {
    if (r.QueryParam("id") == std::optional<std::string>("f-2"))
      return Answer::Json(500, R"({"errors":[{"message":"delete broke"}]})");
    return Answer::Text(204, "");
  });
  // A copy, so the changes below do not reach the kind that other commands look up by the same
  // name.
  AssetKind kind = *KindNamed("flow");
  kind.delete_mode = DeleteMode::kPerItem;
  kind.texts.delete_item_failed = "Failed to delete Flow: ";
  kind.delete_status_always = true;
  FlowDeleteCommandRunner runner;
  runner.utils = u_;
  runner.ProjectID = "p1";
  runner.ID = {"f-1", "f-2"};
  runner.Name = {"orders"};
  lib::cli::Args args;
  auto made = lib::cli::Command::Make({.use = "delete-flow"});
  ASSERT_TRUE(made);
  ::testing::internal::CaptureStdout();
  int code = 0;
  // The command ends by throwing ProcessExit, which is caught here for its code. Uncaught, it
  // would skip the end of the capture and the checks.
  try {
    (void)RunDesignDelete(runner, kind, **made, args);
  } catch (const ::tessel::utils::ProcessExit& e) {
    code = e.code;
  }
  std::fflush(stdout);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 1);
  // The ids are handled before the names, in the order given. One failure among three is enough
  // for status 1.
  EXPECT_EQ(printed,
            "Deleted Flow ID:  f-1\nFailed to delete Flow:  f-2  ,error  delete broke\nDeleted Flow:  orders\n\n"
            "Status code =  1\n");
  auto deletes = Sent("DELETE", "/data_intg/v3/data_intg_flows");
  ASSERT_EQ(deletes.size(), 3u);
  EXPECT_EQ(deletes[2].QueryParam("id"), "f-3");
}

// Flushes before the capture starts, so text still buffered from earlier is not taken for the
// output of fn, and again before it is read, so nothing of fn's is left behind.
std::string Captured(const std::function<void()>& fn) {
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  fn();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

// The pipeline listing page by page: where each walk ends, the scope header, UpdatedAt made the
// creation time, and what a failing page leaves.
TEST_F(Lookups, AllPipelinesPageByToken) {
  // Makes one pipeline for each letter of names: "c" becomes pl-c, created on the third of the
  // month. updated_at is "x" so that the creation time taking its place can be seen. The total of
  // 9 does not match the pages, and the walk does not go by it.
  auto page = [](std::string names, std::string token) {
    std::string list;
    for (char c : names)
      list += fmt::format(R"({}{{"id":"pl-{}","name":"{}","created_at":"2026-12-0{}T10:00:00Z","updated_at":"x"}})",
                          list.empty() ? "" : ",", c, c, c - 'a' + 1);
    return fmt::format(R"({{"pipelines":[{}],"total_size":9,"next_page_token":"{}"}})", list, token);
  };
  struct Case {
    std::string name;
    std::vector<std::string> pages;
    std::string project, space;
    std::vector<std::string> queries;
    std::string names;
  };
  // In the second row the empty page carries the token t3, and still the page with "z" is not
  // asked for: two requests, and "a" is the whole result.
  const Case cases[] = {
      {"an empty token ends", {page("ab", "t2"), page("c", "")}, "p1", "s1", {"", "page_token=t2"}, "abc"},
      {"an empty page ends, token or not", {page("a", "t2"), page("", "t3"), page("z", "")}, "", "s1",
       {"", "page_token=t2"}, "a"},
      {"one page", {page("", "")}, "", "", {""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->Clear();
    std::vector<Answer> answers;
    for (const auto& p : c.pages) answers.push_back(Answer::Json(200, p));
    platform_->AddRoute("GET", "/apis/v1beta1/pipelines", answers);
    auto got = getAllPipelines(kBg, c.project, c.space, core::NewNoAuthAuthenticator());
    EXPECT_FALSE(got.error) << got.error->message();
    std::string names;
    for (const OrielObject& o : got.list) {
      names += o.Name;
      EXPECT_EQ(o.UpdatedAt, o.CreatedAt);
    }
    EXPECT_EQ(names, c.names);
    auto sent = Sent("GET", "/apis/v1beta1/pipelines");
    ASSERT_EQ(sent.size(), c.queries.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      // The first request has no page_token at all, not an empty one as the other listings send.
      EXPECT_EQ(sent[i].query, c.queries[i]);
      EXPECT_EQ(sent[i].header("Accept"), "application/json");
      EXPECT_EQ(sent[i].header("Content-Type"), "application/json");
      // The project when given, else the space, even an empty one.
      if (!c.project.empty()) {
        EXPECT_EQ(sent[i].header("Project-ID"), c.project);
        EXPECT_EQ(sent[i].header("Space-ID"), std::nullopt);
      } else {
        EXPECT_EQ(sent[i].header("Space-ID"), c.space);
        EXPECT_EQ(sent[i].header("Project-ID"), std::nullopt);
      }
    }
  }
  platform_->Clear();
  platform_->AddRoute("GET", "/apis/v1beta1/pipelines",
                      {Answer::Json(200, page("ab", "t2")), Answer::Json(500, R"({"errors":[{"message":"gone"}]})")});
  auto failed = getAllPipelines(kBg, "p1", "", core::NewNoAuthAuthenticator());
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->message(), "Error invoking List Pipelines, gone");
  // The two pipelines of the first page are returned along with the error of the second.
  EXPECT_EQ(failed.list.size(), 2u);
  platform_->Clear();
  // "pipelines" is an object where a list belongs, so the 200 answer fails while decoding and gets
  // an error text other than that of a failed request.
  platform_->AddRoute("GET", "/apis/v1beta1/pipelines", {Answer::Json(200, R"({"pipelines":{}})")});
  auto undecodable = getAllPipelines(kBg, "p1", "", core::NewNoAuthAuthenticator());
  ASSERT_TRUE(undecodable.error);
  EXPECT_TRUE(undecodable.error->message().starts_with("Error marshaling response, ")) << undecodable.error->message();
}

// findPipeline asks the catalog alone, by exact name; getPipelineName reads the pipeline and
// prints what failed; the versions come back as sent.
TEST_F(Lookups, PipelineByNameNameByIDAndVersions) {
  store_->AddAsset({.scope = "project_id=p1", .id = "pl-1", .name = "Nightly", .type = "orchestration_flow"});
  // Has the exact name asked for below but is a flow, so the lookup must hold on to the type as
  // well as to the name.
  store_->AddAsset({.scope = "project_id=p1", .id = "pl-2", .name = "nightly 100%", .type = "data_intg_flow"});
  EXPECT_EQ(Text(findPipeline(kBg, "p1", "", "Nightly")), "pl-1");
  EXPECT_EQ(Text(findPipeline(kBg, "p1", "", "nightly")), "!Failed to find the Pipeline nightly");
  EXPECT_EQ(Text(findPipeline(kBg, "p1", "", "nightly 100%")), "!Failed to find the Pipeline nightly 100%");
  EXPECT_TRUE(Sent("GET", "/apis/v1beta1/pipelines").empty());

  platform_->AddRoute("GET", "/apis/v1beta1/pipelines/{id}",
                      {Answer::Json(200, R"({"id":"pl/1","name":"Nightly"})"),
                       Answer::Json(404, R"({"errors":[{"message":"no such pipeline"}]})"),
                       Answer::Json(404, R"({"name":"from the error"})")});
  std::string name;
  EXPECT_EQ(Captured([&] { name = getPipelineName(kBg, "", "s1", "pl/1", core::NewNoAuthAuthenticator()); }), "");
  EXPECT_EQ(name, "Nightly");
  // The slash in the id is percent-encoded. Left as it is, it would split the id into two path
  // segments and miss the route.
  ASSERT_EQ(platform_->Requests().back().path, "/apis/v1beta1/pipelines/pl%2F1");
  EXPECT_EQ(Captured([&] { name = getPipelineName(kBg, "", "s1", "pl-9", core::NewNoAuthAuthenticator()); }),
            "Failed to call get pipeline name for  pl-9  Error:  no such pipeline\n");
  EXPECT_EQ(name, "");
  // A 404 whose body holds a name and no errors: the name is still read from it and returned, so a
  // filled name does not prove that the request succeeded.
  Captured([&] { name = getPipelineName(kBg, "", "s1", "pl-9", core::NewNoAuthAuthenticator()); });
  EXPECT_EQ(name, "from the error");

  const std::string versions = R"({"versions":[{"id":"v-1"}],"total_size":1})";
  platform_->AddRoute("GET", "/apis/v1beta1/pipeline_versions", {Answer::Json(200, versions)});
  RawAnswer got = getPipelineVersions(kBg, "p1", "", "pl 1", core::NewNoAuthAuthenticator());
  EXPECT_FALSE(got.error);
  // Compared byte for byte: the body is handed on without being decoded and written again.
  EXPECT_EQ(got.body, versions);
  EXPECT_EQ(Sent("GET", "/apis/v1beta1/pipeline_versions").back().QueryParam("resource_key.id"), "pl 1");
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
