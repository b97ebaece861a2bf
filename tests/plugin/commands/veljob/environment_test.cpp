// The variable commands' readers in process (VelParams files, name lists, parameter files) and
// the rule that every variable operation takes a new environments client from the package's
// activated service.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "clisdk/cindral/terminal/ui.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/commands/environmentv2/environmentv2_commands.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/veljob/workspace/environment.h"
#include "plugin/commands/veljob/frame/params.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

using Vars = std::map<std::string, std::string>;
using fake::Answer;

// ReadVelParams gives back the map and appends its complaints to the text passed in, so a file can
// yield variables and messages at once. A line of [EnvVarDefns] is split at backslashes: the first
// field is the name, the fourth the type and the fifth the value.
TEST(VelParams, SectionsTypesAndMessages) {
  struct Case {
    std::string name;
    std::string text;
    Vars vars;
    // The complaints stand in line order with nothing between them, which is why the expected
    // texts run together.
    std::string messages;
  };
  // A number that cannot be read still sets its variable: 99999999999999999999 is past the 64-bit
  // range and is held at 9223372036854775807, "x" and "1.5" become 0, and each leaves a message.
  // An unknown type leaves the message but no variable. In the settings sections blanks around '='
  // are kept ("A = 1" gives "A " with " 1"), an empty value is dropped without a message, and a
  // second '=' makes the line unreadable.
  const Case cases[] = {
      {"texts, quotes at both ends removed", "[EnvVarDefns]\n\"P\"\\d\\x\\FilePath\\\"/a \"b\" c\"\nL\\d\\x\\List/Items\\\"\"a,b\"\"\n"
                                            "D\\d\\x\\DirPath+\\/d\nS\\d\\x\\String\\ keep \n",
       {{"P", "/a \"b\" c"}, {"L", "a,b"}, {"D", "/d"}, {"S", " keep"}}, ""},
      {"numbers", "[EnvVarDefns]\nN\\d\\x\\Number\\ 7 \nM\\d\\x\\Numeric\\\"-12\"\nB\\d\\x\\Number\\99999999999999999999\n"
                  "X\\d\\x\\Number\\x\nY\\d\\x\\Number\\1.5\n",
       {{"N", "7"}, {"M", "-12"}, {"B", "9223372036854775807"}, {"X", "0"}, {"Y", "0"}},
       "Unable to process B in [EnvVarDefns]Unable to process X in [EnvVarDefns]Unable to process Y in [EnvVarDefns]"},
      {"floats", "[EnvVarDefns]\nF\\d\\x\\Float\\1000000\nG\\d\\x\\Float\\0.000015\nH\\d\\x\\Float\\123456\n"
                 "I\\d\\x\\Float\\0.5\nJ\\d\\x\\Float\\1e999\nK\\d\\x\\Float\\-1e999\nE\\d\\x\\Float\\abc\n",
       {{"F", "1e+06"}, {"G", "1.5e-05"}, {"H", "123456"}, {"I", "0.5"}, {"J", "+Inf"}, {"K", "-Inf"}, {"E", "0"}},
       "Unable to process J in [EnvVarDefns]Unable to process K in [EnvVarDefns]Unable to process E in [EnvVarDefns]"},
      {"booleans", "[EnvVarDefns]\nA\\d\\x\\Boolean\\1\nB\\d\\x\\Boolean\\True\nC\\d\\x\\Boolean\\F\nD\\d\\x\\Boolean\\yes\n",
       {{"A", "true"}, {"B", "true"}, {"C", "false"}, {"D", "false"}}, "Unable to process D in [EnvVarDefns]"},
      {"unknown type and short lines, first field with its quotes",
       "[EnvVarDefns]\n\"Q\"\\d\\x\\Color\\red\n\"R\"\\d\\x\n\\\n",
       {}, "Unable to process \"Q\" in [EnvVarDefns]Unable to process \"R\" in [EnvVarDefns]Unable to process  in [EnvVarDefns]"},
      {"lines before the first header; unknown headers keep the section",
       "A=1\n[Other]\nB=2\n[PROJECT]\nC=3\n[Other]\nD=4\n", {{"C", "3"}, {"D", "4"}}, ""},
      {"settings sections", "[InternalSettings]\nA = 1\nB=\nC=b=c\nD\n[AUTO-PURGE]\nE=5\n",
       {{"A ", " 1"}, {"E", "5"}},
       "Unable to process C=b=c in [PROJECT/InternalSettings/AUTO-PURGE] sectionUnable to process D in "
       "[PROJECT/InternalSettings/AUTO-PURGE] section"},
      {"values", "[EnvVarValues]\n\"V\"\\x\\\"w\"\nA\\b\nA\\b\\c\\d\n", {{"V", "w"}},
       "Unable to process A\\b in [EnvVarValues] sectionUnable to process A\\b\\c\\d in [EnvVarValues] section"},
      {"a later line replaces, across sections", "[PROJECT]\nA=1\n[EnvVarValues]\nA\\x\\2\n", {{"A", "2"}}, ""},
      {"a header followed by a tab is no header", "[PROJECT]\nA=1\n[EnvVarValues]\t\nB=2\n", {{"A", "1"}, {"B", "2"}},
       "Unable to process [EnvVarValues]\t in [PROJECT/InternalSettings/AUTO-PURGE] section"},
      {"carriage returns: a lone one is a line of its section", "\r\n[PROJECT]\r\nA=1\r\n\r\n", {{"A", "1"}},
       "Unable to process  in [PROJECT/InternalSettings/AUTO-PURGE] section"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string messages;
    EXPECT_EQ(ReadVelParams(c.text, messages), c.vars);
    EXPECT_EQ(messages, c.messages);
  }
}

class Files : public ::testing::Test {
 protected:
  // The temporary stream closes at the end of its statement, so the text is on disk before the
  // path is returned. Binary mode keeps "\r\n" as written. A name used again replaces the earlier
  // file.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = home_.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  fake::TempHome home_;
};

// The file's names come first and the given items after them. A line is trimmed before it is
// judged, so an indented "# B" is still a comment and "\tC \r" gives C.
TEST_F(Files, ReadArray) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"a JSON array of texts", R"(["A", "B c"])", {"A", "B c", "X"}},
      {"lines, comments and empty ones skipped", "A\n  # B\n\n\tC \r\n#D\n", {"A", "C", "X"}},
      {"an array holding no text is read as lines", "[1]\n", {"[1]", "X"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto names = readArray({"X"}, Write("names", c.text));
    ASSERT_TRUE(names) << names.error().message();
    EXPECT_EQ(*names, c.names);
  }
  // An empty path means no file. Names given twice stay twice; the delete command's message for a
  // repeated name rests on that.
  auto only = readArray({"X", "X"}, "");
  ASSERT_TRUE(only);
  EXPECT_EQ(*only, (std::vector<std::string>{"X", "X"}));
  // The text after "error: " is the reason for the failure and is left open here.
  auto missing = readArray({}, home_.path() + "/none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("Error opening file: " + home_.path() + "/none, error: "))
      << missing.error().message();
}

// Items are laid over the file's entries and are held as texts, while a JSON file's values keep
// their kinds.
TEST_F(Files, ReadParams) {
  // The quotes go first and the blanks inside them after, so "\" item \"" ends as item.
  auto json = readParams({"B=\" item \""}, Write("p.json", R"({"A":5,"B":"file","C":[1]})"));
  ASSERT_TRUE(json);
  EXPECT_EQ(json::ToCompact(json->at("A")), "5") << "a JSON file keeps the value's kind";
  EXPECT_EQ(json->at("B").as_string(), "item") << "items replace file entries";
  EXPECT_TRUE(json->at("C").is_array());
  // A file holding the JSON null counts as an empty set and is no failure.
  auto null = readParams({}, Write("n.json", "null"));
  ASSERT_TRUE(null);
  EXPECT_TRUE(null->empty());
  // The split is at the first '=', so B=1=2 gives B the value 1=2.
  auto lines = readParams({}, Write("p.txt", " \"A\" = \" x \" \n# c\nB=1=2\n"));
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->at("A").as_string(), "x");
  EXPECT_EQ(lines->at("B").as_string(), "1=2");
  // One malformed item fails the whole call, even with a good one before it.
  auto bad = readParams({"A=1", "nothing"}, "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Invalid input format, expecting 'k=v' but found: nothing");
}

