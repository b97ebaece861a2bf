/*
 * Checks the command tree by running small trees in memory and reading back the flags, the hooks,
 * the output and the errors. Tests built on Tree pass an argument list to its root and look at the
 * returned status, the log its hooks append to and two string streams. Flag values and their
 * changed marks stay in a tree after a run, so tables make a new Tree for each row. The tests with
 * Row cover children that are created when first named or listed, with counters showing when that
 * happens.
 */
#include "lib/cli/command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace tessel::lib::cli {
namespace {

// A small tree shaped like the program's: root with global flags, a group with
// its own persistent flags and pre-run, leaves and a sub-group.
struct Tree {
  // Owns the whole tree. The plain pointers below point into it and are valid as long as it lives.
  std::unique_ptr<Command> root;
  Command* project = nullptr;
  Command* list = nullptr;
  Command* get = nullptr;
  Command* member = nullptr;
  Command* create = nullptr;
  std::vector<std::string> log;  // hooks in the order they ran
  // Overwritten by each recording hook, so after a run it holds the arguments the last of them
  // received.
  Args run_args;
  std::ostringstream out, err;
  // The --profile flag writes here through its target pointer, and the hooks capture this. A Tree
  // must therefore stay at the address where it was constructed.
  std::string profile;

  Tree() {
    root = std::make_unique<Command>("tessel [command] [options]");
    root->SetShort("Tessel CLI");
    root->SetVersion("1.4.34");
    root->SetDisableFlagsInUseLine(true);
    // The library prints no error text, so tests read it from the returned status through
    // ErrorText.
    root->SetSilenceErrors(true);
    root->SetOut(&out);
    root->SetErr(&err);
    const FlagSpec global[] = {
        {.name = "context", .usage = "Name of the configuration context to use. ", .persistent = true,
         .deprecated = "Use --profile flag instead."},
        {.kind = FlagKind::kBool, .name = "raw-output", .usage = "Raw JSON", .persistent = true},
        {.name = "profile", .usage = "Name of the configuration profile to use", .persistent = true,
         .target = &profile},
        {.kind = FlagKind::kBool, .name = "help", .shorthand = "h", .usage = "Show help", .persistent = true},
    };
    // EXPECT instead of ASSERT, because a fatal check returns from the function and cannot be used
    // in a constructor.
    EXPECT_TRUE(root->AddFlags(global));
    // Runs just for commands that have no nearer persistent pre-run; under "project" the group's
    // own hook replaces it.
    root->SetPersistentPreRun(Rec("root-ppre"));
    // The initializer logs "init", so the tests can tell a run that stopped before the hooks from
    // one that never got past parsing.
    root->OnInitialize([this]() -> Status {
      log.push_back("init");
      return Ok();
    });

    auto p = std::make_unique<Command>("project [command] [options]");
    p->SetShort("Work with projects");
    // Persistent flags of the group: commands below it accept them, and they may also stand before
    // the child's name.
    const FlagSpec group[] = {
        {.name = "output", .usage = "Choose an output format", .def = "table", .persistent = true},
        {.name = "jmes-query", .shorthand = "j", .usage = "JMESPath query", .persistent = true},
        {.kind = FlagKind::kBool, .name = "quiet", .shorthand = "q", .usage = "Quiet", .persistent = true},
    };
    EXPECT_TRUE(p->AddFlags(group));
    p->SetPersistentPreRun(Rec("project-ppre"));
    p->SetPersistentPostRun(Rec("project-ppost"));

    auto l = std::make_unique<Command>("list");
    l->SetShort("List projects");
    // One flag per kind and feature: "level" may be given without a value and then takes 3, and
    // "xray" has a shorthand that still works but prints a notice.
    const FlagSpec list_flags[] = {
        {.kind = FlagKind::kInt, .name = "limit", .shorthand = "l", .usage = "Limit"},
        {.name = "name", .shorthand = "n", .usage = "Name"},
        {.kind = FlagKind::kTextList, .name = "tags", .usage = "Tags"},
        {.kind = FlagKind::kFloat, .name = "ratio", .usage = "Ratio"},
        {.kind = FlagKind::kBool, .name = "dry-run", .usage = "Dry run"},
        {.kind = FlagKind::kInt, .name = "level", .usage = "Level", .no_opt_def_val = "3"},
        {.name = "start", .usage = "Start token"},
        {.name = "xray", .shorthand = "x", .usage = "X", .shorthand_deprecated = "use --xray"},
    };
    EXPECT_TRUE(l->AddFlags(list_flags));
    l->SetPreRun(Rec("list-pre"));
    l->SetRun(Rec("list-run"));
    l->SetPostRun(Rec("list-post"));

    auto g = std::make_unique<Command>("get");
    g->SetArgs(ExactArgs(1));
    g->SetRun(Rec("get-run"));

    auto m = std::make_unique<Command>("member [action]");
    m->SetShort("Members");
    // The sub-group has a persistent pre-run but no post-run. Its leaf therefore pairs member-ppre
    // with project-ppost.
    m->SetPersistentPreRun(Rec("member-ppre"));
    auto c = std::make_unique<Command>("create");
    c->SetAliases({"add"});
    // Declared with space-id before name, so that the sorted order in error texts can be told from
    // the order of declaration.
    const FlagSpec create_flags[] = {
        {.name = "space-id", .usage = "Space", .required = true},
        {.name = "name", .usage = "Name", .required = true},
        {.name = "role", .usage = "Role"},
    };
    EXPECT_TRUE(c->AddFlags(create_flags));
    c->SetRun(Rec("create-run"));

    // AddCommand takes ownership and returns a plain pointer for the tests to use. Listings show
    // children in the order they are added here: list, get, member.
    project = root->AddCommand(std::move(p));
    list = project->AddCommand(std::move(l));
    get = project->AddCommand(std::move(g));
    member = project->AddCommand(std::move(m));
    create = member->AddCommand(std::move(c));
  }

  // Makes a hook that logs its label and succeeds. The label is captured by value, because the
  // parameter is gone when the hook runs.
  Hook Rec(std::string label) {
    return [this, label](Command& cmd, const Args& args) -> Status {
      log.push_back(label);
      run_args = args;
      return Ok();
    };
  }

