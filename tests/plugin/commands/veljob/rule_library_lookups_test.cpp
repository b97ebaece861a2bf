// The rule and XML-library lookups in process, against the local platform, by the contracts
// the asset export and the inventory rely on: what getCustomRules gives on a failed or odd
// listing, which rule findRule matches and what it prints, and what findLibrary lists or finds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clisdk/cindral/terminal/ui.h"
#include "core/context.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/io/stdio.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/velderv3/velderv3_commands.h"
#include "plugin/commands/veljob/assets/libraries.h"
#include "plugin/commands/veljob/assets/rules.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/inprocess_fixture.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

using fake::Answer;

const ContextPtr kBg = core::Context::Background();
constexpr const char* kRulesPath = "/data_intg/v3/tidewell/rules";
constexpr const char* kLibrariesPath = "/data_intg/v3/schema_libraries";

// Two customized rules of one name, at a location and at the same location with "/", one at a
// longer location, an uncustomized one, and a folder node beside them.
constexpr const char* kTree = R"({"children":[
  {"type":"folder","children":[
    {"type":"rule","label":"R","id":"plain","location":"Customized Standardization Rules/A"},
    {"type":"rule","label":"S","id":"slash","location":"Customized Standardization Rules/B/"},
    {"type":"rule","label":"R","id":"deeper","location":"Customized Standardization Rules/A/x"},
    {"type":"folder","label":"F","location":"Customized Standardization Rules/A"}]},
  {"type":"rule","label":"R","id":"other","location":"Other Standardization Rules/A"}]})";

class RuleLibraryLookups : public InProcessVelJob {
 protected:
  static void SetUpTestSuite() {
    // The lookups under test go through the velderv3 service, so it is set up here along with the
    // platform.
    Start([](sdk::config::Configuration& c, ::tessel::utils::ExtendedUtils& u) {
      velderv3::InitServiceOrDie(c, u, u);
    });
  }
  void SetUp() override {
    // Tests start with the sample tree as the rules listing. One that needs another answer
    // registers the same path again, and the newer answer takes the place of this one.
    platform_->Clear();
    platform_->AddRoute("GET", kRulesPath, {Answer::Json(200, kTree)});
  }
  // What `f` printed on standard output.
  template <class F>
  static std::string Printed(F&& f) {
    // Output written through lib::io may still sit in its buffer when f returns. It is flushed
    // before the capture is read, or it would be missing here and could turn up in a later
    // capture.
    testing::internal::CaptureStdout();
    f();
    (void)lib::io::FlushOut();
    return testing::internal::GetCapturedStdout();
  }
  // Builds one entry of the libraries listing. An empty folder leaves the member out altogether,
  // which differs from the "Nil" folder used below. The arguments are pasted in without escaping,
  // so they must not contain quotes or backslashes.
  static std::string Library(const std::string& id, const std::string& name, const std::string& folder) {
    const std::string member = folder.empty() ? "" : R"("folder":")" + folder + R"(",)";
    return "{" + member + R"("metadata":{"asset_id":")" + id + R"(","name":")" + name + R"("}})";
  }

};

TEST_F(RuleLibraryLookups, CustomRulesOnly) {
  CustomRules custom = getCustomRules(kBg, "p-1", "");
  ASSERT_FALSE(custom.error) << custom.error->message();
  std::vector<std::string> seen;
  // The expected list relies on the locations coming in sorted order, "A" before "A/x" before
  // "B/". Rules inside folders are found, folder nodes are not listed themselves, and a location
  // keeps its trailing slash as stored.
  for (const auto& [location, list] : custom.rules) {
    ASSERT_FALSE(list.empty());
    for (const auto& rule : list) seen.push_back(location + " " + rule.ID.value_or("?"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Customized Standardization Rules/A plain",
                                            "Customized Standardization Rules/A/x deeper",
                                            "Customized Standardization Rules/B/ slash"}));
  // The nested tree comes from a single request; folders are not fetched one by one.
  ASSERT_EQ(platform_->Requests().size(), 1u);
  EXPECT_EQ(platform_->Requests()[0].target, std::string(kRulesPath) + "?project_id=p-1");

  // A space scope goes as space_id; an answer other than 200 is an empty map without error; a
  // failed listing an empty map with it.
  platform_->Clear();
  // The body is the same full tree as before, so the empty result can come only from the status:
  // 203 counts as a success but is not 200.
  platform_->AddRoute("GET", kRulesPath, {Answer::Json(203, kTree)});
  custom = getCustomRules(kBg, "", "s-1");
  EXPECT_FALSE(custom.error);
  EXPECT_TRUE(custom.rules.empty());
  EXPECT_EQ(platform_->Requests()[0].target, std::string(kRulesPath) + "?space_id=s-1");
  platform_->AddRoute("GET", kRulesPath, {Answer::Json(500, R"({"errors":[{"message":"down"}]})")});
  custom = getCustomRules(kBg, "p-1", "");
  ASSERT_TRUE(custom.error);
  EXPECT_TRUE(custom.rules.empty());
}

