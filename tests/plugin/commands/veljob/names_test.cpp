// A name matches exactly, and where a command deletes or changes what it names, once: in
// process, each row against a platform whose listings hold two entries of one name, or answer a
// name filter with a longer name; nothing is written when the name is not one entry's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakeplatform/fake_platform.h"
#include "fakeplatform/flows.h"
#include "fakeplatform/lookup_store.h"
#include "fakeplatform/projects.h"
#include "lib/cli/command.h"
#include "plugin/commands/environmentv2/environmentv2_commands.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "plugin/commands/spacev2/spacev2_commands.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "plugin/commands/velderv3/velderv3_commands.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/every_service_fixture.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

using fake::Answer;

// Fixture for in-process runs of single commands. The suite shares one platform and its stores,
// SetUp refills them before a test, and Exec runs one row and hands back its status and text.
// Tests then read the platform's recorded requests to see what was sent, so a check covers both
// what the command said and what it did.
class Names : public InProcessEveryService {
 protected:
  // The services and the two stores are built once for the suite; SetUp brings them back to the
  // same contents for the next test, so a test may add entries without cleaning up.
  static void SetUpTestSuite() {
    StartEveryService();
    store_ = new fake::LookupStore();
    flows_ = new fake::FlowsStore();
  }
  // This static function hides the base class's function of the same name, so the base teardown
  // has to be called by name; without that call the shared services would not be torn down by it.
  static void TearDownTestSuite() {
    delete store_;
    delete flows_;
    InProcessVelJob::TearDownTestSuite();
  }
  // Clearing comes before filling: an entry left from an earlier test would change the counts and
  // ids that the error texts spell out. Routes a test adds later for a path set here, such as
  // /v2/spaces, answer in place of these.
  void SetUp() override {
    platform_->Clear();
    projects_.Clear();
    projects_.Add("p-1", "Alpha");
    projects_.Install(*platform_);
    store_->Clear();
    store_->Install(*platform_);
    flows_->Clear();
    flows_->Install(*platform_);
    // Two of each kind named "twin", in project p-1.
    for (const char* id : {"dup-1", "dup-2"}) {
      // The three kinds get different id prefixes, so for the id dup-1 the build stage is dup-1,
      // the flow f-dup-1 and the environment e-dup-1. An error that lists ids of the wrong kind
      // then fails the text comparison.
      flows_->AddAsset({.scope = "project_id=p-1", .id = id, .name = "twin", .type = "data_intg_build_stage"});
      flows_->AddFlow({.scope = "project_id=p-1", .id = std::string("f-") + id, .name = "twin"});
      store_->AddEnvironment({.scope = "project_id=p-1", .id = std::string("e-") + id, .name = "twin", .type = "velder"});
    }
    // The service's name filter is no exact match: it answers "Prod" with "Production", and
    // "Twin" with two spaces of that name.
    platform_->AddHandler("GET", "/v2/spaces", [](const fake::RecordedRequest& r) {
      // A request without a name parameter falls through to an empty list, as does a name other
      // than the three handled here.
      const std::string name = r.QueryParam("name").value_or("");
      std::string resources;
      // Both spellings get the longer name back with id s-9. A command that took the first hit
      // without comparing names would go on to act on s-9, and the DELETE route below would let it
      // succeed.
      if (name == "Prod" || name == "prod")
        resources = R"({"entity":{"name":"Production"},"metadata":{"id":"s-9"}})";
      if (name == "Twin")
        resources = R"({"entity":{"name":"Twin"},"metadata":{"id":"s-1"}},{"entity":{"name":"Twin"},"metadata":{"id":"s-2"}})";
      return Answer::Json(200, R"({"resources":[)" + resources + "]}");
    });
    // This answer is the same however the listing is asked, so delete-job, update-job and
    // schedule-job all meet j-a and j-b for "twin".
    platform_->AddRoute("GET", "/v2/jobs",
                        {Answer::Json(200, R"({"results":[{"metadata":{"asset_id":"j-a","name":"twin"}},)"
                                           R"({"metadata":{"asset_id":"j-b","name":"twin"}}]})")});
    // Any write the platform is sent succeeds: nothing but the lookup stands in its way.
    for (const char* method : {"DELETE", "PUT", "PATCH"}) platform_->AddRoute(method, "/*", {Answer::Json(200, "{}")});
  }

