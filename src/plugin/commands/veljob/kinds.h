#pragma once
// The asset kinds of the job tool: one constant row per asset type, with what the commands of a
// kind read: its display name, the catalog type of its fast path, its lookup by name, the
// page-size variable of its listing, and its titles and texts. A leaf of api/veljob.yaml names
// its kind (`kind: build_stage`) and its run function gets the row, so that one shape function
// serves every kind of that shape. Later commands add their columns here (the archive writer,
// the report columns), never a table of their own.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tessel::plugin::commands::veljob {
namespace utils {
struct LookupArgs;      // utils/lookup.h
enum class PageSize;    // utils/printing.h
}  // namespace utils

// What the five command shapes (create, list, get, delete, export) say for a kind; empty
// until the kind's commands are built.
struct KindTexts {
  std::string_view create_failed;   // "Error creating BuildStage"
  std::string_view list_failed;     // "Failed to list assets"
  std::string_view lookup_failed;   // get: the name lookup, "Error finding asset ID"
  std::string_view get_failed;      // get: the read, "Error getting asset"
  std::string_view delete_none;     // "No build stage specified to delete"
  std::string_view bad_id;          // "Failed to find Build Stage ID: " (the id follows)
  std::string_view deleted_id;      // "Deleted Build Stage ID: "
  std::string_view name_not_found;  // "Failed to find Build Stage: " (the name follows)
  std::string_view deleted_name;    // "Deleted Build Stage: "
  std::string_view delete_failed;   // "Error deleting build stages"
  std::string_view export_failed;   // "Error exporting"
};

// The id of the entry named exactly args.name, through the kind's lookup row.
using FindByNameFn = Result<std::string> (*)(const utils::LookupArgs& args);

struct AssetKind {
  std::string_view asset_type;    // the key: "data_intg_build_stage"
  std::string_view name;          // as api/veljob.yaml names it (`kind: build_stage`); empty: no leaf does
  std::string_view display;       // the component name of validation and reports; empty: none
  std::string_view catalog_type;  // the type the catalog fast path asks for; empty: none
  std::optional<utils::PageSize> page_size;  // the page-size variable of the kind's listing
  std::string_view section;       // the section title of the asset listing ("Assets" when empty)
  std::string_view total_noun;    // of the total line "\nTotal: <n> <noun>\n"
  KindTexts texts;
  FindByNameFn find = nullptr;    // the lookup by name; null until the kind's listing is built
};

// Every row, in the order of the component table (then the kinds it does not name).
std::span<const AssetKind> Kinds();
// The row of an asset type; null when the type has none.
const AssetKind* KindOf(std::string_view asset_type);
// The row api/veljob.yaml names; null when none is named so.
const AssetKind* KindNamed(std::string_view name);

// Asset type -> display name; empty when unknown.
std::string_view VelComponentName(std::string_view asset_type);

}  // namespace tessel::plugin::commands::veljob
