/*
 * Pins down what json::Parse accepts, what it builds and how it words its errors, mostly through
 * tables of input and expected text. Trees are compared by writing them back with ToCompact, and
 * many cases parse that output again to show nothing was lost. Later groups cover the callbacks
 * that take elements or members out of a tree during the parse, and numbers that keep their own
 * text. The last part parses from buffers of exact size and varies lengths and counts, so that
 * block reads, shared working storage, key lookup and leftovers of an earlier parse are put to the
 * test.
 */
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json/json.h"

namespace tessel::json {
namespace {

// An accepted input comes back with "parsed: " and its value instead of failing here, so a case
// that should have failed shows what was read. TrailingText also uses that form as a real
// expectation.
std::string ParseError(std::string_view text, const ParseOptions& opts = {}) {
  auto r = Parse(text, opts);
  if (r.has_value()) return "parsed: " + ToCompact(*r);
  return r.error().message();
}

// Each input is checked twice: against the exact compact text, then by parsing that text again and
// comparing values.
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
      {"[-1,0,-0,1e-400,-9223372036854775808]", "[-1,0,-0,1e-400,-9223372036854775808]"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v.has_value()) << c.in << ": " << v.error().message();
    EXPECT_EQ(ToCompact(*v), c.compact) << c.in;
    // Comparing values here shows that the writer's output is valid input and stands for the same
    // tree, which a match with the table alone would not.
    auto again = Parse(ToCompact(*v));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *v) << c.in;
  }
}

// An integer takes the first type that holds it: Int, then UInt for positives above the int64
// range, then RawNumber. So 9223372036854775808 is UInt, but -9223372036854775809 goes straight to
// RawNumber. -0 is a Double because an integer has no negative zero.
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
      {"18446744073709551616", Type::RawNumber, "18446744073709551616"},
      {"-9223372036854775809", Type::RawNumber, "-9223372036854775809"},
      {"123456789012345678901234567890", Type::RawNumber, "123456789012345678901234567890"},
      {"-0", Type::Double, "-0"},  // the sign survives
      {"1.0", Type::Double, "1"},
      {"1e2", Type::Double, "100"},
      {"1e-400", Type::RawNumber, "1e-400"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v.has_value()) << c.in;
    EXPECT_EQ(v->type(), c.type) << c.in;
    EXPECT_EQ(ToCompact(*v), c.out) << c.in;
  }
  // 9007199254740993 is 2^53 + 1, which no double holds; a detour through one would give
  // 9007199254740992.
  EXPECT_EQ(Parse("9007199254740993")->as_int(), 9007199254740993);
}

// Messages are compared whole, so wording and offsets are part of the contract. Offsets count
// bytes from zero, and input that ends too early is reported without one.
TEST(JsonReaderTest, MalformedInputGivesCleanErrors) {
  // Inputs are std::string with an explicit size where needed, since a NUL byte such as the one in
  // "[1]\0" would end a plain C string.
  struct Case {
    std::string in, err;
  };
  // The offset names the byte that cannot continue the text, not the start of the value: in "01"
  // the 0 is already a whole number, so the 1 at offset 1 is trailing. Surrogate faults are the
  // exception and point at the backslash of the first escape. 1e400 is a valid number, so
  // "[1e400,]" fails at the bracket, offset 7.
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
      {"[1e400,]", "invalid character ']' looking for beginning of value at offset 7"},
      {"/* c */ 1", "invalid character '/' looking for beginning of value at offset 0"},
      {"{\"a\":1,\"b\"}", "invalid character '}' after object key at offset 10"},
      {"[1,{\"a\":[2,]}]", "invalid character ']' looking for beginning of value at offset 11"},
      {"\"abc\\", "unexpected end of JSON input"},
      {"{\"a\":1,", "unexpected end of JSON input"},
      {std::string("[1]\0", 4), "invalid character '\\x00' after top-level value at offset 3"},
  };
  // ParseError turns success into text too, so one comparison covers both wrong wording and wrong
  // acceptance.
  for (const auto& c : cases) EXPECT_EQ(ParseError(c.in), c.err) << c.in;
}

