#pragma once
// The pieces the package's runners share: the client, the required flags, the answer's record,
// and the flows of their own (the name-filtered space list, the export and import waits).
#include <any>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/base_service.h"
#include "lib/cli/command.h"
#include "lib/model/model.h"
#include "plugin/commands/haldenmachinelearningorielv4/haldenmachinelearningorielv4.h"

namespace tessel::plugin::commands::haldenmachinelearningorielv4::internal {

void InitializeServiceInstance(Utilities& u, lib::cli::Command& command);
void CheckRequiredFlags(Utilities& u, const std::vector<std::string>& names, lib::cli::Command& command);
Utilities& UtilsOf(Utilities* u);

// The decoded record of an answer, or null.
template <class T>
std::shared_ptr<T> ModelOf(const utils::Response& response) {
  if (!response) return nullptr;
  if (const auto* p = std::any_cast<std::shared_ptr<T>>(&response->Result.model)) return *p;
  return nullptr;
}

// Replaces an answer's result by a record (nothing for null).
template <class T>
void SetResult(const utils::Response& response, const std::shared_ptr<T>& record) {
  if (!response) return;
  response->Result = {};
  if (!record) return;
  response->Result.kind = core::ResultKind::Model;
  response->Result.json = lib::model::EncodeRecord(T::Info(), record.get());
  response->Result.model = utils::ResultValue::Of(*record);
}

// `space list` with a non-empty --name: the spaces of exactly that name, page after page.
SendOutcome ListSpacesFilteredByName(Utilities& u, const RequestSender& send, v4::SpacesListOptions& options,
                                     const std::string& name);

// After a good start: unless --async, polls until a final state and, with an output file name in
// the utilities, stores the finished archive there. The last record and the error of the wait
// ("failed", with the service's failure entries, and "canceled" end in an error).
std::pair<std::shared_ptr<v4::SpaceExportResource>, utils::OptError> WaitForExport(
    Utilities& u, const utils::Response& start, const v4::SpacesStartExportOptions* options);
std::pair<std::shared_ptr<v4::SpaceImportResource>, utils::OptError> WaitForImport(
    Utilities& u, const utils::Response& start, const v4::SpacesStartImportOptions* options);

// The `wait` commands: the status polled until a final state; the last record and the error.
std::pair<std::shared_ptr<v4::SpaceExportResource>, utils::OptError> WaitForExportStatus(
    Utilities& u, const v4::SpacesGetExportStatusOptions& options);
std::pair<std::shared_ptr<v4::SpaceImportResource>, utils::OptError> WaitForImportStatus(
    Utilities& u, const v4::SpacesGetImportStatusOptions& options);

}  // namespace tessel::plugin::commands::haldenmachinelearningorielv4::internal
