// What the conformance files do not cover: nesting bounds, integer preservation, values built
// and taken apart by the evaluator itself, error details, concurrent use and linear cost.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/jmespath/jmespath.h"
#include "lib/jmespath/pruned.h"
#include "lib/json/json.h"
#include "lib/json/stream.h"
#include "lib/yaml/yaml.h"

namespace tessel::lib::jmespath {
namespace {

json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Depth, DeepExpressionsAreRefusedNotOverflowed) {
  const int n = kMaxDepth + 10;
  const std::vector<std::string> hostile = {
      Repeat("(", n) + "a" + Repeat(")", n),
      "a" + Repeat(".a", n),
      Repeat("[", n) + "a" + Repeat("]", n),
      Repeat("!", 100000) + "a",
      "a" + Repeat("[]", n),
      "a" + Repeat(" || a", n),
      "a" + Repeat(" | a", n),
      Repeat("{a: ", n) + "b" + Repeat("}", n),
      Repeat("abs(", n) + "`1`" + Repeat(")", n),
      Repeat("a[?", n) + "b" + Repeat("]", n),
      "`" + Repeat("[", n) + Repeat("]", n) + "`",
      Repeat("(", 200000),
  };
  for (const auto& expr : hostile) {
    auto compiled = Compile(expr);
    ASSERT_FALSE(compiled.has_value()) << expr.substr(0, 40);
    EXPECT_EQ(KindOf(compiled.error()), ErrorKind::Syntax) << compiled.error().message();
  }
}

TEST(Depth, DeepButBoundedExpressionsWork) {
  const int n = kMaxDepth - 10;
  // A document as deep as the expression, walked to the bottom.
  std::string doc = Repeat("{\"a\":", n) + "7" + Repeat("}", n);
  auto v = json::Parse(doc);
  ASSERT_TRUE(v.has_value());
  std::string chain = "a" + Repeat(".a", n - 1);
  auto r = Search(chain, *v);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, json::Value(7));

  auto parens = Search(Repeat("(", n) + "`1`" + Repeat(")", n), json::Value());
  ASSERT_TRUE(parens.has_value()) << parens.error().message();
  EXPECT_EQ(*parens, json::Value(1));
}

struct Typed {
  const char* expr;
  const char* want;
  json::Type type;
};

TEST(Numbers, IntegersStayIntegers) {
  const json::Value doc = J(R"({"n": [1, 2, 3], "big": 9007199254740993, "max": 9223372036854775807,
                               "huge": 18446744073709551615})");
  const Typed cases[] = {
      {"length('abc')", "3", json::Type::Int},
      {"length(n)", "3", json::Type::Int},
      {"sum(n)", "6", json::Type::Int},
      {"sum(`[]`)", "0", json::Type::Int},
      {"sum([max, `1`])", "9223372036854775808", json::Type::UInt},
      {"sum([big, `1`])", "9007199254740994", json::Type::Int},
      {"abs(`-5`)", "5", json::Type::Int},
      {"abs(`-9223372036854775808`)", "9223372036854775808", json::Type::UInt},
      {"abs(huge)", "18446744073709551615", json::Type::UInt},
      {"ceil(`3`)", "3", json::Type::Int},
      {"floor(`2.5`)", "2", json::Type::Int},
      {"ceil(`-2.5`)", "-2", json::Type::Int},
      {"floor(`1e300`)", "1e300", json::Type::Double},
      {"to_number('42')", "42", json::Type::Int},
      {"to_number('-9223372036854775808')", "-9223372036854775808", json::Type::Int},
      {"to_number('18446744073709551615')", "18446744073709551615", json::Type::UInt},
      {"to_number('1.5')", "1.5", json::Type::Double},
      {"to_number('12abc')", "null", json::Type::Null},
      {"to_number(' 12')", "null", json::Type::Null},
      {"to_number('1e400')", "1e400", json::Type::RawNumber},
      {"to_number('01')", "null", json::Type::Null},
      {"to_number('-0')", "-0.0", json::Type::Double},
      {"n[-1]", "3", json::Type::Int},
      {"max(n)", "3", json::Type::Int},
      {"max(`[1, 2.5, 2]`)", "2.5", json::Type::Double},
      {"min(`[3, 1, 2]`)", "1", json::Type::Int},
      {"big", "9007199254740993", json::Type::Int},
      {"to_string(big)", "\"9007199254740993\"", json::Type::String},
      {"avg(`[1, 2]`)", "1.5", json::Type::Double},
  };
  for (const auto& c : cases) {
    auto r = Search(c.expr, doc);
    ASSERT_TRUE(r.has_value()) << c.expr << ": " << r.error().message();
    EXPECT_EQ(r->type(), c.type) << c.expr << " gave " << json::ToCompact(*r);
    EXPECT_EQ(*r, J(c.want)) << c.expr << " gave " << json::ToCompact(*r);
  }
}

TEST(Numbers, LargeIntegersCompareExactly) {
  // As doubles, 2^53 and 2^53 + 1 are the same number.
  const json::Value doc = J("[9007199254740993, 9007199254740992, 9223372036854775807, 18446744073709551615, -1]");
  const std::pair<const char*, const char*> cases[] = {
      {"[?@ > `9007199254740992`]", "[9007199254740993, 9223372036854775807, 18446744073709551615]"},
      {"[?@ == `9007199254740992`]", "[9007199254740992]"},
      {"sort(@)", "[-1, 9007199254740992, 9007199254740993, 9223372036854775807, 18446744073709551615]"},
      {"max(@)", "18446744073709551615"},
      {"min_by(@, &@)", "-1"},
      {"[?@ < `1.5`]", "[-1]"},
  };
  for (const auto& [expr, want] : cases) {
    auto r = Search(expr, doc);
    ASSERT_TRUE(r.has_value()) << expr << ": " << r.error().message();
    EXPECT_EQ(json::ToCompact(*r), json::ToCompact(J(want))) << expr;
  }
}

