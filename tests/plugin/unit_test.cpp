// The command core's pure pieces: the rewriting of parser errors, the program version
// numbers, scope extraction on a command built here, and the help layout rules.
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/cli/command.h"
#include "lib/cli/used_value.h"
#include "plugin/commands/groups.h"
#include "plugin/commands/root.h"
#include "plugin/commands/scope.h"
#include "plugin/version/version.h"

namespace tessel::plugin {
namespace {

using lib::cli::Command;
using lib::cli::FlagSpec;

// The pattern's literal parts cut the text, and what lies between them comes back in order. With
// "unknown shorthand flag: " and " in " as cuts, "'q' in -qz" gives two pieces. Empty pieces are
// left out, so a bare "unknown flag: " gives an empty list.
TEST(Extract, Pieces) {
  struct Case {
    std::string pattern, text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"unknown shorthand flag: {} in {}", "unknown shorthand flag: 'q' in -qz", {"'q'", "-qz"}},
      {"required flag(s) {} not set", R"(required flag(s) "a", "b" not set)", {R"("a", "b")"}},
      {"unknown flag: {}", "unknown flag: --frob", {"--frob"}},
      // A value holding a literal piece is cut there as well.
      {"unknown shorthand flag: {} in {}", "unknown shorthand flag: 'x' in -a in b", {"'x'", "-a", "b"}},
      {"unknown flag: {}", "unknown flag: ", {}},
      {"{}", "anything", {"anything"}},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::extract(c.pattern, c.text), c.want) << c.text;
}

// Most inputs come back with the same text, since the rewritten form has the same wording. The
// three short inputs show that a rewrite happens: "unknown flag:--x" gains a blank, and a missing
// second piece leaves the text ending in " in ".
TEST(TranslateParserError, RewritesTheFourParserTexts) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {R"(required flag(s) "name", "tags" not set)", R"(required flag(s) "name", "tags" not set)"},
      {"flag needs an argument: --output", "flag needs an argument: --output"},
      {"flag needs an argument: 'o' in -o", "flag needs an argument: 'o' in -o"},
      {"unknown shorthand flag: 'v' in -v", "unknown shorthand flag: 'v' in -v"},
      {"unknown flag: --frob", "unknown flag: --frob"},
      // Too few pieces: the message still reads sensibly.
      {"unknown shorthand flag: 'v'", "unknown shorthand flag: 'v' in "},
      {"unknown flag:", "unknown flag: "},
      {"unknown flag:--x", "unknown flag: --x"},
      // Anything else stays as it is, detail included.
      {R"(invalid argument "x" for "--limit" flag: parse error)", R"(invalid argument "x" for "--limit" flag: parse error)"},
      {"unknown command \"frob\" for \"tessel\"", "unknown command \"frob\" for \"tessel\""},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::translateParserError(Error(c.in)).message(), c.want) << c.in;
  // A status without an error passes through as a success, so callers can hand over a parse result
  // unchecked.
  EXPECT_TRUE(commands::translateParserError(Status(Ok())).has_value());
}

TEST(PluginVersion, Numbers) {
  // This text and the numbers on the next line must change together with the program version.
  EXPECT_EQ(version::TesselVersion, "1.4.34");
  EXPECT_EQ(version::GetPluginVersion(), (version::PluginVersion{1, 4, 34}));
  // message and error are compared just for cases without a wanted version; for the others they
  // stay empty.
  struct Case {
    std::string text;
    std::optional<version::PluginVersion> want;
    std::string message, error;
  };
  const Case cases[] = {
      {"2.0.7-rc1", version::PluginVersion{2, 0, 7}, "", ""},
      {"10.20.30", version::PluginVersion{10, 20, 30}, "", ""},
      {"2.0", std::nullopt, R"(Malformed plugin version string: "2.0")", "Expected format: <major>.<minor>.<build>"},
      {"", std::nullopt, R"(Malformed plugin version string: "")", "Expected format: <major>.<minor>.<build>"},
      {"x.0.7", std::nullopt, R"(Malformed plugin major version: "x.0.7")", R"(parsing "x": invalid syntax)"},
      {"2.x.7", std::nullopt, R"(Malformed plugin minor version: "2.x.7")", R"(parsing "x": invalid syntax)"},
      // The third piece keeps further dots.
      {"1.2.3.4", std::nullopt, R"(Malformed plugin build version: "1.2.3.4")", R"(parsing "3.4": invalid syntax)"},
      {"1.2.99999999999999999999", std::nullopt, R"(Malformed plugin build version: "1.2.99999999999999999999")",
       R"(parsing "99999999999999999999": value out of range)"},
  };
  for (const auto& c : cases) {
    auto got = version::ParsePluginVersion(c.text);
    if (c.want) {
      // The fatal form stops the test here, since the next line reads the value.
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().message, c.message);
      EXPECT_EQ(got.error().error, c.error);
    }
  }
}

