#pragma once
// The scope a job-tool command works in: a project (by name or id) or else a space (by id or
// name), resolved once before the command's work. Every scoped command calls ResolveScope.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/frame/printing.h"

namespace tessel::plugin::commands::veljob {

// A list gathered page by page, with the error of the page that ended the walk (none when the
// walk ran to its end).
struct OrielList {
  utils::OrielArray items;
  std::optional<Error> error;
  bool not_found = false;  // the error says only that the name is not there
};

// The resolved scope: ProjectID when the command works in a project, else SpaceID.
struct Scope {
  std::string ProjectID;
  std::string SpaceID;
};

enum class Prologue { kConfirm, kNoConfirm };

// Prints the "..." of ConfirmRunningCommand (unless kNoConfirm), then resolves the project
// (getProjectID, a name winning over an id) when a project name or id is given or no space
// is, else the space (getSpaceID, an id winning over a name). The four texts are updated in
// place. A failure ends the command under "Error running veljob: Finding Project" or
// "Error running veljob: Finding Space".
Scope ResolveScope(std::string& project, std::string& project_id, std::string& space, std::string& space_id,
                   Utilities& u, Prologue prologue = Prologue::kConfirm);

// The same over a runner holding the scope flags' fields and its utilities.
template <class Runner>
Scope ResolveScope(Runner& runner, Prologue prologue = Prologue::kConfirm) {
  return ResolveScope(runner.Project, runner.ProjectID, runner.Space, runner.SpaceID, *runner.utils, prologue);
}

// Puts the scope on a request's options: project_id when the project id is not empty, else
// space_id.
template <class Options>
void SetScope(Options& options, std::string_view project_id, std::string_view space_id) {
  if (!project_id.empty())
    options.ProjectID = std::string(project_id);
  else
    options.SpaceID = std::string(space_id);
}
template <class Options>
void SetScope(Options& options, const Scope& scope) {
  SetScope(options, scope.ProjectID, scope.SpaceID);
}

// Ids a request carries as one comma-joined list: one holding "," would name others as well, so
// such an id (the service's own, too) is refused before the request.
Status CheckJoinedIds(std::span<const std::string> ids);

}  // namespace tessel::plugin::commands::veljob
