// Lexer and top-down operator-precedence parser.
#include <fmt/format.h>

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "lib/codec/codec.h"
#include "lib/jmespath/internal.h"
#include "lib/text/utf8.h"

namespace tessel::lib::jmespath {
namespace detail {
namespace {

// Turns a JMESPath query text into a tree of nodes, or into an Error that carries the kind of
// mistake and its position. Compile first runs the lexer over the whole text, which gives a token
// list closed by Eof, then hands that list to the parser, which walks it with one shared index.
// Expression is the centre of the parser: Nud reads a starting form and Led extends it while the
// next token binds tightly enough. Mistakes are thrown as Failure, which Compile catches and
// converts. Function names and argument counts are checked here too, so a finished tree holds
// resolved functions.
enum class Tok {
  Eof,
  UnquotedId,
  QuotedId,
  Number,
  Literal,
  Dot,
  Star,
  Flatten,  // []
  Filter,   // [?
  LBracket,
  RBracket,
  LBrace,
  RBrace,
  LParen,
  RParen,
  Comma,
  Colon,
  Pipe,
  Or,
  And,
  Not,
  Expref,
  Current,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
};

// The members are filled by position in brace lists throughout the lexer, so their order matters.
// pos and len are byte offsets into the source and cover quotes and escapes, while text and value
// hold the decoded content.
struct Token {
  Tok type;
  size_t pos;
  size_t len;
  std::string text;    // identifiers
  int64_t number = 0;  // numbers
  json::Value value;   // literals
};

// Binding powers of the tokens when they follow an expression.
int BindingPower(Tok t) {
  switch (t) {
    case Tok::Pipe: return 1;
    case Tok::Or: return 2;
    case Tok::And: return 3;
    case Tok::Eq:
    case Tok::Ne:
    case Tok::Lt:
    case Tok::Le:
    case Tok::Gt:
    case Tok::Ge: return 5;
    // Below kProjectionStop on purpose: in "a[*].b[]" the "[]" ends the projection's right-hand
    // side and flattens the whole projected list, not each b.
    case Tok::Flatten: return 9;
    case Tok::Star: return 20;
    case Tok::Filter: return 21;
    case Tok::Dot: return 40;
    case Tok::Not: return 45;
    case Tok::LBrace: return 50;
    case Tok::LBracket: return 55;
    case Tok::LParen: return 60;
    // Closers, commas, colons, Eof and tokens that start a value get 0. No caller passes a
    // negative rbp, so they end the loop in Expression.
    default: return 0;
  }
}

// Tokens binding less than this end the right-hand side of a projection.
constexpr int kProjectionStop = 10;

bool IsIdStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdChar(char c) { return IsIdStart(c) || IsDigit(c); }

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  std::vector<Token> Run() {
    std::vector<Token> out;
    while (true) {
      while (i_ < src_.size() && (src_[i_] == ' ' || src_[i_] == '\t' || src_[i_] == '\n' || src_[i_] == '\r')) ++i_;
      if (i_ >= src_.size()) break;
      out.push_back(Next());
    }
    // Eof sits one past the last byte, so an error at the end of the text still has a position.
    // The parser relies on this token being last and present even for an empty text.
    out.push_back(Token{Tok::Eof, src_.size(), 0, {}, 0, {}});
    return out;
  }

 private:
  Token Simple(Tok t, size_t len) {
    Token tok{t, i_, len, {}, 0, {}};
    i_ += len;
    return tok;
  }
  bool Peek(size_t off, char c) const { return i_ + off < src_.size() && src_[i_ + off] == c; }

