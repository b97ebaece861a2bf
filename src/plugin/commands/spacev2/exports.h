#pragma once
// The `export` and `import` groups of asset exports and imports (mounted under `asset`, not
// under `space`): their wrappers, the waits after a start, the two `wait` commands, and the
// sender that runs one request under its own HTTP time limit.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "lib/cli/command.h"
#include "plugin/commands/pattern/pattern.h"
#include "plugin/commands/spacev2/spacev2_commands.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::spacev2 {

inline constexpr std::array<std::string_view, 6> exportImportAllStates = {"canceled", "completed", "deleting",
                                                                          "failed",   "pending",   "running"};
inline constexpr std::array<std::string_view, 3> exportImportReadyStates = {"canceled", "completed", "failed"};
// Page size of the catalog searches that translate an asset selection for older releases.
inline constexpr int64_t TovrinSearchLimit = 200;

// A new `export` / `import` group with its own runners on every call.
std::unique_ptr<lib::cli::Command> GetExportGroup(utils::Utils& u);
std::unique_ptr<lib::cli::Command> GetImportGroup(utils::Utils& u);
// The `wait` commands injected into those groups.
std::unique_ptr<lib::cli::Command> GetAssetExportsWaitCommand(utils::Utils& u);
std::unique_ptr<lib::cli::Command> GetAssetImportsWaitCommand(utils::Utils& u);

// Each takes the freshly built runner of its command and completes the command. The two
// start wrappers put a time-limit sender without limit around the generated one and set the
// runner's wait step, so a run that ends in MakeRequest waits there.
void WrapGetExportsListCommand(pattern::Runner& runner);
void WrapGetExportsStartCommand(pattern::Runner& runner);
void WrapGetExportsCancelCommand(pattern::Runner& runner);
void WrapGetExportsGetCommand(pattern::Runner& runner);
void WrapGetExportsDownloadCommand(pattern::Runner& runner);
void WrapGetImportsListCommand(pattern::Runner& runner);
void WrapGetImportsStartCommand(pattern::Runner& runner);
void WrapGetImportsCancelCommand(pattern::Runner& runner);
void WrapGetImportsGetCommand(pattern::Runner& runner);

// Runs the wrapped sender with the HTTP client of ServiceInstance() limited to `timeout`
// (0: no limit); the previous limit is put back on every way out.
struct RequestSenderWithCustomTimeout {
  pattern::Sender sender;
  std::chrono::milliseconds timeout{0};

  pattern::SendOutcome Send(void* options) const;
  pattern::SendOutcome operator()(void* options) const { return Send(options); }
};

// What a wait gives back: the final record (the start record under --async) and the error
// of the last poll.
template <class R>
struct WaitOutcome {
  std::shared_ptr<R> result;
  utils::OptError error;
};

// The wait after an export start, given its good answer. A failed or canceled export ends
// the command; with an output file set on the utilities the finished archive is stored there,
// unless `download_to_output_file` is false (a caller that fetches the archive itself).
// limit_seconds > 0: a wait past it comes back with the timeout error.
WaitOutcome<sdk::spacev2::ExportResource> WaitForExport(utils::Utils& u, const utils::Response& start,
                                                        int32_t limit_seconds = 0, bool download_to_output_file = true);
// The wait after an import start, given its good answer. A failed or canceled import comes
// back with the final record and an error; so does a wait past limit_seconds (> 0).
WaitOutcome<sdk::spacev2::ImportResource> WaitForImport(utils::Utils& u, const utils::Response& start,
                                                        int32_t limit_seconds = 0);

// The end of an import start: the answer checked (a failure ends the command), the wait, the
// final record in place of the answer's result, and the answer printed.
void FinishImportStart(utils::Utils& u, const utils::Response& response, const utils::OptError& error);

// The answer's result replaced by the record (nothing when null).
void ReplaceResult(core::DetailedResponse& response, const std::shared_ptr<sdk::spacev2::ExportResource>& record);
void ReplaceResult(core::DetailedResponse& response, const std::shared_ptr<sdk::spacev2::ImportResource>& record);

}  // namespace tessel::plugin::commands::spacev2