  ExecuteResult Run(const Args& args) { return root->Execute(args); }
};

// Gives an empty text on success, so a table can write "" for a run that must not fail.
std::string ErrorText(const ExecuteResult& r) { return r.status ? std::string() : r.status.error().message(); }

// Each row names one flag to inspect, its printed value and the positional arguments left over
// after parsing.
TEST(Parsing, ValuesReachTheFlags) {
  struct Case {
    Args args;
    std::string flag;
    std::string want;  // ValueString
    Args positional;
  };
  // In a group of shorthands the first one that needs a value takes the rest: -qjitems sets quiet
  // and gives "items" to j. A leading "=" is dropped, so -l=5 is 5. Because level has a default
  // for a missing value, "--level 7" yields 3 and leaves 7 positional. After "--" nothing is a
  // flag, and in "-j list list" the first word is a value, not the command.
  const Case cases[] = {
      {{"project", "list", "--limit=5"}, "limit", "5", {}},
      {{"project", "list", "--limit", "5"}, "limit", "5", {}},
      {{"project", "list", "-l5"}, "limit", "5", {}},
      {{"project", "list", "-l", "5"}, "limit", "5", {}},
      {{"project", "list", "-l=5"}, "limit", "5", {}},
      {{"project", "list", "-qj", "items"}, "jmes-query", "items", {}},
      {{"project", "list", "-qjitems"}, "quiet", "true", {}},
      {{"project", "list", "-qn=x"}, "name", "x", {}},
      {{"project", "list", "--tags", "a,b", "--tags", "c"}, "tags", "[a,b,c]", {}},
      {{"project", "list", "--dry-run"}, "dry-run", "true", {}},
      {{"project", "list", "--dry-run=false"}, "dry-run", "false", {}},
      {{"project", "list", "--ratio", "1.25"}, "ratio", "1.25", {}},
      {{"project", "list", "--level"}, "level", "3", {}},
      {{"project", "list", "--level=5"}, "level", "5", {}},
      {{"project", "list", "--level", "7"}, "level", "3", {"7"}},
      {{"project", "list", "--name", "-"}, "name", "-", {}},
      {{"project", "list", "--name="}, "name", "", {}},
      {{"project", "list", "a", "--limit", "2", "b"}, "limit", "2", {"a", "b"}},
      {{"project", "list", "--", "--limit", "3"}, "limit", "0", {"--limit", "3"}},
      {{"project", "list", "-", ""}, "limit", "0", {"-", ""}},
      // Flags may stand before the command words.
      {{"--profile", "p1", "project", "list"}, "profile", "p1", {}},
      {{"project", "--output", "json", "list"}, "output", "json", {}},
      {{"project", "-j", "list", "list"}, "jmes-query", "list", {}},
      {{"project", "-q", "list"}, "quiet", "true", {}},
  };
  for (const auto& c : cases) {
    // Values would carry over from one run to the next, so each row gets its own tree.
    Tree t;
    auto r = t.Run(c.args);
    std::string label = ::testing::PrintToString(c.args);
    ASSERT_TRUE(r.status.has_value()) << label << ": " << ErrorText(r);
    ASSERT_EQ(r.command, t.list) << label;
    // The lookup starts at the leaf and also finds flags of its ancestors, such as profile on the
    // root and output on the group.
    const Flag* f = t.list->Lookup(c.flag);
    ASSERT_NE(f, nullptr) << label;
    EXPECT_EQ(f->ValueString(), c.want) << label;
    // The hooks receive the positional arguments without the command words and flags.
    EXPECT_EQ(t.run_args, c.positional) << label;
  }
  Tree t;
  // Besides the flag's own value, the variable bound by target must receive it.
  ASSERT_TRUE(t.Run({"--profile=p2", "project", "list"}).status);
  EXPECT_EQ(t.profile, "p2");  // bound variable
}

// The texts are compared in full, so a change of wording fails here.
TEST(Parsing, ErrorTexts) {
  struct Case {
    Args args;
    std::string want;
  };
  // Errors in a shorthand group name both the letter and the group: in -ql, q is accepted and then
  // l lacks its value. Missing required flags are reported together, sorted by name. An unknown
  // word gets a suggestion just when a command is near, so "projct" does and "zzz" does not. The
  // -v row fails because the version switch exists on the root alone.
  const Case cases[] = {
      {{"project", "list", "--frob"}, "unknown flag: --frob"},
      {{"project", "list", "--frob=1"}, "unknown flag: --frob"},
      {{"project", "list", "--output"}, "flag needs an argument: --output"},
      {{"project", "list", "-l"}, "flag needs an argument: 'l' in -l"},
      {{"project", "list", "-ql"}, "flag needs an argument: 'l' in -ql"},
      {{"project", "list", "-qz"}, "unknown shorthand flag: 'z' in -qz"},
      {{"project", "list", "-zq"}, "unknown shorthand flag: 'z' in -zq"},
      {{"project", "list", "-v"}, "unknown shorthand flag: 'v' in -v"},
      {{"project", "list", "---x"}, "bad flag syntax: ---x"},
      {{"project", "list", "--=x"}, "bad flag syntax: --=x"},
      {{"project", "list", "--limit", "x"}, "invalid argument \"x\" for \"-l, --limit\" flag: invalid syntax"},
      {{"project", "list", "--dry-run=maybe"}, "invalid argument \"maybe\" for \"--dry-run\" flag: invalid syntax"},
      {{"project", "list", "--xray="}, ""},
      {{"project", "list", "--ratio=abc"}, "invalid argument \"abc\" for \"--ratio\" flag: invalid syntax"},
      {{"project", "member", "create"}, "required flag(s) \"name\", \"space-id\" not set"},
      {{"project", "member", "add", "--name", "n"}, "required flag(s) \"space-id\" not set"},
      {{"project", "get"}, "accepts 1 arg(s), received 0"},
      {{"projct"}, "unknown command \"projct\" for \"tessel\"\n\nDid you mean this?\n\tproject\n"},
      {{"zzz", "list"}, "unknown command \"zzz\" for \"tessel\""},
      {{"--profile", "x", "zzz"}, "unknown command \"zzz\" for \"tessel\""},
  };
  for (const auto& c : cases) {
    Tree t;
    auto r = t.Run(c.args);
    EXPECT_EQ(ErrorText(r), c.want) << ::testing::PrintToString(c.args);
  }
}

TEST(Parsing, FailuresPrintTheUsageUnlessSilenced) {
  {
    Tree t;
    auto r = t.Run({"project", "list", "--frob"});
    // The result names the command whose parsing failed, since its usage is the one to print.
    EXPECT_EQ(r.command, t.list);
    EXPECT_EQ(t.err.str(), "");  // errors are silenced on the root; the usage goes to the root's output
    EXPECT_EQ(t.out.str(), t.list->UsageString() + "\n");
    // Parsing fails before the initializer, so not even "init" is logged.
    EXPECT_TRUE(t.log.empty());
  }
  {
    Tree t;
    // Set on the failing command itself; that is enough to suppress the usage.
    t.list->SetSilenceUsage(true);
    t.Run({"project", "list", "--frob"});
    EXPECT_EQ(t.out.str(), "");
  }
  {
    // An unknown command at the root prints nothing.
    Tree t;
    // Unlike a bad flag, an unknown command at the root leaves the usage out; its text is in the
    // returned status.
    t.Run({"frob"});
    EXPECT_EQ(t.out.str(), "");
    EXPECT_EQ(t.err.str(), "");
  }
  {
    Tree t;
    t.root->SetSilenceErrors(false);
    // The root has no stream of its own now, while the leaf does. The usage must go to the leaf's
    // stream and the error line to the root's error stream.
    t.root->SetOut(nullptr);
    std::ostringstream usage;
    t.list->SetOut(&usage);
    t.Run({"project", "list", "--frob"});
    EXPECT_EQ(t.err.str(), "Error: unknown flag: --frob\n");
    EXPECT_NE(usage.str().find("Usage:"), std::string::npos);
  }
}

// Of the persistent hooks just the nearest one runs on each side, chosen separately for pre and
// post.
TEST(Hooks, OrderAndNearestPersistentHooks) {
  struct Case {
    Args args;
    std::vector<std::string> want;
  };
  // For "member create" the nearest pre-run is member's and the nearest post-run is project's, so
  // these two are combined and project-ppre is left out.
  const Case cases[] = {
      {{"project", "list"}, {"init", "project-ppre", "list-pre", "list-run", "list-post", "project-ppost"}},
      {{"project", "member", "create", "--name=a", "--space-id=b"}, {"init", "member-ppre", "create-run", "project-ppost"}},
      {{"project", "get", "x"}, {"init", "project-ppre", "get-run", "project-ppost"}},
      // The initializer runs before the argument check, the hooks after it.
      {{"project", "get"}, {"init"}},
      // Help and groups run nothing.
      {{"project", "list", "--help"}, {}},
      {{"project"}, {}},
  };
  for (const auto& c : cases) {
    Tree t;
    // An empty help function keeps help text out of the way; these rows are concerned with the log
    // alone.
    t.root->SetHelpFunc([](Command&, const Args&) {});
    t.Run(c.args);
    EXPECT_EQ(t.log, c.want) << ::testing::PrintToString(c.args);
  }
}

// The failing hook is the last entry in the log: later hooks do not run, and that includes the
// persistent post-run.
TEST(Hooks, AnErrorStopsTheChain) {
  struct Case {
    const char* failing;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"project-ppre", {"init", "project-ppre"}},
      {"list-pre", {"init", "project-ppre", "list-pre"}},
      {"list-run", {"init", "project-ppre", "list-pre", "list-run"}},
      {"list-post", {"init", "project-ppre", "list-pre", "list-run", "list-post"}},
  };
  for (const auto& c : cases) {
    Tree t;
    // The replacement logs the same label before it fails, so the lists show how far the chain
    // got. Its name is copied in, while the tree is held by reference.
    auto failing = [&t, name = std::string(c.failing)](Command&, const Args&) -> Status {
      t.log.push_back(name);
      return Fail("boom");
    };
    std::string f = c.failing;
    // Exactly one of these matches and replaces one hook; the others keep recording.
    if (f == "project-ppre") t.project->SetPersistentPreRun(failing);
    if (f == "list-pre") t.list->SetPreRun(failing);
    if (f == "list-run") t.list->SetRun(failing);
    if (f == "list-post") t.list->SetPostRun(failing);
    auto r = t.Run({"project", "list"});
    EXPECT_EQ(ErrorText(r), "boom");
    EXPECT_EQ(t.log, c.want) << f;
  }
  // The required-flag check runs after the pre-run, which may satisfy it.
  Tree t;
  // A value set through SetFlag counts as given. The run leaves out --space-id on purpose and
  // succeeds just because this hook comes before the check.
  t.create->SetPreRun([](Command& cmd, const Args&) -> Status { return cmd.SetFlag("space-id", "s1"); });
  auto r = t.Run({"project", "member", "create", "--name", "n"});
  EXPECT_TRUE(r.status) << ErrorText(r);
}

