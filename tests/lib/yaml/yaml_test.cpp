/*
 * Checks the YAML writer by exact text and by reading its output back with yaml-cpp. Most tests
 * walk a table: a JSON text is parsed into a value, Marshal writes it, and the result must match
 * the expected text to the last line break, with the row's name or input in the failure message.
 * The read-back test adds what fixed texts cannot show, that another reader recovers the same
 * strings. Key order and number spelling also have tables of their own, which call the comparison
 * and the formatters directly. The tests share no state and can run in any order.
 */
#include "lib/yaml/yaml.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

namespace tessel::lib::yaml {
namespace {

// A text that fails to parse is recorded with EXPECT_TRUE, which does not end the test. The
// default value then stands in for the missing one, so the optional is not dereferenced empty and
// the remaining rows still run.
json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

struct DocCase {
  const char* name;
  const char* json;
  const char* yaml;
};

TEST(YamlMarshal, Documents) {
  // Some rows sit on number limits: 9007199254740993 is 2^53+1, which a double would round to
  // ...992, and -9223372036854775808 and 18446744073709551615 are the ends of the 64-bit ranges;
  // one step past those ends is in the row that keeps the sent text. The block rows show how the
  // header follows the line breaks at the end: none gives |-, one gives |, more give |+.
  const DocCase cases[] = {
      {"mapping keys in natural order", R"({"b":1,"a10":2,"a2":3,"A":4})", "A: 4\na2: 3\na10: 2\nb: 1\n"},
      {"nested mapping two blanks deeper", R"({"m":{"z":true,"x":null}})", "m:\n  x: null\n  z: true\n"},
      {"sequence at the key's indentation", R"({"l":["a","b"],"m":{"l":[1]}})", "l:\n- a\n- b\nm:\n  l:\n  - 1\n"},
      {"list of mappings", R"([{"b":1,"a":2},{"c":{"d":3}}])", "- a: 2\n  b: 1\n- c:\n    d: 3\n"},
      {"list of lists", R"([[1,2],[]])", "- - 1\n  - 2\n- []\n"},
      {"empty containers", R"({"e":{},"l":[]})", "e: {}\nl: []\n"},
      {"empty mapping document", "{}", "{}\n"},
      {"empty string document", R"("")", "\"\"\n"},
      {"null document", "null", "null\n"},
      {"integers stay exact", R"({"big":9007199254740993,"neg":-9223372036854775808,"u":18446744073709551615})",
       "big: 9007199254740993\nneg: -9223372036854775808\nu: 18446744073709551615\n"},
      {"doubles", R"([1.5,1000000.0,123456.0,0.00001,0.0001,1.69e12,-0.0])",
       "- 1.5\n- 1.0e+06\n- 123456\n- 1.0e-05\n- 0.0001\n- 1.69e+12\n- -0\n"},
      {"numbers no double holds keep the sent text",
       R"([18446744073709551616,-9223372036854775809,123456789012345678901234567890,123.4500000000000000001])",
       "- 18446744073709551616\n- -9223372036854775809\n- 123456789012345678901234567890\n- 123.4500000000000000001\n"},
      {"kept exponent forms read as numbers", R"({"a":1e400,"b":-1E400,"c":1e-400,"d":1.5e+999,"e":2.0E-999})",
       "a: 1.0e+400\nb: -1.0E+400\nc: 1.0e-400\nd: 1.5e+999\ne: 2.0E-999\n"},
      {"literal block", R"({"s":"one\ntwo","t":"end\n","u":"x\n\n"})", "s: |-\n  one\n  two\nt: |\n  end\nu: |+\n  x\n\n"},
      {"literal in a list", R"([{"a":"p\nq"}])", "- a: |-\n    p\n    q\n"},
      {"quoted keys", R"({"true":1,"a: b":2,"":3})", "\"\": 3\n'a: b': 2\n\"true\": 1\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Marshal(J(c.json)), c.yaml) << c.name;
}

// `written` leaves out the final line break, which the loop adds before comparing.
struct ScalarCase {
  const char* text;
  const char* written;
};

TEST(YamlMarshal, ScalarsQuotedOnlyWhereNeeded) {
  // Two quoting styles appear. Double quotes go to texts a reader would take for another type
  // (true, 123, 1:30) and to those needing an escape; single quotes go to texts that would be
  // misread as syntax, with an inner single quote doubled. Near misses stay plain: "x#y" has no
  // blank before the #, "key:value" none after the colon, and "1.2.3" is no number.
  const ScalarCase cases[] = {
      {"hello world", "hello world"},
      {"héllo ☃", "héllo ☃"},
      {"a-b", "a-b"},
      {"-a", "-a"},
      {"key:value", "key:value"},
      {"http://x/y?z#f", "http://x/y?z#f"},
      {"true", "\"true\""},
      {"False", "\"False\""},
      {"yes", "\"yes\""},
      {"y", "\"y\""},
      {"off", "\"off\""},
      {"null", "\"null\""},
      {"~", "\"~\""},
      {"123", "\"123\""},
      {"-1.5", "\"-1.5\""},
      {"1e3", "\"1e3\""},
      {"0x1F", "\"0x1F\""},
      {".inf", "\".inf\""},
      {"1:30", "\"1:30\""},
      {"2024-01-31", "\"2024-01-31\""},
      {"1.2.3", "1.2.3"},
      {"a: b", "'a: b'"},
      {"a:", "'a:'"},
      {"- x", "'- x'"},
      {"#x", "'#x'"},
      {"x #y", "'x #y'"},
      {"x#y", "x#y"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"it's", "it's"},
      {"'q'", "'''q'''"},
      {"\"q\"", "'\"q\"'"},
      {"[a]", "'[a]'"},
      {"{a}", "'{a}'"},
      {"*ref", "'*ref'"},
      {"&anchor", "'&anchor'"},
      {"!tag", "'!tag'"},
      {"@at", "'@at'"},
      {"%p", "'%p'"},
      {"---", "'---'"},
      {"...x", "'...x'"},
      {"tab\there", "\"tab\\there\""},
      {"bell\x07", "\"bell\\x07\""},
      {"nel\xc2\x85x", "\"nel\\x85x\""},
      {"ls\xe2\x80\xa8x", "\"ls\\u2028x\""},
  };
  for (const auto& c : cases) {
    // Built directly and not through J, so a tab or control byte reaches Marshal without any JSON
    // escaping.
    json::Value v(std::string(c.text));
    EXPECT_EQ(Marshal(v), std::string(c.written) + "\n") << c.text;
  }
}

// Whatever the emitter writes, a YAML reader gets the same texts back.
TEST(YamlMarshal, TextsReadBack) {
  const std::vector<std::string> texts = {
      "plain", "", "true", "123", "a: b", "- x", "#x", "x #y", " lead", "trail ", "it's", "'q'", "\"q\"",
      "back\\slash", "multi\nline", "ends\n", "two\n\n", "\n", " \nx", "tab\tx", "ctl\x01", "2024-01-31T10:00:00Z",
      "[a, b]", "{a: b}", "%YAML", "key: value # c", "ünïcödé", "null", "~", "@", "`x`", "a\r\nb", "---", "..."};
  for (const auto& t : texts) {
    json::Object o;
    // Each text is tried as a key, a mapped value and a list item, as the rules differ by place;
    // the empty one goes under "k" instead of being a key. No text may equal "list", or the two
    // keys would collide.
    o.Append(t.empty() ? "k" : t, json::Value(t));
    o.Append("list", json::Value(json::Array{json::Value(t)}));
    const std::string doc = Marshal(json::Value(std::move(o)));
    YAML::Node n;
    // Load throws on malformed input; the macro turns that into a failure that prints the
    // document.
    ASSERT_NO_THROW(n = YAML::Load(doc)) << doc;
    EXPECT_EQ(n[t.empty() ? "k" : t].as<std::string>(), t) << doc;
    EXPECT_EQ(n["list"][0].as<std::string>(), t) << doc;
  }
}

TEST(YamlNaturalLess, Order) {
  struct C {
    const char* a;
    const char* b;
    bool less;
  };
  // Digit runs compare by number, so a2 comes before a10; equal numbers fall back to fewer leading
  // zeros, so a1 comes before a01. The last pair exceeds 64 bits, so runs cannot be compared by
  // converting them to integers. Equal names give false, as a sort's strict ordering demands.
  const C cases[] = {
      {"a", "b", true},     {"b", "a", false},      {"a2", "a10", true},   {"a10", "a2", false},
      {"a", "a1", true},    {"a1", "a", false},     {"1a", "a", true},     {"_x", "ax", true},
      {"B", "a", true},     {"a_b", "ab", true},    {"x9", "x10", true},   {"v1.10", "v1.9", false},
      {"a100", "a105", true}, {"a1", "a01", true},  {"id", "id", false},   {"a99999999999999999999", "a100000000000000000000", true},
  };
  for (const auto& c : cases) EXPECT_EQ(NaturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(YamlFormatFloat, ShortestForms) {
  struct C {
    double d;
    const char* text;
  };
  // The exponent form starts at 1e6 and below 0.0001: 999999 stays plain while 1234567 becomes
  // 1.234567e+06, with all seven digits kept where printf's %g would cut to six.
  const C cases[] = {{3, "3"},          {0.1, "0.1"},       {1e6, "1e+06"},    {999999, "999999"},
                     {1234567, "1.234567e+06"}, {1e-5, "1e-05"}, {0.0001, "0.0001"}, {1.69e12, "1.69e+12"},
                     {-2.5e-7, "-2.5e-07"}, {1e100, "1e+100"}, {0, "0"},         {123.456, "123.456"}};
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.d), c.text) << c.d;
}

// The writer's form: an exponent form holds a point, which a YAML 1.1 reader needs to read a
// number ("1e-07" reads as a text there).
TEST(YamlFormatFloat, ExponentFormsHoldAPoint) {
  const std::pair<double, const char*> cases[] = {{1e-7, "1.0e-07"}, {1e6, "1.0e+06"},     {-1e100, "-1.0e+100"},
                                                  {1.69e12, "1.69e+12"}, {0.1, "0.1"}, {3, "3"},
                                                  {1.0 / 0.0, ".inf"}};
  for (const auto& [d, text] : cases) EXPECT_EQ(FormatYamlFloat(d), text) << d;
  EXPECT_EQ(Marshal(json::Value(1e-7)), "1.0e-07\n");
}

// A kept number text changes only where a YAML 1.1 reader would read a text: an exponent
// without a point or a sign.
TEST(YamlFormatFloat, KeptNumberTexts) {
  // Only what is lacking is added: -1e400 gains both the point and the plus, 1E-400 only the
  // point, 1.25e400 only the plus. Digits and the case of the E stay as sent.
  const std::pair<const char*, const char*> cases[] = {
      {"18446744073709551616", "18446744073709551616"}, {"-1e400", "-1.0e+400"}, {"1E-400", "1.0E-400"},
      {"1.25e400", "1.25e+400"}, {"9.5e+400", "9.5e+400"}, {"123.4500000000000000001", "123.4500000000000000001"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(FormatYamlNumber(in), out) << in;
}

}  // namespace
}  // namespace tessel::lib::yaml
