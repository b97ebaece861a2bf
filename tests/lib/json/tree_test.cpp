#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json/tree.h"

namespace tessel::json {
namespace {

// A whole document builds what the whole-text reader builds, duplicates and numbers included.
TEST(JsonTreeBuilderTest, BuildsWhatTheWholeTextReaderBuilds) {
  const std::vector<std::string> docs = {
      "null", "true", "-7", "18446744073709551615", "1.5e300", R"("a\u00e9\n")", "[]", "{}",
      R"({"a":1,"b":[true,{"c":null}],"d":{"e":"f"}})",
      R"({"k":1,"j":2,"k":{"z":3}})",  // a key twice keeps its first place, its last value
      R"([[[]],[{}],{"a":[1,[2,[3]]]}])",
  };
  for (const auto& doc : docs) {
    TreeBuilder tree;
    auto read = ReadStreamText(doc, tree);
    ASSERT_TRUE(read) << doc << ": " << read.error().message();
    EXPECT_FALSE(*read) << doc;
    auto whole = Parse(doc);
    ASSERT_TRUE(whole) << doc;
    EXPECT_TRUE(tree.done()) << doc;
    EXPECT_EQ(ToCompact(tree.value()), ToCompact(*whole)) << doc;
  }
}

// Tokens that stop early leave the open containers holding what they got.
TEST(JsonTreeBuilderTest, APrefixKeepsWhatWasRead) {
  struct Case {
    std::string text, built;
    size_t depth;
  };
  const std::vector<Case> cases = {
      {R"({"a":[1,2)", R"({"a":[1,2]})", 2},
      {R"({"a":{"b":"c"},"d":)", R"({"a":{"b":"c"}})", 1},
      {R"([{"x":tr)", R"([{}])", 2},
      {R"([1,[2,[3)", "[1,[2,[3]]]", 3},
  };
  for (const auto& c : cases) {
    TreeBuilder tree;
    EXPECT_FALSE(ReadStreamText(c.text, tree)) << c.text;
    EXPECT_EQ(tree.depth(), c.depth) << c.text;
    EXPECT_FALSE(tree.done()) << c.text;
    EXPECT_EQ(ToCompact(tree.value()), c.built) << c.text;
  }
}

// One builder serves value after value: each Take starts afresh, keys and all.
TEST(JsonTreeBuilderTest, TakeStartsAfresh) {
  TreeBuilder tree;
  EXPECT_FALSE(tree.done());
  tree.StartObject();
  tree.Key("a");
  tree.StartArray();
  tree.Int(1);
  EXPECT_EQ(tree.depth(), 2u);
  EXPECT_EQ(ToCompact(tree.Take()), R"({"a":[1]})");
  EXPECT_EQ(tree.depth(), 0u);
  EXPECT_FALSE(tree.done());
  tree.String("s");
  EXPECT_TRUE(tree.done());
  EXPECT_EQ(ToCompact(tree.Take()), R"("s")");
  tree.StartObject();
  tree.Key("b");
  tree.Null();
  tree.EndObject();
  EXPECT_TRUE(tree.done());
  EXPECT_EQ(ToCompact(tree.Take()), R"({"b":null})");
}

}  // namespace
}  // namespace tessel::json
