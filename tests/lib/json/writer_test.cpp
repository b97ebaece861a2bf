#include <cmath>
#include <limits>
#include <sstream>
#include <streambuf>

#include <gtest/gtest.h>

#include "lib/json/json.h"
#include "lib/json/stream.h"

namespace tessel::json {
namespace {

Value Sample() {
  Object inner{{"z", 1}, {"a", Value::MakeArray()}};
  Object o;
  o.Append("name", "a<b>&c");
  o.Append("count", 3);
  o.Append("list", Array{1, "x", nullptr, true});
  o.Append("empty", Value::MakeObject());
  o.Append("inner", inner);
  return o;
}

TEST(JsonWriterTest, Presets) {
  const Value v = Sample();
  EXPECT_EQ(ToRequestBody(v),
            "{\"count\":3,\"empty\":{},\"inner\":{\"z\":1,\"a\":[]},\"list\":[1,\"x\",null,true],"
            "\"name\":\"a\\u003cb\\u003e\\u0026c\"}\n");
  EXPECT_EQ(ToCompact(v),
            "{\"name\":\"a\\u003cb\\u003e\\u0026c\",\"count\":3,\"list\":[1,\"x\",null,true],\"empty\":{},"
            "\"inner\":{\"z\":1,\"a\":[]}}");
  EXPECT_EQ(ToOutput(v),
            "{\n"
            "  \"count\": 3,\n"
            "  \"empty\": {},\n"
            "  \"inner\": {\n"
            "    \"a\": [],\n"
            "    \"z\": 1\n"
            "  },\n"
            "  \"list\": [\n"
            "    1,\n"
            "    \"x\",\n"
            "    null,\n"
            "    true\n"
            "  ],\n"
            "  \"name\": \"a\\u003cb\\u003e\\u0026c\"\n"
            "}\n");
}

// Request bodies sort the outermost object only: nested models keep declaration order.
TEST(JsonWriterTest, SortDepth) {
  Value v = Array{Object{{"b", 1}, {"a", 2}}};
  EXPECT_EQ(ToRequestBody(v), "[{\"b\":1,\"a\":2}]\n");  // a list body: nothing sorted
  WriteOptions all;
  all.sort_keys = true;
  EXPECT_EQ(Write(v, all), R"([{"a":2,"b":1}])");

  Value doc = Object{{"y", Object{{"d", 1}, {"c", Array{Object{{"f", 1}, {"e", 2}}}}}}, {"x", 0}};
  EXPECT_EQ(ToRequestBody(doc), "{\"x\":0,\"y\":{\"d\":1,\"c\":[{\"f\":1,\"e\":2}]}}\n");
  SortKeys(doc);
  EXPECT_EQ(ToCompact(doc), R"({"x":0,"y":{"c":[{"e":2,"f":1}],"d":1}})");
}

// A request body never says null where the caller had a number.
TEST(JsonWriterTest, RequestBodiesRefuseNumbersJsonCannotHold) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<Value, const char*> cases[] = {
      {Value(std::nan("")), "json: unsupported value: NaN"},
      {Value(Object{{"a", 1}, {"b", Array{2, inf}}}), "json: unsupported value: +Inf"},
      {Value(Array{Object{{"x", -inf}}, std::nan("")}), "json: unsupported value: -Inf"},
  };
  for (const auto& [v, error] : cases) {
    auto body = ToRequestBody(v);
    ASSERT_FALSE(body.has_value()) << *body;
    EXPECT_EQ(body.error().message(), error);
    // Printed output keeps its null.
    EXPECT_NE(ToCompact(v).find("null"), std::string::npos);
  }
  EXPECT_EQ(ToRequestBody(Value(1.5)), "1.5\n");
}

TEST(JsonWriterTest, Scalars) {
  EXPECT_EQ(ToOutput(Value()), "null\n");
  EXPECT_EQ(ToOutput(Value::MakeArray()), "[]\n");
  EXPECT_EQ(ToOutput(Value::MakeObject()), "{}\n");
  EXPECT_EQ(ToCompact("s"), "\"s\"");
  EXPECT_EQ(ToCompact(false), "false");
}

TEST(JsonWriterTest, SortIsByteOrderAndKeepsDuplicatesStable) {
  Object o;
  o.Append("b", 1);
  o.Append("\xc3\xa9", 2);  // é sorts after ASCII
  o.Append("B", 3);
  o.Append("a", 4);
  o.Append("a", 5);  // Append does not deduplicate; sorting keeps their order
  EXPECT_EQ(ToRequestBody(o), "{\"B\":3,\"a\":4,\"a\":5,\"b\":1,\"\xc3\xa9\":2}\n");
  auto sorted = o.Sorted();
  ASSERT_EQ(sorted.size(), 5u);
  EXPECT_EQ(sorted[1]->second, Value(4));
  EXPECT_EQ(sorted[2]->second, Value(5));
}

TEST(JsonWriterTest, StringEscapes) {
  struct Case {
    std::string in;
    bool html, seps;
    std::string want;
  };
  const Case cases[] = {
      {"q\"b\\s/", true, true, R"("q\"b\\s/")"},
      {"\n\r\t\b\f", true, true, R"("\n\r\t\b\f")"},
      // DEL is a control as C1 is: escaped with the separators
      {std::string("\x00\x01\x1f\x7f", 4), true, true, "\"\\u0000\\u0001\\u001f\\u007f\""},
      {"a\x7f" "b", true, false, "\"a\x7f" "b\""},
      {"<>&", true, true, R"("\u003c\u003e\u0026")"},
      {"<>&", false, true, R"("<>&")"},
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", true, true, R"("a\u2028b\u2029")"},
      {"a\xe2\x80\xa8", true, false, "\"a\xe2\x80\xa8\""},
      // C1 controls (U+009B is a terminal's CSI) go with the separators; U+00A0 is no control
      {"a\xc2\x9b" "b\xc2\x80\xc2\x9f", true, true, R"("a\u009bb\u0080\u009f")"},
      {"\xc2\x9b\xc2\xa0", true, false, "\"\xc2\x9b\xc2\xa0\""},
      {"\xc2\xa0\xc2\xa9", true, true, "\"\xc2\xa0\xc2\xa9\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true, true, "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      // invalid UTF-8 never reaches the output: one replacement per bad byte
      {"a\xff" "b", true, true, R"("a\ufffdb")"},
      {"\xc3", true, true, R"("\ufffd")"},
      {"\xe2\x82", true, true, R"("\ufffd\ufffd")"},
      {"\xc0\xaf", true, true, R"("\ufffd\ufffd")"},          // overlong
      {"\xed\xa0\x80", true, true, R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
      {"\xf4\x90\x80\x80", true, true, R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    WriteOptions o;
    o.escape_html = c.html;
    o.escape_line_separators = c.seps;
    std::string out;
    WriteString(out, c.in, o);
    EXPECT_EQ(out, c.want) << c.in;
    // keys use the same rules
    Object obj;
    obj.Append(c.in, 1);
    EXPECT_EQ(Write(obj, o), "{" + c.want + ":1}");
  }
}

// A text larger than a block is streamed a block at a time: the bytes are those of Write, every
// escape and character intact across the cuts, and no write to the sink above two blocks.
TEST(JsonWriterTest, LongStringStreamsInBlocks) {
  class Sink : public std::stringbuf {
   public:
    size_t largest = 0;

   protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      largest = std::max(largest, static_cast<size_t>(n));
      return std::stringbuf::xsputn(s, n);
    }
  };
  constexpr size_t kBlock = size_t{1} << 20;
  // Multi-byte characters, escapes and bad bytes fall on every position of a block's end.
  const std::string pieces[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\n", "\"", "a", "\xff", "\xe2\x80\xa8"};
  std::string text;
  for (size_t i = 0; text.size() < 3 * kBlock + 7; ++i) text += pieces[i % std::size(pieces)] + std::string(i % 5, 'x');
  for (const Value& v : {Value(text), Value(Array{Value(text), Value("tail")})}) {
    WriteOptions o;
    o.indent = 2;
    o.trailing_newline = true;
    Sink sink;
    std::ostream os(&sink);
    WriteTo(os, v, o);
    os.flush();
    EXPECT_EQ(sink.str(), Write(v, o));
    EXPECT_LT(sink.largest, 2 * kBlock);
  }
}

TEST(JsonWriterTest, Numbers) {
  struct Case {
    Value v;
    std::string want;
  };
  const Case cases[] = {
      {0.5, "0.5"},
      {100.0, "100"},
      {1e6, "1000000"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {-2.5e-7, "-2.5e-7"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {123.456, "123.456"},
      {-0.0, "-0"},
      {0.0, "0"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {int64_t{9007199254740993}, "9007199254740993"},
      {int64_t{123456789012345678}, "123456789012345678"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
      {0, "0"},
      {-1, "-1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToCompact(c.v), c.want);
    if (c.v.type() == Type::Double) {
      EXPECT_EQ(FormatDouble(c.v.as_double()), c.want);
      // the text reads back to the same double
      if (std::isfinite(c.v.as_double())) {
        auto back = Parse(c.want);
        ASSERT_TRUE(back.has_value()) << c.want;
        EXPECT_EQ(back->as_double(), c.v.as_double()) << c.want;
      }
    }
  }
}

TEST(JsonWriterTest, IndentWidthAndNesting) {
  WriteOptions o;
  o.indent = 4;
  Value v = Array{Array{1}, Object{{"k", Array{}}}};
  EXPECT_EQ(Write(v, o), "[\n    [\n        1\n    ],\n    {\n        \"k\": []\n    }\n]");
}

TEST(JsonWriterTest, DeepValueDoesNotRecurse) {
  // Built in code, far deeper than the reader allows: the writer must not use the stack.
  Value root = Value::MakeArray();
  Value* cur = &root;
  constexpr int kDepth = 100000;
  for (int i = 0; i < kDepth; ++i) {
    cur->as_array().push_back(Value::MakeArray());
    cur = &cur->as_array().back();
  }
  std::string s = ToCompact(root);
  EXPECT_EQ(s.size(), 2u * (kDepth + 1));
  // Take it apart level by level so the destructor does not recurse either.
  while (!root.as_array().empty()) {
    Value next = std::move(root.as_array().back());
    root = std::move(next);
  }
}

}  // namespace
}  // namespace tessel::json