// The option lifts the UTF-8 check alone, for values and keys alike; the bytes must come through
// unchanged. A cut sequence just before the closing quote must not swallow that quote.
TEST(JsonReaderTest, KeepsBadUTF8WhenAsked) {
  ParseOptions keep;
  keep.keep_bad_utf8 = true;
  struct Case {
    std::string in, text;
  };
  // Plain texts, texts with escapes, cut sequences before the closing quote, and keys.
  const Case cases[] = {
      {"\"ab\xff\"", "ab\xff"},
      {"\"\xc3\"", "\xc3"},
      {"\"\xed\xa0\x80z\"", "\xed\xa0\x80z"},
      {"\"a\\n\xfe\xff\"", "a\n\xfe\xff"},
      {"\"\xc3\xa9\xe2\x82\"", "\xc3\xa9\xe2\x82"},
  };
  for (const Case& c : cases) {
    auto v = Parse(c.in, keep);
    ASSERT_TRUE(v.has_value()) << c.in << ": " << v.error().message();
    EXPECT_EQ(v->as_string(), c.text) << c.in;
  }
  auto object = Parse("{\"k\xff\":[\"\xff\"],\"x\":1}", keep);
  ASSERT_TRUE(object.has_value()) << object.error().message();
  // The key is looked up by its raw bytes, so it was stored without replacing the bad one.
  EXPECT_NE(object->Find("k\xff"), nullptr);
  // Other faults are still worded, at their own place.
  EXPECT_EQ(Parse("[\"\xff\",]", keep).error().message(),
            "invalid character ']' looking for beginning of value at offset 5");
}

// The limit counts open arrays and objects together. It has to trip while the text is still going
// down, so that input with 100000 openings ends in an error and not in an exhausted stack.
TEST(JsonReaderTest, DepthIsBounded) {
  // Gives n opening brackets and then n closing ones: nested(2) is "[[]]".
  auto nested = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  // 1000 levels are the last that pass by default; one more fails.
  EXPECT_TRUE(Parse(nested(1000)).has_value());
  EXPECT_EQ(ParseError(nested(1001)), "exceeded maximum nesting depth 1000");
  // far deeper than any stack: must fail cleanly, also when never closed
  EXPECT_EQ(ParseError(std::string(100000, '[')), "exceeded maximum nesting depth 1000");
  EXPECT_EQ(ParseError(nested(100000)), "exceeded maximum nesting depth 1000");
  std::string objects;
  // These objects are never closed, yet the depth error is wanted and not the end of input,
  // because level 1001 is reached long before the text runs out.
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_EQ(ParseError(objects), "exceeded maximum nesting depth 1000");

  ParseOptions small;
  // With a limit of 2, "[{}]" uses both levels, while the array inside the object in
  // "[{\"a\":[]}]" would be the third.
  small.max_depth = 2;
  EXPECT_TRUE(Parse("[{}]", small).has_value());
  EXPECT_EQ(ParseError("[{\"a\":[]}]", small), "exceeded maximum nesting depth 2");
  // an earlier syntax fault is reported before the depth
  EXPECT_EQ(ParseError("[x[[[", small), "invalid character 'x' looking for beginning of value at offset 1");
}

// Each input is parsed twice, strictly and with allow_trailing, to show that the option changes
// what happens after the first value and nothing within it.
TEST(JsonReaderTest, TrailingText) {
  ParseOptions first;
  first.allow_trailing = true;
  struct Case {
    std::string in, strict, first;
  };
  // White space after the value is no trailing text, so the case ending in a line break parses
  // strictly too. In "123abc" the number ends at the first byte that cannot belong to it, which
  // leaves 123.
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
  // Empty input holds no first value, so it stays an error under the option.
  EXPECT_EQ(ParseError("", first), "unexpected end of JSON input");
  EXPECT_EQ(ParseError("[1,]x", first), "invalid character ']' looking for beginning of value at offset 3");
}

// Repeated keys in an object large enough that comparing every pair of keys would be far too slow.
TEST(JsonReaderTest, LargeObjectsAndDuplicates) {
  constexpr int kN = 100000;
  std::string text = "{";
  // Each member ends in a comma, so the two repeated keys can be added right behind.
  for (int i = 0; i < kN; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k5\":\"again\",\"k99999\":-1}";
  auto v = Parse(text);
  ASSERT_TRUE(v.has_value());
  const Object& o = v->as_object();
  // The two repeats add no members: the count stays at 100000.
  ASSERT_EQ(o.size(), static_cast<size_t>(kN));
  // Members are reached by position here to show that k5 kept its first place, index 5, while
  // taking the value that came last.
  EXPECT_EQ(o.begin()[5].first, "k5");
  EXPECT_EQ(o.begin()[5].second, Value("again"));
  EXPECT_EQ(*o.Find("k99999"), Value(-1));
  EXPECT_EQ(*o.Find("k1234"), Value(1234));
}

// The taker sees the arrays directly under the outermost object and nothing deeper; what it
// takes is left out of the tree, and a stop ends the parse. Malformed text keeps its error.
TEST(JsonReaderTest, TakesElementsOfTopLevelArrays) {
  // The columns keep and stop hold the compact text of the element that triggers that answer. Left
  // empty they match nothing, because no value has an empty compact text.
  struct Case {
    const char* name;
    std::string in;
    std::string keep, stop;  // the element kept, the element that stops
    std::string seen, result;
  };
  // In the first case b is an object, so its inner array c is never shown; d is empty, yet its
  // opening is seen. In the cut case elements 1 and 2 are handed over before the error is known,
  // so a taker can have acted on a text that then fails.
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
    // The callback comes once with a null element when an array opens, then once per element. The
    // log writes these as "a[" and "a:1", so it holds the order of calls as well as their content.
    o.take = [&](std::string_view key, Value* e, std::string_view) {
      if (!seen.empty()) seen += ' ';
      seen += std::string(key) + (e ? ":" + ToCompact(*e) : "[");
      // The null test must come first, since the opening call has no element to write out.
      if (e == nullptr || ToCompact(*e) == c.keep) return Take::Keep;
      return ToCompact(*e) == c.stop ? Take::Stop : Take::Taken;
    };
    auto r = Parse(c.in, o);
    // A stop shows up as a failed result with the message "parse stopped", not as a shortened
    // tree.
    EXPECT_EQ(r ? ToCompact(*r) : r.error().message(), c.result);
    EXPECT_EQ(seen, c.seen);
  }
}


