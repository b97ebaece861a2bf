#pragma once
// The `space` command group: the generated commands of the spaces service and their
// wrappers (space list's hidden --name and longer time-out, the patches made from single
// fields by space update and space member update, the waits of create and delete, and
// `space wait`).
#include <chrono>
#include <vector>

#include "plugin/commands/spacev2/spacev2_commands.h"
#include "utils/table_fields.h"

namespace tessel::plugin::commands::spacev2 {

// The client time-out while `space list` fetches one page; a setting for tests.
inline std::chrono::milliseconds spaceListTimeout{std::chrono::seconds(120)};

// Table columns of space members, and of the members of the legacy interface.
std::vector<utils::TableField> MemberResourceFields();
std::vector<utils::TableField> Kestrelv4MemberResourceFields();

}  // namespace tessel::plugin::commands::spacev2
