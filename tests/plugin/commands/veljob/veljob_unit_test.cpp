// The job tool's table in process: its rows and their deviations, the flags as the parser makes
// them, the trace switches and the once-only activation.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "clisdk/cindral/terminal/ui.h"
#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/shapes.h"
#include "plugin/commands/veljob/veljob_commands_frame.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

const LeafDecl& Row(std::string_view name) {
  for (const LeafDecl& leaf : Leaves())
    if (leaf.name == name) return leaf;
  ADD_FAILURE() << "no row " << name;
  return Leaves().front();
}

std::optional<std::string_view> AnnotationOf(const LeafDecl& leaf, std::string_view key) {
  for (const auto& a : leaf.annotations)
    if (a.key == key) return a.value;
  return std::nullopt;
}

TEST(VelJobTable, RowsAndTheirDeviations) {
  // The rows are counted by what they declare, never by a number a new row would change. A row
  // without an exclusive list says why in the table itself (apigen refuses one that does not).
  ASSERT_FALSE(Leaves().empty());
  std::set<std::string_view> names;
  size_t with_exclusive = 0;
  for (const LeafDecl& leaf : Leaves()) {
    SCOPED_TRACE(leaf.name);
    EXPECT_TRUE(names.insert(leaf.name).second);
    with_exclusive += VelJobExclusiveFlags(leaf.name) != nullptr;
  }
  EXPECT_EQ(VelJobExclusiveFlagsSize(), with_exclusive);
  EXPECT_EQ(VelJobExclusiveFlags("version"), nullptr);
  EXPECT_EQ(Row("list-volume-files").check, ArgCheckKind::kArgCheck);
  for (const LeafDecl& leaf : Leaves()) {
    EXPECT_EQ(leaf.silence_usage, leaf.name == "compile") << leaf.name;
    EXPECT_EQ(leaf.use.substr(0, leaf.use.find(' ')), leaf.name);
    EXPECT_TRUE(leaf.short_id.starts_with("veljob-") && leaf.short_id.ends_with("-command-short-description"));
  }
  EXPECT_EQ(Row("list-active-runs").check, ArgCheckKind::kActiveRun);
  EXPECT_EQ(Row("cleanup-jobs").check, ArgCheckKind::kActiveRun);
  EXPECT_EQ(Row("create-project").check, ArgCheckKind::kNone);
  EXPECT_EQ(Row("version").check, ArgCheckKind::kNone);

  struct Deviation {
    std::string command, key;
    std::optional<std::string> value;  // absent: the row has no such annotation
  };
  const Deviation deviations[] = {
      {"list-assets", "x-cli-command", "list"},
      {"list-assets", "skip_output_flags", "true"},
      {"list-assets", "velorin_tessel_oriel_scope_required", "false"},
      {"list-datasets", "x-cli-command", std::nullopt},
      {"list-datasets", "xclicommand", "list-datasets"},
      {"list-filesets", "xclicommand", "listdataassets"},
      {"get-rule", "skip_output_flags", std::nullopt},
      {"get-rule", "skip_raw_output_flags", "true"},
      {"get-tabledef", "skip_output_flags", std::nullopt},
      {"import-zip", "skip_output_flags", std::nullopt},
      {"export-zip", "skip_raw_output_flags", std::nullopt},
      {"jobrunclean", "skip_output_flags", std::nullopt},
      {"jobrunstat", "skip_raw_output_flags", std::nullopt},
      {"prune", "skip_output_flags", std::nullopt},
      {"list-projects", "x-cli-command", std::nullopt},
      {"list-projects", "velorin_tessel_oriel_scope_required", std::nullopt},
      {"create-project", "velorin_tessel_oriel_scope_required", std::nullopt},
      {"create-project", "skip_output_flags", "true"},
      {"get-connection", "x-cli-command", "Get"},
      {"export-velder-assets", "x-cli-command", "update-export-project"},
  };
  for (const Deviation& d : deviations) {
    SCOPED_TRACE(d.command + " " + d.key);
    auto got = AnnotationOf(Row(d.command), d.key);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, d.value);
  }

  // The 22 lists, by what a few rows name.
  const VelFlagSets* prune = VelJobExclusiveFlags("prune");
  ASSERT_NE(prune, nullptr);
  ASSERT_EQ(prune->size(), 3u);
  EXPECT_TRUE((*prune)[2].Required);
  EXPECT_FALSE((*prune)[1].Required);
  EXPECT_EQ(std::vector<std::string_view>((*prune)[2].Flags.begin(), (*prune)[2].Flags.end()),
            (std::vector<std::string_view>{"keep-runs", "keep-days"}));
  EXPECT_EQ(VelJobExclusiveFlags("list-jobs"), VelJobExclusiveFlags("list-assets"));
  EXPECT_NE(VelJobExclusiveFlags("list-jobs"), VelJobExclusiveFlags("list-job-status"));
}