// A command with the given scope options and --oriel-scope, parsed from `args`.
struct ScopeCommand {
  // The failures are recorded with EXPECT because the fatal assertions of the test library cannot
  // be used in a constructor. Each flag is therefore checked again before it is marked.
  explicit ScopeCommand(std::vector<std::string> scope_flags, bool optional = false) {
    // A flag without "-id" names its scope by name, as the job tool's --space does.
    for (const auto& name : scope_flags) {
      auto added = cmd.AddFlag({.name = name});
      EXPECT_TRUE(added.has_value());
      // "space" gets the mark and "space-id" does not: a scope given by name cannot be told from
      // the option's name alone.
      if (added && !name.ends_with("-id")) lib::cli::Mark(**added, lib::cli::kScopeAnnotation);
    }
    auto scope = cmd.AddFlag({.name = "oriel-scope"});
    EXPECT_TRUE(scope.has_value());
    if (scope) lib::cli::Mark(**scope, lib::cli::kUnquotedAnnotation);
    // Turns a missing scope from an error into an empty result, as the two "missing" cases below
    // show.
    if (optional) cmd.SetAnnotation("velorin_tessel_oriel_scope_required", "false");
  }
  // Though declared after the constructor, it is initialized before the constructor's body runs,
  // so flags can be added there.
  Command cmd{"get"};
};

