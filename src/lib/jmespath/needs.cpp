// What an expression reads of the value it is applied to, found from the expression alone:
// the steps that only go down into a value (fields, indexes, projections) say where their
// result lies, and every step that looks at a value as a whole (a comparison, a function, the
// search's own result) marks that place as read whole. A value an expression builds is made of
// places already marked, so nothing below it needs marking.
#include <string_view>

#include "lib/jmespath/internal.h"
#include "lib/json/part.h"

namespace tessel::lib::jmespath::detail {

namespace {

// Where a step's result lies in the value the expression was applied to: at a place, or (list)
// an array of values that each lie at the place; nowhere (null) when the step built it.
struct Place {
  json::Needs* at = nullptr;
  bool list = false;
};

void Use(Place p) {
  if (p.at != nullptr) p.at->whole = true;
}

// The place of the elements of the value at p.
json::Needs* Elements(Place p) {
  if (p.at == nullptr) return nullptr;
  return p.list ? p.at : p.at->Each();
}

// A projection's result: the values of `r` collected in an array, nulls left out (so which
// of them are null is read: it decides the array's length and places).
Place Collected(Place r) {
  if (r.at != nullptr && !r.list) {
    r.at->null_read = true;
    return {r.at, true};
  }
  Use(r);
  return {};
}

Place Reach(const Node& n, Place cur);

void UseAll(const Node& n, Place cur) {
  for (const auto& k : n.kids) Use(Reach(*k, cur));
}

Place ReachFunction(const Node& n, Place cur) {
  const std::string_view name = n.fn != nullptr ? n.fn->name : "";
  auto expref = [&](size_t i) -> const Node* {
    return i < n.kids.size() && n.kids[i]->kind == NodeKind::ExpRef ? n.kids[i]->kids[0].get() : nullptr;
  };
  // The functions that apply an expression to each element of an array argument.
  if ((name == "sort_by" || name == "min_by" || name == "max_by") && n.kids.size() == 2 && expref(1)) {
    json::Needs* e = Elements(Reach(*n.kids[0], cur));
    Use(Reach(*expref(1), {e, false}));
    return {e, name == "sort_by"};
  }
  // The length of an array of values found elsewhere is their count: none of them is read
  // beyond whether it is null (Collected).
  if (name == "length" && n.kids.size() == 1) {
    const Place arg = Reach(*n.kids[0], cur);
    if (!arg.list) Use(arg);
    return {};
  }
  // Reversed, the elements of an array are where they were; a reversed text is read whole as
  // any text is.
  if (name == "reverse" && n.kids.size() == 1) return {Elements(Reach(*n.kids[0], cur)), true};
  if (name == "map" && n.kids.size() == 2 && expref(0)) {
    json::Needs* e = Elements(Reach(*n.kids[1], cur));
    Use(Reach(*expref(0), {e, false}));
    return {};
  }
  // Any other: each argument is read whole; an expression argument then reads only within them.
  for (size_t i = 0; i < n.kids.size(); ++i)
    if (const Node* e = expref(i))
      Reach(*e, {});
    else
      Use(Reach(*n.kids[i], cur));
  return {};
}

Place Reach(const Node& n, Place cur) {
  switch (n.kind) {
    case NodeKind::Identity: return cur;
    case NodeKind::Literal: return {};
    case NodeKind::Field:
      // A field of an array is null.
      if (cur.at == nullptr || cur.list) return {};
      return {cur.at->Member(n.name), false};
    case NodeKind::Subexpr:
    case NodeKind::Pipe: return Reach(*n.kids[1], Reach(*n.kids[0], cur));
    case NodeKind::Index: return {Elements(Reach(*n.kids[0], cur)), false};
    case NodeKind::Slice: return {Elements(Reach(*n.kids[0], cur)), true};
    // Arrays inside the elements are made whole (json::ParsePart), so the flattened ones are too.
    case NodeKind::Flatten: return {Elements(Reach(*n.kids[0], cur)), true};
    case NodeKind::Projection: {
      json::Needs* e = Elements(Reach(*n.kids[0], cur));
      return Collected(Reach(*n.kids[1], {e, false}));
    }
    case NodeKind::ValueProjection:
      Use(Reach(*n.kids[0], cur));
      Reach(*n.kids[1], {});
      return {};
    case NodeKind::Filter: {
      json::Needs* e = Elements(Reach(*n.kids[0], cur));
      Use(Reach(*n.kids[2], {e, false}));
      return Collected(Reach(*n.kids[1], {e, false}));
    }
    case NodeKind::Function: return ReachFunction(n, cur);
    case NodeKind::ExpRef: Reach(*n.kids[0], {}); return {};
    case NodeKind::MultiList:
    case NodeKind::MultiHash:
      // A multi-select over null is null.
      if (cur.at != nullptr && !cur.list) cur.at->null_read = true;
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
  Use(Reach(n, {&root, false}));
  return root;
}

}  // namespace tessel::lib::jmespath::detail
