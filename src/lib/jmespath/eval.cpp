// Tree-walking evaluator. Values of the document are borrowed all the way down; only the
// values a step builds (projections, multi-selects, function results) are owned.
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
// The running count of the search on this thread (searches do not nest). The bound grows
// with the document's text: a multiple of it, at least the setting. The document is measured
// only when the setting is passed; elements of a held document's lists count as they are made.
struct Budget {
  size_t used = 0;
  size_t floor = 0;
  size_t per_byte = 0;
  size_t limit = 0;
  const json::Value* document = nullptr;  // measured once, when needed
  size_t text = 0;                         // text bytes of the document measured or made so far

  size_t Grown() const { return std::max(floor, per_byte * text); }
};
thread_local Budget* t_budget = nullptr;

size_t Measure(const json::Value& v);
}  // namespace

void Charge(size_t bytes) {
  Budget* b = t_budget;
  if (b == nullptr) return;
  b->used += bytes;
  if (b->used <= b->limit) return;
  if (b->document != nullptr) b->text += Measure(*std::exchange(b->document, nullptr));
  b->limit = std::max(b->limit, b->Grown());
  if (b->used > b->limit)
    throw Failure{ErrorKind::InvalidValue,
                  fmt::format("the query's intermediate results exceed the limit of {} bytes", b->limit), std::nullopt,
                  true};
}

namespace {
void Made(const json::Value& element) {
  if (Budget* b = t_budget) b->text += Measure(element);
}
}  // namespace

namespace {
// About the bytes of v's compact JSON text (numbers count as 8), counted until `cap` is
// passed: what is built is bounded in the unit the answer came in.
size_t Walk(const json::Value& v, size_t cap) {
  auto leaf = [](const json::Value& x) -> size_t {
    switch (x.type()) {
      case json::Type::Null: return 4;
      case json::Type::Bool: return 5;
      case json::Type::String: return x.as_string().size() + 2;
      default: return 8;
    }
  };
  if (!v.is_array() && !v.is_object()) return leaf(v);
  // Iterative, so that a deep document cannot exhaust the stack here.
  size_t total = 0;
  std::vector<const json::Value*> todo{&v};
  while (!todo.empty()) {
    const json::Value* x = todo.back();
    todo.pop_back();
    switch (x->type()) {
      case json::Type::Array:
        total += 2 + x->as_array().size();
        for (const auto& e : x->as_array()) todo.push_back(&e);
        break;
      case json::Type::Object:
        total += 2;
        for (const auto& [k, e] : x->as_object()) {
          total += k.size() + 4;
          todo.push_back(&e);
        }
        break;
      default: total += leaf(*x); break;
    }
    if (total > cap) break;
  }
  return total;
}

size_t Measure(const json::Value& v) { return Walk(v, SIZE_MAX); }
}  // namespace

