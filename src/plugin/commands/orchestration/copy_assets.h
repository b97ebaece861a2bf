#pragma once
// `orchestration copy-assets`: copies catalog assets from a project or a space into a space
// (promotion from a project, export and import from a space), finds each copy by a marker tag
// carried over from its source, and writes the copies' resource paths for the next step.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/cli/command.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::orchestration {

struct CopyAssetsCommandRunner {
  std::string Assets, Target, Mode, OutputDefinition, CopiedAssetsPath;
  utils::ExtendedUtils* utils = nullptr;
};

// Every tag that begins with it is a marker tag; the source asset's id follows it.
inline constexpr std::string_view kOriginalIdTagPrefix = "tessel_copy_original_asset_id_";
inline constexpr std::string_view kDefaultCopyMode = "fail";
inline constexpr std::string_view kExportArchive = "export.zip";
inline constexpr std::string_view kExportName = "export";
inline constexpr std::string_view kPromotedNotebookRevision = "latest";
// A tag update answered with this code is tried again, five attempts in all.
inline constexpr std::string_view kRetriedErrorCode = "ASTSV3109E";
inline constexpr int kTagUpdateAttempts = 5;

// The pause between tag-update attempts (20, 40, 80, 160 ms); tests replace it.
struct CopyAssetsSettings {
  std::chrono::milliseconds first_pause{20};
  std::function<void(std::chrono::milliseconds)> sleep;
};
CopyAssetsSettings& GetCopyAssetsSettings();

std::unique_ptr<lib::cli::Command> GetCopyAssetsCommand(utils::ExtendedUtils& u);
Status RunCopyAssets(CopyAssetsCommandRunner& r, lib::cli::Command& command);

// Calls `attempt` until it succeeds, fails with an error whose text does not hold the retried
// code, or has been called kTagUpdateAttempts times; the last outcome is the result.
template <class Outcome>
Outcome RetryOnASTSV3109E(const std::function<Outcome()>& attempt) {
  const CopyAssetsSettings& s = GetCopyAssetsSettings();
  std::chrono::milliseconds pause = s.first_pause;
  for (int n = 1;; ++n) {
    Outcome out = attempt();
    if (!out.error || n == kTagUpdateAttempts || out.error->message().find(kRetriedErrorCode) == std::string::npos)
      return out;
    if (s.sleep) s.sleep(pause);
    pause *= 2;
  }
}

}  // namespace tessel::plugin::commands::orchestration
