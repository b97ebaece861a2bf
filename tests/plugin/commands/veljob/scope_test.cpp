// The job tool's scope in process, against the local platform's projects and spaces: what
// getSpaceID and getProjectID make of a name and an id, the walks over every project and space,
// and the prologue every scoped command runs (its "...", its two failure contexts, the ids it
// puts on a request).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "clisdk/cindral/terminal/ui.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/listing_shapes.h"
#include "fakeplatform/lookup_store.h"
#include "fakeplatform/projects.h"
#include "fakeplatform/spaces.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/projectv2/projectv2_commands.h"
#include "plugin/commands/spacev2/spacev2_commands.h"
#include "plugin/commands/veljob/frame/projects.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/spaces.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

// The tests' lookups run on the main task, under no deadline.
const ContextPtr kBg = core::Context::Background();

// The process's client set is made once, so one platform serves the whole suite.
class VelJobScope : public ::testing::Test {
 protected:
  // The services get a UI of their own over sink_, so what they print stays out of the out_ and
  // err_ that the tests compare.
  static void SetUpTestSuite() {
    home_ = new fake::TempHome();
    platform_ = new fake::Platform();
    ASSERT_TRUE(platform_->Start());
    activation_ = new ::tessel::utils::ExtendedUtils(clisdk::terminal::NewUI(in_, sink_, sink_));
    sdk::config::Configuration config = test_support::OneProfile(platform_->http_url());
    projectv2::InitServiceOrDie(config, *activation_, *activation_);
    spacev2::InitServiceOrDie(config, *activation_, *activation_);
  }
  // Frees in the reverse order of creation, with the home last because the platform and the
  // services' helper were made after it.
  static void TearDownTestSuite() {
    lib::props::Clear();
    delete activation_;
    delete platform_;
    delete home_;
  }
  // Runs before each test. The stores are static, so they are emptied first or one test's projects
  // and spaces would show up in the next. They are then installed again, because a test may have
  // put its own handlers on the same paths. The last Clear() empties the platform's record of
  // requests.
  void SetUp() override {
    u_ = std::make_unique<::tessel::utils::ExtendedUtils>(clisdk::terminal::NewUI(in_, out_, err_));
    projects_.Clear();
    listing_.Clear();
    spaces_.Clear();
    listing_.Install(*platform_);
    projects_.Install(*platform_);
    spaces_.Install(*platform_);
    platform_->Clear();
  }
  // Gives the requests in the platform's recorded order, query included. Tests compare the whole
  // list, so an extra, missing or reordered request fails them.
  static std::vector<std::string> Targets() {
    std::vector<std::string> t;
    for (const auto& r : platform_->Requests()) t.push_back(r.method + " " + r.target);
    return t;
  }
  // A space record with an id and no name: the read by id succeeds, yet the lookup must still
  // fail.
  static std::string Unnamed(const std::string& id) {
    return R"({"metadata":{"id":")" + id + R"(","created_at":"2026-12-01T08:00:00.000Z"},"entity":{"description":"x"}})";
  }

  inline static fake::TempHome* home_ = nullptr;
  inline static fake::Platform* platform_ = nullptr;
  inline static ::tessel::utils::ExtendedUtils* activation_ = nullptr;
  inline static std::istringstream in_;
  inline static std::ostringstream sink_;
  // A project both listed and read by id.
  static void AddProject(const std::string& guid, const std::string& name) {
    // Reads by id are answered from one store and the listing from the other. A project added to
    // projects_ alone, as p-3 is below, can be read by id without being listed.
    projects_.Add(guid, name);
    listing_.AddProject(guid, name);
  }

  inline static fake::ProjectsStore projects_;
  inline static fake::LookupStore listing_;
  inline static fake::SpacesStore spaces_;
  // New for each test, unlike the static streams. They are declared before u_ so that they outlive
  // it, as members are destroyed in reverse order and u_'s UI writes to them.
  std::ostringstream out_, err_;
  std::unique_ptr<::tessel::utils::ExtendedUtils> u_;
};

// The lookups rewrite their name and id arguments, so a case gives both values before the call and
// both after it.
struct LookupCase {
  std::string what, name, id;
  std::string error;  // empty: found
  std::string name_after, id_after;
  std::vector<std::string> requests;
};