// Numbers kept as the service's text are numbers: they compare and sort by value (beyond the
// double range as infinities) and come back unchanged when selected.
TEST(Numbers, KeptTextsAreNumbers) {
  const json::Value doc = J(R"({"l": [{"n": 18446744073709551616}, {"n": 1}, {"n": 1e400}, {"n": -1e400},
                                      {"n": 123.4500000000000000001}, {"n": "2"}],
                               "big": 123456789012345678901234567890})");
  const std::pair<const char*, const char*> cases[] = {
      {"l[?n > `1`].n", "[18446744073709551616,1e400,123.4500000000000000001]"},
      {"l[?n < `0`].n", "[-1e400]"},
      {"l[?n == `18446744073709551616`].n", "[18446744073709551616]"},
      {"l[?n == `18446744073709551617`].n", "[]"},
      {"l[:5].type(n)", "[\"number\",\"number\",\"number\",\"number\",\"number\"]"},
      {"sort(l[:5].n)", "[-1e400,1,123.4500000000000000001,18446744073709551616,1e400]"},
      {"sort_by(l[:5], &n)[0].n", "-1e400"},
      {"max(l[:5].n)", "1e400"},
      {"min_by(l[:5], &n).n", "-1e400"},
      {"big", "123456789012345678901234567890"},
      {"to_number(big)", "123456789012345678901234567890"},
      {"to_string(big)", "\"123456789012345678901234567890\""},
      {"abs(l[3].n)", "1e400"},
      {"abs(big)", "123456789012345678901234567890"},
      {"[big, l[0].n]", "[123456789012345678901234567890,18446744073709551616]"},
      {"{b: big}", "{\"b\":123456789012345678901234567890}"},
      // The mean of kept texts is as exact as their sum, kept as a text where no double holds it.
      {"avg(`[1e400, 1e401]`)", "5.5e400"},
      {"avg(`[1e-400, 1e-400]`)", "1e-400"},
      {"avg(`[18446744073709551617]`)", "18446744073709551617"},
      {"avg(`[18446744073709551617, 1]`)", "9223372036854775809"},
      {"avg(`[1e400, 1e400, 2e400]`)", "1.3333333333333333e400"},
      {"avg(`[18446744073709551615, 18446744073709551615]`)", "18446744073709551615"},
      {"avg([big, `0`, `0`])", "4.115226300411522630041152263e28"},
      {"avg(`[1e400, 1, 2]`)", "3.3333333333333333e399"},
      {"avg(`[1, 2, 2]`)", "1.6666666666666667"},
      {"avg(`[0.1, 0.2, 1e-400]`)", "0.1"},
  };
  for (const auto& [expr, want] : cases) {
    auto r = Search(expr, doc);
    ASSERT_TRUE(r.has_value()) << expr << ": " << r.error().message();
    EXPECT_EQ(json::ToCompact(*r), want) << expr;
    // YAML writes the number read from that text, no infinity.
    std::ostringstream yaml, want_yaml;
    lib::yaml::WriteTo(yaml, *r);
    lib::yaml::WriteTo(want_yaml, J(want));
    EXPECT_EQ(yaml.str(), want_yaml.str()) << expr;
    EXPECT_EQ(yaml.str().find("inf"), std::string::npos) << expr;
  }
}

// Kept texts compare, order and round by the values they are written as, not by their nearest
// doubles; the comparisons agree with equality and with each other.
TEST(Numbers, KeptTextsOrderExactly) {
  const json::Value doc = J(R"({"big": 18446744073709551616, "big2": 18446744073709551617, "tiny": 1e-400,
                               "l": [{"k": 18446744073709551617}, {"k": 18446744073709551616}, {"k": 1}],
                               "inf": [1e400, 1e400], "mixed": [1e400, -1e400, 0.5]})");
  const std::string kOneAndTiny = "1." + std::string(399, '0') + "1";
  const std::pair<const char*, const char*> cases[] = {
      {"min([big2, big])", "18446744073709551616"},
      {"max([big2, big])", "18446744073709551617"},
      {"max(`[1e400, 1e401]`)", "1e401"},
      {"min(`[1e400, 1e401]`)", "1e400"},
      {"sort(`[1e401, 1e400, 2e400, 1.5e400]`)", "[1e400,1.5e400,2e400,1e401]"},
      {"sort([big2, big, `1e-400`, `0`, `-1e-400`])",
       "[-1e-400,0,1e-400,18446744073709551616,18446744073709551617]"},
      {"max_by(l, &k).k", "18446744073709551617"},
      {"sort_by(l, &k)[*].k", "[1,18446744073709551616,18446744073709551617]"},
      {"tiny > `0`", "true"},
      {"`-1e-400` < `0`", "true"},
      {"tiny > `1e-401`", "true"},
      {"l[?k > `18446744073709551616`].k", "[18446744073709551617]"},
      {"l[?k >= `18446744073709551616`].k", "[18446744073709551617,18446744073709551616]"},
      {"[big2 > big, big2 >= big, big2 == big, big2 < big, big2 <= big, big2 != big]",
       "[true,true,false,false,false,true]"},
      {"[big >= `1.8446744073709551616e19`, big <= `1.8446744073709551616e19`]", "[true,true]"},
      {"`9007199254740993` > `9007199254740992.0`", "true"},
      {"`0.1` > `0.1000000000000000000001`", "true"},  // the double 0.1 lies above its text
      {"ceil(`2.0000000000000000001`)", "3"},
      {"floor(`2.0000000000000000001`)", "2"},
      {"ceil(`-2.0000000000000000001`)", "-2"},
      {"floor(`-2.0000000000000000001`)", "-3"},
      {"floor(big2)", "18446744073709551617"},
      {"ceil(`18446744073709551615.5`)", "18446744073709551616"},
      {"floor(`9.9999999999999999999e19`)", "9.9999999999999999999e19"},  // whole: as it was written
      {"ceil(tiny)", "1"},
      {"floor(tiny)", "0"},
      {"floor(`-1e-400`)", "-1"},
      {"ceil(`1e400`)", "1e400"},
      {"ceil(`2.5`)", "3"},
      {"sum(inf)", "2e400"},
      {"sum(mixed)", "0.5"},
      {"sum([big, big2])", "36893488147419103233"},
      {"sum([tiny, `1`])", kOneAndTiny.c_str()},
      {"sum(`[1e308, 1e308]`)", "2e308"},
      {"sum(`[1.5, 2.25]`)", "3.75"},
      {"sum(`[9223372036854775807, 1]`)", "9223372036854775808"},
      {"sum(`[18446744073709551615, 18446744073709551615, -1]`)", "36893488147419103229"},
      {"to_number('18446744073709551617')", "18446744073709551617"},
      {"to_number('1e-400') > `0`", "true"},
  };
  for (const auto& [expr, want] : cases) {
    auto r = Search(expr, doc);
    ASSERT_TRUE(r.has_value()) << expr << ": " << r.error().message();
    EXPECT_EQ(json::ToCompact(*r), want) << expr;
  }
}