TEST(Hooks, InitializerErrorFailsTheCommand) {
  Tree t;
  // Added after the tree's own initializer, which still runs first and logs "init". The failure
  // then keeps the hooks from running.
  t.root->OnInitialize([]() -> Status { return Fail("bad configuration"); });
  auto r = t.Run({"project", "list"});
  EXPECT_EQ(ErrorText(r), "bad configuration");
  EXPECT_EQ(t.log, (std::vector<std::string>{"init"}));
}

TEST(RequiredFlags, TheCheckCanBeReplaced) {
  Tree t;
  // The replacement is set on the root and applies to commands below it. It starts from the
  // built-in list and drops the names it regards as set elsewhere.
  t.root->SetRequiredFlagsCheck([](Command& cmd) -> Status {
    std::vector<std::string> missing;
    for (const auto& name : MissingRequiredFlags(cmd)) {
      if (name != "space-id") missing.push_back(name);  // counts as set from elsewhere
    }
    if (missing.empty()) return Ok();
    return Fail(RequiredFlagsError(missing));
  });
  EXPECT_EQ(ErrorText(t.Run({"project", "member", "create"})), "required flag(s) \"name\" not set");
  Tree t2;
  // Can be asked without a run. The result is sorted by name, not by declaration.
  EXPECT_EQ(MissingRequiredFlags(*t2.create), (std::vector<std::string>{"name", "space-id"}));
  // Having a default is not enough: output defaults to "table" but is still reported when the user
  // did not give it.
  ASSERT_TRUE(t2.list->MarkFlagRequired("output"));  // inherited flags can be marked too
  EXPECT_EQ(ErrorText(t2.Run({"project", "list"})), "required flag(s) \"output\" not set");
  // Marking a flag that cannot be found is refused.
  EXPECT_FALSE(t2.list->MarkFlagRequired("nope"));
}

TEST(ArgRules, Texts) {
  struct Case {
    ArgRule rule;
    Args args;
    std::string want;
  };
  // Both sides of each bound are tried. The empty text marks argument lists that pass.
  const Case cases[] = {
      {NoArgs(), {}, ""},
      {NoArgs(), {"x"}, "unknown command \"x\" for \"tessel t\""},
      {ArbitraryArgs(), {"a", "b", "c"}, ""},
      {ExactArgs(2), {"a"}, "accepts 2 arg(s), received 1"},
      {ExactArgs(2), {"a", "b"}, ""},
      {MinimumNArgs(1), {}, "requires at least 1 arg(s), only received 0"},
      {MinimumNArgs(1), {"a", "b"}, ""},
      {MaximumNArgs(1), {"a", "b"}, "accepts at most 1 arg(s), received 2"},
      {RangeArgs(1, 2), {"a", "b", "c"}, "accepts between 1 and 2 arg(s), received 3"},
      {RangeArgs(1, 2), {}, "accepts between 1 and 2 arg(s), received 0"},
      {RangeArgs(1, 2), {"a"}, ""},
  };
  for (const auto& c : cases) {
    Command root("tessel");
    // The command needs a parent, because the text for NoArgs contains the full path "tessel t".
    Command* cmd = root.AddCommand(std::make_unique<Command>("t"));
    cmd->SetArgs(c.rule);
    // The rule is checked directly, so no parsing or hooks take part.
    Status st = cmd->ValidateArgs(c.args);
    EXPECT_EQ(st ? std::string() : st.error().message(), c.want) << ::testing::PrintToString(c.args);
  }
  Command custom("c");
  // A function takes the place of a counting rule and may look at the values themselves.
  custom.SetArgsCheck([](const Command&, const Args& a) -> Status {
    return a.size() == 1 && a[0] == "ok" ? Ok() : Fail("want ok");
  });
  EXPECT_TRUE(custom.ValidateArgs({"ok"}));
  EXPECT_FALSE(custom.ValidateArgs({"no"}));
}