// A name costs two requests: the query by name finds the id, then the record is read by that id.
// With an id given, the query is skipped and the name is replaced by the record's, so "Unique"
// with s-2 ends as "Twin".
TEST_F(VelJobScope, SpaceByNameOrId) {
  spaces_.Add("s-1", "Unique");
  spaces_.Add("s-2", "Twin");
  spaces_.Add("s-3", "Twin");
  spaces_.Add(Unnamed("s-4"));
  // On failure the name stays as given and the id is not filled in. An answer without a name and a
  // call with neither value give the same form of message, but the latter sends nothing.
  const LookupCase cases[] = {
      {"one match", "Unique", "", "", "Unique", "s-1", {"GET /v2/spaces?name=Unique", "GET /v2/spaces/s-1"}},
      {"two matches", "Twin", "", R"("Twin" names 2 spaces: s-2, s-3; give the id)", "Twin", "", {"GET /v2/spaces?name=Twin"}},
      {"no match", "twin", "", "Failed to find the space with name 'twin'", "twin", "", {"GET /v2/spaces?name=twin"}},
      {"the id wins", "Unique", "s-2", "", "Twin", "s-2", {"GET /v2/spaces/s-2"}},
      {"by id", "", "s-3", "", "Twin", "s-3", {"GET /v2/spaces/s-3"}},
      {"no name in the answer", "", "s-4", "failed to find the space: , id: s-4", "", "s-4", {"GET /v2/spaces/s-4"}},
      {"unknown id", "", "s-404", "Space not found.", "", "s-404", {"GET /v2/spaces/s-404"}},
      {"neither", "", "", "failed to find the space: , id: ", "", "", {}},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.what);
    platform_->Clear();
    // Copies, because getSpaceID writes to both and the table is const.
    std::string name = c.name, id = c.id;
    Status st = getSpaceID(kBg, name, id);
    // Success is turned into an empty string, so one comparison covers both outcomes: an
    // unexpected error shows its text, and a missing one shows as empty.
    EXPECT_EQ(st ? std::string() : st.error().message(), c.error);
    EXPECT_EQ(name, c.name_after);
    EXPECT_EQ(id, c.id_after);
    EXPECT_EQ(Targets(), c.requests);
  }
}

// Precedence is the reverse of the one for spaces: a name overrides a given id. The name is looked
// for in the listing, and the record is not read afterwards, so a match costs one request.
TEST_F(VelJobScope, ProjectByNameOrId) {
  AddProject("p-1", "Churn");
  AddProject("p-2", "Forecast");
  projects_.Add(R"({"metadata":{"guid":"p-3"},"entity":{}})");
  // In the "churn" case the given p-2 is wiped when the name is not found, so a caller cannot go
  // on with an id that does not belong to the name.
  const LookupCase cases[] = {
      {"the name wins", "Churn", "p-2", "", "Churn", "p-1", {"GET /v2/projects?limit=100&skip=0"}},
      {"case counts", "churn", "p-2", "Failed to find the Project", "churn", "", {"GET /v2/projects?limit=100&skip=0"}},
      {"by id", "", "p-2", "", "Forecast", "p-2", {"GET /v2/projects/p-2"}},
      {"no name in the answer", "", "p-3", "failed to find the project: , id: p-3", "", "p-3", {"GET /v2/projects/p-3"}},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.what);
    platform_->Clear();
    std::string name = c.name, id = c.id;
    Status st = getProjectID(kBg, name, id);
    EXPECT_EQ(st ? std::string() : st.error().message(), c.error);
    EXPECT_EQ(name, c.name_after);
    EXPECT_EQ(id, c.id_after);
    EXPECT_EQ(Targets(), c.requests);
  }
  // Neither: the read by id refuses the empty id before sending.
  platform_->Clear();
  std::string name, id;
  Status st = getProjectID(kBg, name, id);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("failed validation"), std::string::npos) << st.error().message();
  EXPECT_TRUE(Targets().empty());
}

