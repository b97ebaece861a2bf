#pragma once
// Libraries of the data-integration service, each family in its own section.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/commands.h"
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
// Every library in the service's order, named "folder/name" when it has a folder, and no error.
// A failed listing: no items and its error; an answer other than 200 lists nothing.
LibLookup ListLibraries(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id);
// One library by name: a name holding "/" that splits into exactly two parts is read as folder
// and name. The one library of that name in that folder (none or "Nil": no folder) with its
// bare name, else the others listed and "Failed to find the XML Library <name>"; an empty name
// (also after the split) matches none. A failed listing: no items and its error.
// `only` (utils::LookupArgs): the name must name one library of the folder, so called in the
// failure; empty: the first of the name is the one.
LibLookup findLibrary(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                      std::string_view name, std::string_view folder, std::string_view only = {});

// The sort key of a listed name: the name of "folder/name", else the text before the first "/".
std::string getName(std::string_view name);

// Deletes one library by id; the answer is not read beyond its error.
Status deleteXMLLibrary(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        std::string_view library_id);

// ---- Java libraries ----

// The last element of a jar's path: lib/util.core.jar gives util.core.jar.
std::string JarBaseName(std::string_view path);
// The base name up to its first ".": util.core.jar gives util, ".x.jar" gives "".
std::string JarShortName(std::string_view path);

// A file's bytes in standard padded base64, read and encoded in blocks whose length is a
// multiple of 3 so the raw file is never held beside its text.
Result<std::string> EncodeFileBase64(const std::string& path);

// ---- User-defined function libraries ----

// Return types and aliases by function name, from "name=type[,alias]" definitions.
struct FuncParams {
  std::map<std::string, std::string> return_types;
  std::map<std::string, std::string> aliases;
};
// The file's lines first (trimmed, blank and "#" lines skipped), then the values, each replacing
// an earlier definition of the same key as a whole. An unreadable file is reported on standard
// output and read as empty; it never fails.
FuncParams readFuncParams(const std::vector<std::string>& values, const std::string& file_name);

// A library file's base name without its last three characters (the ".so"); a base name too
// short to hold them is refused.
Result<std::string> LibraryFileStem(std::string_view path);
// The stem with "lib" in front unless it begins so: myfuncs.so gives libmyfuncs.
Result<std::string> LibraryName(std::string_view path);

}  // namespace tessel::plugin::commands::veljob
