// Flags that name what a command acts on, given with an empty value, on the real program: the
// command lines that deleted or replaced everything fail before any request, against a
// platform that would carry out any write it is sent.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "plugin/commands/veljob/workspace_fixture.h"

namespace tessel::e2e {
namespace {

std::string Refusal(std::string_view flag) {
  return Failure("Error executing command", "required flag \"" + std::string(flag) + "\" is given but empty");
}

class VelJobSelections : public VelJobWorkspace {
 protected:
  void SetUp() override {
    VelJobWorkspace::SetUp();
    AddProject("p-1", "Alpha");
    listing_->AddAsset({.scope = "project_id=p-1", .id = "a-1", .name = "st", .type = "data_intg_flow"});
    // Any write the platform is sent succeeds: nothing but the check stands in its way.
    for (const char* method : {"DELETE", "PUT", "PATCH", "POST"}) Platform().AddRoute(method, "/*", {Answer::Json(200, "{}")});
  }
  static void ExpectRefused(const std::vector<std::string>& args, std::string_view flag) {
    SCOPED_TRACE(What(args));
    Outcome o = VelJob(args);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_TRUE(o.run.err.ends_with(Refusal(flag))) << o.run.err;
    for (const auto& r : o.api) EXPECT_EQ(r.method, "GET") << r.target;
    EXPECT_TRUE(o.api.empty());
  }
};

// The command lines that acted on everything, or on what nobody named.
TEST_F(VelJobSelections, EmptySelectionsThatActedOnEverything) {
  struct Case {
    std::vector<std::string> args;
    std::string flag;
  };
  const Case cases[] = {
      {{"jobrunclean", "--name", ""}, "name"},
      {{"jobrunclean", "--id", ""}, "id"},
      {{"jobrunclean", "--run-id", ""}, "run-id"},
      {{"jobrunclean", "--project", "", "--name", "Load"}, "project"},
      {{"prune", "--project", "Alpha", "--name", "", "--keep-runs", "0"}, "name"},
      {{"cleanup-jobs", "--project", ""}, "project"},
      {{"cleanup-jobs", "--space-id", ""}, "space-id"},
      {{"create-velparams", "--project", "Alpha", "--name", "", "-f", "F"}, "name"},
      {{"delete-library", "-P", "p-1", "--folder", "f2", "-n", ""}, "name"},
      {{"delete-library", "-P", "p-1", "--folder", "", "-n", "lib1"}, "folder"},
      {{"delete-attachment", "-P", "p-1", "-a", "st", "-n", ""}, "name"},
      {{"delete-flow", "-P", "p-1", "--name", "a", "--name", ""}, "name"},
  };
  for (const Case& c : cases) ExpectRefused(c.args, c.flag);
}

}  // namespace
}  // namespace tessel::e2e
