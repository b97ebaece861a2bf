#pragma once
// Libraries of the data-integration service, each family in its own section.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "plugin/commands/veljob/commands.h"
#include "plugin/commands/veljob/records.h"
#include "sdk/runtime/operation.h"
#include "sdk/velderv3/velderv3.h"

namespace tessel::plugin::commands::veljob {

// ---- XML schema libraries ----
// The scope's libraries, read in one unpaged request; looked up by folder and name (the asset
// export and the inventory use findLibrary too), deleted by id, and the eight commands.

inline constexpr std::string_view kXMLLibraryType = "vel_xml_schema_library";

using LibArray = std::vector<LibObject>;

// The one listing of every library of the scope.
sdk::runtime::Response<sdk::velderv3::LibraryList> getLibraries(const ContextPtr& ctx, std::string_view project_id,
                                                                std::string_view space_id);

// What a lookup found, and why it found nothing.
struct LibLookup {
  LibArray items;
  std::optional<Error> error;
};
// Empty name and folder: every library in the service's order, named "folder/name" when it has
// a folder, and no error. A name holding "/" that splits into exactly two parts is read as
// folder and name. A name: the one library of that name in that folder (none or "Nil": no
// folder) with its bare name, else the others listed and "Failed to find the XML Library
// <name>". A failed listing: no items and its error; an answer other than 200 lists nothing.
LibLookup findLibrary(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                      std::string_view name, std::string_view folder);

// The sort key of a listed name: the name of "folder/name", else the text before the first "/".
std::string getName(std::string_view name);

// Deletes one library by id; the answer is not read beyond its error.
Status deleteXMLLibrary(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        std::string_view library_id);

}  // namespace tessel::plugin::commands::veljob