size_t CopyCost(const json::Value& v) {
  // Stop walking a huge value once it alone is over what the bound can grow to.
  size_t cap = SIZE_MAX;
  if (const Budget* b = t_budget; b != nullptr && b->document == nullptr) cap = std::max(b->limit, b->Grown());
  return Walk(v, cap);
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
  // Exact, kept texts included, as equality is; a NaN sorts with what it meets.
  const std::partial_ordering c = json::CompareNumbers(a, b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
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

// The elements a step goes over: those of an array, in its order or reversed (a step over
// `reverse(list)` takes the list's own elements backwards instead of a reversed copy).
struct Items {
  const json::Array& a;
  bool reversed;
  size_t size() const { return a.size(); }
  const json::Value& operator[](size_t i) const { return a[reversed ? a.size() - 1 - i : i]; }
};

Ref IndexOf(const Node& n, Ref base, bool reversed) {
  if (!base->is_array()) return Ref();
  const Items a{base->as_array(), reversed};
  int64_t size = static_cast<int64_t>(a.size());
  int64_t i = n.index < 0 ? n.index + size : n.index;
  if (i < 0 || i >= size) return Ref();
  return base.Part(a[static_cast<size_t>(i)]);
}

struct SliceBounds {
  int64_t start, stop, step;
};
SliceBounds BoundsOf(const Node& n, int64_t size) {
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
  return {clamp(n.start, step < 0 ? size - 1 : 0), clamp(n.stop, step < 0 ? -1 : size), step};
}

// Calls visit(i) for each index of the slice, in order.
template <class Visit>
void EachInSlice(const SliceBounds& b, Visit&& visit) {
  for (int64_t i = b.start; b.step > 0 ? i < b.stop : i > b.stop;) {
    visit(static_cast<size_t>(i));
    if (__builtin_add_overflow(i, b.step, &i)) break;
  }
}

Ref SliceOf(const Node& n, Ref base, bool reversed) {
  if (!base->is_array()) return Ref();
  const Items a{base->as_array(), reversed};
  json::Array out;
  bool take = base.owned();
  EachInSlice(BoundsOf(n, static_cast<int64_t>(a.size())), [&](size_t i) {
    const json::Value& e = a[i];
    out.push_back(take ? std::move(const_cast<json::Value&>(e)) : CopyOf(e));
  });
  return Ref::Own(json::Value(std::move(out)));
}

// An element for a step over the elements of a list: moved out of an owned list, borrowed
// from a borrowed one.
Ref ElementOf(Ref& base, const json::Value& e) {
  return base.owned() ? Ref::Own(std::move(const_cast<json::Value&>(e))) : Ref::Borrow(e);
}

// Applies `rhs` to each element `each` yields, leaving out null results. An element the step
// does not keep is never copied.
template <class Each>
Ref Project(size_t size_hint, Each&& each, const Node& rhs) {
  json::Array out;
  out.reserve(size_hint);
  each([&](Ref e) {
    Ref r = Eval(rhs, std::move(e));
    if (!r->is_null()) out.push_back(std::move(r).Take());
  });
  return Ref::Own(json::Value(std::move(out)));
}

// Keeps the elements whose condition holds, then applies `rhs` to each of them.
template <class Each>
Ref Select(Each&& each, const Node& rhs, const Node& cond) {
  json::Array out;
  each([&](Ref e) {
    if (!Truthy(Eval(cond, Ref::Borrow(e.get())).get())) return;
    Ref r = Eval(rhs, std::move(e));
    if (!r->is_null()) out.push_back(std::move(r).Take());
  });
  return Ref::Own(json::Value(std::move(out)));
}

Ref ProjectionOf(const Node& n, Ref base, bool reversed) {
  if (!base->is_array()) return Ref();
  const Items a{base->as_array(), reversed};
  return Project(
      a.size(),
      [&](auto&& visit) {
        for (size_t i = 0; i < a.size(); ++i) visit(ElementOf(base, a[i]));
      },
      *n.kids[1]);
}

Ref ValueProjectionOf(const Node& n, Ref base) {
  if (!base->is_object()) return Ref();
  const json::Object& o = base->as_object();
  return Project(
      o.size(),
      [&](auto&& visit) {
        for (const auto& [key, e] : o) visit(ElementOf(base, e));
      },
      *n.kids[1]);
}

Ref FlattenOf(Ref base, bool reversed) {
  if (!base->is_array()) return Ref();
  const Items a{base->as_array(), reversed};
  bool take = base.owned();
  size_t total = 0;
  for (const json::Value& e : a.a) total += e.is_array() ? e.as_array().size() : 1;
  json::Array out;
  out.reserve(total);
  auto put = [&](const json::Value& v) { out.push_back(take ? std::move(const_cast<json::Value&>(v)) : CopyOf(v)); };
  for (size_t i = 0; i < a.size(); ++i) {
    const json::Value& e = a[i];
    if (e.is_array()) {
      for (const json::Value& inner : e.as_array()) put(inner);
    } else {
      put(e);
    }
  }
  return Ref::Own(json::Value(std::move(out)));
}

Ref FilterOf(const Node& n, Ref base, bool reversed) {
  if (!base->is_array()) return Ref();
  const Items a{base->as_array(), reversed};
  return Select(
      [&](auto&& visit) {
        for (size_t i = 0; i < a.size(); ++i) visit(ElementOf(base, a[i]));
      },
      *n.kids[1], *n.kids[2]);
}

// The steps that work on the value of their first kid (`base`), its elements reversed if so.
Ref StepOf(const Node& n, Ref base, bool reversed = false) {
  switch (n.kind) {
    case NodeKind::Index: return IndexOf(n, std::move(base), reversed);
    case NodeKind::Slice: return SliceOf(n, std::move(base), reversed);
    case NodeKind::Projection: return ProjectionOf(n, std::move(base), reversed);
    case NodeKind::ValueProjection: return ValueProjectionOf(n, std::move(base));
    case NodeKind::Flatten: return FlattenOf(std::move(base), reversed);
    default: return FilterOf(n, std::move(base), reversed);
  }
}

// The argument of `reverse(x)`, when `n` is that call.
const Node* ReversedOf(const Node& n) {
  if (n.kind != NodeKind::Function || n.fn == nullptr || std::string_view(n.fn->name) != "reverse" ||
      n.kids.size() != 1 || n.kids[0]->kind == NodeKind::ExpRef)
    return nullptr;
  return n.kids[0].get();
}

// The key expression of `sort_by(x, &key)`, when `n` is that call.
const Node* SortedOf(const Node& n) {
  if (n.kind != NodeKind::Function || n.fn == nullptr || std::string_view(n.fn->name) != "sort_by" ||
      n.kids.size() != 2 || n.kids[0]->kind == NodeKind::ExpRef || n.kids[1]->kind != NodeKind::ExpRef)
    return nullptr;
  return n.kids[1]->kids[0].get();
}

// A step over `reverse(x)`: over x's elements backwards where x is an array; else over what
// the function gives (a reversed text, or its error).
Ref StepOverReversed(const Node& n, const Node& call, const Node& arg, Ref cur) {
  Ref base = Peek(arg, cur);
  if (base->is_array()) return Keep(StepOf(n, std::move(base), true), cur);
  std::vector<Arg> args;
  args.push_back(Arg{std::move(base), nullptr});
  return StepOf(n, Keep(CallFunction(call, args), cur));
}

Ref EvalCompare(const Node& n, const Ref& cur) {
  Ref l = Peek(*n.kids[0], cur);
  Ref r = Peek(*n.kids[1], cur);
  switch (n.op) {
    case CmpOp::Eq: return Ref::Bool(l.get() == r.get());
    case CmpOp::Ne: return Ref::Bool(!(l.get() == r.get()));
    default: break;
  }
  // Ordering is defined for numbers only; nothing orders against a NaN.
  if (!l->is_number() || !r->is_number()) return Ref();
  const std::partial_ordering c = json::CompareNumbers(l.get(), r.get());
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

// A held list of the document, or a stretch of it in some order: element j is the list's
// element start + j * step, or where the list is shown sorted, the element at that place of
// `order`.
struct View {
  const json::Value* list;
  int64_t start;
  int64_t step;
  size_t count;
  std::shared_ptr<const std::vector<size_t>> order;
  size_t Pos(size_t j) const {
    const auto k = static_cast<size_t>(start + static_cast<int64_t>(j) * step);
    return order != nullptr ? (*order)[k] : k;
  }
};

// The views a built result holds in place of the lists they show, each standing in it as a
// one-element array that no reading of JSON makes (a number kept as a text that is no number),
// so that moves and copies of it keep it. The writers make its elements as they reach them.
class ViewArrays : public json::LazyArrays {
 public:
  explicit ViewArrays(const json::LazyArrays& lazy) : lazy_(lazy) {}

  json::Value StandIn(const View& v) {
    views_.push_back(v);
    json::Array a;
    a.emplace_back(json::RawNumber{fmt::format("{}{}", kMark, views_.size() - 1)});
    return json::Value(std::move(a));
  }
  bool empty() const { return views_.empty(); }
  const View* Find(const json::Value& array) const {
    if (!array.is_array() || array.as_array().size() != 1) return nullptr;
    const json::Value& e = array.as_array().front();
    if (e.type() != json::Type::RawNumber) return nullptr;
    const std::string& t = e.as_raw_number();
    if (t.empty() || t.front() != kMark) return nullptr;
    const size_t i = std::stoul(t.substr(1));
    return i < views_.size() ? &views_[i] : nullptr;
  }

  size_t Size(const json::Value& array) const override {
    const View* v = Find(array);
    return v != nullptr ? v->count : lazy_.Size(array);
  }
  json::Value At(const json::Value& array, size_t i) const override {
    const View* v = Find(array);
    return v != nullptr ? lazy_.At(*v->list, v->Pos(i)) : lazy_.At(array, i);
  }
  json::Value Part(const json::Value& array, size_t i, const json::Needs& need) const override {
    const View* v = Find(array);
    return v != nullptr ? lazy_.Part(*v->list, v->Pos(i), need) : lazy_.Part(array, i, need);
  }
  const json::Value* Lend(const json::Value& array, size_t i, const json::Needs& need) const override {
    const View* v = Find(array);
    return v != nullptr ? lazy_.Lend(*v->list, v->Pos(i), need) : lazy_.Lend(array, i, need);
  }
  bool MakesObjects(const json::Value& array) const override {
    const View* v = Find(array);
    return lazy_.MakesObjects(v != nullptr ? *v->list : array);
  }

  // `root` with every view in it made.
  void Fill(json::Value& root) const {
    std::vector<json::Value*> todo{&root};
    while (!todo.empty()) {
      json::Value* x = todo.back();
      todo.pop_back();
      if (const View* v = Find(*x)) {
        json::Array out;
        out.reserve(v->count);
        for (size_t j = 0; j < v->count; ++j) out.push_back(lazy_.At(*v->list, v->Pos(j)));
        *x = json::Value(std::move(out));
      } else if (x->is_array()) {
        for (json::Value& e : x->as_array()) todo.push_back(&e);
      } else if (x->is_object()) {
        for (auto& [k, e] : x->as_object()) todo.push_back(&e);
      }
    }
  }

 private:
  static constexpr char kMark = '\x01';
  const json::LazyArrays& lazy_;
  std::vector<View> views_;
};

namespace {

// What reads a value whole (made on first use: nothing runs at the program's start).
const json::Needs& WholeNeed() {
  static const json::Needs whole{.whole = true};
  return whole;
}

// The steps that apply their first kid to the value they are applied to.
bool Chained(NodeKind kind) {
  switch (kind) {
    case NodeKind::Subexpr:
    case NodeKind::Pipe:
    case NodeKind::Index:
    case NodeKind::Slice:
    case NodeKind::Projection:
    case NodeKind::ValueProjection:
    case NodeKind::Flatten:
    case NodeKind::Filter: return true;
    default: return false;
  }
}

// A document whose large lists are made one element at a time (json::LazyArrays): the steps
// that go over such a list element by element (projections, filters, flattening, slices and
// indexes of it, and what follows them) run on each element as it is made and let it go
// unless they keep it. Any other expression sees the document with its lists in place.
class HeldDocument {
 public:
  HeldDocument(const json::Value& doc, const json::LazyArrays& lazy)
      : doc_(doc), lazy_(lazy), views_(std::make_shared<ViewArrays>(lazy)) {}

  // What the whole search reads of the document (NeedsOf its expression), before it runs.
  void Read(json::Needs reads) {
    reads_ = std::move(reads);
    // The elements of a list of objects are read as objects.
    if (reads_.whole || !doc_.is_object()) return;
    for (auto& [key, n] : reads_.members)
      if (const json::Value* v = doc_.Find(key); v != nullptr && n->each != nullptr && Count(*v) > 0)
        *n->each = ElementNeed(*v, *n->each);
  }

  // The result of `n` where it goes into the search's result as it is (the whole expression,
  // an element of a multi-select placed so, an argument a passing function gives back): a held
  // list it gives whole or in part stands in it as a view, made only as it is written; what
  // reads no held list runs on the document as it is. Nothing when `n` reads a held list
  // otherwise.
  std::optional<Ref> Placed(const Node& n) const {
    if (auto v = ViewOf(n, true)) {
      if (v->count == 0) return Ref::Own(json::Value::MakeArray());
      return Ref::Own(views_->StandIn(*v));
    }
    // An operand or argument that is not placed so is taken as the held document gives it.
    auto item = [&](const Node& k) -> std::optional<Ref> {
      if (auto r = Placed(k)) return r;
      return Operand(k);
    };
    switch (n.kind) {
      case NodeKind::MultiList: {
        if (doc_.is_null()) return Ref();
        json::Array out;
        out.reserve(n.kids.size());
        for (const auto& k : n.kids) {
          auto r = item(*k);
          if (!r) return std::nullopt;
          out.push_back(std::move(*r).Take());
        }
        return Ref::Own(json::Value(std::move(out)));
      }
      case NodeKind::MultiHash: {
        if (doc_.is_null()) return Ref();
        json::Object out;
        out.reserve(n.kids.size());
        for (size_t i = 0; i < n.kids.size(); ++i) {
          auto r = item(*n.kids[i]);
          if (!r) return std::nullopt;
          out.Append(n.keys[i], std::move(*r).Take());
        }
        return Ref::Own(json::Value(std::move(out)));
      }
      case NodeKind::Function: {
        if (!Passes(n)) return std::nullopt;
        std::vector<Arg> args;
        args.reserve(n.kids.size());
        for (const auto& k : n.kids) {
          auto r = item(*k);
          if (!r) return std::nullopt;
          args.push_back(Arg{std::move(*r), nullptr});
        }
        return CallFunction(n, args);
      }
      case NodeKind::Subexpr:
      case NodeKind::Pipe:
        if (n.kids[1]->kind == NodeKind::Identity) return Placed(*n.kids[0]);  // piped through @
        return std::nullopt;
      default: return std::nullopt;
    }
  }
  // The views standing in what Placed gave, if any.
  std::shared_ptr<const ViewArrays> Views() const {
    if (views_->empty()) return nullptr;
    return views_;
  }
  // Whether applying `n` can fail: an expression reference can, and a function can unless what
  // is known of its arguments fits it (MayFail). `top`: `n` is applied to the document, whose
  // held lists are arrays and whose other members are known.
  bool Quiet(const Node& n, bool top = true) const {
    if (n.kind == NodeKind::ExpRef) return false;
    if (n.kind == NodeKind::Function) {
      if (n.fn == nullptr) return false;
      std::vector<Known> known;
      known.reserve(n.kids.size());
      for (const auto& k : n.kids) {
        // An expression argument is applied to other values (elements).
        const bool expref = k->kind == NodeKind::ExpRef;
        if (!Quiet(expref ? *k->kids[0] : *k, top && !expref)) return false;
        known.push_back(expref ? Known{.expref = true} : KnownOf(*k, top));
      }
      return !MayFail(*n.fn, known);
    }
    for (size_t i = 0; i < n.kids.size(); ++i) {
      // A chained step applies its first kid to its own value, the others to what that gives.
      if (!Quiet(*n.kids[i], top && (i == 0 || !Chained(n.kind)))) return false;
    }
    return true;
  }

  // Whether `n` gives a held list as a view (no sorted one) and cannot fail.
  bool QuietView(const Node& n) const { return ViewOf(n).has_value() && Quiet(n); }

  // The held list itself, when `r` stands for all of it in its order.
  const json::Value* WholeList(const Ref& r) const {
    const View* v = views_->Find(r.get());
    if (v == nullptr || v->order != nullptr || v->start != 0 || v->step != 1 || v->count != Count(*v->list))
      return nullptr;
    return v->list;
  }

  // The result of `n` on the document, when `n` is one of the steps above over one of its lists.
  // `top`: `n` is the whole expression, so a part of the document it names is the result as it
  // lies, its list still held.
  std::optional<Ref> Eval(const Node& n, bool top = false) const {
    switch (n.kind) {
      case NodeKind::Identity:
        if (top) return Ref::Borrow(doc_);
        return std::nullopt;
      case NodeKind::Subexpr:
      case NodeKind::Pipe: {
        if (n.kind == NodeKind::Pipe && IsLengthOfCurrent(*n.kids[1]))
          if (auto count = CountOf(*n.kids[0])) return count;
        auto left = Eval(*n.kids[0]);
        if (!left) return std::nullopt;
        return detail::Eval(*n.kids[1], std::move(*left));
      }
      case NodeKind::Field:
        if (auto list = List(n)) {
          if (top) return Ref::Borrow(*list->list);
          return AllOf(*list);
        }
        // Only the document's own members are made later, so any other member is whole.
        if (const json::Value* v = doc_.Find(n.name)) return Ref::Borrow(*v);
        return Ref();
      case NodeKind::Index:
        if (auto list = List(*n.kids[0])) {
          const auto size = static_cast<int64_t>(list->count);
          const int64_t i = n.index < 0 ? n.index + size : n.index;
          if (i < 0 || i >= size) return Ref();
          return Ref::Own(At(*list, static_cast<size_t>(i)));
        }
        // An index of a filter of a held list keeps only the element it takes, and reads only
        // as far as it (from the end where it counts from there) where the filter cannot fail
        // on what it would skip.
        if (n.kids[0]->kind == NodeKind::Filter) {
          const Node& f = *n.kids[0];
          if (auto list = List(*f.kids[0])) {
            const bool back = n.index < 0;
            const uint64_t at = back ? static_cast<uint64_t>(-(n.index + 1)) : static_cast<uint64_t>(n.index);
            Ref out;
            if (!Quiet(*f.kids[2], false) || !Quiet(*f.kids[1], false)) {
              // Every element is read in the list's order, so that the first failure is the
              // search's, as over the whole document.
              uint64_t kept = 0;
              EachKept(*list, f, false, [&](Ref r) {
                if (!back && kept == at) out = Ref::Own(std::move(r).Take());
                ++kept;
                return true;
              });
              if (!back || at >= kept) return out;
            }
            uint64_t skip = at;
            EachKept(*list, f, back, [&](Ref r) {
              if (skip-- > 0) return true;
              out = Ref::Own(std::move(r).Take());
              return false;
            });
            return out;
          }
        }
        break;
      case NodeKind::Filter:
        if (auto list = List(*n.kids[0])) {
          json::Array out;
          EachKept(*list, n, false, [&](Ref r) {
            out.push_back(std::move(r).Take());
            return true;
          });
          return Ref::Own(json::Value(std::move(out)));
        }
        break;
      case NodeKind::Projection: {
        const Node& left = *n.kids[0];
        json::Needs need = NeedsOf(*n.kids[1]);
        if (auto list = List(left)) {
          need = ElementNeed(*list->list, need);
          return Project(list->count, [&](auto&& visit) { Each(*list, need, visit); }, *n.kids[1]);
        }
        if (left.kind == NodeKind::Flatten) {
          // An element that is an array is spread: it is made whole, as its elements' part is
          // the projection's need, not its own.
          if (auto list = List(*left.kids[0])) {
            if (!lazy_.MakesObjects(*list->list)) need.whole = true;
            need = ElementNeed(*list->list, need);
            return Project(
                list->count,
                [&](auto&& visit) {
                  Each(*list, need, [&](Ref e) {
                    if (!e->is_array()) return visit(std::move(e));
                    for (const json::Value& inner : e->as_array()) visit(e.Part(inner));
                  });
                },
                *n.kids[1]);
          }
        }
        if (left.kind == NodeKind::Slice) {
          if (auto list = List(*left.kids[0])) {
            need = ElementNeed(*list->list, need);
            return Project(
                list->count,
                [&](auto&& visit) {
                  EachInSlice(BoundsOf(left, static_cast<int64_t>(list->count)),
                              [&](size_t i) { visit(Ref::Own(Part(*list, i, need))); });
                },
                *n.kids[1]);
          }
        }
        break;
      }
      case NodeKind::Function: {
        if (n.fn == nullptr) return std::nullopt;
        // The length of a held list is its count: no element is made.
        const std::string_view name = n.fn->name;
        if (name == "length" && n.kids.size() == 1) {
          if (auto list = List(*n.kids[0])) return Ref::Own(json::Value(static_cast<int64_t>(list->count)));
          if (auto count = CountOf(*n.kids[0])) return count;
        } else if ((name == "max_by" || name == "min_by") && n.kids.size() == 2 &&
                   n.kids[0]->kind != NodeKind::ExpRef && n.kids[1]->kind == NodeKind::ExpRef) {
          // The keys are read element by element and only the best is kept; then that element
          // is made as far as the search reads the list's elements.
          if (auto list = List(*n.kids[0])) {
            // An empty view has no best element: null, as an empty list has.
            if (list->count == 0) return Ref();
            ExtremeKey keys(n, name == "max_by" ? 1 : -1);
            size_t best = 0;
            EachKey(*list, *n.kids[1]->kids[0], [&](size_t j, const json::Value& key) {
              if (keys.Add(key)) best = j;
            });
            return Ref::Own(Part(*list, best, ElementReads(list->key)));
          }
        } else if (auto list = List(n)) {
          return AllOf(*list);  // reversed, sorted or passed on
        }
        // Any other call: its arguments as the held document gives them.
        std::vector<Arg> args;
        args.reserve(n.kids.size());
        for (const auto& k : n.kids) {
          if (k->kind == NodeKind::ExpRef) {
            args.push_back(Arg{Ref(), k->kids[0].get()});
            continue;
          }
          auto v = Operand(*k);
          if (!v) return std::nullopt;
          args.push_back(Arg{std::move(*v), nullptr});
        }
        return CallFunction(n, args);
      }
      case NodeKind::MultiList:
      case NodeKind::MultiHash: {
        if (doc_.is_null()) return Ref();
        std::vector<Ref> values;
        values.reserve(n.kids.size());
        for (const auto& k : n.kids) {
          auto v = Operand(*k);
          if (!v) return std::nullopt;
          values.push_back(std::move(*v));
        }
        if (n.kind == NodeKind::MultiHash) {
          json::Object out;
          out.reserve(values.size());
          for (size_t i = 0; i < values.size(); ++i) out.Append(n.keys[i], std::move(values[i]).Take());
          return Ref::Own(json::Value(std::move(out)));
        }
        json::Array out;
        out.reserve(values.size());
        for (Ref& v : values) out.push_back(std::move(v).Take());
        return Ref::Own(json::Value(std::move(out)));
      }
      case NodeKind::Slice:
      case NodeKind::ValueProjection:
      case NodeKind::Flatten: break;
      default: return std::nullopt;
    }
    // A step over the result of a step that went over a list.
    auto base = Eval(*n.kids[0]);
    if (!base) return std::nullopt;
    return StepOf(n, std::move(*base));
  }

  // `need` of an element of the held list `list`: an element known to be an object has no
  // elements to read.
  json::Needs ElementNeed(const json::Value& list, const json::Needs& need) const {
    if (lazy_.MakesObjects(list)) return json::OfObject(need);
    json::Needs copy;
    copy.Merge(need);
    return copy;
  }

  // What the whole search reads of each element of the document's list `key`.
  const json::Needs& ElementReads(const std::string& key) const {
    const json::Needs* of = reads_.whole ? nullptr : reads_.Find(key);
    return of != nullptr && !of->whole && of->each != nullptr ? *of->each : WholeNeed();
  }

  // The document with its lists in place, their elements made as far as the search reads them.
  json::Value Whole() const {
    const json::Needs& need = reads_;
    if (!doc_.is_object()) return CopyOf(doc_);
    json::Object out;
    out.reserve(doc_.as_object().size());
    for (const auto& [key, v] : doc_.as_object()) {
      const size_t count = Count(v);
      const json::Needs* of = need.whole ? &WholeNeed() : need.Find(key);
      // A list nobody names is never read: an expression that reaches it otherwise reads the
      // document whole.
      if (count == 0 || of == nullptr) {
        out.Append(key, v);
        continue;
      }
      static const json::Needs kUnread;
      const json::Needs& each = of->whole ? WholeNeed() : of->each != nullptr ? *of->each : kUnread;
      json::Array list;
      list.reserve(count);
      const HeldList held{{&v, 0, 1, count}, key};
      for (size_t i = 0; i < count; ++i) list.push_back(Part(held, i, each));
      out.Append(key, json::Value(std::move(list)));
    }
    return json::Value(std::move(out));
  }

 private:
  // A list of the document as it is held, or the same reversed or sorted (`reverse(list)`,
  // `sort_by(list, &key)`): steps over it take its elements in that order, made one at a time.
  struct HeldList : View {
    const std::string& key;
  };
  // An element of a held list, counted towards the document's size.
  json::Value At(const HeldList& l, size_t i) const {
    json::Value v = lazy_.At(*l.list, l.Pos(i));
    Counted(*l.list, v);
    return v;
  }
  // The document's size is its lists' text made once: a search that goes over a list again
  // counts only its first pass.
  void Counted(const json::Value& list, const json::Value& element) const {
    auto it = std::find_if(made_.begin(), made_.end(), [&](const auto& m) { return m.first == &list; });
    if (it == made_.end()) it = made_.insert(made_.end(), {&list, 0});
    if (it->second++ < Count(list)) Made(element);
  }
  // The same, made as far as `need` reads it.
  json::Value Part(const HeldList& l, size_t i, const json::Needs& need) const {
    return Make(*l.list, l.Pos(i), need);
  }
  json::Value Make(const json::Value& list, size_t pos, const json::Needs& need) const {
    json::Value v = need.whole ? lazy_.At(list, pos) : lazy_.Part(list, pos, need);
    Counted(list, v);
    return v;
  }
  // The list's elements in its order, each made as far as the search reads them.
  Ref AllOf(const HeldList& l) const {
    const json::Needs& need = ElementReads(l.key);
    json::Array out;
    out.reserve(l.count);
    for (size_t i = 0; i < l.count; ++i) out.push_back(Part(l, i, need));
    return Ref::Own(json::Value(std::move(out)));
  }
  size_t Count(const json::Value& v) const { return v.is_array() && v.as_array().empty() ? lazy_.Size(v) : 0; }
  // The held list `n` gives, whole or in part, in its order or another (ViewOf); else nothing.
  std::optional<HeldList> List(const Node& n) const {
    auto v = ViewOf(n, true);
    if (!v) return std::nullopt;
    const std::string& key = KeyOf(v->list);
    return HeldList{std::move(*v), key};
  }
  // The document's key of its member `list`.
  const std::string& KeyOf(const json::Value* list) const {
    for (const auto& [key, v] : doc_.as_object())
      if (&v == list) return key;
    static const std::string kNone;
    return kNone;
  }
  // Each element made as far as `need` reads it: lent by the list where it holds it so (the
  // steps copy what they keep of it), else made.
  template <class Visit>
  void Each(const HeldList& l, const json::Needs& need, Visit&& visit) const {
    for (size_t i = 0; i < l.count; ++i) {
      const json::Value* lent = need.whole ? nullptr : lazy_.Lend(*l.list, l.Pos(i), need);
      visit(lent != nullptr ? Ref::Borrow(*lent) : Ref::Own(Part(l, i, need)));
    }
  }

  // The held list `n` gives as it is, whole or in part, when it gives one: the list, `reverse`,
  // `sort_by` or `to_array` of a view, a slice of one, a view projected or flattened onto itself (where its
  // elements are objects, so that none is dropped or spread), a view piped through @. `sort`:
  // the order of a sorted view is found (its keys made, a type error of them thrown); without
  // it, only whether `n` gives a view, and its count, are.
  std::optional<View> ViewOf(const Node& n, bool sort = false) const {
    switch (n.kind) {
      case NodeKind::Field: {
        const json::Value* v = doc_.Find(n.name);
        const size_t count = v != nullptr ? Count(*v) : 0;
        if (count == 0) return std::nullopt;
        return View{v, 0, 1, count};
      }
      case NodeKind::Function: {
        if (const Node* expr = SortedOf(n)) {
          auto v = ViewOf(*n.kids[0], sort);
          if (!v) return std::nullopt;
          return View{v->list, 0, 1, v->count, sort ? Sorted(*v, n, *expr) : nullptr};
        }
        // An array is its own `to_array`.
        if (n.fn != nullptr && std::string_view(n.fn->name) == "to_array" && n.kids.size() == 1 &&
            n.kids[0]->kind != NodeKind::ExpRef)
          return ViewOf(*n.kids[0], sort);
        // `not_null` gives its first argument that is no null: a view after nulls, where the
        // arguments after it cannot fail.
        if (Passes(n) && std::string_view(n.fn->name) == "not_null") {
          size_t i = 0;
          while (i < n.kids.size()) {
            const Known k = KnownOf(*n.kids[i], true);
            if (k.value == nullptr || !k.value->is_null()) break;
            ++i;
          }
          if (i == n.kids.size() || !ViewOf(*n.kids[i])) return std::nullopt;
          for (size_t j = i + 1; j < n.kids.size(); ++j)
            if (!Quiet(*n.kids[j])) return std::nullopt;
          return ViewOf(*n.kids[i], sort);
        }
        if (ReversedOf(n) == nullptr) return std::nullopt;
        auto v = ViewOf(*n.kids[0], sort);
        if (!v) return std::nullopt;
        if (v->count > 0) v->start += static_cast<int64_t>(v->count - 1) * v->step;
        v->step = -v->step;
        return v;
      }
      case NodeKind::Slice: {
        auto v = ViewOf(*n.kids[0], sort);
        if (!v) return std::nullopt;
        return SliceOfView(*v, n);
      }
      case NodeKind::Projection: {
        if (n.kids[1]->kind != NodeKind::Identity) return std::nullopt;
        const Node* left = n.kids[0].get();
        if (left->kind == NodeKind::Flatten) left = left->kids[0].get();
        auto v = ViewOf(*left, sort);
        if (!v || !lazy_.MakesObjects(*v->list)) return std::nullopt;
        return v;
      }
      case NodeKind::Subexpr:
      case NodeKind::Pipe:
        if (n.kids[1]->kind == NodeKind::Identity) return ViewOf(*n.kids[0], sort);
        if (n.kids[0]->kind == NodeKind::Identity) return ViewOf(*n.kids[1], sort);
        return std::nullopt;
      default: return std::nullopt;
    }
  }
  std::optional<View> SliceOfView(const View& v, const Node& n) const {
    const SliceBounds b = BoundsOf(n, static_cast<int64_t>(v.count));
    const uint64_t stride = b.step > 0 ? static_cast<uint64_t>(b.step) : static_cast<uint64_t>(-(b.step + 1)) + 1;
    uint64_t count = 0;
    if (b.step > 0 && b.start < b.stop) count = (static_cast<uint64_t>(b.stop - b.start) - 1) / stride + 1;
    if (b.step < 0 && b.start > b.stop) count = (static_cast<uint64_t>(b.start - b.stop) - 1) / stride + 1;
    if (count == 0) return View{v.list, 0, 1, 0};
    int64_t step = 1;
    if (count > 1 && __builtin_mul_overflow(v.step, b.step, &step)) return std::nullopt;
    return View{v.list, v.start + b.start * v.step, step, static_cast<size_t>(count), v.order};
  }

  // The places in the list of the view's elements, in the order `call`, sort_by(view, &expr),
  // gives them: only their keys are kept, each element made only as far as `expr` reads it.
  std::shared_ptr<const std::vector<size_t>> Sorted(const View& v, const Node& call, const Node& expr) const {
    SortKeys keys(call, v.count);
    EachKey(v, expr, [&](size_t, const json::Value& key) { keys.Add(key); });
    std::vector<size_t> order = keys.Order();
    for (size_t& j : order) j = v.Pos(j);
    return std::make_shared<const std::vector<size_t>>(std::move(order));
  }

  // visit(r) for the value the filter `f`'s right side gives of each element of `l` its
  // condition keeps, nulls left out, in the list's order or (`back`) from its end, until visit
  // gives false. Elements are made as far as the whole search reads the list's elements; where
  // that is all of them, those the condition drops only as far as it reads them.
  template <class Visit>
  void EachKept(const HeldList& l, const Node& f, bool back, Visit&& visit) const {
    const json::Needs cond = ElementNeed(*l.list, NeedsOf(*f.kids[2]));
    const json::Needs& kept = ElementReads(l.key);
    const bool cond_first = kept.whole && !cond.whole;
    for (size_t k = 0; k < l.count; ++k) {
      const size_t i = back ? l.count - 1 - k : k;
      Ref e;
      if (cond_first) {
        if (!Truthy(detail::Eval(*f.kids[2], Ref::Own(Part(l, i, cond))).get())) continue;
        e = Ref::Own(Part(l, i, kept));
      } else {
        const json::Value* lent = kept.whole ? nullptr : lazy_.Lend(*l.list, l.Pos(i), kept);
        e = lent != nullptr ? Ref::Borrow(*lent) : Ref::Own(Part(l, i, kept));
        if (!Truthy(detail::Eval(*f.kids[2], Ref::Borrow(e.get())).get())) continue;
      }
      Ref r = detail::Eval(*f.kids[1], std::move(e));
      if (!r->is_null() && !visit(std::move(r))) return;
    }
  }
  // How many values `n` gives, where it is a filter of a held list: none of them is kept.
  std::optional<Ref> CountOf(const Node& n) const {
    if (n.kind != NodeKind::Filter) return std::nullopt;
    auto list = List(*n.kids[0]);
    if (!list) return std::nullopt;
    int64_t count = 0;
    EachKept(*list, n, false, [&](Ref) {
      ++count;
      return true;
    });
    return Ref::Own(json::Value(count));
  }
  static bool IsLengthOfCurrent(const Node& n) {
    return n.kind == NodeKind::Function && n.fn != nullptr && std::string_view(n.fn->name) == "length" &&
           n.kids.size() == 1 && n.kids[0]->kind == NodeKind::Identity;
  }

  // visit(j, key) for the key `expr` gives of each element j of the view, in the view's order,
  // each element made only as far as `expr` reads it.
  template <class Visit>
  void EachKey(const View& v, const Node& expr, Visit&& visit) const {
    const json::Needs need = ElementNeed(*v.list, NeedsOf(expr));
    for (size_t j = 0; j < v.count; ++j) {
      const json::Value* lent = need.whole ? nullptr : lazy_.Lend(*v.list, v.Pos(j), need);
      Ref e = lent != nullptr ? Ref::Borrow(*lent) : Ref::Own(Make(*v.list, v.Pos(j), need));
      visit(j, detail::Eval(expr, std::move(e)).get());
    }
  }

  // What is known of `k` as a function's argument (`top`: applied to the document).
  Known KnownOf(const Node& k, bool top) const {
    if (k.kind == NodeKind::Literal) return Known{.value = &k.literal};
    if (!top) return {};
    if (ViewOf(k)) return Known{.array = true};
    if (k.kind == NodeKind::Field && doc_.is_object()) {
      const json::Value* v = doc_.Find(k.name);
      if (v == nullptr) return Known{.value = &Ref::Null()};
      if (Count(*v) == 0) return Known{.value = v};
    }
    return {};
  }

  // The functions that give back one of their arguments as it is, chosen by its kind alone
  // (a view is a non-null array).
  static bool Passes(const Node& n) {
    if (n.fn == nullptr) return false;
    const std::string_view name = n.fn->name;
    if (name != "not_null" && name != "to_array") return false;
    for (const auto& k : n.kids)
      if (k->kind == NodeKind::ExpRef) return false;
    return true;
  }
  // Whether `n` reads one of the held lists, which the document holds only as empty arrays.
  bool ReadsHeld(const Node& n) const {
    if (!doc_.is_object()) return false;
    const json::Needs need = NeedsOf(n);
    for (const auto& [key, v] : doc_.as_object())
      if (Count(v) > 0 && (need.whole || need.Find(key) != nullptr)) return true;
    return false;
  }
  // `n`'s value over the document: on the held road where it reads a held list (nothing where
  // that road cannot take it), else over the document as it is.
  // A value built from a held list counts as the copy of the document's values the plain
  // search makes of it.
  std::optional<Ref> Operand(const Node& n) const {
    if (!ReadsHeld(n)) return detail::Eval(n, Ref::Borrow(doc_));
    auto r = Eval(n);
    if (r && r->owned()) Charge(CopyCost(r->get()));
    return r;
  }

  const json::Value& doc_;
  const json::LazyArrays& lazy_;
  json::Needs reads_;
  std::shared_ptr<ViewArrays> views_;
  mutable std::vector<std::pair<const json::Value*, size_t>> made_;  // elements made of each list
};


// ---- operands taken out of the multi-selects built for them ----

// Whether every operand of the multi-select `m` but the one at `but` is quiet over the document.
bool OthersQuiet(const Node& m, size_t but, const HeldDocument& held) {
  for (size_t i = 0; i < m.kids.size(); ++i)
    if (i != but && !held.Quiet(*m.kids[i])) return false;
  return true;
}

using NodePtr = std::unique_ptr<Node>;

NodePtr Clone(const Node& n) {
  auto c = std::make_unique<Node>();
  c->kind = n.kind;
  c->pos = n.pos;
  c->depth = n.depth;
  c->name = n.name;
  c->literal = n.literal;
  c->index = n.index;
  c->start = n.start;
  c->stop = n.stop;
  c->step = n.step;
  c->op = n.op;
  c->fn = n.fn;
  c->keys = n.keys;
  c->kids.reserve(n.kids.size());
  for (const auto& k : n.kids) c->kids.push_back(Clone(*k));
  return c;
}

NodePtr NullAt(size_t pos) {
  auto n = std::make_unique<Node>();
  n->kind = NodeKind::Literal;
  n->pos = pos;
  return n;
}

// Whether `n` builds a multi-select only to take one operand of it: `[a, b][1]`, `{k: a}.k…`,
// `[a, b] | [1]…`, `{k: a} | k…`.
bool TakesOperand(const Node& n) {
  if (n.kind == NodeKind::Index) return n.kids[0]->kind == NodeKind::MultiList;
  if (n.kind == NodeKind::Pipe)
    return n.kids[0]->kind == NodeKind::MultiList || n.kids[0]->kind == NodeKind::MultiHash;
  return n.kind == NodeKind::Subexpr && n.kids[0]->kind == NodeKind::MultiHash;
}

// The operand of the multi-list `m` an index takes; m.kids.size() where it has none.
size_t Taken(const Node& m, int64_t index) {
  const auto size = static_cast<int64_t>(m.kids.size());
  const int64_t i = index < 0 ? index + size : index;
  return i >= 0 && i < size ? static_cast<size_t>(i) : m.kids.size();
}

// The operand of the multi-hash `h` a member step takes; h.kids.size() where it has none.
size_t Taken(const Node& h, const std::string& name) {
  return static_cast<size_t>(std::find(h.keys.begin(), h.keys.end(), name) - h.keys.begin());
}

// `slot` with the operand it takes in place of the multi-select, where the others cannot fail
// (so that nothing but their values is lost): true when it was so taken. Only over the
// document, which is no null, of which a multi-select is never null.
bool TakeOperand(NodePtr& slot, const HeldDocument& held) {
  Node& n = *slot;
  if (n.kind == NodeKind::Index && n.kids[0]->kind == NodeKind::MultiList) {
    Node& m = *n.kids[0];
    const size_t at = Taken(m, n.index);
    if (!OthersQuiet(m, at, held)) return false;
    slot = at < m.kids.size() ? std::move(m.kids[at]) : NullAt(n.pos);
    return true;
  }
  const bool hash = n.kids.size() == 2 && n.kids[0]->kind == NodeKind::MultiHash;
  const bool piped = n.kind == NodeKind::Pipe && (hash || n.kids[0]->kind == NodeKind::MultiList);
  if (!piped && !(n.kind == NodeKind::Subexpr && hash)) return false;
  // The right side's first step takes the operand, which stands in that step's place: a member
  // of the multi-hash, or (after a pipe) an index of the multi-list.
  Node& m = *n.kids[0];
  NodePtr* step = nullptr;
  NodePtr* first = &n.kids[1];
  while (Chained((*first)->kind)) {
    step = first;
    first = &(*first)->kids[0];
  }
  size_t at = 0;
  if (hash && (*first)->kind == NodeKind::Field) {
    at = Taken(m, (*first)->name);
    step = first;
  } else if (piped && !hash && (*first)->kind == NodeKind::Identity && step != nullptr &&
             (*step)->kind == NodeKind::Index) {
    at = Taken(m, (*step)->index);
  } else {
    return false;
  }
  if (!OthersQuiet(m, at, held)) return false;
  *step = at < m.kids.size() ? std::move(m.kids[at]) : NullAt((*step)->pos);
  slot = std::move(n.kids[1]);
  return true;
}

// ---- the right side of a pipe applied to the view on its left ----

// How many times `n` reads, as `@`, the value it is applied to (a field of it is not counted).
size_t CurrentReads(const Node& n) {
  if (n.kind == NodeKind::Identity) return 1;
  if (Chained(n.kind)) return CurrentReads(*n.kids[0]);
  size_t count = 0;
  if (n.kind != NodeKind::ExpRef)
    for (const auto& k : n.kids)
      if (k->kind != NodeKind::ExpRef) count += CurrentReads(*k);
  return count;
}

// Whether the held road takes `n` with a view in place of its `@`: no comparison, logic step
// or unknown function reads it (the held road leaves those to the search over the whole
// document, where the view made before the pipe was all it needed).
bool TakesView(const Node& n) {
  switch (n.kind) {
    case NodeKind::Compare:
    case NodeKind::Or:
    case NodeKind::And:
    case NodeKind::Not: return CurrentReads(n) == 0;
    case NodeKind::Function:
      if (n.fn == nullptr) return CurrentReads(n) == 0;
      break;
    default: break;
  }
  if (Chained(n.kind)) return TakesView(*n.kids[0]);
  if (n.kind != NodeKind::ExpRef)
    for (const auto& k : n.kids)
      if (k->kind != NodeKind::ExpRef && !TakesView(*k)) return false;
  return true;
}

// `left` in place of the `@` of the tree in `slot` that stands for the value it is applied to;
// a field of that value, a list, is null.
void PutIn(NodePtr& slot, const Node& left) {
  Node& n = *slot;
  if (n.kind == NodeKind::Identity) {
    slot = Clone(left);
    return;
  }
  if (n.kind == NodeKind::Field) {
    slot = NullAt(n.pos);
    return;
  }
  if (Chained(n.kind)) {
    PutIn(n.kids[0], left);
  } else if (n.kind != NodeKind::ExpRef) {
    for (auto& k : n.kids)
      if (k->kind != NodeKind::ExpRef) PutIn(k, left);
  }
  n.depth = 1;
  for (const auto& k : n.kids) n.depth = std::max(n.depth, k->depth + 1);
}

// `slot`, a pipe whose left side is a held list as a view that cannot fail, as its right side
// applied to that view in place (`resources[] | length(@)` is `length(resources[])`), so that
// the list is read as the right side reads it instead of made first: true when it was so
// taken. Only where the right side reads the view once, and no deeper than an expression may be.
bool PipedView(NodePtr& slot, const HeldDocument& held) {
  Node& n = *slot;
  if (n.kind != NodeKind::Pipe || !held.QuietView(*n.kids[0])) return false;
  const Node& right = *n.kids[1];
  if (CurrentReads(right) > 1 || !TakesView(right) || right.depth + n.kids[0]->depth > kMaxDepth) return false;
  NodePtr left = std::move(n.kids[0]);
  NodePtr taken = std::move(n.kids[1]);
  PutIn(taken, *left);
  slot = std::move(taken);
  return true;
}

// TakeOperand at every node of the tree in `slot` that is applied to the value the tree is.
bool TakeOperands(NodePtr& slot, const HeldDocument& held) {
  Node& n = *slot;
  bool taken = false;
  if (Chained(n.kind)) {
    taken = TakeOperands(n.kids[0], held);
  } else if (n.kind == NodeKind::Function || n.kind == NodeKind::MultiList || n.kind == NodeKind::MultiHash ||
             n.kind == NodeKind::Compare || n.kind == NodeKind::Or || n.kind == NodeKind::And ||
             n.kind == NodeKind::Not) {
    for (auto& k : n.kids)
      if (k->kind != NodeKind::ExpRef) taken = TakeOperands(k, held) || taken;
  }
  if (!TakeOperand(slot, held) && !PipedView(slot, held)) return taken;
  TakeOperands(slot, held);
  return true;
}

bool AnyTaken(const Node& n) {
  if (TakesOperand(n) || n.kind == NodeKind::Pipe) return true;
  for (const auto& k : n.kids)
    if (AnyTaken(*k)) return true;
  return false;
}

// The expression `root` as it applies to the held document, an object, with the multi-selects
// built only to take one operand of them taken apart and the pipes after a view applied to it
// in place; null where it has none.
std::shared_ptr<const Node> Selected(const Node& root, const HeldDocument& held) {
  if (!AnyTaken(root)) return nullptr;
  NodePtr copy = Clone(root);
  if (!TakeOperands(copy, held)) return nullptr;
  return copy;
}

}  // namespace

Ref Eval(const Node& n, Ref cur) {
  switch (n.kind) {
    case NodeKind::Identity: return cur;
    case NodeKind::Literal: return Ref::Borrow(n.literal);
    case NodeKind::Field: return EvalField(n, std::move(cur));
    case NodeKind::Subexpr:
    case NodeKind::Pipe: return Eval(*n.kids[1], Eval(*n.kids[0], std::move(cur)));
    case NodeKind::Index:
    case NodeKind::Slice:
    case NodeKind::Projection:
    case NodeKind::ValueProjection:
    case NodeKind::Flatten:
    case NodeKind::Filter:
      if (const Node* arg = ReversedOf(*n.kids[0])) return StepOverReversed(n, *n.kids[0], *arg, std::move(cur));
      return StepOf(n, Eval(*n.kids[0], std::move(cur)));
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

namespace {
// Copies `v`, the lists of `lazy` in it made: they are the document's own members, so `v` is
// one of them or the document.
json::Value Filled(const json::Value& v, const json::LazyArrays& lazy) {
  auto fill = [&](const json::Value& x) {
    const size_t count = x.is_array() && x.as_array().empty() ? lazy.Size(x) : 0;
    if (count == 0) return x;
    json::Array out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) out.push_back(lazy.At(x, i));
    return json::Value(std::move(out));
  };
  if (!v.is_object()) return fill(v);
  json::Object out;
  out.reserve(v.as_object().size());
  for (const auto& [key, x] : v.as_object()) out.Append(key, fill(x));
  return json::Value(std::move(out));
}
}  // namespace

json::Value Found::Take() && {
  if (part_ == nullptr) {
    if (views_ != nullptr) static_cast<const detail::ViewArrays&>(*views_).Fill(built_);
    return std::move(built_);
  }
  if (lazy_ != nullptr) return Filled(*part_, *lazy_);
  // A part of the document made for the search is this one's own.
  if (input_ != nullptr) return std::move(const_cast<json::Value&>(*part_));
  return *part_;
}

template <class Run>
Result<Found> Expression::Guarded(const json::Value& document, const json::LazyArrays* lazy, Run&& run) {
  const SearchSettings& settings = GetSearchSettings();
  detail::Budget budget{.floor = settings.max_intermediate_bytes,
                        .per_byte = settings.per_document_byte,
                        .limit = settings.max_intermediate_bytes,
                        .document = &document};
  detail::Budget* outer = std::exchange(detail::t_budget, &budget);
  struct Restore {
    detail::Budget* b;
    ~Restore() { detail::t_budget = b; }
  } restore{outer};
  try {
    Found found;
    detail::Ref r = run(found);
    // A part of the document is the answer, not an intermediate: it is referred to.
    if (!r.owned()) {
      found.part_ = &r.get();
      if (found.input_ == nullptr) found.lazy_ = lazy;
    } else {
      found.built_ = std::move(r).Take();
    }
    return found;
  } catch (const detail::Failure& f) {
    return Fail(detail::ToError(f));
  }
}

Result<Found> Expression::Apply(const json::Value& document) const {
  return Guarded(document, nullptr, [&](Found&) { return detail::Eval(*root_, detail::Ref::Borrow(document)); });
}

Result<Found> Expression::Apply(const json::Value& document, const json::LazyArrays& lazy) const {
  return Guarded(document, &lazy, [&](Found& found) {
    // Over a document that is an object, a multi-select built to take one operand of it is that
    // operand, and a pipe after a view is its right side over the view, so that a held list
    // there is read as the list itself is. The result may be one of its literals.
    detail::HeldDocument held(document, lazy);
    found.query_ = document.is_object() ? detail::Selected(*root_, held) : nullptr;
    const detail::Node& root = found.query_ != nullptr ? *found.query_ : *root_;
    held.Read(detail::NeedsOf(root));
    try {
      if (auto r = held.Placed(root)) {
        if (const json::Value* list = held.WholeList(*r)) return detail::Ref::Borrow(*list);
        found.views_ = held.Views();
        return std::move(*r);
      }
      if (auto r = held.Eval(root, true)) return std::move(*r);
    } catch (const detail::Failure& f) {
      // Past the bound, which counts the document only as far as it was made: the search over
      // the whole document decides.
      if (!f.bound) throw;
    }
    // The whole document is the search's input, not an intermediate result; a result that is
    // a part of it is referred to there. The count starts again, as over any document.
    detail::Budget* b = std::exchange(detail::t_budget, nullptr);
    auto whole = std::make_unique<json::Value>(held.Whole());
    detail::t_budget = b;
    b->document = whole.get();
    b->text = 0;
    b->used = 0;
    b->limit = b->floor;
    detail::Ref r = detail::Eval(root, detail::Ref::Borrow(*whole));
    if (!r.owned()) found.input_ = std::move(whole);
    return r;
  });
}

Result<json::Value> Expression::Search(const json::Value& document) const {
  auto found = Apply(document);
  if (!found) return std::unexpected(std::move(found.error()));
  return std::move(*found).Take();
}

Result<json::Value> Expression::Search(const json::Value& document, const json::LazyArrays& lazy) const {
  auto found = Apply(document, lazy);
  if (!found) return std::unexpected(std::move(found.error()));
  return std::move(*found).Take();
}

json::Needs Expression::Reads() const { return detail::NeedsOf(*root_); }

Result<json::Value> Search(std::string_view expression, const json::Value& document) {
  auto compiled = Compile(expression);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  return compiled->Search(document);
}

}  // namespace tessel::lib::jmespath