// The taker can ask for each element's own text: exactly its bytes, without the space or commas
// around it, for elements of any kind.
TEST(JsonReaderTest, GivesTheTextOfEachTakenElement) {
  // The log joins entries with '|' because element texts may contain spaces of their own.
  struct Case {
    const char* name;
    std::string in;
    std::string seen;  // key:text per element, '|' between
  };
  // Space inside an element belongs to its text, as in { "k" : [ ] }, while space before and after
  // it does not. Brackets and quotes inside a string must not end the element early.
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
    o.take = [&](std::string_view key, Value* e, std::string_view text) {
      if (e == nullptr) {
        // At an opening there is no element yet, so its text is empty.
        EXPECT_TRUE(text.empty());
        return Take::Keep;
      }
      if (!seen.empty()) seen += '|';
      seen += std::string(key) + ":" + std::string(text);
      // The text reads back as the element itself.
      auto again = Parse(text);
      // The result is tested before it is dereferenced, so a text that does not parse fails the
      // expectation without touching a missing value.
      EXPECT_TRUE(again && *again == *e) << text;
      return Take::Taken;
    };
    ASSERT_TRUE(Parse(c.in, o).has_value());
    EXPECT_EQ(seen, c.seen);
  }
}

// The member taker sees the members of the object its keys lead to, wherever it opens and only
// there (an opening each time, even empty), each member's value with its own text; taken
// members are left out of the object, kept ones stay, a stop ends the parse. The list taker
// works beside it.
TEST(JsonReaderTest, TakesMembersOfTheObjectAtAPlace) {
  // An opening is logged as "{" and a member as key=text, so an object opened twice, or opened
  // empty, leaves its own mark.
  struct Case {
    const char* name;
    // Keys run from the outermost object inwards; an empty list means the outermost object itself.
    std::vector<std::string_view> at;
    std::string in;
    std::string seen;  // "{" per opening, key=text per member, ' ' between
    std::string result;
  };
  // Place means the exact path. With a, b asked for, an object b inside an array under a does not
  // count, nor does a b at the top. When a repeats, each object opened there is reported, though
  // the tree keeps the last one.
  const Case cases[] = {
      {"an object two levels down", {"a", "b"}, R"({"a":{"x":1,"b":{"k":"v","n":[1,{"m":2}]},"y":2}})",
       R"({ k="v" n=[1,{"m":2}])", R"({"a":{"x":1,"b":{},"y":2}})"},
      {"the outermost object", {}, R"({"k":1,"l":{"m":2}})", R"({ k=1 l={"m":2})", "{}"},
      {"space around members and values", {"a"}, "{ \"a\" : {\n \"k\" :\t\"v\" ,\"l\": [ ] } }", R"({ k="v" l=[ ])",
       R"({"a":{}})"},
      {"escaped keys come decoded", {"a"}, R"({"a":{"q\"k\u00e9":"\u00e9"}})", "{ q\"k\u00e9=\"\\u00e9\"",
       R"({"a":{}})"},
      {"empty, and each opening seen", {"a"}, R"({"a":{},"a":{"k":1}})", "{ { k=1", R"({"a":{}})"},
      {"the same keys deeper down are another place", {"a"}, R"({"o":{"a":{"k":1}},"a":{"j":2}})", "{ j=2",
       R"({"o":{"a":{"k":1}},"a":{}})"},
      {"no object at the place", {"a", "b"}, R"({"a":[{"b":{"k":1}}],"b":{"k":2},"a":{"b":3}})", "",
       R"({"a":{"b":3},"b":{"k":2}})"},
      {"kept", {"a"}, R"({"a":{"keep":1,"k":2}})", "{ keep=1 k=2", R"({"a":{"keep":1}})"},
      {"stop", {"a"}, R"({"a":{"k":1,"stop":2,"l":3}})", "{ k=1 stop=2", "parse stopped"},
      {"malformed", {"a"}, R"({"a":{"k":1,"l":})", "{ k=1", ParseError(R"({"a":{"k":1,"l":})")},
      {"beside the list taker", {"a"}, R"({"l":[1,2],"a":{"l":[3]}})", R"({ l=[3])", R"({"l":[],"a":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seen;
    ParseOptions o;
    // Takes each element of the top-level arrays without logging it. In the last case l is emptied
    // by this taker, while the l inside a goes whole to the member taker.
    o.take = [](std::string_view, Value* e, std::string_view) { return e == nullptr ? Take::Keep : Take::Taken; };
    o.members_at = c.at;
    // Called with a null value when the object opens, then with each member's decoded key, its
    // value and the value's text as written.
    o.take_member = [&](std::string_view key, Value* v, std::string_view text) {
      if (!seen.empty()) seen += ' ';
      if (v == nullptr) {
        // The opening call carries the last key of the path, or an empty key for the outermost
        // object.
        EXPECT_EQ(key, c.at.empty() ? std::string_view() : c.at.back());
        EXPECT_TRUE(text.empty());
        seen += '{';
        return Take::Keep;
      }
      seen += std::string(key) + "=" + std::string(text);
      auto again = Parse(text);
      EXPECT_TRUE(again && *again == *v) << text;
      // Only the key decides here: keep stays in the tree, stop ends the parse after being logged,
      // and any other member is removed.
      if (key == "keep") return Take::Keep;
      return key == "stop" ? Take::Stop : Take::Taken;
    };
    auto r = Parse(c.in, o);
    EXPECT_EQ(r ? ToCompact(*r) : r.error().message(), c.result);
    EXPECT_EQ(seen, c.seen);
  }
}

}  // namespace
}  // namespace tessel::json