TEST(Flags, DeprecatedNoticeAndHiddenFromListings) {
  Tree t;
  ASSERT_TRUE(t.Run({"project", "list", "--context", "old", "-x", "1"}).status);
  // Notices go to the output stream, one for each deprecated form that was used. The command still
  // runs and the values still arrive.
  EXPECT_EQ(t.out.str(),
            "Flag --context has been deprecated, Use --profile flag instead.\n"
            "Flag shorthand -x has been deprecated, use --xray\n");
  EXPECT_EQ(t.list->Lookup("context")->GetString(), "old");
  EXPECT_EQ(t.list->InheritedFlagUsages().find("context"), std::string::npos);
  // Just the shorthand is deprecated here, so the long --xray stays listed without "-x," in front.
  EXPECT_EQ(t.list->LocalFlagUsages().find("-x,"), std::string::npos);
}

TEST(Flags, InheritedAndLocalListings) {
  Tree t;
  // Sorted by name and aligned to the widest entry, "--level int[=3]". The part in brackets is the
  // value taken when none is given. The help flag is missing because it belongs to the root.
  EXPECT_EQ(t.list->LocalFlagUsages(),
            "      --dry-run         Dry run\n"
            "      --level int[=3]   Level\n"
            "  -l, --limit int       Limit\n"
            "  -n, --name string     Name\n"
            "      --ratio float     Ratio\n"
            "      --start string    Start token\n"
            "      --tags strings    Tags\n"
            "      --xray string     X\n");
  // A display copy shows under the inherited flags, a hidden placeholder hides
  // the root's flag there; neither is parsed.
  ASSERT_TRUE(t.list->AddDisplayInheritedFlag({.name = "output-file", .usage = "File"}));
  // This affects the listing of this one command and leaves the root's own flag as it is.
  ASSERT_TRUE(t.list->AddDisplayInheritedFlag({.kind = FlagKind::kBool, .name = "raw-output", .hidden = true}));
  // output-file is present and raw-output is gone. The deprecated context flag does not appear
  // either.
  EXPECT_EQ(t.list->InheritedFlagUsages(),
            "  -h, --help                 Show help\n"
            "  -j, --jmes-query string    JMESPath query\n"
            "      --output string        Choose an output format (default \"table\")\n"
            "      --output-file string   File\n"
            "      --profile string       Name of the configuration profile to use\n"
            "  -q, --quiet                Quiet\n");
  EXPECT_TRUE(t.list->HasAvailableInheritedFlags());
  EXPECT_TRUE(t.list->HasAvailableLocalFlags());
  // The sub-group declares no flags of its own; the inherited ones do not count as local.
  EXPECT_FALSE(t.member->HasAvailableLocalFlags());
  // Listing a flag for display does not declare it: the parser still rejects output-file.
  EXPECT_EQ(ErrorText(t.Run({"project", "list", "--output-file", "f"})), "unknown flag: --output-file");
  Tree t2;
  ASSERT_TRUE(t2.list->AddDisplayInheritedFlag({.kind = FlagKind::kBool, .name = "raw-output", .hidden = true}));
  // The reverse case: a flag hidden by the placeholder is still parsed and reaches the root's
  // flag.
  EXPECT_TRUE(t2.Run({"project", "list", "--raw-output"}).status);
  EXPECT_TRUE(t2.list->Lookup("raw-output")->GetBool());
}

// A child may reuse both the name and the shorthand of an inherited flag, and even split them
// between two flags, as here with output and -o.
TEST(Flags, NearerDeclarationsWin) {
  Command root("r");
  ASSERT_TRUE(root.AddFlag({.name = "output", .shorthand = "o", .usage = "root", .persistent = true}));
  Command* child = root.AddCommand(std::make_unique<Command>("c"));
  ASSERT_TRUE(child->AddFlag({.name = "output", .usage = "child"}));
  ASSERT_TRUE(child->AddFlag({.name = "other", .shorthand = "o", .usage = "other"}));
  child->SetRun([](Command&, const Args&) { return Ok(); });
  EXPECT_EQ(child->Lookup("output")->usage(), "child");
  EXPECT_EQ(child->LookupShorthand('o')->name(), "other");
  // The root's only flag is shadowed by the child's, so nothing is left to inherit.
  EXPECT_TRUE(child->InheritedFlags().empty());
  ASSERT_TRUE(root.Execute({"c", "-o", "x", "--output", "y"}).status);
  EXPECT_EQ(child->LocalFlag("other")->GetString(), "x");
  EXPECT_EQ(child->LocalFlag("output")->GetString(), "y");
  // The value went to the child's flag; the root's flag of the same name is untouched.
  EXPECT_EQ(root.LocalFlag("output")->GetString(), "");
  // Redefinitions on one command are refused.
  EXPECT_FALSE(child->AddFlag({.name = "output"}));
  // A taken shorthand is refused even when the long name is new. Shadowing works between levels,
  // not within one command.
  EXPECT_FALSE(child->AddFlag({.name = "third", .shorthand = "o"}));
}

