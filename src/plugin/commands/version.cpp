// The version command: one line for people and scripts, or, under the platform's own tool, the
// block it shows among its components. Written straight to standard output.
#include "plugin/commands/version.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "lib/io/stdio.h"
#include "plugin/commands/runtime.h"
#include "plugin/commands/shared_utils.h"
#include "plugin/version/version.h"

namespace tessel::plugin::commands {
namespace {

constexpr std::string_view kOrielReleaseVersion = "4.6.1";

std::string Without(std::string text, std::string_view chars) {
  for (char c : chars) std::erase(text, c);
  return text;
}

}  // namespace

std::string VersionText() {
  if (ExecutionMode()) {
    const version::PluginVersion v = version::GetPluginVersion();
    return fmt::format("tessel\n\tVersion: {}.{}\n\tBuild Date: {}\n\tBuild Number: {}\n\tOriel Release Version: {}\n",
                       v.major, v.minor, version::TesselBuildDate, v.build, kOrielReleaseVersion);
  }
  return fmt::format("{} ({})\n", version::TesselVersion, Without(std::string(version::TesselBuildDate), "T:-"));
}

std::unique_ptr<lib::cli::Command> getVersionCommand(const GroupSpec&, SharedUtils& u) {
  auto made = lib::cli::Command::Make(
      {.use = "version", .short_desc = "Display the tool version", .args = lib::cli::ArbitraryArgs(),
       .static_texts = true});
  if (!made) u.Fail(made.error(), "Internal error");
  (*made)->SetRun([](lib::cli::Command&, const lib::cli::Args&) -> Status {
    // Plain text straight to standard output: no C++ stream is made for it.
    (void)lib::io::Print(VersionText());
    std::fflush(stdout);
    return Ok();
  });
  return std::move(*made);
}

}  // namespace tessel::plugin::commands