class VelJobFrame : public ::testing::Test {
 protected:
  void SetUp() override { u_ = std::make_unique<::tessel::utils::ExtendedUtils>(clisdk::terminal::NewUI(in_, out_, err_)); }
  std::istringstream in_;
  std::ostringstream out_, err_;
  std::unique_ptr<::tessel::utils::ExtendedUtils> u_;
};

TEST_F(VelJobFrame, FlagsAsTheParserMakesThem) {
  std::unique_ptr<lib::cli::Command> group;
  try {
    group = GetVelJobCommand(*u_);
  } catch (const ::tessel::utils::ProcessExit&) {
    FAIL() << err_.str();
  }
  lib::cli::Command* run = group->FindChild("run");
  ASSERT_NE(run, nullptr);
  ASSERT_TRUE(run->ParseFlags({"--param", "a=1,b=2", "-r", "c", "-n", "nightly", "--wait", "30"}));
  EXPECT_EQ(run->Lookup("param")->GetStrings(), (std::vector<std::string>{"a=1,b=2", "c"}));
  // --job and --name fill one field, so either reads the value.
  EXPECT_EQ(run->Lookup("job")->GetString(), "nightly");
  EXPECT_EQ(run->Lookup("wait")->GetInt(), 30);
  EXPECT_TRUE(run->Lookup("project-id")->persistent());
  EXPECT_FALSE(run->Lookup("project")->persistent());

  lib::cli::Command* get = group->FindChild("get-job");
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(get->Lookup("output")->DefValue(), "table");
  ASSERT_TRUE(get->ParseFlags({"--output", "json"}));
  EXPECT_EQ(u_->GetOutputFormat(), "json");
}

TEST(VelJobTrace, SwitchesFollowTheVariables) {
  struct Case {
    std::optional<std::string> trace, http;
    bool trace_on, http_on;
  };
  const Case cases[] = {
      {"true", "TRUE", true, true},
      {"yes", "1", false, true},
      {std::nullopt, std::nullopt, false, true},  // unset: as they were
      {"T", "on", true, false},
      {"0", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    for (auto [name, value] : {std::pair{"VelJobTrace", c.trace}, std::pair{"VelJobHTTPTrace", c.http}}) {
      if (value) ::setenv(name, value->c_str(), 1); else ::unsetenv(name);
    }
    auto made = NewVelJob({.URL = "http://127.0.0.1:1", .Authenticator = core::NewNoAuthAuthenticator()});
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ((*made)->Service->GetServiceURL(), "http://127.0.0.1:1");
    EXPECT_EQ(VelJobTrace().load(), c.trace_on);
    EXPECT_EQ(VelJobHTTPTrace().load(), c.http_on);
  }
  ::unsetenv("VelJobTrace");
  ::unsetenv("VelJobHTTPTrace");
  auto without = NewVelJob({});
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().message(), "Authentication information was not properly configured.");
}

// A configuration of one private profile at the URL, its user logged in with a token.
using test_support::OneProfile;