// Runs the whole order of choice: an ID option wins, then a scope given by name, then the
// --oriel-scope path, then the environment. An ID does not hide a malformed path, which still
// fails.
TEST(ExtractOrielScope, Precedence) {
  // The outcome is picked by three fields: a non-empty want_error expects a failure, want_scope
  // "none" expects success without a scope, and otherwise the scope's IDs are checked.
  struct Case {
    std::string name;
    std::vector<std::string> flags;  // declared scope options
    std::vector<std::string> args;
    std::string env;  // ORIEL_SCOPE
    bool optional;
    std::string want_scope;  // OrielScope::String(), or "none"
    std::string want_error;
    std::string filled;  // "<flag>=<value>" set from the path
  };
  const std::string id = "7bccdda4-9752-4f37-868e-891de6c48135";
  const std::string project_path = "oriel://default-context/projects/" + id;
  const std::string space_path = "oriel://default-context/spaces/" + id;
  const std::string catalog_path = "oriel://default-context/catalogs/" + id;
  // The order matters for the error texts, which list the declared options as "space-id",
  // "project-id".
  const std::vector<std::string> both = {"space-id", "project-id"};
  const std::vector<std::string> all = {"space-id", "project-id", "catalog-id"};
  const Case cases[] = {
      {"id option", both, {"--project-id", "P"}, "", false, "", "", ""},
      {"space wins over project", both, {"--project-id", "P", "--space-id", "S"}, "", false, "", "", ""},
      {"id option over a path of another kind", both, {"--project-id", "P", "--oriel-scope", space_path}, "", false, "",
       "", ""},
      {"path fills its option", both, {"--oriel-scope", project_path}, "", false, "", "", "project-id=" + id},
      {"double quotes", both, {"--oriel-scope", "\"" + project_path + "\""}, "", false, "", "", "project-id=" + id},
      {"single quotes and blanks", both, {"--oriel-scope", "' \t" + space_path + " \n'"}, "", false, "", "",
       "space-id=" + id},
      {"environment", both, {}, project_path, false, "", "", "project-id=" + id},
      {"environment ignored when an id is given", {"project-id"}, {"--space-id", "S", "--project-id", "P"}, space_path,
       false, "", "", ""},
      {"option over environment", both, {"--oriel-scope", space_path}, project_path, false, "", "", "space-id=" + id},
      {"malformed path with an id", both, {"--project-id", "P", "--oriel-scope", "nonsense://x"}, "", false, "",
       "Path (nonsense://x) format", ""},
      {"unsupported kind", both, {"--oriel-scope", catalog_path}, "", false, "",
       R"(this command is not supported for selected scope type "catalogs", expected: "spaces", "projects".)", ""},
      {"missing", both, {}, "", false, "",
       R"(neither flag(s) "space-id", "project-id", "oriel-scope" nor "ORIEL_SCOPE" environment variable set)", ""},
      {"missing but optional", both, {}, "", true, "none", "", ""},
      {"catalog", all, {"--catalog-id", "C"}, "", false, "", "", ""},
      {"a space by name keeps the environment out", {"space-id", "project-id", "space"}, {"--space", "Prod"},
       project_path, true, "none", "", ""},
      {"a space by name over a path", {"space-id", "project-id", "space"}, {"--space", "Prod", "--oriel-scope", project_path},
       "", true, "none", "", ""},
      {"a project by name over a path of another kind", {"space-id", "project-id", "project"},
       {"--project", "Alpha", "--oriel-scope", space_path}, "", true, "none", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty field clears the variable, so a value from the calling shell cannot slip into a
    // case that expects none.
    if (c.env.empty()) {
      ::unsetenv("ORIEL_SCOPE");
    } else {
      ::setenv("ORIEL_SCOPE", c.env.c_str(), 1);
    }
    ScopeCommand s(c.flags, c.optional);
    // "--space-id" given to a command without it is refused by parsing; only pass declared ones.
    std::vector<std::string> args;
    // Arguments are read as pairs of option and value, and substr(2) removes the leading dashes
    // for the lookup. In "environment ignored when an id is given", --space-id is not declared, so
    // that pair is dropped and --project-id P remains.
    for (std::size_t i = 0; i + 1 < c.args.size(); i += 2) {
      if (s.cmd.Lookup(c.args[i].substr(2)) != nullptr) {
        args.push_back(c.args[i]);
        args.push_back(c.args[i + 1]);
      }
    }
    // Extraction reads the parsed values and which options were changed, so parsing has to come
    // first.
    ASSERT_TRUE(s.cmd.ParseFlags(args).has_value());
    auto got = commands::extractOrielScope(s.cmd, {});
    ::unsetenv("ORIEL_SCOPE");
    if (!c.want_error.empty()) {
      ASSERT_FALSE(got.has_value());
      // A part of the message is enough, which lets the malformed path case leave the rest of the
      // text open.
      EXPECT_NE(got.error().message().find(c.want_error), std::string::npos) << got.error().message();
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // The result has two levels: the outer one says whether extraction succeeded, the inner one
    // whether there is a scope.
    if (c.want_scope == "none") {
      EXPECT_FALSE(got->has_value());
      // A scope given by name must not be mixed with an ID from elsewhere. With --space Prod
      // beside a project path, the path's ID may not turn up in project-id.
      for (const char* flag : {"space-id", "project-id"}) {
        if (s.cmd.Lookup(flag)) {
          EXPECT_EQ(s.cmd.Lookup(flag)->GetString(), "") << flag;
        }
      }
      continue;
    }
    ASSERT_TRUE(got->has_value());
    const auto& scope = **got;
    // The expected scope follows from the case: the filled option, else the first given id.
    std::string want_space, want_project, want_catalog;
    // Split at the equals sign: "project-id=7bcc..." gives the option's name and the ID it must
    // hold.
    if (!c.filled.empty()) {
      auto eq = c.filled.find('=');
      std::string flag = c.filled.substr(0, eq), value = c.filled.substr(eq + 1);
      (flag == "space-id" ? want_space : flag == "project-id" ? want_project : want_catalog) = value;
      EXPECT_EQ(s.cmd.Lookup(flag)->GetString(), value);
      // The option has to look as if the user had typed it, value and changed mark alike.
      EXPECT_TRUE(s.cmd.Changed(flag));
    } else {
      // Tried in the order space, project, catalog, stopping at the first with a value. With P and
      // S both given, just the space is expected, although project-id still holds P.
      for (const char* flag : {"space-id", "project-id", "catalog-id"}) {
        if (s.cmd.Lookup(flag) && !s.cmd.Lookup(flag)->GetString().empty()) {
          std::string v = s.cmd.Lookup(flag)->GetString();
          (std::string(flag) == "space-id" ? want_space : std::string(flag) == "project-id" ? want_project : want_catalog) = v;
          break;
        }
      }
    }
    // All three IDs are compared, so one that should have lost shows up as well.
    EXPECT_EQ(scope.SpaceID, want_space);
    EXPECT_EQ(scope.ProjectID, want_project);
    EXPECT_EQ(scope.CatalogID, want_catalog);
  }
}

TEST(ExtractOrielScope, EnvironmentValueIsTakenAsItIs) {
  // Blanks around ORIEL_SCOPE reach the path parser unchanged (and make it fail), unlike the option.
  ::setenv("ORIEL_SCOPE", " oriel://default-context/projects/1 ", 1);
  ScopeCommand s({"project-id"});
  auto got = commands::extractOrielScope(s.cmd, {});
  ::unsetenv("ORIEL_SCOPE");
  ASSERT_FALSE(got.has_value());
  // The blanks appear inside the parentheses of the message, which proves that they reached the
  // parser. The same kind of padding around the option's value is accepted in the table above.
  EXPECT_NE(got.error().message().find("Path ( oriel://default-context/projects/1 ) format"), std::string::npos) << got.error().message();
}

// A project path fills project-id and takes the other scope options off the command, so looking
// them up gives null. Options that name no scope keep both value and changed mark.
TEST(SetScopeFlagValue, KeepsOtherOptionsAndOnlyTheMatchingScopeOption) {
  Command cmd("get");
  for (const char* name : {"space-id", "project-id", "catalog-id", "name"}) ASSERT_TRUE(cmd.AddFlag({.name = name}));
  // space-id is given a value first, to show that even an option already in use is removed.
  ASSERT_TRUE(cmd.ParseFlags({"--space-id", "S", "--name", "n"}).has_value());
  auto path = sdk::common::orielpath::ParseOrielPath("oriel://default-context/projects/P1");
  ASSERT_TRUE(path.has_value());
  // The call gets the address of the parsed path, which stays alive in this test until the checks
  // are done.
  ASSERT_TRUE(commands::SetScopeFlagValue(cmd, &*path).has_value());
  EXPECT_EQ(cmd.Lookup("space-id"), nullptr);
  EXPECT_EQ(cmd.Lookup("catalog-id"), nullptr);
  ASSERT_NE(cmd.Lookup("project-id"), nullptr);
  EXPECT_EQ(cmd.Lookup("project-id")->GetString(), "P1");
  EXPECT_TRUE(cmd.Changed("project-id"));
  EXPECT_TRUE(cmd.Changed("name"));
  EXPECT_EQ(cmd.Lookup("name")->GetString(), "n");
}

// A name matches as a whole: the alias "proj" fits, the prefix "projec" does not, and neither does
// the full use line, of which the first word alone is the name.
TEST(Namespace, NamesAndAliases) {
  Command root("tessel");
  auto group = std::make_unique<Command>("project [command]");
  group->SetAliases({"proj"});
  // The parent takes ownership and the returned pointer is kept for the checks, so root has to
  // outlive it.
  Command* project = root.AddCommand(std::move(group));
  Command* member = project->AddCommand(std::make_unique<Command>("member"));
  EXPECT_TRUE(commands::isNamespaceCommand("project", *project));
  EXPECT_TRUE(commands::isNamespaceCommand("proj", *project));
  EXPECT_FALSE(commands::isNamespaceCommand("projec", *project));
  EXPECT_FALSE(commands::isNamespaceCommand("project [command]", *project));
  // Names are joined from the root down, without the "[command]" part of the use line.
  EXPECT_EQ(commands::getFullNamespace(*member), "tessel project member");
  EXPECT_EQ(commands::getFullNamespace(root), "tessel");
}

// Users learn of a switched group from the README alone.
TEST(GroupSwitches, TheReadmeNamesEverySwitchOfTheTable) {
  // The test needs this variable to find the README. Without it the test fails and is not skipped.
  const char* root = std::getenv("TESSEL_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  std::ifstream in(std::string(root) + "/README.md");
  ASSERT_TRUE(in) << "README.md";
  std::stringstream text;
  text << in.rdbuf();
  for (const commands::GroupSpec& g : commands::ServiceGroups()) {
    // Groups without a switch variable need no entry.
    if (g.switch_var.empty()) continue;
    // Builds the exact form looked for: the variable in backquotes, then an open parenthesis and
    // the group's name in backquotes. The closing parenthesis is left out, so the README may add
    // more behind the name.
    const std::string entry = "`" + std::string(g.switch_var) + "` (`" + std::string(g.name) + "`";
    EXPECT_NE(text.str().find(entry), std::string::npos) << entry;
  }
}

// Root help lists the groups from the table before they are built: the stand-ins must show
// what the built groups show, and naming one group builds that group alone.
TEST(DeferredGroups, StandInsMatchTheBuiltGroups) {
  // The switches are set before the root command is asked for, so groups behind a switch can take
  // part too. They stay set for the rest of the process.
  for (const commands::GroupSpec& g : commands::ServiceGroups())
    if (!g.switch_var.empty()) setenv(std::string(g.switch_var).c_str(), "1", 1);
  Command& root = commands::rootCommand();
  struct Shown {
    std::string name;
    std::vector<std::string> aliases;
    std::string short_desc;
    bool available;
    bool help_topic;
  };
  auto shown = [](const Command& c) {
    return Shown{c.name(), c.aliases(), std::string(c.short_desc()), c.IsAvailableCommand(),
                 c.IsAdditionalHelpTopicCommand()};
  };
  // Names are collected, not pointers, since the loop below replaces the children one after
  // another.
  std::vector<std::string> deferred;
  for (const auto& c : root.children()) {
    if (c->deferred()) deferred.push_back(c->name());
  }
  ASSERT_GE(deferred.size(), 4u);  // config, asset, project, space, ...

  for (const std::string& name : deferred) {
    SCOPED_TRACE(name);
    Command* stand_in = root.FindChild(name);
    const Shown before = shown(*stand_in);
    std::size_t position = 0;
    while (root.children()[position].get() != stand_in) ++position;

    lib::cli::FindResult found = root.Find({name, "--help"});
    ASSERT_NE(found.command, nullptr);
    EXPECT_FALSE(found.command->deferred());
    // The built group takes the same place among the children, so the order in the root help does
    // not change.
    EXPECT_EQ(root.children()[position].get(), found.command);
    const Shown after = shown(*found.command);
    EXPECT_EQ(after.name, before.name);
    EXPECT_EQ(after.aliases, before.aliases);
    EXPECT_EQ(after.short_desc, before.short_desc);
    EXPECT_EQ(after.available, before.available);
    EXPECT_EQ(after.help_topic, before.help_topic);
    // The groups not named yet are still stand-ins.
    for (const std::string& other : deferred) {
      // The list is walked in the order of building, so the names before this one were built on
      // earlier turns. The check stops at the current name.
      if (other == name) break;
      EXPECT_FALSE(root.FindChild(other)->deferred());
    }
    // With three groups a, b and c, something is still deferred after a and after b, and nothing
    // after c. Building them all at the first lookup would fail this check on the first turn.
    bool later_deferred = false;
    for (const auto& c : root.children()) later_deferred |= c->deferred();
    EXPECT_EQ(later_deferred, name != deferred.back());
  }
}

}  // namespace
}  // namespace tessel::plugin