  // Runs one leaf command under a fresh root and returns its exit status with the text to search.
  // A command can end in three ways: a failed status gives 1 and the error's message, a normal
  // return gives 0 and the output, and a ProcessExit gives its own code with output and error text
  // joined.
  static std::pair<int, std::string> Exec(std::string_view row, const std::vector<std::string>& args) {
    const LeafDecl* leaf = nullptr;
    for (const LeafDecl& l : Leaves())
      if (l.name == row) leaf = &l;
    // The status -1 differs from the 0 and 1 the tests expect, so a misspelled row fails its test
    // and can't pass for a command that refused its input.
    if (leaf == nullptr) return {-1, "no row"};
    lib::cli::Command root("veljob");
    // The error comes back through the returned status, which is read below, so the root is told
    // not to print it or the usage text.
    root.SetSilenceErrors(true);
    root.SetSilenceUsage(true);
    root.AddCommand(BuildLeaf(*leaf, *u_));
    // The row's name goes first because the root picks the subcommand by it; the flags follow in
    // the order given.
    std::vector<std::string> line = {std::string(row)};
    line.insert(line.end(), args.begin(), args.end());
    // Both streams are shared by the suite, so text from an earlier run must be dropped first, or
    // a later search could match an old message.
    out_.str("");
    err_.str("");
    try {
      auto r = root.Execute(lib::cli::Args(line.begin(), line.end()));
      if (!r.status) return {1, r.status.error().message()};
      return {0, out_.str()};
    } catch (const ::tessel::utils::ProcessExit& e) {
      // A command that prints its errors itself and then exits lands here, which is why both
      // streams are returned: the message may be in either.
      return {e.code, out_.str() + err_.str()};
    }
  }

  inline static fake::ProjectsStore projects_;
  inline static fake::LookupStore* store_ = nullptr;
  inline static fake::FlowsStore* flows_ = nullptr;
};

