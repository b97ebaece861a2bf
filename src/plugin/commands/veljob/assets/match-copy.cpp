// copy-match-spec: the service copies a match specification; the copy is printed.
#include <fmt/format.h>

#include "core/context.h"
#include "lib/io/stdio.h"
#include "plugin/commands/veljob/frame/assets.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/veljob_commands_assets.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {

Status RunMatchSpecCopy(MatchSpecCopyCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const auto ctx = core::Context::Background();
  std::string id = runner.ID;
  if (id.empty()) {
    auto found = findAsset(ctx, scope.ProjectID, scope.SpaceID, runner.Name, "vel_match_specification");
    if (!found) u.Fail(found.error(), "Error finding Match Specification ID");
    id = found->ID;
  }
  auto copied = copyAsset(ctx, scope.ProjectID, scope.SpaceID, id);
  u.HandleError(copied.error, "Error copying Match Specification");
  if (!copied.result) u.Fail(Error("the service returned no copy"), "Failed to marshal Match Specification");
  (void)lib::io::Print(utils::IndentedJSON(*copied.result) + "\n");
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
