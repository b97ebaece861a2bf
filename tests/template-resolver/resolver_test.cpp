/*
 * Feeds template text to the resolver and its parser and compares the output, the error text and
 * the parsed parts. A template is a body, then a line starting with three dashes, then name=value
 * lines. A {{name}} or {{helper name}} in the body is replaced by the parameter's value, passed
 * through the helper if one is given. The escape helper is also called directly, and a stream that
 * breaks off midway shows what happens to the text read before.
 */
#include "template-resolver/resolver.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessel::templateresolver {
namespace {

// An empty error means the row must resolve to out; otherwise the whole error text is compared and
// out is ignored.
struct Case {
  std::string name;
  std::string text;
  std::string out;
  std::string error;  // whole error text when resolution fails
};

TEST(ResolverTest, ResolvesTemplates) {
  // 65535 characters is the longest line still read. One more ends reading there, so in the row
  // over the limit the separator is never reached, v stays undefined and "a{{v}}" gives "a".
  const std::string long_line(65535, 'x');
  // {{nope x}} vanishes when x is undefined, while {{nope v}} with v defined is an error: the
  // missing parameter wins over the unknown helper. Blanks inside the braces are dropped but those
  // around = are kept, so "v = 1" defines "v " and {{v}} finds nothing.
  const std::vector<Case> cases = {
      {"no separator", "a {{x}} b\n", "a  b"},
      {"helpers", "{{encode v}}|{{encodePath v}}|{{raw v}}|{{escape v}}|{{v}}\n---\nv=a b&c",
       "a+b%26c|a%20b&c|a b&c|a b&c|a b&c"},
      {"quote", "x=\"{{v}}\"\n---\nv=say \"hi\"", "x=\"say \\\"hi\\\"\""},
      {"backslash before quote", "\"{{v}}\"\n---\nv=a\\\"b", "\"a\\\\\\\"b\""},
      {"trailing backslash", "\"{{v}}\"\n---\nv=c:\\dir\\", "\"c:\\\\dir\\\\\""},
      {"control characters", "{{v}}\n---\nv=a\tb\x01", "a\\tb\\u0001"},
      {"raw keeps all", "{{raw v}}\n---\nv=a\\\"b\t", "a\\\"b\t"},
      {"undefined parameters vanish", "[{{nope x}}][{{y}}]\n---\nv=1", "[][]"},
      {"unknown helper", "[{{nope v}}]\n---\nv=1", "", "unknown template helper: \"nope\""},
      {"blanks around =", "{{v}}|{{v }}|{{ v}}\n---\nv = 1", "||"},
      {"four dashes", "a\n--\nb\n----\nv=1", "a\n--\nb"},
      {"named separator", "{{v}}\n---params---\nv=2", "2"},
      {"body ends with empty line", "a\n\n---\n", "a\n"},
      {"crlf", "a {{v}}\r\nb\r\n---\r\nv=1\r\n", "a 1\nb"},
      {"value keeps =", "{{v}}|{{w}}|\n---\nv=a=b\nw=", "a=b||"},
      {"empty parameter lines", "{{v}}\n---\n\nv=1\n\n", "1"},
      {"spacing", "{{  raw   v  }}|{{\tv}}|{{a b c}}|{{a.b}}|{{1a}}\n---\nv=1", "1|{{\tv}}|{{a b c}}|{{a.b}}|{{1a}}"},
      {"identifiers", "{{_a-b}}{{raw}}{{encode _a-b}}\n---\n_a-b=z y\nraw=r", "z yrz+y"},
      {"path escaping", "{{encodePath a}}|{{encodePath b}}|{{encodePath c}}|{{encode d}}\n---\na=*\nb=a*\nc=?%/:@\nd=\xc3\xbc~",
       "*|a%2A|%3F%25/:@|%C3%BC~"},
      {"longest line", long_line + "\n---\nv=1", long_line},
      {"line over the limit ends reading", "a{{v}}\n" + long_line + "y\n---\nv=1", "a"},
      {"missing =", "x\n---\nnoequals", "", "Expected '=' in parameter line: noequals"},
      {"leading =", "x\n---\n=v", "", "Expected '=' in parameter line: =v"},
      {"second separator", "x\n---\nv=1\n---", "", "Expected '=' in parameter line: ---"},
      {"duplicate", "x\n---\nv=1\nv=2", "", "Duplicated parameter 'v' in template: v=2"},
  };
  const Resolver r;
  for (const auto& c : cases) {
    auto out = r.ResolveStr(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(out) << c.name << ": " << out.error().message();
      EXPECT_EQ(*out, c.out) << c.name;
    } else {
      ASSERT_FALSE(out) << c.name;
      EXPECT_EQ(out.error().message(), c.error) << c.name;
    }
  }
}

// The message and the offending line are held apart here; the "duplicate" row above sees them
// joined by ": ".
TEST(ResolverTest, ParseErrorsCarryTheLine) {
  std::istringstream in("body\n---\nv=1\nv=2\n");
  auto t = ParseTemplate(in);
  ASSERT_FALSE(t);
  const auto* detail = t.error().As<TemplateError>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Message, "Duplicated parameter 'v' in template");
  EXPECT_EQ(detail->Context, "v=2");
}

