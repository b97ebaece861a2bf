// End-to-end runs of the real program and of the fixture program (the program with a small
// fixed project group): help, parser errors and their rewriting, the group switches,
// execution mode, the metadata answer, the host namespace, the pre-run chain and the scope.
// Every run gets a fresh HOME and only the environment given here.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json/json.h"
#include "plugin/commands/groups.h"
#include "plugin/run_program.h"

namespace tessel::testing {
namespace {

// Starts the two built binaries through RunProgram and compares standard output, standard error
// and exit status, often as whole texts, so an extra or misplaced line fails a test. The expected
// help texts are built from the constants below and are reused where a parser error prints the
// help first, while expected group lists come from the same ServiceGroups table that the tests
// link against. The fixture's commands answer with "ran:", "args:", "flags:" and "scope:" lines on
// standard output, and its pre-runs leave bracketed markers on standard error. Those traces let a
// test see which steps ran, in which order, and what they changed. The tests share constants and
// helpers but no changing state, so they can run in any order.
const std::string kTessel = TESSEL_BIN;
const std::string kFixture = TESSEL_FIXTURE_BIN;

RunResult Tessel(const std::vector<std::string>& args, const Env& env = {}) { return RunProgram(kTessel, args, env); }
RunResult Fixture(const std::vector<std::string>& args, const Env& env = {}) { return RunProgram(kFixture, args, env); }

// The tests that spell the start of this block out show it as "FAILED", then "Error executing
// command:", then the error. Comparing the whole of standard error with it also proves that no
// help text and no pre-run marker was printed.
std::string CommandFailure(const std::string& error) { return Failure("Error executing command", error); }

// These strings are built at start-up in the order they are defined, and later ones append earlier
// ones. A part must therefore stay above the help text that uses it: this one above kRootHelp, the
// group options above kProjectHelp and kFindHelp. The -v option is listed here but not among the
// global options further down, because it belongs to the root alone.
const std::string kRootOptions =
    "OPTIONS:\n"
    "  -h, --help                  Show help\n"
    "      --oriel-config string   Configuration file path\n"
    "      --orielconfig string    [Deprecated] Use --oriel-config instead\n"
    "      --profile string        Name of the configuration profile to use\n"
    "      --raw-output            If set to true, single values in JSON output mode are not surrounded by quotes\n"
    "  -v, --version               version for tessel\n";

// Groups not built yet have no commands, so help lists them as help topics.
const std::string kRootHelp =
    "NAME:\n"
    "  tessel - Velorin Oriel Command Line Interface\n"
    "\n"
    "USAGE:\n"
    "   tessel [command] [options]\n"
    "\n"
    "COMMANDS:\n"
    "  config         Manage Configuration\n"
    "  asset          Manage Assets\n"
    "  project        Manage Halden Studio - Projects API - OpenAPI Docs.\n"
    "  space          Manage Spaces\n"
    "  connection     Manage Velorin Halden Data Platform Connections service.\n"
    "  environment    Manage Environments and Runtimes API.\n"
    "  notebook       Manage Notebooks API.\n"
    "  code-package   Manage Code Packages API.\n"
    "  job            Manage Velorin Halden Data Platform Jobs and Scheduling Service.\n"
    "  ml             Manage Halden Machine Learning.\n"
    "  velder         Manage Velorin APIs for Velder.\n"
    "  find           Find a resource with Oriel Path\n"
    "  version        Display the tool version\n"
    "\n" +
    kRootOptions +
    "\n"
    "Use \"tessel service-command --help\" for more information about a command.\n";

// The start of a leaf command's global options, which kListHelp completes. The list is sorted by
// long name, so the project group's --jmes-query and --output stand between the root's own
// options. The text column depends on the longest option in the block, so adding a longer one
// shifts each line.
const std::string kRootGlobalOptions =
    "  -h, --help                  Show help\n"
    "  -j, --jmes-query string     Provide a JMESPath query to customize output.\n"
    "      --oriel-config string   Configuration file path\n"
    "      --orielconfig string    [Deprecated] Use --oriel-config instead\n"
    "      --output string         Choose an output format - can be 'table', 'yaml' or 'json'. (default \"table\")\n";

// The root's options, as a group's or a command's help lists them.
const std::string kGroupGlobalOptions =
    "GLOBAL OPTIONS:\n"
    "  -h, --help                  Show help\n"
    "      --oriel-config string   Configuration file path\n"
    "      --orielconfig string    [Deprecated] Use --oriel-config instead\n"
    "      --profile string        Name of the configuration profile to use\n"
    "      --raw-output            If set to true, single values in JSON output mode are not surrounded by quotes\n";

// The group's persistent options stand under OPTIONS here, yet under GLOBAL OPTIONS in the help of
// its commands, as kListHelp shows. Commands keep the order in which the group holds them, not an
// alphabetical one: the member sub-group sits between update and create, and the metadata test
// expects the same place.
const std::string kProjectHelp =
    "NAME:\n"
    "  project - The OpenAPI specification for the Projects API in the Halden Studio platform.\n"
    "\n"
    "USAGE:\n"
    "   tessel project [command] [options]\n"
    "\n"
    "COMMANDS:\n"
    "  list              List projects\n"
    "  get               Get a project\n"
    "  update            Update a project\n"
    "  member, members   Manage project members\n"
    "  create            Create a project\n"
    "  delete            Delete a project\n"
    "\n"
    "OPTIONS:\n"
    "  -j, --jmes-query string   Provide a JMESPath query to customize output.\n"
    "      --output string       Choose an output format - can be 'table', 'yaml' or 'json'. (default \"table\")\n"
    "  -q, --quiet               Suppresses verbose messages.\n"
    "\n" +
    kGroupGlobalOptions +
    "\n"
    "Use \"tessel project service-command --help\" for more information about a command.\n";

// The backquoted word of --output's text is its value's name in the list, as the parser reads
// usage texts.
const std::string kFindHelp =
    "NAME:\n"
    "  find - \n"
    "\n"
    "USAGE:\n"
    "   tessel find --oriel-path PATH [flags]\n"
    "\n"
    "OPTIONS:\n"
    "      --asset-type string      Asset type used when resolving paths with an asset ID only\n"
    "      --ignore                 Ignore errors and return empty result (default: false)\n"
    "  -j, --jmes-query string      Provide a JMESPath query to customize output.\n"
    "      --name string            Resource name\n"
    "  -p, --oriel-path string      Oriel Path\n"
    "      --output json            Choose an output format - can be json, `yaml`, or `table`. (default \"table\")\n"
    "      --resource-type string   Resource type used when resolving paths with a resource ID only\n"
    "      --result                 Include result metadata in output (default: false)\n"
    "\n" +
    kGroupGlobalOptions;

// Also the text that the parser error tests expect ahead of the failure. It has no line for
// --context, though the command accepts that deprecated option, and none for --async, which this
// command does not have.
const std::string kListHelp =
    "NAME:\n"
    "  list - \n"
    "\n"
    "USAGE:\n"
    "   tessel project list [flags]\n"
    "\n"
    "OPTIONS:\n"
    "      --limit int      Number of projects to show. (default 100)\n"
    "      --start string   Token of the page to start from.\n"
    "\n"
    "GLOBAL OPTIONS:\n" +
    kRootGlobalOptions +
    "      --output-file string    If set, all output is redirected to a file of the given path\n"
    "      --output-path string    If set, all output is redirected to a file of the given path (DEPRECATED: use "
    "--output-file instead)\n"
    "      --profile string        Name of the configuration profile to use\n"
    "  -q, --quiet                 Suppresses verbose messages.\n"
    "      --raw-output            If set to true, single values in JSON output mode are not surrounded by quotes\n";

// The names listed under a help section, in order.
std::vector<std::string> Listed(const std::string& help, const std::string& section, bool paths) {
  std::vector<std::string> names;
  std::istringstream in(help);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    // The heading has to be the whole line, so asking for "COMMANDS" is not satisfied by a longer
    // heading that contains it. A section that is not there gives an empty list, which is how a
    // test states that no help topics are shown.
    if (line == section + ":") {
      inside = true;
      continue;
    }
    if (!inside) continue;
    // The first blank line closes the section; without this stop the names of the following
    // sections would be collected too.
    if (line.empty()) break;
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (paths) words >> word;  // "tessel <name>"
    // Just the first name is kept: "  member, members   Manage project members" gives the word
    // "member,", which becomes "member".
    if (word.ends_with(',')) word.pop_back();  // "skerry, gxr": a group and its aliases
    names.push_back(word);
  }
  return names;
}

TEST(RootHelp, AloneAndWithTheHelpOption) {
  // The first element names its type so that the compiler can work out what the braced list holds;
  // a bare {} there would not compile. It stands for a run without arguments.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--help"}, {"-h"}}) {
    RunResult r = Tessel(args);
    EXPECT_EQ(r.out, kRootHelp);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  // The help command runs like any command and shows the same text.
  RunResult r = Tessel({"help"});
  EXPECT_EQ(r.out, kRootHelp);
  EXPECT_EQ(r.status, 0);
}

TEST(RootHelp, Version) {
  for (const char* opt : {"--version", "-v"}) {
    RunResult r = Tessel({opt});
    // The leading space is part of the expected text. The same version appears as Major 1, Minor
    // 4, Build 34 in the SendMetadata test, so a new version number has to be entered in both
    // places.
    EXPECT_EQ(r.out, " tessel version 1.4.34\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// The groups of the table, in its order, that `shown` keeps: what the root lists is read from
// the table, so a new row needs no list here.
std::vector<std::string> TableGroups(const std::function<bool(const plugin::commands::GroupSpec&)>& shown) {
  std::vector<std::string> names;
  for (const plugin::commands::GroupSpec& g : plugin::commands::ServiceGroups())
    if (shown(g)) names.emplace_back(g.name);
  return names;
}

// Lists are compared with their order, so a switched group must appear at its place in the table
// and not at the end.
TEST(GroupSwitches, ShowAndHideTheirGroups) {
  // Groups with commands are listed as commands, the others as help topics.
  const std::vector<std::string> commands = TableGroups([](const auto& g) { return g.switch_var.empty(); });
  const std::vector<std::string> commands_with_user = TableGroups([](const auto&) { return true; });
  const std::vector<std::string> with_veljob =
      TableGroups([](const auto& g) { return g.switch_var.empty() || g.name == "veljob"; });
  // Both lists of help topics are empty: in each case the groups shown are expected under COMMANDS
  // and none as a topic.
  const std::vector<std::string> always = {};
  const std::vector<std::string> full = {};
  // Every switch of the group table, so a new switched group shows in the expectation above.
  Env all;
  // The values are dealt out in turn. The index is the number of switches set so far, and the
  // right side of the assignment is evaluated before the left side adds its entry, so the first
  // switch gets "1", the second "yes", the third "0" and a sixth would get "1" again. "0" and
  // "false" are among them because a switch is on for any non-empty value.
  const char* const values[] = {"1", "yes", "0", "false", "x"};
  for (const plugin::commands::GroupSpec& g : plugin::commands::ServiceGroups())
    if (!g.switch_var.empty()) all[std::string(g.switch_var)] = values[all.size() % std::size(values)];
  struct Case {
    std::string name;
    Env env;
    std::vector<std::string> want_commands;
    std::vector<std::string> want_topics;
  };
  const Case cases[] = {
      {"none", {}, commands, always},
      {"all, any non-empty value", all, commands_with_user, full},
      {"an empty value counts as unset", {{"TESSEL_ENABLE_VELJOB", ""}}, commands, always},
      {"0 counts as set", {{"TESSEL_ENABLE_VELJOB", "0"}}, with_veljob, always},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = Tessel({}, c.env);
    EXPECT_EQ(Listed(r.out, "COMMANDS", false), c.want_commands);
    EXPECT_EQ(Listed(r.out, "ADDITIONAL HELP TOPICS", true), c.want_topics);
    EXPECT_EQ(r.status, 0);
  }
  // Aliases of switched groups.
  EXPECT_TRUE(Tessel({"gxr"}, all).out.starts_with("NAME:\n  skerry - Halden Gaugewell API Specification.\n"));
  // A group named without a command prints its own help, and the NAME line carries the group's
  // real name. The start of the output therefore shows which group an alias led to: "bn" to
  // brennar, "orch" to orchestration.
  EXPECT_TRUE(Tessel({"bn"}, all).out.starts_with("NAME:\n  brennar - API for Brennar Instance and jobs.\n"));
  EXPECT_TRUE(Tessel({"orch"}, all).out.starts_with("NAME:\n  orchestration - ")) << Tessel({"orch"}, all).out;
  // Without its switch the group is not merely left out of the help: its name is refused like any
  // other unknown word.
  RunResult hidden = Tessel({"skerry"});
  EXPECT_EQ(hidden.err, CommandFailure("unknown command \"skerry\" for \"tessel\""));
  EXPECT_EQ(hidden.status, 1);
}

TEST(ExecutionMode, HidesTheConfigGroup) {
  auto groups = [](const Env& env) { return Listed(Tessel({}, env).out, "COMMANDS", false); };
  EXPECT_EQ(groups({{"ORIEL_CLI_EXECUTION_MODE", "TRUE"}}),
            TableGroups([](const auto& g) { return g.switch_var.empty() && !g.absent_in_execution_mode; }));
  // Names the expected first group outright, so the test does not rest on the table's
  // absent_in_execution_mode mark alone. The two checks after it show that the value is compared
  // exactly: lower case "true" and "TRUE" with a trailing space both leave config in place.
  EXPECT_EQ(groups({{"ORIEL_CLI_EXECUTION_MODE", "TRUE"}}).front(), "asset");
  EXPECT_EQ(groups({{"ORIEL_CLI_EXECUTION_MODE", "true"}}).front(), "config");
  EXPECT_EQ(groups({{"ORIEL_CLI_EXECUTION_MODE", "TRUE "}}).front(), "config");
}

TEST(ExecutionMode, ActivationNeedsTheProfileOption) {
  const Env mode = {{"ORIEL_CLI_EXECUTION_MODE", "TRUE"}};
  RunResult r = Fixture({"project", "list"}, mode);
  EXPECT_EQ(r.out, "");
  // The marker comes before the failure, so the group pre-run has already run when activation asks
  // for the profile, and the empty standard output shows that the command itself never started.
  // The title is "Plugin init error" here, which is why CommandFailure does not fit.
  EXPECT_EQ(r.err, "[project pre-run]\n" + Failure("Plugin init error", "required flag(s) \"profile\" not set"));
  EXPECT_EQ(r.status, 1);

  r = Fixture({"project", "list", "--profile", "p"}, mode);
  EXPECT_EQ(r.status, 0) << r.err;
  // The flags line holds the options that count as given, sorted by name. "start=" is among them
  // although no --start was passed, because the pre-run chain marks the paging start as given with
  // an empty value.
  EXPECT_EQ(r.out, "ran: tessel project list\nargs: \nflags: profile=p start=\nscope: none\n");

  // Outside execution mode the profile is not required.
  EXPECT_EQ(Fixture({"project", "list"}, {{"ORIEL_CLI_EXECUTION_MODE", "true"}}).status, 0);
}

TEST(UnknownCommand, AtTheRoot) {
  RunResult r = Tessel({"frobnicate"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, CommandFailure("unknown command \"frobnicate\" for \"tessel\""));
  EXPECT_EQ(r.status, 1);

  // Groups with commands are suggested, a switched one only when it is switched on.
  EXPECT_EQ(Tessel({"backu"}).err, CommandFailure("unknown command \"backu\" for \"tessel\""));
  // The suggestions belong to the error text, a tab before each name and a line break after it, so
  // they go inside CommandFailure. "backu" is one letter short of "backup", and it still gets no
  // suggestion while that group is switched off.
  EXPECT_EQ(Tessel({"backu"}, {{"TESSEL_ENABLE_BACKUP", "1"}}).err,
            CommandFailure("unknown command \"backu\" for \"tessel\"\n\nDid you mean this?\n\tbackup\n"));
  EXPECT_EQ(Tessel({"fin"}).err, CommandFailure("unknown command \"fin\" for \"tessel\"\n\nDid you mean this?\n\tfind\n"));
  EXPECT_EQ(Tessel({"spac"}).err,
            CommandFailure("unknown command \"spac\" for \"tessel\"\n\nDid you mean this?\n\tspace\n"));
  r = Fixture({"projec"});
  EXPECT_EQ(r.err, CommandFailure("unknown command \"projec\" for \"tessel\"\n\nDid you mean this?\n\tproject\n"));
  EXPECT_EQ(r.status, 1);
}

TEST(UnknownCommand, BelowAGroup) {
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  // Below a group the report has another form: suggestions go to standard output, and the failure
  // has no "Error executing command" title. For "lst", "list" is one inserted letter away and
  // "get" two replaced ones, and both are offered; "frob" has nothing near it and leaves standard
  // output empty. The position of an extra word matters too: after --help it is an error, while
  // "list extra --help" prints the help, as the next test shows.
  const Case cases[] = {
      {{"project", "frob"}, "", "FAILED\n'frob' is not a registered command. See 'tessel project help'.\n\n"},
      {{"project", "lst"},
       "Similar commands:\n\tlist, get\n",
       "FAILED\n'lst' is not a registered command. See 'tessel project help'.\n\n"},
      // The last word is the one reported.
      {{"project", "frob", "list"}, "Similar commands:\n\tlist\n",
       "FAILED\n'list' is not a registered command. See 'tessel project help'.\n\n"},
      {{"project", "list", "--help", "extra"}, "",
       "FAILED\n'extra' is not a registered command. See 'tessel project list help'.\n\n"},
  };
  for (const auto& c : cases) {
    RunResult r = Fixture(c.args);
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
}

TEST(GroupHelp, GroupAndLeaf) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    Env env = {};
  };
  const Case cases[] = {
      {{"project"}, kProjectHelp},
      {{"project", "--help"}, kProjectHelp},
      {{"help", "project"}, kProjectHelp},
      {{"project", "list", "--help"}, kListHelp},
      {{"project", "list", "extra", "--help"}, kListHelp},
      {{"project", "list", "-h"}, kListHelp},
      // A plain command's help: its fixed texts.
      {{"find", "--help"}, kFindHelp},
  };
  for (const auto& c : cases) {
    RunResult r = Fixture(c.args, c.env);
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, "");  // no pre-run, no hook
    EXPECT_EQ(r.status, 0);
  }
}

// Looks for fragments instead of whole texts, so these commands can gain other options without a
// change here. The first run uses the alias "members", and the help still lists the main name
// first.
TEST(GroupHelp, AliasesExamplesAndHiddenGlobals) {
  RunResult r = Fixture({"project", "members", "--help"});
  EXPECT_NE(r.out.find("ALIASES:\n  member, members\n"), std::string::npos) << r.out;
  r = Fixture({"project", "update", "--help"});
  EXPECT_NE(r.out.find("EXAMPLES:\n  tessel project update --project-id 1\n\nOPTIONS:\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("      --oriel-scope string   Oriel space or project scope, e.g. "
                       "'oriel://default-context/spaces/7bccdda4-9752-4f37-868e-891de6c48135'\n"),
            std::string::npos);
  // skip_raw_output_flags hides the global --raw-output from help only.
  r = Fixture({"project", "create", "--help"});
  EXPECT_EQ(r.out.find("--raw-output"), std::string::npos);
  // The option is missing from the help but is still parsed, so a run that passes it has to
  // succeed.
  r = Fixture({"project", "create", "--name", "n", "--raw-output"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(ParserErrors, AreRewrittenAfterTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // In "-qz" the q is a valid switch, so the parser goes on to z and reports that letter together
  // with the whole word. "-v" fails because the version option is the root's own and is not handed
  // down to commands.
  const Case cases[] = {
      {{"project", "list", "--frob"}, "unknown flag: --frob"},
      {{"project", "list", "--output"}, "flag needs an argument: --output"},
      {{"project", "list", "-qz"}, "unknown shorthand flag: 'z' in -qz"},
      {{"project", "list", "-v"}, "unknown shorthand flag: 'v' in -v"},
  };
  for (const auto& c : cases) {
    RunResult r = Fixture(c.args);
    EXPECT_EQ(r.out, "");
    // The whole of standard error is compared and holds no "[project pre-run]": a parser error
    // ends the run before the pre-run chain starts. A missing required flag is found later, as
    // MissingRequiredFlag shows.
    EXPECT_EQ(r.err, kListHelp + "\n" + CommandFailure(c.error)) << c.error;
    EXPECT_EQ(r.status, 1);
  }
  // Other parser texts are reported as the parser gives them.
  RunResult bad = Fixture({"project", "list", "--limit", "x"});
  // Just the start is compared, because the message goes on with the parser's own reason for not
  // taking "x" as a number.
  EXPECT_TRUE(bad.err.starts_with(kListHelp + "\nFAILED\nError executing command:\ninvalid argument \"x\" for \"--limit\" flag:"))
      << bad.err;
  EXPECT_EQ(bad.status, 1);
  RunResult root = Tessel({"--frob"});
  EXPECT_EQ(root.err, kRootHelp + "\n" + CommandFailure("unknown flag: --frob"));
  EXPECT_EQ(root.status, 1);
}

TEST(ParserErrors, MissingRequiredFlag) {
  RunResult r = Fixture({"project", "create"});
  EXPECT_EQ(r.out, "");
  const std::string failure = CommandFailure("required flag(s) \"name\" not set");
  // Guards the subtraction below. Sizes are unsigned, so with 10 characters of output and a
  // failure of 60 the difference would wrap to a huge position and substr would throw; the
  // assertion ends the test with a readable message instead.
  ASSERT_GE(r.err.size(), failure.size());
  // The marker in front shows that required flags are checked after the pre-run chain, which
  // therefore gets the chance to change which options count as given.
  EXPECT_TRUE(r.err.starts_with("[project pre-run]\nNAME:\n  create - \n")) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - failure.size()), failure);
  EXPECT_EQ(r.status, 1);
}

TEST(PreRunChain, FixUpsAndPerCommandOptions) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string flags;  // the "flags:" line the command reports
    int status;
  };
  // Two fix-ups pull in opposite directions. A --start that was not given is reported as "start=",
  // while a --tags given with an empty value disappears from the report, leaving just "name=n".
  // The neighbouring cases show that real values pass through both unchanged.
  const Case cases[] = {
      {"paging start counts as given", {"project", "list"}, "start=", 0},
      {"a given start stays", {"project", "list", "--start", "abc"}, "start=abc", 0},
      {"empty tags of create are dropped", {"project", "create", "--name", "n", "--tags", ""}, "name=n", 0},
      {"tags with values stay", {"project", "create", "--name", "n", "--tags", "a,b"}, "name=n tags=[a,b]", 0},
      {"async on an annotated command", {"project", "update", "--project-id", "P", "--async"},
       "async=true project-id=P", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = Fixture(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The line breaks on both sides make this a match of the whole line. Without them "start="
    // would also be found in "start=abc", and an extra option in front would go unnoticed.
    EXPECT_NE(r.out.find("\nflags: " + c.flags + "\n"), std::string::npos) << r.out;
  }
  // Without the annotation, or with skip_output_flags, the options do not exist.
  EXPECT_EQ(Fixture({"project", "list", "--async"}).err, kListHelp + "\n" + CommandFailure("unknown flag: --async"));
  RunResult r = Fixture({"project", "member", "get", "--output-file", "f"});
  EXPECT_TRUE(r.err.ends_with(CommandFailure("unknown flag: --output-file"))) << r.err;
  // "True" is not "true": delete keeps the pair.
  EXPECT_EQ(Fixture({"project", "delete", "--output-file", "f"}).status, 0);
}

// The superuser's --output-file in a new folder of a user's home (`sudo -E`): the folder and the
// file are the user's, the folder 0744 as --output-file makes its folders, and the user's own
// run writes there after it.
TEST(PreRunChain, TheSuperusersOutputFileInAUsersHomeIsTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser writes in another user's home";
  TempDir home;
  const uid_t user = 65534;  // nobody
  ASSERT_EQ(::chown(home.path().c_str(), user, user), 0);
  // There is no call that just reads the mask, so it is set and put back at once. The program
  // inherits it, and the expected folder mode depends on it: 0744 stays 0744 under a mask of 022
  // but becomes 0700 under 077.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  // The superuser's run must come first, since it creates newdir. The user's run then makes
  // "deeper" inside it, which works because newdir belongs to the user: mode 0744 gives group and
  // others no right to enter the folder.
  for (const bool as_user : {false, true}) {
    SCOPED_TRACE(as_user ? "as the user" : "as the superuser");
    const std::string out = home.path() + (as_user ? "/newdir/deeper/again.txt" : "/newdir/out.txt");
    Launch launch;
    if (as_user) launch.user = user;
    RunResult r = RunProgram(kFixture, {"project", "list", "--output-file", out}, {}, home.path(), launch);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user);
    ASSERT_EQ(::stat((home.path() + "/newdir").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user);
    // The mask 07777 drops the file type bits that st_mode also carries, so that just the
    // permissions are compared.
    EXPECT_EQ(st.st_mode & 07777, 0744u & ~mask);
  }
  // Through the user's link to a root folder, no folder is made there: the user could not.
  TempDir root_only;
  ASSERT_EQ(::symlink(root_only.path().c_str(), (home.path() + "/x").c_str()), 0);
  // lchown changes the link itself. chown would follow it and hand the target folder to the user,
  // and then the refusal expected below would no longer be tested.
  ASSERT_EQ(::lchown((home.path() + "/x").c_str(), user, user), 0);
  RunResult r = RunProgram(kFixture, {"project", "list", "--output-file", home.path() + "/x/newsub/f"}, {}, home.path());
  // The process could create the folder, as it runs as the superuser, but it has to act within the
  // rights of the home's owner. The last check makes sure that no part of the path was left behind
  // in the target.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error creating directory for the output file"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(root_only.path()));
}

TEST(PreRunChain, OutputFileAndDeprecatedContext) {
  // One home serves both passes, and the relative path ends up below it. The second pass finds the
  // folders and the file already there, so the exact comparison of the content also shows that the
  // file is replaced, not appended to.
  TempDir home;
  for (const char* opt : {"--output-file", "--output-path"}) {
    SCOPED_TRACE(opt);
    RunResult r = RunProgram(kFixture, {"project", "list", opt, "sub/dir/out.txt"}, {}, home.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "[project pre-run]\n");  // no deprecation notice for --output-path
    std::ifstream in(home.path() + "/sub/dir/out.txt");
    std::stringstream content;
    content << in.rdbuf();
    // Dropping the two dashes turns the option into the name the command reports: "--output-path"
    // gives "output-path=sub/dir/out.txt", so the deprecated spelling keeps its own name in the
    // report.
    EXPECT_EQ(content.str(), "ran: tessel project list\nargs: \nflags: " + std::string(opt).substr(2) +
                                 "=sub/dir/out.txt start=\nscope: none\n");
  }
  RunResult r = Fixture({"project", "list", "--context", "c"});
  // The notice stands before the marker because it is written while the options are parsed, ahead
  // of the pre-run chain.
  EXPECT_EQ(r.err, "Flag --context has been deprecated, Use --profile flag instead.\n[project pre-run]\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Scope, PrecedenceEndToEnd) {
  const std::string id = "7bccdda4-9752-4f37-868e-891de6c48135";
  const std::string project_path = "oriel://default-context/projects/" + id;
  const std::string space_path = "oriel://default-context/spaces/" + id;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Env env;
    std::string scope;  // reported scope line, or empty for a failure
    std::string error;
  };
  // An id option or a path on the command line is enough by itself, and ORIEL_SCOPE is read when
  // neither is given. If both ids are given, the space is reported. The kind of a path is the
  // segment before the id, so ".../catalogs/1" is refused by name on a command that expects
  // projects. A command whose scope is optional reports "none" instead of failing.
  const Case cases[] = {
      {"id option", {"project", "get", "--project-id", "P"}, {}, "scope: project P", ""},
      {"path fills the option", {"project", "get", "--oriel-scope", project_path}, {}, "scope: project " + id, ""},
      {"environment", {"project", "update"}, {{"ORIEL_SCOPE", space_path}}, "scope: space " + id, ""},
      {"environment ignored with an id", {"project", "update", "--project-id", "P"}, {{"ORIEL_SCOPE", space_path}},
       "scope: project P", ""},
      {"space wins", {"project", "update", "--project-id", "P", "--space-id", "S"}, {}, "scope: space S", ""},
      {"optional scope", {"project", "delete"}, {}, "scope: none", ""},
      {"sub-group option through the pair", {"project", "member", "list", "--project-id", "P"}, {},
       "scope: project P", ""},
      {"missing", {"project", "update"}, {}, "",
       "neither flag(s) \"space-id\", \"project-id\", \"oriel-scope\" nor \"ORIEL_SCOPE\" environment variable set"},
      {"unsupported kind", {"project", "get", "--oriel-scope", "oriel://default-context/catalogs/1"}, {}, "",
       "this command is not supported for selected scope type \"catalogs\", expected: \"projects\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = Fixture(c.args, c.env);
    // An empty error marks a case that should succeed. A failing case leaves its scope text empty,
    // and that text is not looked at.
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("\n" + c.scope + "\n"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      // The scope step fails before the group pre-run and its activation hook.
      EXPECT_EQ(r.err.find("[project pre-run]"), std::string::npos) << r.err;
      EXPECT_TRUE(r.err.ends_with(CommandFailure(c.error))) << r.err;
    }
  }
  // The chain runs the sub-group's own pre-run and then the group pre-run.
  RunResult r = Fixture({"project", "member", "list", "--project-id", "P"});
  EXPECT_EQ(r.err, "[member pre-run]\n[project pre-run]\n");
  // Without scope options only the nearest pre-run runs.
  r = Fixture({"project", "member", "get"});
  EXPECT_EQ(r.err, "[member pre-run]\n");
  // A malformed path fails even next to an id option.
  r = Fixture({"project", "get", "--project-id", "P", "--oriel-scope", "nonsense://x"});
  EXPECT_EQ(r.status, 1);
  // The bad path is quoted in the message, which shows that the failure comes from --oriel-scope
  // and not from the valid id beside it.
  EXPECT_NE(r.err.find("nonsense://x"), std::string::npos) << r.err;
}

TEST(HostNamespace, WordsAfterTheFirstGoInFront) {
  // The first word, "tessel", is dropped and "project" is put before the arguments, so the run
  // behaves like "tessel project lst" and gives the error of a word below a group.
  RunResult r = Fixture({"lst"}, {{"DOVARODOZEZI_PLUGIN_NAMESPACE", "tessel project"}});
  EXPECT_EQ(r.err, "FAILED\n'lst' is not a registered command. See 'tessel project help'.\n\n");
  r = Fixture({"list"}, {{"CINDRAL_PLUGIN_NAMESPACE", "tessel project"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("ran: tessel project list\n")) << r.out;
  // The newer variable wins; an empty one counts as unset.
  r = Fixture({"list"}, {{"DOVARODOZEZI_PLUGIN_NAMESPACE", "x  b\tc"}, {"CINDRAL_PLUGIN_NAMESPACE", "tessel project"}});
  // "job" and "ml" are within two edits of "b": the parser suggests them.
  EXPECT_EQ(r.err, CommandFailure("unknown command \"b\" for \"tessel\"\n\nDid you mean this?\n\tjob\n\tml\n"));
  r = Fixture({"list"}, {{"DOVARODOZEZI_PLUGIN_NAMESPACE", ""}, {"CINDRAL_PLUGIN_NAMESPACE", "tessel project"}});
  EXPECT_EQ(r.status, 0);
  // The plug-in's own namespace alone adds nothing.
  EXPECT_EQ(Tessel({}, {{"DOVARODOZEZI_PLUGIN_NAMESPACE", "tessel"}}).out, kRootHelp);
}

TEST(Metadata, SendMetadata) {
  RunResult r = Tessel({"SendMetadata"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The record is compared as text, so the order of its keys counts as well. Just its two ends and
  // one group entry are fixed here; the part between grows with the groups, and the next test
  // checks its order. The program's own namespace comes first, with an empty parent.
  EXPECT_TRUE(r.out.starts_with(
      R"({"Name":"tessel","Aliases":null,"Version":{"Major":1,"Minor":4,"Build":34},"MinCliVersion":{"Major":0,"Minor":0,"Build":0},"Namespaces":[{"ParentName":"","Name":"tessel","Aliases":null,"Description":"Velorin Oriel Command Line Interface","Stage":""},)"))
      << r.out;
  EXPECT_NE(r.out.find(R"({"ParentName":"tessel","Name":"config","Aliases":null,"Description":"Manage Configuration","Stage":""})"),
            std::string::npos);
  EXPECT_TRUE(r.out.ends_with(
      R"({"Namespace":"tessel","Name":"help","Alias":"","Aliases":null,"Description":"Show help","Usage":"help [command]","Flags":null,"Hidden":true,"Stage":""},{"Namespace":"tessel","Name":"--version","Alias":"","Aliases":["-v"],"Description":"","Usage":"","Flags":null,"Hidden":true,"Stage":""}],"SDKVersion":{"Major":1,"Minor":0,"Build":0},"DelegateBashCompletion":false,"PrivateEndpointSupported":false,"IsAccessFromVPC":false,"IsCobraPlugin":true})"))
      << r.out;

  // Anything but the one exact word is an ordinary run.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sendmetadata"}, {"SendMetadata "}, {"SendMetadata", "x"}}) {
    // A different case, a trailing space or a second argument each turn the word into an unknown
    // command.
    RunResult o = Tessel(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.err.starts_with("FAILED\nError executing command:\nunknown command")) << o.err;
  }
}

TEST(Metadata, TreeOrderFlagsAndSwitches) {
  RunResult r = Fixture({"SendMetadata"}, {{"TESSEL_ENABLE_GAUGEWELL", "1"}});
  ASSERT_EQ(r.status, 0);
  auto parsed = json::Parse(r.out);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  std::vector<std::string> namespaces, commands;
  for (const auto& n : parsed->Find("Namespaces")->as_array()) {
    // Parent and name are joined with a bar, so the program itself reads "|tessel" and the member
    // group "tessel project|member".
    std::string entry = n.Find("ParentName")->as_string() + "|" + n.Find("Name")->as_string();
    // The config group's own namespaces are not what this test looks at.
    if (!entry.starts_with("tessel config|") && entry != "tessel|config") namespaces.push_back(entry);
  }
  // Both pointers lead into the parsed record and are used after the loop. The record has to
  // outlive them, and the loop has to bind its element by reference, since a copy would be gone by
  // then. They stay null if the command is not found, which the assertions further down catch.
  const json::Value* list_flags = nullptr;
  const json::Value* update_flags = nullptr;
  for (const auto& c : parsed->Find("Commands")->as_array()) {
    std::string path = c.Find("Namespace")->as_string() + " " + c.Find("Name")->as_string();
    if (path.starts_with("tessel config ")) continue;
    commands.push_back(path);
    if (path == "tessel project list") list_flags = c.Find("Flags");
    if (path == "tessel project update") update_flags = c.Find("Flags");
  }
  // A group's namespace comes after those of its sub-groups (the fixture's project tree is
  // the one looked at; the real groups around it grow).
  std::vector<std::string> project_namespaces;
  for (const auto& n : namespaces) {
    if (n == "|tessel" || n.find("project") != std::string::npos) project_namespaces.push_back(n);
  }
  EXPECT_EQ(project_namespaces, (std::vector<std::string>{"|tessel", "tessel project|member", "tessel|project"}));
  // The member commands stand between update and create, at the place of their sub-group in the
  // project help, not at the end of the list.
  const std::vector<std::string> want_project = {
      "tessel project list",        "tessel project get",    "tessel project update",
      "tessel project member list", "tessel project member get", "tessel project create",
      "tessel project delete"};
  ASSERT_GE(commands.size(), want_project.size() + 2);
  EXPECT_TRUE(commands.front().starts_with("tessel asset")) << commands.front();
  auto first = std::find(commands.begin(), commands.end(), want_project.front());
  ASSERT_NE(first, commands.end());
  // Makes the range and the index below valid: they read the seven expected commands and the one
  // after them, so at least eight must remain from the first match on. The cast keeps the
  // comparison between signed values.
  ASSERT_GE(commands.end() - first, static_cast<std::ptrdiff_t>(want_project.size() + 1));
  EXPECT_EQ(std::vector<std::string>(first, first + want_project.size()), want_project);
  EXPECT_TRUE(first[want_project.size()].starts_with("tessel space")) << first[want_project.size()];
  // The skerry group is in the record because its switch, TESSEL_ENABLE_GAUGEWELL, was set for
  // this run.
  EXPECT_NE(std::find(commands.begin(), commands.end(), "tessel skerry data-mart list"), commands.end());
  EXPECT_EQ(commands.back(), "tessel --version");

  // Own options, the hidden output pair and the group's persistent options; no root options.
  ASSERT_NE(list_flags, nullptr);
  // Each option becomes one short word: "limit=" takes a value, "q,quiet" has a short form and
  // takes none. The order follows the long names, which puts "j,jmes-query=" before "limit=". The
  // output file pair is marked hidden here although the command's help lists it.
  std::vector<std::string> names;
  for (const auto& f : list_flags->as_array()) {
    names.push_back(f.Find("Name")->as_string() + (f.Find("HasValue")->as_bool() ? "=" : "") +
                    (f.Find("Hidden")->as_bool() ? " hidden" : ""));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"j,jmes-query=", "limit=", "output=", "output-file= hidden",
                                             "output-path= hidden", "q,quiet", "start="}));
  ASSERT_NE(update_flags, nullptr);
  // The check inside the loop runs when the option is found, so this mark is needed to fail the
  // test if async is missing altogether.
  bool async_seen = false;
  for (const auto& f : update_flags->as_array()) {
    if (f.Find("Name")->as_string() == "async") {
      async_seen = true;
      EXPECT_FALSE(f.Find("HasValue")->as_bool());
    }
  }
  EXPECT_TRUE(async_seen);
  // No line break after the record.
  EXPECT_EQ(r.out.back(), '}');
}

TEST(Metadata, EscapesHtmlCharacters) {
  RunResult r = Fixture({"SendMetadata"});
  EXPECT_NE(r.out.find(R"("Description":"The catalog ID (\u003cid\u003e \u0026 more).")"), std::string::npos);
  EXPECT_EQ(r.out.find('<'), std::string::npos);
}

}  // namespace
}  // namespace tessel::testing