// Steps applied to values the evaluator built itself take those values apart; under the
// address sanitizer these catch a part that outlives its whole.
TEST(Evaluation, StepsOverBuiltValues) {
  const json::Value doc = J(R"({
    "a": {"c": {"x": 1}, "keep": true},
    "b": {"c": {"x": 2, "y": [1, 2]}, "more": "m"},
    "items": [{"n": 3, "name": "three", "y": true}, {"n": 1, "name": "one"}, {"n": 2, "name": "two", "y": 1}]
  })");
  const std::pair<const char*, const char*> cases[] = {
      {"to_array(@)[*].a.c", R"([{"x": 1}])"},
      {"sort_by(items, &n)[0].name", R"("one")"},
      {"sort_by(reverse(items), &name)[].n", "[1, 3, 2]"},
      {"merge(a, b).c.y[1]", "2"},
      {"merge(a, b).[c.x, keep, more]", R"([2, true, "m"])"},
      {"merge(a, b).*", R"([{"x": 2, "y": [1, 2]}, true, "m"])"},
      {"[a, b][1].c.x", "2"},
      {"{x: a}.x.c", R"({"x": 1})"},
      {"values(@)[?c].c.x", "[1, 2]"},
      {"reverse(items)[:2].n", "[2, 1]"},
      {"not_null(missing, b).c.y", "[1, 2]"},
      {"(merge(a, b) || `1`).more", R"("m")"},
      {"(`null` || merge(a, b)).more", R"("m")"},
      {"(merge(a, b) && items[0]).name", R"("three")"},
      {"max_by(items, &n).name", R"("three")"},
      {"min_by(items[?y], &n).name", R"("two")"},
      {"keys(merge(a, b))", R"(["c", "keep", "more"])"},
      {"to_array(to_array(@))[0].b.more", R"("m")"},
      {"[items][0][?n > `1`].name", R"(["three", "two"])"},
      {"[items][][].n", "[3, 1, 2]"},
      {"map(&name, sort_by(items, &n))", R"(["one", "two", "three"])"},
      {"to_array(items)[?y] | [0].name", R"("three")"},
      {"{k: items}.k[-1].name", R"("two")"},
      {"merge(a, `{\"z\": [[1], [2]]}`).z[][0]", "[]"},
      {"merge(a, `{\"z\": [[1], [2]]}`).z[]", "[1, 2]"},
  };
  for (const auto& [expr, want] : cases) {
    auto r = Search(expr, doc);
    ASSERT_TRUE(r.has_value()) << expr << ": " << r.error().message();
    EXPECT_EQ(*r, J(want)) << expr << " gave " << json::ToCompact(*r);
  }
  // The document is only read.
  EXPECT_EQ(doc.Find("items")->as_array()[0].Find("name")->as_string(), "three");
}

TEST(Evaluation, StringsByCodePoint) {
  const std::pair<const char*, const char*> cases[] = {
      {"length('h\u00e9\u2713\U0001D11E')", "4"},
      {"reverse('a\u00e9\U0001D11E')", "\"\U0001D11E\u00e9a\""},
      {"sort(['\u00e9', 'z', 'a'])", "[\"a\", \"z\", \"\u00e9\"]"},
      {"to_string(`{\"a\": \"<&>\"}`)", R"("{\"a\":\"<&>\"}")"},
      {"{b: `1`, a: `2`, b: `3`}", R"({"b": 3, "a": 2})"},
  };
  for (const auto& [expr, want] : cases) {
    auto r = Search(expr, json::Value(json::Object{}));
    ASSERT_TRUE(r.has_value()) << expr << ": " << r.error().message();
    EXPECT_EQ(json::ToCompact(*r), json::ToCompact(J(want))) << expr;
  }
}

// A quoted identifier's \u escapes in either case, a pair of them for one character past the
// basic plane.
TEST(Parse, QuotedIdentifierEscapes) {
  const json::Value doc = J(R"({"\u00e9":1,"\ud834\udd1e":2,"\u00ff\u0100":3})");
  const std::pair<const char*, const char*> cases[] = {
      {R"("\u00e9")", "1"},       {R"("\u00E9")", "1"},         {R"("\uD834\uDD1E")", "2"},
      {R"("\ud834\udd1e")", "2"}, {R"("\u00fF\u0100")", "3"}, {R"("\u00e9x")", "null"},
  };
  for (const auto& [expr, want] : cases) {
    auto r = Search(expr, doc);
    ASSERT_TRUE(r.has_value()) << expr << ": " << r.error().message();
    EXPECT_EQ(json::ToCompact(*r), want) << expr;
  }
}

struct ErrorCase {
  const char* expr;
  ErrorKind kind;
  std::optional<size_t> position;
};

TEST(Errors, KindPositionAndMessage) {
  const ErrorCase cases[] = {
      {"foo[?", ErrorKind::Syntax, 5},
      {"foo.", ErrorKind::Syntax, 4},
      {"a = b", ErrorKind::Syntax, 2},
      {"a ~ b", ErrorKind::Syntax, 2},
      {"\"abc", ErrorKind::Syntax, 0},
      {"foo[99999999999999999999]", ErrorKind::Syntax, 4},
      {"foo(a, )", ErrorKind::Syntax, 7},
      {"abs(a b)", ErrorKind::Syntax, 6},
      {"\"\\ud800\"", ErrorKind::Syntax, 1},
      {"\"\\u00g9\"", ErrorKind::Syntax, 1},
      {"\"a\\u0\"", ErrorKind::Syntax, 2},
      {"\"\\u00\u00e9\"", ErrorKind::Syntax, 1},
      {"\"\\u+0e9\"", ErrorKind::Syntax, 1},
      {"a.nosuch(@)", ErrorKind::UnknownFunction, 2},
      {"abs(`1`, `2`)", ErrorKind::InvalidArity, 0},
      {"merge()", ErrorKind::InvalidArity, 0},
      {"not_null()", ErrorKind::InvalidArity, 0},
      {"a[::0]", ErrorKind::InvalidValue, 1},
      {"length(&a)", ErrorKind::InvalidType, 0},
      {"&a", ErrorKind::InvalidType, 0},
      {"map(a, b)", ErrorKind::InvalidType, 0},
  };
  for (const auto& c : cases) {
    auto r = Search(c.expr, json::Value(json::Object{}));
    ASSERT_FALSE(r.has_value()) << c.expr;
    const auto* detail = r.error().As<QueryError>();
    ASSERT_NE(detail, nullptr) << c.expr;
    EXPECT_EQ(detail->kind, c.kind) << c.expr << ": " << r.error().message();
    EXPECT_EQ(detail->position, c.position) << c.expr << ": " << r.error().message();
    EXPECT_NE(r.error().message().find(ErrorKindName(c.kind)), std::string::npos) << r.error().message();
    if (c.position) {
      EXPECT_NE(r.error().message().find("position " + std::to_string(*c.position)), std::string::npos)
          << r.error().message();
    }
  }
  EXPECT_EQ(KindOf(Error("other")), std::nullopt);
}

TEST(Errors, Messages) {
  auto r = Search("sort(@)", J("[1, \"a\"]"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "invalid-type error at position 0: sort(): argument 1 must be array of numbers or array of strings, "
            "not array with elements of other types");
  auto a = Compile("abs()");
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().message(), "invalid-arity error at position 0: abs() takes 1 argument but was given 0");
  auto s = Compile("foo[0, 1]");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "syntax error at position 5: expected a number, \":\" or \"]\" but found \",\"");
}

TEST(Expression, CompiledOnceAppliedFromManyThreads) {
  auto expr = Compile("items[?n > `1`].{n: n, s: to_string(n)} | sort_by(@, &n)[].s");
  ASSERT_TRUE(expr.has_value());
  json::Array items;
  for (int i = 0; i < 50; ++i) items.push_back(json::Value(json::Object{{"n", json::Value(i)}}));
  const json::Value doc(json::Object{{"items", json::Value(std::move(items))}});
  const json::Value want = *expr->Search(doc);
  ASSERT_EQ(want.as_array().size(), 48u);
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        auto r = expr->Search(doc);
        if (!r || !(*r == want)) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// The calling thread's processor time: what a search costs, whatever else the machine runs.
double ThreadSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double SecondsFor(const Expression& expr, const json::Value& doc, size_t* out_size) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const double start = ThreadSeconds();
    auto r = expr.Search(doc);
    best = std::min(best, ThreadSeconds() - start);
    *out_size = r ? r->as_array().size() : 0;
  }
  return best;
}