TEST_F(RuleLibraryLookups, FindRuleMatches) {
  struct Case {
    std::string name, location;
    std::string id;  // empty: no match
  };
  // The slash is forgiven in one direction. A rule stored at "B/" is found by "B" and by "B/", but
  // one stored at "A" is not found by "A/". The location has to match as a whole, so asking for
  // "A" gives "plain" and not "deeper" from "A/x". A rule outside the customized locations is not
  // found even by its exact name and location.
  const Case cases[] = {
      {"R", "Customized Standardization Rules/A", "plain"},
      {"S", "Customized Standardization Rules/B", "slash"},
      {"S", "Customized Standardization Rules/B/", "slash"},
      {"R", "Customized Standardization Rules/A/", ""},
      {"R", "Other Standardization Rules/A", ""},
      {"", "Customized Standardization Rules/A", ""},
      {"R", "rule-set", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " at " + c.location);
    Result<sdk::velderv3::QualityFolder> found;
    const std::string out = Printed([&] { found = findRule(kBg, "p-1", "", c.name, c.location); });
    if (c.id.empty()) {
      ASSERT_FALSE(found);
      // The returned error names just the rule; the location that was searched appears only in the
      // printed line.
      EXPECT_EQ(found.error().message(), "Failed to find the Velder Rule " + c.name);
      EXPECT_EQ(out, "Returned no match for rule " + c.name + " at location " + c.location + "\n");
    } else {
      ASSERT_TRUE(found) << found.error().message();
      EXPECT_EQ(found->ID, c.id);
      EXPECT_EQ(out, "");
    }
  }
  platform_->AddRoute("GET", kRulesPath, {Answer::Json(500, R"({"errors":[{"message":"down"}]})")});
  Result<sdk::velderv3::QualityFolder> failed;
  const std::string out =
      Printed([&] { failed = findRule(kBg, "p-1", "", "R", "Customized Standardization Rules/A"); });
  ASSERT_FALSE(failed);
  // A failed listing prints a different line from a search without a match, so the two can be told
  // apart in the output.
  EXPECT_TRUE(out.starts_with("Returned from getrules error  ")) << out;
}

TEST_F(RuleLibraryLookups, RuleLocationsCompleted) {
  // A location that already begins with the root's text is left alone, and the comparison takes no
  // notice of a slash after it: "RulesX" is not completed. It does distinguish upper and lower
  // case, so the spelling with a small "c" gets the root put in front.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Customized Standardization Rules"},
      {"Addr", "Customized Standardization Rules/Addr"},
      {"Customized Standardization Rules/Addr", "Customized Standardization Rules/Addr"},
      {"Customized Standardization RulesX", "Customized Standardization RulesX"},
      {"customized Standardization Rules", "Customized Standardization Rules/customized Standardization Rules"},
  };
  for (const auto& [given, sent] : cases) EXPECT_EQ(CustomRuleLocation(given), sent) << given;
}

TEST_F(RuleLibraryLookups, LibrariesFoundByFolderAndName) {
  // Two libraries share the name "x", one in folder "f" and one in none, so a lookup by name has
  // to tell them apart.
  platform_->AddRoute("GET", kLibrariesPath,
                      {Answer::Json(200, R"({"libraries":[)" + Library("1", "x", "f") + "," + Library("2", "x", "") +
                                             "," + Library("3", "a/b/c", "") + "," + Library("4", "y", "Nil") + "]}")});
  LibLookup all = ListLibraries(kBg, "p-1", "");
  ASSERT_FALSE(all.error);
  std::vector<std::string> names;
  for (const LibObject& o : all.items) names.push_back(o.ID + " " + o.Name + " [" + o.Folder + "]");
  // A folder goes in front of the listed name, giving "f/x". The folder "Nil" is treated as no
  // folder, so "y" is listed bare.
  EXPECT_EQ(names, (std::vector<std::string>{"1 f/x [f]", "2 x []", "3 a/b/c []", "4 y []"}));

  struct Case {
    std::string name, folder, id;  // id empty: not found
  };
  // A name with one slash is split, so "f/x" means "x" in "f". "a/b/c" is matched as a whole name,
  // and asking for "b" in "a" does not reach it. A plain "x" without a folder finds library 2,
  // which has none, and not library 1.
  const Case cases[] = {
      {"x", "", "2"}, {"f/x", "", "1"},  {"x", "f", "1"}, {"a/b/c", "", "3"},
      {"y", "", "4"}, {"y", "Nil", "4"}, {"x", "g", ""},  {"b", "a", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.folder);
    LibLookup found = findLibrary(kBg, "p-1", "", c.name, c.folder);
    if (c.id.empty()) {
      ASSERT_TRUE(found.error);
      EXPECT_EQ(found.error->message(), "Failed to find the XML Library " + c.name);
      continue;
    }
    ASSERT_FALSE(found.error) << found.error->message();
    ASSERT_EQ(found.items.size(), 1u);
    EXPECT_EQ(found.items[0].ID, c.id);
  }
  // No name left once "folder/" is split off selects nothing, whatever the folder: never the
  // listing's first library.
  const std::pair<std::string, std::string> nameless[] = {
      {"", ""}, {"", "f"}, {"", "nosuch"}, {"/", ""}, {"f/", ""}, {"f/", "f"},
  };
  for (const auto& [name, folder] : nameless) {
    SCOPED_TRACE("'" + name + "' in '" + folder + "'");
    LibLookup found = findLibrary(kBg, "p-1", "", name, folder);
    ASSERT_TRUE(found.error);
    // The text ends right after the blank even for "f/", so the message carries the name left
    // after the split and not the one that was passed.
    EXPECT_EQ(found.error->message(), "Failed to find the XML Library ");
  }
  // The sort key of a listed name.
  for (const auto& [name, key] : std::vector<std::pair<std::string, std::string>>{
           {"f/b", "b"}, {"x", "x"}, {"a/b/c", "a"}, {"/z", "z"}, {"", ""}})
    EXPECT_EQ(getName(name), key) << name;
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
