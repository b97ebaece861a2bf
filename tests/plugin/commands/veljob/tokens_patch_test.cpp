// The field splitters and trims of the job tool's "type:name:[value]" and "k=v" values, and the
// JSON patch builder of its updates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/json/json.h"
#include "plugin/commands/veljob/frame/patch.h"
#include "plugin/commands/veljob/frame/tokens.h"

namespace tessel::plugin::commands::veljob::utils {
namespace {

// The number n limits the separators used, not the fields, so the result has at most n + 1 fields
// and may have fewer. "string:p2" gives two and "string:p2:" style input gives three with an empty
// last one, which lets a caller tell a missing value from an empty one. Each field is trimmed of
// blanks and quotes after the split.
TEST(SplitFields, FirstSeparatorsOnlyAndTrimmed) {
  struct Case {
    std::string text;
    char sep;
    size_t n;
    std::vector<std::string> want;
  } cases[] = {
      {"int64:p1:124", ':', 2, {"int64", "p1", "124"}},
      {"string:p9:a:b", ':', 2, {"string", "p9", "a:b"}},  // later colons stay in the value
      {"string:p2", ':', 2, {"string", "p2"}},
      {"string:p3:", ':', 2, {"string", "p3", ""}},
      {"nocolon", ':', 2, {"nocolon"}},
      {" \"int64\" : \"p4\" : \" 7 \"", ':', 2, {"int64", "p4", "7"}},
      {"a:\"\" ", ':', 2, {"a", ""}},  // only blanks and quotes: empty
      {"k = v=w", '=', 1, {"k", "v=w"}},
      {"", ':', 2, {""}},
      {"a:b:c", ':', 0, {"a:b:c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitFields(c.text, c.sep, c.n), c.want) << c.text;
}

// Every field, empty ones too, none trimmed: the readers of variable files keep a field's blanks.
TEST(SplitAll, EveryFieldUntrimmed) {
  // There is one field more than there are separators: "," gives two empty fields, and an empty
  // text gives one.
  struct Case {
    std::string text;
    char sep;
    std::vector<std::string_view> want;
  } cases[] = {
      {"a,b", ',', {"a", "b"}},
      {"a,,b", ',', {"a", "", "b"}},
      {",", ',', {"", ""}},
      {"", ',', {""}},
      {" a , b ", ',', {" a ", " b "}},
      {"0 12 * * 1", ' ', {"0", "12", "*", "*", "1"}},
      {"x\\y\\\"z\"", '\\', {"x", "y", "\"z\""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitAll(c.text, c.sep), c.want) << c.text;
}

// The set decides which characters go, and only at the ends: the blank inside "a b" stays, and an
// empty set removes nothing.
TEST(TrimField, BothEndsOfTheSetOnly) {
  struct Case {
    std::string_view text, set, want;
  } cases[] = {
      {" \"a b\"\t", kFieldTrim, "a b"},
      {"\ta\t", kQuoteBlankTrim, "\ta\t"},  // a tab is data there
      {"\"\" ", kQuoteBlankTrim, ""},
      {"\v\fx y\r\n", kWhiteSpace, "x y"},
      {"", kWhiteSpace, ""},
      {"x", "", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimField(c.text, c.set), c.want) << c.text;
}

// Renders the operations in their order as one compact JSON text, so a case fails on a wrong order
// as well as on a wrong path or value.
std::string Written(const JSONPatch& p) {
  json::Array ops;
  for (const auto& op : p.Ops()) {
    json::Object o;
    o.Set("op", op.op);
    o.Set("path", op.path);
    o.Set("value", op.value);
    ops.push_back(json::Value(std::move(o)));
  }
  return json::ToCompact(json::Value(std::move(ops)));
}

TEST(JSONPatch, Operations) {
  // Only the names in here matter to the patch: port exists and is replaced, host does not and is
  // added. The lookup uses the plain name, so "a/b" is found, while its path is written as a~1b; a
  // tilde becomes ~0.
  auto current = json::Parse(R"({"port":"1","a/b":2})");
  ASSERT_TRUE(current);
  // A null value stands for a connection without properties, so even port is added instead of
  // replaced.
  json::Value null_props;
  struct Case {
    const char* what;
    // The calls chain on a temporary, and std::move takes the finished patch into the case before
    // that temporary ends.
    JSONPatch patch;
    std::string want;
  } cases[] = {
      {"nothing", JSONPatch(), "[]"},
      {"rename and personal", std::move(JSONPatch().ReplaceName("n2").AddFlags({"personal_credentials"})),
       R"([{"op":"replace","path":"/name","value":"n2"},{"op":"add","path":"/flags","value":["personal_credentials"]}])"},
      {"known and new properties",
       std::move(JSONPatch().Properties(&*current, {{"port", json::Value("111")}, {"host", json::Value(5)}})),
       R"([{"op":"replace","path":"/properties/port","value":"111"},{"op":"add","path":"/properties/host","value":5}])"},
      {"a name with a slash is one segment",
       std::move(JSONPatch().Properties(&*current, {{"a/b", json::Value(true)}, {"x~y", json::Value()}})),
       R"([{"op":"replace","path":"/properties/a~1b","value":true},{"op":"add","path":"/properties/x~0y","value":null}])"},
      {"no properties yet", std::move(JSONPatch().Properties(&null_props, {{"port", json::Value("1")}})),
       R"([{"op":"add","path":"/properties/port","value":"1"}])"},
      {"parameter set", std::move(JSONPatch().ReplaceParameterSet(json::Value(json::Object{}))),
       R"([{"op":"replace","path":"/entity/parameter_set","value":{}}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(Written(c.patch), c.want) << c.what;
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob::utils