json::Value Records(int n) {
  json::Array list;
  list.reserve(n);
  for (int i = 0; i < n; ++i) {
    list.push_back(json::Value(json::Object{
        {"metadata", json::Value(json::Object{{"id", json::Value(i)}, {"created", json::Value("2024-01-01")}})},
        {"entity", json::Value(json::Object{{"name", json::Value("record " + std::to_string(i))},
                                            {"description", json::Value(std::string(200, 'x'))}})},
    }));
  }
  return json::Value(std::move(list));
}

TEST(Expression, ProjectionCostIsLinear) {
  auto expr = Compile("[*].{id: metadata.id, name: entity.name}");
  ASSERT_TRUE(expr.has_value());
  const json::Value small = Records(10000), large = Records(100000);
  size_t n_small = 0, n_large = 0;
  // Rounds of both sizes in turn, so a burst of load on a shared machine falls on both alike.
  double t_small = 1e9, t_large = 1e9;
  for (int round = 0; round < 3; ++round) {
    t_small = std::min(t_small, SecondsFor(*expr, small, &n_small));
    t_large = std::min(t_large, SecondsFor(*expr, large, &n_large));
  }
  EXPECT_EQ(n_small, 10000u);
  EXPECT_EQ(n_large, 100000u);
  // Ten times the records: linear cost is about ten times the time (more where the large
  // document no longer fits the caches), quadratic a hundred.
  EXPECT_LT(t_large, 40 * t_small + 0.05) << t_small << " s for 10,000, " << t_large << " s for 100,000";
}

// Each step doubles what the previous built: without a bound, 40 steps would need terabytes.
TEST(Bound, DoublingQueriesFailWithAClearError) {
  struct Case {
    const char* step;  // applied to the result of the previous step
    const char* name;
  };
  const Case cases[] = {
      {"[@, @]", "multi-select list"},
      {"{a: @, b: @}", "multi-select hash"},
      {"[@, @][]", "flatten"},
      {"merge({a: @}, {b: @})", "function result"},
      {"join('', [to_string(@), to_string(@)])", "text"},
  };
  auto& settings = GetSearchSettings();
  const size_t saved = settings.max_intermediate_bytes;
  settings.max_intermediate_bytes = size_t{4} << 20;
  for (const auto& c : cases) {
    std::string expr = "@";
    for (int i = 0; i < 40; ++i) expr += std::string(" | ") + c.step;
    const double start = ThreadSeconds();
    auto r = Search(expr, J(R"({"name": "some value of the document"})"));
    const double secs = ThreadSeconds() - start;
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(KindOf(r.error()), ErrorKind::InvalidValue) << c.name;
    EXPECT_EQ(r.error().message(),
              "invalid-value error: the query's intermediate results exceed the limit of 4194304 bytes")
        << c.name;
    EXPECT_LT(secs, 5.0) << c.name;
  }
  // Below the bound the same shape still works, and a result that is the document is not counted.
  auto ok = Search("[@, @] | [@, @]", J("[1]"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, J("[[[1], [1]], [[1], [1]]]"));
  settings.max_intermediate_bytes = 64;
  const json::Value big = Records(100);
  auto whole = Search("@", big);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(*whole, big);
  settings.max_intermediate_bytes = saved;
}

// A document whose lists "resources" and "other" are made one element at a time, as the
// printers hold decoded records; counts the elements it makes.
class HeldLists : public json::LazyArrays {
 public:
  explicit HeldLists(json::Value whole) : whole_(std::move(whole)) {
    held_ = whole_;
    for (const char* key : {"resources", "other"}) held_[key] = json::Value::MakeArray();
  }
  const json::Value& held() const { return held_; }
  const json::Value& whole() const { return whole_; }
  size_t made() const { return made_; }
  size_t Size(const json::Value& array) const override { return List(array) ? List(array)->as_array().size() : 0; }
  json::Value At(const json::Value& array, size_t i) const override {
    ++made_;
    return List(array)->as_array()[i];
  }
  // Only as far as the search says it reads the element: a step that reads more sees less.
  json::Value Part(const json::Value& array, size_t i, const json::Needs& need) const override {
    ++parts_;
    return Pruned(List(array)->as_array()[i], need);
  }
  size_t parts() const { return parts_; }
  // As a reader of records says of its lists: every element is an object.
  void SayObjects() { objects_ = true; }
  bool MakesObjects(const json::Value& array) const override { return objects_ && List(array) != nullptr; }

 private:
  const json::Value* List(const json::Value& array) const {
    for (const char* key : {"resources", "other"})
      if (&array == held_.Find(key)) return whole_.Find(key);
    return nullptr;
  }
  json::Value whole_, held_;
  mutable size_t made_ = 0;
  mutable size_t parts_ = 0;
  bool objects_ = false;
};

TEST(HeldDocument, GivesTheResultsOfTheWholeDocument) {
  json::Value whole = J(R"({"total": 5, "next": null,
    "resources": [{"n": 1, "tags": ["a", "b"]}, {"n": 7, "tags": []}, {"n": 3, "tags": ["c"]},
                  [{"n": 9}], null],
    "other": [{"n": 2}]})");
  struct Case {
    const char* query;
    bool one_pass;  // the lists are made once, element by element
  };
  const Case cases[] = {
      {"resources[?n > `2`].n", true},
      {"resources[?n > `2`]", true},
      {"resources[*].n", true},
      {"resources[*]", true},
      {"resources[].n", true},
      {"resources[1:3].n", true},
      {"resources[::-2]", true},
      {"resources[1]", true},
      {"resources[-1]", true},
      {"resources[10]", true},
      {"resources", true},
      {"resources[*].tags[]", true},
      {"resources[?n > `2`] | [0].n", true},
      {"resources[*].n | max(@)", true},
      {"resources[*].{n: n, t: tags[0]}", true},
      {"other[*].n", true},
      {"total", true},
      {"missing[*].n", true},
      {"@", false},
      {"*", false},
      {"length(resources)", true},  // counted: no element made
      {"length(other)", true},
      {"length(resources[?n])", false},
      {"[resources[0], other]", false},
      {"{r: resources, t: total}", false},
      {"values(@)[0]", false},
      {"sort_by(resources[?n], &n)[*].n", false},
      {"max_by(resources[?n], &n).n", false},
      {"keys(@)", false},
      {"resources[?tags && contains(tags, 'a')].n", true},
      {"resources[?n == `7`].tags", true},
      {"resources[?tags[0]].{n: n}", true},
      {"resources[].tags[0]", true},
      {"sort_by(resources[?n], &n)[-1].tags", false},
      {"map(&n, resources[?n])", false},
      {"min_by(resources[?n], &n)", false},
      {"resources[*].n | [?@ > `1`]", true},
      {"other[?n].n || total", false},
      {"length(resources[*].tags[])", false},
      {"length(resources[*])", false},
      {"resources[?n] | length(@)", true},
      {"reverse(resources)[0].n", true},
      {"reverse(resources)[-1]", true},
      {"reverse(resources)[*].n", true},
      {"reverse(resources)[?n > `2`].n", true},
      {"reverse(resources)[1:3].n", true},
      {"reverse(resources)[].tags[0]", true},
      {"reverse(resources)", true},
      {"reverse(resources) | [0].tags", true},
      {"length(reverse(resources))", true},
      {"reverse(other)[0]", true},
      {"reverse(resources[*].n)[0]", false},
  };
  for (const auto& c : cases) {
    auto expr = Compile(c.query);
    ASSERT_TRUE(expr.has_value()) << c.query;
    HeldLists lists(whole);
    auto held = expr->Search(lists.held(), lists);
    auto plain = expr->Search(whole);
    ASSERT_TRUE(held.has_value()) << c.query << ": " << held.error().message();
    ASSERT_TRUE(plain.has_value()) << c.query;
    EXPECT_EQ(json::ToCompact(*held), json::ToCompact(*plain)) << c.query;
    if (c.one_pass) {
      // Each element once, in part or whole; a filter that keeps elements whole makes those again.
      const size_t bound = std::string_view(c.query).starts_with("length(") ? 0u : 5u;
      EXPECT_LE(lists.made(), bound) << c.query;
      EXPECT_LE(lists.parts(), bound) << c.query;
    }
  }
  // A step that reads each element in part gets parts; one that keeps elements whole does not.
  for (const auto& [query, parts] : {std::pair{"resources[*].n", 5u}, {"resources[?n > `2`]", 5u},
                                     {"resources[*]", 0u}, {"sort_by(resources[?n], &n)[*].n", 5u}}) {
    auto expr = Compile(query);
    ASSERT_TRUE(expr.has_value()) << query;
    HeldLists lists(whole);
    ASSERT_TRUE(expr->Search(lists.held(), lists).has_value()) << query;
    EXPECT_EQ(lists.parts(), parts) << query;
  }
}

