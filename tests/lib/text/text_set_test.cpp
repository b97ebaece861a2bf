// The compact set of texts answers as a std::set of the same texts: across its growth, over
// texts that differ only by a NUL or by length, and over texts longer than one of its blocks.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "lib/text/text_set.h"

namespace tessel::lib::text {
namespace {

TEST(TextSet, AnswersAsAnOrderedSet) {
  std::vector<std::string> texts = {"", "a", std::string("a\0", 2), std::string("\0a", 2), "ab", "b",
                                    std::string(3 << 20, 'x'), std::string((3 << 20) + 1, 'x'), "\xff\xfe"};
  std::mt19937 rng(7);
  // Enough to grow the table many times and to fill several blocks.
  for (int i = 0; i < 200000; ++i) texts.push_back("n" + std::to_string(rng() % 150000));
  TextSet set;
  std::set<std::string> want;
  for (const std::string& t : texts) {
    ASSERT_EQ(set.Contains(t), want.contains(t));
    ASSERT_EQ(set.Insert(t), want.insert(t).second);
    ASSERT_TRUE(set.Contains(t));
  }
  EXPECT_EQ(set.size(), want.size());
  const std::vector<std::string_view> sorted = set.Sorted();
  EXPECT_TRUE(std::equal(sorted.begin(), sorted.end(), want.begin(), want.end()));
  for (const char* absent : {"n150000", "c", "x"}) EXPECT_FALSE(set.Contains(absent)) << absent;

  // A kept text stays where it is while the set grows past many blocks.
  const std::string_view kept = set.Keep("kept");
  EXPECT_EQ(set.Keep(std::string("kept")).data(), kept.data());
  for (int i = 0; i < 300000; ++i) set.Insert("m" + std::to_string(i));
  EXPECT_EQ(set.Keep("kept").data(), kept.data());
  EXPECT_EQ(kept, "kept");

  set.Clear();
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.Contains("a"));
  EXPECT_FALSE(set.Contains(""));
  EXPECT_TRUE(set.Insert(""));
  EXPECT_TRUE(set.Contains(""));
  EXPECT_FALSE(set.Contains(std::string_view("\0", 1)));
}

}  // namespace
}  // namespace tessel::lib::text
