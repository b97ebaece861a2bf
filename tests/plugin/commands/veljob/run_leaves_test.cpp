// What apigen makes of `run:` leaves, built by the job tool's frame: the runner record filled
// from the flags (two flags sharing a field, defaults, lists kept whole), annotations with the
// defaults and a row's deviations, the row's own flag sets, a pending row, and two kind rows of
// one shape function.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <type_traits>
#include <utility>

#include "clisdk/cindral/terminal/ui.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "tests/veljob_fixture/run_leaves_commands.h"
#include "utils/extended_utils.h"

namespace tessel::tests::veljob_fixture {

namespace {
EchoCommandRunner g_seen;
int g_runs = 0;
std::string g_kind;  // the asset type the shape function was handed
std::string g_shape_name;
}  // namespace

Status RunEcho(EchoCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  g_seen = runner;
  ++g_runs;
  return Ok();
}

// Both kinds' leaves share the one runner record the shape function takes.
static_assert(std::is_same_v<ListBCommandRunner, ListACommandRunner>);

Status RunKindShape(ListACommandRunner& runner, const plugin::commands::veljob::AssetKind& kind, lib::cli::Command&,
                    const lib::cli::Args&) {
  g_kind = kind.asset_type;
  g_shape_name = runner.Name;
  ++g_runs;
  return Ok();
}

namespace {

class RunLeaves : public ::testing::Test {
 protected:
  void SetUp() override {
    u_ = std::make_unique<::tessel::utils::ExtendedUtils>(clisdk::terminal::NewUI(in_, out_, err_));
    g_runs = 0;
    Rebuild();
  }
  void Rebuild() {
    root_ = std::make_unique<lib::cli::Command>("fixture");
    root_->SetSilenceErrors(true);
    root_->SetSilenceUsage(true);
    for (const auto& leaf : Leaves()) root_->AddCommand(plugin::commands::veljob::BuildLeaf(leaf, *u_));
  }
  // Each run on a tree of its own, as each process builds one.
  Status Exec(const lib::cli::Args& args) {
    Rebuild();
    return root_->Execute(args).status;
  }

  std::istringstream in_;
  std::ostringstream out_, err_;
  std::unique_ptr<::tessel::utils::ExtendedUtils> u_;
  std::unique_ptr<lib::cli::Command> root_;
};

TEST_F(RunLeaves, FlagsFillTheRunnerRecord) {
  ASSERT_TRUE(Exec({"echo", "-N", "i-1", "--tag", "a,b", "--tag", "c", "-q", "--output", "json"}));
  ASSERT_EQ(g_runs, 1);
  EXPECT_EQ(g_seen.Name, "i-1");
  EXPECT_EQ(g_seen.Wait, 7);
  EXPECT_EQ(g_seen.Tags, (std::vector<std::string>{"a,b", "c"}));
  EXPECT_TRUE(g_seen.Quiet);
  EXPECT_EQ(g_seen.utils, u_.get());
  EXPECT_EQ(u_->GetOutputFormat(), "json");

  const lib::cli::Command* echo = root_->FindChild("echo");
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(echo->use(), "echo {--name NAME | --id ID}");
  EXPECT_EQ(echo->Annotation("x-cli-command"), std::optional<std::string_view>("get"));
  EXPECT_EQ(echo->Annotation("skip_output_flags"), std::optional<std::string_view>("true"));
  EXPECT_EQ(echo->Annotation("added"), std::optional<std::string_view>("x"));
  EXPECT_EQ(echo->Annotation("kept"), std::nullopt);
  EXPECT_TRUE(echo->Lookup("tag")->persistent());
}

TEST_F(RunLeaves, AKindRowReachesItsShapeFunction) {
  struct Case {
    const char* leaf;
    std::string asset_type;
  };
  for (const Case& c : {Case{"list-a", "data_intg_build_stage"}, Case{"list-b", "data_intg_custom_stage"}}) {
    SCOPED_TRACE(c.leaf);
    g_kind.clear();
    ASSERT_TRUE(Exec({c.leaf, "--name", c.leaf}));
    EXPECT_EQ(g_kind, c.asset_type);
    EXPECT_EQ(g_shape_name, c.leaf);
  }
  EXPECT_EQ(g_runs, 2);
}

TEST_F(RunLeaves, TheRowsOwnSetsAndThePendingRow) {
  Status st = Exec({"echo", "--name", "a", "--id", "b"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Only one of name,id must be specified");
  st = Exec({"echo"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "At least one of name,id must be specified");
  EXPECT_EQ(g_runs, 0);

  // A flag marked as selecting, given empty, is refused in every row, one without a check too;
  // one without the mark passes as given.
  const std::pair<lib::cli::Args, std::string> refused[] = {
      {{"echo", "--name", ""}, "name"},
      {{"echo", "--id", "i", "--tag", "a", "--tag", ""}, "tag"},
      {{"later", "--name", ""}, "name"},
  };
  for (const auto& [args, flag] : refused) {
    st = Exec(args);
    ASSERT_FALSE(st) << flag;
    EXPECT_EQ(st.error().message(), "required flag \"" + flag + "\" is given but empty");
  }
  EXPECT_EQ(g_runs, 0);
  ASSERT_TRUE(Exec({"echo", "--id", ""}));
  EXPECT_EQ(g_runs, 1);

  try {
    (void)Exec({"later", "any", "args"});
    FAIL() << "a pending row ran";
  } catch (const ::tessel::utils::ProcessExit& e) {
    EXPECT_EQ(e.code, 1);
  }
  EXPECT_EQ(err_.str(), "FAILED\nError running veljob:\nThe \"later\" command is not available in this version of tessel.\n\n");
}

// Whether a row's flags exclude each other is said in the row itself: in a table with lists,
// apigen refuses a row that names neither its list nor why it has none, or names both.
TEST(RunLeavesTable, ARowNamesItsListOrWhyItHasNone) {
  const std::string head = R"(commands:
  package: tests/refused
  group: fixture
  leaf_kind: run
  texts: {fixture-name-flag-description: "Name."}
  exclusive:
    one: ["required: name,id"]
  leaves:
    - echo:
        runner: Echo
        short: "Echo."
        long: "Echo."
        flags: [{"name n text Name": fixture-name-flag-description}, {"id N text Name": fixture-name-flag-description}]
        run: RunEcho
)";
  struct Case {
    std::string row;      // the row's own lines after the head's
    std::string refused;  // apigen's words; empty: accepted
  };
  const Case cases[] = {
      {"", "echo: an exclusive: list, or no_exclusive: \"<why the row has none>\""},
      {"        exclusive: one\n", ""},
      {"        no_exclusive: \"one of them names it\"\n", ""},
      {"        no_exclusive: \"\"\n", "echo: no_exclusive: gives the reason the row has no exclusive list"},
      {"        no_exclusive:\n", "echo: no_exclusive: gives the reason the row has no exclusive list"},
      {"        exclusive: one\n        no_exclusive: \"both\"\n", "echo: exclusive: or no_exclusive:, not both"},
  };
  std::string dir = (std::filesystem::temp_directory_path() / "apigen-rows-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    std::ofstream(dir + "/refused.yaml") << head << c.row;
    const std::string cmd = std::string(APIGEN_BIN) + " --commands " + dir + "/refused.yaml " + dir + "/out 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string said;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) said.append(buf, n);
    const int st = ::pclose(p);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), c.refused.empty() ? 0 : 1) << said;
    EXPECT_EQ(said, c.refused.empty() ? "" : "apigen: " + c.refused + "\n");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessel::tests::veljob_fixture