TEST(HeldDocument, DroppedElementsAreNeverCopied) {
  // Each element is about 300 bytes; the bound is far below the list and above the selection.
  json::Value whole(json::Object{{"resources", Records(5000)}});
  auto& settings = GetSearchSettings();
  const size_t saved = settings.max_intermediate_bytes;
  settings.max_intermediate_bytes = size_t{256} << 10;
  // The query, and how many elements it makes whole.
  for (const auto& [query, made_whole] : {std::pair{"resources[?metadata.id < `10`].entity.name", 0u},
                                          {"resources[?metadata.id < `10`]", 10u},
                                          {"resources[*].metadata.id | [?@ < `10`]", 0u}}) {
    auto expr = Compile(query);
    ASSERT_TRUE(expr.has_value()) << query;
    HeldLists lists(whole);
    auto held = expr->Search(lists.held(), lists);
    ASSERT_TRUE(held.has_value()) << query << ": " << held.error().message();
    EXPECT_EQ(held->as_array().size(), 10u) << query;
    // Every element in part; the ten kept ones whole where the query keeps them whole.
    EXPECT_EQ(lists.parts(), 5000u) << query;
    EXPECT_EQ(lists.made(), made_whole) << query;
    auto plain = expr->Search(whole);
    ASSERT_TRUE(plain.has_value()) << query << ": " << plain.error().message();
    EXPECT_EQ(*plain, *held) << query;
  }
  settings.max_intermediate_bytes = saved;
}

// Each query over the held lists (as objects, and as elements that may be anything) gives the
// plain search's value or error, written as JSON and as YAML and taken, within its bounds of
// elements made whole and in part (where the elements may be anything, only for a case of `any`
// and unless `bounds_for_objects_only`).
struct HeldCase {
  const char* query;
  size_t made;  // elements the search makes whole, at most
  size_t parts = SIZE_MAX;  // and in part
  bool any = true;
};
void ExpectHeldAsPlain(const json::Value& whole, std::span<const HeldCase> cases, bool bounds_for_objects_only) {
  for (bool objects : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.query) + (objects ? " (objects)" : ""));
      auto expr = Compile(c.query);
      ASSERT_TRUE(expr.has_value()) << expr.error().message();
      HeldLists lists(whole);
      if (objects) lists.SayObjects();
      auto held = expr->Apply(lists.held(), lists);
      auto plain = expr->Search(whole);
      EXPECT_EQ(held.has_value(), plain.has_value()) << (held ? plain.error() : held.error()).message();
      if (held.has_value() != plain.has_value()) continue;
      if (!plain.has_value()) {
        EXPECT_EQ(held.error().message(), plain.error().message());
        continue;
      }
      // Projections drop null elements, flattenings spread arrays and slices project: they give
      // the list as it is only where its elements are objects.
      if (objects || (!bounds_for_objects_only && c.any)) {
        EXPECT_LE(lists.made(), c.made);
        EXPECT_LE(lists.parts(), c.parts);
      }
      std::ostringstream written, yaml, plain_yaml;
      json::WriteTo(written, held->get(), {}, held->lazy() != nullptr ? *held->lazy() : lists);
      EXPECT_EQ(written.str(), json::ToCompact(*plain));
      lib::yaml::WriteTo(yaml, held->get(), held->lazy() != nullptr ? held->lazy() : &lists);
      lib::yaml::WriteTo(plain_yaml, *plain);
      EXPECT_EQ(yaml.str(), plain_yaml.str());
      EXPECT_EQ(json::ToCompact(std::move(*held).Take()), json::ToCompact(*plain));
    }
  }
}

// A query that gives a held list as it is, whole or a stretch of it, in a value it builds or
// through a function that hands an argument back, makes no element: the result holds the
// list in place, made element by element as it is written. Its text and its Take are those of
// the plain search.
TEST(HeldDocument, ListsPlacedInTheResultAreNotMade) {
  const json::Value whole = J(R"({"total": 5, "next": null,
    "resources": [{"n": 1, "tags": ["a"]}, {"n": 7}, {"n": 3}, {"n": 4}, {"n": 5}],
    "other": [{"n": 2}]})");
  struct Case {
    const char* query;
    bool placed;  // no element is made by the search, where the list's elements are objects
    bool any;     // nor where they may be anything
  };
  const Case cases[] = {
      {"[resources]", true, true},
      {"{r: resources}", true, true},
      {"not_null(resources)", true, true},
      {"not_null(missing, next, resources)", true, true},
      {"to_array(resources)", true, true},
      {"resources[*]", true, false},
      {"resources[]", true, false},
      {"resources[][]", true, false},
      {"resources[:]", true, false},
      {"resources | @", true, true},
      {"@ | resources", true, true},
      {"reverse(resources)", true, true},
      {"reverse(reverse(resources))", true, true},
      {"resources[1:4]", true, false},
      {"resources[::-2]", true, false},
      {"resources[4:1:-1]", true, false},
      {"resources[3:1]", true, false},
      {"resources[-2:]", true, false},
      {"reverse(resources)[::2]", true, false},
      {"reverse(resources[1:4])", true, false},
      {"reverse(resources[1:])[::2]", true, false},
      {"[reverse(resources), total, 'x', other]", true, true},
      {"{a: [resources[::-1]], b: {c: other[*]}, t: total}", true, false},
      {"[[resources], not_null([reverse(resources)])]", true, true},
      {"to_array(total)", true, true},
      {"[total, next]", true, true},
      {"[resources, resources, resources]", true, true},
      {"[resources[0], resources]", false, false},
      {"[resources[*].n, other]", false, false},
      {"sort_by(resources, &n)", false, false},
      {"resources[*].n", false, false},
  };
  std::vector<HeldCase> held;
  for (const Case& c : cases)
    held.push_back(c.placed ? HeldCase{c.query, 0, 0, c.any} : HeldCase{c.query, SIZE_MAX, SIZE_MAX, false});
  ExpectHeldAsPlain(whole, held, false);
}

