#pragma once
// Import status reports: the printers of a data-integration import status (the whole status,
// its objects' errors, its unsupported items, its warnings) and the cleaning of one error
// description. Each printer writes its text to standard output in one write.
#include <string>
#include <string_view>
#include <vector>

namespace tessel::sdk::velderv3 {
struct ImportResponse;
struct ImportFlow;
}  // namespace tessel::sdk::velderv3

namespace tessel::plugin::commands::veljob {

// The objects ordered by type, then name, byte by byte; an absent value sorts as "Nil".
void SortImportFlows(std::vector<sdk::velderv3::ImportFlow>& flows);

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

}  // namespace tessel::plugin::commands::veljob
