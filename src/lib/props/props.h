#pragma once
// In-process property store. Values that activation "exports" live here instead of the process
// environment, so no thread ever races setenv and no child process inherits them. Readers
// consult the store first and the real environment second.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessel::lib::props {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The store alone.
std::optional<std::string> Get(std::string_view name);
void Set(std::string_view name, std::string_view value);
void Unset(std::string_view name);
// Entries whose names begin with the prefix (letter case must match), sorted by name.
Entries Snapshot(std::string_view prefix = {});
void Clear();

// The store, then the process environment.
std::optional<std::string> Lookup(std::string_view name);
// Store entries and environment entries whose names begin with the prefix; a store entry hides
// the environment entry of the same name. Sorted by name.
Entries LookupAll(std::string_view prefix = {});

}  // namespace tessel::lib::props
