// Machine-learning instance discovery and the resource finder, against the local test
// platform: one table per mechanism, each row an edge case with the requests it must send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/authenticators.h"
#include "core/base_service.h"
#include "core/context.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/listing_shapes.h"
#include "fakeplatform/test_env.h"
#include "sdk/client/client.h"
#include "sdk/common/settings.h"
#include "sdk/config/config.h"
#include "sdk/config/settings.h"
#include "sdk/haldenmachinelearningv4/haldenmachinelearningv4.h"

namespace tessel::sdk::client {
namespace {

using fake::Answer;

auto Bg() { return core::Context::Background(); }

// Checks here are EXPECT, not ASSERT, because gtest's ASSERT macros return without a value and
// this function returns one. The cloud rows pass an empty version, the private ones a release such
// as "4.6.1".
std::shared_ptr<Client> Facade(const std::string& url, const std::string& version) {
  auto config = NewConfigWithLimits(Bg(), url, version, "", false, 20, 5, std::chrono::seconds(5));
  EXPECT_TRUE(config) << config.error().message();
  // A failed configuration has already been recorded above. The empty Config then stands in for
  // it, so that the error result is not dereferenced.
  auto made = NewClient(core::NewNoAuthAuthenticator(), config ? *config : Config{});
  EXPECT_TRUE(made);
  return *made;
}

// "GET /v2/x?y": each request as method and target.
std::vector<std::string> Targets(const fake::Platform& platform) {
  // The strings keep the order of the recorded requests, so comparing them with a row's wire list
  // fails on an extra, a lacking or a reordered request alike.
  std::vector<std::string> out;
  for (const auto& r : platform.Requests()) out.push_back(r.method + " " + r.target);
  return out;
}

// One route and its answers in turn: the first request gets the first answer, the next the second,
// and the last answer repeats once the list is used up. The row about a service that ignores skip
// relies on that, giving one answer for two requests.
struct RouteSpec {
  std::string method;
  std::string path;
  std::vector<Answer> answers;
};

// Shared state is process-wide settings plus one platform per test. Tables run many rows on that
// one platform, so each row has to set up its own routes and settings before it calls the facade.
class FindTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on without a
  // listening platform.
  void SetUp() override { ASSERT_TRUE(platform_.Start()); }
  // The three settings live outside the fixture and would leak into the next test of the process.
  // gtest runs TearDown even when an ASSERT left the body early, so tests may change them without
  // a guard of their own.
  void TearDown() override {
    config::ResetConfigSettings();
    common::SetKestrelSettings({});
    GetFindSettings() = {};
  }
  // Clear empties the request record, which lets a row compare its wire list from zero. Routes
  // added earlier stay answerable until one of the same method and path replaces them, so a row
  // with an empty route list is held to "no request" by its wire list, not by the platform
  // refusing.
  void Routes(const std::vector<RouteSpec>& routes) {
    platform_.Clear();
    for (const auto& r : routes) platform_.AddRoute(r.method, r.path, r.answers);
  }
  void PublicCloud() {
    config::ConfigSettings s;
    s.public_cloud_domain = "127.0.0.1";
    config::SetConfigSettings(s);
    common::KestrelSettings k;
    // The placeholder takes the region from the instance's CRN: with "us-south" the service URL
    // becomes the platform's URL followed by "/us-south/ml", which the cloud rows expect.
    k.test_template = platform_.http_url() + "/{location}";
    common::SetKestrelSettings(k);
  }

