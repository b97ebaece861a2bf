#pragma once
// A document made only as far as a search says it reads it (Expression::Reads), for tests.
#include "lib/json/json.h"
#include "lib/json/part.h"

namespace tessel::lib::jmespath {

// Objects keep only the members read; a list read element by element keeps each element only
// as far as that is read; anything else stays whole; an object nobody reads is empty.
inline json::Value Pruned(const json::Value& v, const json::Needs& need) {
  if (need.whole) return v;
  if (v.is_object()) {
    if (need.each != nullptr) return v;
    json::Object out;
    for (const auto& [key, n] : need.members)
      if (const json::Value* m = v.Find(key)) out.Append(key, Pruned(*m, *n));
    return json::Value(std::move(out));
  }
  if (v.is_array() && need.each != nullptr) {
    json::Array out;
    for (const auto& e : v.as_array()) out.push_back(Pruned(e, *need.each));
    return json::Value(std::move(out));
  }
  return v;
}

}  // namespace tessel::lib::jmespath
