// The value sets of a parameter set on the real program against the local platform: creates
// with typed values and defaults, reads, listings, updates and deletes at the value set's
// position (guarded by a test of its name), each change one patch, and the failures before any
// change.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakeplatform/design_assets.h"
#include "plugin/commands/veljob/workspace_fixture.h"

namespace tessel::e2e {
namespace {

using nlohmann::json;

// Runs each command against two seeded parameter sets and checks both sides of a change: the
// patches that were sent, and what the store holds after applying them.
class VelJobValueSets : public VelJobWorkspace {
 public:
  static void SetUpTestSuite() {
    VelJobWorkspace::SetUpTestSuite();
    store_ = new fake::DesignAssetsStore();
  }
  static void TearDownTestSuite() {
    VelJobWorkspace::TearDownTestSuite();
    delete store_;
    store_ = nullptr;
  }

 protected:
  void SetUp() override {
    VelJobWorkspace::SetUp();
    // The store is static and the tests change it, so it is emptied and seeded again each time;
    // positions 0 to 2 can then be relied on in every test.
    store_->Clear();
    store_->Install(Platform());
    AddProject("p-1", "Churn");
    // Three typed parameters, and value sets at positions 0, 1 and 2.
    store_->AddParamset({.scope = "project_id=p-1",
                         .id = "ps-1",
                         .name = "rates",
                         .body = json::parse(R"([{"name":"count","type":"int64","value":5},
                                                 {"name":"rate","type":"sfloat"},
                                                 {"name":"label","type":"string","value":"L"}])"),
                         .value_sets = json::parse(R"([
                             {"name":"low","values":[{"name":"count","value":1}]},
                             {"name":"mid","values":[{"name":"count","value":2},{"name":"label","value":"M"}]},
                             {"name":"high","values":[{"name":"count","value":3},{"name":"rate","value":0.5},
                                                      {"name":"label","value":"H"}]}])")});
    // This set has no value_sets at all, which is a different starting point from an empty list:
    // the first value set cannot be appended and has to bring the list with it.
    store_->AddParamset({.scope = "project_id=p-1",
                         .id = "ps-2",
                         .name = "bare",
                         .body = json::parse(R"([{"name":"a","type":"string"}])")});
  }
  static Outcome In(std::vector<std::string> args, Env env = {}) {
    args.insert(args.begin() + 1, {"-P", "p-1"});
    return VelJob(args, env);
  }
  // The patch documents the command sent, in order.
  static json Patches(const Outcome& o) {
    json all = json::array();
    // The operations of all PATCH requests are joined into one flat array, so an empty result
    // means that nothing was changed.
    for (const auto& r : o.api)
      if (r.method == "PATCH" && r.path.starts_with("/v2/parameter_sets/"))
        for (const auto& d : json::parse(r.body)) all.push_back(d);
    return all;
  }
  static json ValueSets(const std::string& id) {
    // Reads the stored state rather than the requests. The result is null both for an unknown id
    // and for a set without a list, so it has to be non-null before an entry is used.
    for (const auto& s : store_->Paramsets())
      if (s["metadata"]["asset_id"] == id) return s["entity"]["parameter_set"].value("value_sets", json());
    return nullptr;
  }
  inline static fake::DesignAssetsStore* store_ = nullptr;
};

TEST_F(VelJobValueSets, CreatedWithTypedValuesAndDefaults) {
  // The spaces around the name and the quotes around 12 are dropped, and since count is an int64
  // the value goes out as a number. The given values come first, in the order given; label is not
  // given and follows with its default, L.
  Outcome o = In({"create-paramset-valueset", "-t", "rates", "-n", "peak", "-v", "rate=1.5", "-v", "count = \"12\""});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "...\nValueSet Created for Paramset ID:  ps-1\n\nStatus code = 0\n");
  EXPECT_EQ(Patches(o), json::parse(R"([{"op":"add","path":"/entity/parameter_set/value_sets/-","value":
      {"name":"peak","values":[{"name":"rate","value":1.5},{"name":"count","value":12},
                               {"name":"label","value":"L"}]}}])"));
  // The integer went out as one.
  EXPECT_NE(o.api.back().body.find(R"({"name":"count","value":12})"), std::string::npos) << o.api.back().body;
  EXPECT_EQ(ValueSets("ps-1").size(), 4u);

