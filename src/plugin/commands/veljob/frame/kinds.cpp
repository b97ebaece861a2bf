// The rows of the asset kinds. Texts not yet known stay empty: each kind's commands fill theirs
// when they are built.
#include "plugin/commands/veljob/frame/kinds.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "lib/text/fold.h"
#include "plugin/commands/veljob/frame/assets.h"

#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/frame/export-archive.h"
#include "plugin/commands/veljob/frame/walk.h"
#include "plugin/commands/veljob/frame/printing.h"

namespace tessel::plugin::commands::veljob {
namespace {

using utils::PageSize;

// The texts of the shapes that every stage-like kind shares.
constexpr KindTexts StageTexts(std::string_view create_failed, std::string_view delete_none, std::string_view bad_id,
                               std::string_view deleted_id, std::string_view name_not_found,
                               std::string_view deleted_name, std::string_view delete_failed) {
  return {.create_failed = create_failed,
          .list_failed = "Failed to list assets",
          .lookup_failed = "Error finding asset ID",
          .get_failed = "Error getting asset",
          .delete_none = delete_none,
          .bad_id = bad_id,
          .deleted_id = deleted_id,
          .name_not_found = name_not_found,
          .deleted_name = deleted_name,
          .delete_failed = delete_failed,
          .export_failed = "Error exporting"};
}

// The two library kinds: a lookup by name that fails as "Failed to find Asset".
constexpr KindTexts LibraryTexts(std::string_view list_failed, std::string_view get_failed,
                                 std::string_view delete_none, std::string_view bad_id, std::string_view deleted_id,
                                 std::string_view name_not_found, std::string_view deleted_name,
                                 std::string_view delete_failed) {
  return {.list_failed = list_failed,
          .lookup_failed = "Failed to find Asset",
          .get_failed = get_failed,
          .delete_none = delete_none,
          .bad_id = bad_id,
          .deleted_id = deleted_id,
          .name_not_found = name_not_found,
          .deleted_name = deleted_name,
          .delete_failed = delete_failed,
          .export_failed = "Error exporting"};
}

Result<std::string> FindEnvironment(const utils::LookupArgs& a) {
  return findEnv(utils::ContextOf(a), a.project_id, a.space_id, a.name, a.type);
}
Result<std::string> FindHardware(const utils::LookupArgs& a) {
  return findHws(utils::ContextOf(a), a.project_id, a.space_id, a.name);
}

constexpr KindTexts kMatchSpecTexts{.list_failed = "Failed to list Match Specifications",
                                    .lookup_failed = "Error finding Match Specification ID",
                                    .get_failed = "Error getting Match Specification",
                                    .delete_none = "No match specifications to delete",
                                    .bad_id = "Failed to find Match Specification ID: ",
                                    .deleted_id = "Deleted Match Specification ID: ",
                                    .name_not_found = "Failed to find Match Specification: ",
                                    .deleted_name = "Deleted Match Specification: ",
                                    .delete_failed = "Error deleting match specifications",
                                    .export_failed = "Error exporting"};

// Data sets and file sets: no notice for an empty delete; "{}" in the lookup text is the name.
constexpr KindTexts kDataSetTexts{.list_failed = "Failed to list DataSets",
                                  .lookup_failed = "Error finding DataSet with name {}",
                                  .get_failed = "Error getting asset",
                                  .bad_id = "Failed to find DataSet ID: ",
                                  .deleted_id = "Deleted DataSet ID: ",
                                  .name_not_found = "Failed to find DataSet: ",
                                  .deleted_name = "Deleted DataSet: ",
                                  .delete_failed = "Error deleting datasets",
                                  .export_failed = "Error exporting"};
constexpr KindTexts kFileSetTexts{.list_failed = "Failed to list FileSets",
                                  .lookup_failed = "Error finding FileSet with name {}",
                                  .get_failed = "Error getting FileSet",
                                  .bad_id = "Failed to find FileSet ID: ",
                                  .deleted_id = "Deleted FileSet ID: ",
                                  .name_not_found = "Failed to find FileSet: ",
                                  .deleted_name = "Deleted FileSet: ",
                                  .delete_failed = "Error deleting filesets",
                                  .export_failed = "Error exporting"};

constexpr KindTexts kMsgHandlerTexts{.create_failed = "Error creating Asset",
                                     .list_failed = "Failed to list Message Handlers",
                                     .lookup_failed = "Failed to find Asset",
                                     .get_failed = "Error getting Message Handlers",
                                     .delete_none = "No Message Handlers specified to delete",
                                     .bad_id = "Failed to find Message Handler ID: ",
                                     .deleted_id = "Deleted Message Handler ID: ",
                                     .name_not_found = "Failed to find Message Handler: ",
                                     .deleted_name = "Deleted Message Handler: ",
                                     .delete_failed = "Error deleting Message Handler(s)"};

constexpr KindTexts kFlowTexts{.list_failed = "Error fetching Flows",
                               .lookup_failed = "Error finding Flow",
                               .get_failed = "Failed to get Flow",
                               .delete_none = "No flows specified to delete",
                               .bad_id = "Failed to find Flow: ",
                               .deleted_id = "Deleted Flow ID: ",
                               .name_not_found = "Failed to find Flow: ",
                               .deleted_name = "Deleted Flow: ",
                               .delete_failed = "Error deleting flows"};

constexpr KindTexts kConnectionTexts{.list_failed = "Error fetching Connections",
                                     .lookup_failed = "Error finding Connection",
                                     .get_failed = "Failed to get Connection",
                                     .delete_none = "No connections specified to delete",
                                     .bad_id = "Failed to find Connection: ",
                                     .deleted_id = "Deleted Connection ID: ",
                                     .name_not_found = "Failed to find Connection: ",
                                     .deleted_name = "Deleted Connection: ",
                                     .delete_item_failed = "Failed to delete Connection: "};

constexpr KindTexts kParamsetTexts{.list_failed = "Error running veljob: Fetching Parameter Sets",
                                   .lookup_failed = "Error running veljob: Finding Parameter Set",
                                   .get_failed = "Failed to get Parameter Set",
                                   .delete_none = "No Parameter sets specified to delete",
                                   .bad_id = "Failed to find Paramset: ",
                                   .deleted_id = "Deleted Paramset ID: ",
                                   .name_not_found = "Failed to find Paramset: ",
                                   .deleted_name = "Deleted Paramset: ",
                                   .delete_failed = "Error deleting paramsets"};

constexpr KindTexts kSubflowTexts{.list_failed = "Error running veljob, Finding Subflow",
                                  .lookup_failed = "Error running veljob: Finding Subflow",
                                  .get_failed = "Failed to get Subflow information",
                                  .delete_none = "No subflows specified to delete",
                                  .bad_id = "Failed to find Subflow: ",
                                  .deleted_id = "Deleted Subflow ID: ",
                                  .name_not_found = "Failed to find Subflow: ",
                                  .deleted_name = "Deleted Subflow: ",
                                  .delete_failed = "Error deleting subflows"};

constexpr KindTexts kTabledefTexts{.list_failed = "Error running veljob: Finding Table Definition",
                                   .lookup_failed = "Error running veljob: Finding Table Definition",
                                   .get_failed = "Failed to get Table Definition",
                                   .delete_none = "No Table Definitions specified to delete",
                                   .bad_id = "Failed to find TableDef: ",
                                   .deleted_id = "Deleted TableDef ID: ",
                                   .name_not_found = "Failed to find TableDef: ",
                                   .deleted_name = "Deleted TableDef: ",
                                   .delete_failed = "Error deleting TableDefs"};

// The one-kind exports' columns.
constexpr ExportColumns kConnectionExport{.folder = "connection",
                                          .manifest_type = "connection",
                                          .list_failed = "Error fetching Connections",
                                          .not_found = "Failed to find the connection with name {}",
                                          .read_failed = "Failed to get connection",
                                          .write_failed = "Failed to write connection"};
constexpr ExportColumns kParamsetExport{.folder = "parameter_set",
                                        .manifest_type = "parameter_set",
                                        .list_failed = "Failed to get List of assets to match with {}",
                                        .not_found = "Failed to find the paramset with name {}",
                                        .read_failed = "Failed to get parameter set",
                                        .write_failed = "Failed to write parameter set"};
constexpr ExportColumns kSubflowExport{.folder = "data_intg_subflow",
                                       .manifest_type = "subflow",
                                       .list_failed = "Error fetching Subflows",
                                       .not_found = "Failed to find the subflow with name {}",
                                       .read_failed = "Failed to get subflow",
                                       .write_failed = "Failed to write subflow",
                                       .read = SubflowEntry};
constexpr ExportColumns kTabledefExport{.folder = "data_definition",
                                        .manifest_type = "tabledef",
                                        .list_failed = "Error fetching Tabledefs",
                                        .not_found = "Failed to find the tabledef with name {}",
                                        .read_failed = "Failed to get data definition",
                                        .write_failed = "Failed to write data definition",
                                        .read = TabledefEntry};

// Constant-initialized, so that the wings' parts (RegisterKindParts) land on rows that are
// already whole, whatever the order in which the program's units start.
constinit AssetKind kKinds[] = {
    {.asset_type = "px_job", .display = "Velder Flow"},
    {.asset_type = "data_intg_flow", .name = "flow", .display = "Velder Flow", .catalog_type = "data_intg_flow",
     .page_size = PageSize::kVelder, .total_noun = "Flows", .texts = kFlowTexts, .name_title = "Flow Name",
     .id_title = "Flow ID", .delete_status_always = true, .report_searched = true,
     .wing_parts = {KindPart::kLookup, KindPart::kRead, KindPart::kRemove, KindPart::kInventory, KindPart::kReport}},
    {.asset_type = "connection", .name = "connection", .display = "Connection", .catalog_type = "connection",
     .page_size = PageSize::kConnection, .total_noun = "Connections", .texts = kConnectionTexts,
     .name_title = "Connection Name", .id_title = "Connection ID", .lookup = findConn,
     .delete_mode = DeleteMode::kPerItem, .delete_status_always = true,
     .get_status = GetStatus::kAlways, .exports = kConnectionExport,
     .export_counted = true, .report_searched = true,
     .wing_parts = {KindPart::kRead, KindPart::kRemove, KindPart::kEntry, KindPart::kInventory, KindPart::kReport}},
    {.asset_type = "data_definition", .name = "table_def", .display = "Data Definition",
     .catalog_type = "data_definition", .page_size = PageSize::kTableDefinition, .total_noun = "Table Definitions",
     .texts = kTabledefTexts, .name_title = "TableDef Name", .id_title = "TableDef ID", .lookup = findTabledef,
     .get_status = GetStatus::kTable,
     .exports = kTabledefExport, .export_counted = true, .report_searched = true,
     .wing_parts = {KindPart::kRead, KindPart::kRemove, KindPart::kInventory}},
    {.asset_type = "table_def", .display = "Data Definition"},
    {.asset_type = "data_intg_subflow", .name = "subflow", .display = "SubFlow", .catalog_type = "data_intg_subflow",
     .page_size = PageSize::kVelder, .total_noun = "Subflows", .texts = kSubflowTexts, .name_title = "SubFlow Name",
     .id_title = "SubFlow ID", .lookup = findSubflow,
     .get_status = GetStatus::kTable, .exports = kSubflowExport, .export_counted = true, .report_searched = true,
     .wing_parts = {KindPart::kRead, KindPart::kRemove, KindPart::kInventory, KindPart::kReport}},
    {.asset_type = "subflow", .display = "SubFlow"},
    {.asset_type = "Job", .display = "Job", .page_size = PageSize::kJob},
    {.asset_type = "parameter_set", .name = "parameter_set", .display = "Parameter Set",
     .catalog_type = "parameter_set", .page_size = PageSize::kParameterSet, .total_noun = "Parameter Sets",
     .texts = kParamsetTexts, .name_title = "ParamSet Name", .id_title = "ParamSet ID", .lookup = findParamset,
     .exports = kParamsetExport, .export_counted = true, .report_searched = true,
     .wing_parts = {KindPart::kRead, KindPart::kRemove, KindPart::kEntry, KindPart::kInventory, KindPart::kReport}},
    {.asset_type = "standardization_rule", .name = "standardization_rule", .display = "Standardization Rule",
     .total_noun = "rules", .export_counted = true, .report_searched = true,
     .wing_parts = {KindPart::kInventory, KindPart::kReport}},
    {.asset_type = "orchestration_flow", .name = "pipeline", .display = "Pipeline", .total_noun = "Pipelines",
     .export_counted = true, .report_searched = true,
     .wing_parts = {KindPart::kReport}},
    {.asset_type = "sequence_job", .display = "Pipeline Job"},
    {.asset_type = "data_intg_build_stage", .name = "build_stage", .display = "Build Stage",
     .page_size = PageSize::kAsset, .section = "Build Stages", .section_place = 2, .total_noun = "build-stages",
     .texts = StageTexts("Error creating BuildStage", "No build stage specified to delete",
                         "Failed to find Build Stage ID: ", "Deleted Build Stage ID: ", "Failed to find Build Stage: ",
                         "Deleted Build Stage: ", "Error deleting build stages"),
     .writer = createStages, .export_counted = true, .report_searched = true,
     .codegen_type = "buildop", .codegen_section = "build",
     .wing_parts = {KindPart::kInventory, KindPart::kReport}},
    {.asset_type = "data_intg_custom_stage", .name = "custom_stage", .display = "Custom Stage",
     .page_size = PageSize::kAsset, .section = "Custom Stages", .section_place = 3, .total_noun = "custom-stages",
     .texts = StageTexts("Error creating CustomStage", "No custom stages specified to delete",
                         "Failed to find Custom Stage ID: ", "Deleted Custom Stage ID: ",
                         "Failed to find Custom Stage: ", "Deleted Custom Stage: ", "Error deleting custom stages"),
     .writer = createStages, .export_counted = true, .report_searched = true,
     .wing_parts = {KindPart::kInventory, KindPart::kReport}},
    {.asset_type = "data_intg_wrapped_stage", .name = "wrapped_stage", .display = "Wrapped Stage",
     .page_size = PageSize::kAsset, .section = "Wrapped Stages", .section_place = 5, .total_noun = "wrapped-stages",
     .texts = StageTexts("Error creating WrappedStage", "No wrapped stages specified to delete",
                         "Failed to find Wrapped Stage ID: ", "Deleted Wrapped Stage ID: ",
                         "Failed to find Wrapped Stage: ", "Deleted Wrapped Stage: ", "Error deleting wrapped stages"),
     .writer = createStages, .export_counted = true, .report_searched = true,
     .codegen_type = "wrapped", .codegen_section = "wrapped",
     .wing_parts = {KindPart::kInventory, KindPart::kReport}},
    {.asset_type = "vel_match_specification", .name = "match_spec", .display = "Match Specification",
     .page_size = PageSize::kAsset, .section = "Match Specification", .section_place = 4, .total_noun = "match-specs",
     .texts = kMatchSpecTexts, .writer = exportAssetZip, .export_counted = true, .report_searched = true,
     .wing_parts = {KindPart::kInventory, KindPart::kReport}},
    {.asset_type = "vel_xml_schema_library", .name = "xml_library", .display = "Schema Library",
     .total_noun = "libraries", .export_counted = true, .report_searched = true,
     .wing_parts = {KindPart::kInventory, KindPart::kReport}},
    {.asset_type = "data_intg_parallel_function", .name = "function_lib", .display = "Function Library",
     .page_size = PageSize::kAsset, .section = "User Defined Function", .section_place = 7,
     .total_noun = "User Defined Functions",
     .texts = LibraryTexts("Failed to list User Defined Functions", "Error getting User Defined Functions",
                           "No user defined functions specified to delete", "Failed to find User Defined Function ID: ",
                           "Deleted User Defined Function ID: ", "Failed to find User Defined Function: ",
                           "Deleted User Defined Function: ", "Error deleting user defined functions"),
     .list_heading = ListHeading::kNone, .export_counted = true, .report_searched = true,
     .wing_parts = {KindPart::kInventory, KindPart::kReport}},
    {.asset_type = "data_intg_java_library", .name = "java_library", .display = "Java Library",
     .page_size = PageSize::kAsset, .section = "Java Library", .section_place = 6, .total_noun = "Java Libraries",
     .texts = LibraryTexts("Failed to list Java Libraries", "Error getting Java Libraries",
                           "No java libraries specified to delete", "Failed to find Java Library ID: ",
                           "Deleted Java Library ID: ", "Failed to find Java Library: ", "Deleted Java Library: ",
                           "Error deleting java libraries"),
     .list_heading = ListHeading::kNone, .export_counted = true, .report_searched = true,
     .wing_parts = {KindPart::kInventory, KindPart::kReport}},
    {.asset_type = "data_intg_data_set", .name = "data_set", .display = "Data Set", .page_size = PageSize::kAsset,
     .section = "DataSet", .section_place = 8, .total_noun = "datasets", .texts = kDataSetTexts,
     .bad_id_fails = false, .get_status = GetStatus::kAlways, .writer = exportAssetZip, .export_counted = true,
     .report_searched = true,
     .wing_parts = {KindPart::kInventory, KindPart::kReport}},
    {.asset_type = "data_intg_file_set", .name = "file_set", .display = "File Set", .page_size = PageSize::kAsset,
     .section = "FileSet", .section_place = 9, .total_noun = "filesets",
     .texts = kFileSetTexts, .bad_id_fails = false,
     .get_status = GetStatus::kAlways, .writer = exportAssetZip, .export_counted = true, .report_searched = true,
     .wing_parts = {KindPart::kInventory, KindPart::kReport}},
    {.asset_type = "data_intg_tamblin", .name = "tamblin", .display = "Wickmore", .page_size = PageSize::kAsset,
     .section = "Wickmores", .section_place = 11, .writer = exportAssetZip, .export_counted = true,
     .report_searched = true,
     .wing_parts = {KindPart::kInventory, KindPart::kReport}},
    {.asset_type = "data_quality_rule", .name = "quality_rule", .display = "Quality Rule",
     .total_noun = "Pellam Rules",
     .wing_parts = {KindPart::kInventory, KindPart::kReport}},
    {.asset_type = "data_quality_definition", .name = "quality_definition", .display = "Quality Definition",
     .total_noun = "Pellam Definitions",
     .wing_parts = {KindPart::kReport}},
    // Kinds without a component name.
    {.asset_type = "job", .report_searched = true,
     .wing_parts = {KindPart::kInventory, KindPart::kReport}},
    {.asset_type = "data_asset", .report_searched = true,
     .wing_parts = {KindPart::kInventory, KindPart::kReport}},
    {.asset_type = "data_intg_job_routine", .name = "job_routine", .page_size = PageSize::kAsset,
     .section = "Job Routines", .section_place = 1},
    {.asset_type = "data_intg_message_handler", .name = "message_handler", .page_size = PageSize::kAsset,
     .section = "Message Handlers", .section_place = 10, .texts = kMsgHandlerTexts, .bad_id_fails = false,
     .delete_status_always = true, .writer = exportAssetJSON, .export_counted = true},
    {.asset_type = "environment", .name = "environment", .catalog_type = "environment", .find = FindEnvironment,
     .wing_parts = {KindPart::kReport}},
    {.asset_type = "hardware_specification", .name = "hardware_specification",
     .catalog_type = "hardware_specification", .find = FindHardware},
    // Seen only as related assets or in the usage report.
    {.asset_type = "vel_routine",
     .wing_parts = {KindPart::kReport}},
    {.asset_type = "custom_stage_library",
     .wing_parts = {KindPart::kReport}},
};

}  // namespace

namespace {
// The rows, with the wings' parts on them: registered at the first read of the table, so a start
// of the program that reads none pays nothing for them.
std::span<AssetKind> Rows() {
  RegisterWingParts();
  return kKinds;
}
}  // namespace

std::span<const AssetKind> Kinds() { return Rows(); }

bool RegisterKindParts(std::string_view asset_type, const KindParts& parts) {
  for (AssetKind& k : kKinds) {
    if (k.asset_type != asset_type) continue;
    if (parts.lookup) k.lookup = parts.lookup;
    if (parts.read) k.read = parts.read;
    if (parts.remove) k.remove = parts.remove;
    if (parts.entry) k.exports.read = parts.entry;
    if (parts.inventory) k.inventory = parts.inventory;
    if (parts.report) k.report = parts.report;
    return true;
  }
  return false;
}

namespace {

bool Set(const AssetKind& kind, KindPart part) {
  switch (part) {
    case KindPart::kLookup: return kind.lookup != nullptr;
    case KindPart::kRead: return kind.read != nullptr;
    case KindPart::kRemove: return kind.remove != nullptr;
    case KindPart::kEntry: return kind.exports.read != nullptr;
    case KindPart::kInventory: return kind.inventory != nullptr;
    case KindPart::kReport: return kind.report != nullptr;
  }
  return false;
}

std::string_view PartName(KindPart part) {
  switch (part) {
    case KindPart::kLookup: return "lookup";
    case KindPart::kRead: return "read";
    case KindPart::kRemove: return "delete";
    case KindPart::kEntry: return "archive entry";
    case KindPart::kInventory: return "inventory";
    case KindPart::kReport: return "report";
  }
  return "part";
}

Error Missing(const AssetKind& kind, KindPart part) {
  return Error(fmt::format("the asset kind \"{}\" has no {}: the registration of its parts is missing",
                           kind.name.empty() ? kind.asset_type : kind.name, PartName(part)));
}

}  // namespace

std::optional<Error> MissingPart(const AssetKind& kind, std::initializer_list<KindPart> parts) {
  RegisterWingParts();
  for (KindPart part : parts)
    if (!Set(kind, part)) return Missing(kind, part);
  return std::nullopt;
}

std::optional<Error> MissingPart(const AssetKind& kind) {
  RegisterWingParts();
  for (KindPart part : kKindPartList)
    if (kind.wing_parts.Has(part) && !Set(kind, part)) return Missing(kind, part);
  return std::nullopt;
}

std::optional<Error> MissingPart() {
  for (const AssetKind& k : Rows())
    if (auto missing = MissingPart(k)) return missing;
  return std::nullopt;
}

const AssetKind* KindOf(std::string_view asset_type) {
  for (const AssetKind& k : Rows())
    if (k.asset_type == asset_type) return &k;
  return nullptr;
}

const AssetKind* KindNamed(std::string_view name) {
  if (name.empty()) return nullptr;
  for (const AssetKind& k : Rows())
    if (k.name == name) return &k;
  return nullptr;
}

std::string KindNouns(const AssetKind& kind) {
  const std::string nouns = lib::text::LowerAscii(kind.display.empty() ? kind.asset_type : kind.display);
  if (nouns.ends_with('y')) return nouns.substr(0, nouns.size() - 1) + "ies";
  return nouns + "s";
}

std::span<const AssetKind* const> SectionKinds() {
  static const std::vector<const AssetKind*> kinds = [] {
    std::vector<const AssetKind*> out;
    for (const AssetKind& k : Rows())
      if (k.section_place > 0) out.push_back(&k);
    std::ranges::sort(out, {}, &AssetKind::section_place);
    return out;
  }();
  return kinds;
}

std::string_view VelComponentName(std::string_view asset_type) {
  const AssetKind* k = KindOf(asset_type);
  return k ? k->display : std::string_view();
}

}  // namespace tessel::plugin::commands::veljob