TEST_F(VelJobFrame, ActivatesOncePerProcess) {
  fake::TempHome home;
  fake::Platform platform;
  ASSERT_TRUE(platform.Start());
  sdk::config::Configuration config = OneProfile(platform.http_url());
  ASSERT_EQ(ActiveService(), nullptr);
  try {
    InitServiceOrDie(config, *u_);
    ASSERT_NE(ActiveService(), nullptr);
    EXPECT_EQ(ActiveService()->URL, platform.http_url());
    // Activated: an empty configuration is not even read.
    sdk::config::Configuration empty;
    InitServiceOrDie(empty, *u_);
  } catch (const ::tessel::utils::ProcessExit& e) {
    FAIL() << "ended with " << e.code << ": " << err_.str();
  }
  EXPECT_EQ(err_.str(), "");
  lib::props::Clear();
}

// One row per asset type; the component names are the 24 of the component table; every kind a
// leaf names has its row.
TEST(VelJobTables, AssetKinds) {
  std::set<std::string_view> types, names;
  int displayed = 0;
  for (const AssetKind& k : Kinds()) {
    EXPECT_TRUE(types.insert(k.asset_type).second) << k.asset_type;
    if (!k.name.empty()) { EXPECT_TRUE(names.insert(k.name).second) << k.name; }
    displayed += !k.display.empty();
    EXPECT_EQ(KindOf(k.asset_type), &k);
  }
  EXPECT_EQ(displayed, 24);
  for (std::string_view t : GlobalAssetTypes) EXPECT_NE(KindOf(t), nullptr) << t;
  EXPECT_EQ(KindNamed("build_stage")->asset_type, "data_intg_build_stage");
  EXPECT_EQ(KindNamed("build_stage")->texts.deleted_name, "Deleted Build Stage: ");
  EXPECT_EQ(KindNamed(""), nullptr);
  EXPECT_EQ(KindOf("nothing"), nullptr);
  for (const LeafDecl& leaf : Leaves())
    if (!leaf.kind.empty()) { EXPECT_NE(KindNamed(leaf.kind), nullptr) << leaf.name; }
}