TEST_F(Names, ANameThatIsNotOneEntrysWritesNothing) {
  // A row expects status 1 and its error as a substring. Where a name has two entries the error
  // gives the count, the kind and the ids in listing order, as in "twin" names 2 jobs: j-a, j-b.
  struct Case {
    std::string row;
    std::vector<std::string> args;
    std::string error;  // found in what the command printed
  } cases[] = {
      {"delete-build-stage", {"-P", "p-1", "-n", "twin"}, R"("twin" names 2 build stages: dup-1, dup-2; give the id)"},
      {"delete-flow", {"-P", "p-1", "-n", "twin"}, R"("twin" names 2 velder flows: f-dup-1, f-dup-2; give the id)"},
      {"delete-env", {"-P", "p-1", "-n", "twin"}, R"("twin" names 2 environments: e-dup-1, e-dup-2; give the id)"},
      {"update-env-vars", {"-P", "p-1", "-n", "twin", "--env", "A=1"},
       R"("twin" names 2 environments: e-dup-1, e-dup-2; give the id)"},
      {"delete-env-vars", {"-P", "p-1", "-n", "twin", "--env", "A"},
       R"("twin" names 2 environments: e-dup-1, e-dup-2; give the id)"},
      {"delete-job", {"-P", "p-1", "-n", "twin"}, R"("twin" names 2 jobs: j-a, j-b; give the id)"},
      {"update-job", {"-P", "p-1", "-j", "twin", "--param", "N=5"}, R"("twin" names 2 jobs: j-a, j-b; give the id)"},
      {"schedule-job", {"-P", "p-1", "-j", "twin", "--repeat", "daily"}, R"("twin" names 2 jobs: j-a, j-b; give the id)"},
      // A name of two, beside an id: nothing at all is deleted.
      {"delete-build-stage", {"-P", "p-1", "-n", "twin", "-N", "dup-1"}, R"("twin" names 2 build stages)"},
      {"delete-space", {"--name", "Prod"}, "Failed to find the space with name 'Prod'"},
      {"delete-space", {"--name", "Twin"}, R"("Twin" names 2 spaces: s-1, s-2; give the id)"},
      {"cleanup-jobs", {"--space", "prod"}, "Failed to find the space with name 'prod'"},
      {"list-jobs", {"--space", "prod"}, "Failed to find the space with name 'prod'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row + " " + fmt::format("{}", fmt::join(c.args, " ")));
    // The requests recorded for the previous row must go, or its calls would be checked against
    // this one. The routes and stores from SetUp have to keep answering after this call, since the
    // rows depend on them.
    platform_->Clear();
    const auto [status, printed] = Exec(c.row, c.args);
    EXPECT_EQ(status, 1);
    EXPECT_NE(printed.find(c.error), std::string::npos) << printed;
    // POST is not checked here, because a lookup may itself be a POST, as the asset searches in
    // later tests are. The three methods checked are the ones SetUp lets succeed on every path.
    for (const auto& r : platform_->Requests()) {
      EXPECT_NE(r.method, "DELETE") << r.target;
      EXPECT_NE(r.method, "PUT") << r.target;
      EXPECT_NE(r.method, "PATCH") << r.target;
    }
  }
}

// Every other command that deletes or replaces by name, over listings holding "twin" twice and
// "single" once: "twin" fails naming both ids with nothing written; "single" writes as before.
TEST_F(Names, EveryWriteByNameAsksForOneEntry) {
  // Two rows pass this path as --file-name, so a file has to exist there. The stream in the block
  // below is a temporary, closed at the end of its statement, so the content is on disk before a
  // command runs.
  const std::string file = ::testing::TempDir() + "names_test_upload.txt";
  { std::ofstream(file) << "x"; }
  // Spelling std::pair once fixes the element type as a pair of C strings; the bare braces after
  // it convert to that type.
  for (const auto& [id, name] : {std::pair{"pl-a", "twin"}, {"pl-b", "twin"}, {"pl-s", "single"}})
    store_->AddAsset({.scope = "project_id=p-1", .id = id, .name = name, .type = "orchestration_flow"});
  for (const auto& [id, name] : {std::pair{"x-a", "twin"}, {"x-b", "twin"}, {"x-s", "single"}})
    store_->AddExport({.scope = "project_id=p-1", .id = id, .name = name});
  // There is no "single" function library, which is why the update-function-lib row leaves its
  // write empty and runs with "twin" alone.
  for (const char* id : {"u-a", "u-b"})
    flows_->AddAsset({.scope = "project_id=p-1", .id = id, .name = "twin", .type = "data_intg_parallel_function"});
  // Project names are capitalized here, unlike the other kinds; the loop below picks "Twin" or
  // "Single" for delete-project to match.
  for (const auto& [id, name] : {std::pair{"pr-a", "Twin"}, {"pr-b", "Twin"}, {"pr-s", "Single"}})
    store_->AddProject(id, name);
  // A fixed answer doesn't change after a delete, so the three library rows can run one after
  // another and still find l-s.
  platform_->AddRoute("GET", "/data_intg/v3/schema_libraries",
                      {Answer::Json(200, R"({"libraries":[{"metadata":{"asset_id":"l-a","name":"twin"}},)"
                                         R"({"metadata":{"asset_id":"l-b","name":"twin"}},)"
                                         R"({"metadata":{"asset_id":"l-s","name":"single"}}]})")});
  // All three rules share this location, so the -l flag can't tell the twins apart and the name
  // alone has to be refused.
  const std::string at = "Customized Standardization Rules/one";
  platform_->AddRoute("GET", "/data_intg/v3/tidewell/rules",
                      {Answer::Json(200, R"({"children":[{"type":"rule","label":"twin","id":"r-a","location":")" + at +
                                             R"("},{"type":"rule","label":"twin","id":"r-b","location":")" + at +
                                             R"("},{"type":"rule","label":"single","id":"r-s","location":")" + at +
                                             R"("}]})")});
  // Rules and definitions are served the same records, so ids q-a, q-b and q-s appear in both
  // kinds' rows; the path of the write tells them apart.
  const std::string records = R"([{"id":"q-a","name":"twin"},{"id":"q-b","name":"twin"},{"id":"q-s","name":"single"}])";
  platform_->AddRoute("GET", "/data_quality/v3/projects/p-1/rules", {Answer::Json(200, R"({"rules":)" + records + "}")});
  platform_->AddRoute("GET", "/data_quality/v3/projects/p-1/definitions",
                      {Answer::Json(200, R"({"definitions":)" + records + "}")});
  // The asset a-1 holds the attachments, and the search below gives a-1 for "single". The row with
  // --asset-name therefore resolves twice: the asset "single" to a-1, then the attachment "single"
  // to at-s. With "twin" it stops at the first step, on h-a and h-b.
  platform_->AddRoute("GET", "/data_intg/v3/assets/a-1",
                      {Answer::Json(200, R"({"metadata":{"asset_id":"a-1","name":"holder"},"attachments":[)"
                                         R"({"id":"at-a","name":"twin"},{"id":"at-b","name":"twin"},{"id":"at-s","name":"single"}]})")});
  // The search across asset types, whatever it asks: the holder by name.
  platform_->AddRoute("POST", "/v2/asset_types/asset/search",
                      {Answer::Json(200, R"({"total_rows":3,"results":[{"metadata":{"asset_id":"h-a","name":"twin"}},)"
                                         R"({"metadata":{"asset_id":"h-b","name":"twin"}},)"
                                         R"({"metadata":{"asset_id":"a-1","name":"single"}}]})")});
  platform_->AddRoute("GET", "/v2/parameter_sets",
                      {Answer::Json(200, R"({"parameter_sets":[{"metadata":{"asset_id":"ps-a","name":"twin"}},)"
                                         R"({"metadata":{"asset_id":"ps-b","name":"twin"}},)"
                                         R"({"metadata":{"asset_id":"ps-s","name":"single"}}]})")});
  // The value set commands need the set's content as well as its id: the parameter "a" and the
  // value set "low" are what their rows name. The twins have no such route, as their lookup must
  // stop before one is read.
  platform_->AddRoute(
      "GET", "/v2/parameter_sets/ps-s",
      {Answer::Json(200, R"({"metadata":{"asset_id":"ps-s","name":"single"},"entity":{"parameter_set":{"name":"single",)"
                         R"("parameters":[{"name":"a","type":"string","value":"v"}],)"
                         R"("value_sets":[{"name":"low","values":[{"name":"a","value":"w"}]}]}}})")});
  // This listing is a bare array and carries the name as display_name, so it exercises a different
  // shape from the wrapped lists above.
  platform_->AddRoute("GET", "/data_intg/v3/flows_runtime/remote_engine/register",
                      {Answer::Json(200, R"([{"id":"re-a","display_name":"twin"},{"id":"re-b","display_name":"twin"},)"
                                         R"({"id":"re-s","display_name":"single"}])")});
  // One row serves two runs. Take delete-pipeline: with "twin" it must fail naming pl-a and pl-b,
  // and with "single" it must send a write whose target holds /pipelines/pl-s. The delete-rule row
  // expects the rule's name in the target, not its id r-s.
  struct Case {
    std::string row;
    std::vector<std::string> args;  // "@" stands for the name
    std::string error;              // with "twin"
    std::string write;              // found in the target of the write with "single"; empty: not tried
  } cases[] = {
      {"delete-library", {"-P", "p-1", "-n", "@"}, R"("twin" names 2 XML libraries: l-a, l-b; give the id)",
       "/schema_libraries/l-s"},
      {"delete-library-file", {"-P", "p-1", "-n", "@", "--file-name", "f.xsd"},
       R"("twin" names 2 XML libraries: l-a, l-b; give the id)", "/schema_libraries/l-s"},
      {"upload-library-file", {"-P", "p-1", "-n", "@", "--file-name", file},
       R"("twin" names 2 XML libraries: l-a, l-b; give the id)", "/schema_libraries/l-s"},
      {"delete-rule", {"-P", "p-1", "-n", "@", "-l", at}, R"("twin" names 2 rules: r-a, r-b; give the id)",
       "/tidewell/rules/single"},
      {"delete-pipeline", {"-P", "p-1", "-n", "@"}, R"("twin" names 2 pipelines: pl-a, pl-b; give the id)",
       "/pipelines/pl-s"},
      {"delete-quality-rule", {"-P", "p-1", "-n", "@"}, R"("twin" names 2 quality rules: q-a, q-b; give the id)",
       "/rules/q-s"},
      {"delete-quality-definition", {"-P", "p-1", "-n", "@"},
       R"("twin" names 2 quality definitions: q-a, q-b; give the id)", "/definitions/q-s"},
      {"delete-attachment", {"-P", "p-1", "--asset-id", "a-1", "-n", "@"},
       R"("twin" names 2 attachments: at-a, at-b; give the id)", "at-s"},
      {"delete-attachment", {"-P", "p-1", "--asset-name", "@", "-n", "single"},
       R"("twin" names 2 assets: h-a, h-b; give the id)", "at-s"},
      {"delete-paramset-valueset", {"-P", "p-1", "--paramset", "@", "--name", "low"},
       R"("twin" names 2 parameter sets: ps-a, ps-b; give the id)", "/parameter_sets/ps-s"},
      {"update-paramset-valueset", {"-P", "p-1", "--paramset", "@", "--name", "low", "--value", "a=y"},
       R"("twin" names 2 parameter sets: ps-a, ps-b; give the id)", "/parameter_sets/ps-s"},
      {"delete-export", {"-P", "p-1", "-n", "@"}, R"("twin" names 2 exports: x-a, x-b; give the id)",
       "/asset_exports/x-s"},
      {"update-function-lib", {"-P", "p-1", "-n", "@", "--file-name", file},
       R"("twin" names 2 function libraries: u-a, u-b; give the id)", ""},
      {"delete-project", {"--project", "@"}, R"("Twin" names 2 projects: pr-a, pr-b; give the id)", "pr-s"},
      {"remove-remote-engine", {"--name", "@"}, R"("twin" names 2 remote engines: re-a, re-b; give the id)", "re-s"},
  };
  // Counts anything but a GET as a write, except a path ending in /search, since those POSTs only
  // look things up. This is wider than the method check in the test above: a POST that creates or
  // uploads is caught too. The lambda captures nothing because platform_ is a static member.
  auto written = [] {
    std::vector<std::string> out;
    for (const auto& r : platform_->Requests())
      if (r.method != "GET" && !r.path.ends_with("/search"))
        out.push_back(r.method + " " + r.target);
    return out;
  };
  for (const Case& c : cases) {
    // The "twin" run goes first; it must change nothing, so the "single" run that follows starts
    // from the same entries.
    for (const bool two : {true, false}) {
      if (!two && c.write.empty()) continue;
      const bool project = c.row == "delete-project";
      const std::string name = two ? (project ? "Twin" : "twin") : (project ? "Single" : "single");
      std::vector<std::string> args = c.args;
      // Replaces whole arguments equal to "@", so a flag or path that merely contained the sign
      // would stay as it is.
      std::ranges::replace(args, std::string("@"), name);
      SCOPED_TRACE(c.row + " " + fmt::format("{}", fmt::join(args, " ")));
      platform_->Clear();
      const auto [status, printed] = Exec(c.row, args);
      // Read after the command and before the checks, so that a failure can print the full list of
      // writes.
      const std::vector<std::string> writes = written();
      if (two) {
        EXPECT_EQ(status, 1);
        EXPECT_NE(printed.find(c.error), std::string::npos) << printed;
        EXPECT_TRUE(writes.empty()) << fmt::format("{}", fmt::join(writes, "\n"));
      } else {
        // One matching write is enough, as a command may send others beside it. The status is not
        // checked in this branch; it is printed text and writes that explain a failure.
        EXPECT_TRUE(std::ranges::any_of(writes, [&](const std::string& w) { return w.find(c.write) != std::string::npos; }))
            << printed << "\n" << fmt::format("{}", fmt::join(writes, "\n"));
      }
    }
  }
}

