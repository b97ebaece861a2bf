#pragma once
// The data-integration service's generic assets (stages, libraries, handlers, data sets, ...):
// their operations, which every kind's commands are made of, and the archive writers of their
// exports. Each operation takes a project id and a space id of which the caller fills one: a
// non-empty project id is sent as project_id, else the space id as space_id (even empty).
//
// The five command shapes (create, list, get, delete, export) are one run function each over
// the kind's row (kinds.h): a leaf of api/veljob.yaml names its kind and the shape's function.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/veljob/frame/export-archive.h"
#include "plugin/commands/veljob/records.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "sdk/runtime/operation.h"
#include "sdk/velderv3/velderv3.h"

namespace tessel::core {
class Authenticator;
}

namespace tessel::plugin::commands::veljob {

using AuthPtr = std::shared_ptr<core::Authenticator>;

// The catalog query of a name over every generic asset type; the name is one quoted term.
std::string GetAssetQueryList(std::string_view name);
// The one catalog result named exactly `name` (case-sensitive) among the generic types.
// "Failed to query asset with name <search error>"; "Failed to find the Velder Asset <name>".
// `only` (utils::LookupArgs): a name of two assets fails, the assets so called.
OrielList findAssetByName(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                          std::string_view name, std::string_view only = {});
// The id of the asset named `name`: among the assets of `asset_type`, or with an empty type
// through findAssetByName. The lookup's error unchanged.
Result<std::string> getAssetID(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                               std::string_view name, std::string_view asset_type, std::string_view only = {});

// The creation payload, compact, its four members in order: asset_type, description (always,
// empty when none), entity (the file's whole text as one JSON string, not parsed), name. A
// file that cannot be read is its error unchanged.
Result<std::string> prepareCreateAsset(std::string_view name, std::string_view description,
                                       std::string_view asset_type, const std::string& entity_path);
// The same payload over an entity text already in hand.
std::string CreateAssetPayload(std::string_view name, std::string_view description, std::string_view asset_type,
                               std::string_view entity);
// POST of the payload to data_intg/v3/assets over the raw layer; the answer decoded.
Result<sdk::velderv3::VelAsset> createAsset(const AuthPtr& authenticator, std::string_view project_id,
                                            std::string_view space_id, std::string_view payload);
// The same POST with the payload read from `body` as it is sent.
Result<sdk::velderv3::VelAsset> createAsset(const AuthPtr& authenticator, std::string_view project_id,
                                            std::string_view space_id, std::shared_ptr<core::Reader> body);

// Lists and prints the assets of `asset_type` (all generic types in the section-title order
// when empty), each type under its section title when it has any; the first failing type ends
// it with the count reached. The total of all types.
Result<int64_t> listAssets(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                           std::string_view asset_type, bool sort, bool sort_by_time, bool with_id,
                           ListHeading heading = ListHeading::kShown);
// The section title of a type ("Assets" for one the table does not name).
std::string_view AssetSectionTitle(std::string_view asset_type);

// The asset read by id with the data-integration client.
sdk::runtime::Response<sdk::velderv3::VelAsset> GetAsset(const ContextPtr& ctx, std::string_view project_id,
                                                         std::string_view space_id, std::string_view asset_id);
// Reads the asset and shows it in the command's output format: the table form through
// ProcessResponse, "json" printed, "file" written (to file_name, else "<name>.json", else
// "<id>.json"); the entity alone, or with with_metadata the whole record. A failure ends the
// command under `context`.
void getAsset(Utilities& u, const Scope& scope, std::string_view name, std::string_view asset_id, bool with_metadata,
              std::string_view file_name, std::string_view context);
// One DELETE of all the ids, joined by ",".
Status deleteAssets(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                    std::span<const std::string> ids);
// The file streamed as the body of a zip import of `asset_type`.
sdk::runtime::Response<sdk::velderv3::VelAsset> importAssets(const ContextPtr& ctx, std::string_view project_id,
                                                             std::string_view space_id, std::string_view asset_type,
                                                             const std::string& path);
// The raw requests of an asset's export and of one attachment; ids are one path segment each.
// An attachment is asked for with project_id always (empty in a space) and space_id besides
// when the project id is empty.
RawRequest ExportAssetRequest(std::string_view project_id, std::string_view space_id, std::string_view asset_id);
RawRequest GetAttachmentRequest(std::string_view project_id, std::string_view space_id, std::string_view asset_id,
                                std::string_view attachment_id);
// The whole answers of those requests.
RawAnswer ExportAsset(std::string_view project_id, std::string_view space_id, std::string_view asset_id,
                      const AuthPtr& authenticator);
RawAnswer GetAttachment(std::string_view project_id, std::string_view space_id, std::string_view asset_id,
                        std::string_view attachment_id, const AuthPtr& authenticator);
// The export streamed to file_name (empty: "<id>.zip"), which is replaced only by a whole one.
Status exportAsset(std::string_view project_id, std::string_view space_id, std::string_view asset_id,
                   const std::string& file_name, const AuthPtr& authenticator);
// A copy of the asset; the new record.
sdk::runtime::Response<sdk::velderv3::VelAsset> copyAsset(const ContextPtr& ctx, std::string_view project_id,
                                                          std::string_view space_id, std::string_view asset_id);
// Replaces the asset's entity with the entity file's object (an empty path: none) and the extra
// members; a description, when given, becomes the asset's. A file that is not a JSON object prints "Failed to Marshal <why>" and the update goes
// on without it; a file that cannot be read is the error.
sdk::runtime::Response<sdk::velderv3::VelAsset> updateAssets(const ContextPtr& ctx, std::string_view project_id,
                                                             std::string_view space_id, std::string_view asset_id,
                                                             const std::string& entity_path,
                                                             const std::map<std::string, json::Value>& extra,
                                                             const std::optional<std::string>& description = {});

// The archive writers. Each adds its entries to the open archive (never closing it), reports a
// failed asset on its own line and goes on; an entry that could not be made whole is left out
// and counted. `written` gets the manifest element of each asset written.
struct AssetWriteArgs {
  std::string_view project_id, space_id, asset_type;
  const ExportSelection& selection;
  ::tessel::utils::ArchiveFile& zip;
  const AuthPtr& authenticator;
};
// The writer of the asset type (null: none); createAssets hands the selection to it, or prints
// "Unable to process assets with type <type>" and counts every selected asset as not exported.
AssetWriter WriterOf(std::string_view asset_type);
ExportOutcome createAssets(const AssetWriteArgs& args);
// Stages: "<type>/<name>.json" (VelUserDefinedStage, two blanks a level) and each named
// attachment as "custom_stage_library/<attachment name>" (an unnamed one is "Nil").
ExportOutcome createStages(const AssetWriteArgs& args);
// "<type>/<name>": the service's export bytes, streamed into the entry.
ExportOutcome exportAssetZip(const AssetWriteArgs& args);
// "<type>/<name>.json": the whole record, four blanks a level.
ExportOutcome exportAssetJSON(const AssetWriteArgs& args);
// A standardization rule to export: its location and label.
struct RuleRef {
  std::string location, label;
};
// "standardization_rule/<location><label>.zip", each rule's zip download.
ExportOutcome exportCustomRules(std::string_view project_id, std::string_view space_id,
                                const std::vector<RuleRef>& rules, ::tessel::utils::ArchiveFile& zip,
                                const AuthPtr& authenticator);
// "vel_xml_schema_library/<whole name>.zip", each library's zip download (its folder: Folder,
// else the part of the name before its first "/").
ExportOutcome exportXMLLibraries(std::string_view project_id, std::string_view space_id,
                                 const std::vector<LibObject>& libraries, ::tessel::utils::ArchiveFile& zip,
                                 const AuthPtr& authenticator);

// The archive of the assets of one type that `selection` names: "." is every one, a pattern
// (utils::IsRegex) selects by an unanchored search over the type's listing, else the exact
// name; then the writer of the type and the manifest. Fails on the selection, the file, the
// manifest, and when any selected asset could not be exported (CloseExport: the archive is
// still written when anything went in).
Status export_asset_zip(std::string_view project_id, std::string_view space_id, std::string_view asset_type,
                        std::string selection, const std::string& archive_path, std::string_view project_name,
                        const AuthPtr& authenticator);

}  // namespace tessel::plugin::commands::veljob