  // Expects i_ on a byte that is not white space and leaves it just past the token. Two-byte
  // operators are tried before their one-byte prefixes, or "||" would come out as two pipes.
  Token Next() {
    char c = src_[i_];
    if (IsIdStart(c)) {
      size_t start = i_;
      while (i_ < src_.size() && IsIdChar(src_[i_])) ++i_;
      return Token{Tok::UnquotedId, start, i_ - start, std::string(src_.substr(start, i_ - start)), 0, {}};
    }
    if (IsDigit(c) || c == '-') return Number();
    switch (c) {
      case '.': return Simple(Tok::Dot, 1);
      case '*': return Simple(Tok::Star, 1);
      case ']': return Simple(Tok::RBracket, 1);
      case '{': return Simple(Tok::LBrace, 1);
      case '}': return Simple(Tok::RBrace, 1);
      case '(': return Simple(Tok::LParen, 1);
      case ')': return Simple(Tok::RParen, 1);
      case ',': return Simple(Tok::Comma, 1);
      case ':': return Simple(Tok::Colon, 1);
      case '@': return Simple(Tok::Current, 1);
      case '[':
        // The two bytes must touch: "[ ]" gives LBracket and RBracket, which the parser rejects.
        if (Peek(1, ']')) return Simple(Tok::Flatten, 2);
        if (Peek(1, '?')) return Simple(Tok::Filter, 2);
        return Simple(Tok::LBracket, 1);
      case '|': return Peek(1, '|') ? Simple(Tok::Or, 2) : Simple(Tok::Pipe, 1);
      case '&': return Peek(1, '&') ? Simple(Tok::And, 2) : Simple(Tok::Expref, 1);
      case '!': return Peek(1, '=') ? Simple(Tok::Ne, 2) : Simple(Tok::Not, 1);
      case '<': return Peek(1, '=') ? Simple(Tok::Le, 2) : Simple(Tok::Lt, 1);
      case '>': return Peek(1, '=') ? Simple(Tok::Ge, 2) : Simple(Tok::Gt, 1);
      case '=':
        if (Peek(1, '=')) return Simple(Tok::Eq, 2);
        // Throw does not return, so a single "=" cannot fall into the quoted identifier case
        // below.
        Throw(ErrorKind::Syntax, "unexpected \"=\", did you mean \"==\"?", i_);
      case '"': return QuotedIdentifier();
      case '\'': return RawString();
      case '`': return JsonLiteral();
      default: break;
    }
    // The casts keep bytes from 0x80 up from being negative where char is signed. Such bytes are
    // shown in hex, as one byte of a UTF-8 sequence would make the message malformed.
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      Throw(ErrorKind::Syntax, fmt::format("unexpected character 0x{:02x}", static_cast<unsigned char>(c)), i_);
    Throw(ErrorKind::Syntax, fmt::format("unexpected character \"{}\"", c), i_);
  }

  Token Number() {
    size_t start = i_;
    if (src_[i_] == '-') ++i_;
    // Marks where digits must begin, so that a lone "-" is told apart from a number.
    size_t digits = i_;
    while (i_ < src_.size() && IsDigit(src_[i_])) ++i_;
    if (i_ == digits) Throw(ErrorKind::Syntax, "expected a digit after \"-\"", start);
    int64_t n = 0;
    // Parsing begins at start to take in the sign, which lets the lowest int64,
    // -9223372036854775808, be read; one step beyond either end is reported as out of range. A
    // fraction is not part of the token: "1.5" lexes as Number, Dot, Number.
    auto [p, ec] = std::from_chars(src_.data() + start, src_.data() + i_, n);
    if (ec != std::errc()) Throw(ErrorKind::Syntax, "number out of range", start);
    return Token{Tok::Number, start, i_ - start, {}, n, {}};
  }

  // Index of the closing delimiter, a backslash escaping the next character.
  size_t FindClose(char delim, const char* what) {
    // i_ stays on the opening delimiter for the error position. Stepping two bytes over a
    // backslash can carry j past the end, hence the >= test below. It also means that a backslash
    // found before the result has its partner before it too, so callers may read one byte further.
    size_t j = i_ + 1;
    while (j < src_.size() && src_[j] != delim) j += src_[j] == '\\' ? 2 : 1;
    if (j >= src_.size()) Throw(ErrorKind::Syntax, fmt::format("unterminated {}", what), i_);
    return j;
  }

