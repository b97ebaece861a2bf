// The project asset inventory in process against scripted routes of the local platform: the
// full build's eighteen fetchers, the rule-kind probe, failures that leave one kind empty, the
// selective lookups row by row, and the name and folder of rules and libraries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "clisdk/cindral/terminal/ui.h"
#include "core/authenticators.h"
#include "core/context.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/io/stdio.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "plugin/commands/velderv3/velderv3_commands.h"
#include "plugin/commands/veljob/assets/asset-report.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/inprocess_fixture.h"
#include "utils/extended_utils.h"
#include "wait_test_support.h"

namespace tessel::plugin::commands::veljob {
namespace {

using fake::Answer;

constexpr const char* kFlows = "/data_intg/v3/data_intg_flows";
constexpr const char* kVersion = "/data_quality/v3/version";
constexpr const char* kRules = "/data_intg/v3/tidewell/rules";
constexpr const char* kQuality = "/data_quality/v3/projects/{project_id}/rules";
// The parts in braces are placeholders, so this one route answers the search of any asset type
// with the same scripted answer.
constexpr const char* kSearch = "/v2/asset_types/{type}/search";

// Every listing of the inventory, answered empty.
const std::vector<std::pair<const char*, const char*>> kListings = {
    {"GET", kFlows},
    {"GET", "/v2/jobs"},
    {"GET", "/v2/connections"},
    {"GET", "/v2/parameter_sets"},
    {"GET", "/data_intg/v3/table_definitions"},
    {"GET", "/data_intg/v3/data_intg_flows/subflows"},
    {"GET", "/data_intg/v3/schema_libraries"},
    {"GET", "/data_intg/v3/assets"},
    {"POST", kSearch},
    {"GET", kRules},
    {"GET", kQuality},
};

// The services start once for the suite, and each test begins from listings that answer with an
// empty object, so a test scripts only the kinds it looks at. The version probe is not among those
// listings: a test that needs the quality rules has to add kVersion itself, as without it the
// build lists the custom rules.
class AssetInventory : public InProcessVelJob {
 protected:
  static void SetUpTestSuite() {
    Start([](sdk::config::Configuration& c, ::tessel::utils::ExtendedUtils& u) {
      tovrinv2::InitServiceOrDie(c, u);
      projectv2::InitServiceOrDie(c, u, u);
      jobv2::InitServiceOrDie(c, u);
      velderv3::InitServiceOrDie(c, u, u);
    });
  }
  void SetUp() override {
    // The platform is shared by the whole suite, so the routes of the test before must go first. A
    // route a test adds later for the same method and path takes the place of the empty answer
    // given here.
    platform_->Clear();
    for (const auto& [method, path] : kListings) platform_->AddRoute(method, path, {Answer::Json(200, "{}")});
    // The switch lives in the process environment and would carry over into the next test, so it
    // is dropped both before and after each one.
    unsetenv("VelJob_Show_Progress");
  }
  void TearDown() override { unsetenv("VelJob_Show_Progress"); }
  template <class F>
  static std::string Printed(F&& f) {
    // The order matters: the output is flushed before the capture ends, or text still buffered by
    // lib::io would be missing here and turn up in a later capture. Calls must not be nested,
    // since gtest allows one stdout capture at a time.
    testing::internal::CaptureStdout();
    f();
    (void)lib::io::FlushOut();
    return testing::internal::GetCapturedStdout();
  }
  // Sorting lets a test compare whole outputs without fixing the order in which the fetchers
  // print. Duplicates are kept, so a line printed twice still shows up as a difference.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  static ProjectObj Full() { return buildProject("p-1", "", core::NewNoAuthAuthenticator()); }
  // One entry of a flow or subflow listing. The id and the name are pasted in without escaping, so
  // they must not hold quotes or backslashes.
  static std::string Flow(const std::string& id, const std::string& name) {
    return R"({"metadata":{"asset_id":")" + id + R"(","name":")" + name + R"("}})";
  }

};

TEST_F(AssetInventory, EmptyProjectPrintsEveryFetcher) {
  setenv("VelJob_Show_Progress", "", 1);
  ProjectObj p;
  const std::string out = Printed([&] { p = Full(); });
  // Each of the eighteen names stands for two lines, so 36 lines are expected in all and one too
  // many or too few fails the test. Quality Rules is not here because no version route is
  // scripted.
  const std::vector<std::string> whats = {"Flows", "Jobs", "Connections", "Parameter Sets", "Table Definitions",
                                          "Subflows", "Schema Libraries", "Build Stages", "Custom Stages",
                                          "Wrapped Stages", "Match Specifications", "User Defined Functions",
                                          "Java Libraries", "Wickmores", "DataSets", "FileSets", "Data Assets",
                                          "Custom Rules"};
  std::vector<std::string> want;
  for (const std::string& w : whats) {
    want.push_back("Fetching " + w);
    want.push_back("Finished Processing " + w + ": 0");
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Lines(out), want);
  EXPECT_EQ(p.ProjectID, "p-1");
  EXPECT_TRUE(p.Flows.empty() && p.CustomRules.empty() && p.QualityRules.empty() && p.XMLLibs.empty());
  // Without the switch nothing is printed.
  unsetenv("VelJob_Show_Progress");
  EXPECT_EQ(Printed([] { Full(); }), "");
}

// Flows is keyed by name and FlowIDs by ID. With f-1 and f-2 both called "same", the later entry
// replaces the earlier one in Flows while both IDs stay in FlowIDs.
TEST_F(AssetInventory, SharedNameKeepsBothIds) {
  setenv("VelJob_Show_Progress", "", 1);
  platform_->AddRoute("GET", kFlows,
                      {Answer::Json(200, R"({"data_flows":[)" + Flow("f-1", "same") + "," + Flow("f-2", "same") + "]}")});
  ProjectObj p;
  const std::string out = Printed([&] { p = Full(); });
  // The count printed is the number of names stored, 1, and not the number of flows listed, 2.
  EXPECT_NE(out.find("Finished Processing Flows: 1\n"), std::string::npos) << out;
  // Checked first, because operator[] on the next line would add an entry for a name that is not
  // there.
  ASSERT_EQ(p.Flows.size(), 1u);
  EXPECT_EQ(p.Flows["same"].ID, "f-2");
  EXPECT_EQ(p.FlowIDs, (IDMap{{"f-1", "same"}, {"f-2", "same"}}));
}

TEST_F(AssetInventory, FailedLookupLeavesItsKindEmpty) {
  platform_->AddRoute("GET", kFlows, {Answer::Json(500, R"({"errors":[{"message":"flows down"}]})")});
  platform_->AddRoute("GET", "/data_intg/v3/schema_libraries",
                      {Answer::Json(500, R"({"errors":[{"message":"libs down"}]})")});
  // The working listing among the failing ones: its subflow must still arrive, which shows that a
  // failure stays within its own kind.
  platform_->AddRoute("GET", "/data_intg/v3/data_intg_flows/subflows",
                      {Answer::Json(200, R"({"data_flows":[)" + Flow("s-1", "sub") + "]}")});
  ProjectObj p;
  const std::string out = Printed([&] { p = Full(); });
  // Printed whatever the progress switch; the library fetcher still ends with its finished line
  // only when progress is on.
  EXPECT_NE(out.find("Failed to build flows  "), std::string::npos) << out;
  // The message from the body of the platform's error answer has to reach the user, not just the
  // fixed text.
  EXPECT_NE(out.find("flows down"), std::string::npos) << out;
  EXPECT_NE(out.find("Failed to build xml libraries "), std::string::npos) << out;
  EXPECT_TRUE(p.Flows.empty());
  EXPECT_TRUE(p.FlowIDs.empty());
  EXPECT_EQ(p.SubFlowIDs, (IDMap{{"s-1", "sub"}}));

  setenv("VelJob_Show_Progress", "", 1);
  // A second build against the same routes: the single scripted answer of each route is given
  // again for every further request, so both listings fail here too.
  const std::string progress = Printed([] { Full(); });
  EXPECT_NE(progress.find("Finished Processing Schema Libraries: 0\n"), std::string::npos) << progress;
  // The two fetchers differ after a failure: the flows fetcher leaves out its finished line, while
  // the library fetcher prints its own with a count of 0.
  EXPECT_EQ(progress.find("Finished Processing Flows"), std::string::npos) << progress;
}

// Both rule listings hold entries, so a map that stays empty proves the probe's status kept that
// listing out, and not that there was nothing to find.
TEST_F(AssetInventory, QualityProbePicksTheRuleKind) {
  platform_->AddRoute("GET", kRules, {Answer::Json(200, R"({"children":[
      {"type":"rule","label":"A","id":"r-1","location":"Customized Standardization Rules/one"},
      {"type":"rule","label":"B","id":"r-2","location":"Customized Standardization Rules/one"},
      {"type":"rule","label":"C","id":"r-3","location":"Customized Standardization Rules/two"}]})")});
  platform_->AddRoute("GET", kQuality, {Answer::Json(200, R"({"rules":[{"id":"q-1","name":"dq"}]})")});
  struct Case {
    int version_status;
    bool quality;
  };
  // The routes stay in place between the two rounds and only the version answer is replaced: 404
  // selects the custom rules, 200 the quality rules.
  for (const Case c : {Case{404, false}, Case{200, true}}) {
    SCOPED_TRACE(c.version_status);
    platform_->AddRoute("GET", kVersion, {Answer::Json(c.version_status, "{}")});
    setenv("VelJob_Show_Progress", "", 1);
    ProjectObj p;
    const std::string out = Printed([&] { p = Full(); });
    if (c.quality) {
      EXPECT_TRUE(p.CustomRules.empty());
      EXPECT_EQ(p.QualityRuleIDs, (IDMap{{"q-1", "dq"}}));
      EXPECT_NE(out.find("Finished Processing Quality Rules: 1\n"), std::string::npos) << out;
      // Searching for the bare title also catches the "Fetching" line, so the kind not chosen must
      // not even be started.
      EXPECT_EQ(out.find("Custom Rules"), std::string::npos) << out;
    } else {
      EXPECT_TRUE(p.QualityRules.empty());
      // Two folders, three rules.
      EXPECT_NE(out.find("Finished Processing Custom Rules: 2\n"), std::string::npos) << out;
      // Each value is the rule's location, a slash and its label, so r-1 in folder "Customized
      // Standardization Rules/one" with label A becomes ".../one/A". The map has three entries
      // although the count above is two.
      EXPECT_EQ(p.CustomRuleIDs, (IDMap{{"r-1", "Customized Standardization Rules/one/A"},
                                        {"r-2", "Customized Standardization Rules/one/B"},
                                        {"r-3", "Customized Standardization Rules/two/C"}}));
      EXPECT_EQ(out.find("Quality Rules"), std::string::npos) << out;
    }
  }
}

// The results agree with the POSIX basename and dirname functions of the C library. Trailing
// slashes are dropped before the split, so "a/b/" gives "b" and "a", and a doubled slash counts as
// one, so "x//y" has the directory "x".
TEST_F(AssetInventory, PathRules) {
  struct Case {
    std::string path, base, dir;
  };
  const Case cases[] = {{"", ".", "."},       {"/", "/", "/"},         {"///", "/", "/"},
                        {"a", "a", "."},      {"a/", "a", "."},        {"a/b", "b", "a"},
                        {"a/b/", "b", "a"},   {"/a", "a", "/"},        {"x/y/z", "z", "x/y"},
                        {"x//y", "y", "x"}};
  for (const Case& c : cases) {
    EXPECT_EQ(base(c.path), c.base) << c.path;
    EXPECT_EQ(dir(c.path), c.dir) << c.path;
  }
}

TEST_F(AssetInventory, RuleAndLibraryPlaces) {
  struct Case {
    std::string type, name, key;
    std::string item, folder;
  };
  // The folder comes from the resource key if there is one, otherwise from the name. For
  // "rule_set/F1/F2/R" the type's prefix and the last part fall away and "F1/F2" is left; in
  // "rule_set//F1/R/" the extra slashes do not count. An item with no folder gets an empty string,
  // not the "." that dir() would give.
  const Case cases[] = {
      {"standardization_rule", "F1/F2/R", "", "R", "F1/F2"},
      {"standardization_rule", "R", "rule_set/F1/F2/R", "R", "F1/F2"},
      {"standardization_rule", "R", "rule_set//F1/R/", "R", "F1"},
      {"standardization_rule", "R", "rule_set", "R", ""},  // the prefix alone: no folder
      {"standardization_rule", "R", "rule_set/R", "R", ""},
      {"vel_xml_schema_library", "Lib", "vel_xml_schema_library/Fo/Lib", "Lib", "Fo"},
      {"vel_xml_schema_library", "Fo/Lib", "", "Lib", "Fo"},
      {"vel_xml_schema_library", "Lib", "vel_xml_schema_library", "Lib", ""},
      {"vel_xml_schema_library", "Lib", "vel_xml_schema_library/Lib", "Lib", ""},
  };
  for (const Case& c : cases) {
    OrielObject o;
    o.AssetType = c.type;
    o.Name = c.name;
    o.ResourceKey = c.key;
    const ItemPlace place = ItemPlaceOf(o);
    EXPECT_EQ(place.name, c.item) << c.name << " " << c.key;
    EXPECT_EQ(place.folder, c.folder) << c.name << " " << c.key;
  }
}

TEST_F(AssetInventory, SelectiveRows) {
  // One of every name the scripted listings know; the catalog finds nothing, so each lookup
  // falls back to its listing.
  platform_->AddRoute("GET", kFlows, {Answer::Json(200, R"({"data_flows":[)" + Flow("f-1", "flow1") + "]}")});
  platform_->AddRoute("GET", "/data_intg/v3/data_intg_flows/subflows",
                      {Answer::Json(200, R"({"data_flows":[)" + Flow("s-1", "sub1") + "]}")});
  platform_->AddRoute("GET", "/v2/connections",
                      {Answer::Json(200, R"({"resources":[{"metadata":{"asset_id":"c-1"},"entity":{"name":"c1"}},
                                            {"metadata":{"asset_id":"c-2"},"entity":{"name":"c2"}}]})")});
  platform_->AddRoute("GET", "/data_intg/v3/assets",
                      {Answer::Json(200, R"({"assets":[{"metadata":{"asset_id":"b-1","name":"stage1"}}]})")});
  platform_->AddRoute("GET", "/data_intg/v3/schema_libraries",
                      {Answer::Json(200, R"({"libraries":[{"folder":"Fo","metadata":{"asset_id":"l-1","name":"Lib"}}]})")});
  platform_->AddRoute("GET", kRules, {Answer::Json(200, R"({"children":[
      {"type":"rule","label":"R","id":"r-1","location":"Customized Standardization Rules/F"}]})")});
  // The key may be left out, as only the rows for standardization rules need one here.
  auto obj = [](std::string type, std::string name, std::string key = "") {
    OrielObject o;
    o.AssetType = std::move(type);
    o.Name = std::move(name);
    o.ResourceKey = std::move(key);
    return o;
  };
  struct Case {
    OrielObject object;
    std::string printed;  // empty: found
  };
  // Three outcomes are covered: found and silent, looked up but missing, and a type this build
  // skips with a message. "Other/Lib" fails although the listing has a Lib, because its folder is
  // Fo: the folder must match along with the name.
  const Case cases[] = {
      {obj("data_intg_flow", "flow1"), ""},
      {obj("data_intg_flow", "nope"), "Cannot find flow with name  nope\n"},
      {obj("data_intg_subflow", "sub1"), ""},
      {obj("connection", ""), "Cannot find connection with name  \n"},
      {obj("data_intg_build_stage", "stage1"), ""},
      {obj("data_intg_custom_stage", "missing"), "Cannot find custom stage with name  missing\n"},
      {obj("data_definition", "td"), "Skipping data_definition, should be one of flow, subflow, paramset, connection\n"},
      {obj("data_quality_rule", "dq"), "Skipping data_quality_rule, should be one of flow, subflow, paramset, connection\n"},
      {obj("vel_xml_schema_library", "Fo/Lib"), ""},
      {obj("vel_xml_schema_library", "Other/Lib"), "Error finding library Other/Lib\n"},
      {obj("standardization_rule", "R", "rule_set/Customized Standardization Rules/F/R"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object.AssetType + " " + c.object.Name);
    ProjectObj p;
    // Each row is built alone, so the text captured can only come from that row's own lookup.
    const OrielObject one[] = {c.object};
    const std::string out = Printed([&] { p = buildProjectWithObjects("p-1", "", one, nullptr); });
    if (c.printed.empty()) {
      // A lookup that succeeds must print nothing at all, while a failing one is only searched for
      // its message.
      EXPECT_EQ(out, "");
    } else {
      EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    }
  }
  // What the found ones store.
  const OrielObject all[] = {obj("data_intg_flow", "flow1"), obj("data_intg_build_stage", "stage1"),
                             obj("vel_xml_schema_library", "Fo/Lib"),
                             obj("standardization_rule", "R", "rule_set/Customized Standardization Rules/F/R")};
  ProjectObj p;
  // All the found kinds in one call, to show that they fill their own maps side by side.
  Printed([&] { p = buildProjectWithObjects("p-1", "", all, nullptr); });
  EXPECT_EQ(p.FlowIDs, (IDMap{{"f-1", "flow1"}}));
  EXPECT_EQ(p.BuildStageIDs, (IDMap{{"b-1", "stage1"}}));
  EXPECT_EQ(p.BuildStages["stage1"].ID, "b-1");
  // The library is stored under its folder and name, "Fo/Lib", yet its ID maps to the bare name
  // "Lib".
  ASSERT_EQ(p.XMLLibs.count("Fo/Lib"), 1u);
  EXPECT_EQ(p.XMLLibIDs, (IDMap{{"l-1", "Lib"}}));
  ASSERT_EQ(p.CustomRules.count("R"), 1u);
  // Here the ID maps to the plain rule name "R", unlike the full build, where the value is the
  // whole path with the location in front.
  EXPECT_EQ(p.CustomRuleIDs, (IDMap{{"r-1", "R"}}));
}

// What a manifest entry takes out of the inventory, by its type's row.
TEST_F(AssetInventory, TakeOutByManifest) {
  // The location is optional so that a rule without one can be told from a rule whose location is
  // an empty string; the two behave differently below.
  auto rule = [](std::optional<std::string> location, std::string label) {
    sdk::velderv3::QualityFolder r;
    r.Location = std::move(location);
    r.Label = std::move(label);
    return r;
  };
  auto lib = [](std::string name) {
    LibObject l;
    l.Name = std::move(name);
    return l;
  };
  // Taking out changes the project in place, so every case needs a new one.
  auto fresh = [&] {
    ProjectObj p = NewProjectObj("p-1", "");
    // Two rules share the label R and differ only in location. The stored locations end in a slash
    // and the manifest's do not: "Customized Standardization Rules/A" takes out the first rule and
    // leaves the second, so one "one R" remains.
    p.CustomRules["one"] = {rule("Customized Standardization Rules/A/", "R"), rule("Customized Standardization Rules/B/", "R")};
    p.CustomRules["empty"] = {rule("", "E"), rule(std::nullopt, "N")};
    p.XMLLibs = {{"Fo/L", lib("Fo/L")}, {"Ba/L", lib("Ba/L")}, {"L", lib("L")}};
    p.Connections["c"].Name = "c";
    p.Flows["f"].Name = "f";
    return p;
  };
  struct Case {
    AssetObj asset;
    std::vector<std::string> rules;  // "folder label" left
    std::vector<std::string> libs;   // keys left
    size_t connections, flows;
  };
  const std::vector<std::string> all_rules = {"empty E", "empty N", "one R", "one R"};
  const std::vector<std::string> all_libs = {"Ba/L", "Fo/L", "L"};
  // The last two columns count the connections and flows left, which shows that an entry touches
  // no kind but its own. The library entry with location "Fo" takes out "Fo/L" alone and leaves
  // "Ba/L" and "L".
  const Case cases[] = {
      {{"R", "standardization_rule", "Customized Standardization Rules/A"}, {"empty E", "empty N", "one R"}, all_libs, 1, 1},
      // The location with its slash is not the shortened one.
      {{"R", "standardization_rule", "Customized Standardization Rules/A/"}, all_rules, all_libs, 1, 1},
      // An empty location matches only a rule whose location is empty.
      {{"E", "standardization_rule", ""}, {"empty N", "one R", "one R"}, all_libs, 1, 1},
      {{"N", "standardization_rule", ""}, all_rules, all_libs, 1, 1},
      {{"L", "vel_xml_schema_library", ""}, all_rules, {}, 1, 1},
      {{"L", "vel_xml_schema_library", "Fo"}, all_rules, {"Ba/L", "L"}, 1, 1},
      {{"c", "connection", ""}, all_rules, all_libs, 0, 1},
      {{"f", "data_intg_flow", ""}, all_rules, all_libs, 1, 1},  // flows are never taken out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asset.Type + " " + c.asset.Name + " @" + c.asset.Location);
    ProjectObj p = fresh();
    const AssetKind* kind = KindOf(c.asset.Type);
    // Any of the three may be null: an unknown type, a kind without an inventory row, or a row
    // with no way to take things out. The project then stays as it was.
    if (kind && kind->inventory && kind->inventory->take_out) kind->inventory->take_out(p, c.asset);
    std::vector<std::string> rules, libs;
    for (const auto& [folder, list] : p.CustomRules)
      for (const auto& r : list) rules.push_back(folder + " " + r.Label.value_or("?"));
    std::sort(rules.begin(), rules.end());
    // The libraries are not sorted here, unlike the rules, so the expected lists must stand in the
    // map's key order.
    for (const auto& [key, l] : p.XMLLibs) libs.push_back(key);
    EXPECT_EQ(rules, c.rules);
    EXPECT_EQ(libs, c.libs);
    EXPECT_EQ(p.Connections.size(), c.connections);
    EXPECT_EQ(p.Flows.size(), c.flows);
  }
}

// A stop given to the full build ends it while a listing still waits for its answer: the
// request in flight is cancelled, not waited for.
TEST_F(AssetInventory, StopEndsTheRequestsInFlight) {
  // One plain listing and one that is reached only after the probe has been answered, so a stop
  // has to work at both depths.
  for (const char* held : {"/v2/connections", kRules}) {
    SCOPED_TRACE(held);
    // The handler of the round before would otherwise still hold its path.
    platform_->Clear();
    for (const auto& [method, path] : kListings) platform_->AddRoute(method, path, {Answer::Json(200, "{}")});
    // The rules' probe finds no data-quality service, so the custom rules are listed.
    platform_->AddRoute("GET", kVersion, {Answer::Json(404, "{}")});
    // The handler keeps its own share of the gate, since it stays registered after this round's
    // variables are gone.
    auto gate = std::make_shared<utils::testing::Gate>();
    platform_->AddHandler("GET", held, [gate](const fake::RecordedRequest&) {
      gate->Hold();
      return Answer::Json(200, "{}");
    });
    std::stop_source stop;
    ProjectObj p;
    std::chrono::steady_clock::time_point stopped;
    Printed([&] {
      // The build blocks on the held listing, so it runs on a thread of its own. That thread
      // writes p, which may be read only after the join.
      std::thread build([&] { p = buildProject("p-1", "", core::NewNoAuthAuthenticator(), stop.get_token()); });
      // The stop has to come once the request has reached the handler, or it would be tested
      // against a build with nothing in flight. The result is kept and checked after the join,
      // because leaving with the thread still joinable would end the process.
      const bool entered = gate->AwaitEntered();
      stopped = std::chrono::steady_clock::now();
      stop.request_stop();
      build.join();
      EXPECT_TRUE(entered);
    });
    // The gate is still closed at this point, so the build came back without the held answer; the
    // five seconds are only an upper bound for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
    // A build cut short is marked as failed, so its gaps are not mistaken for a project that has
    // nothing there.
    EXPECT_TRUE(p.LookupFailed->load()) << "the stopped listing failed";
    // Opened only after the checks, to let the waiting handler finish.
    gate->Open();
  }
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