namespace tessel::json {
namespace {

// Parses a copy of the text in a buffer of exactly its size, so a read past its end is caught.
Result<Value> ParseExact(std::string_view text, const ParseOptions& opts = {}) {
  // The copy has no terminating NUL and is freed on return. A returned tree that still pointed
  // into its input would therefore be caught too when it is read later.
  std::unique_ptr<char[]> copy(new char[text.size()]);
  std::memcpy(copy.get(), text.data(), text.size());
  return Parse(std::string_view(copy.get(), text.size()), opts);
}

// Words a finished result the way ParseError does, but leaves the parsing to the caller, so it
// works with ParseExact and with options.
std::string Outcome(Result<Value> r) { return r ? "parsed: " + ToCompact(*r) : r.error().message(); }

// Texts are read in blocks of bytes; whatever ends a plain run (the closing quote, an escape, a
// control byte, a non-ASCII character, the end of the input) may fall at any place in a block.
TEST(JsonReaderTest, TextsReadInBlocksStopAtEveryPlace) {
  // {p} in want stands for the plain bytes before the stop, and {} for the offset of the stop
  // itself; end-of-input messages hold neither and are used as they are.
  struct Case {
    const char* name;
    std::string at;    // put after `n` plain bytes
    std::string want;  // the value read, or the error ({} stands for the offset of `at`)
  };
  const Case cases[] = {
      {"closing quote", "\"", "\"{p}\""},
      {"escape", "\\n\"", "\"{p}\\n\""},
      {"unicode escape", "\\u00e9\"", "\"{p}\xc3\xa9\""},
      {"two-byte character", "\xc3\xa9\"", "\"{p}\xc3\xa9\""},
      {"four-byte character", "\xf0\x9f\x98\x80\"", "\"{p}\xf0\x9f\x98\x80\""},
      {"delete is plain", "\x7f\"", "\"{p}\x7f\""},
      {"control byte", "\x01\"", "invalid character '\\x01' in string literal at offset {}"},
      {"line break", "\n\"", "invalid character '\\n' in string literal at offset {}"},
      {"bad UTF-8", "\xff\"", "invalid UTF-8 in string literal at offset {}"},
      {"cut UTF-8", "\xe2\x82\"", "invalid UTF-8 in string literal at offset {}"},
      {"end of input", "", "unexpected end of JSON input"},
      {"end after a character", "\xc3\xa9", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    // Lengths 0 to 24 move the stop through every position of an 8-byte and of a 16-byte block,
    // and past the first block into the next.
    for (size_t n = 0; n <= 24; ++n) {
      SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(n));
      const std::string plain(n, 'a');
      std::string want = c.want;
      if (auto i = want.find("{p}"); i != std::string::npos) {
        want.replace(i, 3, plain);
        // escapes as the writer gives them back
        auto v = Parse(want);
        ASSERT_TRUE(v.has_value());
        // The expected text goes through the parser and writer once, so the case does not depend
        // on which escapes the writer prefers.
        want = "parsed: " + ToCompact(*v);
      } else if (auto j = want.find("{}"); j != std::string::npos) {
        // The opening quote takes offset 0, so after n plain bytes the stop is at n + 1: with n =
        // 3 the bad byte is at offset 4.
        want.replace(j, 2, std::to_string(n + 1));
      }
      EXPECT_EQ(Outcome(ParseExact("\"" + plain + c.at)), want);
      // the same text as a key, and after other texts
      const std::string in_object = "{\"k\":\"x\",\"" + plain + c.at;
      // Failing cases are not repeated as keys, since the longer text in front would move their
      // offsets.
      if (want.starts_with("parsed: ")) {
        // Cuts off the 8 characters of "parsed: ", leaving the quoted text to be expected in the
        // key's place.
        const std::string key = want.substr(8);
        EXPECT_EQ(Outcome(ParseExact(in_object + ":1}")), "parsed: {\"k\":\"x\"," + key + ":1}");
      }
    }
  }
}

// A text with escapes is decoded in working storage shared by all texts of a parse.
TEST(JsonReaderTest, DecodedTextsDoNotShareStorage) {
  struct Case {
    std::string in, compact;
  };
  // Each case puts a decoded text before others, so one that still pointed at the working storage
  // would be overwritten and show the wrong content. Lengths range from one byte to 90000, with
  // escaped keys in between.
  const Case cases[] = {
      {R"({"a\nb":"c\td","e\u0041":["\"",{"\\":"\/"}]})", R"({"a\nb":"c\td","eA":["\"",{"\\":"/"}]})"},
      {R"(["\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9","\n",""])",
       "[\"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\",\"\\n\",\"\"]"},
      {"[\"" + std::string(100, 'x') + "\\n" + std::string(100, 'y') + "\",\"\\t\"]",
       "[\"" + std::string(100, 'x') + "\\n" + std::string(100, 'y') + "\",\"\\t\"]"},
      // Long decoded texts (which leave the working storage) beside escaped keys and short texts.
      {"{\"k\\n\":[\"" + std::string(70000, 'x') + "\\t\\u00e9\",\"" + std::string(90000, 'y') + "\\\"\"],\"\\u0041\":\"\\n\"}",
       "{\"k\\n\":[\"" + std::string(70000, 'x') + "\\t\xc3\xa9\",\"" + std::string(90000, 'y') + "\\\"\"],\"A\":\"\\n\"}"},
      {"[\"\\n" + std::string(70000, 'z') + "\",\"\\u0042\",\"\\n" + std::string(70000, 'w') + "\"]",
       "[\"\\n" + std::string(70000, 'z') + "\",\"B\",\"\\n" + std::string(70000, 'w') + "\"]"},
  };
  // ToCompact runs once the parse is over and its input buffer is gone, so the texts must stand on
  // their own by then.
  for (const auto& c : cases) EXPECT_EQ(Outcome(ParseExact(c.in)), "parsed: " + c.compact) << c.in;
}

