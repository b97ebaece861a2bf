#pragma once
// The scope of a command: from --space-id, --project-id or --catalog-id, else --oriel-scope,
// else ORIEL_SCOPE. The scope flags select (lib::cli::SelectionCheck): given empty or blank they
// are refused, never read as not given, --oriel-scope judged unquoted and trimmed; a scope path
// without its id is refused too. A scope named by a flag marked `scope` (a name the command
// resolves itself) keeps the path and ORIEL_SCOPE out as an id does.
#include <optional>
#include <span>
#include <string_view>

#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "sdk/common/orielpath/orielpath.h"

namespace tessel::plugin::commands {

struct OrielScopeFlag {
  std::string_view flag;  // "space-id"
  std::string_view kind;  // "space"
};

// In order of precedence.
std::span<const OrielScopeFlag> OrielScopeFlags();

inline constexpr std::string_view kScopeRequiredAnnotation = "velorin_tessel_oriel_scope_required";

Result<std::optional<sdk::common::orielpath::OrielScope>> extractOrielScope(lib::cli::Command& command,
                                                                           const lib::cli::Args& args);

// Gives the scope option matching the path's scope type the path's id (marked as given) and
// takes the other scope options out of the command's option set.
Status SetScopeFlagValue(lib::cli::Command& command, const sdk::common::orielpath::OrielPath* path);

}  // namespace tessel::plugin::commands