  // A set without value sets gets its list whole, after a test of the set as read (it held no
  // list); an empty value is null, a text stays a text.
  Outcome first = In({"create-paramset-valueset", "-T", "ps-2", "-n", "only", "-v", "a=x=y"});
  ASSERT_EQ(first.run.status, 0) << first.run.err;
  EXPECT_EQ(Patches(first), json::parse(R"([{"op":"test","path":"/entity/parameter_set","value":
      {"description":"d","name":"bare","parameters":[{"name":"a","type":"string"}]}},
      {"op":"replace","path":"/entity/parameter_set/value_sets","value":
      [{"name":"only","values":[{"name":"a","value":"x=y"}]}]}])"));
  Outcome null_value = In({"create-paramset-valueset", "-T", "ps-2", "-n", "empty", "-v", "a="});
  ASSERT_EQ(null_value.run.status, 0) << null_value.run.err;
  // The set has a list by now, so the new entry is the first and only thing looked at here, not a
  // test of the whole set as in the creation before.
  EXPECT_EQ(Patches(null_value)[0]["value"], json::parse(R"({"name":"empty","values":[{"name":"a","value":null}]})"));

  struct Case {
    std::string value, error;
  };
  // Each row breaks one rule: a fraction for an int64, a word for an sfloat, a name in the wrong
  // case, and a text without an equals sign.
  const Case refused[] = {
      {"count=1.5", "1.5"},
      {"rate=fast", "fast"},
      {"Count=1", "No param with that name exists"},
      {"novalue", "Incorrectly formatted value, must be name=value"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.value);
    // The valid label=ok stands first on purpose: all values must parse before anything is sent,
    // so one bad value leaves the set untouched.
    Outcome f = In({"create-paramset-valueset", "-t", "rates", "-n", "x", "-v", "label=ok", "-v", c.value});
    EXPECT_EQ(f.run.status, 1);
    EXPECT_NE(f.run.err.find("FAILED\nError parsing parameter variable:\n"), std::string::npos) << f.run.err;
    EXPECT_NE(f.run.err.find(c.error), std::string::npos) << f.run.err;
    EXPECT_TRUE(Patches(f).empty());
  }
  // The file does not exist, yet the error is about the name, so the check for a duplicate comes
  // before the file is read.
  Outcome exists = In({"create-paramset-valueset", "-t", "rates", "-n", "mid", "-f", Home() + "/none.json"});
  EXPECT_EQ(exists.run.status, 1);
  EXPECT_TRUE(exists.run.err.ends_with(Failure(
      "Failed to Create ValueSet", "Cannot add value set to the paramset, ValueSet already exists with name: mid")))
      << exists.run.err;
  EXPECT_TRUE(Patches(exists).empty());
}

TEST_F(VelJobValueSets, CreatedFromFile) {
  const std::string file = WriteFile("vs.json", R"({"name":"fromfile","values":[{"name":"label","value":"F"}]})");
  // The -v value would be refused on its own for lacking an equals sign; that the command succeeds
  // shows the values on the command line are not parsed when a file is given. The name given with
  // -n wins over the one in the file.
  Outcome o = In({"create-paramset-valueset", "-t", "rates", "-n", "given", "-f", file, "-v", "bad"});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out,
            "...\n\nValueSet name from file: fromfile will be overidden by name given: given\n"
            "ValueSet Created for Paramset ID:  ps-1\n\nStatus code = 0\n");
  const json vs = Patches(o)[0]["value"];
  EXPECT_EQ(vs["name"], "given");
  EXPECT_EQ(vs["values"][0], json::parse(R"({"name":"label","value":"F"})"));
  // The file sets label alone, and count and rate are filled in to make three, even though rate
  // has no default.
  EXPECT_EQ(vs["values"].size(), 3u) << vs;
  Outcome bad = In({"create-paramset-valueset", "-t", "rates", "-n", "x", "-f", WriteFile("bad.json", "{")});
  EXPECT_EQ(bad.run.status, 1);
  EXPECT_NE(bad.run.err.find("FAILED\nError marshaling the file content:\n"), std::string::npos) << bad.run.err;
}

