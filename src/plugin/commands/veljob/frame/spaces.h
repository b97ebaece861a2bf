#pragma once
// Spaces: the space half of the job tool's scope (getSpaceID), the full listing (findSpace
// with an empty name), one space by id (GetSpace), and the four space commands.
#include <memory>
#include <string>

#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "sdk/runtime/operation.h"

namespace tessel::sdk::spacev2 {
struct SpaceResource;
struct SpaceResources;
}  // namespace tessel::sdk::spacev2

namespace tessel::plugin::commands::veljob {

// One page of the listing: `limit` the VelderLimit page size, `start` the token (sent also
// when empty).
sdk::runtime::Response<sdk::spacev2::SpaceResources> getSpaces(const ContextPtr& ctx, const std::string& start);

// A name: the one space of that name {Name, ID, CreatedAt}, else "Failed to find the space
// with name '<name>'". An empty name: every space, page by page, with the error of a page that
// failed beside what was gathered before it.
OrielList findSpace(const ContextPtr& ctx, const std::string& name);

// Both texts made to name one space: the id, when given, decides; else the one space of the
// name. The name then becomes the space's own. Both empty is refused before any request.
Status getSpaceID(const ContextPtr& ctx, std::string& name, std::string& id);

sdk::runtime::Response<sdk::spacev2::SpaceResource> GetSpace(const ContextPtr& ctx, const std::string& id);

}  // namespace tessel::plugin::commands::veljob