// Every project and every space, without de-duplication; a page that fails ends the walk with
// what came before it.
TEST_F(VelJobScope, WalksOverEveryProjectAndSpace) {
  ::setenv("ProjectLimit", "2", 1);
  ::setenv("VelderLimit", "2", 1);
  // Two projects share the name "A", so a walk that merged entries by name would return three
  // items instead of four.
  for (const auto& [guid, name] : {std::pair{"p-1", "A"}, {"p-2", "A"}, {"p-3", "B"}, {"p-4", "C"}}) AddProject(guid, name);
  OrielList all = GetAllProjects(kBg);
  EXPECT_FALSE(all.error);
  ASSERT_EQ(all.items.size(), 4u);
  EXPECT_EQ(all.items[1].ID, "p-2");
  EXPECT_EQ(all.items[1].Name, "A");
  EXPECT_EQ(all.items[1].CreatedAt, "2023-08-10T12:34:56.789Z");
  // Four projects in pages of two fill the pages at skip 0 and 2. The third request, at skip 4,
  // gets an empty page, and that ends the walk.
  EXPECT_EQ(Targets(), (std::vector<std::string>{"GET /v2/projects?limit=2&skip=0", "GET /v2/projects?limit=2&skip=2",
                                                 "GET /v2/projects?limit=2&skip=4"}));

  for (const char* id : {"s-1", "s-2", "s-3"}) spaces_.Add(id, "Same");
  // An empty name matches every space, which makes this the walk over all of them.
  OrielList spaces = findSpace(kBg, "");
  EXPECT_FALSE(spaces.error);
  ASSERT_EQ(spaces.items.size(), 3u);
  EXPECT_EQ(spaces.items[2].ID, "s-3");
  EXPECT_EQ(spaces.items[2].CreatedAt, "2026-12-03T09:00:00.000Z");
  EXPECT_EQ(spaces.items[2].UpdatedAt, "2026-12-05T09:00:00.000Z");

  // Takes over the path from the installed stores. The first page reports a total of 1, so the
  // walk goes on at skip 1 and is refused there.
  platform_->AddHandler("GET", "/v2/projects", [](const fake::RecordedRequest& r) {
    if (r.QueryParam("skip") == std::optional<std::string>("0"))
      return fake::Answer::Json(200, R"({"total_results":1,"resources":[)" + fake::ProjectsStore::Resource("p-1", "A") + "]}");
    return fake::Answer::Json(403, R"({"errors":[{"message":"page refused"}]})");
  });
  // Spaces are paged by a token instead of a count: the first request carries an empty start, and
  // the next takes t2 from the href.
  platform_->AddHandler("GET", "/v2/spaces", [](const fake::RecordedRequest& r) {
    if (r.QueryParam("start") == std::optional<std::string>(""))
      return fake::Answer::Json(200, R"({"next":{"href":"/v2/spaces?start=t2"},"resources":[)" +
                                         fake::SpacesStore::Resource("s-1", "One") + "]}");
    return fake::Answer::Json(403, R"({"errors":[{"message":"page refused"}]})");
  });
  // The error and the items come back together, so a caller must look at error before treating the
  // items as the full list.
  for (const OrielList& partial : {GetAllProjects(kBg), findSpace(kBg, "")}) {
    ASSERT_TRUE(partial.error);
    EXPECT_EQ(partial.error->message(), "page refused");
    EXPECT_EQ(partial.items.size(), 1u);
  }
  ::unsetenv("ProjectLimit");
  ::unsetenv("VelderLimit");
}

// The listing shapes every walk meets, as the walk over every project pages them: by the
// running sum of each page's total, in pages of 100, ending on the first page without projects.
// A service that answers the same page again, and one without end, fail it with what came before.
TEST_F(VelJobScope, EveryProjectOverTheListingShapes) {
  // The settings are shared by the whole process, so the old limit is kept and put back at the
  // end. A limit of 5 pages lets the endless listing fail after a few requests.
  const int64_t saved = GetSettings().walk_pages;
  GetSettings().walk_pages = 5;
  for (const auto& shape : fake::kListingShapes) {
    SCOPED_TRACE(shape.name);
    platform_->Clear();
    // The shape is captured by value because the handler stays installed after the loop variable
    // is gone.
    platform_->AddHandler("GET", "/v2/projects", [shape = shape.shape](const fake::RecordedRequest& r) {
      const fake::ShapedPage page = fake::SkipPageOf(shape, std::stoll(r.QueryParam("skip").value_or("0")), 100);
      std::string items;
      for (const auto& id : page.ids) items += (items.empty() ? "" : ",") + fake::ProjectsStore::Resource(id, id);
      // The total is this page's own count, not that of the whole listing. The walk adds these up
      // for its next skip: after two pages of 100 it asks for skip 200.
      return fake::Answer::Json(200, R"({"total_results":)" + std::to_string(page.ids.size()) + R"(,"resources":[)" +
                                         items + "]}");
    });
    OrielList all = GetAllProjects(kBg);
    // The 5 here must equal the walk_pages set above, or the expected number of requests and the
    // error for the endless shape will not match.
    const fake::ShapeEnding want =
        fake::SkipEndingOf(shape.shape, false, 5, "the service answered the same entries again for skip 200");
    EXPECT_EQ(all.error ? all.error->message() : std::string(), want.error);
    EXPECT_EQ(platform_->Requests("GET", "/v2/projects").size(), want.requests);
    for (const auto& id : want.ids)
      EXPECT_TRUE(std::ranges::any_of(all.items, [&](const OrielObject& o) { return o.ID == id; })) << id;
  }
  GetSettings().walk_pages = saved;
}

