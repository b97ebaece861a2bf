#pragma once
// A document made only as far as a search says it reads it (Expression::Reads), for tests: each
// value made as a held list makes an element's part (json::TakeLeaves, json::FromLeaves), and
// beyond that an array read element by element keeps each element only as far as that is read,
// at any depth, so that a need misplaced anywhere shows.
#include <vector>

#include "lib/json/json.h"
#include "lib/json/part.h"

namespace tessel::lib::jmespath {

json::Value Pruned(const json::Value& v, const json::Needs& need);

namespace pruned_detail {
// The arrays of `part` that `need` reads element by element, pruned so.
inline void Elements(json::Value& part, const json::Needs& need) {
  if (need.whole) return;
  if (need.each != nullptr) {
    if (part.is_array())
      for (json::Value& e : part.as_array()) e = Pruned(e, *need.each);
    return;
  }
  if (!part.is_object()) return;
  for (const auto& [key, n] : need.members)
    if (json::Value* m = part.Find(key)) Elements(*m, *n);
}
}  // namespace pruned_detail

inline json::Value Pruned(const json::Value& v, const json::Needs& need) {
  json::Value copy = v;
  std::vector<json::Value> leaves;
  json::TakeLeaves(&copy, need, leaves);
  json::Value part = json::FromLeaves(leaves.data(), need);
  pruned_detail::Elements(part, need);
  return part;
}

}  // namespace tessel::lib::jmespath
