/*
 * Checks two ways into a JSON text that is itself held in a JSON string: StringLiteralSource,
 * which hands out the decoded bytes of one literal, and FindStringMember, which finds a member's
 * literal by its path of keys. The source is held to ParseAnswer's verdict on the same literal,
 * drained in reads of several sizes, and is then joined to ReadStream to show that an inner
 * document can be read through it. The finder is held to a table where it gives either a view into
 * the given text or nothing.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json/json.h"
#include "lib/json/locate.h"
#include "lib/json/sax.h"

namespace tessel::json {
namespace {

// Everything a source gives, asked for n bytes at a time.
Result<std::string> Drain(const ByteSource& source, size_t n) {
  // The buffer is reused for each read, so bytes must be copied to out before the next call. n
  // must be above zero, since a count of zero is taken as the end.
  std::string out, buf(n, '\0');
  while (true) {
    auto k = source(buf.data(), n);
    // What was gathered so far is dropped on an error, so a literal that goes bad late fails as a
    // whole.
    if (!k) return std::unexpected(k.error());
    if (*k == 0) return out;
    out.append(buf.data(), *k);
  }
}

// A literal read alone gives the text the answer reader makes of it, or fails where it fails.
TEST(JsonStringLiteralSource, GivesTheAnswerReadersText) {
  // With the opening quote at offset 0, the escape after these bytes starts at 65534 and runs over
  // 65536. Decoded, its four bytes sit at 65533 to 65536, so a read of 64 KiB ends one byte before
  // the character does.
  const std::string a_block(64 * 1024 - 3, 'a');
  const std::string literals[] = {
      R"("")",
      R"("plain text")",
      R"("\"\\\/\b\f\n\r\t")",
      R"("\u0041\u00e9\u20AC\u0000\u001f")",
      R"("x\ud83d\ude00y\uD834\uDD1E")",
      R"("\ud83d")",
      R"("\ud83dx")",
      R"("\ud83d\n")",
      R"("\ud83d\ud83d")",
      R"("\ude00")",
      R"("\ud83d\u12")",
      R"("\u12")",
      R"("\u12g4")",
      R"("\x")",
      R"("\)",
      R"("abc)",
      "\"",
      "\"a\tb\"",
      "\"a\nb\"",
      "\"\x01\"",
      "\"\x7f\"",
      "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"",
      "\"\xff\xfe\"",
      "\"\xc3\"",
      "\"\xe2\x82\"",
      "\"\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80\"",
      "\"\xf0\x9f\x98\"",
      R"("a"x)",
      R"("a""b")",
      "abc",
      "",
      // An escape and a sequence across the reader's block.
      "\"" + a_block + R"(\ud83d\ude00)" + "\xf0\x9f\x98\x80\"",
      "\"" + a_block + R"(\ud83d)" + "\"",
  };
  for (const std::string& literal : literals) {
    SCOPED_TRACE(literal.size() > 80 ? literal.substr(literal.size() - 40) : literal);
    // The expected text comes from ParseAnswer and not from the table, so lone surrogates and bad
    // UTF-8 are pinned to whatever that reader makes of them.
    auto want = ParseAnswer(literal);
    // A read size of one byte forces characters of several bytes to be handed over in pieces.
    for (size_t n : {size_t{1}, size_t{5}, size_t{64 * 1024}}) {
      SCOPED_TRACE(n);
      auto got = Drain(StringLiteralSource(literal), n);
      ASSERT_EQ(got.has_value(), want.has_value() && want->is_string()) << (got ? *got : got.error().message());
      if (got) {
        EXPECT_EQ(*got, want->as_string());
      }
    }
  }
}

// The streamed reader reads a document through the source as from its text.
TEST(JsonStringLiteralSource, FeedsTheStreamedReader) {
  const std::string literal = R"("{\"a\":[1,\"\\u00e9\\\"\",{\"b\":null}]}")";
  // Writes each event as a word and a space, so order and nesting compare as one string. Bool,
  // UInt and Double note just their kind, not their value.
  struct Keep : StreamEvents {
    std::string seen;
    bool Null() override { return Put("null"); }
    bool Bool(bool) override { return Put("bool"); }
    bool Int(int64_t i) override { return Put(std::to_string(i)); }
    bool UInt(uint64_t) override { return Put("uint"); }
    bool Double(double) override { return Put("double"); }
    bool String(std::string&& s) override { return Put("'" + s + "'"); }
    bool Key(std::string&& k) override { return Put(k + ":"); }
    bool StartObject() override { return Put("{"); }
    bool EndObject() override { return Put("}"); }
    bool StartArray() override { return Put("["); }
    bool EndArray() override { return Put("]"); }
    bool Put(const std::string& s) {
      seen += s + " ";
      return true;
    }
  } events;
  auto r = ReadStream(StringLiteralSource(literal), events);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(events.seen, "{ a: [ 1 '\xc3\xa9\"' { b: null } ] } ");
  // The \q is bad in the literal itself, so the failure has to travel from the source through
  // ReadStream.
  Keep none;
  EXPECT_FALSE(ReadStream(StringLiteralSource(R"("[1,\q]")"), none).has_value());
}

TEST(JsonFindStringMember, FindsOnlyTheMemberTheReadersGive) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> want;  // the literal found
  } cases[] = {
      {"nested", R"({"a":{"b":"x\"y"}})", R"("x\"y")"},
      {"backslashes before quotes", R"({"a":{"x":"\\","b":"\\\"\\"}})", R"("\\\"\\")"},
      {"with spaces", " \n{ \"a\" :\t{ \"b\" : \"v\" } } ", R"("v")"},
      {"among members passed over",
       R"({"x":[{"a":1},"}]",-1.5e+3,true,null],"a":{"c":{"b":"no"},"b":"yes","d":[1,{"b":2}],"e":"\"}"},"f":{}})",
       R"("yes")"},
      {"keys alike", R"({"ab":{"b":"x"},"a":{"bb":"y","b":"z"},"b":"w"})", R"("z")"},
      {"an escaped key passed over", R"({"x":{"\u0061":1},"a":{"b":"v"}})", R"("v")"},
      {"no outer key", R"({"x":1})", std::nullopt},
      {"no inner key", R"({"a":{"c":"v"}})", std::nullopt},
      {"an empty inner object", R"({"a":{}})", std::nullopt},
      {"the outer key repeated", R"({"a":{"b":"v"},"a":{}})", std::nullopt},
      {"the outer key repeated before", R"({"a":null,"a":{"b":"v"}})", std::nullopt},
      {"the inner key repeated", R"({"a":{"b":"v","b":"w"}})", std::nullopt},
      {"a number", R"({"a":{"b":5}})", std::nullopt},
      {"a null", R"({"a":{"b":null}})", std::nullopt},
      {"an object", R"({"a":{"b":{"x":"y"}}})", std::nullopt},
      {"the outer value a text", R"({"a":"s"})", std::nullopt},
      {"the outer value a list", R"({"a":[{"b":"v"}]})", std::nullopt},
      {"the root a list", R"([{"a":{"b":"v"}}])", std::nullopt},
      {"an escaped key on the path", R"({"a":{"\u0062":"v"}})", std::nullopt},
      {"an escaped key beside the outer one", R"({"\u0061":{"b":"w"},"a":{"b":"v"}})", std::nullopt},
      {"a key with an escaped quote", R"({"a\"":1,"a":{"b":"v"}})", std::nullopt},
      {"cut after the literal", R"({"a":{"b":"v")", std::nullopt},
      {"cut in the literal", R"({"a":{"b":"v}})", std::nullopt},
      {"a missing colon", R"({"a" {"b":"v"}})", std::nullopt},
      {"a missing comma", R"({"x":1 "a":{"b":"v"}})", std::nullopt},
      {"a comma before the end", R"({"a":{"b":"v",}})", std::nullopt},
      {"brackets of two kinds", R"({"x":[1,2},"a":{"b":"v"}})", std::nullopt},
      {"a bad word", R"({"x":"1"+,"a":{"b":"v"}})", std::nullopt},
      {"a byte order mark", "\xEF\xBB\xBF{\"a\":{\"b\":\"v\"}}", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = FindStringMember(c.text, {"a", "b"});
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(*got, *c.want);
    // Equal bytes would also pass for a copy; this holds the result to be a view inside the
    // searched text, so it lives no longer than that text.
    EXPECT_TRUE(got->data() >= c.text.data() && got->data() + got->size() <= c.text.data() + c.text.size());
  }
  // The literal comes back with its quotes on, ready for StringLiteralSource. An empty path finds
  // nothing.
  EXPECT_EQ(FindStringMember(R"({"a":"v"})", {"a"}), R"("v")");
  EXPECT_FALSE(FindStringMember(R"({"a":"v"})", {}));
}

}  // namespace
}  // namespace tessel::json
