// What an expression reads of the value it is applied to, found from the expression alone:
// the steps that only go down into a value (fields, indexes, projections) say where their
// result lies, and every step that looks at a value as a whole (a comparison, a function, the
// search's own result) marks that place as read whole. A value an expression builds is made of
// places already marked, so nothing below it needs marking.
#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/jmespath/internal.h"
#include "lib/json/part.h"

namespace tessel::lib::jmespath::detail {

namespace {

// Where a step's result lies in the value the expression was applied to: at one of some places,
// or (list) an array of values that each lie at one of them; nowhere (none) when the step built
// it. A flattening's values lie where its input's elements do, or one level further down.
struct Place {
  std::vector<json::Needs*> at;
  bool list = false;
};

void Use(const Place& p) {
  for (json::Needs* n : p.at) n->whole = true;
}

// The places of the elements of the value at p. Whether each value there is an array is read
// (Needs::each: a value of another kind is then read whole).
std::vector<json::Needs*> Elements(const Place& p) {
  if (p.list) return p.at;
  std::vector<json::Needs*> out;
  out.reserve(p.at.size());
  for (json::Needs* n : p.at) out.push_back(n->Each());
  return out;
}

// A projection's result: the values of `r` collected in an array, nulls left out (so which
// of them are null is read: it decides the array's length and places).
Place Collected(Place r) {
  if (!r.list) {
    for (json::Needs* n : r.at) n->null_read = true;
    r.list = !r.at.empty();
    return r;
  }
  Use(r);
  return {};
}

Place Reach(const Node& n, const Place& cur);

// What the expression is applied to, while its needs are found.
thread_local const json::Needs* t_top = nullptr;

bool IsMember(const json::Needs* n) {
  if (t_top == nullptr) return false;
  for (const auto& [key, m] : t_top->members)
    if (m.get() == n) return true;
  return false;
}

void UseAll(const Node& n, const Place& cur) {
  for (const auto& k : n.kids) Use(Reach(*k, cur));
}

Place ReachFunction(const Node& n, const Place& cur) {
  const std::string_view name = n.fn != nullptr ? n.fn->name : "";
  auto expref = [&](size_t i) -> const Node* {
    return i < n.kids.size() && n.kids[i]->kind == NodeKind::ExpRef ? n.kids[i]->kids[0].get() : nullptr;
  };
  // The functions that apply an expression to each element of an array argument.
  if ((name == "sort_by" || name == "min_by" || name == "max_by") && n.kids.size() == 2 && expref(1) &&
      !expref(0)) {
    Place e{Elements(Reach(*n.kids[0], cur)), false};
    Use(Reach(*expref(1), e));
    e.list = name == "sort_by";
    return e;
  }
  // The length of an array of values found elsewhere is their count: the steps that made the
  // array read all its count depends on (which values are null, which are arrays). Of a member
  // of the value the expression is applied to, it reads the member's elements as reached only:
  // a part keeps a value read element by element whole unless it is an array (json::Needs), and
  // only that value itself, or an element of one of its members, is ever known to be an object
  // (json::OfObject), whose count would then be lost.
  if (name == "length" && n.kids.size() == 1 && !expref(0)) {
    const Place arg = Reach(*n.kids[0], cur);
    if (arg.list) return {};
    for (json::Needs* p : arg.at) {
      if (IsMember(p))
        p->Each();
      else
        p->whole = true;
    }
    return {};
  }
  // Reversed, the elements of an array are where they were; a reversed text is read whole as
  // any value of another kind is (Elements).
  if (name == "reverse" && n.kids.size() == 1 && !expref(0)) return {Elements(Reach(*n.kids[0], cur)), true};
  if (name == "map" && n.kids.size() == 2 && expref(0) && !expref(1)) {
    Use(Reach(*expref(0), {Elements(Reach(*n.kids[1], cur)), false}));
    return {};
  }
  // not_null gives one of its arguments as it is: whether each is null is read, and the one it
  // gives is read where it lies. Built arrays are no null; places of two forms are read whole.
  if (name == "not_null" && std::none_of(n.kids.begin(), n.kids.end(),
                                         [](const auto& k) { return k->kind == NodeKind::ExpRef; })) {
    std::vector<Place> args;
    args.reserve(n.kids.size());
    for (const auto& k : n.kids) args.push_back(Reach(*k, cur));
    Place out;
    bool list = false, one = false, same = true;
    for (const Place& a : args) {
      if (a.at.empty()) continue;
      same = same && (!one || a.list == list);
      list = a.list;
      one = true;
    }
    for (Place& a : args) {
      if (!same) {
        Use(a);
        continue;
      }
      if (!a.list)
        for (json::Needs* p : a.at) p->null_read = true;
      // A place given twice is kept once, so that the places stay as few as the value's own.
      for (json::Needs* p : a.at)
        if (std::find(out.at.begin(), out.at.end(), p) == out.at.end()) out.at.push_back(p);
    }
    if (!same) return {};
    out.list = list;
    return out;
  }
  // Any other: each argument is read whole; an expression argument then reads only within them.
  for (size_t i = 0; i < n.kids.size(); ++i)
    if (const Node* e = expref(i))
      Reach(*e, {});
    else
      Use(Reach(*n.kids[i], cur));
  return {};
}

Place Reach(const Node& n, const Place& cur) {
  switch (n.kind) {
    case NodeKind::Identity: return cur;
    case NodeKind::Literal: return {};
    case NodeKind::Field: {
      // A field of an array is null.
      if (cur.list) return {};
      Place out;
      out.at.reserve(cur.at.size());
      for (json::Needs* p : cur.at) out.at.push_back(p->Member(n.name));
      return out;
    }
    case NodeKind::Subexpr:
    case NodeKind::Pipe: return Reach(*n.kids[1], Reach(*n.kids[0], cur));
    case NodeKind::Index: return {Elements(Reach(*n.kids[0], cur)), false};
    case NodeKind::Slice: return {Elements(Reach(*n.kids[0], cur)), true};
    case NodeKind::Flatten: {
      // An element that is an array gives its own elements, one level down; any other stays.
      Place out{Elements(Reach(*n.kids[0], cur)), true};
      const size_t count = out.at.size();
      for (size_t i = 0; i < count; ++i) {
        json::Needs* down = out.at[i]->Each();
        // Flattened again, a place is met twice: kept once, so that the places stay few.
        if (std::find(out.at.begin(), out.at.end(), down) == out.at.end()) out.at.push_back(down);
      }
      return out;
    }
    case NodeKind::Projection: {
      Place e{Elements(Reach(*n.kids[0], cur)), false};
      return Collected(Reach(*n.kids[1], e));
    }
    case NodeKind::ValueProjection:
      Use(Reach(*n.kids[0], cur));
      Reach(*n.kids[1], {});
      return {};
    case NodeKind::Filter: {
      const Place e{Elements(Reach(*n.kids[0], cur)), false};
      Use(Reach(*n.kids[2], e));
      return Collected(Reach(*n.kids[1], e));
    }
    case NodeKind::Function: return ReachFunction(n, cur);
    case NodeKind::ExpRef: Reach(*n.kids[0], {}); return {};
    case NodeKind::MultiList:
    case NodeKind::MultiHash:
      // A multi-select over null is null.
      if (!cur.list)
        for (json::Needs* p : cur.at) p->null_read = true;
      UseAll(n, cur);
      return {};
    default:
      // Comparisons, logic: each operand is read whole.
      UseAll(n, cur);
      return {};
  }
}

}  // namespace

json::Needs NeedsOf(const Node& n) {
  json::Needs root;
  const json::Needs* outer = std::exchange(t_top, &root);
  Use(Reach(n, {{&root}, false}));
  t_top = outer;
  return root;
}

}  // namespace tessel::lib::jmespath::detail