  Token QuotedIdentifier() {
    size_t start = i_;
    size_t end = FindClose('"', "quoted identifier");
    std::string out;
    for (size_t j = start + 1; j < end; ++j) {
      auto c = static_cast<unsigned char>(src_[j]);
      if (c < 0x20) Throw(ErrorKind::Syntax, "control character in quoted identifier", j);
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      // esc keeps the backslash's index for error positions while j moves on to the escape letter.
      size_t esc = j++;
      switch (src_[j]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = Hex4(j + 1, end, esc);
          // Leaves j on the last hex digit; the loop's own ++j then moves past it.
          j += 4;
          if (cp >= 0xD800 && cp < 0xDC00) {
            // The second escape fills j + 1 to j + 6, all of which must lie before the closing
            // quote.
            if (j + 6 >= end || src_[j + 1] != '\\' || src_[j + 2] != 'u')
              Throw(ErrorKind::Syntax, "unpaired surrogate in quoted identifier", esc);
            uint32_t lo = Hex4(j + 3, end, esc);
            if (lo < 0xDC00 || lo >= 0xE000) Throw(ErrorKind::Syntax, "unpaired surrogate in quoted identifier", esc);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            j += 6;
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            Throw(ErrorKind::Syntax, "unpaired surrogate in quoted identifier", esc);
          }
          lib::text::AppendUtf8(out, cp);
          break;
        }
        default: Throw(ErrorKind::Syntax, "invalid escape in quoted identifier", esc);
      }
    }
    i_ = end + 1;
    return Token{Tok::QuotedId, start, i_ - start, std::move(out), 0, {}};
  }

  // Reads the four digits at at..at + 3, which must end before end; esc serves only as the error
  // position. "00e9" gives 0xE9.
  uint32_t Hex4(size_t at, size_t end, size_t esc) {
    if (at + 4 > end) Throw(ErrorKind::Syntax, "invalid \\u escape in quoted identifier", esc);
    uint32_t v = 0;
    for (size_t k = at; k < at + 4; ++k) {
      const int h = lib::codec::HexValue(static_cast<unsigned char>(src_[k]));
      if (h < 0) Throw(ErrorKind::Syntax, "invalid \\u escape in quoted identifier", esc);
      v = (v << 4) | static_cast<uint32_t>(h);
    }
    return v;
  }

  // '...': only \' is an escape; any other backslash stays as written.
  Token RawString() {
    size_t start = i_;
    size_t end = FindClose('\'', "raw string");
    std::string out;
    for (size_t j = start + 1; j < end; ++j) {
      if (src_[j] == '\\' && src_[j + 1] == '\'') {
        out += '\'';
        ++j;
      } else if (src_[j] == '\\' && src_[j + 1] == '\\') {
        // Both backslashes are kept, but they must be consumed as a pair. In 'a\\' the second one
        // would otherwise be seen next to the closing quote and turned into an apostrophe.
        out += "\\\\";
        ++j;
      } else {
        out += src_[j];
      }
    }
    i_ = end + 1;
    Token t{Tok::Literal, start, i_ - start, {}, 0, json::Value(std::move(out))};
    return t;
  }

  // `json`: \` stands for a backtick; the rest is JSON text.
  Token JsonLiteral() {
    size_t start = i_;
    size_t end = FindClose('`', "literal");
    std::string text;
    for (size_t j = start + 1; j < end; ++j) {
      if (src_[j] == '\\' && src_[j + 1] == '`') {
        text += '`';
        ++j;
      } else if (src_[j] == '\\') {
        text += src_[j];
        text += src_[++j];
      } else {
        text += src_[j];
      }
    }
    std::string_view body = text;
    while (!body.empty() && (body.front() == ' ' || body.front() == '\t' || body.front() == '\n' || body.front() == '\r'))
      body.remove_prefix(1);
    while (!body.empty() && (body.back() == ' ' || body.back() == '\t' || body.back() == '\n' || body.back() == '\r'))
      body.remove_suffix(1);
    json::ParseOptions opts;
    // Literals get the bound used for expression nodes, in place of the 1000 levels ParseOptions
    // allows by default.
    opts.max_depth = kMaxDepth;
    auto v = json::Parse(body, opts);
    // The position is that of the opening backtick; an offset inside the JSON message counts from
    // the start of body, not of the query.
    if (!v) Throw(ErrorKind::Syntax, fmt::format("invalid JSON in literal: {}", v.error().message()), start);
    i_ = end + 1;
    return Token{Tok::Literal, start, i_ - start, {}, 0, std::move(*v)};
  }

