#pragma once
// The `backup` group: `backup create` writes every project and space the user can list into a
// folder; `backup restore` rebuilds them as new projects and spaces.
#include <chrono>
#include <cstdint>
#include <memory>

#include "lib/cli/command.h"
#include "sdk/config/config.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::backup {

// Process-wide; tests shorten them.
struct BackupSettings {
  // How long one export, import or new space may take before its scope fails.
  std::chrono::seconds wait_limit{std::chrono::hours(6)};
  // The most of projects.json or spaces.json that restore reads: far above what create writes
  // for any installation, well below what would exhaust the machine.
  std::uint64_t max_record_file_bytes = 4ull << 30;
};
BackupSettings& GetBackupSettings();

std::unique_ptr<lib::cli::Command> GetBackupCommand(utils::ExtendedUtils& u);

// Activates the studio service under the name "backup" once per process and keeps the current
// profile; a failure ends the process ("Error activating halden_studio service").
void InitServiceOrDie(sdk::config::Configuration& configuration, utils::ExtendedUtils& u);
const sdk::config::ActiveService* ActiveService();
const sdk::config::Profile* ActiveProfile();
bool IsPublicCloud();

// Tests: another current profile, and forgetting the activation.
void SetActiveProfile(const sdk::config::Profile* profile);
void ResetPackageState();

}  // namespace tessel::plugin::commands::backup
