#pragma once
// The find command: a resource path, completed from flags and ORIEL_SCOPE, looked up through
// the client facade when it does not already carry the ids, printed resolved (and on request
// with the found object).
#include <memory>
#include <string>

#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "plugin/commands/groups.h"

namespace tessel::plugin::commands {

struct FindCommandRunner {
  std::string OrielPath;  // --oriel-path
  std::string ResourceType;
  std::string AssetType;
  std::string Name;
  bool IncludeResult = false;
  bool IgnoreErrors = false;
  SharedUtils* utils = nullptr;
};

// Runs the command over the runner's values; every failure ends it through HandleError.
void RunFindCommand(FindCommandRunner& runner);

// The path text with --asset-type and --name added as query parameters (keys sorted), unless
// the path has fewer than two segments; a value that differs from the path's own fails.
Result<std::string> addQueryParamsToOrielPath(const std::string& text, const std::string& asset_type,
                                              const std::string& name, std::string* failure_context);

std::unique_ptr<lib::cli::Command> GetFindCommand(const GroupSpec& spec, SharedUtils& u);

}  // namespace tessel::plugin::commands
