#pragma once
// The `connection` command group: the generated commands of the connections service and the
// pre-run of `connection list` that asks for personal credentials in git-based projects.
#include <optional>
#include <string>
#include <string_view>

#include "plugin/commands/connectionv2/connectionv2_commands.h"

namespace tessel::plugin::commands::connectionv2 {

inline constexpr std::string_view kPersonalCredentials = "personal_credentials";

// The --entity-flags value that `connection list` sends under --userfs: the given flags with
// "personal_credentials" added unless one of its comma-separated items already names that flag
// (bare, or with "+" or "-"); leading commas dropped. Empty optional: leave the value as it is.
std::optional<std::string> WithPersonalCredentials(std::string_view entity_flags);

}  // namespace tessel::plugin::commands::connectionv2