// Repeated keys: the last value at the first key's place, in small objects (looked through) and
// large ones (indexed), however alike the other keys are.
TEST(JsonReaderTest, RepeatedKeysInObjectsOfEverySize) {
  // Each key's value is its index in the list, so the surviving value tells which repeat won: a,
  // b, a, c, a must give a the value 4, still in first place.
  auto object = [](const std::vector<std::string>& keys) {
    std::string s = "{";
    for (size_t i = 0; i < keys.size(); ++i) s += (i ? ",\"" : "\"") + keys[i] + "\":" + std::to_string(i);
    return s + "}";
  };
  auto keys = [](size_t n) {
    std::vector<std::string> k;
    for (size_t i = 0; i < n; ++i) k.push_back("k" + std::to_string(i));
    return k;
  };
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::string compact;
  };
  // Three lists around the size of sixteen: seventeen different keys, the same with k3 repeated as
  // an eighteenth, and sixteen whose last repeats the first.
  std::vector<std::string> k17 = keys(17), k17dup = keys(17), k16dup = keys(16);
  k17dup.push_back("k3");
  // Replaces k15, so fifteen different keys remain and k0 ends with the value 15.
  k16dup.back() = "k0";
  std::string k17want = "{", k17dupwant = "{";
  for (int i = 0; i < 17; ++i) {
    k17want += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    // The repeated k3 stands at index 17, so 17 is expected at k3's old place and every other key
    // keeps its own index.
    k17dupwant += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i == 3 ? 17 : i);
  }
  std::string k16dupwant = "{\"k0\":15";
  const std::string close = "}";
  // Stops at k14, because k15 was replaced by the second k0.
  for (int i = 1; i < 15; ++i) k16dupwant += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  const Case cases[] = {
      {"alike keys differ", {"axb", "ayb", "a", "ab", "ba", ""}, R"({"axb":0,"ayb":1,"a":2,"ab":3,"ba":4,"":5})"},
      {"empty keys", {"", "x", ""}, R"({"":2,"x":1})"},
      {"last two", {"a", "b", "b"}, R"({"a":0,"b":2})"},
      {"three times", {"a", "b", "a", "c", "a"}, R"({"a":4,"b":1,"c":3})"},
      {"sixteen, first and last", k16dup, k16dupwant + close},
      {"seventeen, none repeated", k17, k17want + "}"},
      {"eighteen, one repeated", k17dup, k17dupwant + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = ParseExact(object(c.keys));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(ToCompact(*v), c.compact);
    // every key is found by lookup, with its last value
    for (size_t i = 0; i < c.keys.size(); ++i) {
      size_t last = i;
      // Looks ahead for the last index with the same key, which is the value the lookup has to
      // give, also when asked from the first of the repeats.
      for (size_t j = i; j < c.keys.size(); ++j)
        if (c.keys[j] == c.keys[i]) last = j;
      const Value* m = v->Find(c.keys[i]);
      ASSERT_NE(m, nullptr) << c.keys[i];
      EXPECT_EQ(*m, Value(static_cast<int64_t>(last))) << c.keys[i];
    }
    // A missing key must give null in small and large objects alike, even beside an empty key.
    EXPECT_EQ(v->Find("absent"), nullptr);
  }
}