TEST_F(VelJobValueSets, ReadAndListed) {
  // JSON output starts with the document itself, without the "..." line that the default form
  // prints ahead of the same text.
  Outcome j = In({"get-paramset-valueset", "-t", "rates", "-n", "mid", "--output", "json"});
  ASSERT_EQ(j.run.status, 0) << j.run.err;
  const std::string text =
      "{\n    \"name\": \"mid\",\n    \"values\": [\n        {\n            \"name\": \"count\",\n"
      "            \"value\": 2\n        },\n        {\n            \"name\": \"label\",\n"
      "            \"value\": \"M\"\n        }\n    ]\n}";
  EXPECT_EQ(j.run.out, text + "\n\nStatus code = 0\n");
  Outcome table = In({"get-paramset-valueset", "-T", "ps-1", "-n", "mid"});
  ASSERT_EQ(table.run.status, 0) << table.run.err;
  EXPECT_EQ(table.run.out, "...\n" + j.run.out);
  // An empty file name falls back to the value set's own name, mid.json. The file holds just the
  // document, and the terminal shows none of it.
  Outcome file = In({"get-paramset-valueset", "-T", "ps-1", "-n", "mid", "--output", "file", "--file-name", ""});
  ASSERT_EQ(file.run.status, 0) << file.run.err;
  EXPECT_EQ(ReadText(Home() + "/mid.json"), text);
  EXPECT_EQ(file.run.out, "...\n\nStatus code = 0\n");
  Outcome unwritable = In({"get-paramset-valueset", "-T", "ps-1", "-n", "mid", "--output", "file", "--file-name",
                           Home() + "/no/dir/v.json"});
  EXPECT_EQ(unwritable.run.status, 1);
  EXPECT_NE(unwritable.run.err.find("FAILED\nFailed to get Parameter Set:\n"), std::string::npos) << unwritable.run.err;
  // Names are matched by case, so MID is not mid. A value set that is not there is only a message
  // with status 0, while a parameter set that is not there, further down, is an error with status
  // 1.
  Outcome missing = In({"get-paramset-valueset", "-T", "ps-1", "-n", "MID"});
  ASSERT_EQ(missing.run.status, 0) << missing.run.err;
  EXPECT_EQ(missing.run.out, "...\nValueSet MID does not exist in Paramset specified\nStatus code = 0\n");

  Outcome list = In({"list-paramset-valuesets", "-t", "rates"});
  ASSERT_EQ(list.run.status, 0) << list.run.err;
  // The order is the stored one; sorted by name, high would come first.
  EXPECT_EQ(list.run.out, "...\nlow\nmid\nhigh\n\nStatus code = 0\n");
  Outcome empty = In({"list-paramset-valuesets", "-T", "ps-2"});
  ASSERT_EQ(empty.run.status, 0) << empty.run.err;
  EXPECT_EQ(empty.run.out, "...\n\nStatus code = 0\n");
  Outcome no_set = In({"list-paramset-valuesets", "-t", "nothing"});
  EXPECT_EQ(no_set.run.status, 1);
  EXPECT_TRUE(no_set.run.err.ends_with(
      Failure("Error running veljob: Finding Parameter Set", "Failed to find the parameter set nothing")))
      << no_set.run.err;
}