  // A view, so the query text has to outlive the lexer; the tokens copy what they need from it.
  std::string_view src_;
  size_t i_ = 0;
};

using NodePtr = std::unique_ptr<Node>;

// Each parse method expects i_ at a set place, often just past the token that selected it, and
// leaves it after the last token it used. Nodes are built bottom-up and owned by their parent
// through kids.
class Parser {
 public:
  // tokens must be a list as Lexer::Run makes it: not empty and ending in Eof.
  Parser(std::string_view src, std::vector<Token> tokens) : src_(src), toks_(std::move(tokens)) {}

  NodePtr Run() {
    NodePtr root = Expression(0);
    // Expression stops at a token it cannot use, so leftovers have to be refused here: "a b" fails
    // with unexpected "b" at position 2.
    if (Cur().type != Tok::Eof) Unexpected();
    return root;
  }

 private:
  const Token& Cur() const { return toks_[i_]; }
  const Token& Ahead(size_t n) const { return toks_[std::min(i_ + n, toks_.size() - 1)]; }
  // Returns the current token and steps on, except at Eof, where it stays. The reference remains
  // valid because toks_ is not resized after construction; callers move text and values out of it.
  Token& Advance() { return toks_[i_ < toks_.size() - 1 ? i_++ : i_]; }

  std::string Describe(const Token& t) const {
    if (t.type == Tok::Eof) return "end of expression";
    return fmt::format("\"{}\"", src_.substr(t.pos, t.len));
  }
  [[noreturn]] void Unexpected() const {
    Throw(ErrorKind::Syntax, fmt::format("unexpected {}", Describe(Cur())), Cur().pos);
  }
  void Expect(Tok t, const char* what) {
    if (Cur().type != t)
      Throw(ErrorKind::Syntax, fmt::format("expected {} but found {}", what, Describe(Cur())), Cur().pos);
    Advance();
  }

  NodePtr Make(NodeKind kind, size_t pos, std::vector<NodePtr> kids = {}) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    n->pos = pos;
    // Depth is checked on the tree as well as on the recursion, because "a.b.c.d" grows to the
    // left inside one Expression loop, where DepthGuard sees no nesting. Freeing the nodes
    // recurses through kids, so a long chain would otherwise use unbounded stack. Kids must not be
    // null.
    for (auto& k : kids) n->depth = std::max(n->depth, k->depth + 1);
    if (n->depth > kMaxDepth)
      Throw(ErrorKind::Syntax, fmt::format("expression nests deeper than {} levels", kMaxDepth), pos);
    n->kids = std::move(kids);
    return n;
  }
  // Unique pointers cannot be copied out of an initializer list, so they are pushed one by one.
  // The argument order becomes the order of kids, and the arguments are moved from.
  template <class... K>
  NodePtr Make2(NodeKind kind, size_t pos, K&&... kids) {
    std::vector<NodePtr> v;
    (v.push_back(std::move(kids)), ...);
    return Make(kind, pos, std::move(v));
  }
  NodePtr Identity(size_t pos) { return Make(NodeKind::Identity, pos); }

  // Bounds the parser's own recursion, which Make cannot see: "((((a" nests four more Expression
  // calls before any node exists, and parentheses never add one. Every recursive path here passes
  // through Expression, so guarding that one method is enough.
  struct DepthGuard {
    explicit DepthGuard(Parser& p) : p_(p) {
      if (++p_.depth_ > kMaxDepth)
        Throw(ErrorKind::Syntax, fmt::format("expression nests deeper than {} levels", kMaxDepth), p_.Cur().pos);
    }
    ~DepthGuard() { --p_.depth_; }
    Parser& p_;
  };