// The number of digits does not settle the type: 10000000000000000000 and 99999999999999999999
// both have twenty, but just the first fits a uint64. -18446744073709551615 has a magnitude that
// fits, yet no unsigned type holds its sign, so its text is kept.
TEST(JsonReaderTest, LongIntegersKeepTheIntegerRule) {
  struct Case {
    std::string in;
    Type type;
    std::string out;
  };
  const Case cases[] = {
      {"1234567890123456789", Type::Int, "1234567890123456789"},
      {"-1234567890123456789", Type::Int, "-1234567890123456789"},
      {"10000000000000000000", Type::UInt, "10000000000000000000"},
      {"99999999999999999999", Type::RawNumber, "99999999999999999999"},
      {"-18446744073709551615", Type::RawNumber, "-18446744073709551615"},
      {"[18446744073709551615,1]", Type::Array, "[18446744073709551615,1]"},
  };
  for (const auto& c : cases) {
    auto v = ParseExact(c.in);
    ASSERT_TRUE(v.has_value()) << c.in;
    EXPECT_EQ(v->type(), c.type) << c.in;
    EXPECT_EQ(ToCompact(*v), c.out) << c.in;
  }
}

// A number that no int64, uint64 or double holds as sent keeps its text; every other number
// reads and writes as before.
TEST(JsonReaderTest, NumbersNoDoubleHoldsKeepTheirText) {
  // Serves as the expected as_double value for magnitudes no double reaches.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string in;
    Type type;
    std::string out;  // compact, and as the value of a printed member
    // What as_double gives: the closest double, infinity beyond the range, and zero for 1e-400.
    double nearest;
  };
  // A double is used when writing it back gives the same value: 0.1 qualifies, and so does
  // 1.000000000000000000000. 123.4500000000000000001 does not, since its double writes as 123.45,
  // and neither does 123456789012345678.0, whose nearest double is 123456789012345680.
  const Case cases[] = {
      {"18446744073709551616", Type::RawNumber, "18446744073709551616", 18446744073709551616.0},
      {"-9223372036854775809", Type::RawNumber, "-9223372036854775809", -9223372036854775808.0},
      {"123456789012345678901234567890", Type::RawNumber, "123456789012345678901234567890", 1.2345678901234568e+29},
      {std::string(400, '9'), Type::RawNumber, std::string(400, '9'), inf},
      {"1e400", Type::RawNumber, "1e400", inf},
      {"-1.5E+999", Type::RawNumber, "-1.5E+999", -inf},
      {"-1e400", Type::RawNumber, "-1e400", -inf},
      {"1e-400", Type::RawNumber, "1e-400", 0},
      {"123.4500000000000000001", Type::RawNumber, "123.4500000000000000001", 123.45},
      {"0.1000000000000000055511151231257827", Type::RawNumber, "0.1000000000000000055511151231257827", 0.1},
      {"123456789012345678.0", Type::RawNumber, "123456789012345678.0", 123456789012345678.0},
      // Ordinary numbers: what a double gives back, as before.
      {"9223372036854775807", Type::Int, "9223372036854775807", 9223372036854775807.0},
      {"18446744073709551615", Type::UInt, "18446744073709551615", 18446744073709551615.0},
      {"1.5", Type::Double, "1.5", 1.5},
      {"0.1", Type::Double, "0.1", 0.1},
      {"0.30000000000000004", Type::Double, "0.30000000000000004", 0.30000000000000004},
      {"1.000000000000000000000", Type::Double, "1", 1},
      {"1E3", Type::Double, "1000", 1000},
      {"1e-7", Type::Double, "1e-7", 1e-7},
      {"-2.5E-8", Type::Double, "-2.5e-8", -2.5e-8},
      {"1.7976931348623157e308", Type::Double, "1.7976931348623157e+308", 1.7976931348623157e308},
      {"5e-324", Type::Double, "5e-324", 5e-324},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v.has_value()) << c.in << ": " << v.error().message();
    EXPECT_EQ(v->type(), c.type) << c.in;
    // RawNumber is a storage form, not a JSON kind of its own, so code that asks for the kind must
    // still be told it is a number.
    EXPECT_TRUE(v->is_number()) << c.in;
    EXPECT_STREQ(v->TypeName(), "number") << c.in;
    EXPECT_EQ(ToCompact(*v), c.out) << c.in;
    EXPECT_EQ(v->as_double(), c.nearest) << c.in;
    // Puts the number inside an array inside an object, so that the two other writers are tested
    // on a nested value.
    auto member = Parse("{\"n\": [" + c.in + "]}");
    ASSERT_TRUE(member.has_value()) << c.in;
    EXPECT_EQ(ToOutput(*member), "{\n  \"n\": [\n    " + c.out + "\n  ]\n}\n") << c.in;
    // The request body is compact with a line break at the end, and building it gives a result
    // that can fail, so it is checked before use.
    auto body = ToRequestBody(*member);
    ASSERT_TRUE(body.has_value()) << c.in;
    EXPECT_EQ(*body, "{\"n\":[" + c.out + "]}\n") << c.in;
    auto again = Parse(ToCompact(*v));
    ASSERT_TRUE(again.has_value()) << c.in;
    EXPECT_EQ(*again, *v) << c.in;
  }
}

