// What apigen makes of `run:` leaves, built by the job tool's frame: the runner record filled
// from the flags (two flags sharing a field, defaults, lists kept whole), annotations with the
// defaults and a row's deviations, the row's own flag sets, a pending row, and two kind rows of
// one shape function.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tessel::tests::veljob_fixture
