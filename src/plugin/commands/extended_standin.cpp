#include "plugin/commands/extended_standin.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <system_error>

#include <fmt/format.h>

#include "clisdk/cindral/terminal/fd_stream.h"
#include "plugin/commands/scope.h"

namespace tessel::plugin::commands {

ExtendedUtilsStandIn::ExtendedUtilsStandIn(std::shared_ptr<clisdk::terminal::UI> ui) : Utils(std::move(ui)) {}
ExtendedUtilsStandIn::~ExtendedUtilsStandIn() = default;

Status ExtendedUtilsStandIn::SetScopeFlagValue(lib::cli::Command& command, const OrielPath* path) {
  return commands::SetScopeFlagValue(command, path);
}

std::shared_ptr<clisdk::terminal::UI> ExtendedUtilsStandIn::NewOutputFileUI() {
  namespace fs = std::filesystem;
  const fs::path parent = fs::path(output_filename_).parent_path();
  if (!parent.empty()) {
    // Only the folders made here get 0744; existing ones are left alone.
    fs::path prefix;
    for (const auto& part : parent) {
      prefix /= part;
      if (::mkdir(prefix.c_str(), 0744) != 0 && errno != EEXIST) {
        std::error_code ec(errno, std::generic_category());
        Fail(Error(fmt::format("mkdir {}: {}", prefix.string(), ec.message())),
             fmt::format("Error creating directory for the output file: {}", output_filename_));
      }
    }
  }
  auto out = std::make_unique<std::ofstream>(output_filename_, std::ios::binary | std::ios::trunc);
  if (!*out) {
    std::error_code ec(errno, std::generic_category());
    Fail(Error(ec.message()), fmt::format("Error opening output file: {}", output_filename_));
  }
  output_file_ = std::move(out);
  return clisdk::terminal::NewUI(clisdk::terminal::Input(), *output_file_, std::cerr);
}

}  // namespace tessel::plugin::commands