TEST(Flags, ChangedVisitAndSet) {
  Tree t;
  // Two of the values equal their defaults, 0 and "table". Being given must still count as a
  // change.
  ASSERT_TRUE(t.Run({"project", "list", "--tags", "a", "-l", "0", "--output", "table", "--profile", "p"}).status);
  std::vector<std::string> visited;
  t.list->Visit([&](Flag& f) { visited.push_back(f.name()); });
  // Visit covers the changed flags, own and inherited together, in order of name.
  EXPECT_EQ(visited, (std::vector<std::string>{"limit", "output", "profile", "tags"}));
  EXPECT_TRUE(t.list->Changed("limit"));  // given with its default value
  EXPECT_FALSE(t.list->Changed("name"));
  // Setting a flag to the value it already has marks it as changed.
  ASSERT_TRUE(t.list->SetFlag("start", ""));
  EXPECT_TRUE(t.list->Changed("start"));
  // Setting a list flag after parsing appends to it instead of replacing the parsed values.
  ASSERT_TRUE(t.list->SetFlag("tags", "b"));
  EXPECT_EQ(*t.list->GetStrings("tags"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(t.list->SetFlag("nope", "1").error().message(), "no such flag -nope");
  EXPECT_EQ(t.list->SetFlag("limit", "z").error().message(),
            "invalid argument \"z\" for \"-l, --limit\" flag: invalid syntax");
  EXPECT_EQ(*t.list->GetString("output"), "table");
  EXPECT_EQ(*t.list->GetInt("limit"), 0);
  // A typed read of the wrong kind is an error that names both types. The integer kind is called
  // int64.
  EXPECT_EQ(t.list->GetInt("output").error().message(), "trying to get int64 value of flag of type string");
  EXPECT_EQ(t.list->GetBool("nope").error().message(), "flag accessed but not defined: nope");
  std::vector<std::string> all;
  t.member->VisitAll([&](Flag& f) { all.push_back(f.name()); });
  // VisitAll includes unchanged and deprecated flags. It sees those of the command and its
  // ancestors, so none of list's flags appear.
  EXPECT_EQ(all, (std::vector<std::string>{"context", "help", "jmes-query", "output", "profile", "quiet", "raw-output"}));
}

TEST(Flags, RebuildKeepsTheRest) {
  Tree t;
  ASSERT_TRUE(t.Run({"project", "list", "--tags=", "--name", "n"}).status);
  // The pointer is kept across the removal of another flag, to show that the remaining flags stay
  // in place with their changed marks.
  Flag* name = t.list->LocalFlag("name");
  ASSERT_TRUE(t.list->RemoveFlag("tags"));
  EXPECT_EQ(t.list->Lookup("tags"), nullptr);
  EXPECT_TRUE(name->changed());
  EXPECT_EQ(t.list->LocalFlag("name"), name);
  EXPECT_EQ(t.list->LocalFlagUsages().find("--tags"), std::string::npos);
  // An inherited flag is masked on this command only.
  ASSERT_TRUE(t.list->RemoveFlag("output"));
  EXPECT_EQ(t.list->Lookup("output"), nullptr);
  // The group's flag itself still exists: a sibling finds it, while this command no longer does.
  EXPECT_NE(t.get->Lookup("output"), nullptr);
  EXPECT_EQ(t.list->InheritedFlagUsages().find("--output"), std::string::npos);
  EXPECT_FALSE(t.list->RemoveFlag("nope"));
  // The new flag differs in kind and has no shorthand, so -n must stop working instead of still
  // leading to the old one.
  auto replaced = t.list->ReplaceFlag({.kind = FlagKind::kInt, .name = "name", .usage = "now a number"});
  ASSERT_TRUE(replaced);
  EXPECT_EQ(t.list->Lookup("name"), *replaced);
  EXPECT_EQ(t.list->LookupShorthand('n'), nullptr);
  // A removed flag is unknown to the next parse.
  Tree t2;
  ASSERT_TRUE(t2.list->RemoveFlag("tags"));
  EXPECT_EQ(ErrorText(t2.Run({"project", "list", "--tags", "a"})), "unknown flag: --tags");
}

TEST(Flags, LookupsSeeLaterChanges) {
  Tree t;
  ASSERT_TRUE(t.Run({"project", "list"}).status);  // builds the index
  // Added to an ancestor after the leaf has already built its lookup index. The leaf must notice
  // the change rather than answer from the old index.
  ASSERT_TRUE(t.root->AddFlag({.name = "late", .shorthand = "L", .persistent = true}));
  EXPECT_NE(t.list->Lookup("late"), nullptr);
  EXPECT_NE(t.list->LookupShorthand('L'), nullptr);
  // The parser uses the same refreshed view as the lookups.
  ASSERT_TRUE(t.Run({"project", "list", "-L", "v"}).status);
  EXPECT_EQ(t.list->Lookup("late")->GetString(), "v");
}

TEST(Help, RequestsReachTheHelpFunction) {
  struct Case {
    Args args;
    std::string command;  // whose help
  };
  // A group has nothing to run, so naming it shows its help. An unknown word below it does the
  // same, while at the root it is an error. A help flag within a shorthand group counts as well,
  // as in -qh.
  const Case cases[] = {
      {{}, "tessel"},
      {{"--help"}, "tessel"},
      {{"-h"}, "tessel"},
      {{"project"}, "project"},
      {{"project", "frob"}, "project"},
      {{"project", "list", "--help", "extra"}, "list"},
      {{"project", "list", "-qh"}, "list"},
  };
  for (const auto& c : cases) {
    Tree t;
    std::string seen;
    Args seen_args;
    t.root->SetHelpFunc([&](Command& cmd, const Args& args) {
      seen = cmd.name();
      seen_args = args;
    });
    auto r = t.Run(c.args);
    EXPECT_TRUE(r.status) << ErrorText(r);
    EXPECT_EQ(seen, c.command) << ::testing::PrintToString(c.args);
    // The help function gets the arguments as typed, command words and flags included.
    EXPECT_EQ(seen_args, c.args);
    // Help requested this way runs neither the initializer nor a hook.
    EXPECT_TRUE(t.log.empty());
  }
}

TEST(Help, TheHelpCommand) {
  Tree t;
  Command* help = t.root->InitDefaultHelpCommand();
  ASSERT_NE(help, nullptr);
  // The command is registered as a child like others, so it can be found by name.
  EXPECT_EQ(t.root->FindChild("help"), help);
  EXPECT_EQ(t.root->children().back().get(), help);
  // It is left out of the listing of available commands even before it is hidden below.
  EXPECT_FALSE(help->IsAvailableCommand());
  help->SetHidden(true);
  help->SetShort("Show help");
  // Commands added later stay ahead of it.
  Command* later = t.root->AddCommand(std::make_unique<Command>("version"));
  EXPECT_EQ(t.root->children().back().get(), help);
  EXPECT_EQ(t.root->children()[t.root->children().size() - 2].get(), later);
  // A second call returns the existing command, so it may be called more than once without adding
  // another.
  EXPECT_EQ(t.root->InitDefaultHelpCommand(), help);

  std::string seen;
  // Starts with a filler entry, so that the empty list seen afterwards must have come from the
  // help function.
  Args seen_args = {"unset"};
  t.root->SetHelpFunc([&](Command& cmd, const Args& args) {
    seen = cmd.CommandPath();
    seen_args = args;
  });
  auto r = t.Run({"help", "project", "list"});
  ASSERT_TRUE(r.status);
  // The command that ran is help itself; the topic is just what its output is about.
  EXPECT_EQ(r.command, help);
  EXPECT_EQ(seen, "tessel project list");
  EXPECT_TRUE(seen_args.empty());
  // As an ordinary command of the root, "help" goes through the initializer and the root's
  // persistent pre-run, which the --help flag skips.
  EXPECT_EQ(t.log, (std::vector<std::string>{"init", "root-ppre"}));

  Tree u;
  u.root->SetUsageFunc([](Command& cmd) -> Status {
    cmd.OutOrStderr() << "usage of " << cmd.CommandPath() << "\n";
    return Ok();
  });
  // This tree never asked for the help command, so the run itself must have added it.
  auto unknown = u.Run({"help", "frob"});
  ASSERT_FALSE(unknown.status);
  EXPECT_EQ(unknown.status.error().message(), "Unknown help topic [`frob`]");
  // For an unknown topic the usage shown is the root's.
  EXPECT_EQ(u.out.str(), "usage of tessel\n");
  // No children, no help command.
  Command lone("lone");
  // A command without children gets no help command, and the result is null.
  EXPECT_EQ(lone.InitDefaultHelpCommand(), nullptr);
}

// Covers the built-in texts, with no custom help or usage function set.
TEST(Help, DefaultLayoutAndHelpers) {
  Tree t;
  t.root->InitDefaultHelpCommand();
  auto hidden = std::make_unique<Command>("secret");
  hidden->SetHidden(true);
  hidden->SetRun([](Command&, const Args&) { return Ok(); });
  t.project->AddCommand(std::move(hidden));
  // It has neither a run function nor children, which makes it a help topic instead of an
  // available command.
  auto topic = std::make_unique<Command>("concepts");
  topic->SetShort("About concepts");
  t.project->AddCommand(std::move(topic));

  EXPECT_EQ(t.list->CommandPath(), "tessel project list");
  // "[flags]" is added to the use line unless the command turned that off, as the root did, or
  // already contains it, as the next change shows.
  EXPECT_EQ(t.list->UseLine(), "tessel project list [flags]");
  EXPECT_EQ(t.root->UseLine(), "tessel [command] [options]");
  t.list->SetUse("list [flags] [--name NAME]");
  EXPECT_EQ(t.list->UseLine(), "tessel project list [flags] [--name NAME]");
  EXPECT_EQ(t.create->NameAndAliases(), "create, add");
  std::vector<std::string> names;
  for (Command* c : t.project->AvailableCommands()) names.push_back(c->name());
  // The hidden command and the topic are both left out, and the order is that of adding.
  EXPECT_EQ(names, (std::vector<std::string>{"list", "get", "member"}));
  ASSERT_EQ(t.project->HelpTopicCommands().size(), 1u);
  EXPECT_TRUE(t.project->HasHelpSubCommands());
  // The help command must not be mistaken for a topic page.
  EXPECT_FALSE(t.root->HelpCommand()->IsAdditionalHelpTopicCommand());

  t.get->SetShort("Get a project");
  t.get->SetExample("  tessel project get p1");
  t.get->SetAliases({"show"});
  std::ostringstream out;
  t.get->SetOut(&out);
  t.get->Help();
  // Sections without content are left out: there is no list of commands and no local flags here.
  // An inherited flag shows its default when it is a non-empty text, as output does.
  EXPECT_EQ(out.str(),
            "Get a project\n\n"
            "Usage:\n"
            "  tessel project get [flags]\n\n"
            "Aliases:\n"
            "  get, show\n\n"
            "Examples:\n"
            "  tessel project get p1\n\n"
            "Global Flags:\n"
            "  -h, --help                Show help\n"
            "  -j, --jmes-query string   JMESPath query\n"
            "      --output string       Choose an output format (default \"table\")\n"
            "      --profile string      Name of the configuration profile to use\n"
            "  -q, --quiet               Quiet\n"
            "      --raw-output          Raw JSON\n");
  // The usage of a group lists its children with their names padded to twelve characters, and
  // keeps topics in a section of their own.
  std::string group = t.project->UsageString();
  EXPECT_NE(group.find("Available Commands:\n  list        List projects\n  get         Get a project\n"
                       "  member      Members\n"),
            std::string::npos)
      << group;
  EXPECT_NE(group.find("Additional help topics:\n  tessel project concepts About concepts\n"), std::string::npos)
      << group;
  EXPECT_EQ(group.find("secret"), std::string::npos);
}

TEST(Version, RootOnlySwitch) {
  Tree t;
  // The version flag was never declared by the tree; the root gets it during the run because a
  // version text is set.
  ASSERT_TRUE(t.Run({"--version"}).status);
  EXPECT_EQ(t.out.str(), "tessel version 1.4.34\n");
  EXPECT_EQ(t.root->LocalFlag("version")->usage(), "version for tessel");
  // The shorthand is free on the root here, so it is assigned as well.
  EXPECT_EQ(t.root->LocalFlag("version")->shorthand(), 'v');
  Tree u;
  // The function supplies the complete text, line end included, in place of the default line.
  u.root->SetVersionFunc([](const Command& c) { return " " + c.name() + " version " + c.version() + "\n"; });
  ASSERT_TRUE(u.Run({"-v"}).status);
  EXPECT_EQ(u.out.str(), " tessel version 1.4.34\n");
  // Showing the version ends the run before the initializer.
  EXPECT_TRUE(u.log.empty());
}

TEST(Suggestions, NearAndPrefixNames) {
  Tree t;
  // Close to "project" both in spelling and by prefix, so it would turn up in the results if
  // hidden commands were considered.
  auto hidden = std::make_unique<Command>("projection");
  hidden->SetHidden(true);
  hidden->SetRun([](Command&, const Args&) { return Ok(); });
  t.root->AddCommand(std::move(hidden));
  auto space = std::make_unique<Command>("space");
  space->SetRun([](Command&, const Args&) { return Ok(); });
  t.root->AddCommand(std::move(space));
  struct Case {
    std::string word;
    std::vector<std::string> want;
  };
  // A word matches by a small edit distance or as the beginning of a name, without regard to case.
  // "pro" is a prefix of project, "projct" lacks one letter, and "zzzzz" is near to nothing.
  const Case cases[] = {
      {"projct", {"project"}}, {"PROJECT", {"project"}}, {"pro", {"project"}},  {"spcae", {"space"}},
      {"sp", {"space"}},       {"zzzzz", {}},            {"prjoect", {"project"}}, {"xpace", {"space"}},
  };
  for (const auto& c : cases) EXPECT_EQ(t.root->SuggestionsFor(c.word), c.want) << c.word;
  EXPECT_EQ(t.root->SuggestionsText("zzzzz"), "");
  // Two substitutions and one insertion: k to s, e to i, and a final g.
  EXPECT_EQ(EditDistance("kitten", "sitting", false), 3);
  // With case ignored just c against d differs, so the distance is 1.
  EXPECT_EQ(EditDistance("ABC", "abd", true), 1);
}

// Find walks down the command words and returns the rest of the arguments in their order, without
// checking that they are valid.
TEST(Find, WalksCommandWordsAndAliases) {
  Tree t;
  struct Case {
    Args args;
    // A pointer to member instead of a command, so the expected commands are read from the tree
    // when the rows are compared.
    Command* Tree::*want;
    Args rest;
  };
  // To tell words from values, Find has to know which flags take one: json after --output and
  // member after -j are skipped, and the walk then goes on to list. With --output=json there is no
  // separate value. After "--" the walk stops, so list is not entered.
  const Case cases[] = {
      {{"project", "--output", "json", "list", "x"}, &Tree::list, {"--output", "json", "x"}},
      {{"project", "member", "add"}, &Tree::create, {}},
      {{"project", "list", "get"}, &Tree::list, {"get"}},
      {{"project", "-j", "member", "list"}, &Tree::list, {"-j", "member"}},
      {{"project", "--output=json", "member"}, &Tree::member, {"--output=json"}},
      {{"project", "--", "list"}, &Tree::project, {"--", "list"}},
  };
  for (const auto& c : cases) {
    FindResult r = t.root->Find(c.args);
    EXPECT_TRUE(r.status);
    EXPECT_EQ(r.command, t.*c.want) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.args, c.rest) << ::testing::PrintToString(c.args);
  }
}

TEST(Declaration, CommandsFromTables) {
  // Static, so the tables stay in place for the whole run and views into them remain valid.
  static constexpr std::string_view kAliases[] = {"ls"};
  static constexpr KeyValue kAnnotations[] = {{"x-cli-command", "list"}, {"x-cli-generate-async-handler", "true"}};
  static constexpr FlagSpec kFlags[] = {
      {.name = "project-id", .usage = "Project", .required = true},
      {.kind = FlagKind::kInt, .name = "limit", .shorthand = "l", .usage = "Limit", .def = "10"},
  };
  auto made = Command::Make({.use = "list [--project-id PROJECT-ID]",
                             .short_desc = "List",
                             .aliases = kAliases,
                             .annotations = kAnnotations,
                             .flags = kFlags,
                             .args = NoArgs(),
                             .disable_flags_in_use_line = true});
  ASSERT_TRUE(made.has_value());
  // Make returns an expected value that holds an owning pointer, hence the two dereferences.
  Command& cmd = **made;
  EXPECT_EQ(cmd.name(), "list");
  EXPECT_TRUE(cmd.HasAlias("ls"));
  EXPECT_EQ(cmd.Annotation("x-cli-generate-async-handler"), "true");
  // A missing annotation is a null result, which can be told apart from an empty text.
  EXPECT_EQ(cmd.Annotation("skip_output_flags"), std::nullopt);
  // Setting an existing key replaces its value.
  cmd.SetAnnotation("x-cli-command", "get");
  EXPECT_EQ(cmd.Annotation("x-cli-command"), "get");
  EXPECT_TRUE(cmd.LocalFlag("project-id")->IsRequired());
  // Defaults are written as text in the table and converted according to the kind of the flag:
  // "10" reads back as the number 10.
  EXPECT_EQ(cmd.LocalFlag("limit")->GetInt(), 10);
  EXPECT_EQ(cmd.args_rule().kind, ArgRule::Kind::kNone);
  EXPECT_EQ(cmd.UseLine(), "list [--project-id PROJECT-ID]");

  // Two flags claim the same shorthand. Make returns the failure to its caller, and the message
  // names the command, the letter and the flag that already has it.
  static constexpr FlagSpec kClash[] = {{.name = "a", .shorthand = "o"}, {.name = "b", .shorthand = "o"}};
  auto clash = Command::Make({.use = "x", .flags = kClash});
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().message(), "unable to redefine 'o' shorthand in \"x\" flagset: it's already used for \"a\" flag");
}

}  // namespace
}  // namespace tessel::lib::cli

