#pragma once
// Parts shared by the parser, the evaluator and the built-in functions.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/jmespath/jmespath.h"
#include "lib/json/json.h"
#include "lib/json/part.h"

namespace tessel::lib::jmespath::detail {

// Thrown inside this module only; Compile and Search turn it into an Error.
struct Failure {
  ErrorKind kind;
  std::string message;
  std::optional<size_t> position;
  bool bound = false;  // the search passed SearchSettings' bound
};

[[noreturn]] void Throw(ErrorKind kind, std::string message, std::optional<size_t> position = std::nullopt);
Error ToError(const Failure& failure);

enum class NodeKind {
  Identity,         // @
  Literal,          // `json` and 'raw'
  Field,            // name
  Subexpr,          // kids: left, right
  Pipe,             // kids: left, right
  Index,            // kids: left; index
  Slice,            // kids: left; start, stop, step
  Projection,       // kids: left (an array), right
  ValueProjection,  // kids: left (an object), right
  Flatten,          // kids: left
  Filter,           // kids: left, right, condition
  Compare,          // kids: left, right; op
  Or,               // kids: left, right
  And,              // kids: left, right
  Not,              // kids: operand
  MultiList,        // kids: elements
  MultiHash,        // kids: values; keys
  Function,         // kids: arguments; fn
  ExpRef,           // kids: the referenced expression
};

enum class CmpOp { Eq, Ne, Lt, Le, Gt, Ge };

struct FunctionDef;

struct Node {
  NodeKind kind;
  size_t pos = 0;
  int depth = 1;
  std::string name;
  json::Value literal;
  int64_t index = 0;
  std::optional<int64_t> start, stop, step;
  CmpOp op = CmpOp::Eq;
  const FunctionDef* fn = nullptr;
  std::vector<std::unique_ptr<Node>> kids;
  std::vector<std::string> keys;
};

// Counts the bytes of values one search copies or builds, against SearchSettings' bound.
// Charge throws an invalid-value failure once the bound is passed.
void Charge(size_t bytes);
// Approximate bytes a copy of v takes (nodes, texts and keys).
size_t CopyCost(const json::Value& v);
// A charged copy.
json::Value CopyOf(const json::Value& v);

// The value an expression step yields: either borrowed (the document, a literal of the
// expression, or a part of a borrowed value) or owned (built by the step). A step that is
// given an owned value may take parts of it apart instead of copying them.
class Ref {
 public:
  Ref() : p_(&Null()) {}
  static Ref Borrow(const json::Value& v) {
    Ref r;
    r.p_ = &v;
    return r;
  }
  static Ref Own(json::Value v) {
    Ref r;
    r.own_.emplace(std::move(v));
    return r;
  }
  bool owned() const { return own_.has_value(); }
  const json::Value& get() const { return own_ ? *own_ : *p_; }
  const json::Value* operator->() const { return &get(); }
  // The whole value, moved out when owned and copied when borrowed.
  json::Value Take() && { return own_ ? std::move(*own_) : CopyOf(*p_); }
  // A part of this value: moved out of it when owned (this value is then spent), borrowed
  // otherwise.
  Ref Part(const json::Value& part) {
    if (own_) return Own(std::move(const_cast<json::Value&>(part)));
    return Borrow(part);
  }

  static const json::Value& Null();
  static const json::Value& True();
  static const json::Value& False();
  static Ref Bool(bool b) { return Borrow(b ? True() : False()); }

 private:
  const json::Value* p_ = nullptr;
  std::optional<json::Value> own_;
};

Ref Eval(const Node& node, Ref current);
// What `node` reads of the value it is applied to (lib/json/part.h).
json::Needs NeedsOf(const Node& node);
bool Truthy(const json::Value& v);
// Three-way comparison of two numbers by value.
int CompareNumbers(const json::Value& a, const json::Value& b);

// The keys of sort_by, min_by and max_by, added in the elements' order: numbers or texts, all
// of one kind, else the call fails as those functions do. Texts are kept in one buffer, so a
// long list's keys cost little more than their text.
class SortKeys {
 public:
  SortKeys(const Node& call, size_t count) : call_(call), count_hint_(count) {}
  void Add(const json::Value& key);
  size_t size() const { return numbers_ ? number_keys_.size() : ends_.size(); }
  // Three-way comparison of keys i and j; numbers exactly, texts by their bytes.
  int Compare(size_t i, size_t j) const;
  // The indexes of the keys, stably sorted by key.
  std::vector<size_t> Order() const;

 private:
  std::string_view Text(size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }
  const Node& call_;
  size_t count_hint_;
  bool numbers_ = false;
  std::vector<json::Value> number_keys_;
  std::string text_;
  std::vector<size_t> ends_;
};

// The greatest (sign 1) or least (sign -1) of the keys of max_by and min_by, added in the
// elements' order and checked as SortKeys checks them; of equal keys the first is kept. Only the
// best key is kept, so a list's keys can be read one element at a time.
class ExtremeKey {
 public:
  ExtremeKey(const Node& call, int sign) : call_(call), sign_(sign) {}
  // Whether `key` is the best so far.
  bool Add(const json::Value& key);

 private:
  const Node& call_;
  int sign_;
  bool any_ = false;
  json::Value best_;
};

// Built-in functions.
struct Arg {
  Ref value;
  const Node* expref = nullptr;  // set when the argument is an expression reference
};
using FunctionImpl = Ref (*)(const Node& call, std::vector<Arg>& args);

struct FunctionDef {
  const char* name;
  std::vector<unsigned> params;  // type masks
  bool variadic;                 // the last parameter repeats (at least once)
  FunctionImpl impl;
};

const FunctionDef* FindFunction(std::string_view name);
// What is known of a function's argument before it is applied: its value (a literal, a member
// of a document held whole), that it is an array (a held list), or that it is an expression
// reference; nothing else is.
struct Known {
  const json::Value* value = nullptr;
  bool array = false;
  bool expref = false;
};
// Whether applying `fn` to arguments known so can fail: an argument not known to be of a kind
// its parameter takes, or keys only the elements tell the kinds of (sort_by, min_by, max_by).
// An expression argument's own failures are the caller's to know.
bool MayFail(const FunctionDef& fn, const std::vector<Known>& args);
// Checks argument count at compile time.
void CheckArity(const FunctionDef& fn, size_t count, size_t position);
Ref CallFunction(const Node& call, std::vector<Arg>& args);

}  // namespace tessel::lib::jmespath::detail
