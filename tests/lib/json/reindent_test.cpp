#include <gtest/gtest.h>

#include "lib/json/reindent.h"

namespace tessel::json {
namespace {

TEST(JsonReindentTest, KeepsTokensChangesLayout) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"1.50e+03", "1.50e+03"},
      {"  \"a\\\"b\\u00e9\"  ", "\"a\\\"b\\u00e9\""},
      {"{}", "{}"},
      {"[ ]", "[]"},
      {"{\"z\":1,\"a\":[ ],\"m\":{ }}", "{\n    \"z\": 1,\n    \"a\": [],\n    \"m\": {}\n}"},
      // duplicate keys and their order survive; numbers keep their text
      {"{\"k\":1.0,\"k\":-0,\"n\":12345678901234567890123}",
       "{\n    \"k\": 1.0,\n    \"k\": -0,\n    \"n\": 12345678901234567890123\n}"},
      {"[true,false,null,[1,[2]]]",
       "[\n    true,\n    false,\n    null,\n    [\n        1,\n        [\n            2\n        ]\n    ]\n]"},
      // structural characters inside strings are not structure
      {"{\"a,b\":\"{[:]}\"}", "{\n    \"a,b\": \"{[:]}\"\n}"},
      {"\r\n{\n\t\"x\" :\t\"\\\\\" }\n", "{\n    \"x\": \"\\\\\"\n}"},
      // a raw C1 control becomes its escape, the escaped one and U+00A0 stay as written
      {"[\"a\xc2\x9b\\u009b\xc2\x85\xc2\xa0\"]", "[\n    \"a\\u009b\\u009b\\u0085\xc2\xa0\"\n]"},
      {"{\"\xc2\x80\":\"\\\"\xc2\x9f\"}", "{\n    \"\\u0080\": \"\\\"\\u009f\"\n}"},
      // a byte that is no UTF-8 is written as the writer writes it; a line separator too
      {"[\"a\xff\xe2\x80\xa8\"]", "[\n    \"a\\ufffd\\u2028\"\n]"},
      // DEL is a control too
      {"{\"\x7f\":\"a\x7f\"}", "{\n    \"\\u007f\": \"a\\u007f\"\n}"},
  };
  for (const Case& c : cases) {
    auto got = Reindent(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(JsonReindentTest, PrefixAndIndent) {
  auto got = Reindent("{\"a\":[1]}", "> ", "  ");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "{\n>   \"a\": [\n>     1\n>   ]\n> }");
}

TEST(JsonReindentTest, RefusesInvalidText) {
  for (const char* in : {"", "{", "{\"a\":1,}", "[1 2]", "\"open", "{} {}", "tru"}) {
    auto got = Reindent(in);
    EXPECT_FALSE(got.has_value()) << in;
    if (!got.has_value()) { EXPECT_FALSE(got.error().message().empty()) << in; }
  }
}

// The copy of a text fed in pieces is the same whatever the cuts, a character cut between two
// pieces included: only the bytes of its strings that the writer never writes raw change.
TEST(JsonTextCopyTest, SameWhereverThePiecesEnd) {
  const std::string in = "{\"k\xc2\x9b\x7f\":[\"a\\\"\xc2\x9b\xff\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xe2\x80\xa9\",1e400, 18446744073709551616]}";
  const std::string want = "{\"k\\u009b\\u007f\":[\"a\\\"\\u009b\\ufffd\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\\u2029\",1e400, 18446744073709551616]}";
  for (size_t cut = 1; cut <= in.size(); ++cut) {
    TextCopy copy;
    std::string out;
    for (size_t at = 0; at < in.size(); at += cut) out += copy.Feed(std::string_view(in).substr(at, cut));
    out += copy.End();
    EXPECT_EQ(out, want) << "pieces of " << cut;
  }
  TextCopy cut_short;
  EXPECT_EQ(cut_short.Feed("[\"a\xe2\x82") + cut_short.End(), "[\"a\\ufffd\\ufffd");
}

}  // namespace
}  // namespace tessel::json
