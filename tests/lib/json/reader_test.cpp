#include <string>

#include <gtest/gtest.h>

#include "lib/json/json.h"
#include "lib/json/taken.h"

namespace tessel::json {
namespace {

std::string ParseError(std::string_view text, const ParseOptions& opts = {}) {
  auto r = Parse(text, opts);
  if (r.has_value()) return "parsed: " + ToCompact(*r);
  return r.error().message();
}

TEST(JsonReaderTest, ValidDocumentsRoundTrip) {
  struct Case {
    std::string in, compact;
  };
  const Case cases[] = {
      {"null", "null"},
      {" true ", "true"},
      {"\t\r\nfalse\n", "false"},
      {"0", "0"},
      {"-0", "-0"},
      {"-0.0", "-0"},
      {"12", "12"},
      {"1.5", "1.5"},
      {"1E3", "1000"},
      {"2.5e-8", "2.5e-8"},
      {"\"\"", "\"\""},
      {R"("a\"\\\/\b\f\n\r\t")", R"("a\"\\/\b\f\n\r\t")"},
      {R"("\u00e9\u20AC\ud83d\ude00")", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {R"("\u0000")", R"("\u0000")"},
      {R"("\u003c\u2028")", R"("\u003c\u2028")"},
      {"\"\xc3\xa9\"", "\"\xc3\xa9\""},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[ 1 , [ ] , { } ]", "[1,[],{}]"},
      {R"({"b":1,"a":{"c":[true,null]}})", R"({"b":1,"a":{"c":[true,null]}})"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},  // last value, first place
      {R"({"a":[{"b":{}},[],{"c":[1,{"d":null}]}],"e":"x"})", R"({"a":[{"b":{}},[],{"c":[1,{"d":null}]}],"e":"x"})"},
      {"\"a plain start, then \\n and \xc3\xa9 and \\u0041 and more\"", "\"a plain start, then \\n and \xc3\xa9 and A and more\""},
      {R"({"k\u0041y":1,"kAy":2})", R"({"kAy":2})"},
      {"[-1,0,-0,1e-400,-9223372036854775808]", "[-1,0,-0,0,-9223372036854775808]"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v.has_value()) << c.in << ": " << v.error().message();
    EXPECT_EQ(ToCompact(*v), c.compact) << c.in;
    auto again = Parse(ToCompact(*v));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *v) << c.in;
  }
}

TEST(JsonReaderTest, IntegersStayIntegers) {
  struct Case {
    std::string in;
    Type type;
    std::string out;
  };
  const Case cases[] = {
      {"9007199254740993", Type::Int, "9007199254740993"},
      {"9223372036854775807", Type::Int, "9223372036854775807"},
      {"-9223372036854775808", Type::Int, "-9223372036854775808"},
      {"9223372036854775808", Type::UInt, "9223372036854775808"},
      {"18446744073709551615", Type::UInt, "18446744073709551615"},
      {"18446744073709551616", Type::Double, "18446744073709552000"},
      {"-9223372036854775809", Type::Double, "-9223372036854776000"},
      {"123456789012345678901234567890", Type::Double, "1.2345678901234568e+29"},
      {"-0", Type::Double, "-0"},  // the sign survives
      {"1.0", Type::Double, "1"},
      {"1e2", Type::Double, "100"},
      {"1e-400", Type::Double, "0"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v.has_value()) << c.in;
    EXPECT_EQ(v->type(), c.type) << c.in;
    EXPECT_EQ(ToCompact(*v), c.out) << c.in;
  }
  EXPECT_EQ(Parse("9007199254740993")->as_int(), 9007199254740993);
}

TEST(JsonReaderTest, MalformedInputGivesCleanErrors) {
  struct Case {
    std::string in, err;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"[1,2", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"tr", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value at offset 0"},
      {"[1,]", "invalid character ']' looking for beginning of value at offset 3"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string at offset 7"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string at offset 1"},
      {"{'a':1}", "invalid character '\\'' looking for beginning of object key string at offset 1"},
      {"{\"a\" 1}", "invalid character '1' after object key at offset 5"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair at offset 7"},
      {"[1 2]", "invalid character '2' after array element at offset 3"},
      {"[1}", "invalid character '}' after array element at offset 2"},
      {"{} {}", "invalid character '{' after top-level value at offset 3"},
      {"01", "invalid character '1' after top-level value at offset 1"},
      {"1 x", "invalid character 'x' after top-level value at offset 2"},
      {"-a", "invalid character 'a' in numeric literal at offset 1"},
      {"1.", "unexpected end of JSON input"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal at offset 2"},
      {"1e+", "unexpected end of JSON input"},
      {"1ex", "invalid character 'x' in exponent of numeric literal at offset 2"},
      {".5", "invalid character '.' looking for beginning of value at offset 0"},
      {"+1", "invalid character '+' looking for beginning of value at offset 0"},
      {"NaN", "invalid character 'N' looking for beginning of value at offset 0"},
      {"nul", "unexpected end of JSON input"},
      {"nulL", "invalid character 'L' in literal null (expecting 'l') at offset 3"},
      {"[tru]", "invalid character ']' in literal true (expecting 'e') at offset 4"},
      {"fals3", "invalid character '3' in literal false (expecting 'e') at offset 4"},
      {"\"a\nb\"", "invalid character '\\n' in string literal at offset 2"},
      {std::string("\"\x01\"", 3), "invalid character '\\x01' in string literal at offset 1"},
      {"\"\\x\"", "invalid character 'x' in string escape code at offset 2"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape at offset 5"},
      {"\"\\ud800\"", "invalid surrogate escape in string literal at offset 1"},
      {"\"\\ud800\\u0041\"", "invalid surrogate escape in string literal at offset 1"},
      {"\"\\udc00\"", "invalid surrogate escape in string literal at offset 1"},
      {"\"ab\xff\"", "invalid UTF-8 in string literal at offset 3"},
      {"\"\xc3\"", "invalid UTF-8 in string literal at offset 1"},
      {"\"\xed\xa0\x80\"", "invalid UTF-8 in string literal at offset 1"},
      {"\"\xc0\x80\"", "invalid UTF-8 in string literal at offset 1"},
      {"{\"\xff\":1}", "invalid UTF-8 in string literal at offset 2"},
      {"\xff", "invalid byte 0xff looking for beginning of value at offset 0"},
      {"[\xc3\xa9]", "invalid character U+00E9 looking for beginning of value at offset 1"},
      {"\xef\xbb\xbf{}", "invalid character U+FEFF looking for beginning of value at offset 0"},
      {"1e400", "number 1e400 out of range at offset 0"},
      {"[-1.5E+999]", "number -1.5E+999 out of range at offset 1"},
      {std::string(400, '9'), "number " + std::string(400, '9') + " out of range at offset 0"},
      {"/* c */ 1", "invalid character '/' looking for beginning of value at offset 0"},
      {"{\"a\":1,\"b\"}", "invalid character '}' after object key at offset 10"},
      {"[1,{\"a\":[2,]}]", "invalid character ']' looking for beginning of value at offset 11"},
      {"\"abc\\", "unexpected end of JSON input"},
      {"{\"a\":1,", "unexpected end of JSON input"},
      {std::string("[1]\0", 4), "invalid character '\\x00' after top-level value at offset 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseError(c.in), c.err) << c.in;
}

TEST(JsonReaderTest, DepthIsBounded) {
  auto nested = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(Parse(nested(1000)).has_value());
  EXPECT_EQ(ParseError(nested(1001)), "exceeded maximum nesting depth 1000");
  // far deeper than any stack: must fail cleanly, also when never closed
  EXPECT_EQ(ParseError(std::string(100000, '[')), "exceeded maximum nesting depth 1000");
  EXPECT_EQ(ParseError(nested(100000)), "exceeded maximum nesting depth 1000");
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_EQ(ParseError(objects), "exceeded maximum nesting depth 1000");

  ParseOptions small;
  small.max_depth = 2;
  EXPECT_TRUE(Parse("[{}]", small).has_value());
  EXPECT_EQ(ParseError("[{\"a\":[]}]", small), "exceeded maximum nesting depth 2");
  // an earlier syntax fault is reported before the depth
  EXPECT_EQ(ParseError("[x[[[", small), "invalid character 'x' looking for beginning of value at offset 1");
}

TEST(JsonReaderTest, TrailingText) {
  ParseOptions first;
  first.allow_trailing = true;
  struct Case {
    std::string in, strict, first;
  };
  const Case cases[] = {
      {"{\"a\":1} garbage", "invalid character 'g' after top-level value at offset 8", "{\"a\":1}"},
      {"[1]\n[2]", "invalid character '[' after top-level value at offset 4", "[1]"},
      {"123abc", "invalid character 'a' after top-level value at offset 3", "123"},
      {"\"s\"\"t\"", "invalid character '\"' after top-level value at offset 3", "\"s\""},
      {"null}", "invalid character '}' after top-level value at offset 4", "null"},
      {"{\"a\":1}\n", "parsed: {\"a\":1}", "{\"a\":1}"},
      {std::string("[1]\0x", 5), "invalid character '\\x00' after top-level value at offset 3", "[1]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseError(c.in), c.strict) << c.in;
    auto v = Parse(c.in, first);
    ASSERT_TRUE(v.has_value()) << c.in << ": " << v.error().message();
    EXPECT_EQ(ToCompact(*v), c.first);
  }
  // the first value itself must still be complete and valid
  EXPECT_EQ(ParseError("{\"a\":", first), "unexpected end of JSON input");
  EXPECT_EQ(ParseError("", first), "unexpected end of JSON input");
  EXPECT_EQ(ParseError("[1,]x", first), "invalid character ']' looking for beginning of value at offset 3");
}

TEST(JsonReaderTest, LargeObjectsAndDuplicates) {
  constexpr int kN = 100000;
  std::string text = "{";
  for (int i = 0; i < kN; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k5\":\"again\",\"k99999\":-1}";
  auto v = Parse(text);
  ASSERT_TRUE(v.has_value());
  const Object& o = v->as_object();
  ASSERT_EQ(o.size(), static_cast<size_t>(kN));
  EXPECT_EQ(o.begin()[5].first, "k5");
  EXPECT_EQ(o.begin()[5].second, Value("again"));
  EXPECT_EQ(*o.Find("k99999"), Value(-1));
  EXPECT_EQ(*o.Find("k1234"), Value(1234));
}

// The taker sees the arrays directly under the outermost object and nothing deeper; what it
// takes is left out of the tree, and a stop ends the parse. Malformed text keeps its error.
TEST(JsonReaderTest, TakesElementsOfTopLevelArrays) {
  struct Case {
    const char* name;
    std::string in;
    std::string keep, stop;  // the element kept, the element that stops
    std::string seen, result;
  };
  const Case cases[] = {
      {"elements of every member array", R"({"a":[1,{"x":[2]}],"b":{"c":[3]},"d":[],"e":"s"})", "", "",
       R"(a[ a:1 a:{"x":[2]} d[)", R"({"a":[],"b":{"c":[3]},"d":[],"e":"s"})"},
      {"an outermost array is not watched", "[[1],[2]]", "", "", "", "[[1],[2]]"},
      {"kept elements stay", R"({"k":[7,8]})", "8", "", "k[ k:7 k:8", R"({"k":[8]})"},
      {"stop", R"({"a":[1,2,3]})", "", "2", "a[ a:1 a:2", "parse stopped"},
      {"malformed", R"({"a":[1,2)", "", "", "a[ a:1 a:2", ParseError(R"({"a":[1,2)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seen;
    ParseOptions o;
    o.take = [&](std::string_view key, Value* e) {
      if (!seen.empty()) seen += ' ';
      seen += std::string(key) + (e ? ":" + ToCompact(*e) : "[");
      if (e == nullptr || ToCompact(*e) == c.keep) return Take::Keep;
      return ToCompact(*e) == c.stop ? Take::Stop : Take::Taken;
    };
    auto r = Parse(c.in, o);
    EXPECT_EQ(r ? ToCompact(*r) : r.error().message(), c.result);
    EXPECT_EQ(seen, c.seen);
  }
}


// The taker can ask for each element's own text: exactly its bytes, without the space or commas
// around it, for elements of any kind.
TEST(JsonReaderTest, GivesTheTextOfEachTakenElement) {
  struct Case {
    const char* name;
    std::string in;
    std::string seen;  // key:text per element, '|' between
  };
  const Case cases[] = {
      {"scalars", R"({"a":[1,-2.5e3,"s",true,false,null]})", R"(a:1|a:-2.5e3|a:"s"|a:true|a:false|a:null)"},
      {"containers and nesting", R"({"a":[{"x":[1,{"y":2}]},[],{},[[3]]]})", R"(a:{"x":[1,{"y":2}]}|a:[]|a:{}|a:[[3]])"},
      {"space around elements", "{ \"a\" : [ 1 ,\n\t{ \"k\" : [ ] } ,\"s\" ] , \"b\":[ null ] }",
       "a:1|a:{ \"k\" : [ ] }|a:\"s\"|b:null"},
      {"escapes inside a text", R"({"a":["q\"]}",{"t":"\u00e9]"}]})", R"(a:"q\"]}"|a:{"t":"\u00e9]"})"},
      {"arrays deeper down are no elements", R"({"o":{"a":[1]},"b":[2]})", "b:2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seen;
    ParseOptions o;
    o.take = [&](std::string_view key, Value* e) {
      if (e == nullptr) return Take::Keep;
      const std::string_view text = TakenText();
      if (!seen.empty()) seen += '|';
      seen += std::string(key) + ":" + std::string(text);
      // The text reads back as the element itself.
      auto again = Parse(text);
      EXPECT_TRUE(again && *again == *e) << text;
      return Take::Taken;
    };
    ASSERT_TRUE(Parse(c.in, o).has_value());
    EXPECT_EQ(seen, c.seen);
  }
}

}  // namespace
}  // namespace tessel::json
