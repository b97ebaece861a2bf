#pragma once
// Projects: the project half of the job tool's scope (getProjectID), every project for the
// commands that walk them all (GetAllProjects), and the three project commands. The listing's
// pages and the lookup by name are lookup.h's (getProjects, findProject).
#include <string>

#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/scope.h"

namespace tessel::plugin::commands::veljob {

// A name: the id becomes the guid of the project of that name (empty when the lookup fails,
// whose error is returned); an id given beside it is ignored. No name: the project is read by
// id and the name becomes its own. Either way an empty name or id at the end is
// "failed to find the project: <name>, id: <id>". `only` (utils::LookupArgs): the name must
// name one project, so called in the failure.
Status getProjectID(const ContextPtr& ctx, std::string& name, std::string& id, std::string_view only = {});

// Every project {ID, Name, CreatedAt}, page after page until a page fails, is empty or is no
// 200 answer; the failed page's error beside what was gathered before it.
OrielList GetAllProjects(const ContextPtr& ctx);

}  // namespace tessel::plugin::commands::veljob
