#pragma once
// The `space` command group: the generated commands of the spaces service and their
// wrappers (space list's longer time-out, the patches made from single
// fields by space update and space member update, the waits of create and delete, and
// `space wait`).
#include <chrono>
#include <vector>

#include "plugin/commands/spacev2/spacev2_commands.h"
#include "utils/table_fields.h"

namespace tessel::plugin::commands::spacev2 {

// The client time-out while `space list` fetches one page; a setting for tests.
inline std::chrono::milliseconds spaceListTimeout{std::chrono::seconds(120)};
// How long a deleted space may still read "active" before `space delete` fails; a setting for
// tests. A platform can take a while to pick a deletion up.
inline std::chrono::milliseconds spaceDeleteActiveBound{std::chrono::minutes(5)};

// Table columns of space members, and of the members of the legacy interface.
std::vector<utils::TableField> MemberResourceFields();
std::vector<utils::TableField> Kestrelv4MemberResourceFields();

}  // namespace tessel::plugin::commands::spacev2