// A name of one entry is deleted as before, a name of none is not found, and the rest go on.
TEST_F(Names, ANameOfOneEntryIsDeleted) {
  // Added beside the twins from SetUp, so the listing holds three build stages and the lookup has
  // to pick one-1 out by name.
  flows_->AddAsset({.scope = "project_id=p-1", .id = "one-1", .name = "single", .type = "data_intg_build_stage"});
  const auto [status, printed] = Exec("delete-build-stage", {"-P", "p-1", "-n", "single", "-n", "nope"});
  // The status is 1 because of "nope", although "single" was deleted: one name that fails marks
  // the whole run as failed without stopping it.
  EXPECT_EQ(status, 1) << printed;
  const auto deletes = platform_->Requests("DELETE", "/data_intg/v3/assets");
  ASSERT_EQ(deletes.size(), 1u);
  // Compares the whole parameter, so an id of another entry joined to one-1 would fail here as
  // well.
  EXPECT_EQ(deletes[0].QueryParam("asset_ids"), "one-1");
}

// A space's name is looked up over every page the name filter answers: a second "Prod" on the
// second page is seen and nothing is deleted; one "Prod" over two pages is deleted; a listing
// answered 203 or 500 is the listing's failure and deletes nothing.
TEST_F(Names, ASpaceNameIsLookedUpOverEveryPage) {
  // The first page alone looks like a unique match, s-1. Its next link carries start=b2, the mark
  // by which the test recognizes the request for the second page.
  const std::string first = R"({"resources":[{"entity":{"name":"Prod"},"metadata":{"id":"s-1"}}],)"
                            R"("next":{"href":"/v2/spaces?name=Prod&start=b2"}})";
  struct Case {
    std::string what;
    std::vector<Answer> pages;
    std::string error;  // empty: s-1 is deleted
  } cases[] = {
      {"a twin on page 2", {Answer::Json(200, first), Answer::Json(200, R"({"resources":[{"entity":{"name":"Prod"},"metadata":{"id":"s-2"}}]})")},
       R"("Prod" names 2 spaces: s-1, s-2; give the id)"},
      {"one over two pages", {Answer::Json(200, first), Answer::Json(200, R"({"resources":[]})")}, ""},
      {"a 203 listing", {Answer::Json(203, R"({"resources":[{"entity":{"name":"Prod"},"metadata":{"id":"s-1"}}]})")},
       "the listing answered 203"},
      {"a failed second page", {Answer::Json(200, first), Answer::Json(500, R"({"errors":[{"message":"down"}]})")},
       "down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform_->Clear();
    // The answers are served in order, one to a request. In the first case the first GET gets s-1
    // with the link and the second gets s-2, and only the two together show the name is taken
    // twice.
    platform_->AddRoute("GET", "/v2/spaces", c.pages);
    platform_->AddRoute("GET", "/v2/spaces/s-1", {Answer::Json(200, R"({"entity":{"name":"Prod"},"metadata":{"id":"s-1"}})")});
    const auto [status, printed] = Exec("delete-space", {"--name", "Prod"});
    const auto lists = platform_->Requests("GET", "/v2/spaces");
    ASSERT_FALSE(lists.empty());
    // The first request must start at the beginning, and a second one must carry the start value
    // from the link. The 203 case may stop after one request, hence the size test before lists[1]
    // is read.
    EXPECT_EQ(lists[0].QueryParam("start"), std::nullopt);
    if (lists.size() > 1) { EXPECT_EQ(lists[1].QueryParam("start"), "b2"); }
    const auto deletes = platform_->Requests("DELETE", "/v2/spaces/s-1");
    // An empty error marks the case where the second page adds no entry: the name is one space's
    // after both pages, so exactly one DELETE of s-1 is expected.
    if (c.error.empty()) {
      EXPECT_EQ(status, 0) << printed;
      EXPECT_EQ(deletes.size(), 1u);
      continue;
    }
    EXPECT_EQ(status, 1);
    EXPECT_NE(printed.find(c.error), std::string::npos) << printed;
    for (const auto& r : platform_->Requests()) EXPECT_NE(r.method, "DELETE") << r.target;
  }
}

// Only a listing answered 404, or one without the name, says a name is missing: a listing
// answered 500, 203 or 204 is reported as the listing's failure, never as a name not found, and
// nothing is deleted, though the 203 shows an entry of the name.
TEST_F(Names, OnlyA404OrAListWithoutTheNameIsNotFound) {
  // One row describes how a kind's listing looks, so the test can build its body. Connections keep
  // the name under entity, the others under metadata beside the id.
  struct Kind {
    std::string row, path, list;  // the listing's path and its list member
    std::string entry;            // an entry named "Target"
    std::string missing;          // the command's not-found line
  } kinds[] = {
      {"delete-connection", "/v2/connections", "resources", R"({"metadata":{"asset_id":"c-1"},"entity":{"name":"Target"}})",
       "Failed to find Connection:  Target"},
      {"delete-paramset", "/v2/parameter_sets", "parameter_sets", R"({"metadata":{"asset_id":"x-1","name":"Target"}})",
       "Failed to find Paramset:  Target"},
      {"delete-flow", "/data_intg/v3/data_intg_flows", "data_flows", R"({"metadata":{"asset_id":"x-1","name":"Target"}})",
       "Failed to find Flow:  Target"},
      {"delete-job", "/v2/jobs", "results", R"({"metadata":{"asset_id":"x-1","name":"Target"}})",
       "Failed to find Job:  Target"},
      {"delete-library", "/data_intg/v3/schema_libraries", "libraries",
       R"({"metadata":{"asset_id":"x-1","name":"Target"}})", "Failed to find XML Library:  Target"},
  };
  // Each listing is tried with each kind, five by five. An empty failure means the command must
  // print the kind's not-found line; otherwise it must print this text and not that line.
  struct Listing {
    std::string what;
    int status;
    bool with_entry;
    std::string failure;  // empty: the name is missing
  } listings[] = {
      {"500", 500, false, "Failed to look up Target: "},
      {"203", 203, true, "Failed to look up Target: the listing answered 203"},
      {"204", 204, false, "Failed to look up Target: the listing answered 204"},
      {"404", 404, false, ""},
      {"an empty list", 200, false, ""},
  };
  for (const Kind& k : kinds)
    for (const Listing& l : listings) {
      SCOPED_TRACE(k.row + ", " + l.what);
      platform_->Clear();
      // An error status gets an error body, and the others get the kind's own list. For status 203
      // and delete-job this is {"results":[...]} with the Target entry in it; for 200 the list is
      // empty. The 204 answer is sent without a body, so the text built here goes unused.
      const std::string body = l.status == 500   ? R"({"errors":[{"message":"listing broke"}]})"
                               : l.status == 404 ? R"({"errors":[{"message":"no such listing"}]})"
                                                 : "{\"" + k.list + "\":[" + (l.with_entry ? k.entry : "") + "]}";
      platform_->AddRoute("GET", k.path, {l.status == 204 ? Answer::Text(204, "") : Answer::Json(l.status, body)});
      // The lines of each name go to standard output.
      std::fflush(stdout);
      ::testing::internal::CaptureStdout();
      auto [status, printed] = Exec(k.row, {"-P", "p-1", "-n", "Target"});
      // Exec returns what went through the captured streams; lines written straight to standard
      // output are added here, so the searches below cover both.
      printed += ::testing::internal::GetCapturedStdout();
      // Every listing ends in status 1, so the status can't tell a missing name from a failed
      // lookup; the printed line has to.
      EXPECT_EQ(status, 1);
      if (l.failure.empty()) {
        EXPECT_NE(printed.find(k.missing), std::string::npos) << printed;
      } else {
        EXPECT_NE(printed.find(l.failure), std::string::npos) << printed;
        EXPECT_EQ(printed.find(k.missing), std::string::npos) << printed;
      }
      for (const auto& r : platform_->Requests()) EXPECT_NE(r.method, "DELETE") << r.target;
    }
}

// An id that is blank once trimmed names no entry, whether the listing or the catalog gives it:
// that name is not found, nothing is sent for it, the other name is deleted, status 1.
TEST_F(Names, ABlankIdIsNoId) {
  for (const std::string blank : {" ", "\t \n", "  "}) {
    SCOPED_TRACE("[" + blank + "]");
    platform_->Clear();
    // Built through the JSON library because a tab or newline must be escaped inside a JSON
    // string; dump does that for the second blank.
    const std::string target = nlohmann::json{{"metadata", {{"asset_id", blank}, {"name", "Target"}}}}.dump();
    platform_->AddRoute("GET", "/data_intg/v3/data_intg_flows",
                        {Answer::Json(200, R"({"data_flows":[)" + target +
                                               R"(,{"metadata":{"asset_id":"g-1","name":"Good"}}]})")});
    // The catalog knows the name under that id too: a pipeline is found only there.
    const std::string hits = nlohmann::json{{"total_rows", 1},
                                            {"results", {{{"metadata", {{"asset_id", blank}, {"name", "Target"}}}}}}}
                                 .dump();
    // The same hit answers both searches, so neither a fallback from the flow listing nor the
    // pipeline lookup can turn up a usable id for Target.
    platform_->AddRoute("POST", "/v2/asset_types/data_intg_flow/search", {Answer::Json(200, hits)});
    platform_->AddRoute("POST", "/v2/asset_types/orchestration_flow/search", {Answer::Json(200, hits)});
    platform_->AddRoute("DELETE", "/*", {Answer::Json(200, "{}")});
    // Flushes text still buffered from earlier, so it does not end up in the capture that starts
    // next.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    auto [status, printed] = Exec("delete-flow", {"-P", "p-1", "-n", "Target", "-n", "Good"});
    printed += ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1) << printed;
    EXPECT_NE(printed.find("Failed to find Flow:  Target"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Deleted Flow:  Target"), std::string::npos) << printed;
    // One request is expected in total, and it must name g-1; a request for the blank id, or one
    // that joined both ids, would fail these two checks.
    const auto deletes = platform_->Requests("DELETE", "/data_intg/v3/data_intg_flows");
    ASSERT_EQ(deletes.size(), 1u) << printed;
    EXPECT_EQ(deletes[0].QueryParam("id"), "g-1");

    // Drops the DELETE of g-1 recorded above, so the check at the end of the loop sees the
    // pipeline run alone.
    platform_->Clear();
    auto [pipeline_status, pipeline_printed] = Exec("delete-pipeline", {"-P", "p-1", "-n", "Target"});
    EXPECT_EQ(pipeline_status, 1) << pipeline_printed;
    // Shows that the search was really sent, so the missing DELETE comes from the id in its answer
    // and not from a command that gave up earlier.
    EXPECT_FALSE(platform_->Requests("POST", "/v2/asset_types/orchestration_flow/search").empty());
    for (const auto& r : platform_->Requests()) EXPECT_NE(r.method, "DELETE") << r.target;
  }
}

// delete-pipeline's lookup, the catalog's search, takes no 203 as a search that found the name.
TEST_F(Names, APipelineSearchAnswered203DeletesNothing) {
  // Apart from its status the answer is a full match: one row, the exact name and the id pl-1. The
  // DELETE route from SetUp would accept the write, so the 203 alone must stop it.
  platform_->AddRoute("POST", "/v2/asset_types/orchestration_flow/search",
                      {Answer::Json(203, R"({"total_rows":1,"results":[{"metadata":{"asset_id":"pl-1","name":"Target"}}]})")});
  const auto [status, printed] = Exec("delete-pipeline", {"-P", "p-1", "-n", "Target"});
  EXPECT_EQ(status, 1) << printed;
  for (const auto& r : platform_->Requests()) EXPECT_NE(r.method, "DELETE") << r.target;
}

// Reads stay as they were: the first entry of the name.
TEST_F(Names, AReadTakesTheFirstOfTheName) {
  // SetUp adds dup-1 before dup-2, so dup-1 is the first "twin" in the listing, and its details
  // are the ones served here.
  platform_->AddRoute("GET", "/data_intg/v3/assets/dup-1", {Answer::Json(200, R"({"metadata":{"asset_id":"dup-1"}})")});
  const auto [status, printed] = Exec("get-build-stage", {"-P", "p-1", "-n", "twin", "--output", "json"});
  EXPECT_EQ(status, 0) << printed;
  EXPECT_EQ(platform_->Requests("GET", "/data_intg/v3/assets/dup-1").size(), 1u);
  // Checks that a read sends nothing but GETs, the lookup by name included.
  for (const auto& r : platform_->Requests()) EXPECT_EQ(r.method, "GET") << r.target;
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