// The fields a scoped command's runner holds.
struct ScopedRunner {
  // ResolveScope works on any runner with fields of these names. The cases fill them by position,
  // so the order matters: the fourth string is the project's name and the third the space's.
  std::string ProjectID, SpaceID, Space, Project;
  Utilities* utils = nullptr;
};

// The ids are optional so that one left unset can be told from one set to an empty string.
struct Scoped {
  std::optional<std::string> ProjectID, SpaceID;
};

TEST_F(VelJobScope, Prologue) {
  AddProject("p-1", "Churn");
  spaces_.Add("s-1", "Scoring");
  struct Case {
    std::string what;
    ScopedRunner runner;
    Prologue prologue;
    std::string project_id, space_id, space;  // resolved
    std::string out, failure;
  };
  // The "..." line depends on kConfirm alone and is printed before the lookup, so it appears even
  // when the lookup fails. With both a project and a space given, the space is ignored: s-1 leaves
  // no space id in the scope.
  const Case cases[] = {
      {"project by name", {"", "", "", "Churn"}, Prologue::kConfirm, "p-1", "", "", "...\n", ""},
      {"project before space", {"p-1", "s-1", "", ""}, Prologue::kNoConfirm, "p-1", "", "", "", ""},
      {"space by id", {"", "s-1", "", ""}, Prologue::kConfirm, "", "s-1", "Scoring", "...\n", ""},
      {"space by name", {"", "", "Scoring", ""}, Prologue::kNoConfirm, "", "s-1", "Scoring", "", ""},
      {"unknown project", {"", "", "", "Nothing"}, Prologue::kConfirm, "", "", "", "...\n",
       "FAILED\nError running veljob: Finding Project:\nFailed to find the Project\n\n"},
      {"unknown space", {"", "", "Nothing", ""}, Prologue::kNoConfirm, "", "", "", "",
       "FAILED\nError running veljob: Finding Space:\nFailed to find the space with name 'Nothing'\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one pair of streams, so each starts by emptying them.
    out_.str("");
    err_.str("");
    ScopedRunner runner = c.runner;
    runner.utils = u_.get();
    try {
      // A failed lookup does not return: it prints the report to err_ and throws ProcessExit with
      // code 1. Getting past this call is therefore right just for the cases with an empty failure
      // text.
      Scope scope = ResolveScope(runner, c.prologue);
      EXPECT_EQ(c.failure, "");
      EXPECT_EQ(scope.ProjectID, c.project_id);
      EXPECT_EQ(scope.SpaceID, c.space_id);
      // The space's name is written back to the runner, so a space given by id ends up with its
      // name there too.
      EXPECT_EQ(runner.Space, c.space);
      Scoped options;
      SetScope(options, scope);
      // An empty id must leave the request's field unset, not set to an empty string.
      EXPECT_EQ(options.ProjectID.has_value(), !c.project_id.empty());
      EXPECT_EQ(options.SpaceID.has_value(), !c.space_id.empty());
    } catch (const ::tessel::utils::ProcessExit& e) {
      EXPECT_EQ(e.code, 1);
      EXPECT_EQ(err_.str(), c.failure);
    }
    // Checked after the try block, so it holds for the cases that fail as well.
    EXPECT_EQ(out_.str(), c.out);
  }
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
