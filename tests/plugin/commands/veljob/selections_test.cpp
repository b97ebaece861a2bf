// Flags that name what a command acts on, given with an empty value, in process: every row of
// the job tool's table, each of its selecting flags, refused before any request against a
// platform that would carry out any write it is sent; and the table marks such flags wherever
// they appear.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clisdk/cindral/terminal/ui.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/lookup_store.h"
#include "fakeplatform/projects.h"
#include "fakeplatform/test_env.h"
#include "lib/cli/command.h"
#include "plugin/commands/environmentv2/environmentv2_commands.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "plugin/commands/spacev2/spacev2_commands.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "plugin/commands/velderv3/velderv3_commands.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/every_service_fixture.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

using fake::Answer;

class Selections : public InProcessEveryService {
 protected:
  static void SetUpTestSuite() {
    StartEveryService();
  }
  void SetUp() override {
    platform_->Clear();
    projects_.Clear();
    projects_.Add("p-1", "Alpha");
    projects_.Install(*platform_);
    listing_.Clear();
    listing_.AddProject("p-1", "Alpha");
    listing_.Install(*platform_);
    // Any write the platform is sent succeeds: nothing but the check stands in its way.
    for (const char* method : {"DELETE", "PUT", "PATCH", "POST"})
      platform_->AddRoute(method, "/*", {Answer::Json(200, "{}")});
  }

  // The row on a tree of its own, as the program builds it: the status and the error text.
  static std::pair<int, std::string> Exec(const LeafDecl& leaf, const std::vector<std::string>& args) {
    lib::cli::Command root("veljob");
    root.SetSilenceErrors(true);
    root.SetSilenceUsage(true);
    root.AddCommand(BuildLeaf(leaf, *u_));
    std::vector<std::string> line = {std::string(leaf.name)};
    line.insert(line.end(), args.begin(), args.end());
    try {
      auto r = root.Execute(lib::cli::Args(line.begin(), line.end()));
      if (!r.status) return {1, r.status.error().message()};
      return {0, ""};
    } catch (const ::tessel::utils::ProcessExit& e) {
      return {e.code, err_.str()};
    }
  }

  inline static fake::ProjectsStore projects_;
  inline static fake::LookupStore listing_;
};

const FlagDecl* FlagOf(const LeafDecl& leaf, std::string_view name) {
  for (const FlagDecl& f : leaf.flags)
    if (f.name == name) return &f;
  return nullptr;
}

// A value for a flag the command needs beside the one under test.
std::vector<std::string> Given(const FlagDecl& f) {
  const std::string flag = "--" + std::string(f.name);
  switch (f.kind) {
    case FlagKind::kBool: return {flag + "=true"};
    case FlagKind::kInt: return {flag, "0"};
    default: break;
  }
  if (f.name == "project") return {flag, "Alpha"};
  if (f.name == "project-id") return {flag, "p-1"};
  return {flag, "x"};
}

// `tested` given empty, a flag of each other required set and every required flag given a value.
std::vector<std::string> EmptyOne(const LeafDecl& leaf, const FlagDecl& tested) {
  std::vector<std::string> args = {"--" + std::string(tested.name), ""};
  std::set<std::string_view> named = {tested.name};
  if (leaf.exclusive != nullptr) {
    for (const VelFlagSet& set : *leaf.exclusive) {
      if (!set.Required) continue;
      const FlagDecl* pick = nullptr;
      bool met = false;
      for (std::string_view name : set.Flags) {
        met = met || named.contains(name);
        if (pick == nullptr) pick = FlagOf(leaf, name);
      }
      if (met || pick == nullptr) continue;
      const auto more = Given(*pick);
      args.insert(args.end(), more.begin(), more.end());
      named.insert(pick->name);
    }
  }
  for (const FlagDecl& f : leaf.flags) {
    if (!f.required || named.contains(f.name)) continue;
    const auto more = Given(f);
    args.insert(args.end(), more.begin(), more.end());
  }
  return args;
}

TEST_F(Selections, EveryRowRefusesEachSelectingFlagGivenEmpty) {
  size_t walked = 0;
  for (const LeafDecl& leaf : Leaves()) {
    for (const FlagDecl& f : leaf.flags) {
      if (!f.selects) continue;
      const std::vector<std::string> args = EmptyOne(leaf, f);
      SCOPED_TRACE(std::string(leaf.name) + " --" + std::string(f.name));
      platform_->Clear();
      const auto [status, error] = Exec(leaf, args);
      EXPECT_EQ(status, 1);
      EXPECT_EQ(error, "required flag \"" + std::string(f.name) + "\" is given but empty");
      for (const auto& r : platform_->Requests())
        EXPECT_TRUE(r.method == "GET") << r.method << " " << r.target;
      EXPECT_TRUE(platform_->Requests().empty());
      ++walked;
    }
  }
  EXPECT_GT(walked, 600u);
}

// Flags of these names select wherever they appear; --name too, except where it names what a
// command makes.
TEST(SelectionMarks, SelectingFlagsAreMarkedInEveryRow) {
  const std::set<std::string_view> always = {
      "project",  "project-id",  "space",       "space-id",   "id",       "run-id",  "job",       "job-id",
      "flow",     "flow-id",     "pipeline",    "pipeline-id", "asset-name", "asset-id", "def-id", "import-id",
      "paramset-id", "folder"};
  const std::set<std::string_view> makes_its_name = {
      "create-attachment", "create-build-stage", "create-connection", "create-custom-stage", "create-env",
      "create-flow", "create-function-lib", "create-hardware-spec", "create-java-library", "create-job",
      "create-library", "create-message-handler", "create-paramset", "create-paramset-valueset",
      "create-pipeline-job", "create-project", "create-rule", "create-space", "create-subflow", "create-tabledef",
      "create-wrapped-stage", "export", "import-pipeline", "import-quality-definition", "import-quality-rule"};
  // The folder a new library is made in selects nothing.
  const std::set<std::pair<std::string_view, std::string_view>> not_selecting = {{"create-library", "folder"}};
  for (const LeafDecl& leaf : Leaves()) {
    for (const FlagDecl& f : leaf.flags) {
      if (f.kind != FlagKind::kText && f.kind != FlagKind::kTextList) continue;
      const bool selecting = !not_selecting.contains({leaf.name, f.name}) &&
                             (always.contains(f.name) || (f.name == "name" && !makes_its_name.contains(leaf.name)));
      if (selecting) { EXPECT_TRUE(f.selects) << leaf.name << " --" << f.name; }
    }
  }
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
