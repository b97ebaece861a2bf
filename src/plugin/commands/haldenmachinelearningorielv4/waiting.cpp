// The hand-written pieces: `space list` filtered by exact name page after page (the v4 list has
// no name filter), and the waiting for exports and imports with the archive download.
#include <fmt/format.h>

#include <set>

#include "core/base_service.h"
#include "core/http.h"
#include "core/retry.h"
#include "core/utils.h"
#include "core/walk.h"
#include "lib/cli/flag.h"
#include "lib/text/quote.h"
#include "plugin/commands/haldenmachinelearningorielv4/haldenmachinelearningorielv4.h"
#include "plugin/commands/haldenmachinelearningorielv4/internal.h"
#include "utils/extended_utils.h"
#include "utils/wait.h"

namespace tessel::plugin::commands::haldenmachinelearningorielv4 {

namespace {


const std::set<std::string, std::less<>> kAllStates = {"canceled", "completed", "failed", "pending", "running"};
const std::set<std::string, std::less<>> kReadyStates = {"canceled", "completed", "failed"};

// Every page asks for this many spaces, whatever the wanted count.
constexpr double kNamePageSize = 100;

// The paging token of the next page; a link that is no URL, or holds no start, ends the command.
std::string StartFromBookmark(Utilities& u, const std::string& href) {
  auto start = core::GetQueryParam(std::string_view(href), "start");
  const std::string context = fmt::format("Malformed bookmark in 'spaces list' result: {}", href);
  if (!start) u.Fail(start.error(), context);
  if (!start->has_value() || (*start)->empty()) u.Fail(Error("the link holds no start value"), context);
  return **start;
}

}  // namespace

bool IsKnownExportImportState(std::string_view state) { return kAllStates.contains(state); }
bool IsFinalExportImportState(std::string_view state) { return kReadyStates.contains(state); }

// ---- space list ----

namespace internal {

SendOutcome ListSpacesFilteredByName(Utilities& u, const RequestSender& send, v4::SpacesListOptions& options,
                                     const std::string& name) {
  auto selection = std::make_shared<v4::SpaceResources>();
  int64_t wanted = options.Limit ? static_cast<int64_t>(*options.Limit) : 100;
  options.Limit = kNamePageSize;
  auto answer = [&] {
    auto response = std::make_shared<core::DetailedResponse>();
    response->StatusCode = 200;
    internal::SetResult(response, selection);
    return SendOutcome{response, std::nullopt};
  };
  // Page after page on the program's walk; a repeated start fails it with the bookmark.
  core::PageWalk walk;
  std::optional<Error> failed;
  std::string href;
  auto read = [&](const std::optional<std::string>& start, core::PageRead& page_read) -> Status {
    if (start) options.Start = *start;
    SendOutcome out = send(&options);
    if (out.error) {
      failed = out.error;
      return std::unexpected(*out.error);
    }
    auto page = internal::ModelOf<v4::SpaceResources>(out.response);
    if (!page) return {};
    for (const v4::SpaceResource& space : page->Resources.value_or(std::vector<v4::SpaceResource>{})) {
      walk.Entries(1);
      if (!space.Metadata || space.Metadata->Name != name) continue;
      if (!selection->Resources) selection->Resources.emplace();
      selection->Resources->push_back(space);
      ++page_read.kept_entries;
      if (--wanted <= 0) {
        page_read.stop = true;
        return {};
      }
    }
    if (!page->Next) return {};
    href = page->Next->Href.value_or("");
    page_read.next = StartFromBookmark(u, href);
    return {};
  };
  auto step = walk.Run(read);
  if (!step && failed) return {nullptr, failed};
  if (!step) u.Fail(step.error(), fmt::format("Malformed bookmark in 'spaces list' result: {}", href));
  return answer();
}

}  // namespace internal

// ---- waiting ----

namespace {

// The failure entries of a failed record, one "[code] message" line each.
template <class Resource>
std::string FailureText(const std::shared_ptr<Resource>& record, std::string_view word) {
  std::string text;
  const auto* status = record && record->Entity ? record->Entity->Status.get() : nullptr;
  if (status && status->Failure && status->Failure->Errors) {
    for (const auto& entry : *status->Failure->Errors) {
      if (!text.empty()) text += '\n';
      text += fmt::format("[{}] {}", entry.Code.value_or(""), entry.Message.value_or(""));
    }
  }
  return text.empty() ? fmt::format("the {} failed without details", word) : text;
}

template <class Resource, class StatusOptions, class StatusSender>
utils::Poll<std::shared_ptr<Resource>> CheckReady(const StatusOptions& options, utils::Utils& u,
                                                  utils::WaitErrorHandler& handler, std::string_view word,
                                                  const std::string& id) {
  StatusOptions copy = options;
  SendOutcome out = StatusSender{}.Send(&copy);
  if (out.error)
    return handler.HandleWaitError<std::shared_ptr<Resource>>(u, *out.error, fmt::format("Unable to get {} {}", word, id));
  auto record = internal::ModelOf<Resource>(out.response);
  std::string state;
  if (record && record->Entity && record->Entity->Status && record->Entity->Status->State)
    state = *record->Entity->Status->State;
  if (!IsKnownExportImportState(state))
    u.ui().Verbose(fmt::format("Unexpected state {} of {} {}", lib::text::QuoteShown(state), word, lib::text::QuoteShown(id)));
  // The service's own failure entries are the reason the report gives.
  if (state == "failed") return {true, record, Error(FailureText(record, word))};
  // A canceled export or import did not do what was asked: the command fails, and a canceled
  // export is not downloaded.
  if (state == "canceled") return {true, record, Error(fmt::format("The {} {} was canceled.", word, id))};
  return {IsFinalExportImportState(state), record, std::nullopt};
}

utils::Poll<std::shared_ptr<v4::SpaceExportResource>> IsAssetExportReady(const v4::SpacesGetExportStatusOptions& o,
                                                                          utils::Utils& u,
                                                                          utils::WaitErrorHandler& h) {
  return CheckReady<v4::SpaceExportResource, v4::SpacesGetExportStatusOptions, SpacesGetExportStatusRequestSender>(
      o, u, h, "export", o.ExportID.value_or(""));
}

utils::Poll<std::shared_ptr<v4::SpaceImportResource>> IsAssetImportReady(const v4::SpacesGetImportStatusOptions& o,
                                                                          utils::Utils& u,
                                                                          utils::WaitErrorHandler& h) {
  return CheckReady<v4::SpaceImportResource, v4::SpacesGetImportStatusOptions, SpacesGetImportStatusRequestSender>(
      o, u, h, "import", o.ImportID.value_or(""));
}

bool Async(Utilities& u) {
  auto* w = dynamic_cast<utils::WaitUtils*>(&u);
  return w != nullptr && w->GetAsync();
}

std::string OutputFilename(Utilities& u) {
  auto* o = dynamic_cast<utils::OutputUtils*>(&u);
  return o != nullptr ? o->GetOutputFilename() : std::string();
}

// The archive of a finished export into the file, with no HTTP time limit while it moves.
void DownloadArchive(Utilities& u, const std::string& space_id, const std::string& export_id, const std::string& path) {
  v4::SpacesDownloadExportedOptions options;
  options.SpaceID = space_id;
  options.ExportID = export_id;
  std::shared_ptr<core::HttpClient> http;
  if (ServiceInstance() && ServiceInstance()->Service) http = ServiceInstance()->Service->GetHTTPClient();
  core::ScopedTimeLimit lift(http, core::Duration{0});
  SendOutcome out = SpacesDownloadExportedRequestSender{}.Send(&options);
  if (out.error) u.Fail(*out.error, "Error downloading exported archive");
  std::shared_ptr<core::Reader> stream = out.response ? out.response->Result.stream : nullptr;
  if (!stream) u.Fail(Error("the service answered without an archive"), "Error downloading exported archive");
  Status written;
  auto* progress = dynamic_cast<utils::ProgressUtils*>(&u);
  if (progress != nullptr && progress->GetShowProgress()) {
    int64_t size = -1;
    if (auto length = out.response->Headers.Get("Content-Length"); length && !length->empty()) {
      try {
        size = std::stoll(*length);
      } catch (...) {
        size = -1;
      }
    }
    written = progress->WriteFileWithProgress(stream, path, size);
  } else {
    written = u.WriteFile(utils::ResultValue::Stream(stream), path);
  }
  // Both writers close the stream; the file appears only once the whole archive is in it.
  if (!written) u.Fail(written.error(), "Error storing exported file");
  if (u.OutputIsNotMachineReadable()) u.Say("Output written to " + path);
}

}  // namespace

namespace internal {

namespace {

// The wait after a good start: the status options take the id and space of the answer's record.
template <class Resource, class StatusOptions>
std::pair<std::shared_ptr<Resource>, utils::OptError> WaitForStart(
    Utilities& u, const utils::Response& start, const std::optional<std::string>& space_id, std::string_view word,
    std::optional<std::string> StatusOptions::*id, StatusOptions& status,
    utils::Poll<std::shared_ptr<Resource>> (*check)(const StatusOptions&, utils::Utils&, utils::WaitErrorHandler&)) {
  auto record = internal::ModelOf<Resource>(start);
  status.SpaceID = record && record->Metadata && record->Metadata->SpaceID ? *record->Metadata->SpaceID
                                                                           : space_id.value_or("");
  if (!record || !record->Metadata || !record->Metadata->ID || record->Metadata->ID->empty())
    return {record, Error(fmt::format("the service answered without an {} id", word))};
  status.*id = *record->Metadata->ID;
  return utils::WaitUntilReady<StatusOptions, std::shared_ptr<Resource>>(u, status, check);
}

}  // namespace

std::pair<std::shared_ptr<v4::SpaceExportResource>, utils::OptError> WaitForExport(
    Utilities& u, const utils::Response& start, const v4::SpacesStartExportOptions* options) {
  if (Async(u)) return {internal::ModelOf<v4::SpaceExportResource>(start), std::nullopt};
  v4::SpacesGetExportStatusOptions status;
  auto [last, err] = WaitForStart(u, start, options ? options->SpaceID : std::nullopt, "export",
                                  &v4::SpacesGetExportStatusOptions::ExportID, status, &IsAssetExportReady);
  if (!err) {
    const std::string path = OutputFilename(u);
    if (!path.empty()) DownloadArchive(u, *status.SpaceID, *status.ExportID, path);
  }
  return {last, err};
}

std::pair<std::shared_ptr<v4::SpaceImportResource>, utils::OptError> WaitForImport(
    Utilities& u, const utils::Response& start, const v4::SpacesStartImportOptions* options) {
  if (Async(u)) return {internal::ModelOf<v4::SpaceImportResource>(start), std::nullopt};
  v4::SpacesGetImportStatusOptions status;
  return WaitForStart(u, start, options ? options->SpaceID : std::nullopt, "import",
                      &v4::SpacesGetImportStatusOptions::ImportID, status, &IsAssetImportReady);
}

std::pair<std::shared_ptr<v4::SpaceExportResource>, utils::OptError> WaitForExportStatus(
    Utilities& u, const v4::SpacesGetExportStatusOptions& options) {
  return utils::WaitUntilReady<v4::SpacesGetExportStatusOptions, std::shared_ptr<v4::SpaceExportResource>>(
      u, options, &IsAssetExportReady);
}

std::pair<std::shared_ptr<v4::SpaceImportResource>, utils::OptError> WaitForImportStatus(
    Utilities& u, const v4::SpacesGetImportStatusOptions& options) {
  return utils::WaitUntilReady<v4::SpacesGetImportStatusOptions, std::shared_ptr<v4::SpaceImportResource>>(
      u, options, &IsAssetImportReady);
}

}  // namespace internal

}  // namespace tessel::plugin::commands::haldenmachinelearningorielv4