// sort_by over a held list orders the list's places by their keys, each element made only as
// far as the key reads it, and gives a view of the list in that order: the steps after it, the
// writers and Take see the plain search's result, ties kept in their order, numbers compared
// exactly; its errors, and which comes first, are the plain search's.
TEST(HeldDocument, SortedListsAreViewsInKeyOrder) {
  const json::Value whole = J(R"({"total": 5,
    "resources": [
      {"k": "b", "n": 2, "g": "x", "m": 1, "b": 18446744073709551617, "e": {"name": "B"}},
      {"k": "a", "n": 10, "g": "y", "m": "s", "b": 18446744073709551616, "e": {"name": "A"}},
      {"k": "c", "n": 2, "g": "x", "b": 9007199254740993, "e": {"name": "C"}},
      {"k": "a", "n": -1.5, "g": "y", "m": 2, "b": 9007199254740992, "e": {"name": "A2"}},
      {"k": "d", "n": 9007199254740993, "g": "x", "m": 3, "b": -1, "e": {"name": "D"}}],
    "other": [{"n": 2}]})");
  struct Case {
    const char* query;
    size_t made;      // elements the search makes whole (bound)
    bool any = true;  // the bound holds where the list's elements may be anything, not objects only
  };
  const Case cases[] = {
      {"sort_by(resources, &k)[*].e.name", 0},
      {"sort_by(resources, &n)[*].e.name", 0},
      {"sort_by(resources, &b)[*].k", 0},
      {"sort_by(resources, &g)[*].k", 0},
      {"sort_by(resources, &e.name)[*].k", 0},
      {"sort_by(resources, &k)[0].e.name", 1},
      {"sort_by(resources, &n)[-1]", 1},
      {"sort_by(resources, &n)[1:3].k", 0},
      {"sort_by(resources, &k)[?n > `1`].e.name", 0},
      // An element that may be an array is spread by the flattening: made whole.
      {"sort_by(resources, &k)[].e", 0, false},
      {"sort_by(resources, &n) | [0].k", 0},
      {"length(sort_by(resources, &k))", 0},
      {"sort_by(resources, &k)", 0},
      {"sort_by(resources, &g)[::-1]", 0, false},
      {"[sort_by(resources, &n), total]", 0},
      {"{s: sort_by(resources, &g)[1:], o: other}", 0, false},
      {"not_null(sort_by(resources, &b))", 0},
      {"reverse(sort_by(resources, &g))[*].k", 0},
      {"reverse(sort_by(resources, &g))", 0},
      {"sort_by(reverse(resources), &g)[*].k", 0},
      {"sort_by(reverse(resources), &g)", 0},
      {"sort_by(sort_by(resources, &k), &g)[*].k", 0},
      {"sort_by(resources[1:], &k)", 0, false},
      {"sort_by(resources, &@.k)[0]", 1},
      {"sort_by(resources, &to_string(n))[*].n", 0},
      // Errors: keys of two kinds, null and object keys, a key that is no expression.
      {"sort_by(resources, &m)", 0},
      {"sort_by(resources, &m)[0].k", 0},
      {"length(sort_by(resources, &m))", 0},
      {"sort_by(resources, &missing)[*].k", 0},
      {"sort_by(reverse(resources), &m)", 0},
      {"sort_by(resources, &e)", 0},
      {"sort_by(resources, &abs(k))", 0},
      {"sort_by(resources, `1`)", 0},
      {"[sort_by(resources, &m), abs('x')]", 0},
      {"[abs('x'), sort_by(resources, &m)]", 0},
  };
  std::vector<HeldCase> held;
  for (const Case& c : cases) held.push_back({c.query, c.made, SIZE_MAX, c.any});
  ExpectHeldAsPlain(whole, held, false);
}

