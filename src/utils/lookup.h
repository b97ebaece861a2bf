#pragma once
// The one rule of a lookup in a listing the service filtered: only a 200 is a listing (a 203 or
// a 204 is no proof of what is there, nor of what is not), and of its entries only one whose key
// is the value asked counts, whatever else the filter let through. A command that deletes or
// changes what it was given would otherwise act on the first entry listed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace tessel::utils {

// "the listing answered <status>"
Error ListingRefused(int64_t status);

// Ok for a listing answered 200; the exchange's own error first, then ListingRefused.
Status CheckListing(int64_t status, const std::optional<Error>& error);

// Whether a listed id names nothing: empty once the blanks at its ends are cut (" " joined into
// a path or a query list names no entry either).
bool NoID(std::string_view id);

// The id of an entry found, to be joined into a path: one listed without an id, or with one
// that names nothing (NoID), is refused ("<what> was listed without its id"), since the path
// would then name the collection and not the entry.
Result<std::string> IdToJoin(const std::optional<std::string>& id, std::string_view what);

// The first entry whose key (`key(entry)`, none for an entry without one) is `wanted`; null
// when none is. An empty `wanted` is no key.
template <class T, class Key>
const T* FirstKeyed(const std::vector<T>& entries, std::string_view wanted, Key&& key) {
  if (wanted.empty()) return nullptr;
  for (const T& e : entries) {
    std::optional<std::string_view> k = key(e);
    if (k && *k == wanted) return &e;
  }
  return nullptr;
}

}  // namespace tessel::utils
