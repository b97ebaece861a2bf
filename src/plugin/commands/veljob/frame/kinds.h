#pragma once
// The asset kinds of the job tool: one constant row per asset type, with what the commands of a
// kind read: its display name, the catalog type of its fast path, its lookup by name, the
// page-size variable of its listing, and its titles and texts. A leaf of api/veljob.yaml names
// its kind (`kind: build_stage`) and its run function gets the row, so that one shape function
// serves every kind of that shape. Later commands add their columns here (the report columns),
// never a table of their own.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tessel::core {
class Context;
class DetailedResponse;
}  // namespace tessel::core

namespace tessel::plugin::commands::veljob {
struct OrielList;  // scope.h
struct InventoryColumns;  // assets/asset-report.h
struct ReportColumns;     // transfer/asset-report.h
struct AssetWriteArgs;    // assets.h
struct ExportOutcome;     // export-archive.h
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
  std::string_view delete_item_failed;  // one request per item: "Failed to delete Connection: "
};

// The id of the entry named exactly args.name, through the kind's lookup row.
using FindByNameFn = Result<std::string> (*)(const utils::LookupArgs& args);

// The design assets' columns (flows, subflows, table definitions, parameter sets, connections).
// Their lookup: every entry of the scope for an empty name, else the one named exactly (an
// error when there is none).
using ScopeContext = std::shared_ptr<core::Context>;
// `only` (utils::LookupArgs): the name must name one entry, so called in the failure; empty: the
// first entry of the name.
using LookupFn = OrielList (*)(const ScopeContext& ctx, std::string_view project_id, std::string_view space_id,
                               std::string_view name, std::string_view only);
// Which JSON of a read record a get prints: none (the table form prints the answer), the whole
// record (--with-metadata), or its main part.
enum class RecordPart : std::uint8_t { kNone, kWhole, kMain };
struct ReadRecord {
  std::shared_ptr<core::DetailedResponse> response;
  std::optional<Error> error;
  std::string json;  // the part asked for, as the job tool writes JSON
  // The table form of a kind that prints its own (made when no JSON part is asked for); none:
  // the answer goes to ProcessResponse.
  std::optional<std::string> table;
};
using ReadFn = ReadRecord (*)(const ScopeContext& ctx, std::string_view project_id, std::string_view space_id,
                              std::string_view id, RecordPart part);
// Deletes the ids, in one request.
using DeleteFn = Status (*)(const ScopeContext& ctx, std::string_view project_id, std::string_view space_id,
                            std::span<const std::string> ids);
// An asset's entry in an export archive as its read by id answered: the exchange, whether the
// answer held the object the entry is made of (`object`, "entity"), the id it names, and the
// entry made from it. The archive writer takes the entry only from a 200 that holds the object
// and names the asset asked (utils::CheckWriteBackRead), so an empty answer or another asset's
// never stands in an archive as the asset (EntryOf, export-archive.h, fills it).
struct EntryRead {
  int64_t status = 0;  // 0: no answer came
  std::optional<Error> error;
  std::string_view object;
  bool holds = false;
  std::optional<std::string> named;
  std::string bytes;
};
using EntryReadFn = EntryRead (*)(const ScopeContext& ctx, std::string_view project_id, std::string_view space_id,
                                  std::string_view id);
// What a one-kind export and the archive writer read on a kind's row (export-archive.h): the
// selection's lookup is the row's `lookup`; empty until the kind's export is built.
struct ExportColumns {
  std::string_view folder;         // entries "<folder>/<name>.json"
  std::string_view manifest_type;  // "type" of the manifest's elements
  std::string_view list_failed;    // the listing for a pattern failed; "{}" is the --name value
  std::string_view not_found;      // the exact name's lookup failed; "{}" is the --name value
  std::string_view read_failed;    // "Failed to get connection" (a blank and the name follow)
  std::string_view write_failed;   // "Failed to write connection"
  EntryReadFn read = nullptr;
};

// The writer of a kind's entries in an export archive (assets.h).
using AssetWriter = ExportOutcome (*)(const AssetWriteArgs& args);

// How a delete command sends what it was given: one request for the ids and one for the names,
// or one request per item (each failure reported and counted).
enum class DeleteMode : std::uint8_t { kBatch, kPerItem };

// When a get ends with the status line: never, after the table form only, or whatever its
// output form.
enum class GetStatus : std::uint8_t { kNever, kTable, kAlways };

// Whether a kind's listing stands under its section title between lines of dashes.
enum class ListHeading : std::uint8_t { kShown, kNone };

// The parts a command reads on a row: a design kind's lookup, read, delete and archive entry
// (exports.read), the inventory's and the reports' columns.
enum class KindPart : std::uint8_t { kLookup, kRead, kRemove, kEntry, kInventory, kReport };
inline constexpr KindPart kKindPartList[] = {KindPart::kLookup, KindPart::kRead,      KindPart::kRemove,
                                             KindPart::kEntry,  KindPart::kInventory, KindPart::kReport};
