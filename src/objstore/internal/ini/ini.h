#pragma once
// Reader of the INI-style shared credentials and configuration files: a lexer that types every
// literal (quoted string, number, boolean, plain text), a table-driven parser into statements and
// a visitor that collects the sections and their values.
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/io.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::objstore::ini {

using sorvaneerr::ErrorRef;

enum class TokenType : int { None = 0, Literal, Sep, Comma, Op, WS, NewLine, Comment };
// "none", "literal", "sep", "comma", "op", "ws", "newline", "comment"; any other value prints empty.
std::string_view TokenTypeName(TokenType t);

enum class ValueType : int { NONE = 0, FLOAT, INT, STRING, QUOTED_STRING, BOOL };
// "NONE", "FLOAT", "INT", "STRING", "" (a quoted string), "BOOL".
std::string_view ValueTypeName(ValueType v);

struct Token {
  TokenType t = TokenType::None;
  ValueType valueType = ValueType::NONE;
  int base = 0;
  std::string raw;  // UTF-8; a quoted string keeps its quotes

  TokenType Type() const { return t; }
  const std::string& Raw() const { return raw; }
};

// The parser's own failures: code "INIParseError". Its cause operation is `OrigError`, so it is
// not a coded error of the client and callers that look for one see a plain error.
class ParseError : public sorvaneerr::ErrorValue {
 public:
  explicit ParseError(std::string msg) : msg_(std::move(msg)) {}
  std::string Code() const { return "INIParseError"; }
  std::string Message() const { return msg_; }
  ErrorRef OrigError() const { return nullptr; }
  std::string ErrorText() const override { return Code() + ": " + msg_; }

 private:
  std::string msg_;
};

class Value {
 public:
  ValueType Type = ValueType::NONE;

  int64_t IntValue() const { return integer_; }
  double FloatValue() const { return decimal_; }
  bool BoolValue() const { return boolean_; }
  // A quoted string: the text between the quotes with its escapes decoded; otherwise the text
  // without leading and trailing blanks and line feeds.
  std::string StringValue() const;
  // Debug form: "integer: 5", "string: x", "quoted string: \"x\"", ...
  std::string String() const;
  const std::string& Raw() const { return raw_; }

 private:
  friend std::expected<Value, ErrorRef> newValue(ValueType t, int base, std::string raw);
  std::string raw_;
  int64_t integer_ = 0;
  double decimal_ = 0;
  bool boolean_ = false;
};

// The value of a key from its literal's type, base and text. A number out of its type's range
// becomes a STRING holding the saturated number.
std::expected<Value, ErrorRef> newValue(ValueType t, int base, std::string raw);

class Section {
 public:
  std::string Name;  // left empty by the reader: a section's name is its key in Sections

  bool Has(const std::string& key) const { return values.contains(key); }
  std::pair<ini::ValueType, bool> ValueType(const std::string& key) const;
  bool Bool(const std::string& key) const;
  int64_t Int(const std::string& key) const;
  double Float64(const std::string& key) const;
  std::string String(const std::string& key) const;

  std::map<std::string, Value> values;
};

class Sections {
 public:
  // Exact, case-sensitive name; null when absent.
  const Section* GetSection(const std::string& name) const;
  // Names in ascending byte order.
  std::vector<std::string> List() const;

  std::map<std::string, Section> container;
};

// ---- the lexer ----
struct iniLexer {
  // The whole input as tokens; a read failure is "FailedRead" "unable to read file".
  std::expected<std::vector<Token>, ErrorRef> Tokenize(core::Reader& r) const;
  std::expected<std::vector<Token>, ErrorRef> TokenizeText(std::string_view text) const;
};
// Characters of a text, each invalid UTF-8 byte becoming U+FFFD.
std::u32string DecodeRunes(std::string_view bytes);
// White space of the files' text, line feed and carriage return excepted.
bool IsWhitespace(char32_t c);
// The counting pass: the number of tokens plus one, or the lexing error.
std::expected<size_t, ErrorRef> countTokens(std::u32string_view runes);

// ---- the parser ----
enum class ASTKind : int {
  None = 0,
  Start,
  Expr,
  EqualExpr,
  Stmt,
  Skip,
  ExprStatement,
  SectionStatement,
  NestedSectionStatement,
  CommaStatement,
  CommentStatement,
  CompletedSection,
};
std::string_view ASTKindName(ASTKind k);

struct AST {
  ASTKind Kind = ASTKind::None;
  Token Root;
  bool RootToken = false;
  std::vector<AST> Children;

  AST GetRoot() const;
  std::vector<AST> GetChildren() const;
  void SetChildren(std::vector<AST> children);
  void AppendChild(AST child) { Children.push_back(std::move(child)); }
  // The node's kind, root text, root flag and children, for error texts.
  std::string String() const;
};

std::expected<std::vector<AST>, ErrorRef> ParseAST(core::Reader& r);
std::expected<std::vector<AST>, ErrorRef> ParseASTText(std::string_view text);
// The statements of a token list.
std::expected<std::vector<AST>, ErrorRef> parse(const std::vector<Token>& tokens);

class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual ErrorRef VisitExpr(const AST& node) = 0;
  virtual ErrorRef VisitStatement(const AST& node) = 0;
};

class DefaultVisitor : public Visitor {
 public:
  ErrorRef VisitExpr(const AST& node) override;
  ErrorRef VisitStatement(const AST& node) override;

  std::string scope;
  ini::Sections Sections;
};

ErrorRef Walk(const std::vector<AST>& statements, Visitor& v);

std::expected<Sections, ErrorRef> Parse(core::Reader& r);
std::expected<Sections, ErrorRef> ParseText(std::string_view text);
// Opening failure: "FailedRead" "unable to open file" with the open error as cause.
std::expected<Sections, ErrorRef> OpenFile(const std::string& path);

}  // namespace tessel::objstore::ini