// Kept texts compare by their exact value, with each other and with the other numbers.
TEST(JsonValueTest, KeptNumbersCompareExactly) {
  // Comparison goes by mathematical value, not by spelling: 1e400 equals 10e399, and 1e-400
  // differs from 0 although its nearest double is 0.
  struct Case {
    std::string a, b;
    bool equal;
  };
  // A Double takes part with the exact value it holds. The long decimal ending in 5625 is
  // precisely the double nearest to 0.1, so it equals a parsed 0.1, while the shorter prefix
  // ending in 7827 does not.
  const Case cases[] = {
      {"18446744073709551616", "18446744073709551616", true},
      {"18446744073709551616", "1.8446744073709551616e19", true},
      {"18446744073709551616", "184467440737095516160e-1", true},
      {"18446744073709551616", "18446744073709551617", false},
      {"1e400", "10e399", true},
      {"1e400", "1e401", false},
      {"-1e400", "1e400", false},
      {"1e-400", "0", false},
      {"123.4500000000000000001", "123.45", false},
      {"123456789012345678.0", "123456789012345678", true},
      {"0.1000000000000000055511151231257827021181583404541015625", "0.1", true},
      {"0.1000000000000000055511151231257827", "0.1", false},
  };
  for (const auto& c : cases) {
    auto a = Parse(c.a), b = Parse(c.b);
    ASSERT_TRUE(a.has_value() && b.has_value()) << c.a << " " << c.b;
    EXPECT_EQ(*a == *b, c.equal) << c.a << " == " << c.b;
    // Asked both ways round, since the two sides may be stored as different types and equality
    // must not depend on which comes first.
    EXPECT_EQ(*b == *a, c.equal) << c.b << " == " << c.a;
  }
  // 2^64 is a power of two, so the double holds it exactly and equality is right; 2^64 + 1 rounds
  // to the same double but must still differ.
  EXPECT_EQ(*Parse("18446744073709551616"), Value(18446744073709551616.0));
  EXPECT_FALSE(*Parse("18446744073709551617") == Value(18446744073709551616.0));
  // as_double turns 1e400 into infinity, but the number itself is finite, so the two are not
  // equal.
  EXPECT_FALSE(*Parse("1e400") == Value(std::numeric_limits<double>::infinity()));
  // A kept number is stored as text, yet never equals a string with the same characters.
  EXPECT_FALSE(*Parse("18446744073709551616") == Value("18446744073709551616"));
  // Conversions to integers stop at the nearest end of the range instead of wrapping round.
  EXPECT_EQ(Parse("1e400")->as_int(), INT64_MAX);
  EXPECT_EQ(Parse("-1e400")->as_int(), INT64_MIN);
  EXPECT_EQ(Parse("18446744073709551616")->as_uint(), UINT64_MAX);
}

