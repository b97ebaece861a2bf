#include "plugin/commands/veljob/frame/scope.h"

#include <fmt/format.h>

#include "core/context.h"
#include "lib/text/quote.h"
#include "plugin/commands/veljob/frame/projects.h"
#include "plugin/commands/veljob/frame/spaces.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {

Scope ResolveScope(std::string& project, std::string& project_id, std::string& space, std::string& space_id,
                   Utilities& u, Prologue prologue) {
  if (prologue == Prologue::kConfirm) u.ConfirmRunningCommand();
  // The prologue runs on the command's own task, before any other starts.
  const ContextPtr ctx = core::Context::Background();
  Scope scope;
  // With no space named, the project's lookup words the failure (an empty id fails its check).
  if (!project.empty() || !project_id.empty() || (space.empty() && space_id.empty())) {
    u.HandleError(getProjectID(ctx, project, project_id), "Error running veljob: Finding Project");
    scope.ProjectID = project_id;
  } else {
    u.HandleError(getSpaceID(ctx, space, space_id), "Error running veljob: Finding Space");
    scope.SpaceID = space_id;
  }
  return scope;
}

Status CheckJoinedIds(std::span<const std::string> ids) {
  for (const std::string& id : ids)
    if (id.find(',') != std::string::npos)
      return Fail(fmt::format("the id {} holds \",\", which would name more than one", lib::text::QuoteShown(id)));
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