class KindPartSet {
 public:
  constexpr KindPartSet() = default;
  constexpr KindPartSet(std::initializer_list<KindPart> parts) {
    for (KindPart p : parts) bits_ |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(p));
  }
  constexpr bool Has(KindPart p) const { return (bits_ >> static_cast<unsigned>(p) & 1u) != 0; }

 private:
  std::uint8_t bits_ = 0;
};

struct AssetKind {
  std::string_view asset_type;    // the key: "data_intg_build_stage"
  std::string_view name;          // as api/veljob.yaml names it (`kind: build_stage`); empty: no leaf does
  std::string_view display;       // the component name of validation and reports; empty: none
  std::string_view catalog_type;  // the type the catalog fast path asks for; empty: none
  std::optional<utils::PageSize> page_size;  // the page-size variable of the kind's listing
  std::string_view section;       // the section title of the asset listing ("Assets" when empty)
  int section_place = 0;          // place in a listing of every asset type; 0: not walked
  std::string_view total_noun;    // of the total line "\nTotal: <n> <noun>\n"
  KindTexts texts;
  FindByNameFn find = nullptr;    // the lookup by name; null until the kind's listing is built
  // Design assets: list titles of the name and id columns, their lookup, read and delete.
  std::string_view name_title;    // "Flow Name"
  std::string_view id_title;      // "Flow ID"
  LookupFn lookup = nullptr;
  ReadFn read = nullptr;
  DeleteFn remove = nullptr;
  DeleteMode delete_mode = DeleteMode::kBatch;
  bool bad_id_fails = true;  // a delete's id of another kind ends it with status 1
  bool delete_status_always = false;  // a failed delete prints its status line (with 1) before exiting
  // The file of a get's "file" output when --file-name is given empty: the name (else the id)
  // and this suffix.
  std::string_view file_suffix = ".json";
  GetStatus get_status = GetStatus::kNever;
  ListHeading list_heading = ListHeading::kShown;
  ExportColumns exports;
  AssetWriter writer = nullptr;   // its archive entries of an asset export; null: none
  // Among the types the export of all assets counts for its total, and those the dependency
  // reports look a name up in.
  bool export_counted = false;
  bool report_searched = false;
  const InventoryColumns* inventory = nullptr;  // the asset inventory's columns; null: not inventoried
  // Stage code generation: the operator type sent and the one definition section taken from
  // the entity ("build", "wrapped"); empty: the kind has no generation. Failures are reported
  // under texts.create_failed.
  std::string_view codegen_type;
  std::string_view codegen_section;
  const ReportColumns* report = nullptr;        // the dependency reports' columns; null: none
  // The parts the wings register on the row (KindParts): each is set once the registrations ran,
  // so a null column of a kind that has one is a registration left out, never "none".
  KindPartSet wing_parts;
};

// What a wing gives the rows of the kinds it serves: a design kind's lookup, read, delete and
// export entry (design), the inventory's columns (assets), the reports' (transfer). The rows
// name no wing: each wing registers its parts before the program's main runs, as the
// initializer of a constant of its own, so the frame never reaches into a wing. Null parts
// leave the row as it is.
struct KindParts {
  LookupFn lookup = nullptr;
  ReadFn read = nullptr;
  DeleteFn remove = nullptr;
  EntryReadFn entry = nullptr;  // the row's exports.read
  const InventoryColumns* inventory = nullptr;
  const ReportColumns* report = nullptr;
};
// Sets the parts on the row of `asset_type`; false when there is no such row.
bool RegisterKindParts(std::string_view asset_type, const KindParts& parts);
// Runs, once, the wings' registrations (`registrations:` of the job tool's command table, which
// defines it); every read of the rows below calls it first.
void RegisterWingParts();

// The failure naming the kind and the first of `parts` no wing registered (a registration left
// off the command table's list); none when all are set.
std::optional<Error> MissingPart(const AssetKind& kind, std::initializer_list<KindPart> parts);
// The same for every part the row declares (`wing_parts`), and for every row: each job-tool
// command checks the rows before it runs, so a column read as "none" is never one left out.
std::optional<Error> MissingPart(const AssetKind& kind);
std::optional<Error> MissingPart();

// Every row, in the order of the component table (then the kinds it does not name).
std::span<const AssetKind> Kinds();
// The row of an asset type; null when the type has none.
const AssetKind* KindOf(std::string_view asset_type);
// The row api/veljob.yaml names; null when none is named so.
const AssetKind* KindNamed(std::string_view name);
// The kind's entries as a name that names two of them says ("build stages", "java libraries").
std::string KindNouns(const AssetKind& kind);

// The kinds with a section of the asset listing, in the order a listing of every type walks them.
std::span<const AssetKind* const> SectionKinds();

// Asset type -> display name; empty when unknown.
std::string_view VelComponentName(std::string_view asset_type);

}  // namespace tessel::plugin::commands::veljob
