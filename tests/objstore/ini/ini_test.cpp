// The reader of the shared files: the lexer's literal types, the parser's statements and
// failures, the values read back, and the default file places.
#include <unistd.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakeplatform/test_env.h"
#include "objstore/internal/ini/ini.h"
#include "objstore/internal/shareddefaults/shareddefaults.h"

namespace tessel::objstore::ini {
namespace {

// Sections as "[name] key=TYPE(text)" lines in name and key order; numbers and booleans add
// "=<value>".
std::string Dump(const Sections& s) {
  // The text is built from what the accessors return, so one string comparison covers section
  // names, key order, value types and conversions together.
  std::string out;
  for (const auto& name : s.List()) {
    const Section* sec = s.GetSection(name);
    out += "[" + name + "]";
    for (const auto& [key, v] : sec->values) {
      // Quoted values get their own word, which lets a case tell "x" in quotes from a plain x
      // although both read back as the same text.
      out += " " + key + "=" + std::string(v.Type == ValueType::QUOTED_STRING ? "QUOTED" : ValueTypeName(v.Type)) + "(" +
             v.StringValue() + ")";
      // Prints the source text and the number read from it, as in INT(0x1F)=31, so a wrong base
      // shows even when the type is right.
      if (v.Type == ValueType::INT) out += "=" + std::to_string(v.IntValue());
      // std::to_string writes six decimals, which is why 1e-5 is expected as 0.000010.
      if (v.Type == ValueType::FLOAT) out += "=" + std::to_string(v.FloatValue());
      if (v.Type == ValueType::BOOL) out += v.BoolValue() ? "=true" : "=false";
    }
    out += "\n";
  }
  return out;
}

// An empty error means the input must parse. The empty file row therefore expects success with an
// empty dump, not a failure.
struct Case {
  const char* name;
  std::string input;
  std::string sections;  // Dump of the result, when no error is expected
  std::string error;     // the exact error text, or its beginning when `prefix`
  // Set for messages that go on with a printed syntax node, whose full text the case does not pin
  // down.
  bool prefix = false;
};

// Runs one case for both parser tests. A failed ASSERT returns from this function only, so the
// caller's loop carries on with the next case; the name is put into each message because there is
// no trace.
void Check(const Case& c) {
  auto got = ParseText(c.input);
  if (c.error.empty()) {
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error()->ErrorText();
    EXPECT_EQ(Dump(*got), c.sections) << c.name;
    return;
  }
  // On an unexpected success the message dumps what was parsed, which usually shows the rule that
  // went astray.
  ASSERT_FALSE(got.has_value()) << c.name << ": parsed as " << Dump(*got);
  const std::string text = got.error()->ErrorText();
  if (c.prefix) {
    EXPECT_TRUE(text.starts_with(c.error)) << c.name << ": " << text;
  } else {
    EXPECT_EQ(text, c.error) << c.name;
  }
  // Checked for each failing input, whatever its wording: parse failures share one type and are
  // kept apart from coded errors such as the FailedRead of OpenFile.
  EXPECT_NE(dynamic_cast<const ParseError*>(got.error().get()), nullptr) << c.name;
  EXPECT_EQ(sorvaneerr::AsError(got.error()), nullptr) << c.name << ": a parse error is no coded error";
}

// Covers how tokens are put together into sections and keys, what the parser drops without a word,
// and what it refuses.
TEST(IniParse, Statements) {
  // Some inputs are dropped and not refused. After "k =" with nothing behind it the indented lines
  // that follow go too, until an unindented or an empty line ends the skipping. A lone word is
  // dropped when another line follows, but is an error at the end of the input. "a ,b" abandons
  // the statement because the comma begins a token, while in "a, b" it is part of the literal. A
  // repeated header discards the keys read before it; a repeated key keeps the last value.
  const Case cases[] = {
      {"empty file", "", ""},
      {"comments and empty lines", "# c\n; d\n\n   \n", ""},
      {"key before any header", "k = v\n", "[] k=STRING(v)\n"},
      {"header trimmed at both ends only", "[ profile  dev ]\nk=v", "[profile  dev] k=STRING(v)\n"},
      {"line break inside a header dropped", "[abc\ndef]\nk=v\n", "[abcdef] k=STRING(v)\n"},
      {"key after header on one line", "[s] k = v", "[s] k=STRING(v)\n"},
      {"inner white space of a key kept", "[s]\nmy key = v\n", "[s] my key=STRING(v)\n"},
      {"quoted key keeps its quotes", "\"q k\" = v\n", "[] \"q k\"=STRING(v)\n"},
      {"repeated header starts afresh", "[s]\na=1\n[s]\nb=2\n", "[s] b=INT(2)=2\n"},
      {"repeated key keeps the later", "[s]\na=1\na=x\n", "[s] a=STRING(x)\n"},
      {"several words", "k = a b c\n", "[] k=STRING(a b c)\n"},
      {"operator inside a value", "k = v = w\n", "[] k=STRING(v = w)\n"},
      {"brackets inside a value", "k = [x]\n", "[] k=STRING([x])\n"},
      {"colon operator", "k : v\n", "[] k=STRING(v)\n"},
      {"comment after a value", "k = v # c\n", "[] k=STRING(v)\n"},
      {"hash inside a literal", "k = v#c\n", "[] k=STRING(v#c)\n"},
      {"quoted value then comment", "k = \"q w\" # c\n", "[] k=QUOTED(q w)\n"},
      {"text after a closing quote dropped", "k = \"abc\" def\n", "[] k=QUOTED(abc)\n"},
      {"number then blank is text", "k = 1 \n", "[] k=STRING(1)\n"},
      {"boolean then blank is text", "k = true \n", "[] k=STRING(true)\n"},
      {"comma beginning a token abandons", "k = a ,b\n  x = y\nz = 1\n", "[] z=INT(1)=1\n"},
      {"comma inside a literal", "k = a, b\n", "[] k=STRING(a, b)\n"},
      {"operator with nothing after it", "k =\n  sub = 1\n\tother = 2\nnext = 2\n", "[] next=INT(2)=2\n"},
      {"indented key after an empty line", "k =\n\n  ind = 1\n", "[] ind=INT(1)=1\n"},
      {"operator at the end of the input", "a = 1\nk =", "[] a=INT(1)=1\n"},
      {"single word line abandoned", "word\nk = v\n", "[] k=STRING(v)\n"},
      {"CR LF line ends", "[s]\r\nk = v\r\nj = 2\r\n", "[s] j=INT(2)=2 k=STRING(v)\n"},
      {"last line without a line break", "[s]\nk = v", "[s] k=STRING(v)\n"},
      {"indented key after a statement", "a = 1\n  b = 2\n", "[] a=INT(1)=1 b=INT(2)=2\n"},
      {"names in byte order", "[b]\n[B]\n[a]\n", "[B]\n[a]\n[b]\n"},
      {"single word last line", "k = v\nword", "", "INIParseError: unsupported expression {expr \"word\"", true},
      {"word then comment", "word # c\n", "", "INIParseError: unsupported expression", true},
      {"word then header", "word [s]\n", "", "INIParseError: unsupported expression", true},
      {"comment after the operator", "k = # c\n", "", "INIParseError: invalid state with ASTKind {", true},
      {"line beginning with a comma", ",a = 1\n", "", "INIParseError: invalid state with ASTKind {start", true},
      {"line beginning with an operator", "= v\n", "", "INIParseError: invalid state with ASTKind {start", true},
      {"unclosed header at the end", "[a", "", "INIParseError: invalid state with ASTKind {section_stmt", true},
      {"comment inside a header", "[a # c]\n", "", "INIParseError: invalid state with ASTKind {section_stmt", true},
      {"skip node meets an operator", "word\n= v\n", "", "INIParseError: invalid state with ASTKind {skip", true},
      {"empty header", "[]\n", "", "INIParseError: unsupported child statement: AST"},
      {"blank header", "[ ]\n", "", "INIParseError: unsupported child statement: AST"},
      {"lone bracket at the end", "[", "", "INIParseError: unsupported statement: stmt"},
      {"bracket then comment", "[ # c\n", "", "INIParseError: unsupported statement: stmt"},
      {"closing bracket after a name", "[a]b]\n", "", "INIParseError: expected '['"},
      {"opening bracket inside a header", "[a[b]\n", "", "INIParseError: expected ']'"},
  };
  for (const auto& c : cases) Check(c);
}

// Covers which texts count as numbers, booleans or quoted strings, and when a text that looks like
// one falls back to a plain string.
TEST(IniParse, Literals) {
  // A base letter is accepted in second place only: 1x5 reads as 5 in base 16, whereas 12x5 is an
  // error at index 2. In base 16 an e still acts as the exponent letter, so 0xfe stays text. A
  // number too large for 64 bits stays text too. Escapes are resolved one after the other on the
  // changed text: two backslashes and an n first become a backslash and an n, and those then
  // become a line break.
  const Case cases[] = {
      {"hex", "k = 0x1F\n", "[] k=INT(0x1F)=31\n"},
      {"binary", "k = 0b101\n", "[] k=INT(0b101)=5\n"},
      {"octal", "k = 0o17\n", "[] k=INT(0o17)=15\n"},
      {"decimal", "k = 42", "[] k=INT(42)=42\n"},
      {"point", "k = 1.5\n", "[] k=FLOAT(1.5)=1.500000\n"},
      {"exponent", "k = 1e5\n", "[] k=FLOAT(1e5)=100000.000000\n"},
      {"upper exponent", "k = 1E5\n", "[] k=FLOAT(1E5)=100000.000000\n"},
      {"negative exponent", "k = 1e-5\n", "[] k=FLOAT(1e-5)=0.000010\n"},
      {"point then exponent is text", "k = 1.5e3\n", "[] k=STRING(1.5e3)\n"},
      {"exponent letter after base 16", "a = 0xfe\nb = 0xE1\n", "[] a=STRING(0xfe) b=STRING(0xE1)\n"},
      {"digit outside the base", "k = 0b12\n", "[] k=STRING(0b12)\n"},
      {"marker at the end", "a = 1.\nb = 1e\nc = 0x\nd = -\n", "[] a=STRING(1.) b=STRING(1e) c=STRING(0x) d=STRING(-)\n"},
      {"time-like value", "k = 12:30\n", "[] k=STRING(12:30)\n"},
      {"base letter in second place", "k = 1x5\n", "[] k=INT(1x5)=5\n"},
      {"base letter later", "k = 12x5\n", "", "INIParseError: incorrect base format found x at 2 index"},
      {"base letter after two zeros", "k = 00x5\n", "", "INIParseError: incorrect base format found x at 2 index"},
      {"leading minus", "k = -5\n", "", "INIParseError: invalid digit value"},
      {"leading minus with exponent", "k = -1e5\n", "", "INIParseError: invalid digit value"},
      {"leading point", "k = .5\n", "", "INIParseError: invalid digit value"},
      {"integer out of range", "k = 99999999999999999999\n", "[] k=STRING(99999999999999999999)\n"},
      {"booleans in any case", "a = TRUE\nb = True\nc = true\nd = FALSE\n",
       "[] a=BOOL(TRUE)=true b=BOOL(True)=true c=BOOL(true)=true d=BOOL(FALSE)=false\n"},
      {"boolean word then more", "k = trueish\n", "[] k=STRING(trueish)\n"},
      {"tab joins words", "k = a\tb\n", "[] k=STRING(a\tb)\n"},
      {"quoted string over lines", "k = \"a\nb\"\nj = 1\n", "[] j=INT(1)=1 k=QUOTED(a\nb)\n"},
      {"single quotes are text", "k = 'w'\n", "[] k=STRING('w')\n"},
      {"escaped quote and tab", "a = \"x\\\"y\"\nb = \"x\\ty\"\nc = \"x\\zy\"\n",
       "[] a=QUOTED(x\"y) b=QUOTED(x\ty) c=QUOTED(x\\zy)\n"},
      {"produced backslash escapes again", "k = \"a\\\\n\"\n", "[] k=QUOTED(a\n)\n"},
      {"backslash before the last quote", "k = \"a\\\"\n", "", "INIParseError: missing '\"' in string value"},
      {"quote escaped runs on", "k = \"a\\\" b\"\n", "[] k=QUOTED(a\" b)\n"},
      {"plain text keeps a trailing tab", "k = v\t\n", "[] k=STRING(v\t)\n"},
      {"invalid bytes read as replacement", "k = a\xff\n", "[] k=STRING(a\xef\xbf\xbd)\n"},
  };
  for (const auto& c : cases) Check(c);
}

// Token kinds, literal types, bases and texts, "|"-separated.
std::string Tokens(std::string_view text) {
  // Shows the lexer alone, before the parser joins tokens again. A lexer failure is returned as
  // its text, so it turns up as a mismatch in the comparison.
  auto tokens = iniLexer{}.TokenizeText(text);
  if (!tokens) return tokens.error()->ErrorText();
  std::string out;
  for (const auto& t : *tokens) {
    if (!out.empty()) out += "|";
    out += std::string(TokenTypeName(t.Type()));
    // Only literals carry a value type and a base; for the other kinds the raw text says enough.
    if (t.Type() == TokenType::Literal) out += " " + std::string(ValueTypeName(t.valueType)) + " " + std::to_string(t.base);
    out += " " + t.Raw();
  }
  return out;
}

TEST(IniLex, Tokens) {
  // "12:30" gives three tokens here, although the parser reads it as one string. The 12 is no
  // number because a colon follows it directly, while 30 ends the input and is one. "trueish"
  // splits in the same way into a boolean and a rest. CR LF makes one line break, a lone CR stays
  // inside the literal, and a no-break space counts as white space.
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"12:30", "literal STRING 0 12|op :|literal INT 10 30"},
      {"trueish", "literal BOOL 0 true|literal STRING 0 ish"},
      {"a,b a#b", "literal STRING 0 a,b|ws  |literal STRING 0 a#b"},
      {",x ;c\r\n", "comma ,|literal STRING 0 x|ws  |comment ;c|newline \r\n"},
      {"a\rb\n", "literal STRING 0 a\rb|newline \n"},
      {"0x1F\xc2\xa0[", "literal INT 16 0x1F|ws \xc2\xa0|sep ["},
  };
  for (const auto& c : cases) EXPECT_EQ(Tokens(c.in), c.out) << c.in;
  auto count = countTokens(DecodeRunes("k = v\n"));
  ASSERT_TRUE(count.has_value());
  // The text has six tokens: k, a blank, =, a blank, v and the line break. The count is one higher
  // than that.
  EXPECT_EQ(*count, 7u);
}