TEST(ResolverTest, ParsesBodyAndParameters) {
  std::istringstream in("line one\n{{v}}\n---\nv=1\n w = 2 \n");
  auto t = ParseTemplate(in);
  ASSERT_TRUE(t);
  // The line break before the separator is not part of the body.
  EXPECT_EQ(t->Source, "line one\n{{v}}");
  EXPECT_EQ(t->Context, (std::map<std::string, std::string>{{"v", "1"}, {" w ", " 2 "}}));
}

// No value can leave the double-quoted text it is placed in: after escaping, every quote
// and every backslash is itself escaped.
TEST(ResolverTest, EscapeKeepsValuesInsideQuotes) {
  const auto& escape = Helpers().at("escape");
  // The values mix lone, paired and trailing backslashes with quotes, where escaping only one of
  // the two would let a quote through.
  for (const std::string value : {"\\", "\\\"", "\"", "a\\\\\"b", "\n\r\t\b\f\x1f", "\\u0022", "end\\"}) {
    const std::string out = escape(value);
    for (size_t i = 0; i < out.size(); ++i) {
      // Unsigned, so that bytes from 0x80 up do not compare as negative.
      const auto c = static_cast<unsigned char>(out[i]);
      EXPECT_GE(c, 0x20) << value;
      if (out[i] == '\\') {
        // A backslash at the very end would escape the closing quote of the surrounding text.
        ASSERT_LT(i + 1, out.size()) << value;
        ++i;  // the escaped character
      } else {
        EXPECT_NE(out[i], '"') << value;
      }
    }
  }
  EXPECT_EQ(escape("line\nbreak\"\\"), "line\\nbreak\\\"\\\\");
}

// A stream that fails after its first line.
class FailingBuf : public std::streambuf {
 public:
  explicit FailingBuf(std::string first) : first_(std::move(first)) {
    // The read area points into first_, the object's own copy, so it must be set after the move.
    setg(first_.data(), first_.data(), first_.data() + first_.size());
  }

 protected:
  // Called once the first line is used up. The standard stream input functions catch the throw and
  // set badbit, as the stream's exception mask is left at its default.
  int_type underflow() override { throw std::runtime_error("disk gone"); }

 private:
  std::string first_;
};

TEST(ResolverTest, ReadFailureKeepsWhatWasRead) {
  FailingBuf buf("first {{v}}\n");
  std::istream in(&buf);
  auto out = Resolver{}.Resolve(in);
  ASSERT_TRUE(out);
  // No separator was read, so v is undefined and vanishes, and the final line break is dropped.
  EXPECT_EQ(*out, "first ");
}

}  // namespace
}  // namespace tessel::templateresolver
