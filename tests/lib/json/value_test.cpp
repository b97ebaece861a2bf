/*
 * Checks how JSON values compare, convert to numbers, report their type and hold object members.
 * Most tests build values in code and compare them, or their compact text, with what is expected.
 * The object tests run at both small and large sizes, since lookup by key has to agree with the
 * member order after every kind of change. A member keeps its position when its value is replaced,
 * so several tests read positions through begin() as well as keys through Find.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "lib/json/json.h"

namespace tessel::json {
namespace {

// Numbers compare by exact value whatever type holds them. 9007199254740993 is 2^53 + 1, which a
// double cannot hold: comparing through double would round it to 9007199254740992 and wrongly
// report a match.
TEST(JsonValueTest, Equality) {
  struct Case {
    Value a, b;
    bool equal;
  };
  const uint64_t big = 18446744073709551615ull;
  const Case cases[] = {
      {1, 1.0, true},
      {1, 1.5, false},
      {int64_t{7}, uint64_t{7}, true},
      {-1, big, false},
      {big, 18446744073709551616.0, false},  // the double is 2^64, one above
      {uint64_t{1} << 63, 9223372036854775808.0, true},
      {int64_t{9007199254740993}, 9007199254740992.0, false},  // no rounding through double
      {int64_t{9007199254740992}, 9007199254740992.0, true},
      {0, -0.0, true},
      {std::nan(""), std::nan(""), false},
      {std::numeric_limits<int64_t>::max(), 9223372036854775808.0, false},
      {"1", 1, false},
      {nullptr, false, false},
      {Value(), Value(), true},
      {Array{1, 2}, Array{1, 2}, true},
      {Array{1, 2}, Array{2, 1}, false},
      {Object{{"a", 1}, {"b", Array{}}}, Object{{"b", Array{}}, {"a", 1.0}}, true},
      {Object{{"a", 1}}, Object{{"a", 1}, {"b", nullptr}}, false},
      {Object{{"a", 1}}, Object{{"b", 1}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << ToCompact(c.a) << " vs " << ToCompact(c.b);
    // The swapped comparison catches an operator that handles a pair of mixed types in one order
    // only.
    EXPECT_EQ(c.b == c.a, c.equal) << ToCompact(c.b) << " vs " << ToCompact(c.a);
  }
}

// The two objects hold the same members in opposite order, so member i of one sits at place 999 -
// i of the other.
TEST(JsonValueTest, LargeObjectEqualityIgnoresOrder) {
  Object a, b;
  for (int i = 0; i < 1000; ++i) a.Set("k" + std::to_string(i), i);
  for (int i = 999; i >= 0; --i) b.Set("k" + std::to_string(i), i);
  EXPECT_EQ(Value(a), Value(b));
  // Replacing a value keeps both sizes at 1000, so the difference can only be found by comparing
  // values.
  b.Set("k500", "other");
  EXPECT_NE(Value(a), Value(b));
}

// Out-of-range conversions stop at the nearest limit instead of wrapping, NaN becomes 0 and a
// fraction is cut off, so 2.9 gives 2. An unsigned input that fits int64_t is stored as Int; 2^63
// is one above that range and stays UInt.
TEST(JsonValueTest, NumberAccessorsSaturate) {
  EXPECT_EQ(Value(uint64_t{18446744073709551615ull}).as_int(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(Value(-5).as_uint(), 0u);
  EXPECT_EQ(Value(1e300).as_int(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(Value(-1e300).as_int(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(Value(std::nan("")).as_int(), 0);
  EXPECT_EQ(Value(2.9).as_int(), 2);
  EXPECT_EQ(Value(1e30).as_uint(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(Value(int64_t{-3}).as_double(), -3.0);
  EXPECT_EQ(Value(uint32_t{5}).type(), Type::Int);
  EXPECT_EQ(Value(uint64_t{1} << 63).type(), Type::UInt);
}

// The three ways of storing a number share the one name "number".
TEST(JsonValueTest, TypeNames) {
  EXPECT_STREQ(Value().TypeName(), "null");
  EXPECT_STREQ(Value(true).TypeName(), "bool");
  EXPECT_STREQ(Value(1).TypeName(), "number");
  EXPECT_STREQ(Value(uint64_t{1} << 63).TypeName(), "number");
  EXPECT_STREQ(Value(1.5).TypeName(), "number");
  EXPECT_STREQ(Value("s").TypeName(), "string");
  EXPECT_STREQ(Value::MakeArray().TypeName(), "array");
  EXPECT_STREQ(Value::MakeObject().TypeName(), "object");
}

TEST(JsonValueTest, MemberAccess) {
  Value v;
  EXPECT_EQ(v.Find("a"), nullptr);
  v["a"] = 1;  // null becomes an object
  // The first lookup adds "b" as null, and the second turns that null into an object to hold "c".
  v["b"]["c"] = "x";
  EXPECT_EQ(ToCompact(v), R"({"a":1,"b":{"c":"x"}})");
  ASSERT_NE(v.Find("b"), nullptr);
  EXPECT_EQ(*v.Find("b")->Find("c"), Value("x"));
  Value s = "text";
  EXPECT_EQ(s.Find("a"), nullptr);

  Object o{{"a", 1}, {"b", 2}, {"a", 3}};  // the list form replaces, like Set
  EXPECT_EQ(ToCompact(o), R"({"a":3,"b":2})");
  o.Set("b", 4);
  o.Set("c", 5);
  EXPECT_EQ(ToCompact(o), R"({"a":3,"b":4,"c":5})");
  EXPECT_TRUE(o.Erase("a"));
  EXPECT_FALSE(o.Erase("a"));
  EXPECT_FALSE(o.Contains("a"));
  EXPECT_EQ(ToCompact(o), R"({"b":4,"c":5})");
}

// The index must follow every change of a large object.
TEST(JsonValueTest, LargeObjectIndexStaysCorrect) {
  constexpr int kN = 100000;
  Object o;
  for (int i = 0; i < kN; ++i) o.Set("k" + std::to_string(i), i);
  // Only even keys change, so k4 becomes -4 while k5 keeps 5, and the size stays at kN.
  for (int i = 0; i < kN; i += 2) o.Set("k" + std::to_string(i), -i);  // replace in place
  ASSERT_EQ(o.size(), static_cast<size_t>(kN));
  EXPECT_EQ(*o.Find("k4"), Value(-4));
  EXPECT_EQ(*o.Find("k5"), Value(5));
  EXPECT_EQ(o.begin()[4].first, "k4");

  // Erasing the first member moves each later one down a place, so k1 must now be found at
  // position 0.
  EXPECT_TRUE(o.Erase("k0"));
  EXPECT_EQ(o.Find("k0"), nullptr);
  EXPECT_EQ(*o.Find("k1"), Value(1));
  EXPECT_EQ(o.begin()[0].first, "k1");

  o.Append("extra", true);
  EXPECT_EQ(*o.Find("extra"), Value(true));
  const Object& co = o;
  EXPECT_EQ(*co.Find("extra"), Value(true));

  // renaming through a mutable iterator
  for (auto& m : o)
    if (m.first == "k7") m.first = "renamed";
  // The rename went through the iterator, not Set or Erase, so lookup has to notice a key that
  // changed behind its back.
  EXPECT_EQ(o.Find("k7"), nullptr);
  EXPECT_EQ(*o.Find("renamed"), Value(7));

  o["fresh"] = 1;
  // One member was erased and two were added, "extra" and "fresh": 100000 - 1 + 2 = 100001. The
  // rename does not alter the count.
  EXPECT_EQ(o.size(), static_cast<size_t>(kN + 1));

  Object copy = o;
  EXPECT_EQ(*copy.Find("fresh"), Value(1));
  // The copy has its own members and lookup: changing it to 2 must leave 1 in the source.
  copy.Set("fresh", 2);
  EXPECT_EQ(*o.Find("fresh"), Value(1));
  Object moved = std::move(copy);
  EXPECT_EQ(*moved.Find("fresh"), Value(2));

  o.clear();
  EXPECT_EQ(o.Find("k1"), nullptr);
  // Refilling after clear shows that no old key survives in the lookup once new members arrive.
  for (int i = 0; i < 20; ++i) o.Set("n" + std::to_string(i), i);
  EXPECT_EQ(*o.Find("n19"), Value(19));
  EXPECT_EQ(o.Find("k1"), nullptr);
}

// Append lets a key repeat; RemoveDuplicates then keeps the first place and the last value of
// each. With n = 5 there are 8 members before and 5 after, and k0, given 0, "x" and "y", stays
// first with "y".
TEST(JsonValueTest, RemoveDuplicates) {
  for (int n : {5, 50}) {  // small and hashed paths
    Object o;
    for (int i = 0; i < n; ++i) o.Append("k" + std::to_string(i), i);
    o.Append("k1", "last");
    o.Append("k0", "x");
    o.Append("k0", "y");
    o.RemoveDuplicates();
    ASSERT_EQ(o.size(), static_cast<size_t>(n));
    EXPECT_EQ(o.begin()[0].second, Value("y"));
    EXPECT_EQ(o.begin()[1].second, Value("last"));
    EXPECT_EQ(o.begin()[n - 1].first, "k" + std::to_string(n - 1));
  }
}

}  // namespace
}  // namespace tessel::json