// A design kind whose wing left a part unregistered: its list, get and delete end naming the
// kind and the part, before any request (a null part used to end the process by SIGSEGV).
TEST_F(VelJobFrame, AKindWithoutAPartNamesItself) {
  const AssetKind& flow = *KindNamed("flow");
  EXPECT_EQ(MissingPart(flow, {KindPart::kLookup, KindPart::kRead, KindPart::kRemove}), std::nullopt);
  using Run = Status (*)(ConnGetCommandRunner&, const AssetKind&);
  struct Case {
    std::string_view part;
    void (*take)(AssetKind&);
    Run run;
  };
  const Case cases[] = {
      {"lookup", [](AssetKind& k) { k.lookup = nullptr; },
       [](ConnGetCommandRunner& r, const AssetKind& k) {
         FlowListCommandRunner list;
         list.utils = r.utils;
         auto c = lib::cli::Command::Make({.use = "list"});
         return RunDesignList(list, k, **c, {});
       }},
      {"read", [](AssetKind& k) { k.read = nullptr; },
       [](ConnGetCommandRunner& r, const AssetKind& k) {
         auto c = lib::cli::Command::Make({.use = "get"});
         return RunDesignGet(r, k, **c, {});
       }},
      {"delete", [](AssetKind& k) { k.remove = nullptr; },
       [](ConnGetCommandRunner& r, const AssetKind& k) {
         FlowDeleteCommandRunner remove;
         remove.utils = r.utils;
         auto c = lib::cli::Command::Make({.use = "delete"});
         return RunDesignDelete(remove, k, **c, {});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    AssetKind bare = flow;
    c.take(bare);
    const std::string text =
        fmt::format("the asset kind \"flow\" has no {}: the registration of its parts is missing", c.part);
    auto missing = MissingPart(bare, {KindPart::kLookup, KindPart::kRead, KindPart::kRemove});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message(), text);
    err_.str("");
    ConnGetCommandRunner runner;
    runner.utils = u_.get();
    runner.ID = "f-1";
    int code = 0;
    try {
      (void)c.run(runner, bare);
    } catch (const ::tessel::utils::ProcessExit& e) {
      code = e.code;
    }
    EXPECT_EQ(code, 1);
    EXPECT_NE(err_.str().find(text), std::string::npos) << err_.str();
  }
}

// Every column a wing registers is declared on its row, and the program's registrations set every
// declared one; a column that is set and read as "none" when null (read, delete, inventory,
// report) is set only where declared, so the declarations cannot drift from the wings' tables.
TEST(VelJobTables, DeclaredPartsAreTheRegisteredOnes) {
  EXPECT_EQ(MissingPart(), std::nullopt);
  for (const AssetKind& k : Kinds()) {
    SCOPED_TRACE(k.asset_type);
    EXPECT_EQ(MissingPart(k), std::nullopt);
    EXPECT_EQ(k.read != nullptr, k.wing_parts.Has(KindPart::kRead));
    EXPECT_EQ(k.remove != nullptr, k.wing_parts.Has(KindPart::kRemove));
    EXPECT_EQ(k.inventory != nullptr, k.wing_parts.Has(KindPart::kInventory));
    EXPECT_EQ(k.report != nullptr, k.wing_parts.Has(KindPart::kReport));
  }
}

// A registration left out of the command table's list, planted on the program's own row: the
// row names the kind and the column, and every job-tool command ends with it before its run
// (a missing inventory or report used to read as "none": an empty report at status 0).
TEST_F(VelJobFrame, ALeftOutRegistrationOfEachColumnFails) {
  struct Case {
    std::string_view kind, part;
    void (*take)(AssetKind&);
  };
  const Case cases[] = {
      {"flow", "lookup", [](AssetKind& k) { k.lookup = nullptr; }},
      {"flow", "read", [](AssetKind& k) { k.read = nullptr; }},
      {"flow", "delete", [](AssetKind& k) { k.remove = nullptr; }},
      {"connection", "archive entry", [](AssetKind& k) { k.exports.read = nullptr; }},
      {"flow", "inventory", [](AssetKind& k) { k.inventory = nullptr; }},
      {"parameter_set", "report", [](AssetKind& k) { k.report = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    // The rows are the program's one table (not constant); the planted part is put back.
    AssetKind& row = const_cast<AssetKind&>(*KindNamed(c.kind));
    const AssetKind kept = row;
    struct PutBack {
      AssetKind& row;
      const AssetKind& kept;
      ~PutBack() { row = kept; }
    } put_back{row, kept};
    c.take(row);
    const std::string text =
        fmt::format("the asset kind \"{}\" has no {}: the registration of its parts is missing", c.kind, c.part);
    auto missing = MissingPart(row);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message(), text);
    ASSERT_TRUE(MissingPart());
    EXPECT_EQ(MissingPart()->message(), text);

    lib::cli::Command root("veljob");
    root.SetSilenceErrors(true);
    root.SetSilenceUsage(true);
    for (const LeafDecl& leaf : Leaves())
      if (leaf.name == "list-dependencies") root.AddCommand(BuildLeaf(leaf, *u_));
    err_.str("");
    out_.str("");
    int code = 0;
    try {
      auto r = root.Execute(lib::cli::Args{"list-dependencies", "--project-id", "p-1"});
      if (!r.status) code = -1;
    } catch (const ::tessel::utils::ProcessExit& e) {
      code = e.code;
    }
    EXPECT_EQ(code, 1);
    EXPECT_NE(err_.str().find(text), std::string::npos) << err_.str();
    EXPECT_EQ(out_.str(), "");
  }
  EXPECT_EQ(MissingPart(), std::nullopt);
}

TEST(VelJobTables, Constants) {
  EXPECT_EQ(VelComponentName("Job"), "Job");
  EXPECT_EQ(VelComponentName("job"), "");
  EXPECT_EQ(VelComponentName("data_intg_tamblin"), "Wickmore");
  EXPECT_EQ(VelServices[1], "/data-intg/flows/version");
  EXPECT_EQ(GlobalAssetTypes.back(), "data_intg_tamblin");
  EXPECT_EQ(ErrEndOfIteration().message(), "End Of Iteration");
  // The end is the one error, copies included; a service text that reads the same is not.
  const Error copy = ErrEndOfIteration();
  EXPECT_TRUE(IsEndOfIteration(copy));
  EXPECT_FALSE(IsEndOfIteration(Error("End Of Iteration")));
  EXPECT_FALSE(IsEndOfIteration(Error()));
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob

