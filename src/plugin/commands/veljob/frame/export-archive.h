#pragma once
// Export archives of the job tool: one ZIP per export, one entry per asset in a folder named
// after its kind, and the manifest "Velder-README.json" written last. The one-kind exports
// (export-connection, export-paramset, ...) are one run function over the kind's row; the
// writer of a kind's entries (the connections', parameter sets', subflows', table
// definitions') is WriteKindEntries over the row's export columns, which the whole-scope
// export calls too.
//
// An entry that could not be made is left out, reported on its own line and counted: a read
// that failed or answered anything but the asset asked (a 204, a 200 without it, another
// asset), a service answer with an error status (raw downloads included), an asset name
// that would leave its folder once the archive is unpacked. The manifest lists only what was
// written, and a command with any such failure ends with status 1.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/veljob/records.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "sdk/runtime/operation.h"
#include "utils/archive.h"
#include "utils/writeback.h"

namespace tessel::plugin::commands::veljob {

inline constexpr std::string_view kManifestName = "Velder-README.json";
// Connections carry their credentials in clear: the entries of an export archive are its
// owner's alone, as the archive is (utils::Holds::kArchive).
inline constexpr unsigned kExportArchiveMode = 0600;

// A new export archive at `path` (a ZIP); it takes the target's place only when closed without
// error.
Result<std::unique_ptr<::tessel::utils::ArchiveFile>> CreateExportZip(const std::string& path);

// One whole entry: deflated, without a modification time, finished before the next begins.
Status writeFileToZip(std::string_view name, std::string_view bytes, ::tessel::utils::ArchiveFile& zip);

// The selected assets, by id: an asset is selected once.
using ExportSelection = std::map<std::string, OrielObject, std::less<>>;

struct ExportOutcome {
  std::vector<ManifestAsset> written;  // in the order written
  size_t failed = 0;
};

// One entry "<folder>/<name>.json" per selected asset, read with the kind's export reader
// under `ctx`; each failure is a line ("Failed to get <kind> <name>", "Failed to write <kind>
// <name>: <why>") and is counted, and the others go on.
ExportOutcome WriteKindEntries(const AssetKind& kind, const ContextPtr& ctx, std::string_view project_id,
                               std::string_view space_id, const ExportSelection& selection,
                               ::tessel::utils::ArchiveFile& zip);

// A kind's entry read from the answer `got` of its read by id: `holds` tells whether the record
// holds `object`, `encode` makes the entry of a record that does; the id named is the record's
// "metadata"."asset_id".
template <class T, class Holds, class Encode>
EntryRead EntryOf(const sdk::runtime::Response<T>& got, std::string_view object, Holds&& holds, Encode&& encode) {
  EntryRead read{.status = got.response ? got.response->StatusCode : 0, .error = got.error, .object = object};
  const T* record = got.result.get();
  if (record == nullptr) return read;
  read.holds = holds(*record);
  if (std::optional<std::string_view> id = ::tessel::utils::MetadataAssetID(*record)) read.named = std::string(*id);
  if (read.holds && !read.error && read.status == 200) read.bytes = encode(*record);
  return read;
}

// The export entries of a subflow (its flow document, "attachments") and of a table definition
// (`TableDefExport`: three texts of its metadata, "Nil" when absent, and its entity), read by id
// with the data-integration client.
EntryRead SubflowEntry(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                       std::string_view id);
EntryRead TabledefEntry(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        std::string_view id);

// The manifest's text: four blanks a level, its keys in their fixed order.
std::string ManifestJSON(std::string_view scope_name, std::string_view scope_id, std::vector<ManifestAsset> assets);

// Ends an export: the manifest of what was written, then the close (`archive`); then any
// left-out asset fails (`assets`), the archive kept. With nothing written the archive is never
// closed, so the target stays as it was.
struct ExportClose {
  Status archive;
  Status assets;
};
ExportClose CloseExport(std::string_view scope_name, std::string_view scope_id, ExportOutcome outcome, size_t selected,
                        ::tessel::utils::ArchiveFile& zip);
// CloseExport ending the command: a failed archive leaves no file at the target, a left-out
// asset ends it with status 1. The scope is the project's when its id is given, else the space's.
void FinishExport(Utilities& u, std::string_view project, std::string_view project_id, std::string_view space,
                  std::string_view space_id, ExportOutcome outcome, size_t selected,
                  ::tessel::utils::ArchiveFile& zip);

}  // namespace tessel::plugin::commands::veljob