  // Parses as much as binds tighter than rbp. In "a || b && c" the right side of Or is read with
  // rbp 2, and And at 3 goes on inside it, giving Or(a, And(b, c)). The strict comparison groups
  // equal operators to the left: "a || b || c" is Or(Or(a, b), c).
  NodePtr Expression(int rbp) {
    DepthGuard guard(*this);
    NodePtr left = Nud();
    while (rbp < BindingPower(Cur().type)) left = Led(std::move(left));
    return left;
  }

  // Reads a form that starts an expression, with no left operand. Projections and brackets found
  // here take an Identity node as their left side.
  NodePtr Nud() {
    size_t at = i_;
    Token& t = Advance();
    switch (t.type) {
      case Tok::Literal: {
        NodePtr n = Make(NodeKind::Literal, t.pos);
        n->literal = std::move(t.value);
        return n;
      }
      case Tok::UnquotedId: {
        NodePtr n = Make(NodeKind::Field, t.pos);
        n->name = std::move(t.text);
        return n;
      }
      case Tok::QuotedId: {
        // Has to be refused here, since the Field node made below no longer tells Call that the
        // name was quoted.
        if (Cur().type == Tok::LParen)
          Throw(ErrorKind::Syntax, "a function name cannot be a quoted identifier", t.pos);
        NodePtr n = Make(NodeKind::Field, t.pos);
        n->name = std::move(t.text);
        return n;
      }
      case Tok::Star: {
        NodePtr rhs = ProjectionRhs(BindingPower(Tok::Star));
        return Make2(NodeKind::ValueProjection, t.pos, Identity(t.pos), std::move(rhs));
      }
      case Tok::Filter: return FilterRest(Identity(t.pos), t.pos);
      case Tok::LBrace: return MultiHash(t.pos);
      case Tok::Flatten: {
        NodePtr flat = Make2(NodeKind::Flatten, t.pos, Identity(t.pos));
        NodePtr rhs = ProjectionRhs(BindingPower(Tok::Flatten));
        return Make2(NodeKind::Projection, t.pos, std::move(flat), std::move(rhs));
      }
      case Tok::LBracket: {
        if (Cur().type == Tok::Number || Cur().type == Tok::Colon) return IndexRest(Identity(t.pos), t.pos);
        // Looks one token further because "[*, a]" and "[*.b]" are lists whose first item starts
        // with a star; just "[*]" is a projection.
        if (Cur().type == Tok::Star && Ahead(1).type == Tok::RBracket) {
          Advance();
          Advance();
          NodePtr rhs = ProjectionRhs(BindingPower(Tok::Star));
          return Make2(NodeKind::Projection, t.pos, Identity(t.pos), std::move(rhs));
        }
        return MultiList(t.pos);
      }
      case Tok::Current: return Identity(t.pos);
      case Tok::Expref: {
        NodePtr e = Expression(0);
        return Make2(NodeKind::ExpRef, t.pos, std::move(e));
      }
      case Tok::Not: {
        // "(" binds at 60, so "!f(a)" negates the call's result, whereas "==" at 5 stays outside:
        // "!a == b" compares the negation with b.
        NodePtr e = Expression(BindingPower(Tok::Not));
        return Make2(NodeKind::Not, t.pos, std::move(e));
      }
      // Grouping leaves no node but does end a projection: in "(a[*]).b" the ")" closes the
      // right-hand side, and .b is applied to the list as a whole.
      case Tok::LParen: {
        NodePtr e = Expression(0);
        Expect(Tok::RParen, "\")\"");
        return e;
      }
      // Steps back first, because Unexpected reports the current token.
      default: i_ = at; Unexpected();
    }
  }

