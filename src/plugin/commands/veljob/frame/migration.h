#pragma once
// Export archives of the job tool: one ZIP per export, one entry per asset in a folder named
// after its kind, and the manifest "Velder-README.json" written last. The one-kind exports
// (export-connection, export-paramset, ...) are one run function over the kind's row; the
// writer of a kind's entries (the connections', parameter sets', subflows', table
// definitions') is WriteKindEntries over the row's export columns, which the whole-scope
// export calls too.
//
// An entry that could not be made is left out, reported on its own line and counted: a read
// that failed, a service answer with an error status (raw downloads included), an asset name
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
#include "utils/archive.h"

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

// The export entries of a subflow (its flow document, "attachments") and of a table definition
// (`TableDefExport`: three texts of its metadata, "Nil" when absent, and its entity), read by id
// with the data-integration client.
Result<std::string> SubflowEntry(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                 std::string_view id);
Result<std::string> TabledefEntry(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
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

// Import status reports: the printers of a data-integration import status (the whole status,
// its objects' errors, its unsupported items, its warnings) and the cleaning of one error
// description. Each printer writes its text to standard output in one write.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "plugin/commands/veljob/records.h"
#include "sdk/velderv3/velderv3.h"

namespace tessel::core {
class Authenticator;
}

namespace tessel::plugin::commands::veljob {

// The objects ordered by type, then name, byte by byte; an absent value sorts as "Nil".
void SortImportFlows(std::vector<sdk::velderv3::ImportFlow>& flows);
// One failed flow of an export: a tab, its type's display name and its name, then each error's
// description under two tabs.
std::string FailedFlowText(const sdk::velderv3::ImportFlow& flow);

// The whole status: id, creation time, each object with its job and errors, the tally.
std::string ImportResponseText(const sdk::velderv3::ImportResponse& status);
void printImportResponse(const sdk::velderv3::ImportResponse& status);
// The objects that carry an error list, sorted (the record's list is reordered), with each
// error's cleaned description.
std::string ImportErrorsText(sdk::velderv3::ImportResponse& status);
void printImportErrors(sdk::velderv3::ImportResponse& status);
// The unsupported functions, routines and stored procedures its warnings name, by type.
std::string UnsupportedText(const sdk::velderv3::ImportResponse& status);
void printUnsupported(const sdk::velderv3::ImportResponse& status);
// The objects that carry a warning list, sorted (the record's list is reordered).
std::string WarningsText(sdk::velderv3::ImportResponse& status);
void printWarnings(sdk::velderv3::ImportResponse& status);

// One error description cleaned to indented lines ending in a line end, or the empty text.
std::string processError(std::string_view description);
// The detail of a failed pipeline translation, or the empty text.
std::string pipelineTranslationError(std::string_view text);

// ---- legacy archive migration (migrate.cpp) ----

// A legacy import's status as read: the decoded record, the answer's bytes and the failure.
struct MigrationStatus {
  sdk::velderv3::ImportResponse record;
  std::string raw;
  std::optional<Error> error;
};
// The status of the import in the format asked for; the id is one escaped path segment.
MigrationStatus getImportResponse(std::string_view project_id, std::string_view space_id, std::string_view import_id,
                                  std::string_view format, const std::shared_ptr<core::Authenticator>& authenticator);
// Where `migrate --output file` writes the start answer: beside the archive, never over it.
std::string MigrationStatusFileName(const std::string& archive);

// ---- project export (project-export.cpp) ----

// The state of the scope's server-side export; the record holds whatever was decoded.
struct ProjectExportStatus {
  ProjectStatus record;
  std::optional<Error> error;
};
ProjectExportStatus getExportProjectStatus(std::string_view project_id, std::string_view space_id,
                                           const std::shared_ptr<core::Authenticator>& authenticator);
// The finished archive streamed into the file, kept only whole. A refusal that says the archive
// was already taken ends at once; any other failure is tried again (the settings' tries and
// pause), the last failure returned.
Status getExportProject(std::string_view project_id, std::string_view space_id, const std::string& file_name,
                        const std::shared_ptr<core::Authenticator>& authenticator);

}  // namespace tessel::plugin::commands::veljob