  fake::TempHome home_;
  fake::Platform platform_;
};

// A project answer with id "p" around the given entries. Several entries must come already joined
// by commas; an empty string gives an empty compute list.
std::string Compute(const std::string& entries) { return R"({"metadata":{"guid":"p"},"entity":{"compute":[)" + entries + "]}}"; }
// Ten sections between colons, the last two of them empty. The closing "::" therefore counts:
// without it the text would have eight sections and not pass the check for ten.
const std::string kCrn = "crn:v1:staging:public:kv-31:us-south:a/1:inst-1::";
// Built from kCrn while the program starts, so it has to stay below it: objects at namespace scope
// in one source file are initialised in the order of their definition.
const std::string kMl = R"({"type":"machine_learning","crn":")" + kCrn + R"("})";

// Two ways to the instance's URL. A private installation appends "/ml" to its own URL and sends
// nothing; the public cloud reads the compute list of the project or space, takes the CRN of a
// machine_learning entry and fills its region into the template.
TEST_F(FindTest, KestrelDiscovery) {
  // Rows are initialised by position, so a new field belongs at the end or needs every row
  // changed. The suffix is added to the platform's URL to try a base with a slash, without one and
  // with a path.
  struct Case {
    std::string name;
    bool cloud;
    std::string url_suffix;
    OrielScope scope;
    std::vector<RouteSpec> routes;
    std::string url;    // the client's URL after the platform's; empty: the getter fails
    std::string error;  // its error
    std::vector<std::string> wire;
  } cases[] = {
      {"private, URL ending in /", false, "/", {.SpaceID = "s"}, {}, "/ml", "", {}},
      {"private, URL without /", false, "/base", {.SpaceID = "s"}, {}, "/base/ml", "", {}},
      {"public cloud: only the project is asked", true, "", {.SpaceID = "s", .ProjectID = "p"},
       {{"GET", "/v2/projects/p", {Answer::Json(200, Compute(kMl))}}}, "/us-south/ml", "", {"GET /v2/projects/p"}},
      {"public cloud: a machine_learning entry without crn is passed over", true, "", {.SpaceID = "s"},
       {{"GET", "/v2/spaces/s",
         {Answer::Json(200, R"({"entity":{"compute":[{"type":"machine_learning"},{"type":"other","crn":"x"},)" + kMl +
                                "]}}")}}},
       "/us-south/ml", "", {"GET /v2/spaces/s"}},
      {"public cloud: a project with other compute only", true, "", {.ProjectID = "p"},
       {{"GET", "/v2/projects/p", {Answer::Json(200, Compute(R"({"type":"spark","crn":"c"})"))}}}, "",
       "Project 'p' is not associated with Kestrel instance", {"GET /v2/projects/p"}},
      {"public cloud: a space without compute", true, "", {.SpaceID = "s"},
       {{"GET", "/v2/spaces/s", {Answer::Json(200, R"({"entity":{"name":"n"}})")}}}, "",
       "Space 's' is not associated with Kestrel instance", {"GET /v2/spaces/s"}},
      {"public cloud: a catalog scope has an empty CRN", true, "", {.CatalogID = "c"}, {}, "",
       "CRN '' is not valid, expected 10 but got 1 sections", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the cloud domain of the row before, so that a private row gives the same result
    // wherever it stands in the table.
    config::ResetConfigSettings();
    if (c.cloud) PublicCloud();
    Routes(c.routes);
    auto facade = Facade(platform_.http_url() + c.url_suffix, c.cloud ? "" : "4.6.1")->WithScope(c.scope);
    auto got = facade->KestrelClient(Bg());
    // An empty URL marks a row that must fail; the row's error is then compared whole, not by a
    // fragment.
    if (c.url.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
      // Only the rows whose scope has no machine-learning entry carry the typed error. The catalog
      // row fails earlier, on the form of an empty CRN, and its text ends differently, so it skips
      // the type check.
      if (c.error.ends_with("Kestrel instance")) {
        EXPECT_NE(got.error().As<config::NotAssociatedWithKestrelError>(), nullptr);
      }
    } else {
      ASSERT_TRUE(got) << got.error().message();
      // The getter hands out an interface; the service URL and the version are reached through the
      // concrete type.
      auto* made = dynamic_cast<haldenmachinelearningv4::HaldenMachineLearningV4*>(got->get());
      ASSERT_NE(made, nullptr);
      // With suffix "/" the expected URL ends in "/ml", not "//ml": a slash at the end of the base
      // is not doubled.
      EXPECT_EQ(made->Service->GetServiceURL(), platform_.http_url() + c.url);
      ASSERT_TRUE(made->Version);
      // Kept, and taken over by a facade for another scope.
      EXPECT_EQ(facade->WithScope({.SpaceID = "other"})->KestrelClient(Bg())->get(), got->get());
    }
    // Compared after the second getter for space "other", so a lookup made for that scope would
    // show up here as one request too many.
    EXPECT_EQ(Targets(platform_), c.wire);
  }
}

// ---- the finder ----

std::string Space(const std::string& id, const std::string& name) {
  // A space carries its id as metadata.id and its name under entity. Projects use metadata.guid,
  // assets metadata.asset_id with the name beside it, so the helpers cannot be swapped for one
  // another.
  return R"({"metadata":{"id":")" + id + R"("},"entity":{"name":")" + name + R"(","tags":["t"]}})";
}
std::string Project(const std::string& id, const std::string& name) {
  return R"({"metadata":{"guid":")" + id + R"("},"entity":{"name":")" + name + R"("}})";
}
// The page states no total. A project search can therefore end only on a match, an empty page, a
// repeated page or the bound on pages, and the tests below try each of these.
std::string Projects(const std::vector<std::string>& items) {
  return R"({"resources":[)" + fmt::format("{}", fmt::join(items, ",")) + "]}";
}
std::string Asset(const std::string& id, const std::string& name) {
  return R"({"metadata":{"asset_id":")" + id + R"(","name":")" + name + R"(","tags":["x"]},"entity":{}})";
}
// total_rows equals the number of hits passed in, so two hits are reported as two and bring out
// the "more than one asset" error.
std::string Hits(const std::vector<std::string>& hits) {
  return R"({"total_rows":)" + std::to_string(hits.size()) + R"(,"results":[)" + fmt::format("{}", fmt::join(hits, ",")) + "]}";
}
// The page that ends a project search normally: a resources array with nothing in it.
const std::string kNoProjects = Projects({});

// The fields with defaults come last, so most rows can stop after the name found. A failing row
// leaves the resolved path and name empty, as they are not read when an error is expected.
struct FindCase {
  std::string name;
  std::string path;
  std::vector<RouteSpec> routes;
  std::vector<std::string> wire;
  std::string error;     // empty: found
  std::string resolved;  // the path's String() when found
  std::string found_name;
  std::string version = "4.6.1";
  std::string scope_id_after;  // the path's scope id after the call, failed or not
  std::string body;            // the last request's body, when given
};

// Each row parses a path, resolves it through the facade, then compares the outcome and the
// requests sent. An empty wire list is as much a check as a full one: it shows that a bad query
// was refused before anything went out.
TEST_F(FindTest, Finder) {
  const std::string search = "/v2/asset_types/data_asset/search";
  // A trace of the row with two projects of one name: page one holds "p" and "Q", and "p" fails
  // the case-sensitive match; page two holds "P" with id p-2, so the search stops and the third
  // answer is not asked for. Skip goes from 0 to 100, by the limit and not by the one or two
  // projects a page really held.
  const FindCase cases[] = {
      {"NA sends nothing", "oriel://c/spaces/s/assets/NA", {}, {},
       "Provided ORIEL Path is empty and represents not available resource"},
      {"scope by id: a space", "oriel://c/spaces/s", {{"GET", "/v2/spaces/s", {Answer::Json(200, Space("s", "S"))}}},
       {"GET /v2/spaces/s"}, "", "oriel://c/spaces/s", "S"},
      {"scope by id: a catalog is no scope to find", "oriel://c/catalogs/k", {}, {},
       R"(unsupported scope: {"k" "catalogs" ""})"},
      {"scope by name on 3.0.1.0", "oriel://c/spaces?name=S", {}, {}, "command not supported in Oriel v3.0.1", "", "",
       "3.0.1.0"},
      {"scope by name on 3.5.0 with a resource type too: a space of exactly the name; the path keeps its id, and "
       "the resource without an id does not resolve",
       "oriel://c/spaces//assets?name=S",
       {{"GET", "/v2/spaces", {Answer::Json(200, R"({"resources":[)" + Space("s-0", "S2") + "," + Space("s-1", "S") + "]}")}}},
       {"GET /v2/spaces?name=S"}, R"(Expected resolved ORIEL Path, got: "oriel://c/spaces//assets?name=S")", "", "",
       "3.5.0", "s-1"},
      {"scope by name: only spaces that begin with the name", "oriel://c/spaces?name=S",
       {{"GET", "/v2/spaces", {Answer::Json(200, R"({"resources":[)" + Space("s-0", "S2") + "]}")}}},
       {"GET /v2/spaces?name=S"}, R"(unable to find space with name: "S")"},
      {"two projects of one name on two pages: the earlier page's", "oriel://c/projects?name=P",
       {{"GET", "/v2/projects",
         {Answer::Json(200, Projects({Project("p-0", "p"), Project("p-1", "Q")})),
          Answer::Json(200, Projects({Project("p-2", "P")})), Answer::Json(200, Projects({Project("p-3", "P")}))}}},
       {"GET /v2/projects?limit=100&skip=0", "GET /v2/projects?limit=100&skip=100"}, "", "oriel://c/projects/p-2", "P"},
      {"a name that differs only in case pages on to the empty page", "oriel://c/projects?name=P",
       {{"GET", "/v2/projects", {Answer::Json(200, Projects({Project("p-0", "p")})), Answer::Json(200, kNoProjects)}}},
       {"GET /v2/projects?limit=100&skip=0", "GET /v2/projects?limit=100&skip=100"},
       "unable to find project with name: P"},
      {"a service that ignores skip: the search ends", "oriel://c/projects?name=P",
       {{"GET", "/v2/projects", {Answer::Json(200, Projects({Project("p-0", "Q")}))}}},
       {"GET /v2/projects?limit=100&skip=0", "GET /v2/projects?limit=100&skip=100"},
       "unable to find project with name: P: the service sent the same projects for skip 100 as for a page before"},
      {"asset query without name or tags: *:*, more than one hit", "oriel://c/projects/p/assets?asset_type=data_asset",
       {{"GET", "/v2/projects/p", {Answer::Json(200, Project("p", "P"))}},
        {"POST", search, {Answer::Json(200, Hits({Asset("a", "A"), Asset("b", "B")}))}}},
       {"GET /v2/projects/p", "POST " + search + "?project_id=p"}, R"(found more than one asset with query: "asset_type=data_asset")",
       "", "", "4.6.1", "", "{\"query\":\"*:*\"}\n"},
      {"asset query with a name and tags: escaped, each its own term",
       "oriel://c/spaces/s/assets?asset_type=data_asset&name=A&tags=a%20b,c:d",
       {{"POST", search, {Answer::Json(200, Hits({Asset("a-1", "A")}))}}},
       {"POST " + search + "?space_id=s"}, "", "oriel://c/spaces/s/assets/a-1", "A"},
      {"asset query: no hit", "oriel://c/spaces/s/assets?asset_type=data_asset&name=A",
       {{"POST", search, {Answer::Json(200, Hits({}))}}},
       {"POST " + search + "?space_id=s"}, R"(unable to find asset with query: "name=A&asset_type=data_asset")"},
      {"asset query without an asset type", "oriel://c/spaces/s/assets?name=A", {}, {},
       "asset type not specified in the query"},
      {"deployment query with two tags fails before any request", "oriel://c/spaces/s/deployments?tags=a,b", {}, {},
       "deployments support query by single tag only, got: [a b]"},
      {"deployment query in a project scope", "oriel://c/projects/p/deployments?name=D", {}, {},
       R"(the scope: {"p" "projects" ""} is not supported for Kestrel deployments)"},
      {"deployment query with one tag", "oriel://c/spaces/s/deployments?name=D&tags=t",
       {{"GET", "/ml/v4/deployments", {Answer::Json(200, R"({"resources":[{"metadata":{"id":"d-1","name":"D"}}]})")}}},
       {"GET /ml/v4/deployments?name=D&space_id=s&tag.value=t&version=2021-12-01"}, "",
       "oriel://c/spaces/s/deployments/d-1", "D"},
      {"deployment by id", "oriel://c/spaces/s/deployments/d-1",
       {{"GET", "/ml/v4/deployments/d-1", {Answer::Json(200, R"({"metadata":{"id":"d-1","name":"D"}})")}}},
       {"GET /ml/v4/deployments/d-1?space_id=s&version=2021-12-01"}, "", "oriel://c/spaces/s/deployments/d-1", "D"},
      {"quorm_rruntime is answered without a request", "oriel://c/projects/p/environments/quorm_rruntime", {}, {}, "",
       "oriel://c/projects/p/environments/quorm_rruntime", "quorm_rruntime"},
      {"environment query: the first of exactly that name, no name filter", "oriel://c/spaces/s/environments?name=E",
       {{"GET", "/v2/environments",
         {Answer::Json(200, R"({"resources":[{"metadata":{"asset_id":"e-0","name":"e"}},)"
                            R"({"metadata":{"asset_id":"e-1","name":"E"}},{"metadata":{"asset_id":"e-2","name":"E"}}]})")}}},
       {"GET /v2/environments?space_id=s&userfs=false"}, "", "oriel://c/spaces/s/environments/e-1", "E"},
      {"hardware specification query with tags", "oriel://c/spaces/s/hardware_specifications?name=H&tags=x", {}, {},
       "query by tags not supported"},
      {"software specification query: more than one", "oriel://c/spaces/s/software_specifications?name=W",
       {{"GET", "/v2/software_specifications",
         {Answer::Json(200, R"({"resources":[{"metadata":{"asset_id":"w-1"}},{"metadata":{"asset_id":"w-2"}}]})")}}},
       {"GET /v2/software_specifications?name=W&space_id=s&userfs=false"},
       "found more than one software specification with query: name=W&asset_type=software_specification"},
      {"notebook by id without a revision: the first version and the master notebook",
       "oriel://c/projects/p/notebooks/n-v",
       {{"GET", "/v2/projects/p", {Answer::Json(200, Project("p", "P"))}},
        {"GET", "/v2/notebooks/n-v/versions",
         {Answer::Json(200, R"({"resources":[{"metadata":{"guid":"v-1"},"entity":{"master_notebook_guid":"n-1"}},)"
                            R"({"metadata":{"guid":"v-2"}}],"total_results":2})")}},
        {"GET", "/v2/assets/n-1", {Answer::Json(200, Asset("n-1", "N"))}}},
       {"GET /v2/notebooks/n-v/versions", "GET /v2/projects/p", "GET /v2/assets/n-1?project_id=p"}, "",
       "oriel://c/projects/p/notebooks/n-1", "N"},
      {"notebook by id whose versions cannot be listed: still found", "oriel://c/projects/p/notebooks/n-1",
       {{"GET", "/v2/projects/p", {Answer::Json(200, Project("p", "P"))}},
        {"GET", "/v2/notebooks/n-1/versions", {Answer::Json(500, R"({"errors":[{"code":"x","message":"down"}]})")}},
        {"GET", "/v2/assets/n-1", {Answer::Json(200, Asset("n-1", "N"))}}},
       {"GET /v2/notebooks/n-1/versions", "GET /v2/projects/p", "GET /v2/assets/n-1?project_id=p"}, "",
       "oriel://c/projects/p/notebooks/n-1", "N"},
      {"connection in a git-based project", "oriel://c/projects/g/connections?name=C",
       {{"GET", "/v2/projects/g", {Answer::Json(200, R"({"metadata":{"guid":"g"},"entity":{"storage":{"type":"local_git_storage"}}})")}},
        {"GET", "/v2/connections",
         {Answer::Json(200, R"({"resources":[{"metadata":{"asset_id":"c-1"},"entity":{"name":"C","datasource_type":"x"}}]})")}}},
       {"GET /v2/projects/g",
        "GET /v2/connections?entity.flags=%2Bpersonal_credentials&entity.name=%22C%22&project_id=g&userfs=true"},
       "", "oriel://c/projects/g/connections/c-1", "C"},
      {"connection in a space", "oriel://c/spaces/s/connections?name=C",
       {{"GET", "/v2/connections",
         {Answer::Json(200, R"({"resources":[{"metadata":{"asset_id":"c-1"},"entity":{"name":"C","datasource_type":"x"}}]})")}}},
       {"GET /v2/connections?entity.name=%22C%22&space_id=s&userfs=false"}, "", "oriel://c/spaces/s/connections/c-1", "C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Routes(c.routes);
    // Parsed anew for each row, because resolving a scope by name writes the id it found into the
    // caller's path.
    auto path = common::orielpath::ParseOrielPath(c.path);
    ASSERT_TRUE(path) << path.error().message();
    OrielScope scope;
    // The facade gets the scope that the path names; whatever is neither a space nor a project is
    // set as a catalog. For a scope given by name, the id is still empty at this point.
    scope.Set(path->Scope.Type == "spaces" ? "space-id" : path->Scope.Type == "projects" ? "project-id" : "catalog-id",
              path->Scope.ID);
    auto facade = Facade(platform_.http_url(), c.version)->WithScope(scope);
    auto got = facade->FindWithContext(Bg(), *path);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.error);
    } else if (!got) {
      // Recorded without leaving the loop, so the request list of this row and the remaining rows
      // are still checked.
      ADD_FAILURE() << got.error().message();
    } else {
      EXPECT_EQ(got->Path.String(), c.resolved);
      EXPECT_EQ(got->Name.value_or(""), c.found_name);
      EXPECT_TRUE(got->Result);
    }
    // Read from the path passed in, not from the result. On 3.5.0 the call fails, yet the path
    // must hold "s-1" by then, the id of the space named exactly "S" and not of "S2".
    if (!c.scope_id_after.empty()) { EXPECT_EQ(path->Scope.ID, c.scope_id_after); }
    // back() needs at least one recorded request, so a row may give a body only if its wire list
    // is not empty.
    if (!c.body.empty()) { EXPECT_EQ(platform_.Requests().back().body, c.body); }
    EXPECT_EQ(Targets(platform_), c.wire);
  }
}

// A list answered 200 without a body is an empty list: the lookup finds nothing, never a fault.
TEST_F(FindTest, EmptyListAnswersFindNothing) {
  // One row per kind of lookup that reads a list; the route is the one whose empty body the lookup
  // has to take as "no entries".
  const struct {
    std::string path, method, route;
  } cases[] = {
      {"oriel://c/spaces?name=S", "GET", "/v2/spaces"},
      {"oriel://c/projects?name=P", "GET", "/v2/projects"},
      {"oriel://c/spaces/s/assets?asset_type=data_asset&name=A", "POST", "/v2/asset_types/data_asset/search"},
      {"oriel://c/spaces/s/deployments?name=D", "GET", "/ml/v4/deployments"},
      {"oriel://c/spaces/s/environments?name=E", "GET", "/v2/environments"},
      {"oriel://c/spaces/s/software_specifications?name=W", "GET", "/v2/software_specifications"},
      {"oriel://c/spaces/s/connections?name=C", "GET", "/v2/connections"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Routes({{c.method, c.route, {Answer::Json(200, "")}}});
    auto path = common::orielpath::ParseOrielPath(c.path);
    ASSERT_TRUE(path);
    // Every row gets the space "s", also those that look for a space or project by name; the path
    // in the row decides what is searched.
    auto got = Facade(platform_.http_url(), "4.6.1")->WithScope({.SpaceID = "s"})->FindWithContext(Bg(), *path);
    ASSERT_FALSE(got);
    // Only the beginning is common to the rows: what follows names the kind of resource and its
    // query.
    EXPECT_TRUE(got.error().message().starts_with("unable to find ")) << got.error().message();
  }
  // The versions of a notebook: none, so the notebook is its own master.
  Routes({{"GET", "/v2/notebooks/n-1/versions", {Answer::Json(200, "")}},
          {"GET", "/v2/assets/n-1", {Answer::Json(200, Asset("n-1", "N"))}}});
  // In a space the scope itself is not fetched, as the space rows of the finder table show, so the
  // two routes above are enough.
  auto path = common::orielpath::ParseOrielPath("oriel://c/spaces/s/notebooks/n-1");
  ASSERT_TRUE(path);
  auto got = Facade(platform_.http_url(), "4.6.1")->WithScope({.SpaceID = "s"})->FindWithContext(Bg(), *path);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Path.String(), "oriel://c/spaces/s/notebooks/n-1");
}

// The search text of a query with a name and tags.
TEST_F(FindTest, TagsReachTheCatalogEscaped) {
  Routes({{"POST", "/v2/asset_types/data_asset/search", {Answer::Json(200, Hits({Asset("a-1", "A")}))}}});
  auto path = common::orielpath::ParseOrielPath("oriel://c/spaces/s/assets?asset_type=data_asset&name=A&tags=a%20b,c:d");
  ASSERT_TRUE(path);
  auto got = Facade(platform_.http_url(), "4.6.1")->WithScope({.SpaceID = "s"})->FindWithContext(Bg(), *path);
  ASSERT_TRUE(got) << got.error().message();
  auto requests = platform_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The tag "a%20b" arrives as "a b" and its blank is escaped; "c:d" has its colon escaped; each
  // tag has its own "+". JSON doubles the backslashes. The text contains a closing bracket
  // followed by a quote, which would end a plain raw string, hence the delimiter x. The newline at
  // the end is part of the body sent.
  EXPECT_EQ(requests[0].body, R"x({"query":"asset.name:\"A\" AND asset.tags:(+a\\ b +c\\:d)"})x" "\n");
}