  // Extends left, which it takes over, by the operator at i_. Star, "{" and "!" have a binding
  // power but no case here, so after a complete expression they are reported as unexpected.
  NodePtr Led(NodePtr left) {
    size_t at = i_;
    Token& t = Advance();
    size_t pos = t.pos;
    switch (t.type) {
      case Tok::Dot: {
        // Handled before DotRhs so that left becomes the source of the projection itself.
        if (Cur().type == Tok::Star) {
          Advance();
          NodePtr rhs = ProjectionRhs(BindingPower(Tok::Dot));
          return Make2(NodeKind::ValueProjection, pos, std::move(left), std::move(rhs));
        }
        NodePtr rhs = DotRhs(BindingPower(Tok::Dot));
        return Make2(NodeKind::Subexpr, pos, std::move(left), std::move(rhs));
      }
      case Tok::Pipe: {
        // A pipe binds below kProjectionStop, so in "a[*] | b" the projection is finished and b
        // receives its whole result.
        NodePtr rhs = Expression(BindingPower(Tok::Pipe));
        return Make2(NodeKind::Pipe, pos, std::move(left), std::move(rhs));
      }
      case Tok::Or: {
        NodePtr rhs = Expression(BindingPower(Tok::Or));
        return Make2(NodeKind::Or, pos, std::move(left), std::move(rhs));
      }
      case Tok::And: {
        NodePtr rhs = Expression(BindingPower(Tok::And));
        return Make2(NodeKind::And, pos, std::move(left), std::move(rhs));
      }
      case Tok::Eq:
      case Tok::Ne:
      case Tok::Lt:
      case Tok::Le:
      case Tok::Gt:
      case Tok::Ge: {
        Tok type = t.type;
        NodePtr rhs = Expression(BindingPower(type));
        NodePtr n = Make2(NodeKind::Compare, pos, std::move(left), std::move(rhs));
        n->op = type == Tok::Eq   ? CmpOp::Eq
                : type == Tok::Ne ? CmpOp::Ne
                : type == Tok::Lt ? CmpOp::Lt
                : type == Tok::Le ? CmpOp::Le
                : type == Tok::Gt ? CmpOp::Gt
                                  : CmpOp::Ge;
        return n;
      }
      case Tok::Flatten: {
        NodePtr flat = Make2(NodeKind::Flatten, pos, std::move(left));
        NodePtr rhs = ProjectionRhs(BindingPower(Tok::Flatten));
        return Make2(NodeKind::Projection, pos, std::move(flat), std::move(rhs));
      }
      case Tok::Filter: return FilterRest(std::move(left), pos);
      case Tok::LBracket: {
        if (Cur().type == Tok::Number || Cur().type == Tok::Colon) return IndexRest(std::move(left), pos);
        // After an expression a bracket cannot open a list: "a[b]" is an error, and the list form
        // is written "a.[b]".
        Expect(Tok::Star, "a number, \":\" or \"*\"");
        Expect(Tok::RBracket, "\"]\"");
        NodePtr rhs = ProjectionRhs(BindingPower(Tok::Star));
        return Make2(NodeKind::Projection, pos, std::move(left), std::move(rhs));
      }
      case Tok::LParen: return Call(std::move(left), pos);
      default: i_ = at; Unexpected();
    }
  }

  // What follows a projection: nothing, or more steps applied to each element.
  NodePtr ProjectionRhs(int rbp) {
    const Token& t = Cur();
    if (BindingPower(t.type) < kProjectionStop) return Identity(t.pos);
    // The bracket is left for Nud, which gives it an Identity left side. That makes "a[*][0]" take
    // the first item of each element rather than the first element of the result.
    if (t.type == Tok::LBracket || t.type == Tok::Filter) return Expression(rbp);
    if (t.type == Tok::Dot) {
      Advance();
      return DotRhs(rbp);
    }
    Unexpected();
  }