// Reads one value of each type, then a value through the wrong accessor, then a missing key. None
// of these reads fails; they fall back to a zero value.
TEST(IniSection, Accessors) {
  auto got = ParseText("[default]\ni = 7\nf = 2.5\nb = true\ns = 1 \nq = \"x\"\n");
  ASSERT_TRUE(got.has_value());
  // Section names are compared with case, so this lookup finds nothing.
  EXPECT_EQ(got->GetSection("Default"), nullptr);
  const Section* s = got->GetSection("default");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Int("i"), 7);
  // Exact comparison works because 2.5 has an exact binary form.
  EXPECT_EQ(s->Float64("f"), 2.5);
  EXPECT_TRUE(s->Bool("b"));
  EXPECT_EQ(s->ValueType("s"), std::make_pair(ValueType::STRING, true));
  // The blank after the 1 made the value a string, so the integer accessor gives 0 while String
  // still returns the text.
  EXPECT_EQ(s->Int("s"), 0);
  EXPECT_EQ(s->String("s"), "1");
  EXPECT_EQ(s->String("q"), "x");
  EXPECT_EQ(s->String("q"), "x") << "reading twice gives the same text";
  EXPECT_FALSE(s->Has("absent"));
  // The second half of the pair tells a missing key from a present one; the accessors below
  // cannot, since 0, false and "" are also possible values.
  EXPECT_EQ(s->ValueType("absent"), std::make_pair(ValueType::NONE, false));
  EXPECT_FALSE(s->Bool("absent"));
  EXPECT_EQ(s->Int("absent"), 0);
  EXPECT_EQ(s->Float64("absent"), 0);
  EXPECT_EQ(s->String("absent"), "");
}