// The page bound ends a search that never meets an empty page.
TEST_F(FindTest, ProjectSearchEndsAtThePageBound) {
  GetFindSettings().max_project_pages = 3;
  platform_.AddHandler("GET", "/v2/projects", [](const fake::RecordedRequest& r) {
    // The id follows the skip: p-0, p-100, p-200. No page equals an earlier one, so the check for
    // repeated pages stays quiet and only the bound can stop the search.
    const std::string skip = r.QueryParam("skip").value_or("");
    return Answer::Json(200, Projects({Project("p-" + skip, "Q")}));
  });
  auto path = common::orielpath::ParseOrielPath("oriel://c/projects?name=P");
  ASSERT_TRUE(path);
  auto got = Facade(platform_.http_url(), "4.6.1")->FindWithContext(Bg(), *path);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "unable to find project with name: P: the listing did not end within 3 pages (the bound on pages walked)");
  // Three pages allowed, three requests sent: the search gives up before asking for a fourth.
  EXPECT_EQ(platform_.Requests().size(), 3u);
}

// The listing shapes every walk meets, as the project search pages them, by skip in pages of
// 100: a name on no page is searched for up to the empty page; a service that answers the same
// page again, and one without end, fail the search.
TEST_F(FindTest, ProjectSearchOverTheListingShapes) {
  // Must equal the 5 handed to SkipEndingOf below, which works out the expected ending from the
  // same bound.
  GetFindSettings().max_project_pages = 5;
  for (const auto& shape : fake::kListingShapes) {
    SCOPED_TRACE(shape.name);
    platform_.Clear();
    // The shape is copied into the handler, which stays registered with the platform beyond the
    // statement that adds it.
    platform_.AddHandler("GET", "/v2/projects", [shape = shape.shape](const fake::RecordedRequest& r) {
      std::vector<std::string> items;
      // The page is cut from the shape by the skip that was asked for, 100 at a time; a request
      // without skip counts as the first page. Each id serves as the name too.
      for (const auto& id : fake::SkipPageOf(shape, std::stoll(r.QueryParam("skip").value_or("0")), 100).ids)
        items.push_back(Project(id, id));
      return Answer::Json(200, Projects(items));
    });
    auto path = common::orielpath::ParseOrielPath("oriel://c/projects?name=none");
    ASSERT_TRUE(path);
    auto got = Facade(platform_.http_url(), "4.6.1")->FindWithContext(Bg(), *path);
    // Gives the expected reason and number of requests for a listing paged by skip. The text names
    // skip 200 because a shape that repeats a page is noticed there, one page later than in the
    // finder row, where the very first page came back.
    const fake::ShapeEnding want = fake::SkipEndingOf(
        shape.shape, false, 5, "the service sent the same projects for skip 200 as for a page before");
    ASSERT_FALSE(got);
    // An ending without a reason is a listing that ran out normally, so the message stops after
    // the name; otherwise the reason follows a colon.
    EXPECT_EQ(got.error().message(),
              "unable to find project with name: none" + (want.error.empty() ? "" : ": " + want.error));
    EXPECT_EQ(platform_.Requests().size(), want.requests);
  }
}

}  // namespace
}  // namespace tessel::sdk::client
