#pragma once
// The benchmark's data: a list of records of about ten fields (texts, integers, a double, a
// flag, a nested object and a list), generated deterministically.
#include <string>

#include "lib/json/json.h"

namespace tessel::bench {

inline json::Value MakeRecords(int n) {
  json::Array list;
  list.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    json::Object owner;
    owner.Append("id", "u-" + std::to_string(i % 977));
    owner.Append("email", "user" + std::to_string(i % 977) + "@example.com");
    owner.Append("role", i % 3 == 0 ? "admin" : "viewer");
    json::Object r;
    r.Append("id", "3f2a9c1e-" + std::to_string(100000 + i));
    r.Append("name", "record " + std::to_string(i));
    r.Append("description", "A d\xc3\xa9j\xc3\xa0-vu record with <markup> & \"quotes\", number " + std::to_string(i));
    r.Append("version", i % 50);
    r.Append("size_bytes", int64_t{123456789012} + i);
    r.Append("score", i * 0.25 + 0.1);
    r.Append("active", i % 2 == 0);
    r.Append("created_at", "2024-05-17T08:30:00.000Z");
    r.Append("owner", std::move(owner));
    r.Append("tags", json::Array{"alpha", "beta", json::Value("t" + std::to_string(i % 10))});
    list.push_back(std::move(r));
  }
  return json::Value(std::move(list));
}

}  // namespace tessel::bench