// A multi-select's operands and a function's arguments read a held list as a step over it does:
// counted, one element taken, filtered or projected element by element, never the list made
// first; a multi-select built to take one operand of it is that operand, unless another operand
// can fail (which comes first, as in the plain search).
TEST(HeldDocument, OperandsAndArgumentsReadTheListInPlace) {
  const json::Value whole = J(R"({"total": 5, "next": null,
    "resources": [{"n": 1, "tags": ["a", "b"]}, {"n": 7, "tags": []}, {"n": 3, "tags": ["c"]}, {"n": 4},
                  {"n": 5, "tags": ["d"]}],
    "other": [{"n": 2}, {"n": 6}]})");
  using Case = HeldCase;
  const Case cases[] = {
      {"{n: length(resources), p: length(resources[?n > `2`])}", 0, 5},
      {"{n: length(resources)}", 0, 0},
      {"[length(resources)]", 0, 0},
      {"[length(resources), length(other), total]", 0, 0},
      {"{n: length(reverse(resources)), s: sum(other[*].n)}", 0, 2},
      {"length(resources[].tags[])", 5, 5},
      {"sum(resources[?n > `2`].n)", 0, 5},
      {"join(',', resources[].tags[])", 5, 5},
      {"not_null(missing, resources[?n > `4`].n)", 0, 5},
      {"to_array(resources)[0].n", 1, 0},
      {"to_array(reverse(resources))[0].n", 1, 0},
      {"length(to_array(resources))", 0, 0},
      {"{r: resources}.r[0].n", 1, 0},
      {"{t: total, r: resources}.r[-1].tags[0]", 1, 0},
      {"{r: resources}.r[?n > `4`].n", 0, 5},
      {"{r: resources}.r", 0, 0},
      {"{r: resources}.s", 0, 0},
      {"{r: resources}.s[0]", 0, 0},
      {"[resources][0][0]", 1, 0},
      {"[resources][0][1].n", 1, 0},
      {"[resources][1]", 0, 0},
      {"[resources, resources][0]", 0, 0},
      {"[resources, other][1][0].n", 1, 0},
      {"[[resources]][0][0][2]", 1, 0},
      {"[`1`, resources][0]", 0, 0},
      {"[total, {r: resources}][1].r[-1:]", 1, 0},
      {"length([resources][0])", 0, 0},
      // The extremes read each element's key alone, then make the one they give.
      {"max_by(resources, &n)", 1, 5},
      {"min_by(reverse(resources), &n).tags", 0, 6},
      {"max_by(reverse(resources), &to_string(n))", 1, 5},
      {"not_null(missing, resources)[?n > `2`].tags[0]", 0, 5},
      {"max_by(resources, &tags)", 0, 5},
      {"min_by(resources, &n) | tags[0]", 0, 6},
      // not_null hands on the list after nulls where what follows it cannot fail.
      {"not_null(resources, `[]`)[?n > `2`] | length(@)", 0, 5},
      {"not_null(missing, next, resources)[0].n", 1, 0},
      {"not_null(resources, abs('x'))[0]", 0, 0},
      {"not_null(total, resources)", 0, 0},
      // A function that cannot fail on what it is given leaves the multi-select to be taken apart.
      {"[resources, reverse(resources)][0][::2].n", 0, 3},
      {"[resources, reverse(resources)][1][0]", 1, 0},
      {"[resources, length(resources), abs(total), type(next)][0][-1]", 1, 0},
      {"[resources, map(&n, resources)][0][0]", 1, 0},
      {"[resources, abs(next)][0][0]", 0, 0},
      {"[resources, length(total)][0][0]", 0, 0},
      {"[resources, max_by(resources, &tags)][0][0]", 10, 5},
      {"[resources, sort_by(resources, &n)][0][0]", 10, 5},
      // A multi-select before a pipe, taken apart by the first step after it.
      {"[resources, resources] | [0]", 0, 0},
      {"[resources[?n > `2`], resources[?!n]] | [0][0].n", 0, 5},
      {"[resources, other] | [1][0].n", 1, 0},
      {"[resources, resources] | [2]", 0, 0},
      {"{a: resources, b: other} | a[1].n", 1, 0},
      {"{a: resources} | b", 0, 0},
      {"[resources, abs('x')] | [0]", 0, 0},
      {"[resources, resources] | [*][0].n", 10, 10},
      // An index of a filter reads only as far as its element; a count of one keeps nothing.
      {"(resources[?n > `2`])[0].n", 0, 2},
      {"(resources[?n > `2`])[-1]", 1, 1},
      {"(resources[?n > `2`])[-2].tags", 0, 2},
      {"(resources[?n > `2`])[9]", 4, 5},  // each kept one made whole, then let go
      {"(resources[?tags])[1].n", 0, 3},
      {"(resources[?n > `2`].tags)[1]", 0, 3},
      {"length(resources[?n > `2`])", 0, 5},
      {"resources[?tags[0]] | length(@)", 0, 5},
      // Where the condition can fail on an element the index would skip, every element is read
      // (counted first where the index counts from the end) and the plain search's error given.
      {"[resources[?abs(n) > `2`], other] | [0][-1].n", 0, 6},
      {"(resources[?length(tags) > `0`])[0].n", 0, 5},
      {"(resources[?length(tags) > `0`])[-1]", 1, 5},
      {"(resources[?n < `2` || abs(tags[0]) > `0`])[0]", 0, 5},
      {"(resources[?starts_with(tags[0], 'a')])[0].n", 0, 5},
      {"(resources[?n].length(tags))[0]", 0, 5},
      {"resources[?length(tags) > `0`] | [0].n", 0, 5},
      {"length((resources[?length(tags) > `0`])[0:1])", 0, 5},
      {"[resources[?length(tags) > `0`]][0][0]", 0, 5},
      {"{k: resources[?length(tags) > `0`]}.k[0]", 0, 5},
      {"({k: resources[?length(tags) > `0`]} | k)[0]", 0, 5},
      {"[resources[?length(tags) > `0`]] | [0][0]", 0, 5},
      {"(resources[?length(n) > `0`])[0]", 0, 5},
      // Another operand may fail: the multi-select is built (and the plain search's error given).
      {"{e: sort_by(resources, &n), r: other}.r[0].n", 7, 5},
      {"[abs('x'), resources][1]", 0, 0},
      {"[resources, abs('x')][0][0]", 0, 0},
      {"{e: abs('x'), r: resources}.r[0]", 0, 0},
  };
  ExpectHeldAsPlain(whole, cases, false);
}

// A pipe whose left side gives the held list as a view (a projection or flattening onto itself,
// a slice, reverse, a multi-select taken apart to it) applies its right side to the view in
// place: the list is read as the right side reads it, never made first. Where the elements may
// be anything, or the right side reads the view otherwise, the values and errors are the same.
TEST(HeldDocument, PipesAfterAViewReadItInPlace) {
  const json::Value whole = J(R"({"total": 5,
    "resources": [{"n": 1, "tags": ["a", "b"]}, {"n": 7, "tags": []}, {"n": 3, "tags": ["c"]}, {"n": 4},
                  {"n": 5, "tags": ["d"]}],
    "other": [{"n": 2}, {"n": 6}]})");
  using Case = HeldCase;  // bounds where the elements are objects
  const Case cases[] = {
      {"resources[] | length(@)", 0, 0},
      {"resources[*] | length(@)", 0, 0},
      {"resources[1:] | [0].n", 1, 0},
      {"resources[::-1] | length(@)", 0, 0},
      {"reverse(resources)[1:] | length(@)", 0, 0},
      {"{k: resources[1:]} | k | length(@)", 0, 0},
      {"resources[*] | [1:] | [-1]", 1, 0},
      {"resources[] | @", 0, 0},
      {"resources[10:] | [0]", 0, 0},
      {"resources[*] | [?n > `2`] | length(@)", 0, 5},
      {"resources[*] | (@[?n > `2`])[0].n", 0, 3},
      {"resources[1:] | max_by(@, &n).tags", 0, 5},
      {"resources[] | {c: length(@), t: total}", 0, 0},
      {"resources[] | [length(@), `1`]", 0, 0},
      {"not_null(missing, resources)[*] | [2].n", 1, 0},
      {"resources[*] | n", 0, 0},
      {"resources[*] | [0] | n", 1, 0},
      // The view read twice, or by a comparison or logic: the list is made once, as before.
      {"resources[*] | [length(@), @[0].n]", 5, 0},
      {"resources[*] | length(@) > `2`", 5, 0},
      {"resources[*] | @ || total", 5, 0},
      // Errors after the pipe are the plain search's.
      {"resources[*] | abs(@)", 0, 0},
      {"resources[*] | (@[?length(tags) > `0`])[0]", 0, 5},
      {"resources[1:] | sort_by(@, &tags)", 0, 4},
      {"resources[*] | &n", 5, 0},
  };
  ExpectHeldAsPlain(whole, cases, true);
}

// Pipes after a view taken in place stay within what an expression may be: a right side that reads
// the view twice is not copied into each place (views after views would double at every pipe), and
// the steps of a chain of pipes are taken in place only as deep as the parser lets an expression go.
// What such a chain reads is found once per place (not_null of one place twice is that place).
TEST(HeldDocument, PipesAfterAViewStayBounded) {
  const json::Value whole = J(R"({"resources": [{"n": 1}, {"n": 2}, {"n": 3}]})");
  std::string doubling = "resources[*]", deep = "resources[*]";
  for (int i = 0; i < 60; ++i) doubling += " | not_null(@, @)";
  std::string steps = " | @";
  for (int i = 0; i < 200; ++i) steps += "[*]";
  for (int i = 0; i < 200; ++i) deep += steps;
  for (const std::string& query : {doubling, deep}) {
    auto expr = Compile(query);
    ASSERT_TRUE(expr.has_value()) << expr.error().message();
    HeldLists lists(whole);
    lists.SayObjects();
    auto held = expr->Search(lists.held(), lists);
    auto plain = expr->Search(whole);
    ASSERT_TRUE(held.has_value()) << held.error().message();
    ASSERT_TRUE(plain.has_value()) << plain.error().message();
    EXPECT_EQ(json::ToCompact(*held), json::ToCompact(*plain));
  }
}

