// Values made from their text only as far as they are read.
#include <gtest/gtest.h>

#include <string>

#include "lib/json/json.h"
#include "lib/json/part.h"

namespace tessel::json {
namespace {

// Needs written as JSON: true reads a node whole, an object names the members read ("[]": the
// elements), {} reaches a node without reading it.
void Fill(const Value& spec, Needs& n) {
  if (spec.is_bool()) {
    n.whole = spec.as_bool();
    return;
  }
  // "?": whether the value is null is read.
  for (const auto& [key, sub] : spec.as_object())
    if (key == "?")
      n.null_read = true;
    else
      Fill(sub, key == "[]" ? *n.Each() : *n.Member(key));
}
Needs NeedsFrom(std::string_view spec) {
  auto v = Parse(spec);
  EXPECT_TRUE(v.has_value()) << spec;
  Needs n;
  if (v) Fill(*v, n);
  return n;
}

TEST(ParsePart, MakesOnlyWhatIsRead) {
  struct Case {
    const char* text;
    const char* need;
    const char* part;
  };
  const Case cases[] = {
      {R"({"a":1,"b":{"c":2,"d":[3]}})", R"({"b":{"c":true}})", R"({"b":{"c":2}})"},
      {R"({"a":1,"b":{"c":2}})", "true", R"({"a":1,"b":{"c":2}})"},
      // Skipped values of every kind, with quotes, backslashes and brackets inside texts.
      {R"( { "x" : "a\"}]\\" , "y":[{"z":"]"},[],"\\\""] , "n" : -1.5e3, "t":true, "k" : "v" } )",
       R"({"k":true})", R"({"k":"v"})"},
      // Keys and texts with escapes are undone; a key matched only once undone.
      {R"({"na\u006de":"A\tB","name2":"x"})", R"({"name":true})", R"({"name":"A\tB"})"},
      {R"({"a\"b":{"c\\d":"\u00e9"}})", R"({"a\"b":{"c\\d":true}})", R"({"a\"b":{"c\\d":"é"}})"},
      // The last of repeated keys wins, as the reader has it.
      {R"({"a":1,"a":{"b":2},"c":3})", R"({"a":{"b":true}})", R"({"a":{"b":2}})"},
      {R"({"a":{"b":1},"a":2})", R"({"a":{"b":true}})", R"({"a":2})"},
      // What is no object is made whole where members are asked of it.
      {R"({"a":[{"b":1}],"c":"s","d":null})", R"({"a":{"b":true},"c":{"x":true},"d":{"y":true}})",
       R"({"a":[{"b":1}],"c":"s","d":null})"},
      // Elements read: the array whole; an object asked for its elements too.
      {R"({"a":[{"b":1,"c":2}],"o":{"p":1}})", R"({"a":{"[]":{"b":true}},"o":{"[]":true}})",
       R"({"a":[{"b":1,"c":2}],"o":{"p":1}})"},
      // Reached but not read: an empty object; absent members stay absent.
      {R"({"a":{"b":1},"c":2})", R"({"a":{},"z":true})", R"({"a":{}})"},
      {R"({})", R"({"a":true})", R"({})"},
      {R"([1,2])", R"({"a":true})", R"([1,2])"},
      {R"("text")", R"({"a":true})", R"("text")"},
  };
  for (const auto& c : cases) {
    auto part = ParsePart(c.text, NeedsFrom(c.need));
    ASSERT_TRUE(part.has_value()) << c.text << ": " << part.error().message();
    auto want = Parse(c.part);
    ASSERT_TRUE(want.has_value()) << c.part;
    EXPECT_EQ(ToCompact(*part), ToCompact(*want)) << c.text << " / " << c.need;
  }
}

