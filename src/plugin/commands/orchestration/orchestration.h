#pragma once
// The `orchestration` group (alias `orch`): the hand-written tools the steps of a running
// pipeline call. Each command is a runner record over a small flag table (runners.h); the
// group assembly and the settings live here.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/walk.h"
#include "lib/cli/command.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::orchestration {

using Utilities = utils::ExtendedUtils;

// Bounds of the commands; tests shorten them.
struct Settings {
  // Pages followed by one catalog search, training listing or pipeline search.
  int max_pages = 1000;
  // Byte limit of one file that store-logs copies into the archive.
  int64_t log_file_limit = 64 * 1024 * 1024;
};
Settings& GetSettings();

// The program's walk (core/walk.h) with the group's bound on pages.
inline core::WalkSettings WalkLimits() {
  core::WalkSettings limits = core::GetWalkSettings();
  limits.max_pages = GetSettings().max_pages;
  return limits;
}

// The group with flow commit, resolve, upload-artifact, upload-log, cancel-jobs and store-logs.
std::unique_ptr<lib::cli::Command> GetOrchestrationCommandGroup(Utilities& u);

std::unique_ptr<lib::cli::Command> GetOrchestrationFlowCommitCommand(Utilities& u);
std::unique_ptr<lib::cli::Command> GetOrchestrationResolveCommand(Utilities& u);
std::unique_ptr<lib::cli::Command> GetOrchestrationUploadArtifactsCommand(Utilities& u);
std::unique_ptr<lib::cli::Command> GetOrchestrationUploadLogCommand(Utilities& u);
std::unique_ptr<lib::cli::Command> GetOrchestrationCancelJobsCommand(Utilities& u);
std::unique_ptr<lib::cli::Command> GetGatherLogsCommand(Utilities& u);

}  // namespace tessel::plugin::commands::orchestration
