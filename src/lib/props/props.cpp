/*
 * Keeps named values in one process-wide sorted map behind a reader-writer lock: readers share it,
 * writers hold it alone, and results are copied out so that nothing points into the map once the
 * lock is released. Lookup and LookupAll build on Get and Snapshot and read the environment
 * outside that lock.
 */
#include "lib/props/props.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>

extern char** environ;

namespace tessel::lib::props {
namespace {

struct Store {
  std::shared_mutex mu;
  std::map<std::string, std::string, std::less<>> values;
};

Store& TheStore() {
  static Store* store = new Store();  // never destroyed: readers may run during exit
  return *store;
}

bool HasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::optional<std::string> Get(std::string_view name) {
  Store& s = TheStore();
  std::shared_lock lock(s.mu);
  auto it = s.values.find(name);
  if (it == s.values.end()) return std::nullopt;
  return it->second;
}

void Set(std::string_view name, std::string_view value) {
  Store& s = TheStore();
  std::unique_lock lock(s.mu);
  s.values.insert_or_assign(std::string(name), std::string(value));
}

void Unset(std::string_view name) {
  Store& s = TheStore();
  std::unique_lock lock(s.mu);
  auto it = s.values.find(name);
  if (it != s.values.end()) s.values.erase(it);
}

void Clear() {
  Store& s = TheStore();
  std::unique_lock lock(s.mu);
  s.values.clear();
}

Entries Snapshot(std::string_view prefix) {
  Store& s = TheStore();
  std::shared_lock lock(s.mu);
  Entries out;
  // Names with a common prefix are neighbours in the sorted map, so the walk may stop at the first
  // mismatch; an empty prefix takes every entry.
  for (auto it = s.values.lower_bound(prefix); it != s.values.end() && HasPrefix(it->first, prefix); ++it)
    out.emplace_back(it->first, it->second);
  return out;
}

std::optional<std::string> Lookup(std::string_view name) {
  // Presence decides, not content: a name stored with an empty value still hides the environment.
  if (auto v = Get(name)) return v;
  // getenv needs a terminated string, which a view does not promise.
  const char* e = std::getenv(std::string(name).c_str());
  if (e == nullptr) return std::nullopt;
  return std::string(e);
}

Entries LookupAll(std::string_view prefix) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = entry.substr(0, eq);
    if (!HasPrefix(name, prefix)) continue;
    merged.emplace(std::string(name), std::string(entry.substr(eq + 1)));
  }
  // Must follow the environment pass, because insert_or_assign is what lets stored values win.
  for (auto& [k, v] : Snapshot(prefix)) merged.insert_or_assign(k, v);
  return Entries(merged.begin(), merged.end());
}

}  // namespace tessel::lib::props
