// Flags that name what a command acts on, given with an empty value, on the real program: the
// command lines that deleted or replaced everything fail before any request, against a
// platform that would carry out any write it is sent.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fakeplatform/generic_assets.h"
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
    for (const char* method : {"DELETE", "PUT", "PATCH", "POST"})
      Platform().AddRoute(method, "/*", {Answer::Json(200, "{}")});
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

// A selecting flag given blank names nothing either; the flags added beside the generated ones
// select as those do.
TEST_F(VelJobSelections, BlankAndHandAddedSelectionsAreRefused) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"prune", "--space", " ", "--name", "Load", "--keep-runs", "0"}, "space"},
      {{"jobrunclean", "--project-id", " ", "--name", "Load"}, "project-id"},
      {{"jobrunstat", "--project", "\t", "--name", "Load"}, "project"},
      {{"prune", "--project", "Alpha", "--oriel-scope", "''", "--name", "Load", "--keep-runs", "0"}, "oriel-scope"},
      {{"create-volume-dir", "--name", "V", "--dir-name", ""}, "dir-name"},
      {{"copy-rule", "-P", "p-1", "--name", "R", "--location", "L", "--dest-location", ""}, "dest-location"},
  };
  for (const auto& [args, flag] : cases) ExpectRefused(args, flag);
}

// The commands that declare their own scope ids, given a space or project by name while
// ORIEL_SCOPE names another project: they work in the one named, and the other is never asked.
TEST_F(VelJobSelections, AScopeNamedByNameIsNotReplacedByTheEnvironment) {
  AddProject("p-OTHER", "Other");
  spaces_->Add("s-1", "Prod");
  // An empty zip archive: its end record alone.
  const std::string archive = WriteFile("in.zip", std::string("PK\x05\x06") + std::string(18, '\0'));
  const std::vector<std::string> commands[] = {
      {"prune", "--name", "Load", "--keep-runs", "0"},
      {"jobrunclean", "--name", "Load"},
      {"import-zip", "--file-name", archive},
      {"export-zip", "--name", "F", "--file-name", "out.zip"},
      {"get-rule", "--name", "R", "--location", "L"},
      {"get-tabledef", "--name", "T"},
      {"jobrunstat", "--name", "Load"},
  };
  const std::pair<std::vector<std::string>, std::string> scopes[] = {{{"--space", "Prod"}, "s-1"},
                                                                     {{"--project", "Alpha"}, "p-1"}};
  for (const auto& command : commands) {
    for (const auto& [scope, id] : scopes) {
      std::vector<std::string> args = command;
      args.insert(args.begin() + 1, scope.begin(), scope.end());
      SCOPED_TRACE(What(args));
      Outcome o = VelJob(args, {{"ORIEL_SCOPE", "oriel://p1/projects/p-OTHER"}});
      bool named = false;
      for (const auto& r : o.api) {
        EXPECT_EQ(r.target.find("p-OTHER"), std::string::npos) << r.method << " " << r.target;
        named = named || r.target.find(id) != std::string::npos;
      }
      EXPECT_TRUE(named) << o.run.out << o.run.err;
    }
  }
}

// Ids go to a batch delete as one comma-joined list: an id holding "," that the service gives for
// a name would delete what it names after the comma. Refused before the delete.
TEST_F(VelJobSelections, IdsHoldingACommaAreNotSentInAJoinedList) {
  const std::pair<std::string, std::string> kinds[] = {
      {"delete-build-stage", "data_intg_build_stage"}, {"delete-flow", "data_intg_flow"},
      {"delete-subflow", "data_intg_subflow"},         {"delete-tabledef", "data_definition"},
      {"delete-paramset", "parameter_set"},
  };
  // The data-integration service's own assets, beside the catalog's.
  static fake::GenericAssetsStore store;
  store.Clear();
  store.Install(Platform());
  store.Add({.id = "zz,c-1", .name = "victim", .type = "data_intg_build_stage"});
  store.Add({.id = "a-1", .name = "st", .type = "data_intg_flow", .attachments = {{.id = "zz,c-1", .name = "att"}}});
  for (const auto& [command, type] : kinds)
    listing_->AddAsset({.scope = "project_id=p-1", .id = "zz,c-1", .name = "victim", .type = type});
  // A delete by name reads the service's listing whole (the name must be one asset's): there too.
  const std::string victim = R"([{"metadata":{"asset_id":"zz,c-1","name":"victim"}}])";
  Platform().AddRoute("GET", "/data_intg/v3/data_intg_flows", {fake::Answer::Json(200, R"({"data_flows":)" + victim + "}")});
  Platform().AddRoute("GET", "/data_intg/v3/data_intg_flows/subflows",
                      {fake::Answer::Json(200, R"({"data_flows":)" + victim + "}")});
  Platform().AddRoute("GET", "/data_intg/v3/table_definitions",
                      {fake::Answer::Json(200, R"({"table_definitions":)" + victim + "}")});
  Platform().AddRoute("GET", "/v2/parameter_sets", {fake::Answer::Json(200, R"({"parameter_sets":)" + victim + "}")});
  std::vector<std::vector<std::string>> lines;
  for (const auto& [command, type] : kinds) lines.push_back({command, "-P", "p-1", "-n", "victim"});
  lines.push_back({"delete-attachment", "-P", "p-1", "-A", "a-1", "-n", "att"});
  for (const auto& args : lines) {
    SCOPED_TRACE(What(args));
    Outcome o = VelJob(args);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_NE(o.run.err.find(R"(the id "zz,c-1" holds ",", which would name more than one)"), std::string::npos)
        << o.run.out << o.run.err;
    for (const auto& r : o.api) EXPECT_NE(r.method, "DELETE") << r.target;
  }
}

}  // namespace
}  // namespace tessel::e2e