TEST_F(VelJobValueSets, UpdatedAndDeletedAtTheirPosition) {
  // high is at position 2, which is the index both patch paths must carry, and -r renames it
  // within the same replacement.
  Outcome up = In({"update-paramset-valueset", "-t", "rates", "-n", "high", "-r", "top", "-v", "label=T"});
  ASSERT_EQ(up.run.status, 0) << up.run.err;
  EXPECT_EQ(up.run.out, "...\nValueSet Updated for Paramset ID:  ps-1\n\nStatus code = 0\n");
  const json patches = Patches(up);
  ASSERT_EQ(patches.size(), 2u);
  // The entry is replaced at its position only while it is still the one read.
  EXPECT_EQ(patches[0], json::parse(R"({"op":"test","path":"/entity/parameter_set/value_sets/2/name","value":"high"})"));
  EXPECT_EQ(patches[1]["op"], "replace");
  EXPECT_EQ(patches[1]["path"], "/entity/parameter_set/value_sets/2");
  EXPECT_EQ(patches[1]["value"]["name"], "top");
  // The given entry first, the others carried over with their old values.
  EXPECT_EQ(patches[1]["value"]["values"][0], json::parse(R"({"name":"label","value":"T"})"));
  // The order of the carried values is not fixed by this test, so they are sorted by name before
  // comparing. count stays at the 3 it had in high and does not go back to its default of 5.
  json carried = patches[1]["value"]["values"];
  carried.erase(carried.begin());
  std::sort(carried.begin(), carried.end(), [](const json& a, const json& b) { return a["name"] < b["name"]; });
  EXPECT_EQ(carried, json::parse(R"([{"name":"count","value":3},{"name":"rate","value":0.5}])"));
  EXPECT_EQ(ValueSets("ps-1")[2]["name"], "top");

  struct Refusal {
    std::vector<std::string> args;
    std::string context, error;
  };
  // Renaming to a name in use is refused, and that includes the value set's own name, mid to mid.
  // The messages are compared letter by letter, with the spelling the program prints.
  const Refusal refused[] = {
      {{"-n", "mid", "-r", "mid"}, "Failed to Update ValueSet",
       "Cannot renamse ValueSet, ValueSet with that name exists: mid"},
      {{"-n", "mid", "-r", "low"}, "Failed to Update ValueSet",
       "Cannot renamse ValueSet, ValueSet with that name exists: low"},
      {{"-n", "gone"}, "Failed to update valuset", "Valueset with name gone not found"},
  };
  for (const Refusal& r : refused) {
    SCOPED_TRACE(r.error);
    std::vector<std::string> args = {"update-paramset-valueset", "-T", "ps-1"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    Outcome f = In(args);
    EXPECT_EQ(f.run.status, 1);
    EXPECT_TRUE(f.run.err.ends_with(Failure(r.context, r.error))) << f.run.err;
    EXPECT_TRUE(Patches(f).empty());
  }

  Outcome del = In({"delete-paramset-valueset", "-T", "ps-1", "-n", "mid"});
  ASSERT_EQ(del.run.status, 0) << del.run.err;
  EXPECT_EQ(del.run.out, "...\nValueSet Deleted from Paramset ID:  ps-1\n\nStatus code = 0\n");
  // mid is at position 1. The test of its name comes first in the patch, so the removal by index
  // applies only while that entry is still mid.
  EXPECT_EQ(Patches(del), json::parse(R"([{"op":"test","path":"/entity/parameter_set/value_sets/1/name","value":"mid"},
      {"op":"remove","path":"/entity/parameter_set/value_sets/1","value":
      {"name":"mid","values":[{"name":"count","value":2},{"name":"label","value":"M"}]}}])"));
  // low and top are left, which also shows that the rename made earlier in this test was stored.
  json names = json::array();
  for (const auto& vs : ValueSets("ps-1")) names.push_back(vs["name"]);
  EXPECT_EQ(names, json::parse(R"(["low","top"])"));
  // Deleting what is already gone succeeds with a message and sends no patch, whereas updating a
  // missing value set above ends with status 1.
  Outcome missing = In({"delete-paramset-valueset", "-T", "ps-1", "-n", "mid"});
  ASSERT_EQ(missing.run.status, 0) << missing.run.err;
  EXPECT_EQ(missing.run.out, "...\nValueSet mid does not exist in Paramset specified\n\nStatus code = 0\n");
  EXPECT_TRUE(Patches(missing).empty());
  // Without -n the command is refused by the check for required flags.
  Outcome unnamed = In({"delete-paramset-valueset", "-T", "ps-1"});
  EXPECT_EQ(unnamed.run.status, 1);
  EXPECT_NE(unnamed.run.err.find("required flag(s)"), std::string::npos) << unnamed.run.err;
}

}  // namespace
}  // namespace tessel::e2e