// The variable operations read the package's activated service at each call: a shared client
// would still go to the first platform.
TEST(EnvVarClients, OneClientPerOperation) {
  fake::TempHome home;
  fake::Platform first, second;
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());
  // The first platform answers just the read and the second just the write, so a client kept from
  // the read would send the PATCH where no route takes it.
  first.AddRoute("GET", "/v2/environments/e-1",
                 {Answer::Json(200, R"({"metadata":{"asset_id":"e-1"},"entity":{"environment":{"environment_variables":{"A":"1"}}}})")});
  second.AddRoute("PATCH", "/v2/environments/e-1", {Answer::Json(200, "{}")});
  std::istringstream in;
  std::ostringstream sink;
  ::tessel::utils::ExtendedUtils u(clisdk::terminal::NewUI(in, sink, sink));
  // Points the package at the given platform: its state is dropped, then the service is set up
  // from a profile holding that platform's URL. The configuration is local to the call, while the
  // utilities are captured by reference and outlive both activations.
  auto activate = [&](const fake::Platform& p) {
    environmentv2::ResetPackageState();
    sdk::config::Configuration config = test_support::OneProfile(p.http_url());
    environmentv2::InitServiceOrDie(config, u, u);
  };
  activate(first);
  auto vars = getEnvVars("p-1", "", "e-1");
  ASSERT_TRUE(vars) << vars.error().message();
  EXPECT_EQ(vars->at("A").as_string(), "1");
  activate(second);
  // The set read from the first platform is written to the second unchanged, so the body checked
  // below is also proof of the round trip.
  ASSERT_TRUE(updateEnvVars("p-1", "", "e-1", *vars));
  // The exact counts matter: a write gone to the first platform would show here as a second
  // request.
  ASSERT_EQ(first.Requests().size(), 1u);
  EXPECT_EQ(first.Requests()[0].target, "/v2/environments/e-1?project_id=p-1");
  ASSERT_EQ(second.Requests().size(), 1u);
  EXPECT_EQ(second.Requests()[0].body, R"({"/entity/environment/environment_variables":{"A":"1"}})" "\n");
  // An empty set goes out as an empty object.
  ASSERT_TRUE(updateEnvVars("p-1", "", "e-1", {}));
  EXPECT_EQ(second.Requests().back().body, R"({"/entity/environment/environment_variables":{}})" "\n");
  // The package state and the properties outlive a test in this process, so they are cleared for
  // whichever test runs next.
  environmentv2::ResetPackageState();
  lib::props::Clear();
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