  NodePtr DotRhs(int rbp) {
    const Token& t = Cur();
    switch (t.type) {
      case Tok::UnquotedId:
      case Tok::QuotedId:
      case Tok::Star: return Expression(rbp);
      // After a dot a bracket always opens a list, so Nud's index and star forms are bypassed:
      // "a.[0]" is an error.
      case Tok::LBracket: {
        size_t pos = t.pos;
        Advance();
        return MultiList(pos);
      }
      case Tok::LBrace: {
        size_t pos = t.pos;
        Advance();
        return MultiHash(pos);
      }
      default:
        Throw(ErrorKind::Syntax,
              fmt::format("expected an identifier, \"*\", \"[\" or \"{{\" after \".\" but found {}", Describe(t)), t.pos);
    }
  }

  // After "[" when a number or ":" follows: an index, or a slice (which projects).
  NodePtr IndexRest(NodePtr left, size_t pos) {
    // Start, stop and step, indexed by the colons seen so far: "1:5" fills the first two, "::2"
    // just the last. A second number without a colon between is refused.
    std::optional<int64_t> parts[3];
    int colons = 0;
    while (Cur().type != Tok::RBracket) {
      if (Cur().type == Tok::Colon) {
        if (++colons > 2) Throw(ErrorKind::Syntax, "too many \":\" in slice", Cur().pos);
        Advance();
      } else if (Cur().type == Tok::Number && !parts[colons]) {
        parts[colons] = Advance().number;
      } else {
        Throw(ErrorKind::Syntax, fmt::format("expected a number, \":\" or \"]\" but found {}", Describe(Cur())),
              Cur().pos);
      }
    }
    Advance();
    if (colons == 0) {
      NodePtr n = Make2(NodeKind::Index, pos, std::move(left));
      // Callers come here with a number or a colon current, so without colons the first part is
      // set.
      n->index = *parts[0];
      return n;
    }
    // Reported as an invalid value rather than as syntax, and already at compile time; negative
    // steps pass.
    if (parts[2] && *parts[2] == 0) Throw(ErrorKind::InvalidValue, "slice step cannot be 0", pos);
    NodePtr slice = Make2(NodeKind::Slice, pos, std::move(left));
    slice->start = parts[0];
    slice->stop = parts[1];
    slice->step = parts[2];
    NodePtr rhs = ProjectionRhs(BindingPower(Tok::Star));
    return Make2(NodeKind::Projection, pos, std::move(slice), std::move(rhs));
  }

  NodePtr FilterRest(NodePtr left, size_t pos) {
    NodePtr cond = Expression(0);
    Expect(Tok::RBracket, "\"]\"");
    // A following "[]" is left to the caller's loop, so it flattens the filter's whole result.
    NodePtr rhs = Cur().type == Tok::Flatten ? Identity(Cur().pos) : ProjectionRhs(BindingPower(Tok::Filter));
    // The condition is the last of the kids, after the right-hand side, although it comes first in
    // the text.
    return Make2(NodeKind::Filter, pos, std::move(left), std::move(rhs), std::move(cond));
  }

  // After "[": expressions separated by commas, then "]".
  NodePtr MultiList(size_t pos) {
    std::vector<NodePtr> items;
    while (true) {
      // At least one item is required, and a trailing comma fails because Nud cannot start at "]".
      items.push_back(Expression(0));
      if (Cur().type == Tok::Comma) {
        Advance();
        continue;
      }
      Expect(Tok::RBracket, "\",\" or \"]\"");
      break;
    }
    return Make(NodeKind::MultiList, pos, std::move(items));
  }