// A result found in the document made whole for the search is referred to there, not copied.
TEST(HeldDocument, PartsOfTheMadeDocumentAreReferred) {
  const json::Value whole = J(R"({"total": 5, "resources": [{"n": 1}, {"n": 7}], "other": [{"n": 2}]})");
  for (const char* query : {"@.other[0]", "not_null(min_by(@.resources, &n) || total, total)", "max_by(@.resources, &n) || total"}) {
    SCOPED_TRACE(query);
    auto expr = Compile(query);
    ASSERT_TRUE(expr.has_value());
    HeldLists lists(whole);
    auto held = expr->Apply(lists.held(), lists);
    ASSERT_TRUE(held.has_value()) << held.error().message();
    auto plain = expr->Search(whole);
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(held->is_part());
    EXPECT_EQ(held->lazy(), nullptr);
    EXPECT_EQ(held->get(), *plain);
    EXPECT_EQ(std::move(*held).Take(), *plain);
  }
}

// The bound follows the document: ordinary queries over a document larger than the floor pass,
// runaway ones still end, at twice the document's text.
TEST(Bound, GrowsWithTheDocument) {
  auto& settings = GetSearchSettings();
  const size_t saved = settings.max_intermediate_bytes;
  settings.max_intermediate_bytes = size_t{64} << 10;  // far below the document (about 2 MB)
  const json::Value records = Records(5000);
  std::string runaway = "@";
  for (int i = 0; i < 10; ++i) runaway += " | [@, @]";
  struct Case {
    const char* query;
    bool held;  // over the document's list made one element at a time
    bool passes;
  } cases[] = {
      {"sort_by(@, &entity.name)[*].metadata.id", false, true},
      {"[*].{id: metadata.id, e: entity}", false, true},
      {"resources[*].entity", true, true},
      {"resources[?metadata.id > `-1`]", true, true},
      {runaway.c_str(), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto expr = Compile(c.query);
    ASSERT_TRUE(expr.has_value());
    HeldLists lists(json::Value(json::Object{{"resources", records}}));
    auto r = c.held ? expr->Search(lists.held(), lists) : expr->Search(records);
    if (c.passes) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r.has_value());
    const std::string prefix = "invalid-value error: the query's intermediate results exceed the limit of ";
    ASSERT_EQ(r.error().message().substr(0, prefix.size()), prefix);
    const size_t limit = std::stoull(r.error().message().substr(prefix.size()));
    const size_t text = json::ToCompact(records).size();
    EXPECT_GE(limit, 2 * text) << "twice the document's text";
    EXPECT_LT(limit, 3 * text);
  }
  settings.max_intermediate_bytes = saved;
}

// A result that is a part of the document is referred to where it lies, a held list still held
// until it is written, so the bound (twice the document's text) never counts it; a step over a
// held list, reversed or not, makes only the elements it reaches. A query that builds more than
// the bound fails naming it.
TEST(Bound, PartsOfTheDocumentAreNotCopied) {
  auto& settings = GetSearchSettings();
  const size_t saved = settings.max_intermediate_bytes;
  settings.max_intermediate_bytes = size_t{64} << 10;  // far below the document (about 1.5 MB)
  const int n = 5000;
  const json::Value whole(json::Object{
      {"total", json::Value(n)}, {"resources", Records(n)}, {"other", json::Value::MakeArray()}});
  const size_t text = json::ToCompact(whole).size();
  struct Case {
    const char* query;
    bool held_part;   // the result is a part of the held document
    bool plain_part;  // the same of the document with its lists in place
    size_t made;      // elements made whole by the search itself (not by writing the result)
    bool passes = true;
    bool held_passes = false;  // passes over the held document, where the plain search does not
  };
  const Case cases[] = {
      {"resources", true, true, 0},
      {"@", true, true, 0},
      {"total", true, true, 0},
      {"resources[0]", false, true, 1},
      {"resources[-1].entity", false, true, 1},
      {"reverse(resources)[0].entity.name", false, true, 1},
      {"reverse(resources)[-1]", false, true, 1},
      {"resources[*].entity.name", false, false, 0},
      {"reverse(resources)[*].metadata.id | [0]", false, false, 0},
      {"reverse(resources)[?metadata.id > `4990`].metadata.id", false, false, 0},
      // Built: once the list is within the bound, three times is past it.
      {"[resources[0], resources]", false, false, n},
      {"[resources[*].entity, resources[*].metadata, resources[*].entity, resources[*].entity]", false, false, 0, false},
      // Held, the list stands in the result as it is, made only as it is written.
      {"[resources, resources]", false, false, 0},
      {"[resources, resources, resources]", false, false, 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto expr = Compile(c.query);
    ASSERT_TRUE(expr.has_value());
    HeldLists lists(whole);
    auto held = expr->Apply(lists.held(), lists);
    auto plain = expr->Apply(whole);
    if (c.held_passes) {
      ASSERT_TRUE(held.has_value()) << held.error().message();
      EXPECT_EQ(lists.made(), 0u);
      auto all = Compile("resources");
      ASSERT_TRUE(all.has_value());
      std::ostringstream written, list;
      json::WriteTo(written, held->get(), {}, *held->lazy());
      json::WriteTo(list, all->Apply(lists.held(), lists)->get(), {}, lists);
      EXPECT_EQ(written.str(), "[" + list.str() + "," + list.str() + "," + list.str() + "]");
    }
    if (!c.passes) {
      for (const auto* r : {&held, &plain}) {
        if (r == &held && c.held_passes) continue;
        ASSERT_FALSE(r->has_value());
        EXPECT_EQ(KindOf(r->error()), ErrorKind::InvalidValue);
        const std::string prefix = "invalid-value error: the query's intermediate results exceed the limit of ";
        ASSERT_EQ(r->error().message().substr(0, prefix.size()), prefix);
        const size_t limit = std::stoull(r->error().message().substr(prefix.size()));
        EXPECT_GE(limit, 2 * text);
        EXPECT_LT(limit, 3 * text);
        EXPECT_EQ(r->error().message().substr(prefix.size()), std::to_string(limit) + " bytes");
      }
      continue;
    }
    ASSERT_TRUE(held.has_value()) << held.error().message();
    ASSERT_TRUE(plain.has_value()) << plain.error().message();
    EXPECT_EQ(held->is_part(), c.held_part);
    EXPECT_EQ(plain->is_part(), c.plain_part);
    EXPECT_LE(lists.made(), c.made);
    // Written with its held lists made one at a time, the part is the plain result's text.
    std::ostringstream written;
    json::WriteTo(written, held->get(), {}, held->lazy() != nullptr ? *held->lazy() : lists);
    const std::string expected = json::ToCompact(plain->get());
    EXPECT_EQ(written.str(), expected);
    EXPECT_EQ(json::ToCompact(std::move(*held).Take()), expected);
  }
  settings.max_intermediate_bytes = saved;
}

}  // namespace
}  // namespace tessel::lib::jmespath
