#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json/sax.h"

namespace tessel::json {
namespace {

// Counts the tokens and keeps the deepest nesting seen.
class Counter : public StreamEvents {
 public:
  size_t tokens = 0, depth = 0, deepest = 0;
  bool Null() override { return Token(); }
  bool Bool(bool) override { return Token(); }
  bool Int(int64_t) override { return Token(); }
  bool UInt(uint64_t) override { return Token(); }
  bool Double(double) override { return Token(); }
  bool String(std::string&&) override { return Token(); }
  bool Key(std::string&&) override { return Token(); }
  bool StartObject() override { return Open(); }
  bool EndObject() override { return Close(); }
  bool StartArray() override { return Open(); }
  bool EndArray() override { return Close(); }

 private:
  bool Token() {
    ++tokens;
    return true;
  }
  bool Open() {
    ++tokens;
    deepest = std::max(deepest, ++depth);
    return true;
  }
  bool Close() {
    ++tokens;
    --depth;
    return true;
  }
};

Result<bool> Read(const std::string& text, Counter& events, size_t max_depth = kMaxStreamDepth) {
  size_t at = 0;
  return ReadStream(
      [&](char* buf, size_t n) -> Result<size_t> {
        const size_t k = std::min(n, text.size() - at);
        std::copy_n(text.data() + at, k, buf);
        at += k;
        return k;
      },
      events, 4096, max_depth);
}

// Each number's event: a number no 64-bit integer or double holds as sent comes as its text.
class Numbers : public Counter {
 public:
  std::vector<std::string> seen;
  bool Int(int64_t i) override { return Put("int " + std::to_string(i)); }
  bool UInt(uint64_t u) override { return Put("uint " + std::to_string(u)); }
  bool Double(double d) override { return Put("double " + std::to_string(d)); }
  bool RawNumber(std::string&& text) override { return Put("text " + text); }

 private:
  bool Put(std::string s) {
    seen.push_back(std::move(s));
    return true;
  }
};

TEST(JsonStreamTest, NumbersKeepTheirTextWhereNoDoubleHoldsThem) {
  Numbers events;
  auto r = Read("[-1, 18446744073709551615, 1.5, 18446744073709551616, -9223372036854775809, "
                "123.4500000000000000001, 0.30000000000000004, 1e-400]",
                events);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const std::vector<std::string> want = {"int -1", "uint 18446744073709551615", "double 1.500000",
                                         "text 18446744073709551616", "text -9223372036854775809",
                                         "text 123.4500000000000000001", "double 0.300000", "text 1e-400"};
  EXPECT_EQ(events.seen, want);
  // A reader that has no use for the text takes the nearest double.
  Counter plain;
  ASSERT_TRUE(Read("[18446744073709551616]", plain).has_value());
  EXPECT_EQ(plain.tokens, 3u);
}

TEST(JsonStreamTest, NestingIsBoundedInTheReader) {
  auto arrays = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  struct Case {
    const char* name;
    std::string text;
    size_t max_depth;
    std::string error;  // empty: read to the end
    size_t deepest;     // the deepest level the events were shown
  } cases[] = {
      {"at the bound", arrays(1000), kMaxStreamDepth, "", 1000},
      {"one past the bound", arrays(1001), kMaxStreamDepth, "exceeded maximum nesting depth 1000", 1000},
      {"a million deep", arrays(1000000), kMaxStreamDepth, "exceeded maximum nesting depth 1000", 1000},
      {"never closed", std::string(1000000, '['), kMaxStreamDepth, "exceeded maximum nesting depth 1000", 1000},
      {"objects", objects, kMaxStreamDepth, "exceeded maximum nesting depth 1000", 1000},
      {"a lower bound", R"({"a":[{"b":1}]})", 2, "exceeded maximum nesting depth 2", 2},
      {"mixed, within a lower bound", R"({"a":[1,{}]})", 3, "", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Counter events;
    auto r = Read(c.text, events, c.max_depth);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_FALSE(*r);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_EQ(events.deepest, c.deepest);
  }
}

// The parser underneath ends its text at a NUL byte; the reader must not take what came before
// for a whole document, wherever the byte falls in the blocks.
TEST(JsonStreamTest, NulByteIsMalformedText) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"after a whole document", " 5\0after"s, "invalid character NUL at offset 2"},
      {"right after a value", "[1]\0"s, "invalid character NUL at offset 3"},
      {"inside a list", "[1,\0 2]"s, "invalid character NUL at offset 3"},
      {"inside a text", "\"a\0b\""s, "invalid character NUL at offset 2"},
      {"first byte", "\0"s, "invalid character NUL at offset 0"},
      {"in the second block", std::string(5000, ' ') + "1\0"s, "invalid character NUL at offset 5001"},
      {"none", "[1, 2]"s, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Counter events;
    auto r = Read(c.text, events);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_FALSE(*r);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// The parser underneath skips a leading byte order mark; the whole-text reader refuses one, and
// so must this reader, or the same answer reads differently by how it is read.
TEST(JsonStreamTest, ByteOrderMarkIsRefusedAsByTheTreeReader) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"mark then a document", "\xEF\xBB\xBF[1]", false},
      {"mark alone", "\xEF\xBB\xBF", false},
      {"first two bytes of a mark", "\xEF\xBB", false},
      {"short document", "1", true},
      {"mark inside a text", "\"\xEF\xBB\xBF\"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Counter events;
    auto r = Read(c.text, events);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok && c.text.size() == 3) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), "invalid character U+FEFF looking for beginning of value at offset 0");
      EXPECT_EQ(events.tokens, 0u);
    }
  }
}

}  // namespace
}  // namespace tessel::json