  // After "{": key: expression pairs separated by commas, then "}".
  NodePtr MultiHash(size_t pos) {
    std::vector<NodePtr> values;
    std::vector<std::string> keys;
    while (true) {
      const Token& k = Cur();
      if (k.type != Tok::UnquotedId && k.type != Tok::QuotedId)
        Throw(ErrorKind::Syntax, fmt::format("expected a key but found {}", Describe(k)), k.pos);
      std::string key = std::move(Advance().text);
      Expect(Tok::Colon, "\":\"");
      NodePtr value = Expression(0);
      // A repeated key keeps its first place and its last value.
      size_t at = 0;
      while (at < keys.size() && keys[at] != key) ++at;
      if (at < keys.size()) {
        // In {a: x, b: y, a: z} the second a overwrites slot 0, giving keys a, b with values z, y.
        values[at] = std::move(value);
      } else {
        keys.push_back(std::move(key));
        values.push_back(std::move(value));
      }
      if (Cur().type == Tok::Comma) {
        Advance();
        continue;
      }
      Expect(Tok::RBrace, "\",\" or \"}\"");
      break;
    }
    NodePtr n = Make(NodeKind::MultiHash, pos, std::move(values));
    // keys[i] belongs to kids[i]; both lists must keep the same length and order.
    n->keys = std::move(keys);
    return n;
  }

  // "(" binds tighter than a dot, so in "a.f(b)" the left side arriving here is just f, and the
  // call becomes the right side of the Subexpr.
  NodePtr Call(NodePtr name, size_t pos) {
    if (name->kind != NodeKind::Field) Throw(ErrorKind::Syntax, "only a name can be called as a function", pos);
    std::vector<NodePtr> args;
    if (Cur().type != Tok::RParen) {
      while (true) {
        args.push_back(Expression(0));
        if (Cur().type == Tok::Comma) {
          Advance();
          continue;
        }
        Expect(Tok::RParen, "\",\" or \")\"");
        break;
      }
    } else {
      Advance();
    }
    // Looked up after the arguments are parsed, so a syntax error inside them is reported before
    // an unknown name.
    const FunctionDef* fn = FindFunction(name->name);
    if (!fn) Throw(ErrorKind::UnknownFunction, fmt::format("unknown function: {}()", name->name), name->pos);
    CheckArity(*fn, args.size(), name->pos);
    NodePtr n = Make(NodeKind::Function, name->pos, std::move(args));
    // A plain pointer: the definition has to live as long as the compiled expression.
    n->fn = fn;
    n->name = std::move(name->name);
    return n;
  }

  std::string_view src_;
  std::vector<Token> toks_;
  size_t i_ = 0;
  // Expression calls now in progress, changed by DepthGuard alone.
  int depth_ = 0;
};

}  // namespace

// Always throws. Without a position the final message leaves out its "at position" part.
void Throw(ErrorKind kind, std::string message, std::optional<size_t> position) {
  throw Failure{kind, std::move(message), position};
}

// Gives texts like: syntax error at position 2: unexpected "b". The kind and position also travel
// as a QueryError, so callers need not read them out of the text.
Error ToError(const Failure& f) {
  std::string msg = f.position ? fmt::format("{} error at position {}: {}", ErrorKindName(f.kind), *f.position, f.message)
                               : fmt::format("{} error: {}", ErrorKindName(f.kind), f.message);
  return Error(std::move(msg), std::make_shared<QueryError>(f.kind, f.position));
}

}  // namespace detail

const char* ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Syntax: return "syntax";
    case ErrorKind::InvalidArity: return "invalid-arity";
    case ErrorKind::InvalidType: return "invalid-type";
    case ErrorKind::InvalidValue: return "invalid-value";
    case ErrorKind::UnknownFunction: return "unknown-function";
  }
  return "unknown";
}

// Empty when the error carries no QueryError, as for one raised outside this module.
std::optional<ErrorKind> KindOf(const Error& error) {
  if (const auto* q = error.As<QueryError>()) return q->kind;
  return std::nullopt;
}

// Lexing finishes before parsing starts, so a bad token late in the text wins over an earlier
// grammar mistake: "a b 'x" reports the unterminated string at 4, not the stray b. Exceptions
// other than Failure pass through to the caller.
Result<Expression> Compile(std::string_view text) {
  try {
    detail::Lexer lexer(text);
    detail::Parser parser(text, lexer.Run());
    std::shared_ptr<const detail::Node> root = parser.Run();
    return Expression(std::move(root));
  } catch (const detail::Failure& f) {
    return Fail(detail::ToError(f));
  }
}

}  // namespace tessel::lib::jmespath