TEST(ParsePart, TextThatIsNotJsonFailsAsTheReaderDoes) {
  const Needs need = NeedsFrom(R"({"a":true})");
  for (const char* text : {R"({"a":1,)", R"({"b":"x)", R"({"a":1} x)", R"({"b":[1})", ""}) {
    auto part = ParsePart(text, need);
    auto whole = Parse(text);
    ASSERT_FALSE(part.has_value()) << text;
    ASSERT_FALSE(whole.has_value()) << text;
    EXPECT_EQ(part.error().message(), whole.error().message()) << text;
  }
  // Bytes that are no UTF-8 are kept when the whole text keeps them.
  ParseOptions keep;
  keep.keep_bad_utf8 = true;
  auto part = ParsePart("{\"a\":\"x\xff\",\"b\":\"\xfe\"}", need, keep);
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(part->Find("a")->as_string(), "x\xff");
}

TEST(Needs, LeavesGiveThePartBack) {
  struct Case {
    const char* value;
    const char* need;
    const char* back;  // FromLeaves(TakeLeaves(value))
    size_t leaves;
  };
  const Case cases[] = {
      {R"({"a":{"b":"x","c":1},"d":[1]})", R"({"a":{"b":true},"d":true})", R"({"a":{"b":"x"},"d":[1]})", 2},
      // Missing members, nulls and what is no object read as null below.
      {R"({"a":null})", R"({"a":{"b":true,"c":{"e":true}},"d":true})", R"({"a":{"b":null,"c":{"e":null}},"d":null})",
       3},
      {R"({"a":"s"})", R"({"a":{"b":true}})", R"({"a":{"b":null}})", 1},
      // A node reached but not read holds nothing.
      {R"({"a":{"b":1}})", R"({"a":{}})", R"({"a":null})", 1},
      {R"({"a":[1,{"b":2}]})", R"({"a":{"[]":{"b":true}}})", R"({"a":[1,{"b":2}]})", 1},
      // Where whether a value is null is read, a null stays null and anything else is no null.
      {R"({"a":null,"b":{"c":1},"d":"s"})", R"({"a":{"?":true,"c":true},"b":{"?":true,"c":true},"d":{"?":true}})",
       R"({"a":null,"b":{"c":1},"d":true})", 5},
      {R"({"b":{"c":1,"x":2},"d":"s"})", R"({"b":{"?":true,"c":true},"d":{"?":true}})", R"({"b":{"c":1},"d":true})", 3},
  };
  for (const auto& c : cases) {
    const Needs need = NeedsFrom(c.need);
    auto v = Parse(c.value);
    ASSERT_TRUE(v.has_value());
    std::vector<Value> leaves;
    TakeLeaves(&*v, need, leaves);
    ASSERT_EQ(leaves.size(), c.leaves) << c.value;
    EXPECT_EQ(LeafCount(need), c.leaves) << c.need;
    auto want = Parse(c.back);
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ(ToCompact(FromLeaves(leaves.data(), need)), ToCompact(*want)) << c.value << " / " << c.need;
    // The same part with its leaves set in place, where no node read as null is null.
    std::vector<Value*> slots;
    Value form = LeafForm(need, slots);
    ASSERT_EQ(slots.size(), leaves.size());
    bool null_node = false;
    for (size_t k = 0; k < slots.size(); ++k)
      if (slots[k] == nullptr)
        null_node = null_node || leaves[k].is_null();
      else
        *slots[k] = leaves[k];
    if (!null_node) { EXPECT_EQ(ToCompact(form), ToCompact(*want)) << c.value << " / " << c.need; }
  }
}

TEST(Needs, CoversWhatItReads) {
  struct Case {
    const char* have;
    const char* need;
    bool covers;
  };
  const Case cases[] = {
      {"true", R"({"a":true})", true},
      {R"({"a":true})", "true", false},
      {R"({"a":{"b":true},"c":true})", R"({"a":{"b":true}})", true},
      {R"({"a":{"b":true}})", R"({"a":true})", false},
      {R"({"a":{"b":true}})", R"({"a":{"b":true},"c":true})", false},
      {R"({"a":{"[]":{"b":true}}})", R"({"a":{"[]":{"b":true}}})", true},
      {R"({"a":{"b":true}})", R"({"a":{"[]":true}})", false},
      {R"({"a":{}})", R"({"a":{}})", true},
      {R"({"a":{"b":true}})", R"({"a":{"?":true,"b":true}})", false},
      {R"({"a":{"?":true,"b":true}})", R"({"a":{"b":true}})", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Covers(NeedsFrom(c.have), NeedsFrom(c.need)), c.covers) << c.have << " / " << c.need;
}

}  // namespace
}  // namespace tessel::json
