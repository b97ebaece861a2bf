/*
 * Feeds short JSON texts through ReadStream and checks what the event receiver was shown and how
 * the read ended. One recorder counts events and nesting depth; another, built on it, logs which
 * number event fired and with what value. The last test runs a shared table through ParseAnswer
 * and through ReadStream into a TreeBuilder, so both must agree on values and on error texts.
 * Recorders hold state from a single read, so a fresh one is made for each. Successful reads are
 * expected to yield false, the result for a text read to its end.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json/json.h"
#include "lib/json/sax.h"
#include "lib/json/tree.h"

namespace tessel::json {
namespace {

// Counts the tokens and keeps the deepest nesting seen.
class Counter : public StreamEvents {
 public:
  // depth is the number of containers open now and falls again on close; deepest keeps its peak.
  // For "[[]]" the read ends with tokens 4, depth 0 and deepest 2.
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
  // The handlers return true so that the read goes on; a scalar and a key count as one token
  // apiece.
  bool Token() {
    ++tokens;
    return true;
  }
  bool Open() {
    ++tokens;
    // depth is raised before the comparison, so the container being opened counts as a level of
    // its own.
    deepest = std::max(deepest, ++depth);
    return true;
  }
  bool Close() {
    ++tokens;
    // depth is unsigned, so this relies on a close event coming only after its matching open; an
    // unmatched one would wrap it around.
    --depth;
    return true;
  }
};

// Reads in blocks of 4096 bytes. The NUL test depends on that size to place its byte in the second
// block, so a larger block here would empty that case of its meaning.
Result<bool> Read(const std::string& text, Counter& events, size_t max_depth = kMaxStreamDepth) {
  return ReadStream(TextSource(text), events, 4096, max_depth);
}

// Each number's event: a number no 64-bit integer or double holds as sent comes as its text.
class Numbers : public Counter {
 public:
  // Holds one entry per number, in text order. Put does not go through Token, so numbers are
  // missing from tokens here, while brackets still count.
  std::vector<std::string> seen;
  bool Int(int64_t i) override { return Put("int " + std::to_string(i)); }
  bool UInt(uint64_t u) override { return Put("uint " + std::to_string(u)); }
  // std::to_string prints six decimals, so 0.30000000000000004 is logged as "double 0.300000": the
  // entry shows which event came, not the exact double.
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
  // 18446744073709551616 is one above the largest unsigned 64-bit value and -9223372036854775809
  // one below the smallest signed one. 1e-400 would round to zero as a double, and
  // 123.4500000000000000001 has more digits than a double keeps, so these four come as text.
  const std::vector<std::string> want = {"int -1", "uint 18446744073709551615", "double 1.500000",
                                         "text 18446744073709551616", "text -9223372036854775809",
                                         "text 123.4500000000000000001", "double 0.300000", "text 1e-400"};
  EXPECT_EQ(events.seen, want);
  // A reader that has no use for the text takes the nearest double.
  Counter plain;
  ASSERT_TRUE(Read("[18446744073709551616]", plain).has_value());
  // Three tokens are the opening bracket, the number and the closing bracket. Counter does not
  // override RawNumber, so the number is counted through the inherited handling.
  EXPECT_EQ(plain.tokens, 3u);
}

TEST(JsonStreamTest, NestingIsBoundedInTheReader) {
  auto arrays = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  std::string objects;
  // The objects are never closed, and the text ends after a colon. The expected depth error
  // therefore also shows that the bound is enforced before the end of the text is reached.
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  struct Case {
    const char* name;
    std::string text;
    size_t max_depth;
    std::string error;  // empty: read to the end
    // In a refused text this equals the bound: with a bound of 2, {"a":[{"b":1}]} opens an object
    // and a list, and the inner object fails before its start event is sent.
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
      // ASSERT leaves the test on failure, so *r is not read from a result that holds an error.
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_FALSE(*r);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
    // Checked for refused texts too, since the receiver must not see a level past the bound even
    // when the read fails.
    EXPECT_EQ(events.deepest, c.deepest);
  }
}

// A NUL byte is no end of the text: the reader must not take what came before for a whole
// document, wherever the byte falls in the blocks.
TEST(JsonStreamTest, NulByteIsMalformedText) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    // The s suffix keeps the literal's full length; a plain char pointer would end the string at
    // the first NUL. Offsets in the errors are bytes from zero: 5000 spaces and a digit put the
    // NUL at 5001, past the first 4096-byte block.
    std::string text;
    std::string error;
  } cases[] = {
      {"after a whole document", " 5\0after"s, "invalid character '\\x00' after top-level value at offset 2"},
      {"right after a value", "[1]\0"s, "invalid character '\\x00' after top-level value at offset 3"},
      {"inside a list", "[1,\0 2]"s, "invalid character '\\x00' looking for beginning of value at offset 3"},
      {"inside a text", "\"a\0b\""s, "invalid character '\\x00' in string literal at offset 2"},
      {"first byte", "\0"s, "invalid character '\\x00' looking for beginning of value at offset 0"},
      {"in the second block", std::string(5000, ' ') + "1\0"s, "invalid character '\\x00' after top-level value at offset 5001"},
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
    // Of the refused texts, only the lone mark is three bytes long, so the message and the absence
    // of events are checked for that one.
    if (!c.ok && c.text.size() == 3) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), "invalid character U+FEFF looking for beginning of value at offset 0");
      EXPECT_EQ(events.tokens, 0u);
    }
  }
}


// One table of answers for both readers of a service's answer: each reads to the same value, or
// fails with the same text, however the bytes arrive.
TEST(JsonAnswerReaders, ReadEveryAnswerAlike) {
  using namespace std::string_literals;
  auto arrays = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // the value written compact, or the error text
    bool ok;
  } cases[] = {
      {"a byte that is no UTF-8 in a text", "[\"a\xff\", \"caf\x82\"]", "[\"a\\ufffd\",\"caf\\ufffd\"]", true},
      {"such a byte in a key", "{\"k\xc3\":1}", "{\"k\\ufffd\":1}", true},
      {"a sequence cut by the quote", "\"\xe2\x82\"", "\"\\ufffd\\ufffd\"", true},
      {"such a byte outside a text", "[\xff]", "invalid byte 0xff looking for beginning of value at offset 1", false},
      {"numbers past every 64-bit form", "[1e400,-1e400,1e-400,18446744073709551616,-9223372036854775809,"
                                         "123.4500000000000000001]",
       "[1e400,-1e400,1e-400,18446744073709551616,-9223372036854775809,123.4500000000000000001]", true},
      {"numbers a 64-bit form holds", "[0,-0,9223372036854775807,18446744073709551615,-9223372036854775808,1.5,1E2]",
       "[0,-0,9223372036854775807,18446744073709551615,-9223372036854775808,1.5,100]", true},
      {"a key met twice", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})", true},
      {"nested to the bound", arrays(1000), arrays(1000), true},
      {"nested past the bound", arrays(1001), "exceeded maximum nesting depth 1000", false},
      {"empty", "", "unexpected end of JSON input", false},
      {"cut in an object", R"({"a":[1,2)", "unexpected end of JSON input", false},
      {"cut in a text", "[\"abc", "unexpected end of JSON input", false},
      {"cut in an escape", R"(["\u12)", "unexpected end of JSON input", false},
      {"cut between surrogates", R"(["\ud83d)", "unexpected end of JSON input", false},
      {"cut in a literal", R"({"a":tr)", "unexpected end of JSON input", false},
      {"cut after a point", "[1.", "unexpected end of JSON input", false},
      {"cut after a minus", "-", "unexpected end of JSON input", false},
      {"cut in an exponent", "2e+", "unexpected end of JSON input", false},
      {"a bad literal", "[nul]", "invalid character ']' in literal null (expecting 'l') at offset 4", false},
      {"a lone low surrogate", R"(["x\udc00"])", "invalid surrogate escape in string literal at offset 3", false},
      {"a bad escape", R"(["\q"])", "invalid character 'q' in string escape code at offset 3", false},
      {"a bad hex digit", R"("\u00g0")", "invalid character 'g' in \\u hexadecimal character escape at offset 5", false},
      {"a control in a text", "\"a\tb\"", "invalid character '\\t' in string literal at offset 2", false},
      {"a second value", "1 2", "invalid character '2' after top-level value at offset 2", false},
      {"a missing colon", R"({"a" 1})", "invalid character '1' after object key at offset 5", false},
      {"a number's bad tail", "[-x]", "invalid character 'x' in numeric literal at offset 2", false},
      {"a byte order mark", "\xEF\xBB\xBF[1]", "invalid character U+FEFF looking for beginning of value at offset 0", false},
      {"escapes", R"(["\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"])", R"(["\"\\/\b\f\n\r\té😀"])", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = ParseAnswer(c.text);
    if (c.ok) {
      ASSERT_TRUE(tree.has_value()) << tree.error().message();
      EXPECT_EQ(ToCompact(*tree), c.want);
    } else {
      ASSERT_FALSE(tree.has_value());
      EXPECT_EQ(tree.error().message(), c.want);
    }
    // Blocks of one byte cut through each escape, literal and multi-byte character, three bytes
    // shift the cuts, and 64 KiB takes any text of the table whole, the longest being 2002 bytes.
    for (size_t block : {size_t{1}, size_t{3}, size_t{64 * 1024}}) {
      SCOPED_TRACE(block);
      TreeBuilder built;
      auto r = ReadStream(TextSource(c.text), built, block);
      if (c.ok) {
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_FALSE(*r);
        // Compares the values themselves as well as their compact text, since two different trees
        // could be written alike.
        EXPECT_TRUE(built.value() == *tree);
        EXPECT_EQ(ToCompact(built.value()), c.want);
      } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.want);
      }
    }
  }
}

}  // namespace
}  // namespace tessel::json