// Containers start with room for as many entries as the last one in the same place; fewer,
// more and many more entries than that, in one parse and in the next, read the same.
TEST(JsonReaderTest, ContainersOfChangingSizes) {
  // Builds a compact array of the numbers from 0 up: list(3) is [0,1,2] and list(0) is [].
  auto list = [](size_t n) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(i);
    return s + "]";
  };
  // The inputs are already in compact form, so each one doubles as its own expected output.
  // Neighbouring containers differ sharply in size, such as 200, 3, 70, 0 and 65 entries in a row.
  const std::string texts[] = {
      R"([{"a":1,"b":[1,2]},{"a":1},{"a":1,"b":[1,2,3],"c":{"d":[]}},{},{"b":[]}])",
      R"({"k":[{"x":1,"y":2,"z":3},{"x":1}],"m":{"p":1,"q":2}})",
      R"({"k":[{"x":1}],"m":{"p":1}})",
      "[" + list(200) + "," + list(3) + "," + list(70) + "," + list(0) + "," + list(65) + "]",
      "{\"k\":" + list(1) + ",\"m\":" + list(100) + "}",
  };
  // The second round starts after the last text of the first, so the first text too is read after
  // containers of other sizes.
  for (int round = 0; round < 2; ++round)
    for (const auto& t : texts) {
      auto v = ParseExact(t);
      ASSERT_TRUE(v.has_value()) << t;
      EXPECT_EQ(ToCompact(*v), t);
    }
}

// Elements are built where they stay, so a taker may keep, change or move out the element it
// is given; a parse that failed or stopped leaves nothing behind for the next one.
TEST(JsonReaderTest, TakersOwnWhatTheyTake) {
  // Outlives the parse and its input buffer, so the elements moved into it must own everything
  // they hold.
  std::vector<Value> taken;
  ParseOptions o;
  o.take = [&](std::string_view key, Value* e, std::string_view) {
    // The stop comes at the opening of the array, before any of its elements has been read.
    if (e == nullptr) return key == "stop" ? Take::Stop : Take::Keep;
    // The kind is tested before the lookup, because strings and arrays come through here too.
    if (e->is_object() && e->Find("keep")) {
      (*e)["seen"] = true;
      return Take::Keep;
    }
    // Once moved from, the element must be reported as Taken, or an emptied value would stay in
    // the tree.
    taken.push_back(std::move(*e));
    return Take::Taken;
  };
  const std::string in = R"({"a":[{"x":[1,{"y":"z"}]},{"keep":1},"s",[[2]]],"b":{"c":[3]},"d":[{"keep":2}]})";
  // Of the four elements of a, one stays and carries the member added by the taker. The array
  // under b.c lies deeper than the taker looks and comes through untouched.
  EXPECT_EQ(Outcome(ParseExact(in, o)), R"(parsed: {"a":[{"keep":1,"seen":true}],"b":{"c":[3]},"d":[{"keep":2,"seen":true}]})");
  std::string got;
  for (const auto& t : taken) got += ToCompact(t) + "|";
  // The order is that of the text, and nested content such as the array under x moves along with
  // its element.
  EXPECT_EQ(got, R"({"x":[1,{"y":"z"}]}|"s"|[[2]]|)");

  const std::string after = R"({"q":[1,2],"r":{"s":"t"}})";
  // Three ways to break off: input cut inside an element being built, input cut inside an escape
  // in a nested array, and a stop asked for by the taker.
  for (const std::string& bad : {std::string(R"({"a":[{"x":"y"},{"p":[1,2)"), std::string(R"({"a":{"b":[1,"\u12)"),
                                std::string(R"({"a":[1],"stop":[2]})")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseExact(bad, o).has_value());
    // A good text is parsed right after each broken one, without the taker and then with it;
    // anything left over from the failed parse would show up in these trees.
    EXPECT_EQ(Outcome(ParseExact(after)), "parsed: " + after);
    EXPECT_EQ(Outcome(ParseExact(after, o)), R"(parsed: {"q":[],"r":{"s":"t"}})");
  }
}

}  // namespace
}  // namespace tessel::json