// Failures to open or read are coded errors with a code, a message and a cause, unlike the parse
// errors above.
TEST(IniFile, OpenAndDefaults) {
  fake::TempHome home;
  auto missing = OpenFile(home.File("none"));
  ASSERT_FALSE(missing.has_value());
  auto* e = sorvaneerr::AsError(missing.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), "FailedRead");
  EXPECT_EQ(e->Message(), "unable to open file");
  // The cause from the system is kept beside the fixed message, so a caller can still find out why
  // the open failed.
  EXPECT_NE(e->OrigErr(), nullptr);

  // On POSIX systems a directory can be opened for reading and fails only at the read. The code is
  // thus the same as for the missing file, and the message tells the two apart.
  auto dir = OpenFile(home.path());
  ASSERT_FALSE(dir.has_value());
  ASSERT_NE(sorvaneerr::AsError(dir.error()), nullptr);
  EXPECT_EQ(sorvaneerr::AsError(dir.error())->Code(), "FailedRead");
  EXPECT_EQ(sorvaneerr::AsError(dir.error())->Message(), "unable to read file");

  // A device is read no further than the bound of every file: unreadable, not endless.
  auto device = OpenFile("/dev/zero");
  ASSERT_FALSE(device.has_value());
  ASSERT_NE(sorvaneerr::AsError(device.error()), nullptr);
  EXPECT_EQ(sorvaneerr::AsError(device.error())->Code(), "FailedRead");
  EXPECT_EQ(sorvaneerr::AsError(device.error())->Message(), "unable to read file");
  EXPECT_THAT(device.error()->ErrorText(), ::testing::HasSubstr("read /dev/zero: file too large"));

  // The stream is a temporary that is destroyed at the end of the statement. This flushes and
  // closes the file before OpenFile reads it.
  std::ofstream(home.File("f")) << "[p]\nk = v\n";
  auto ok = OpenFile(home.File("f"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(Dump(*ok), "[p] k=STRING(v)\n");
  // A byte-order mark at the start is skipped; anywhere else it is text.
  std::ofstream(home.File("bom")) << "\xEF\xBB\xBF[p]\nk = v\n";
  auto bom = OpenFile(home.File("bom"));
  ASSERT_TRUE(bom.has_value());
  EXPECT_EQ(Dump(*bom), "[p] k=STRING(v)\n");

  // The places are worked out from HOME at each call, not remembered, so one test can change the
  // variable and ask again.
  home.Set("HOME", "/home/u");
  EXPECT_EQ(shareddefaults::SharedCredentialsFilename(), "/home/u/.sorvane/credentials");
  EXPECT_EQ(shareddefaults::SharedConfigFilename(), "/home/u/.sorvane/config");
  // Doubled slashes, "." parts and a trailing slash are cleaned out of the result.
  home.Set("HOME", "/home//u/./");
  EXPECT_EQ(shareddefaults::SharedConfigFilename(), "/home/u/.sorvane/config");
  // An empty HOME leaves a relative path with no slash in front, not one at the root of the file
  // system.
  home.Set("HOME", "");
  EXPECT_EQ(shareddefaults::SharedCredentialsFilename(), ".sorvane/credentials");
}

}  // namespace
}  // namespace tessel::objstore::ini
