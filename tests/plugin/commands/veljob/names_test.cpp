// A name matches exactly, and where a command deletes or changes what it names, once: in
// process, each row against a platform whose listings hold two entries of one name, or answer a
// name filter with a longer name; nothing is written when the name is not one entry's.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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
#include "plugin/commands/veljob/commands.h"
#include "plugin/commands/veljob/inprocess_fixture.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

using fake::Answer;

class Names : public InProcessVelJob {
 protected:
  static void SetUpTestSuite() {
    Start([](sdk::config::Configuration& c, ::tessel::utils::ExtendedUtils& u) {
      projectv2::InitServiceOrDie(c, u, u);
      spacev2::InitServiceOrDie(c, u, u);
      jobv2::InitServiceOrDie(c, u);
      tovrinv2::InitServiceOrDie(c, u);
      environmentv2::InitServiceOrDie(c, u, u);
      velderv3::InitServiceOrDie(c, u, u);
    });
    store_ = new fake::LookupStore();
    flows_ = new fake::FlowsStore();
  }
  static void TearDownTestSuite() {
    delete store_;
    delete flows_;
    InProcessVelJob::TearDownTestSuite();
  }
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
      flows_->AddAsset({.scope = "project_id=p-1", .id = id, .name = "twin", .type = "data_intg_build_stage"});
      flows_->AddFlow({.scope = "project_id=p-1", .id = std::string("f-") + id, .name = "twin"});
      store_->AddEnvironment({.scope = "project_id=p-1", .id = std::string("e-") + id, .name = "twin", .type = "velder"});
    }
    // The service's name filter is no exact match: it answers "Prod" with "Production", and
    // "Twin" with two spaces of that name.
    platform_->AddHandler("GET", "/v2/spaces", [](const fake::RecordedRequest& r) {
      const std::string name = r.QueryParam("name").value_or("");
      std::string resources;
      if (name == "Prod" || name == "prod")
        resources = R"({"entity":{"name":"Production"},"metadata":{"id":"s-9"}})";
      if (name == "Twin")
        resources = R"({"entity":{"name":"Twin"},"metadata":{"id":"s-1"}},{"entity":{"name":"Twin"},"metadata":{"id":"s-2"}})";
      return Answer::Json(200, R"({"resources":[)" + resources + "]}");
    });
    platform_->AddRoute("GET", "/v2/jobs",
                        {Answer::Json(200, R"({"results":[{"metadata":{"asset_id":"j-a","name":"twin"}},)"
                                           R"({"metadata":{"asset_id":"j-b","name":"twin"}}]})")});
    // Any write the platform is sent succeeds: nothing but the lookup stands in its way.
    for (const char* method : {"DELETE", "PUT", "PATCH"}) platform_->AddRoute(method, "/*", {Answer::Json(200, "{}")});
  }

  static std::pair<int, std::string> Exec(std::string_view row, const std::vector<std::string>& args) {
    const LeafDecl* leaf = nullptr;
    for (const LeafDecl& l : Leaves())
      if (l.name == row) leaf = &l;
    if (leaf == nullptr) return {-1, "no row"};
    lib::cli::Command root("veljob");
    root.SetSilenceErrors(true);
    root.SetSilenceUsage(true);
    root.AddCommand(BuildLeaf(*leaf, *u_));
    std::vector<std::string> line = {std::string(row)};
    line.insert(line.end(), args.begin(), args.end());
    out_.str("");
    err_.str("");
    try {
      auto r = root.Execute(lib::cli::Args(line.begin(), line.end()));
      if (!r.status) return {1, r.status.error().message()};
      return {0, out_.str()};
    } catch (const ::tessel::utils::ProcessExit& e) {
      return {e.code, out_.str() + err_.str()};
    }
  }

  inline static fake::ProjectsStore projects_;
  inline static fake::LookupStore* store_ = nullptr;
  inline static fake::FlowsStore* flows_ = nullptr;
};

TEST_F(Names, ANameThatIsNotOneEntrysWritesNothing) {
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
    platform_->Clear();
    const auto [status, printed] = Exec(c.row, c.args);
    EXPECT_EQ(status, 1);
    EXPECT_NE(printed.find(c.error), std::string::npos) << printed;
    for (const auto& r : platform_->Requests()) {
      EXPECT_NE(r.method, "DELETE") << r.target;
      EXPECT_NE(r.method, "PUT") << r.target;
      EXPECT_NE(r.method, "PATCH") << r.target;
    }
  }
}

// A name of one entry is deleted as before, a name of none is not found, and the rest go on.
TEST_F(Names, ANameOfOneEntryIsDeleted) {
  flows_->AddAsset({.scope = "project_id=p-1", .id = "one-1", .name = "single", .type = "data_intg_build_stage"});
  const auto [status, printed] = Exec("delete-build-stage", {"-P", "p-1", "-n", "single", "-n", "nope"});
  EXPECT_EQ(status, 1) << printed;
  const auto deletes = platform_->Requests("DELETE", "/data_intg/v3/assets");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].QueryParam("asset_ids"), "one-1");
}

// Reads stay as they were: the first entry of the name.
TEST_F(Names, AReadTakesTheFirstOfTheName) {
  platform_->AddRoute("GET", "/data_intg/v3/assets/dup-1", {Answer::Json(200, R"({"metadata":{"asset_id":"dup-1"}})")});
  const auto [status, printed] = Exec("get-build-stage", {"-P", "p-1", "-n", "twin", "--output", "json"});
  EXPECT_EQ(status, 0) << printed;
  EXPECT_EQ(platform_->Requests("GET", "/data_intg/v3/assets/dup-1").size(), 1u);
  for (const auto& r : platform_->Requests()) EXPECT_EQ(r.method, "GET") << r.target;
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
