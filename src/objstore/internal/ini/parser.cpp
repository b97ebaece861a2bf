// The table-driven parser and the visitor that collects sections.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "lib/files/files.h"
#include "objstore/internal/ini/ini.h"

namespace tessel::objstore::ini {
namespace {

ErrorRef ParseFail(std::string msg) { return std::make_shared<ParseError>(std::move(msg)); }

enum ParseState : uint8_t {
  None = 0,
  BeginExprState,
  AssignState,
  ExtendState,
  OpenSectionState,
  SectionNameState,
  CloseSectionState,
  MarkSkipState,
  KeepState,
  CommentTokenState,
  EndStmtState,
  EndInputState,
};

constexpr size_t kTokenKinds = 8;
// Rows: the popped node's kind; columns: the token's kind (none, literal, sep, comma, op, ws,
// newline, comment). Node kinds without a row have no entries.
struct TableRow {
  ASTKind kind;
  std::array<ParseState, kTokenKinds> actions;
};
constexpr std::array<TableRow, 9> kParseTable{{
    {ASTKind::Start, {EndInputState, BeginExprState, OpenSectionState, None, None, KeepState, KeepState, CommentTokenState}},
    {ASTKind::Expr, {EndStmtState, ExtendState, OpenSectionState, None, AssignState, ExtendState, MarkSkipState, CommentTokenState}},
    {ASTKind::EqualExpr, {MarkSkipState, ExtendState, ExtendState, None, ExtendState, KeepState, MarkSkipState, None}},
    {ASTKind::Stmt, {EndStmtState, SectionNameState, CloseSectionState, None, None, KeepState, KeepState, CommentTokenState}},
    {ASTKind::Skip, {EndInputState, BeginExprState, OpenSectionState, None, None, KeepState, KeepState, CommentTokenState}},
    {ASTKind::ExprStatement, {EndInputState, ExtendState, ExtendState, MarkSkipState, ExtendState, ExtendState, EndStmtState, CommentTokenState}},
    {ASTKind::SectionStatement, {None, SectionNameState, CloseSectionState, None, SectionNameState, SectionNameState, KeepState, None}},
    {ASTKind::CommentStatement, {EndStmtState, BeginExprState, OpenSectionState, None, None, KeepState, KeepState, CommentTokenState}},
    {ASTKind::CompletedSection, {EndStmtState, BeginExprState, OpenSectionState, None, None, KeepState, KeepState, CommentTokenState}},
}};

// The table indexed by node kind, made once from the rows.
using Table = std::array<std::array<ParseState, kTokenKinds>, 12>;
constexpr Table MakeTable() {
  Table t{};
  for (const TableRow& row : kParseTable) t[static_cast<size_t>(row.kind)] = row.actions;
  return t;
}
constexpr Table kTable = MakeTable();

const Token kEmptyToken{};

AST Node(ASTKind kind, AST child) {
  AST n{.Kind = kind};
  n.Children.push_back(std::move(child));
  return n;
}
AST Rooted(ASTKind kind, Token root) { return AST{.Kind = kind, .Root = std::move(root), .RootToken = true}; }
AST StartNode() { return Node(ASTKind::Start, AST{}); }


// The node with white space trimmed from both ends of its root text.
AST trimSpaces(AST n) {
  std::u32string runes = DecodeRunes(n.Root.raw);
  size_t b = 0, e = runes.size();
  while (b < e && IsWhitespace(runes[b])) ++b;
  while (e > b && IsWhitespace(runes[e - 1])) --e;
  if (b == 0 && e == runes.size()) return n;
  // Every trimmed character is a whole UTF-8 sequence, so the byte offsets follow from the runes.
  auto bytes = [](std::u32string_view rs) {
    size_t n = 0;
    for (char32_t c : rs) n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    return n;
  };
  const size_t from = bytes(std::u32string_view(runes).substr(0, b));
  const size_t len = bytes(std::u32string_view(runes).substr(b, e - b));
  n.Root.raw = n.Root.raw.substr(from, len);
  return n;
}

}  // namespace

std::string_view ASTKindName(ASTKind k) {
  static constexpr std::array<std::string_view, 12> kNames{
      "none", "start", "expr", "", "stmt", "skip", "expr_stmt", "section_stmt", "nested_section_stmt", "", "comment",
      "completed_stmt"};
  const auto i = static_cast<size_t>(k);
  return i < kNames.size() ? kNames[i] : std::string_view();
}

AST AST::GetRoot() const {
  if (RootToken) return *this;
  if (Children.empty()) return AST{};
  return Children.front();
}

std::vector<AST> AST::GetChildren() const {
  if (Children.empty()) return {};
  if (RootToken) return Children;
  return {Children.begin() + 1, Children.end()};
}

void AST::SetChildren(std::vector<AST> children) {
  if (RootToken || Children.empty()) {
    Children = std::move(children);
    return;
  }
  Children.resize(1);
  for (auto& c : children) Children.push_back(std::move(c));
}

std::string AST::String() const {
  std::string out = "{";
  out += ASTKindName(Kind);
  out += " \"" + Root.raw + "\" ";
  out += RootToken ? "true" : "false";
  out += " [";
  for (size_t i = 0; i < Children.size(); ++i) {
    if (i > 0) out += " ";
    out += Children[i].String();
  }
  return out + "]}";
}

std::expected<std::vector<AST>, ErrorRef> parse(const std::vector<Token>& tokens) {
  std::vector<AST> stack;
  stack.reserve(3);
  stack.push_back(StartNode());
  std::vector<AST> stmts;
  stmts.reserve(tokens.size());
  bool skip = false;
  const Token* previous = &kEmptyToken;
  size_t next = 0;

  auto appendStatement = [&](AST&& k) {
    if (k.Kind != ASTKind::Start) stmts.push_back(std::move(k));
  };

  while (!stack.empty()) {
    AST k = std::move(stack.back());
    stack.pop_back();
    const bool consumed = next >= tokens.size();
    const Token& tok = consumed ? kEmptyToken : tokens[next];
    ParseState step = kTable[static_cast<size_t>(k.Kind)][static_cast<size_t>(tok.t)];

    if (skip && previous->t == TokenType::NewLine && tok.t != TokenType::WS) {
      skip = false;
      previous = &kEmptyToken;
    } else {
      previous = &tok;
    }
    if (skip) {
      if (consumed) break;
      step = KeepState;
    }
    if (step == None)
      return std::unexpected(ParseFail("invalid state with ASTKind " + k.String() + " and TokenType " +
                                  std::string(TokenTypeName(tok.t))));

    switch (step) {
      case BeginExprState:
        appendStatement(std::move(k));
        stack.push_back(Rooted(ASTKind::Expr, tok));
        break;
      case AssignState: {
        AST assign = Rooted(ASTKind::EqualExpr, tok);
        assign.AppendChild(trimSpaces(std::move(k)));
        stack.push_back(std::move(assign));
        break;
      }
      case ExtendState:
        if (k.Kind == ASTKind::Expr) {
          k.Root.raw += tok.raw;
          stack.push_back(std::move(k));
        } else if (k.Kind == ASTKind::EqualExpr) {
          k.AppendChild(Rooted(ASTKind::Expr, tok));
          stack.push_back(Node(ASTKind::ExprStatement, std::move(k)));
        } else {  // an expression statement: the token extends its value
          AST& value = k.Children.front().Children.back();
          if (value.Root.valueType != ValueType::QUOTED_STRING) {
            value.Root.valueType = ValueType::STRING;
            value.Root.raw += tok.raw;
          }
          stack.push_back(std::move(k));
        }
        break;
      case OpenSectionState:
        if (tok.raw != "[") return std::unexpected(ParseFail("expected '['"));
        appendStatement(std::move(k));
        stack.push_back(Node(ASTKind::Stmt, AST{}));
        break;
      case SectionNameState:
        if (k.Kind == ASTKind::Stmt) {
          stack.push_back(Rooted(ASTKind::SectionStatement, tok));
        } else {
          k.Root.raw += tok.raw;
          stack.push_back(std::move(k));
        }
        break;
      case CloseSectionState:
        if (tok.raw != "]") return std::unexpected(ParseFail("expected ']'"));
        stack.push_back(Node(ASTKind::CompletedSection, trimSpaces(std::move(k))));
        break;
      case MarkSkipState:
        stack.push_back(Node(ASTKind::Skip, std::move(k)));
        skip = true;
        break;
      case KeepState:
        stack.push_back(std::move(k));
        break;
      case CommentTokenState:
        if (k.Kind == ASTKind::Start) {
          stack.push_back(std::move(k));
        } else {
          appendStatement(std::move(k));
        }
        stack.push_back(Node(ASTKind::CommentStatement, Rooted(ASTKind::Expr, tok)));
        break;
      case EndStmtState:
        appendStatement(std::move(k));
        if (stack.empty()) stack.push_back(StartNode());
        break;
      case EndInputState:
        appendStatement(std::move(k));
        return stmts;
      case None:
        break;
    }
    if (!consumed) ++next;
  }
  return stmts;
}

ErrorRef DefaultVisitor::VisitExpr(const AST& node) {
  Section& section = Sections.container[scope];
  const AST root = node.GetRoot();
  if (node.Kind != ASTKind::ExprStatement || root.Kind != ASTKind::EqualExpr || root.Children.size() < 2)
    return ParseFail("unsupported expression " + node.String());
  const AST& key = root.Children[0];
  const Token& value = root.Children[1].Root;
  auto v = newValue(value.valueType, value.base, value.raw);
  if (!v) return v.error();
  section.values.insert_or_assign(key.Root.raw, std::move(*v));
  return nullptr;
}

ErrorRef DefaultVisitor::VisitStatement(const AST& node) {
  if (node.Kind != ASTKind::CompletedSection) return ParseFail("unsupported statement: " + std::string(ASTKindName(node.Kind)));
  const AST root = node.GetRoot();
  if (root.Kind != ASTKind::SectionStatement) return ParseFail("unsupported child statement: AST");
  scope = root.Root.raw;
  Sections.container.insert_or_assign(scope, Section{});
  return nullptr;
}

ErrorRef Walk(const std::vector<AST>& statements, Visitor& v) {
  for (const AST& node : statements) {
    ErrorRef err;
    switch (node.Kind) {
      case ASTKind::Expr:
      case ASTKind::ExprStatement:
        err = v.VisitExpr(node);
        break;
      case ASTKind::Stmt:
      case ASTKind::NestedSectionStatement:
      case ASTKind::CommaStatement:
      case ASTKind::CompletedSection:
        err = v.VisitStatement(node);
        break;
      default:
        break;
    }
    if (err) return err;
  }
  return nullptr;
}

std::expected<std::vector<AST>, ErrorRef> ParseASTText(std::string_view text) {
  auto tokens = iniLexer{}.TokenizeText(text);
  if (!tokens) return std::unexpected(tokens.error());
  return parse(*tokens);
}

std::expected<std::vector<AST>, ErrorRef> ParseAST(core::Reader& r) {
  auto tokens = iniLexer{}.Tokenize(r);
  if (!tokens) return std::unexpected(tokens.error());
  return parse(*tokens);
}

namespace {
std::expected<Sections, ErrorRef> Collect(std::expected<std::vector<AST>, ErrorRef> statements) {
  if (!statements) return std::unexpected(statements.error());
  DefaultVisitor v;
  if (ErrorRef err = Walk(*statements, v)) return std::unexpected(err);
  return std::move(v.Sections);
}
}  // namespace

std::expected<Sections, ErrorRef> Parse(core::Reader& r) { return Collect(ParseAST(r)); }
std::expected<Sections, ErrorRef> ParseText(std::string_view text) { return Collect(ParseASTText(text)); }

// Read through the one bounded reader: a file on a device fails as unreadable, it does not fill
// memory.
std::expected<Sections, ErrorRef> OpenFile(const std::string& path) {
  auto fd = lib::files::OpenToRead(path);
  if (!fd) return std::unexpected(sorvaneerr::New("FailedRead", "unable to open file", sorvaneerr::FromError(fd.error())));
  auto text = lib::files::ReadBounded(*fd, path);
  ::close(*fd);
  if (!text) return std::unexpected(sorvaneerr::New("FailedRead", "unable to read file", sorvaneerr::FromError(text.error())));
  return ParseText(*text);
}

}  // namespace tessel::objstore::ini