namespace tessel::lib::cli {
namespace {

// Rows of a table the root lists; making one is counted, and a row can stand for a deferred
// stand-in, a whole command, or nothing.
struct Row {
  // The first word is the command's name; what follows it is part of the use line.
  std::string_view use;
  std::vector<std::string_view> aliases;
  enum class Kind { kStandIn, kWhole, kNone } kind = Kind::kStandIn;
  // The rows are handed around as pointers to const, so the counters have to be mutable for
  // MakeRow and the builder to raise them.
  mutable int made = 0;
  mutable int built = 0;
};

// Decides from the table alone whether a row answers to a word, so no command has to be made. The
// pointer must refer to a Row.
bool RowNamed(const void* row, std::string_view word) {
  const Row& r = *static_cast<const Row*>(row);
  // Without a space, find returns npos and substr gives the whole text, so "beta" works as well as
  // "alpha [command]".
  if (r.use.substr(0, r.use.find(' ')) == word) return true;
  return std::find(r.aliases.begin(), r.aliases.end(), word) != r.aliases.end();
}

std::unique_ptr<Command> MakeRow(const void* row) {
  const Row& r = *static_cast<const Row*>(row);
  // Raised before the check below, so a row that makes nothing is counted too.
  ++r.made;
  if (r.kind == Row::Kind::kNone) return nullptr;
  auto c = std::make_unique<Command>(r.use);
  c->SetShort(std::string(r.use.substr(0, r.use.find(' '))) + " short");
  std::vector<std::string> aliases(r.aliases.begin(), r.aliases.end());
  c->SetAliases(aliases);
  if (r.kind == Row::Kind::kWhole) {
    c->SetRun([](Command&, const Args&) { return Ok(); });
    return c;
  }
  // The lambda captures nothing and receives the row through the pointer passed next to it. The
  // row must therefore outlive the command.
  c->SetBuilder(
      [](const void* from) -> std::unique_ptr<Command> {
        const Row& built = *static_cast<const Row*>(from);
        ++built.built;
        auto whole = std::make_unique<Command>(built.use);
        auto leaf = std::make_unique<Command>("list");
        leaf->SetRun([](Command&, const Args&) { return Ok(); });
        whole->AddCommand(std::move(leaf));
        return whole;
      },
      &r);
  return c;
}

// Reading children() makes the rows that are still unmade. Calling this is itself a step of the
// test, so counters that should be zero must be checked beforehand.
std::vector<std::string> Names(const Command& c) {
  std::vector<std::string> out;
  for (const auto& child : c.children()) out.push_back(child->name());
  return out;
}

TEST(Listed, NamingOneMakesItAloneAndListingMakesAllInOrder) {
  // Declared before the root, so the rows are still there when the commands that point to them are
  // destroyed.
  const std::vector<Row> rows = {{"alpha [command]", {"a"}},
                                 {"beta", {}, Row::Kind::kWhole},
                                 {"gone", {}, Row::Kind::kNone},
                                 {"gamma [command]", {"g", "gam"}}};
  Command root("tool [command]");
  // Passes the row with its two functions: one to recognise it by a word, one to make it.
  for (const Row& r : rows) root.ListChild(&r, &RowNamed, &MakeRow);
  auto added = std::make_unique<Command>("added");
  added->SetRun([](Command&, const Args&) { return Ok(); });
  root.AddCommand(std::move(added));
  root.InitDefaultHelpCommand();
  // Listed rows count as children even before a command exists for them. The zero counters checked
  // below show that this question made none.
  EXPECT_TRUE(root.HasSubCommands());

  // By alias, through Find: the row is made and built, the others are left alone.
  FindResult found = root.Find({"gam", "list"});
  ASSERT_TRUE(found.status);
  ASSERT_NE(found.command, nullptr);
  EXPECT_EQ(found.command->name(), "list");
  EXPECT_EQ(found.command->parent()->name(), "gamma");
  EXPECT_EQ(rows[3].made, 1);
  EXPECT_EQ(rows[3].built, 1);
  for (int i : {0, 1, 2}) EXPECT_EQ(rows[i].made, 0) << rows[i].use;
  // Searching for an unknown word compares names just in the table and leaves the unmade rows as
  // they are.
  EXPECT_EQ(root.FindChild("nothing"), nullptr);
  for (int i : {0, 1}) EXPECT_EQ(rows[i].made, 0) << rows[i].use;

  // Listing makes the rest once, in the order listed, ahead of the added child; help stays last;
  // a row that makes nothing is left out.
  EXPECT_EQ(Names(root), (std::vector<std::string>{"alpha", "beta", "gamma", "added", "help"}));
  // Repeated on purpose: a second listing must return the same children, and the counters below
  // must still be one.
  EXPECT_EQ(Names(root), (std::vector<std::string>{"alpha", "beta", "gamma", "added", "help"}));
  for (const Row& r : rows) EXPECT_EQ(r.made, 1) << r.use;
  EXPECT_TRUE(root.FindChild("alpha")->deferred());
  EXPECT_FALSE(root.FindChild("beta")->deferred());
  EXPECT_EQ(root.FindChild("gone"), nullptr);
  // The alias leads to the same command, not to a second one made from the row.
  EXPECT_EQ(root.FindChild("a"), root.FindChild("alpha"));
}

// Each row performs one operation on a new root and then compares the children. An operation that
// looks at all children has to take the rows not yet made into account.
TEST(Listed, HelpSuggestionsAndTheWholeTreeSeeUnmadeRows) {
  struct Case {
    std::string name;
    std::function<void(Command&)> use;
    std::vector<std::string> want;  // the children afterwards
  };
  const Case cases[] = {
      {"suggestions", [](Command& root) { EXPECT_EQ(root.SuggestionsFor("alp"), (std::vector<std::string>{"alpha"})); },
       {"alpha", "beta", "later"}},
      {"unknown command", [](Command& root) {
         // The wrong word matches no row, yet the suggestion must still offer beta, which has not
         // been made at that point.
         FindResult r = root.Find({"bta"});
         EXPECT_FALSE(r.status);
         EXPECT_NE(r.status.error().message().find("Did you mean this?\n\tbeta\n"), std::string::npos);
       },
       {"alpha", "beta", "later"}},
      {"available commands", [](Command& root) { EXPECT_EQ(root.AvailableCommands().size(), 3u); },
       {"alpha", "beta", "later"}},
      {"whole tree", [](Command& root) { root.BuildDeferred(); }, {"alpha", "beta", "later"}},
      {"a row made, then one listed later",
       [](Command& root) {
         ASSERT_NE(root.FindChild("beta"), nullptr);
         // Static, because the root keeps the pointer and the children are listed after this
         // function has returned.
         static const Row late{"late"};
         root.ListChild(&late, &RowNamed, &MakeRow);
       },
       {"alpha", "beta", "late", "later"}},
      {"removed", [](Command& root) { EXPECT_NE(root.RemoveCommand(root.FindChild("alpha")), nullptr); },
       {"beta", "later"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New rows for each case, declared before the root that points to them.
    const std::vector<Row> rows = {{"alpha [command]", {}}, {"beta", {}, Row::Kind::kWhole}};
    Command root("tool [command]");
    for (const Row& r : rows) root.ListChild(&r, &RowNamed, &MakeRow);
    auto later = std::make_unique<Command>("later");
    later->SetRun([](Command&, const Args&) { return Ok(); });
    root.AddCommand(std::move(later));
    c.use(root);
    EXPECT_EQ(Names(root), c.want);
    // This is the one operation here after which alpha must be built and not merely made.
    if (c.name == "whole tree") { EXPECT_FALSE(root.FindChild("alpha")->deferred()); }
  }
}

// A selecting flag given empty is refused after the argument check and before any hook; one not
// given, one given a value, and a flag that does not select pass.
TEST(Selections, AnEmptySelectingFlagIsRefusedBeforeAnyHook) {
  struct Case {
    Args args;
    std::string error;
    std::vector<std::string> log;
  };
  // The complete chain of a successful run, shared by the rows in which nothing is refused.
  const std::vector<std::string> ran = {"init", "project-ppre", "list-pre", "list-run", "list-post", "project-ppost"};
  // One empty value among several is enough, as in the labels row. With two empty flags the
  // command's own is named before the inherited one. The start flag does not select, so an empty
  // text passes. The log of refused rows stops after "init".
  const Case cases[] = {
      {{"project", "list", "--name", ""}, R"(required flag "name" is given but empty)", {"init"}},
      {{"project", "list", "--name="}, R"(required flag "name" is given but empty)", {"init"}},
      {{"project", "list", "--tags", ""}, R"(required flag "tags" is given but empty)", {"init"}},
      {{"project", "list", "--labels", "a", "--labels", ""}, R"(required flag "labels" is given but empty)", {"init"}},
      {{"project", "list", "--output", ""}, R"(required flag "output" is given but empty)", {"init"}},
      // Own flags before inherited ones.
      {{"project", "list", "--output", "", "--name", ""}, R"(required flag "name" is given but empty)", {"init"}},
      {{"project", "list", "--name", "n", "--tags", "a,b", "--labels", "x"}, "", ran},
      {{"project", "list"}, "", ran},
      {{"project", "list", "--start", ""}, "", ran},
  };
  for (const auto& c : cases) {
    Tree t;
    // The mark is put on existing flags here, on a new flag through its declaration in the next
    // line, and on the group's flag after that. All three ways must lead to the same check.
    for (const char* name : {"name", "tags"}) t.list->LocalFlag(name)->SetSelects(true);
    ASSERT_TRUE(t.list->AddFlag({.kind = FlagKind::kTextArray, .name = "labels", .selects = true}));
    // Set on the group's flag, so the check for list must include what it inherits.
    t.project->LocalFlag("output")->SetSelects(true);
    EXPECT_EQ(ErrorText(t.Run(c.args)), c.error) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.log, c.log) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace tessel::lib::cli
