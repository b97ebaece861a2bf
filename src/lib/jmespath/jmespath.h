#pragma once
// JMESPath queries over the program's JSON values. An expression is compiled once and may then
// be applied any number of times, from any number of threads.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "lib/base/error.h"
#include "lib/json/json.h"
#include "lib/json/part.h"
#include "lib/json/stream.h"

namespace tessel::lib::jmespath {

enum class ErrorKind { Syntax, InvalidArity, InvalidType, InvalidValue, UnknownFunction };

// "syntax", "invalid-arity", "invalid-type", "invalid-value", "unknown-function".
const char* ErrorKindName(ErrorKind kind);

// Attached to every error this module returns.
struct QueryError : ErrorDetail {
  QueryError(ErrorKind k, std::optional<size_t> pos) : kind(k), position(pos) {}
  ErrorKind kind;
  std::optional<size_t> position;  // byte offset in the expression, when the error has one
};

// The kind of an error returned by Compile or Search; nothing for errors of other modules.
std::optional<ErrorKind> KindOf(const Error& error);

// Nesting bound of compiled expressions; deeper expressions are refused with a syntax error.
inline constexpr int kMaxDepth = 512;

// Process-wide; tests lower the bound.
struct SearchSettings {
  // Bytes of values a search may copy or build on its way to the result, counted as the JSON
  // text they would print (the document itself, and a result that is a part of it, are not
  // counted): `per_document_byte` times the document's text, and at least this. A query whose
  // steps grow past it fails with an invalid-value error instead of exhausting memory.
  size_t max_intermediate_bytes = size_t{256} << 20;
  size_t per_document_byte = 2;
};
SearchSettings& GetSearchSettings();

namespace detail {
struct Node;
}

// What a search gives: a value it built, or a part of the document it was applied to, referred
// to where it lies (it lives as long as the document, the expression and this). A part of a
// document whose lists are made one element at a time still has them so, and a built value may
// hold such a list, or a stretch of it, in place: write it with lazy(), or Take it.
class Found {
 public:
  const json::Value& get() const { return part_ != nullptr ? *part_ : built_; }
  bool is_part() const { return part_ != nullptr; }
  // What makes the held lists in get(); null when it has none.
  const json::LazyArrays* lazy() const { return part_ != nullptr ? lazy_ : views_.get(); }
  // The value as its own: a part is copied, with its held lists made.
  json::Value Take() &&;

 private:
  friend class Expression;
  json::Value built_;
  const json::Value* part_ = nullptr;
  const json::LazyArrays* lazy_ = nullptr;
  // The held lists standing in built_; the document made for the search, when part_ is in it.
  std::shared_ptr<const json::LazyArrays> views_;
  std::unique_ptr<json::Value> input_;
  // The expression as it was applied, where the search took it apart.
  std::shared_ptr<const detail::Node> query_;
};

class Expression {
 public:
  // As Search, the result a part of the document where it is one.
  Result<Found> Apply(const json::Value& document) const;
  Result<Found> Apply(const json::Value& document, const json::LazyArrays& lazy) const;
  // Applies the expression; the document is only read, and only the result is copied.
  Result<json::Value> Search(const json::Value& document) const;
  // The same over a document whose large lists are made one element at a time: a projection
  // or filter over such a list sees each element as it is made, and keeps only what it
  // selects; other expressions see the document with its lists in place.
  Result<json::Value> Search(const json::Value& document, const json::LazyArrays& lazy) const;
  // What a search reads of the document: a reader of the document can make the rest of it
  // less, or not at all.
  json::Needs Reads() const;

 private:
  friend Result<Expression> Compile(std::string_view text);
  template <class Run>
  static Result<Found> Guarded(const json::Value& document, const json::LazyArrays* lazy, Run&& run);
  explicit Expression(std::shared_ptr<const detail::Node> root) : root_(std::move(root)) {}
  std::shared_ptr<const detail::Node> root_;
};

Result<Expression> Compile(std::string_view text);

// Compiles and applies in one step.
Result<json::Value> Search(std::string_view expression, const json::Value& document);

}  // namespace tessel::lib::jmespath
