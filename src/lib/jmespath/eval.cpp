// Tree-walking evaluator. Values of the document are borrowed all the way down; only the
// values a step builds (projections, multi-selects, function results) are owned.
#include <fmt/format.h>

#include <utility>
#include <vector>

#include "lib/jmespath/internal.h"

namespace tessel::lib::jmespath {

SearchSettings& GetSearchSettings() {
  static SearchSettings settings;
  return settings;
}

namespace detail {

namespace {
// The running count of the search on this thread (searches do not nest).
struct Budget {
  size_t used = 0;
  size_t limit = 0;
};
thread_local Budget* t_budget = nullptr;
}  // namespace

void Charge(size_t bytes) {
  Budget* b = t_budget;
  if (b == nullptr) return;
  b->used += bytes;
  if (b->used > b->limit)
    Throw(ErrorKind::InvalidValue,
          fmt::format("the query's intermediate results exceed the limit of {} bytes", b->limit));
}

size_t CopyCost(const json::Value& v) {
  if (v.is_string()) return sizeof(json::Value) + v.as_string().size();
  if (!v.is_array() && !v.is_object()) return sizeof(json::Value);
  // Iterative, so that a deep document cannot exhaust the stack here.
  size_t total = 0;
  std::vector<const json::Value*> todo{&v};
  while (!todo.empty()) {
    const json::Value* x = todo.back();
    todo.pop_back();
    total += sizeof(json::Value);
    switch (x->type()) {
      case json::Type::String: total += x->as_string().size(); break;
      case json::Type::Array:
        for (const auto& e : x->as_array()) todo.push_back(&e);
        break;
      case json::Type::Object:
        for (const auto& [k, e] : x->as_object()) {
          total += sizeof(std::string) + k.size();
          todo.push_back(&e);
        }
        break;
      default: break;
    }
    // Stop walking a huge value once it alone is over the bound.
    if (t_budget != nullptr && total > t_budget->limit) break;
  }
  return total;
}

json::Value CopyOf(const json::Value& v) {
  if (t_budget != nullptr) Charge(CopyCost(v));
  return v;
}

const json::Value& Ref::Null() {
  static const json::Value v;
  return v;
}
const json::Value& Ref::True() {
  static const json::Value v(true);
  return v;
}
const json::Value& Ref::False() {
  static const json::Value v(false);
  return v;
}

bool Truthy(const json::Value& v) {
  switch (v.type()) {
    case json::Type::Null: return false;
    case json::Type::Bool: return v.as_bool();
    case json::Type::String: return !v.as_string().empty();
    case json::Type::Array: return !v.as_array().empty();
    case json::Type::Object: return !v.as_object().empty();
    default: return true;
  }
}

int CompareNumbers(const json::Value& a, const json::Value& b) {
  if (a.type() == json::Type::Int && b.type() == json::Type::Int) {
    int64_t x = a.as_int(), y = b.as_int();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // long double holds every 64-bit integer exactly on the targets we build for.
  auto wide = [](const json::Value& v) -> long double {
    switch (v.type()) {
      case json::Type::Int: return static_cast<long double>(v.as_int());
      case json::Type::UInt: return static_cast<long double>(v.as_uint());
      default: return static_cast<long double>(v.as_double());
    }
  };
  long double x = wide(a), y = wide(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

namespace {

// While `current` is owned, a result borrowed from it must be copied before it goes away.
Ref Keep(Ref result, const Ref& current) {
  if (current.owned() && !result.owned()) return Ref::Own(CopyOf(result.get()));
  return result;
}

Ref Peek(const Node& node, const Ref& current) { return Eval(node, Ref::Borrow(current.get())); }

Ref EvalField(const Node& n, Ref cur) {
  const json::Value* m = cur->Find(n.name);
  if (!m) return Ref();
  return cur.Part(*m);
}

Ref EvalIndex(const Node& n, Ref cur) {
  Ref base = Eval(*n.kids[0], std::move(cur));
  if (!base->is_array()) return Ref();
  const json::Array& a = base->as_array();
  int64_t size = static_cast<int64_t>(a.size());
  int64_t i = n.index < 0 ? n.index + size : n.index;
  if (i < 0 || i >= size) return Ref();
  return base.Part(a[static_cast<size_t>(i)]);
}

Ref EvalSlice(const Node& n, Ref cur) {
  Ref base = Eval(*n.kids[0], std::move(cur));
  if (!base->is_array()) return Ref();
  const json::Array& a = base->as_array();
  const int64_t size = static_cast<int64_t>(a.size());
  const int64_t step = n.step.value_or(1);
  auto clamp = [&](std::optional<int64_t> v, int64_t dflt) {
    if (!v) return dflt;
    int64_t x = *v;
    if (x < 0) {
      x += size;
      if (x < 0) x = step < 0 ? -1 : 0;
    } else if (x >= size) {
      x = step < 0 ? size - 1 : size;
    }
    return x;
  };
  int64_t start = clamp(n.start, step < 0 ? size - 1 : 0);
  int64_t stop = clamp(n.stop, step < 0 ? -1 : size);
  json::Array out;
  bool take = base.owned();
  for (int64_t i = start; step > 0 ? i < stop : i > stop;) {
    const json::Value& e = a[static_cast<size_t>(i)];
    out.push_back(take ? std::move(const_cast<json::Value&>(e)) : CopyOf(e));
    if (__builtin_add_overflow(i, step, &i)) break;
  }
  return Ref::Own(json::Value(std::move(out)));
}

// Applies `rhs` to each element, leaving out null results.
template <class Range>
Ref Project(Ref& base, Range& elements, const Node& rhs) {
  json::Array out;
  out.reserve(elements.size());
  for (const json::Value& e : elements) {
    Ref r = Eval(rhs, base.owned() ? Ref::Own(std::move(const_cast<json::Value&>(e))) : Ref::Borrow(e));
    if (!r->is_null()) out.push_back(std::move(r).Take());
  }
  return Ref::Own(json::Value(std::move(out)));
}

Ref EvalProjection(const Node& n, Ref cur) {
  Ref base = Eval(*n.kids[0], std::move(cur));
  if (!base->is_array()) return Ref();
  return Project(base, base->as_array(), *n.kids[1]);
}

Ref EvalValueProjection(const Node& n, Ref cur) {
  Ref base = Eval(*n.kids[0], std::move(cur));
  if (!base->is_object()) return Ref();
  const json::Object& o = base->as_object();
  json::Array out;
  out.reserve(o.size());
  for (const auto& [key, e] : o) {
    Ref r = Eval(*n.kids[1], base.owned() ? Ref::Own(std::move(const_cast<json::Value&>(e))) : Ref::Borrow(e));
    if (!r->is_null()) out.push_back(std::move(r).Take());
  }
  return Ref::Own(json::Value(std::move(out)));
}

Ref EvalFlatten(const Node& n, Ref cur) {
  Ref base = Eval(*n.kids[0], std::move(cur));
  if (!base->is_array()) return Ref();
  const json::Array& a = base->as_array();
  bool take = base.owned();
  size_t total = 0;
  for (const json::Value& e : a) total += e.is_array() ? e.as_array().size() : 1;
  json::Array out;
  out.reserve(total);
  auto put = [&](const json::Value& v) { out.push_back(take ? std::move(const_cast<json::Value&>(v)) : CopyOf(v)); };
  for (const json::Value& e : a) {
    if (e.is_array()) {
      for (const json::Value& inner : e.as_array()) put(inner);
    } else {
      put(e);
    }
  }
  return Ref::Own(json::Value(std::move(out)));
}

Ref EvalFilter(const Node& n, Ref cur) {
  Ref base = Eval(*n.kids[0], std::move(cur));
  if (!base->is_array()) return Ref();
  const Node& rhs = *n.kids[1];
  const Node& cond = *n.kids[2];
  json::Array out;
  for (const json::Value& e : base->as_array()) {
    if (!Truthy(Eval(cond, Ref::Borrow(e)).get())) continue;
    Ref r = Eval(rhs, base.owned() ? Ref::Own(std::move(const_cast<json::Value&>(e))) : Ref::Borrow(e));
    if (!r->is_null()) out.push_back(std::move(r).Take());
  }
  return Ref::Own(json::Value(std::move(out)));
}

Ref EvalCompare(const Node& n, const Ref& cur) {
  Ref l = Peek(*n.kids[0], cur);
  Ref r = Peek(*n.kids[1], cur);
  switch (n.op) {
    case CmpOp::Eq: return Ref::Bool(l.get() == r.get());
    case CmpOp::Ne: return Ref::Bool(!(l.get() == r.get()));
    default: break;
  }
  // Ordering is defined for numbers only.
  if (!l->is_number() || !r->is_number()) return Ref();
  int c = CompareNumbers(l.get(), r.get());
  switch (n.op) {
    case CmpOp::Lt: return Ref::Bool(c < 0);
    case CmpOp::Le: return Ref::Bool(c <= 0);
    case CmpOp::Gt: return Ref::Bool(c > 0);
    default: return Ref::Bool(c >= 0);
  }
}

Ref EvalMultiList(const Node& n, const Ref& cur) {
  if (cur->is_null()) return Ref();
  json::Array out;
  out.reserve(n.kids.size());
  for (const auto& k : n.kids) out.push_back(Peek(*k, cur).Take());
  return Ref::Own(json::Value(std::move(out)));
}

Ref EvalMultiHash(const Node& n, const Ref& cur) {
  if (cur->is_null()) return Ref();
  json::Object out;
  out.reserve(n.kids.size());
  // Keys were made unique when the expression was compiled.
  for (size_t i = 0; i < n.kids.size(); ++i) out.Append(n.keys[i], Peek(*n.kids[i], cur).Take());
  return Ref::Own(json::Value(std::move(out)));
}

Ref EvalFunction(const Node& n, const Ref& cur) {
  std::vector<Arg> args;
  args.reserve(n.kids.size());
  for (const auto& k : n.kids) {
    if (k->kind == NodeKind::ExpRef) {
      args.push_back(Arg{Ref(), k->kids[0].get()});
    } else {
      args.push_back(Arg{Peek(*k, cur), nullptr});
    }
  }
  return Keep(CallFunction(n, args), cur);
}

}  // namespace

Ref Eval(const Node& n, Ref cur) {
  switch (n.kind) {
    case NodeKind::Identity: return cur;
    case NodeKind::Literal: return Ref::Borrow(n.literal);
    case NodeKind::Field: return EvalField(n, std::move(cur));
    case NodeKind::Subexpr:
    case NodeKind::Pipe: return Eval(*n.kids[1], Eval(*n.kids[0], std::move(cur)));
    case NodeKind::Index: return EvalIndex(n, std::move(cur));
    case NodeKind::Slice: return EvalSlice(n, std::move(cur));
    case NodeKind::Projection: return EvalProjection(n, std::move(cur));
    case NodeKind::ValueProjection: return EvalValueProjection(n, std::move(cur));
    case NodeKind::Flatten: return EvalFlatten(n, std::move(cur));
    case NodeKind::Filter: return EvalFilter(n, std::move(cur));
    case NodeKind::Compare: return EvalCompare(n, cur);
    case NodeKind::Or: {
      Ref l = Peek(*n.kids[0], cur);
      if (Truthy(l.get())) return Keep(std::move(l), cur);
      return Eval(*n.kids[1], std::move(cur));
    }
    case NodeKind::And: {
      Ref l = Peek(*n.kids[0], cur);
      if (!Truthy(l.get())) return Keep(std::move(l), cur);
      return Eval(*n.kids[1], std::move(cur));
    }
    case NodeKind::Not: return Ref::Bool(!Truthy(Peek(*n.kids[0], cur).get()));
    case NodeKind::MultiList: return EvalMultiList(n, cur);
    case NodeKind::MultiHash: return EvalMultiHash(n, cur);
    case NodeKind::Function: return EvalFunction(n, cur);
    case NodeKind::ExpRef:
      Throw(ErrorKind::InvalidType, "an expression reference (&) can only be a function argument", n.pos);
  }
  return Ref();
}

}  // namespace detail

Result<json::Value> Expression::Search(const json::Value& document) const {
  detail::Budget budget{0, GetSearchSettings().max_intermediate_bytes};
  detail::Budget* outer = std::exchange(detail::t_budget, &budget);
  struct Restore {
    detail::Budget* b;
    ~Restore() { detail::t_budget = b; }
  } restore{outer};
  try {
    detail::Ref r = detail::Eval(*root_, detail::Ref::Borrow(document));
    // The result's own copy of a part of the document is the answer, not an intermediate.
    if (!r.owned()) return json::Value(r.get());
    return std::move(r).Take();
  } catch (const detail::Failure& f) {
    return Fail(detail::ToError(f));
  }
}

Result<json::Value> Search(std::string_view expression, const json::Value& document) {
  auto compiled = Compile(expression);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  return compiled->Search(document);
}

}  // namespace tessel::lib::jmespath
