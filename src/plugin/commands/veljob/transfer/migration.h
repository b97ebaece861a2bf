#pragma once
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
